// test-labels: gui
// The preview label on Qt's offscreen platform: the size a frame is shown
// at for a label size, that every scaling starts from the kept picture,
// and what a missing or null picture leaves on show.
#include "app/widgets/preview_label.h"

#include "app/gui_app.h"

#include <QImage>
#include <QPixmap>
#include <QResizeEvent>

#include <gtest/gtest.h>

namespace {

using kronoframe::PreviewLabel;

QString L(const char* s) { return QString::fromUtf8(s); }

QPixmap frame(int w, int h, QColor c = Qt::red) {
    QPixmap pm(w, h);
    pm.fill(c);
    return pm;
}

// The size of the picture on show, empty when there is none.
QSize shown(const PreviewLabel& l) { return l.pixmap().isNull() ? QSize() : l.pixmap().size(); }

TEST(PreviewLabel, FitsTheFrameIntoTheLabelLessItsMargin) {
    kf_test::gui_app();
    struct Case {
        QSize label, picture, on_show;
    };
    for (const Case& c : {
             Case{{1000, 600}, {1600, 900}, {984, 553}},
             Case{{1000, 600}, {900, 1600}, {328, 584}},
             Case{{1000, 600}, {320, 180}, {984, 553}},  // enlarged
             Case{{320, 200}, {1600, 900}, {304, 171}},
         }) {
        PreviewLabel l;
        l.resize(c.label);
        l.set_image(frame(c.picture.width(), c.picture.height()));
        EXPECT_EQ(shown(l), c.on_show) << c.label.width() << "x" << c.label.height() << " with "
                                       << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(PreviewLabel, NeverGrowsWithWhatItShows) {
    kf_test::gui_app();
    PreviewLabel l;
    EXPECT_EQ(l.minimumSize(), QSize(320, 200));
    EXPECT_EQ(l.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(l.sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(l.alignment(), Qt::AlignCenter);
}

TEST(PreviewLabel, RescalesFromTheKeptPicture) {
    kf_test::gui_app();
    PreviewLabel l;
    l.resize(1000, 600);
    // A frame with a one-pixel line: had the copy on show been scaled down
    // and up again, the line would be smeared over many columns.
    QImage img(1600, 900, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int y = 0; y < 900; ++y) img.setPixel(800, y, qRgb(255, 255, 255));
    l.set_image(QPixmap::fromImage(img));
    l.resize(340, 220);
    l.resize(1000, 600);
    EXPECT_EQ(shown(l), QSize(984, 553));
    const QImage big = l.pixmap().toImage();
    int lit = 0;
    for (int x = 0; x < big.width(); ++x)
        if (qGray(big.pixel(x, 276)) > 60) ++lit;
    EXPECT_LE(lit, 4);
}

TEST(PreviewLabel, WithoutAPictureTheContentStays) {
    kf_test::gui_app();
    PreviewLabel l;
    l.resize(1000, 600);
    l.set_image(frame(1600, 900));
    // Forgotten: what is on show stays, and resizes bring nothing back.
    l.set_image(QPixmap());
    l.resize(500, 300);
    EXPECT_EQ(shown(l), QSize(984, 553));
    l.setText(L("Preview not available:\nno"));
    l.resize(900, 500);
    EXPECT_TRUE(l.pixmap().isNull());
    EXPECT_EQ(l.text(), L("Preview not available:\nno"));
    // A picture that failed to load is a null one: the text stays too.
    QPixmap broken;
    EXPECT_FALSE(broken.load(L("/nonexistent/pv1.png")));
    l.set_image(broken);
    EXPECT_EQ(l.text(), L("Preview not available:\nno"));
    // And a good picture replaces the text.
    l.set_image(frame(320, 180));
    EXPECT_FALSE(l.pixmap().isNull());
    EXPECT_TRUE(l.text().isEmpty());
}

}  // namespace
