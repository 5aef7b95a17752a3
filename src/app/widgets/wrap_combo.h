// A combo box whose shown choice wraps at words onto the lines it keeps room
// for, instead of being cut at the box's edge: for choices that are whole
// sentences in a pane narrower than they are. It is as tall as that many
// lines whatever its choices, so a pane that holds it never moves when
// they change; the list that opens shows each choice as any combo box does.
//
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace kronoframe {

class WrapComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WrapComboBox(int lines = 2, QWidget* parent = nullptr);

    // The current choice as the box draws it at its present width: the
    // lines it is broken into, the last one cut with "…" only when even
    // the kept lines cannot hold it.
    QStringList shown_lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The box's height with room for the kept lines.
    QSize _with_lines(QSize base) const;

    int lines_;
};

}  // namespace kronoframe
