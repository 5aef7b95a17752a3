// The menu bar and what its four entries open: the update check, the help,
// the problem report and the About box with its OpenH264 switch.
#include "app/run/codec_control.h"
#include "app/shell/about_box.h"
#include "app/shell/help_dialog.h"
#include "app/shell/help_topics.h"
#include "app/shell/kronoframe.h"
#include "app/shell/main_window.h"
#include "app/shell/settings_store.h"
#include "app/update/update_flow.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/theme.h"
#include "kf_report/report_dialog.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/codec_download.h"
#include "stamp_engine/start_time/local_zone.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

#include <cstddef>
#include <exception>

namespace kronoframe {

using stamp_engine::qs;

// The window is the parent of all four actions and owns them; the bar only shows them, so the
// local pointers may go out of scope here.
void MainWindow::_build_menu() {
    QMenuBar* bar = menuBar();

    act_check = new QAction(QStringLiteral("Check for &Updates"), this);
    // _update is looked up when the entry is chosen, not when the menu is built, so it need not
    // exist yet at this point.
    connect(act_check, &QAction::triggered, this, [this] { _update->check_for_updates(false); });

    auto* act_help = new QAction(QStringLiteral("&Help"), this);
    act_help->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 is matched for the whole application, not just while this window has the focus.
    act_help->setShortcutContext(Qt::ApplicationShortcut);
    connect(act_help, &QAction::triggered, this, &MainWindow::show_help);
    addAction(act_help);

    auto* act_report = new QAction(QStringLiteral("&Report a Problem"), this);
    act_report->setToolTip(QStringLiteral("Send a problem straight to Tallowmere Labs from inside the app"));
    connect(act_report, &QAction::triggered, this, &MainWindow::report_problem);

    auto* act_about = new QAction(QStringLiteral("&About"), this);
    connect(act_about, &QAction::triggered, this, &MainWindow::_about);

    for (QAction* a : {act_check, act_help, act_report, act_about}) bar->addAction(a);
}

// exec() blocks in its own event loop until the dialog closes. The window is its parent, so
// without deleteLater() each opening would leave one more hidden dialog alive until the window
// goes.
void MainWindow::show_help() {
    auto* dlg = new HelpDialog(this);
    dlg->exec();
    dlg->deleteLater();
}

// No exception leaves this slot: either handler ends in the same box with the email address. The
// return value of open_report is dropped, so only an exception brings that box up.
void MainWindow::report_problem() {
    const auto could_not_open = [this] {
        show_box(this, QMessageBox::Warning, QStringLiteral("Report a Problem"),
                 QStringLiteral("The report window could not open.\n\nPlease email ") + detail::SUPPORT() +
                     QStringLiteral(" instead."));
    };
    try {
        (void)kf_report::open_report(this);
    } catch (const std::exception& e) {
        // What failed inside is for the diagnostic log, not the box.
        stamp_engine::log_failure(QStringLiteral("the report window"), e);
        could_not_open();
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to log, so only the box
        // appears.
        could_not_open();
    }
}

std::size_t MainWindow::listed_count() const { return std::size_t(files_.size()); }

// Rows count from 0 and must lie inside the list: with three files, 2 is the last valid row. An
// empty entry gives an empty string.
QString MainWindow::listed_path(std::size_t row) const {
    const auto& item = files_.items().at(row);
    return item ? item->path : QString();
}

// ---- About ----

QString MainWindow::_openh264_label() {
    return codec_state_words(stamp_engine::state_word(stamp_engine::openh264_state()));
}

// Falls back to the program's own folder when "licenses" is missing or is not a folder, so the
// About text and _open_licenses get a folder to point at either way.
QString MainWindow::_licenses_dir() {
    const QString dir = stamp_engine::path_join(stamp_engine::app_dir(), QStringLiteral("licenses"));
    return QFileInfo(dir).isDir() ? dir : stamp_engine::app_dir();
}

void MainWindow::_open_licenses() { (void)QDesktopServices::openUrl(QUrl::fromLocalFile(_licenses_dir())); }

// Values are collected afresh each time the box opens. The three codec texts are filled only when
// OpenH264 is needed; otherwise they keep their defaults and v.codec tells about_html so.
QString MainWindow::_about_html() const {
    AboutValues v;
    v.name = APP_NAME;
    v.version = APP_VERSION;
    v.ffmpeg = stamp_engine::ffmpeg_version_cached();
    v.zone = stamp_engine::local_zone_name();
    v.org = qs(stamp_engine::APP_ORG);
    v.org_url = qs(stamp_engine::APP_ORG_URL);
    v.codec = stamp_engine::needs_openh264();
    if (v.codec) {
        v.codec_notice = qs(stamp_engine::OPENH264_NOTICE);
        v.codec_version = stamp_engine::openh264_version();
        v.codec_words = _openh264_label();
    }
    v.licenses_dir = _licenses_dir();
    return about_html(v, NAVY, SLATE);
}

void MainWindow::_about() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About ") + APP_NAME);
    const QPixmap pm(asset(QStringLiteral("app.png")));
    // A picture that fails to load leaves the box without one; a loaded one becomes 84 pixels wide
    // and keeps its proportions.
    if (!pm.isNull()) box.setIconPixmap(pm.scaledToWidth(84, Qt::SmoothTransformation));
    box.setTextFormat(Qt::RichText);
    box.setText(_about_html());
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    // QMessageBox has no accessor for its text label, so it is found by the object name Qt gives
    // it. If that name is not there, the step is skipped and the box still opens.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) label->setOpenExternalLinks(true);

    QPushButton* codec = nullptr;
    if (stamp_engine::needs_openh264()) {
        const QString caption = codec_button_text(stamp_engine::state_word(stamp_engine::openh264_state()));
        // An empty caption means there is nothing to offer in this state: no button is added and
        // codec stays null.
        if (!caption.isEmpty()) codec = box.addButton(caption, QMessageBox::ActionRole);
    }
    // Qt supplies an OK button only to a box that has no buttons, so with the codec button present
    // it must be added by hand.
    box.addButton(QMessageBox::Ok);
    box.exec();
    // The switch runs after the box has closed. The null test comes first because clickedButton()
    // may be null too, and two nulls would compare equal.
    if (codec && box.clickedButton() == codec) _codec->toggle_openh264();
}

}  // namespace kronoframe
