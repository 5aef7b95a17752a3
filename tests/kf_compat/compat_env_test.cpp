// test-labels: unit
// The computer description and the cleaning of error texts: what is read
// from which file, the fallbacks, and that no user, host or folder name
// survives the cleaning.
#include "kf_compat/compat_env.h"

#include "compat_fixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using kf_compat::detail::SystemView;

// Describes a made-up computer through a SystemView, changes one part of it at a time and checks
// the record that environment_of() returns, so the results do not hang on the PC running the
// tests. What the code takes from the environment, such as the display and the login name, is set
// with EnvGuards instead. The later tests cover the home folders and private names, pass fixed
// ones to clean_with(), and end with _clean(), which finds them itself.
QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

class CompatEnvTest : public kf_test::CompatTest {
protected:
    // A computer whose files all live in the test folder (missing unless
    // written).
    SystemView sys() const {
        SystemView s;
        s.os_release = dir_.file(L("os-release"));
        s.meminfo = dir_.file(L("meminfo"));
        s.cpuinfo = dir_.file(L("cpuinfo"));
        s.milestone = dir_.file(L("cros_milestone"));
        s.cros_dir = dir_.file(L("cros-containers"));
        s.sysname = L("Linux");
        s.release = L("6.1.0-18-amd64");
        s.machine = L("x86_64");
        s.cores = 4;
        // More digits than the report keeps: it comes out as 0.5.
        s.load = 0.505;
        s.libc = L("glibc2.36");
        s.needs_openh264 = [] { return false; };
        // Counts the calls, so that a test can tell "not asked" from "asked and missing". The view
        // captures the fixture and must not outlive it.
        s.openh264_state = [this] {
            ++state_calls_;
            return stamp_engine::OpenH264State::missing;
        };
        return s;
    }
    // Mutable because sys() is const and the step it builds counts through that const fixture.
    mutable int state_calls_ = 0;
};

TEST_F(CompatEnvTest, ReadIsBoundedAndNeverFails) {
    const QString f = kf_test::write_file(dir_.file(L("f")), "h\xC3\xA9llo\xFFworld\r\nnext\rlast");
    // The limit counts characters, not bytes: these three take four bytes.
    EXPECT_EQ(kf_compat::_read(f, 3), QString::fromUtf8("h\xC3\xA9l"));
    // The invalid byte becomes the replacement character, and both "\r\n" and a lone "\r" become
    // "\n".
    EXPECT_EQ(kf_compat::_read(f), QString::fromUtf8("h\xC3\xA9llo\xEF\xBF\xBDworld\nnext\nlast"));
    EXPECT_EQ(kf_compat::_read(dir_.file(L("missing"))), QString());
    EXPECT_EQ(kf_compat::_read(dir_.path()), QString());  // a folder
    // Four-byte characters count one each.
    const QString wide = kf_test::write_file(dir_.file(L("wide")), "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82");
    // Two characters here are four UTF-16 units, so a cut by QString length would return only one
    // of them.
    EXPECT_EQ(kf_compat::_read(wide, 2), QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81"));
}

TEST_F(CompatEnvTest, DescriptionMembersInOrder) {
    kf_test::write_file(dir_.file(L("os-release")), "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    kf_test::write_file(dir_.file(L("meminfo")), "MemFree:  100 kB\nMemTotal:     1048576 kB\n");
    kf_test::write_file(dir_.file(L("cpuinfo")), "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5  \nmodel name : second\n");
    const kf_compat::Record r = kf_compat::detail::environment_of(sys());
    // Looking members up by name would not notice a changed order, so the names are collected as
    // they come.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "arch", "cores", "cpu", "memory_mb", "os", "kernel", "chromeos",
                                              "chromeos_milestone", "display", "openh264", "load_before"}));
    EXPECT_EQ(r["version"], "1.2.8");
    EXPECT_EQ(r["arch"], "x86_64");
    EXPECT_EQ(r["cores"], 4);
    // The first "model name" line wins, and the blanks after its value are dropped.
    EXPECT_EQ(r["cpu"], "Intel(R) Core(TM) i5");
    // 1048576 kB divided by 1024.
    EXPECT_EQ(r["memory_mb"], 1024);
    EXPECT_EQ(r["os"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(r["kernel"], "6.1.0-18-amd64");
    EXPECT_EQ(r["chromeos"], false);
    EXPECT_EQ(r["chromeos_milestone"], "");
    EXPECT_EQ(r["openh264"], "n/a");
    // With needs_openh264 false the answer is "n/a" and the state is not looked up.
    EXPECT_EQ(state_calls_, 0);
    EXPECT_DOUBLE_EQ(r["load_before"].get<double>(), 0.5);
}

TEST_F(CompatEnvTest, FallbacksOfAComputerThatTellsLittle) {
    SystemView s = sys();
    s.load.reset();
    s.cores = 0;
    s.release = QString(70, QLatin1Char('r'));
    s.needs_openh264 = [] { return true; };
    kf_test::write_file(dir_.file(L("meminfo")), "MemFree: 5 kB\n");
    kf_test::write_file(dir_.file(L("cpuinfo")), "processor : 0\nHardware : " + std::string(90, 'h') + "\nModel : Pi\n");
    const kf_compat::Record r = kf_compat::detail::environment_of(s);
    // An unknown load is reported as null, not as 0, which would read as an idle computer. Unknown
    // cores and memory do become 0.
    EXPECT_TRUE(r["load_before"].is_null());
    EXPECT_EQ(r["cores"], 0);
    EXPECT_EQ(r["memory_mb"], 0);
    // "Hardware" serves where there is no "model name"; its 90 letters are cut to 80.
    EXPECT_EQ(r["cpu"], std::string(80, 'h'));  // the first matching line, cut
    EXPECT_EQ(r["kernel"], std::string(60, 'r'));
    // Without an os-release file the name is put together from system, release, machine and C
    // library. It uses the uncut release: 6 characters of "Linux-" and 70 of release leave room
    // for just "-x86" within the 80.
    EXPECT_EQ(r["os"], S(L("Linux-") + s.release + L("-x86_64-with-glibc2.36")).substr(0, 80));
    EXPECT_EQ(r["openh264"], "missing");
    EXPECT_EQ(state_calls_, 1);
}

TEST_F(CompatEnvTest, OsReleaseQuotes) {
    struct Case {
        const char* text;
        const char* os;
    };
    // Only double quotes are taken off; single ones stay. Blanks around name and value go, the
    // value runs from the first "=", and the last of several lines wins, unlike in cpuinfo. An
    // empty value or a line without "=" gives the put-together name.
    const std::vector<Case> cases = {
        {"PRETTY_NAME=\"Ubuntu 24.04\"", "Ubuntu 24.04"},
        {"PRETTY_NAME='Alpine'", "'Alpine'"},
        {"  PRETTY_NAME =  Plain  ", "Plain"},
        {"PRETTY_NAME=First\nPRETTY_NAME=\"Second\"", "Second"},
        {"PRETTY_NAME=a=b", "a=b"},
        {"PRETTY_NAME=\"\"\nNAME=x", "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36"},
        {"PRETTY_NAME", "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kf_test::write_file(dir_.file(L("os-release")), c.text);
        EXPECT_EQ(kf_compat::detail::environment_of(sys())["os"], c.os);
    }
}

TEST_F(CompatEnvTest, ChromeOsSigns) {
    SystemView s = sys();
    EXPECT_EQ(kf_compat::detail::environment_of(s)["chromeos"], false);
    QDir().mkpath(s.cros_dir);
    kf_compat::Record r = kf_compat::detail::environment_of(s);
    EXPECT_EQ(r["chromeos"], true);
    EXPECT_EQ(r["chromeos_milestone"], "");
    // Takes the first sign away, so that the milestone file alone must be enough. Its text is
    // trimmed before it is cut to 10 characters.
    QDir(s.cros_dir).removeRecursively();
    kf_test::write_file(s.milestone, "  123456789012345\n");
    r = kf_compat::detail::environment_of(s);
    EXPECT_EQ(r["chromeos"], true);
    EXPECT_EQ(r["chromeos_milestone"], "1234567890");
}

TEST_F(CompatEnvTest, DisplayKind) {
    struct Case {
        std::optional<std::string> wayland, x11;
        const char* display;
    };
    // Wayland goes before X11 when both are set, and an empty variable counts as unset.
    const std::vector<Case> cases = {
        {"wayland-0", ":0", "wayland"},
        {"", ":0", "x11"},
        {std::nullopt, ":1", "x11"},
        {std::nullopt, "", "none"},
        {std::nullopt, std::nullopt, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        kf_test::EnvGuard w("WAYLAND_DISPLAY", c.wayland);
        kf_test::EnvGuard x("DISPLAY", c.x11);
        EXPECT_EQ(kf_compat::detail::environment_of(sys())["display"], c.display);
    }
}

// The login name is the first one set among LOGNAME, USER, LNAME and USERNAME, and the account is
// asked only when none is. The host name is cut at its first dot. Names of two letters are left
// out, since replacing them would tear up ordinary words.
TEST_F(CompatEnvTest, PrivateNames) {
    kf_test::EnvGuard user("USER", "al");
    kf_test::EnvGuard logname("LOGNAME", std::nullopt);
    kf_test::EnvGuard lname("LNAME", "bob");
    kf_test::EnvGuard username("USERNAME", "ignored");
    int asked = 0;
    const auto account = [&]() -> std::optional<QString> {
        ++asked;
        return L("account");
    };
    // USER (two letters, too short) is the login name; the account is not
    // asked while a login variable is set.
    EXPECT_EQ(kf_compat::detail::private_names_of(account, L("workstation.lan.example")), (kf_test::Ls({"workstation"})));
    EXPECT_EQ(asked, 0);

    kf_test::EnvGuard no_user("USER", std::nullopt);
    // With USER gone LNAME is next, ahead of USERNAME; the host "pc" is too short to keep.
    EXPECT_EQ(kf_compat::detail::private_names_of(account, L("pc")), (kf_test::Ls({"bob"})));
    kf_test::EnvGuard no_lname("LNAME", std::nullopt);
    kf_test::EnvGuard no_username("USERNAME", std::nullopt);
    EXPECT_EQ(kf_compat::detail::private_names_of(account, std::nullopt), (kf_test::Ls({"account"})));
    EXPECT_EQ(asked, 1);

    kf_test::EnvGuard root("USER", "root");
    kf_test::EnvGuard same("LOGNAME", "maria");
    // LOGNAME beats USER, so "root" does not appear. The host stands first: replacing "maria"
    // before it would leave "-laptop" behind.
    EXPECT_EQ(kf_compat::detail::private_names_of(account, L("maria-laptop")), (kf_test::Ls({"maria-laptop", "maria"})));
}

TEST_F(CompatEnvTest, HomeFormsFollowTheLinkAndSkipTheRoot) {
    const QString real = dir_.file(L("real_home"));
    QDir().mkpath(real);
    const QString link = dir_.file(L("link"));
    ASSERT_EQ(::symlink(real.toUtf8().constData(), link.toUtf8().constData()), 0);
    {
        kf_test::EnvGuard home("HOME", S(link + L("//")));
        // The slashes at the end are dropped, and the resolved folder comes before the link, as an
        // error text may hold either form.
        EXPECT_EQ(kf_compat::detail::home_forms(), (QStringList{real, link}));
    }
    {
        kf_test::EnvGuard home("HOME", "/");
        // A root home gives no form, because replacing "/" would turn each slash of a path into
        // "~".
        EXPECT_TRUE(kf_compat::detail::home_forms().isEmpty());
    }
    {
        kf_test::EnvGuard home("HOME", "");
        EXPECT_TRUE(kf_compat::detail::home_forms().isEmpty());
    }
    {
        kf_test::EnvGuard home("HOME", "/no/such/home");  // no real path: itself alone
        EXPECT_EQ(kf_compat::detail::home_forms(), (kf_test::Ls({"/no/such/home"})));
    }
}

TEST_F(CompatEnvTest, CleaningCasesInItsOrder) {
    using kf_compat::detail::clean_with;
    const QStringList homes{L("/home/alice")};
    const QStringList names{L("workstation"), L("alice"), L("sam")};
    struct Case {
        const char* text;
        const char* work;
        const char* clean;
    };
    // The names go last, after the paths: "/home/alice" is already "~" by the time "alice" is
    // looked for. They match in any letter case and inside words, so "sample" loses its "sam".
    // Under /mnt/chromeos the path is dropped up to the first blank, which is why " b.mp4"
    // remains.
    const std::vector<Case> cases = {
        {"open /home/alice/videos/a.mp4 failed", "", "open ~/videos/a.mp4 failed"},
        // The working folder inside the home goes first, whole.
        {"/home/alice/tmp/kronoframe_check_x1/check_src.mp4: error", "/home/alice/tmp/kronoframe_check_x1",
         "<test>/check_src.mp4: error"},
        {"/media/bob/CARD/DCIM/x.mov and /run/media/carol/usb/y", "", "/media/<user>/CARD/DCIM/x.mov and /run/media/<user>/usb/y"},
        {"/home/dave/clip.mp4", "", "/home/<user>/clip.mp4"},
        {"/mnt/chromeos/MyFiles/Downloads/a b.mp4", "", "/mnt/chromeos/... b.mp4"},
        {"on WORKSTATION as Sam: sample", "", "on <name> as <name>: <name>ple"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clean_with(L(c.text), L(c.work), homes, names), L(c.clean));
    }
    // A resolved home that ends with the link's path is replaced whole,
    // because the longer form goes first.
    EXPECT_EQ(clean_with(L("/data/home/al/x"), {}, {L("/data/home/al"), L("/home/al")}, {}), L("~/x"));
    // The end of a long text is kept.
    const QString long_text = QString(400, QLatin1Char('a')) + QString(600, QLatin1Char('b'));
    // The limit is 600 characters, so the first 400 of these 1000 go.
    EXPECT_EQ(clean_with(long_text, {}, {}, {}), QString(600, QLatin1Char('b')));
    // A file-name byte that is not UTF-8 never stops the cleaning.
    const QString odd = stamp_engine::fs_decode("/home/alice/caf\xE9.mp4");
    EXPECT_EQ(clean_with(odd, {}, homes, names), QString::fromUtf8("~/caf\xEF\xBF\xBD.mp4"));
}

TEST_F(CompatEnvTest, CleanHidesThisUsersHomeAndNames) {
    // Both variables are set so that an account name from the real surroundings cannot take
    // precedence.
    kf_test::EnvGuard user("USER", "zelda");
    kf_test::EnvGuard logname("LOGNAME", "zelda");
    const QString home = dir_.file(L("home"));
    // The home appears once with a path after it and once alone, and the name in capitals, unlike
    // the variable.
    const QString text = L("FileNotFoundError: ") + home + L("/Videos/ZELDA trip.mp4 (") + home + L(")");
    const QString clean = kf_compat::_clean(text);
    EXPECT_EQ(clean, L("FileNotFoundError: ~/Videos/<name> trip.mp4 (~)"));
    // Asks only for the one name, since the list can hold the computer's host name too.
    EXPECT_TRUE(kf_compat::_private_names().contains(L("zelda")));
}

}  // namespace
