// test-labels: gui
// The update flow on Qt's offscreen platform, without the window: the
// start-up setting, the quiet check put off by the setting, what a quiet
// and a manual check show for each kind of answer, the update prompt and
// the only page it opens, the rollback high-water mark and the guards
// (closing, stamping, a check already running).
//
// The manifest address hook points every check of this program at one
// loopback https server, made before any test runs; each test serves its
// own answer and signs it with a key made for the test.
#include "stamp_engine/foundation/constants.h"
#include "support/fake_tools.h"
#include "update/check_thread.h"
#include "update/opener.h"
#include "update/update_test_util.h"
#include "update/versions.h"
#include "update_fixture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using kf_test::Box;
using kf_test::BoxWatcher;
using kf_test::g_server;
using kf_test::MANIFEST;
using kf_test::spin_until;
using kronoframe::UpdateFlow;
using nlohmann::json;

QString L(const char* s) { return QString::fromUtf8(s); }

// Runs during static initialisation, before main starts the tests, which is when googletest must
// learn of an environment. googletest takes ownership and deletes the object, so nothing here may.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kf_test::UpdateServerEnvironment);

// Catches what the desktop's URL opener is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its slot name given as a string, so renaming open() or taking it out
    // of the slots section breaks the catch at run time, not at compile time. Both schemes are
    // caught so that a plain http address would be noticed too.
    UrlCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // The handlers are global to the program, so they are taken back here; otherwise later tests
    // would still have their addresses routed to this object.
    ~UrlCatcher() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Filled in the order of the calls and never emptied by the class itself; a test that reuses
    // one catcher for several cases clears it in between.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// googletest builds a new fixture for each test, so signer_ and the key it holds are not shared
// between tests. The server is shared, which is why SetUp puts a known answer in place first.
class UpdateFlowTest : public kf_test::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        // 1.2.8 is also the running version, so a test that serves nothing else gets a correctly
        // signed answer that means "up to date".
        serve(signer_.sign(offer("1.2.8")));
    }

    static json offer(const char* version) { return kf_test::offer_json(version); }
    static void serve(const json& m, std::chrono::milliseconds stall = {}) { kf_test::serve_manifest(m, stall); }
    // A new flow that trusts the test's signer.
    UpdateFlow& flow() {
        // The flow has to exist before its key is set, because view() reaches into the flow just
        // made. A check on a flow without this step would not trust what signer_ signs.
        UpdateFlow& f = make_flow();
        view()._upd_pubkey = signer_.pub();
        return f;
    }
    // Runs one check and waits until its thread is gone and its answer has
    // been handled.
    void run_check(bool silent) {
        // For checks that are expected to start: when a guard turns the request down there is no
        // thread and the assertion below fails. A failed ASSERT leaves this helper only, so the
        // calling test goes on. Callers create their BoxWatcher beforehand, since a box can open
        // while events run in here.
        flow_->check_for_updates(silent);
        // A QPointer turns null when the thread object is deleted, so waiting on this copy is safe
        // even after the flow has dropped or replaced its own pointer.
        QPointer<QThread> t = view()._upd_check_thread;
        ASSERT_TRUE(t);
        ASSERT_TRUE(spin_until([&] { return t.isNull(); }, 20000));
        // Delivers whatever was still queued when the thread object went away, so callers can look
        // at the status and the boxes straight afterwards.
        QCoreApplication::processEvents();
    }
    // The server outlives the single test, so the total means little; tests take the count before
    // and after and compare the two.
    static std::size_t requests() { return g_server->requests().size(); }

    kf_test::Signer signer_;
};

// Fills in a manifest by hand as if it had already passed verification, so a test can go straight
// to the flow's handlers without server or signature. The address deliberately differs from the
// download page, which lets a test notice if the prompt opened the manifest's address instead.
update::VerifiedManifest record(const char* version, const char* notes = "") {
    update::VerifiedManifest m;
    m.version = L(version);
    m.url = L("https://updates.example/elsewhere.deb");
    m.sha256 = QString(64, QLatin1Char('c'));
    m.size = 4096;
    m.notes = L(notes);
    return m;
}

TEST_F(UpdateFlowTest, StartUpSetting) {
    flow();
    struct Case {
        QVariant stored;  // invalid: no value
        bool on;
    };
    // Off takes a recognised word: false, off, no or 0. " OFF " shows that case and surrounding
    // blanks do not matter. An empty text, a missing value and the other values listed leave the
    // check on.
    const std::vector<Case> cases = {
        {QVariant(L("false")), false}, {QVariant(L(" OFF ")), false}, {QVariant(L("No")), false},
        {QVariant(L("0")), false},     {QVariant(false), false},      {QVariant(L("")), true},
        {QVariant(L("yes")), true},    {QVariant(L("1")), true},      {QVariant(L("true")), true},
        {QVariant(), true},            {QVariant(true), true},
    };
    for (const Case& c : cases) {
        // An invalid QVariant stands for "no value", so the key is removed rather than written;
        // this also clears what the case before it stored.
        if (c.stored.isValid())
            settings_->setValue(kronoframe::UpdateFlowTestAccess::startup_check_key(), c.stored);
        else
            settings_->remove(kronoframe::UpdateFlowTestAccess::startup_check_key());
        EXPECT_EQ(flow_->startup_check_enabled(), c.on) << c.stored.toString().toStdString();
    }

    flow_->set_startup_check(false);
    EXPECT_FALSE(flow_->startup_check_enabled());
    flow_->set_startup_check(true);
    EXPECT_TRUE(flow_->startup_check_enabled());
    // Exactly two lines: making the flow, reading the setting and writing the store directly in
    // the loop above must log nothing, while both set_startup_check calls log theirs.
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(L("  setting: check for updates at start = off")));
    EXPECT_TRUE(lines[1].endsWith(L("  setting: check for updates at start = on")));
}

TEST_F(UpdateFlowTest, SettingOffSkipsOnlyTheQuietCheck) {
    // Written before the flow is made, so the flow starts with the setting already off.
    kf_test::write_file(dir_.file(L("settings.ini")), "[update]\ncheck_on_start=false\n");
    flow();
    EXPECT_FALSE(flow_->schedule_startup_check());
    // No timer may be left behind, or the quiet check could still fire later despite the setting.
    EXPECT_FALSE(view()._startup_timer);
    ASSERT_EQ(log_lines().size(), 1);
    EXPECT_TRUE(log_lines()[0].endsWith(L("  start: update check skipped (turned off in the settings)")));

    const std::size_t before = requests();
    BoxWatcher boxes;
    run_check(false);
    EXPECT_EQ(requests(), before + 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, L("You're up to date.\n\nKrono Frame 1.2.8 is the latest version."));
}

// Calls the answer handler directly with made-up results, so no thread or server takes part and
// each kind of answer can be tried both as a quiet and as a manual check.
TEST_F(UpdateFlowTest, WhatEachAnswerShows) {
    update::UpdateCheckResult refused;
    refused.error = L("Update refused: the manifest is not signed");
    refused.rejected = true;
    update::UpdateCheckResult failed;
    failed.error = L("HTTP Error 404: Not Found");
    update::UpdateCheckResult newer;
    newer.manifest = record("1.3.0");
    update::UpdateCheckResult mandatory = newer;
    // The required version 1.2.9 lies above the running 1.2.8 and below the offered 1.3.0, so this
    // installation counts as too old; the prompt expected is nevertheless the same as for an
    // ordinary newer version.
    mandatory.required = L("1.2.9");
    update::UpdateCheckResult slow;
    slow.error = L("The update server did not finish its answer within 30 seconds, so the update check was stopped.");
    slow.out_of_time = true;
    const QString refused_status = L("An update was offered but REFUSED: it failed the security check.");
    const char* prompt = "Krono Frame 1.3.0 is available.\nYou have 1.2.8.\n\nDownload the new version from our website "
                         "and open it to install.";

    struct Case {
        const char* name;
        update::UpdateCheckResult info;
        bool quiet;
        QString status;     // "unchanged": left alone
        const char* title;  // of the one box, nullptr for none
        QMessageBox::Icon icon;
        QString text;
    };
    // A marker written to the status before each case; finding it afterwards proves that the
    // handler did not touch the status line.
    const QString unchanged = L("unchanged");
    const std::vector<Case> cases = {
        {"quiet refused", refused, true, refused_status, nullptr, QMessageBox::NoIcon, {}},
        {"manual refused", refused, false, refused_status, "Check for Updates", QMessageBox::Warning,
         L("The update server's answer failed the security check and was ignored. Nothing was downloaded.\n\n"
           "Update refused: the manifest is not signed")},
        {"quiet failure", failed, true, unchanged, nullptr, QMessageBox::NoIcon, {}},
        {"manual failure", failed, false, unchanged, "Check for Updates", QMessageBox::Warning,
         L("Couldn't reach the update server.\n\nThe update server answered with an error (HTTP 404). Try again "
           "later.")},
        // A server too slow to finish is told in the status line, even
        // after the quiet check.
        {"quiet out of time", slow, true, slow.error, nullptr, QMessageBox::NoIcon, {}},
        {"manual out of time", slow, false, slow.error, "Check for Updates", QMessageBox::Warning,
         L("Couldn't reach the update server.\n\n") + slow.error},
        {"quiet up to date", {}, true, unchanged, nullptr, QMessageBox::NoIcon, {}},
        {"manual up to date", {}, false, unchanged, "Check for Updates", QMessageBox::Information,
         L("You're up to date.\n\nKrono Frame 1.2.8 is the latest version.")},
        {"quiet newer", newer, true, unchanged, "Update available", QMessageBox::Information, L(prompt)},
        {"manual newer", newer, false, unchanged, "Update available", QMessageBox::Information, L(prompt)},
        {"quiet mandatory", mandatory, true, unchanged, "Update available", QMessageBox::Information, L(prompt)},
        {"manual mandatory", mandatory, false, unchanged, "Update available", QMessageBox::Information, L(prompt)},
    };
    flow();
    UrlCatcher urls;
    for (const Case& c : cases) {
        BoxWatcher boxes(L("Later"));
        status_ = unchanged;
        // Normally the check request sets this flag. The handler is called without one here, so
        // the flag has to be set by hand for each case.
        view()._upd_silent = c.quiet;
        view()._on_update_check(c.info);
        EXPECT_EQ(status_, c.status) << c.name;
        if (!c.title) {
            EXPECT_TRUE(boxes.boxes.empty()) << c.name;
            continue;
        }
        // Must stop the test on failure, because the next line reads the first element.
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        const Box& b = boxes.boxes[0];
        EXPECT_EQ(b.title, L(c.title)) << c.name;
        EXPECT_EQ(b.icon, c.icon) << c.name;
        EXPECT_EQ(b.text, c.text) << c.name;
        EXPECT_EQ(b.format, Qt::PlainText) << c.name;
    }
    EXPECT_TRUE(urls.opened.isEmpty());  // "Later" opens nothing
}

TEST_F(UpdateFlowTest, PromptOpensOnlyTheDownloadPage) {
    flow();
    UrlCatcher urls;
    struct Case {
        const char* notes;
        const char* press;  // "" for Escape
        const char* shown_notes;  // nullptr: no "What's new" part
        bool opens;
    };
    // The notes are trimmed: "  Faster.\n" is shown as "Faster.", and " \n\t " trims to nothing,
    // so its whole "What's new" part disappears. The third case has markup that must appear letter
    // by letter.
    for (const Case c : {Case{"  Faster.\n", "Open Download Page", "Faster.", true},
                         Case{" \n\t ", "Later", nullptr, false},
                         Case{"<b>bold</b> <a href=\"https://evil.example/\">here</a>", "", "<b>bold</b> <a "
                                                                                             "href=\"https://evil."
                                                                                             "example/\">here</a>",
                              false}}) {
        // The catcher lives across the loop, so the page opened by the first case would otherwise
        // be counted against the later ones.
        urls.opened.clear();
        BoxWatcher boxes(L(c.press));
        view()._prompt_update(record("1.3.0", c.notes));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const Box& b = boxes.boxes[0];
        EXPECT_EQ(b.buttons, (QStringList{L("Open Download Page"), L("Later")}));
        // With plain text the markup in the notes stays visible as typed, and the link in it
        // cannot be clicked.
        EXPECT_EQ(b.format, Qt::PlainText);
        const QString whats_new = c.shown_notes ? L("\n\nWhat's new:\n") + L(c.shown_notes) : QString();
        EXPECT_EQ(b.text, L("Krono Frame 1.3.0 is available.\nYou have 1.2.8.") + whats_new +
                              L("\n\nDownload the new version from our website and open it to install."));
        if (c.opens) {
            ASSERT_EQ(urls.opened.size(), 1);
            // The fixed page, not the address in the manifest, which record() sets to something
            // else.
            EXPECT_EQ(urls.opened[0], QUrl(update::LINUX_DOWNLOAD_PAGE));
        } else {
            EXPECT_TRUE(urls.opened.isEmpty());
        }
    }
}

TEST_F(UpdateFlowTest, ManualChecksEndToEnd) {
    flow();
    struct Case {
        const char* name;
        json answer;
        const char* status;
        const char* box_text_start;
    };
    // In the last case a temporary signer makes its own key: the signature is well formed but does
    // not belong to the key the flow trusts, so it is refused just like a missing one.
    const std::vector<Case> cases = {
        {"newer", signer_.sign(offer("1.3.0")), "Ready.", "Krono Frame 1.3.0 is available."},
        {"unsigned", offer("1.3.0"), "An update was offered but REFUSED: it failed the security check.",
         "The update server's answer failed the security check"},
        {"other key", kf_test::Signer().sign(offer("1.3.0")),
         "An update was offered but REFUSED: it failed the security check.",
         "The update server's answer failed the security check"},
    };
    for (const Case& c : cases) {
        serve(c.answer);
        BoxWatcher boxes(L("Later"));
        run_check(false);
        EXPECT_EQ(status_, L(c.status)) << c.name;
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        EXPECT_TRUE(boxes.boxes[0].text.startsWith(L(c.box_text_start))) << c.name;
    }
    // An HTTP error instead of a manifest, so this is a failure to get an answer, not a refusal.
    g_server->route(MANIFEST, kf_test::reply(404, "Not Found"));
    BoxWatcher boxes;
    run_check(false);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, L("Couldn't reach the update server.\n\nThe update server answered with an "
                                     "error (HTTP 404). Try again later."));
    // The loop ended with the refusal text in the status line, so this also shows that a later
    // check does not leave the old warning standing.
    EXPECT_EQ(status_, L("Ready."));
}

TEST_F(UpdateFlowTest, HighWaterMark) {
    struct Start {
        const char* stored;  // nullptr: none
        const char* after;
    };
    // A missing mark, one that is not a plain number version ("1.2.8-beta", "v1.3") and one below
    // the running version ("1.2") all become 1.2.8. Only "1.3", which is higher, is kept.
    for (const Start s : {Start{nullptr, "1.2.8"}, Start{"1.2.8-beta", "1.2.8"}, Start{"v1.3", "1.2.8"},
                          Start{"1.2", "1.2.8"}, Start{"1.3", "1.3"}}) {
        // Removes the mark left by the previous case, so each flow starts from just the stored
        // value under test.
        QFile::remove(dir_.file(L("settings.ini")));
        if (s.stored)
            kf_test::write_file(dir_.file(L("settings.ini")), std::string("[update]\nhighest_seen=") + s.stored + "\n");
        flow();
        EXPECT_EQ(settings_->value(L("update/highest_seen")).toString(), L(s.after))
            << (s.stored ? s.stored : "");
    }

    // A mark above the running version is handed to every check: a newer
    // version below it is refused as a possible rollback.
    flow();
    // Relies on "1.3" being the last case above: the settings file is not removed this time, so
    // the new flow finds that mark.
    ASSERT_EQ(view()._highest_seen(), L("1.3"));
    serve(signer_.sign(offer("1.2.9")));
    BoxWatcher boxes;
    run_check(true);
    EXPECT_EQ(status_, L("An update was offered but REFUSED: it failed the security check."));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(log_lines().last().contains(L("possible rollback attack")));

    struct Seen {
        const char* mark;
        const char* version;
        const char* after;
        bool logged;
    };
    // The mark never goes down: 2.0 against 2.1 changes nothing, and a version such as 2.0-beta is
    // ignored. An equal version still counts as seen and is logged, though the value stays 2.0.
    for (const Seen s : {Seen{"1.9", "2.0", "2.0", true}, Seen{"2.1", "2.0", "2.1", false},
                         Seen{"1.9", "2.0-beta", "1.9", false}, Seen{"2.0", "2.0", "2.0", true}}) {
        settings_->setValue(L("update/highest_seen"), L(s.mark));
        // The log already has lines from the check above, so only its growth is compared.
        const qsizetype lines = log_lines().size();
        view()._record_seen(L(s.version));
        EXPECT_EQ(view()._highest_seen(), L(s.after)) << s.version;
        EXPECT_EQ(log_lines().size(), lines + (s.logged ? 1 : 0)) << s.version;
        if (s.logged) {
            EXPECT_TRUE(log_lines().last().endsWith(L("  high-water mark: ") + L(s.version)));
        }
    }
}

TEST_F(UpdateFlowTest, Guards) {
    flow();
    // Closing: no check starts and no answer is shown.
    closing_ = true;
    // A manual request is used because it is the stronger case: even a check the user asked for
    // must not start.
    flow_->check_for_updates(false);
    EXPECT_FALSE(view()._upd_check_thread);
    {
        BoxWatcher boxes;
        update::UpdateCheckResult newer;
        newer.manifest = record("1.3.0");
        view()._on_update_check(newer);
        view()._prompt_update(record("1.3.0"));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    closing_ = false;

    // Stamping: the quiet check does not run; a manual one does.
    busy_ = true;
    flow_->check_for_updates(true);
    EXPECT_FALSE(view()._upd_check_thread);
    {
        BoxWatcher boxes;
        run_check(false);
        EXPECT_EQ(boxes.boxes.size(), 1u);
    }
    busy_ = false;

    // A manual request while the quiet check runs starts no second check:
    // it says so, and the running check answers it as a manual one.
    serve(signer_.sign(offer("1.2.8")), std::chrono::milliseconds(800));
    BoxWatcher boxes;
    status_ = L("unchanged");
    // Taken before the first of three requests, so that the count at the end can show that they
    // shared one fetch.
    const std::size_t before = requests();
    flow_->check_for_updates(true);
    // Remembers the running thread, so the comparison below proves that the manual request neither
    // replaced nor restarted it.
    QPointer<QThread> quiet = view()._upd_check_thread;
    flow_->check_for_updates(false);
    EXPECT_EQ(view()._upd_check_thread, quiet);
    EXPECT_FALSE(view()._upd_silent);
    EXPECT_EQ(status_, L("Already checking for updates..."));
    // Another quiet one meanwhile changes nothing.
    flow_->check_for_updates(true);
    // The change to manual goes one way: a quiet request arriving later must not silence the
    // answer the user is waiting for.
    EXPECT_FALSE(view()._upd_silent);
    ASSERT_TRUE(spin_until([&] { return quiet.isNull(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), before + 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, L("You're up to date.\n\nKrono Frame 1.2.8 is the latest version."));
    // The "Already checking" text must not remain once the shared check has been answered.
    EXPECT_EQ(status_, L("Ready."));
}

}  // namespace

#include "update_flow_test.moc"
