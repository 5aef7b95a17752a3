// The label of the centre pane that shows the latest preview frame, always
// scaled to fit the room the layout gives it. It keeps the full-size
// picture and scales every shown copy from that one, so repeated resizes
// lose no quality; its size comes from the layout alone, never from what it
// shows, so a large frame never makes the pane or the window grow.
//
// A null picture (none, or a PNG that failed to load) is kept as "nothing
// to show": what is on show stays until the next picture or text.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QPixmap>

namespace kronoframe {

class PreviewLabel : public QLabel {
    Q_OBJECT
public:
    PreviewLabel();

    // Keeps pm as the picture and shows it fitted; a null pm forgets the
    // picture and leaves the label's content as it is.
    void set_image(const QPixmap& pm);
    const QPixmap& image() const { return _pm; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rescale();
    QPixmap _pm;
};

}  // namespace kronoframe
