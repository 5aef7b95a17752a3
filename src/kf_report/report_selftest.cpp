/*
 * Checks the report code from end to end without a user: recording of shown messages, the upload,
 * the effect of unticked boxes and the picture's size limit. selftest first needs an application
 * with widgets, which gui_application finds or makes; without a reachable display it logs a SKIP
 * line and counts as passed. It then runs the checks one after another. Each reports failure by
 * throwing through expect, and selftest turns the exception into a FAIL line with the help of
 * kind_of and message_of.
 */
#include "kf_report/report_selftest.h"

#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_fields.h"
#include "kf_report/report_upload.h"
#include "kf_report/selftest_server.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <utility>

namespace kf_report {

namespace {

using detail::AssertionError;

// Throws instead of returning, so a check ends at its first broken expectation. The detail is what
// the FAIL line shows after the kind.
void expect(bool holds, const QString& detail = QString()) {
    if (!holds) throw AssertionError(detail);
}

QString quoted(const QString& s) {
    QString q = s;
    // Backslashes are doubled first; the other way round, those just added before the quotes would
    // be doubled as well. The text it's becomes 'it\'s'.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString written(const QStringList& list) {
    QStringList items;
    for (const QString& s : list) items << quoted(s);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString kind_of(const std::exception& e) {
    if (const auto* own = dynamic_cast<const stamp_engine::Error*>(&e)) return QString::fromLatin1(own->kind());
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence free as the deleter. When it fails, the raw
    // type name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

QString message_of(const std::exception& e) {
    if (const auto* own = dynamic_cast<const stamp_engine::Error*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

// ---- is there a display? ----

// The name of a platform entry, without its options ("xcb", "offscreen").
QString platform_name(const QString& entry) { return entry.section(QLatin1Char(':'), 0, 0).trimmed(); }

// Whether an entry of the platform list can be tried at all: the display
// servers' own platforms need their display named. Nothing connects here:
// a connection of this check's own, closed at once as the server's only
// client, makes an X server reset, and Qt's own connection then meets the
// reset.
bool worth_trying(const QString& entry) {
    const QString name = platform_name(entry);
    if (name == QLatin1String("xcb")) return !qEnvironmentVariable("DISPLAY").trimmed().isEmpty();
    // A prefix test, so that variants such as "wayland-egl" need WAYLAND_DISPLAY too.
    if (name.startsWith(QLatin1String("wayland")))
        return !qEnvironmentVariable("WAYLAND_DISPLAY").trimmed().isEmpty();
    return !name.isEmpty();  // offscreen, minimal, vnc ...: no display server to reach
}

// Qt's complaints while a platform it was asked for fails: the SKIP line
// tells what happened instead, and a failed platform is no fault of the
// installation, which Qt's words would suggest.
QtMessageHandler g_outer_handler = nullptr;
void quiet_platform_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The six characters also cover subcategories such as "qt.qpa.xcb". The category can be null,
    // so it is tested first.
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
    if (g_outer_handler) {
        g_outer_handler(type, context, message);
        return;
    }
    std::fputs((qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

// The application with widgets, made when there is none yet; null with the
// problem's kind when it cannot be had.
QApplication* gui_application(QString& problem) {
    // Qt allows one application object per process, so an existing one is used or refused, never
    // replaced. One without widgets cannot show a message box and gives the problem
    // "NoWidgetApplication".
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* app = qobject_cast<QApplication*>(existing);
        if (!app) problem = QStringLiteral("NoWidgetApplication");
        return app;
    }
    const QStringList platforms = detail::display_platforms();
    if (platforms.isEmpty()) {
        problem = QStringLiteral("DisplayUnavailable");
        return nullptr;
    }
    // A platform that cannot connect makes Qt end the process unless it
    // has another to try: the offscreen one, after those asked for, tells
    // that none of them could be reached.
    static QByteArray request;
    // With only xcb asked for, this becomes "xcb;offscreen", and Qt tries the entries from left to
    // right.
    request = (platforms.join(QLatin1Char(';')) + QStringLiteral(";offscreen")).toLocal8Bit();
    // Only the program's name from the command line: the rest is not Qt's.
    static int argc = 3;
    static char name[] = "kronoframe";
    static char flag[] = "-platform";
    // QApplication keeps references to argc and argv for its whole life, so these and the bytes
    // behind request are static. The closing null is not counted in argc.
    static char* argv[] = {name, flag, request.data(), nullptr};
    QApplication* app = nullptr;
    g_outer_handler = qInstallMessageHandler(quiet_platform_messages);
    try {
        app = new QApplication(argc, argv);  // stays for the rest of the process
    } catch (const std::exception& e) {
        problem = kind_of(e);
    } catch (...) {
        problem = QStringLiteral("Error");
    }
    // Reached after a throw as well, since both handlers above only note the problem; Qt's later
    // messages take their usual way again.
    qInstallMessageHandler(g_outer_handler);
    if (!app) return nullptr;
    QStringList asked;
    for (const QString& entry : platforms) asked << platform_name(entry);
    // Shows whether the added fallback was used. If xcb was asked for and the platform is now
    // "offscreen", no display was reached; if the user asked for offscreen, it is in the list and
    // the checks run.
    if (!asked.contains(QGuiApplication::platformName())) {
        problem = QStringLiteral("DisplayUnavailable");
        return nullptr;
    }
    return app;
}

}  // namespace

namespace detail {

// QT_QPA_PLATFORM, when set, replaces the built-in choice altogether. Otherwise xcb comes first
// and wayland joins only in a wayland session. With no DISPLAY but a WAYLAND_DISPLAY in such a
// session, the result is just "wayland". An empty list means there is nothing to try.
QStringList display_platforms() {
    QStringList entries;
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    if (!chosen.isEmpty()) {
        // A list ("wayland;xcb") is tried in order; options follow a ':'.
        entries = chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    } else {
        entries << QStringLiteral("xcb");
        if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) entries << QStringLiteral("wayland");
    }
    QStringList usable;
    for (const QString& entry : entries)
        if (worth_trying(entry)) usable << entry.trimmed();
    return usable;
}

// Shows the same box twice and expects a single record with its text and both buttons.
void _recorder_once() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    expect(app != nullptr, QStringLiteral("no application"));
    install_recorder(*app);
    // Messages recorded earlier in this process would spoil the count of one at the end.
    detail::RECENT().clear();
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Krono Frame"),
                                QStringLiteral("The start time looks wrong?"), QMessageBox::Yes | QMessageBox::No);
    const std::unique_ptr<QMessageBox, void (*)(QMessageBox*)> later(box, [](QMessageBox* b) { b->deleteLater(); });
    for (int i = 0; i < 2; ++i) {
        // show() with processEvents() lets the recorder see the box without blocking; exec() would
        // wait for someone to press a button.
        box->show();
        QCoreApplication::processEvents();
        box->hide();
        QCoreApplication::processEvents();
    }
    const QString txt = recent_messages_text();
    expect(txt.contains(QStringLiteral("start time looks wrong")) && txt.contains(QStringLiteral("Yes")) &&
               txt.contains(QStringLiteral("No")),
           txt);
    QStringList entries;
    for (const ShownMessage& m : detail::RECENT())
        entries << QLatin1Char('(') + quoted(m.time) + QStringLiteral(", ") + quoted(m.title) + QStringLiteral(", ") +
                       quoted(m.text) + QStringLiteral(", ") + written(m.buttons) + QLatin1Char(')');
    expect(detail::RECENT().size() == 1, QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

// Sends a small report to a server on this computer, then tries an address where no answer is
// expected. The second try must come back as a result with a reason, not as an exception.
void _roundtrip() {
    OneShotServer server;
    server.start();
    QPixmap red(40, 30);
    red.fill(Qt::red);
    const QByteArray shot = _png_bytes(red);
    const Fields fields = {{QStringLiteral("key"), REPORT_KEY},
                           {QStringLiteral("app"), QStringLiteral("Krono Frame")},
                           {QStringLiteral("version"), QStringLiteral("x")},
                           {QStringLiteral("description"), QStringLiteral("Dashcam time is an hour off")}};
    const FileParts files = {
        {QStringLiteral("screenshot"), {QStringLiteral("screenshot.png"), shot, QStringLiteral("image/png")}},
        {QStringLiteral("log"),
         {QStringLiteral("diagnostic_log.txt"), QByteArrayLiteral("selftest trace"), QStringLiteral("text/plain")}}};
    SendOptions to_server;
    // The port is known only once the server has started, so the address is put together here.
    to_server.url = QStringLiteral("http://127.0.0.1:") + QString::number(server.port()) + QStringLiteral("/r");
    to_server.loopback_http = true;
    const SendResult r = send_report(fields, files, to_server);
    // The request is read after the server has served and closed, so that got holds the whole of
    // it.
    server.wait_served(5000);
    server.close();
    const OneShotServer::Got got = server.got();

    expect(r.ok && r.msg == QLatin1String("KF-TEST-1"),
           QLatin1Char('(') + (r.ok ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(", ") +
               quoted(r.msg) + QLatin1Char(')'));
    const QStringList keys = {QStringLiteral("screenshot"), QStringLiteral("log")};
    // The test server acknowledges only the log, so comparing the sent keys with the kept ones
    // must leave exactly the picture. This is the list that lost_parts_note puts into words.
    expect(missing_files(keys, r.kept) == QStringList{QStringLiteral("screenshot")}, written(r.kept));
    // Finding the PNG bytes unchanged in the body shows that the parts travel raw, without a text
    // encoding.
    expect(got.body.contains("Dashcam time is an hour off") && got.body.contains(shot) &&
           got.body.contains("selftest trace"));
    expect(got.ctype.startsWith(QLatin1String("multipart/form-data; boundary=")));

    SendOptions nowhere;
    nowhere.url = QStringLiteral("http://127.0.0.1:9/none");
    nowhere.timeout = 3;
    nowhere.loopback_http = true;
    const SendResult r2 = send_report(fields, {}, nowhere);
    expect(!r2.ok && !r2.msg.isEmpty(),
           QLatin1Char('(') + (r2.ok ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(", ") +
               quoted(r2.msg) + QLatin1Char(')'));
}

// Builds a report with nothing ticked. File parts must be missing altogether, while the messages
// and files fields stay and say "(not included)".
void _untick() {
    struct NoList : ListedFiles {
        std::size_t listed_count() const override { return 0; }
        QString listed_path(std::size_t) const override { return {}; }
    } w;
    ReportChoices none;
    none.description = QStringLiteral("Only the words");
    const Payload p = build_fields(&w, none);
    QStringList file_text;
    for (const auto& [key, part] : p.files) file_text << quoted(key);
    expect(p.files.empty(), QLatin1Char('{') + file_text.join(QStringLiteral(", ")) + QLatin1Char('}'));
    QStringList field_text;
    for (const auto& [name, value] : p.fields)
        if (name != QLatin1String("key")) field_text << quoted(name) + QStringLiteral(": ") + quoted(value);
    expect(p.field(QStringLiteral("messages")) == QLatin1String("(not included)") &&
               p.field(QStringLiteral("files")) == QLatin1String("(not included)"),
           QLatin1Char('{') + field_text.join(QStringLiteral(", ")) + QLatin1Char('}'));
    expect(p.field(QStringLiteral("app")) == QLatin1String("Krono Frame") &&
           p.field(QStringLiteral("description")) == QLatin1String("Only the words"));
    expect(!p.has_field(QStringLiteral("user")), QStringLiteral("the Windows user name is not sent"));
    const QString shown = describe_payload(p);
    expect(shown.contains(QStringLiteral("Only the words")) && shown.contains(QStringLiteral("Picture of the window: no")));
    expect(shown.contains(QStringLiteral("Diagnostic log:\n(not included)")), shown);
}

// Makes a large picture that compresses badly: 4000 patches of 30 by 12 cover at most 1,440,000 of
// its 5,040,000 pixels. The fixed seed repeats the same random sequence in each run.
QPixmap busy_picture() {
    QPixmap big(2800, 1800);
    big.fill(Qt::white);
    QPainter painter(&big);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> xs(0, 2799), ys(0, 1799), cs(0, 255);
    for (int i = 0; i < 4000; ++i) {
        // Drawn in this order: x, y, then red, green and blue.
        const int x = xs(rng);
        const int y = ys(rng);
        const int r = cs(rng);
        const int g = cs(rng);
        const int b = cs(rng);
        painter.fillRect(x, y, 30, 12, QColor(r, g, b));
    }
    // The painter would otherwise still be active on the pixmap at the return.
    painter.end();
    return big;
}

void _big_shot_scales() {
    const QByteArray b = _png_bytes(busy_picture());
    // Empty bytes would pass the upper limit, so the lower one matters too: a picture must come
    // out, not be given up.
    expect(b.size() > 0 && b.size() <= MAX_SHOT_BYTES, QString::number(b.size()));
}

}  // namespace detail

bool selftest(const SelftestLog& log_fn) {
    // An empty log_fn selects standard output. Flushing after each line keeps the results so far
    // visible even if a later check ends the process.
    const SelftestLog log = log_fn ? log_fn : SelftestLog([](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    });
    QString problem;
    if (!gui_application(problem)) {
        log(QStringLiteral("SKIP: Report a Problem selftest needs a display (") + problem + QStringLiteral(") - skipped"));
        // A missing display says nothing about the report code, so it does not count as a failure.
        return true;
    }
    bool ok_all = true;
    // Catches per check, so one failure does not keep the rest from running. ok_all only ever goes
    // from true to false; a later pass cannot hide an earlier failure.
    const auto check = [&](const char* name, void (*fn)()) {
        try {
            fn();
            log(QStringLiteral("PASS: ") + QString::fromLatin1(name));
        } catch (const std::exception& e) {
            ok_all = false;
            log(QStringLiteral("FAIL: ") + QString::fromLatin1(name) + QStringLiteral(": ") + kind_of(e) +
                QStringLiteral(": ") + message_of(e));
        }
    };
    check("report-records-messages-shown", &detail::_recorder_once);
    check("report-upload-roundtrip-and-offline", &detail::_roundtrip);
    check("report-untick-sends-nothing-extra", &detail::_untick);
    check("report-big-picture-scaled-under-limit", &detail::_big_shot_scales);
    return ok_all;
}

}  // namespace kf_report
