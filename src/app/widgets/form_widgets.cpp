/*
 * Builds cards and captioned rows from widgets made without a parent, which Qt hands to the
 * enclosing widget once their layout is installed there, and runs message boxes until they are
 * closed.
 */
#include "app/widgets/form_widgets.h"

#include "app/widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kronoframe {

std::pair<QFrame*, QVBoxLayout*> card(const QString& title, const QString& hint) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    auto* lay = new QVBoxLayout(frame);
    lay->setContentsMargins(14, 12, 14, 14);
    lay->setSpacing(8);

    auto* head = new QHBoxLayout;
    auto* bar = new QLabel;
    bar->setFixedSize(4, 16);
    bar->setStyleSheet(QStringLiteral("background:") + GOLD + QStringLiteral(";border-radius:2px;"));
    head->addWidget(bar);
    // Titles and hints are the program's own words, but they are never meant
    // as markup: plain text keeps a stray "<" or "&" literal.
    auto* name = new QLabel(title);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("cardTitle"));
    head->addWidget(name);
    head->addStretch(1);
    // Attaching the row makes the frame the parent of the bar and the title, so they are deleted
    // with it.
    lay->addLayout(head);

    if (!hint.isEmpty()) {
        auto* note = new QLabel(hint);
        note->setTextFormat(Qt::PlainText);
        note->setObjectName(QStringLiteral("hint"));
        note->setWordWrap(true);
        lay->addWidget(note);
    }
    return {frame, lay};
}

QHBoxLayout* labeled(const QString& label, QWidget* w) {
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    caption->setTextFormat(Qt::PlainText);
    // In rows that share a left edge, captions of up to 78 px start their controls at the same x;
    // a longer one pushes only its own control right.
    caption->setMinimumWidth(78);
    caption->setStyleSheet(QStringLiteral("color:") + SLATE + QStringLiteral(";"));
    row->addWidget(caption);
    row->addWidget(w, 1);
    return row;
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox* box = make_box(parent, icon, title, text);
    box->exec();
    // exec() has run its own event loop until the box closed; the deletion waits until control is
    // back in the caller's loop.
    box->deleteLater();
}

}  // namespace kronoframe
