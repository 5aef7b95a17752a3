#include "app/run/footer.h"

#include "app/widgets/fit_label.h"
#include "app/widgets/theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kronoframe {

namespace {

// How many sentences the status line remembers under the one it shows: a
// run's progress says a new one every moment, and what it covered long ago
// is not worth bringing back.
constexpr std::size_t SAID_KEPT = 16;

// A push button as wide as the widest of the captions it is given room for
// (and, when asked, with room for a menu's arrow whether it has a menu or
// not), so the buttons to its left stay where they are as its caption or
// its menu changes. Only a caption wider than all of them widens it.
class SteadyButton : public QPushButton {
public:
    SteadyButton(const QString& text, QStringList room_for, bool menu_room)
        : QPushButton(text), room_for_(std::move(room_for)), menu_room_(menu_room) {}

    QSize sizeHint() const override {
        QSize hint = QPushButton::sizeHint();
        for (const QString& caption : room_for_) hint = hint.expandedTo(hint_for(caption));
        if (menu_room_) hint = hint.expandedTo(hint_for(text()));
        return hint;
    }

private:
    // The size QPushButton asks for with this caption, worked out as it
    // does, in this button's font and style.
    QSize hint_for(const QString& caption) const {
        ensurePolished();
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.text = caption;
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, caption);
        int w = text.width();
        opt.rect.setSize(text);
        if (menu_room_) {
            opt.features |= QStyleOptionButton::HasMenu;
            w += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, this);
        }
        return style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, text.height()), this);
    }

    QStringList room_for_;
    bool menu_room_;
};

}  // namespace

Footer::Footer(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    // Both lines quote file names and tool output: plain text only, so a
    // file called "<b>x</b>.jpg" shows as just that. A status longer than
    // its two lines shows its start and "…" (and whole in its tool tip),
    // never lines cut through.
    status_ = new FitLabel(QStringLiteral("Ready."));
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(QStringLiteral("color:") + NAVY + QStringLiteral(";font-weight:600;"));
    bar_ = new QProgressBar;
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setFixedHeight(12);
    eta_ = new QLabel(QString());
    eta_->setTextFormat(Qt::PlainText);
    eta_->setObjectName(QStringLiteral("hint"));
    // A sentence never sets the window's width: the status wraps within two
    // lines that the footer always keeps, and the time-left line keeps its
    // height when empty, so nothing above moves as the texts come and go.
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Both are as tall as their lines are drawn in the fonts the style
    // sheet gives them (bold for the status), so no line loses its top.
    for (QLabel* line : {status_, eta_}) line->ensurePolished();
    status_->setFixedHeight(lines_height(status_->font(), 2));
    eta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    eta_->setFixedHeight(lines_height(eta_->font(), 1));
    col->addWidget(status_);
    col->addWidget(bar_);
    col->addWidget(eta_);
    row->addLayout(col, 1);
    row->addSpacing(16);

    // Start is the rightmost: the others keep their places as long as it
    // keeps its width, which has room for a count of up to three digits.
    // Open Folder keeps room for the arrow of its menu of folders.
    btn_open_ = new SteadyButton(QStringLiteral("Open Folder"), {}, true);
    connect(btn_open_, &QPushButton::clicked, this, &Footer::open_clicked);
    btn_open_->hide();

    btn_cancel_ = new QPushButton(QStringLiteral("Cancel"));
    btn_cancel_->setObjectName(QStringLiteral("danger"));
    connect(btn_cancel_, &QPushButton::clicked, this, &Footer::cancel_clicked);

    btn_go_ = new SteadyButton(QStringLiteral("Start Stamping"), {QStringLiteral("Start Stamping (000 files)")}, false);
    btn_go_->setObjectName(QStringLiteral("primary"));
    btn_go_->setCursor(Qt::PointingHandCursor);
    connect(btn_go_, &QPushButton::clicked, this, &Footer::start_clicked);

    row->addWidget(btn_open_);
    row->addWidget(btn_cancel_);
    row->addWidget(btn_go_);
}

void Footer::set_status(const QString& text) {
    const QString now = status_->text();
    if (said_.empty() || said_.back().text != now) said_.clear();
    if (text != now) {
        said_.push_back({text, now});
        if (said_.size() > SAID_KEPT) said_.erase(said_.begin());
    }
    status_->setText(text);
}

void Footer::withdraw_status(const QString& text) {
    if (said_.empty() || said_.back().text != status_->text()) {
        said_.clear();
        return;
    }
    for (std::size_t i = said_.size(); i-- > 0;) {
        if (said_[i].text != text) continue;
        if (i + 1 == said_.size())
            status_->setText(said_[i].covered);
        else
            said_[i + 1].covered = said_[i].covered;
        said_.erase(said_.begin() + std::ptrdiff_t(i));
        return;
    }
}

void Footer::set_progress(int value) { bar_->setValue(value); }
void Footer::advance_progress(int value) { bar_->setValue(std::max(value, bar_->value())); }
int Footer::progress() const { return bar_->value(); }
void Footer::set_eta(const QString& text) { eta_->setText(text); }

void Footer::set_start(bool enabled, const QString& caption) {
    btn_go_->setEnabled(enabled);
    btn_go_->setText(caption);
}

void Footer::set_cancel_enabled(bool enabled) { btn_cancel_->setEnabled(enabled); }

void Footer::set_open_visible(bool visible) { btn_open_->setVisible(visible); }

void Footer::set_open_menu(QMenu* menu) {
    if (QMenu* old = btn_open_->menu()) {
        btn_open_->setMenu(nullptr);
        old->deleteLater();
    }
    btn_open_->setMenu(menu);
}

QWidget* Footer::open_button() const { return btn_open_; }

}  // namespace kronoframe
