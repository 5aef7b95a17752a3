// test-labels: integration
// The start-time card on a 1366 x 768 X screen with a window manager
// (openbox on a private Xvfb), in the program's own look: with the window
// maximised and at its first-start size, every control the card shows and
// the whole first line of its description ("Clock starts: ...") are in view
// without any scrolling, for each state of the card, the fullest included
// (a raw stream with its frame rate and correction; a raw stream at a
// typed time in the repeated hour, with the choice of the hour and the
// offer for all files); the choice of the hour has room for its whole
// text, and the file list keeps a few rows. At the window's smallest size
// the pane scrolls, and each control scrolls into view whole. Skipped where
// Xvfb or openbox is not installed.
#include "app/shell/main_window.h"

#include "app/files/start_card.h"
#include "app/widgets/fit_label.h"
#include "rect_print.h"
#include "support/spin.h"
#include "support/time_helpers.h"
#include "support/x_server.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kf_test::wall;
using kronoframe::view;
using stamp_engine::MediaInfo;
using stamp_engine::UserFps;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Where a widget is, in the window's coordinates.
QRect in_window(const QWidget* wd, const QWidget* window) { return {wd->mapTo(window, QPoint(0, 0)), wd->size()}; }

// The part of the window in which a widget can be seen: the window cut by
// the view of every scroll area around it.
QRect seen_part(const QWidget* wd, const QWidget* window) {
    QRect r = window->rect();
    for (const QWidget* p = wd->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p)) r &= in_window(area->viewport(), window);
    return r;
}

// The description's first line, up to its first line break, as the
// description draws it at its width: from its top, through its box's
// padding, to the end of that line's text.
QRect first_line(const QLabel* label, const QWidget* window) {
    QLabel twin;
    twin.setObjectName(label->objectName());
    twin.setTextFormat(Qt::RichText);
    twin.setWordWrap(true);
    twin.setText(label->text().section(L("<br>"), 0, 0));
    twin.ensurePolished();
    const int height = twin.heightForWidth(label->width()) - twin.contentsMargins().bottom();
    return {label->mapTo(window, QPoint(0, 0)), QSize(label->width(), height)};
}

class LeftPaneOnScreenTest : public kf_test::ListWindowTest {
protected:
    void SetUp() override {
        if (!kf_test::XServer::available() || !kf_test::XServer::window_manager_available())
            GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(kf_test::framed_small_screen().problem().isEmpty())
            << S(kf_test::framed_small_screen().problem());
        kf_test::themed_gui_app();
        ASSERT_EQ(QGuiApplication::platformName(), L("xcb"));
        ListWindowTest::SetUp();
    }
    void answers(kf_test::FakeEngine& fake) override {
        fake.on(L("cam.264"), kf_test::raw_stream_info);
        fake.on(L("night.264"), kf_test::raw_stream_info);
        fake.on(L("tokyo.mp4"), [](const QString& p, const UserFps&) {
            return kf_test::video_info(p, {{L("com.apple.quicktime.creationdate"), L("2024-05-02T05:04:05+0900")}});
        });
    }

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    bool framed() const { return w->windowHandle() && !w->windowHandle()->frameMargins().isNull(); }
    // Waits for the window manager to have placed the window, and for
    // whatever comes after from it.
    void settle_on_screen(const std::function<bool()>& placed) {
        kf_test::spin_until([&] { return framed() && placed(); }, 5000);
        kf_test::spin_until([] { return false; }, 300);
    }

    kronoframe::StartTimeCard* card() const { return w->findChild<kronoframe::StartTimeCard*>(); }
    // The left pane: the scroll area that holds the list's card.
    QScrollArea* pane() const {
        for (QWidget* p = view(w).list->parentWidget(); p != nullptr; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
        return nullptr;
    }
    // The scroll area that shows the start's description.
    const QAbstractScrollArea* description_area() const {
        for (QWidget* p = view(w).card.start_label->parentWidget(); p != nullptr; p = p->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) return area;
        return nullptr;
    }
    // What a user can work in the card: its buttons, boxes and choices.
    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> out;
        for (QWidget* c : card()->findChildren<QWidget*>())
            if (c->isVisible() && (qobject_cast<QAbstractButton*>(c) != nullptr ||
                                   qobject_cast<QAbstractSpinBox*>(c) != nullptr ||
                                   qobject_cast<QComboBox*>(c) != nullptr))
                out.push_back(c);
        return out;
    }
    static std::string name(const QWidget* c) {
        if (const auto* b = qobject_cast<const QAbstractButton*>(c); b != nullptr && !b->text().isEmpty())
            return S(b->text());
        return c->metaObject()->className();
    }

    // The states of the card, the two fullest among them.
    struct State {
        const char* name;
        int row;
        bool fullest;
        std::function<bool()> shows;  // the card really shows this state
    };
    std::vector<State> states() {
        add({"clip.mp4", "cam.264", "night.264", "tokyo.mp4"});
        // The second raw stream at a typed time in the hour that happens
        // twice on this PC (America/Chicago).
        view(w).list->setCurrentRow(2);
        view(w).card.rb_custom->setChecked(true);
        view(w).card.dt_edit->setDateTime(kronoframe::qdt_from_naive(wall(2024, 11, 3, 1, 30, 0)));
        const auto c = view(w).card;
        return {
            {"a video", 0, false, [c] { return !c.shift_row->isHidden() && c.fps_row->isHidden(); }},
            {"a raw stream: its frame rate and the correction", 1, true,
             [c] { return !c.fps_row->isHidden() && !c.shift_row->isHidden() && !c.chk_shift_all->isHidden(); }},
            {"a raw stream at a typed time in the repeated hour", 2, true,
             [c] { return !c.cb_fold->isHidden() && !c.fps_row->isHidden() && !c.btn_custom_all->isHidden(); }},
            {"a video from another zone", 3, false, [c] { return c.zone_lbl->objectName() == L("zoneWarn"); }},
        };
    }
    void show_state(const State& s) {
        view(w).list->setCurrentRow(s.row);
        kf_test::spin_until([] { return false; }, 100);
        ASSERT_TRUE(s.shows());
    }

    // Every control of the card and the description's first line are in
    // view as the window stands, none of them squeezed below its size.
    void expect_card_in_view() {
        for (const QWidget* c : controls()) {
            SCOPED_TRACE(name(c));
            EXPECT_TRUE(seen_part(c, w.get()).contains(in_window(c, w.get())))
                << ::testing::PrintToString(in_window(c, w.get())) << " seen "
                << ::testing::PrintToString(seen_part(c, w.get()));
            EXPECT_GE(c->height(), c->minimumSizeHint().height()) << "squeezed";
        }
        const QLabel* label = view(w).card.start_label;
        ASSERT_TRUE(label->text().startsWith(L("<b>Clock starts:</b>"))) << S(label->text());
        EXPECT_TRUE(seen_part(label, w.get()).contains(first_line(label, w.get())))
            << ::testing::PrintToString(first_line(label, w.get())) << " seen "
            << ::testing::PrintToString(seen_part(label, w.get()));
    }
    // The repeated hour's choice has room in its box for each of its
    // texts, wrapped at its width.
    void expect_choice_has_room() {
        const QComboBox* box = view(w).card.cb_fold;
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            SCOPED_TRACE(S(text));
            QStyleOptionComboBox opt;
            opt.initFrom(box);
            opt.currentText = text;
            const QRect field =
                box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
            qreal height = 0;
            for (const kronoframe::WrappedLine& line : kronoframe::wrap_lines(text, box->font(), field.width())) {
                EXPECT_LE(line.width, field.width());
                height += line.height;
            }
            EXPECT_LE(height, field.height()) << "the box has room for one line of it";
        }
    }
    // Scrolls the pane until the part of wd is in its view, as far as it
    // can (a box's own scrolling would bring only its cursor there).
    void scroll_to(const QWidget* wd, const QRect& part) {
        const QRect r(wd->mapTo(pane()->widget(), part.topLeft()), part.size());
        pane()->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
        kf_test::spin_until([] { return false; }, 50);
    }
    // The list shows two rows of one line at least.
    void expect_list_rows() {
        const QListWidget* list = view(w).list;
        ASSERT_EQ(list->item(0)->text().count(QLatin1Char('\n')), 0) << "the first row has one line";
        EXPECT_GE(list->viewport()->height(), 2 * list->sizeHintForRow(0));
    }
};

// Regression: at 1366 x 768 the card's controls sat in an inner scroll area
// about 135 px tall, the list above keeping rows it did not need, and the
// start's zone ("CEST") was below the fold; the repeated hour's choice was
// cut ("First 2:59:55 AM (CEST, before the clocks we").
TEST_F(LeftPaneOnScreenTest, TheWholeCardIsInViewAtTheSmallScreensSizes) {
    ASSERT_EQ(area(), QRect(0, 0, 1366, 768));
    const std::vector<State> all = states();
    struct Size {
        const char* name;
        std::function<void()> take;
    };
    const Size sizes[] = {
        {"maximised",
         [&] {
             w->showMaximized();
             settle_on_screen([&] { return w->isMaximized() && w->height() >= area().height() - 40; });
         }},
        {"at the first start's size",
         [&] {
             w->showNormal();
             settle_on_screen([&] { return !w->isMaximized() && area().contains(w->windowHandle()->frameGeometry()); });
         }},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        size.take();
        int least_spare = -1;
        const char* fullest = nullptr;
        for (const State& s : all) {
            SCOPED_TRACE(s.name);
            show_state(s);
            EXPECT_EQ(pane()->verticalScrollBar()->maximum(), 0) << "the pane scrolls";
            expect_card_in_view();
            expect_list_rows();
            if (!view(w).card.cb_fold->isHidden()) expect_choice_has_room();
            // The room the description has beyond its least.
            const int spare = description_area()->height() - description_area()->minimumHeight();
            if (least_spare < 0 || spare < least_spare) {
                least_spare = spare;
                fullest = s.fullest ? s.name : nullptr;
            }
        }
        // The fullest states leave the description no more than its least,
        // and no state needs more.
        EXPECT_EQ(least_spare, 0);
        EXPECT_NE(fullest, nullptr) << "a state fuller than the fullest";
    }
}

// Regression: at the window's smallest size the card showed its title and
// one line of its hint only: its body had no height, and no scroll bar to
// reach a choice or the time with.
TEST_F(LeftPaneOnScreenTest, AtTheSmallestSizeEachControlScrollsIntoViewWhole) {
    const std::vector<State> all = states();
    w->show();
    settle_on_screen([&] { return area().contains(w->windowHandle()->frameGeometry()); });
    const QSize smallest = w->minimumSize();
    w->resize(smallest);
    settle_on_screen([&] { return w->size() == smallest; });
    ASSERT_EQ(w->size(), smallest);
    for (const State& s : all) {
        SCOPED_TRACE(s.name);
        show_state(s);
        for (QWidget* c : controls()) {
            SCOPED_TRACE(name(c));
            scroll_to(c, c->rect());
            EXPECT_TRUE(seen_part(c, w.get()).contains(in_window(c, w.get())))
                << ::testing::PrintToString(in_window(c, w.get())) << " seen "
                << ::testing::PrintToString(seen_part(c, w.get()));
            EXPECT_GE(c->height(), c->minimumSizeHint().height()) << "squeezed";
        }
        const QLabel* label = view(w).card.start_label;
        scroll_to(label, QRect(QPoint(0, 0), first_line(label, w.get()).size()));
        EXPECT_TRUE(seen_part(label, w.get()).contains(first_line(label, w.get())))
            << ::testing::PrintToString(first_line(label, w.get())) << " seen "
            << ::testing::PrintToString(seen_part(label, w.get()));
        EXPECT_GE(view(w).list->height(), view(w).list->minimumHeight());
    }
}

}  // namespace
