/*
 * Shows the help topics in a list beside a text pane and narrows the list as the user types. Row i
 * of the list, entry i of _plain and entry i of HELP_TOPICS() are the same topic, so filtering
 * hides rows and leaves their order and number alone. Typing runs _filter, which may change the
 * current row; that change runs _show, which fills the text pane. Hits are plain substring matches
 * on lower-cased text.
 */
#include "app/shell/help_dialog.h"

#include "app/shell/help_topics.h"
#include "app/shell/kronoframe.h"
#include "app/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include <vector>

namespace kronoframe {

namespace {

// Lower-cased words split at runs of any Unicode white space.
QStringList words_of(const QString& query) {
    QStringList words;
    QString word;
    for (const QChar c : query.toLower()) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no white space after it, so the loop has not stored it. A blank query
    // yields an empty list.
    if (!word.isEmpty()) words << word;
    return words;
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(APP_NAME + QStringLiteral(" Help"));
    resize(860, 600);

    auto* lay = new QVBoxLayout(this);
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Search help (for example: photo, time zone)"));
    search->setClearButtonEnabled(true);
    lay->addWidget(search);

    split = new QSplitter(Qt::Horizontal);
    topics = new QListWidget;
    topics->setMinimumWidth(250);
    topics->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    topics->setWordWrap(true);
    text = new QTextBrowser;
    text->setOpenExternalLinks(true);
    split->addWidget(topics);
    split->addWidget(text);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 580});
    lay->addWidget(split, 1);

    none_lbl = new QLabel;
    none_lbl->setObjectName(QStringLiteral("hint"));
    none_lbl->setTextFormat(Qt::PlainText);
    lay->addWidget(none_lbl);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Enter in the search box must never close the dialog.
    close->setDefault(false);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    lay->addLayout(row);

    for (const HelpTopic& t : HELP_TOPICS()) _plain << _help_search_text(t);
    for (const HelpTopic& t : HELP_TOPICS()) topics->addItem(t.title);

    // Connected before row 0 is chosen, so that the choice itself fills the text pane through
    // _show.
    connect(topics, &QListWidget::currentRowChanged, this, &HelpDialog::_show);
    connect(search, &QLineEdit::textChanged, this, &HelpDialog::_filter);
    topics->setCurrentRow(0);
}

void HelpDialog::_show(int row) {
    const auto& all = HELP_TOPICS();
    // The list reports -1 when it has no current row.
    if (row < 0 || row >= int(all.size())) return;
    text->setHtml(QStringLiteral("<h2 style='color:") + NAVY + QStringLiteral(";'>") + all[std::size_t(row)].title +
                  QStringLiteral("</h2>") + all[std::size_t(row)].body);
}

void HelpDialog::_filter(const QString& query) {
    const QStringList words = words_of(query);
    std::vector<bool> hits;
    int first = -1;
    for (int i = 0; i < topics->count(); ++i) {
        // Stays true when there are no words, so clearing the box brings every topic back.
        bool hit = true;
        for (const QString& w : words)
            if (!_plain[i].contains(w)) {
                hit = false;
                break;
            }
        hits.push_back(hit);
        if (hit && first < 0) first = i;
    }
    // A search that finds nothing lists every topic under the hint and
    // starts again at the first, rather than leaving two empty panes.
    const bool none = first < 0;
    for (int i = 0; i < topics->count(); ++i) topics->item(i)->setHidden(!none && !hits[std::size_t(i)]);
    none_lbl->setText(none ? QStringLiteral("No help topic matches. Try another word, or email ") + detail::SUPPORT() +
                                 QStringLiteral(".")
                           : QString());
    if (none) {
        topics->setCurrentRow(0);
        text->moveCursor(QTextCursor::Start);
        return;
    }
    // A search for dst hits rows 3 and 4, so with row 0 current the choice moves to row 3.
    const int current = topics->currentRow();
    if (current < 0 || topics->item(current)->isHidden()) topics->setCurrentRow(first);
    // If the row changed, _show has already replaced the text, so this searches the topic now on
    // view. The search runs from the cursor, hence the move to the start. It selects nothing when
    // the word occurs only in the topic's search words, as dst does in row 3.
    if (!words.isEmpty()) {
        text->moveCursor(QTextCursor::Start);
        (void)text->find(words.first());
    }
}

}  // namespace kronoframe
