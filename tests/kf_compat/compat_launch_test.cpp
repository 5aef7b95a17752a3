// test-labels: integration
// The detached start of the check child, with a script in its place that
// reports how it was started: its own session, /dev/null for its standard
// streams, no descriptor of ours, not our child, and no zombie left behind.
#include "kf_compat/compat_launch.h"

#include "support/spin.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// The children of this process that are zombies.
int our_zombies() {
    int n = 0;
    for (const QString& pid : QDir(L("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        (void)pid.toLong(&numeric);
        if (!numeric) continue;
        std::ifstream in("/proc/" + pid.toStdString() + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state == 'Z') ++n;
    }
    return n;
}

TEST(CompatLaunch, ChildRunsOnItsOwn) {
    kf_test::TempDir dir;
    const QString report = dir.file(L("report.txt"));
    const QString script = kf_test::write_script(
        dir.file(L("child.sh")),
        "out=\"$1\"\n"
        // Listed before any redirection of this script's own.
        "fds=$(for fd in /proc/$$/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\"; done)\n"
        "{\n"
        "  echo \"args $2 $3\"\n"
        "  echo \"pid $$\"\n"
        "  echo \"stat $(cat /proc/$$/stat)\"\n"
        "  echo \"$fds\"\n"
        "} > \"$out.tmp\" 2>/dev/null\n"
        "mv \"$out.tmp\" \"$out\"\n");
    // A descriptor of ours without close-on-exec: the child must not get it.
    const int leak = ::open(dir.file(L("ours")).toUtf8().constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leak, 0);
    // An ignored signal stays ignored across exec unless reset.
    const auto old_handler = std::signal(SIGTERM, SIG_IGN);

    const bool started = kf_compat::start_detached({script, report, L("--compat-check"), L("two words")});
    std::signal(SIGTERM, old_handler);
    ::close(leak);
    ASSERT_TRUE(started);
    ASSERT_TRUE(kf_test::spin_until([&] { return QFileInfo::exists(report); }, 20000));

    const QStringList lines = kf_test::read_lines(report);
    ASSERT_GE(lines.size(), 3) << lines.join(L("\n")).toStdString();
    EXPECT_EQ(lines[0], L("args --compat-check two words"));
    const QString pid = lines[1].mid(4);
    // /proc/PID/stat: pid (comm) state ppid pgrp session ...
    const QStringList stat = lines[2].mid(lines[2].lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    ASSERT_GE(stat.size(), 4);
    EXPECT_NE(stat[1].toLong(), long(::getpid())) << "the child is not ours to reap";
    EXPECT_EQ(stat[3], QString::number(stat[3].toLong()));
    EXPECT_NE(stat[3].toLong(), long(::getsid(0))) << "a session of its own";
    EXPECT_NE(stat[2].toLong(), long(::getpgrp()));

    QStringList fds;
    for (const QString& l : lines.mid(3)) fds << l.mid(3);
    // The shell's own descriptors for reading the script aside, only the
    // three standard streams, all on /dev/null.
    for (const char* fd : {"0 /dev/null", "1 /dev/null", "2 /dev/null"}) EXPECT_TRUE(fds.contains(L(fd))) << fd;
    for (const QString& f : fds) EXPECT_FALSE(f.endsWith(L("/ours"))) << f.toStdString();
    EXPECT_EQ(our_zombies(), 0);
}

TEST(CompatLaunch, AProgramThatCannotRunIsReportedAtOnce) {
    kf_test::TempDir dir;
    const QString not_exec = kf_test::write_file(dir.file(L("plain")), "#!/bin/sh\n");
    EXPECT_FALSE(kf_compat::start_detached({dir.file(L("missing")), L("--compat-check")}));
    EXPECT_FALSE(kf_compat::start_detached({not_exec, L("--compat-check")}));
    EXPECT_FALSE(kf_compat::start_detached({}));
    EXPECT_EQ(our_zombies(), 0);
}

}  // namespace
