// The footer: the one-line status, the progress bar and time-left line of a
// run, and the Open Folder, Cancel and Start buttons.
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kronoframe {

QFrame* MainWindow::_build_footer() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(18, 12, 18, 12);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    // Both lines quote file names and tool output: plain text only, so a
    // file called "<b>x</b>.jpg" shows as just that.
    status = new QLabel(QStringLiteral("Ready."));
    status->setTextFormat(Qt::PlainText);
    status->setStyleSheet(QStringLiteral("color:") + NAVY + QStringLiteral(";font-weight:600;"));
    bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFixedHeight(12);
    eta = new QLabel(QString());
    eta->setTextFormat(Qt::PlainText);
    eta->setObjectName(QStringLiteral("hint"));
    // A sentence never sets the window's width: the status wraps within two
    // lines that the footer always keeps, and the time-left line keeps its
    // height when empty, so nothing above moves as the texts come and go.
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (QLabel* line : {status, eta}) line->ensurePolished();
    status->setFixedHeight(2 * status->fontMetrics().lineSpacing());
    eta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    eta->setFixedHeight(eta->fontMetrics().lineSpacing());
    col->addWidget(status);
    col->addWidget(bar);
    col->addWidget(eta);
    row->addLayout(col, 1);
    row->addSpacing(16);

    btn_open = new QPushButton(QStringLiteral("Open Folder"));
    connect(btn_open, &QPushButton::clicked, this, [this] { at_edge(status, [&] { _open_out(); }); });
    btn_open->hide();

    btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    btn_cancel->setObjectName(QStringLiteral("danger"));
    connect(btn_cancel, &QPushButton::clicked, this, [this] { at_edge(status, [&] { _cancel(); }); });

    btn_go = new QPushButton(QStringLiteral("Start Stamping"));
    btn_go->setObjectName(QStringLiteral("primary"));
    btn_go->setCursor(Qt::PointingHandCursor);
    connect(btn_go, &QPushButton::clicked, this, [this] { at_edge(status, [&] { _start(); }); });

    row->addWidget(btn_open);
    row->addWidget(btn_cancel);
    row->addWidget(btn_go);
    return frame;
}

}  // namespace kronoframe
