// A vertically scrolling side-panel area that is never narrower than its
// contents: its minimum width follows the content widget's minimum width
// (plus the vertical scroll bar and the frame), never below a base the user
// of the area sets.
//
// GUI thread only. Set it up as: setWidgetResizable(true), horizontal bar
// off, then FitScrollArea::setMinimumWidth(base), then
// FitScrollArea::setWidget(content). Both hide non-virtual base functions, so
// call them through a FitScrollArea, not a QScrollArea pointer.
#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

class QVBoxLayout;

namespace kronoframe {

class FitScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FitScrollArea(QWidget* parent = nullptr);

    void setMinimumWidth(int w);
    void setWidget(QWidget* w);

    // Raises the base to the width the contents need with every widget of
    // `rows` shown, then leaves each row shown or hidden as it was: rows
    // that show and hide later never widen the area, so it holds still.
    // Call it once the contents are built; it polishes them to measure.
    void hold_width_with(const QList<QWidget*>& rows);

    // Width the contents need: their minimum width, the vertical bar's width
    // (whether shown or not) and twice the frame; 0 without contents.
    int _need() const;

    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    // Takes the width the contents need now as the minimum.
    void _follow();

    QPointer<QWidget> _watched;
    int _base_min = 0;
};

// A side pane: a frameless FitScrollArea that scrolls vertically only, at
// least min_width wide, holding a transparent content widget named `name`
// (so the window's background shows between the cards) whose vertical
// layout the caller fills: 6 px kept free on the right, off the scroll
// bar, and 10 px between the cards.
struct SidePane {
    FitScrollArea* area;
    QVBoxLayout* layout;
};
SidePane side_pane(int min_width, const QString& name);

}  // namespace kronoframe
