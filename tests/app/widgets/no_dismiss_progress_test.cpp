// test-labels: gui
// The installer start's busy dialog: Escape, the close button, close() and
// reject() leave it open and say nothing; finish() closes it, once and for
// good.
#include "app/gui_app.h"
#include "app/widgets/no_dismiss_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

// Tries the ways of dismissing the dialog one after another on the same instance, so each attempt
// starts from the dialog the previous one left open. Three signals feed one counter, which has to
// stay at zero until finish() is called.
TEST(NoDismissProgress, OnlyFinishClosesIt) {
    kf_test::gui_app();
    kronoframe::NoDismissProgress dlg(QStringLiteral("Starting the installer..."), QString(), 0, 0);
    dlg.setMinimumDuration(0);
    // By default a QProgressDialog resets and hides itself on reaching its maximum; with both
    // switched off, only the attempts below could close it.
    dlg.setAutoClose(false);
    dlg.setAutoReset(false);
    int signals_seen = 0;
    QObject::connect(&dlg, &QProgressDialog::canceled, &dlg, [&] { ++signals_seen; });
    QObject::connect(&dlg, &QDialog::rejected, &dlg, [&] { ++signals_seen; });
    QObject::connect(&dlg, &QDialog::finished, &dlg, [&] { ++signals_seen; });
    dlg.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(dlg.isVisible());

    const struct {
        const char* name;
        std::function<void()> attempt;
    } attempts[] = {
        {"Escape",
         [&] {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dlg, &esc);
         }},
        {"the close button",
         [&] {
             QCloseEvent close;
             QApplication::sendEvent(&dlg, &close);
         }},
        {"close()", [&] { dlg.close(); }},
        {"reject()", [&] { dlg.reject(); }},
    };
    for (const auto& a : attempts) {
        a.attempt();
        // Lets posted events run, so that a delayed close would show as well.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible()) << a.name;
    }
    // Checked before finish(), so whatever finish() itself sends is not counted.
    EXPECT_EQ(signals_seen, 0);

    dlg.finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.isVisible());
    dlg.finish();
    EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
