// How the file list draws its rows' extras: a row is as tall as the lines
// its text takes when the style wraps it at words at the list's present
// width (a long failure keeps its last line, and the rows follow a resize
// of the list), and its tool tip shows as the plain text it is (Qt would
// take a tip that looks like markup, a file named "<b>x</b>.mp4", as rich
// text).
//
// The list lays out every row again after any row changes, so the heights
// are kept per text for the present width and look, and measured again
// when either changes.
//
// GUI thread only, as the view that owns it.
#pragma once

#include <QHash>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace kronoframe {

class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Draws the rows of view, which owns it.
    explicit RowDelegate(QAbstractItemView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    // A new look or font of the view: the heights are measured again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where a row draws its text at one width, in each look it can take
    // (a selected row has a border of its own).
    struct Box {
        int text_width[2] = {0, 0};    // unselected, selected: the lines' width
        int extra_height[2] = {0, 0};  // the row's height beyond its text's
        // The look whose lines are narrower and whose box is taller, whose
        // row is thus the taller for every text; -1 when neither is.
        int taller = -1;
    };
    Box _measure_box(QStyleOptionViewItem opt, const QAbstractItemView* view, int width) const;

    mutable int width_ = -1;  // the viewport width box_ and heights_ hold for
    mutable Box box_;
    mutable QHash<QString, int> heights_;
};

}  // namespace kronoframe
