#include "kf_report/report_selftest.h"

#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_fields.h"
#include "kf_report/report_upload.h"
#include "kf_report/selftest_server.h"
#include "stamp_engine/foundation/file_io.h"

#include <QApplication>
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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kf_report {

namespace {

using detail::AssertionError;
using stamp_engine::UniqueFd;

void expect(bool holds, const QString& detail = QString()) {
    if (!holds) throw AssertionError(detail);
}

QString quoted(const QString& s) {
    QString q = s;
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
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

QString message_of(const std::exception& e) {
    if (const auto* own = dynamic_cast<const stamp_engine::Error*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

// ---- is there a display? ----

// A connected stream socket to a Unix socket (abstract when the name starts
// with '@'), or none.
UniqueFd unix_socket(const std::string& name) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (!name.empty() && name[0] == '@') addr.sun_path[0] = '\0';
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
    return fd;
}

bool unix_socket_answers(const std::string& name) { return bool(unix_socket(name)); }

// Speaks the X11 connection set-up on fd (and closes it): true when an X
// server answers at all. A server that wants credentials answers too; Qt
// brings them. Only connecting and hanging up at once can leave an X server
// refusing the next client for a moment, so the set-up is said in full.
bool x11_answers(UniqueFd fd) {
    if (!fd) return false;
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool ok = ::send(fd.get(), setup, sizeof setup, MSG_NOSIGNAL) == ssize_t(sizeof setup);
    // The whole answer is read before hanging up: a socket closed with
    // unread data is reset, and an X server may then turn away the next
    // client that connects at once.
    std::string answer;
    std::size_t want = 8;
    while (ok && answer.size() < want) {
        pollfd p{fd.get(), POLLIN, 0};
        char buf[4096];
        ok = ::poll(&p, 1, 2000) == 1;
        const ssize_t n = ok ? ::recv(fd.get(), buf, sizeof buf, 0) : -1;
        ok = n > 0;
        if (ok) answer.append(buf, std::size_t(n));
        if (answer.size() >= 8 && want == 8)
            want = 8 + 4 * std::size_t(std::uint8_t(answer[6]) | (std::uint8_t(answer[7]) << 8));
    }
    ok = ok && std::uint8_t(answer[0]) <= 2;
    return ok;
}

// A connected socket to a TCP port of a numeric address, waiting at most
// 1 s; none when there is none.
UniqueFd tcp_socket(const std::string& host, int port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        len = sizeof *v6;
    } else {
        return {};
    }
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    bool ok = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd.get(), POLLOUT, 0};
        int err = 0;
        socklen_t elen = sizeof err;
        ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0;
    }
    if (!ok) return {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool x11_reachable() {
    const QString display = qEnvironmentVariable("DISPLAY").trimmed();
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (display.isEmpty() || colon < 0) return false;
    QString host = display.left(colon);
    if (const qsizetype slash = host.indexOf(QLatin1Char('/')); slash >= 0) host = host.mid(slash + 1);
    bool numeric = false;
    const int number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0).toInt(&numeric);
    if (!numeric || number < 0) return false;
    if (host.isEmpty() || host == QLatin1String("unix")) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        UniqueFd fd = unix_socket("@" + path);
        if (!fd) fd = unix_socket(path);
        return x11_answers(std::move(fd));
    }
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    std::string h = host.toStdString();
    in6_addr probe{};
    if (::inet_pton(AF_INET, h.c_str(), &probe) != 1 && ::inet_pton(AF_INET6, h.c_str(), &probe) != 1)
        return true;  // a named remote display: Qt's own connection decides
    return x11_answers(tcp_socket(h, 6000 + number));
}

bool wayland_reachable() {
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY").trimmed();
    if (name.isEmpty()) return false;
    if (name.startsWith(QLatin1Char('/'))) return unix_socket_answers(name.toStdString());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    return unix_socket_answers((runtime + QLatin1Char('/') + name).toStdString());
}

// The application with widgets, made when there is none yet; null with the
// problem's kind when it cannot be had.
QApplication* gui_application(QString& problem) {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* app = qobject_cast<QApplication*>(existing);
        if (!app) problem = QStringLiteral("NoWidgetApplication");
        return app;
    }
    problem = detail::display_problem();
    if (!problem.isEmpty()) return nullptr;
    // Only the program's name: the rest of the command line is not Qt's.
    static int argc = 1;
    static char name[] = "kronoframe";
    static char* argv[] = {name, nullptr};
    try {
        return new QApplication(argc, argv);  // stays for the rest of the process
    } catch (const std::exception& e) {
        problem = kind_of(e);
    } catch (...) {
        problem = QStringLiteral("Error");
    }
    return nullptr;
}

}  // namespace

namespace detail {

QString display_problem() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    if (!platform.isEmpty()) {
        // A list ("wayland;xcb") is tried in order; options follow a ':'.
        for (const QString& entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
            if (name == QLatin1String("xcb")) {
                if (x11_reachable()) return {};
            } else if (name.startsWith(QLatin1String("wayland"))) {
                if (wayland_reachable()) return {};
            } else {
                return {};  // offscreen, minimal, vnc ...: no display server to reach
            }
        }
        return QStringLiteral("DisplayUnavailable");
    }
    if (x11_reachable()) return {};
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") && wayland_reachable()) return {};
    return QStringLiteral("DisplayUnavailable");
}

void _recorder_once() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    expect(app != nullptr, QStringLiteral("no application"));
    install_recorder(*app);
    detail::RECENT().clear();
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Krono Frame"),
                                QStringLiteral("The start time looks wrong?"), QMessageBox::Yes | QMessageBox::No);
    const std::unique_ptr<QMessageBox, void (*)(QMessageBox*)> later(box, [](QMessageBox* b) { b->deleteLater(); });
    for (int i = 0; i < 2; ++i) {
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
    to_server.url = QStringLiteral("http://127.0.0.1:") + QString::number(server.port()) + QStringLiteral("/r");
    to_server.loopback_http = true;
    const SendResult r = send_report(fields, files, to_server);
    server.wait_served(5000);
    server.close();
    const OneShotServer::Got got = server.got();

    expect(r.ok && r.msg == QLatin1String("KF-TEST-1"),
           QLatin1Char('(') + (r.ok ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(", ") +
               quoted(r.msg) + QLatin1Char(')'));
    const QStringList keys = {QStringLiteral("screenshot"), QStringLiteral("log")};
    expect(missing_files(keys, r.kept) == QStringList{QStringLiteral("screenshot")}, written(r.kept));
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
    painter.end();
    return big;
}

void _big_shot_scales() {
    const QByteArray b = _png_bytes(busy_picture());
    expect(b.size() > 0 && b.size() <= MAX_SHOT_BYTES, QString::number(b.size()));
}

}  // namespace detail

bool selftest(const SelftestLog& log_fn) {
    const SelftestLog log = log_fn ? log_fn : SelftestLog([](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    });
    QString problem;
    if (!gui_application(problem)) {
        log(QStringLiteral("SKIP: Report a Problem selftest needs a display (") + problem + QStringLiteral(") - skipped"));
        return true;
    }
    bool ok_all = true;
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
