// The help window: a search box on top, the topic list on the left and the
// chosen topic on the right. Every opening builds a fresh dialog, so no
// search or choice survives from one opening to the next.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QSplitter;
class QTextBrowser;

namespace kronoframe {

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent = nullptr);

    QLineEdit* search = nullptr;
    QListWidget* topics = nullptr;
    QTextBrowser* text = nullptr;
    QLabel* none_lbl = nullptr;
    QSplitter* split = nullptr;
    QStringList _plain;  // each topic's search text, in topic order

public Q_SLOTS:
    // Shows topic `row`; a row outside the list changes nothing.
    void _show(int row);
    // Shows the topics that hold every word of the query, keeps a current
    // topic that still matches, and selects the first word in the text. A
    // query that no topic holds shows every topic, the first one current,
    // and says so under the panes.
    void _filter(const QString& query);
};

}  // namespace kronoframe
