// test-labels: gui
// The "Report a Problem" dialog on Qt's offscreen platform: its first
// state, the details pane, what Send refuses and what it starts, every kind
// of outcome (shown as plain text), a dialog closed while its upload runs
// (the late answer reaches nothing), the full-size picture window, and the
// end of an application with an upload still running.
#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_dialog.h"
#include "kf_report/report_upload.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/runner.h"

#include "app/gui_app.h"
#include "support/modal_watch.h"
#include "support/test_support.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

// POSIX has the program declare this itself; the exit test copies the child's environment from it.
extern char** environ;

namespace {

using kf_report::ReportDialog;
using kf_test::BoxCloser;
using kf_test::EnvGuard;
using kf_test::HttpReply;
using kf_test::spin_until;
using kf_test::TempDir;
using kf_test::TlsServer;

// Decodes as UTF-8, so literals with an ellipsis, arrows or emoji compare equal to the dialog's
// own strings.
QString L(const char* s) { return QString::fromUtf8(s); }

// Needs a running GUI application, which SetUp provides before a test body starts. The fill
// matters because a fresh QPixmap has undefined contents.
QPixmap picture(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::darkCyan);
    return pm;
}

// Status and reason stay at HttpReply's defaults. A stall holds the answer back, which gives a
// test time to act while the upload is still running.
HttpReply ok_reply(const std::string& body, std::chrono::milliseconds stall = {}) {
    HttpReply r;
    r.body = body;
    r.stall = stall;
    return r;
}

// Member order matters: members are destroyed in reverse, so the server goes first, then the
// environment guards, and the temporary directory last, after HOME no longer points into it. The
// guards are pointers because their values are known only inside SetUp.
class ReportDialogTest : public ::testing::Test {
protected:
    // The server is started before its certificate file and address are asked for, and both
    // variables are set before a test can send anything.
    void SetUp() override {
        kf_report::install_recorder(kf_test::gui_app());
        // The recorded messages outlive a single test, so leftovers from an earlier one would show
        // up in this one's reports.
        kf_report::detail::RECENT().clear();
        home_ = std::make_unique<EnvGuard>("HOME", dir_.path().toStdString());
        server_.start();
        ca_ = std::make_unique<EnvGuard>("KRONOFRAME_REPORT_CA", server_.ca_file().toStdString());
        url_ = std::make_unique<EnvGuard>("KRONOFRAME_REPORT_URL_TEST", server_.url("/report"));
    }
    // Runs while the server and the environment guards still exist, so an upload that is still
    // going can finish against them. The PNG writer is put back because it is shared by the whole
    // process, and a fake one would leak into the next test.
    void TearDown() override {
        kf_report::detail::set_png_writer_for_test({});
        EXPECT_TRUE(spin_until([] { return kf_report::detail::running_uploads() == 0; }, 30000));
    }
    // Replaces the whole text in one step and emits textChanged as typing would, without needing
    // keyboard focus.
    static void type(ReportDialog& d, const QString& s) { d.text->setPlainText(s); }

    TempDir dir_;
    std::unique_ptr<EnvGuard> home_, ca_, url_;
    TlsServer server_;
};

// Each row pairs a picture and a PNG writer with the state they must lead to. The last row is the
// subtle one: a picture that cannot be made small enough still appears in the preview, yet its box
// is unticked and disabled and the payload has no screenshot.
TEST_F(ReportDialogTest, FirstState) {
    struct Case {
        const char* name;
        QPixmap shot;
        bool png_fits;
        bool shot_ticked, shot_enabled;
        bool preview_has_picture;
    };
    const std::vector<Case> cases = {
        {"a picture that fits", picture(400, 300), true, true, true, true},
        {"no picture", QPixmap(), true, false, false, false},
        {"a picture too large at every scale", picture(400, 300), false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty writer selects the normal encoding.
        kf_report::detail::set_png_writer_for_test(
            c.png_fits ? kf_report::detail::PngWriter()
                       : [](const QPixmap&, QIODevice& out) {
                             // One byte over the limit whatever pixmap is passed in, so scaling
                             // the picture down cannot help. Returning true reports the encoding
                             // itself as successful, which leaves the size as the one reason to
                             // drop the picture.
                             out.write(QByteArray(kf_report::MAX_SHOT_BYTES + 1, 'x'));
                             return true;
                         });
        ReportDialog d(nullptr, c.shot);
        EXPECT_EQ(d.windowTitle(), L("Report a Problem"));
        EXPECT_EQ(d.text->toPlainText(), L(""));
        EXPECT_EQ(d.c_shot->isChecked(), c.shot_ticked);
        EXPECT_EQ(d.c_shot->isEnabled(), c.shot_enabled);
        EXPECT_EQ(d.b_big->isEnabled(), c.shot_enabled);
        EXPECT_EQ(!d.preview->pixmap().isNull(), c.preview_has_picture);
        if (c.preview_has_picture) {
            // 600 is an upper bound on the preview's width; the 400 pixel picture is already below
            // it.
            EXPECT_LE(d.preview->pixmap().width(), 600);
        } else {
            EXPECT_EQ(d.preview->text(), L("(no picture)"));
        }
        EXPECT_TRUE(d.c_msgs->isChecked());
        EXPECT_TRUE(d.c_log->isChecked());
        EXPECT_FALSE(d.c_files->isChecked());
        EXPECT_FALSE(d.b_show->isChecked());
        // The dialog is not shown in this test, so isVisible() would be false for any child.
        // isHidden() tells whether the pane itself was hidden.
        EXPECT_TRUE(d.details->isHidden());
        EXPECT_EQ(d.status->text(), L(""));
        EXPECT_TRUE(d.b_send->isDefault());
        EXPECT_EQ(d.b_cancel->text(), L("Cancel"));
        // Ties the tick to what would really go out: the payload has a screenshot file exactly
        // when the box is ticked.
        EXPECT_EQ(d.payload().file(L("screenshot")) != nullptr, c.shot_ticked);
    }
    // The third argument fills the description in advance.
    ReportDialog preset(nullptr, QPixmap(), L("It crashed"));
    EXPECT_EQ(preset.text->toPlainText(), L("It crashed"));
}

// While the pane is open, an edit or a changed tick must reach it at once. While it is closed its
// text is left stale, and opening it again rebuilds it.
TEST_F(ReportDialogTest, DetailsPaneFollowsWhileShown) {
    ReportDialog d(nullptr, picture(40, 30));
    d.b_show->setChecked(true);
    EXPECT_FALSE(d.details->isHidden());
    EXPECT_EQ(d.b_show->text(), L("Hide what will be sent \u25B4"));
    EXPECT_TRUE(d.details->toPlainText().contains(L("What you wrote:\n(nothing yet)")));
    EXPECT_TRUE(d.details->toPlainText().contains(L("Client tag (the same in every copy): ") + kf_report::REPORT_KEY));
    type(d, L("typed words"));
    EXPECT_TRUE(d.details->toPlainText().contains(L("What you wrote:\ntyped words")));
    EXPECT_TRUE(d.details->toPlainText().contains(L("Picture of the window: yes (shown above)")));
    // One untick has to change both the pane's wording and the payload, otherwise the pane would
    // promise something other than what is sent.
    d.c_shot->setChecked(false);
    EXPECT_TRUE(d.details->toPlainText().contains(L("Picture of the window: no")));
    EXPECT_EQ(d.payload().file(L("screenshot")), nullptr);

    d.b_show->setChecked(false);
    EXPECT_EQ(d.b_show->text(), L("Show exactly what will be sent \u25BE"));
    // Kept as a copy to show that typing with the pane closed leaves its text untouched.
    const QString before = d.details->toPlainText();
    type(d, L("changed while hidden"));
    EXPECT_EQ(d.details->toPlainText(), before);
    d.b_show->setChecked(true);
    EXPECT_TRUE(d.details->toPlainText().contains(L("changed while hidden")));
}

// The limit counts code points after trimming. An emoji takes two UTF-16 units, so 4000 of them
// make a QString of size 8000 that is still accepted, and one more "x" is reported as 4001. The
// last row has 4005 code points with its blanks and passes, because the 5 outer ones do not count.
TEST_F(ReportDialogTest, SendRefusesEmptyAndTooLongDescriptions) {
    QString emoji4000;
    for (int i = 0; i < 4000; ++i) emoji4000 += L("\U0001F600");
    struct Case {
        const char* name;
        QString text;
        QString status;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"empty", L(""), L("Please say what happened first.")},
        {"blanks and line breaks", L("  \n\t \n"), L("Please say what happened first.")},
        {"4001 code points", emoji4000 + L("x"), L("Please keep it under 4000 characters (now 4001).")},
        {"4000 code points with blanks around", L("  \n") + emoji4000 + L(" \n"), QString()},
    };
    // The 300 ms stall keeps the upload waiting for its answer while the log box is unticked
    // below.
    server_.route("/report", ok_reply(R"({"ok": true, "id": "KF-5"})", std::chrono::milliseconds(300)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers the message box that ends an accepted send; a modal box left open would hold up
        // the test.
        BoxCloser boxes;
        ReportDialog d(nullptr);
        d.show();
        d.activateWindow();
        // Focus starts on Cancel, so finding it in the editor later shows that the refusal moved
        // it there.
        d.b_cancel->setFocus();
        type(d, c.text);
        // click() runs the handler before it returns, so the status line and the upload count can
        // be checked without spinning the event loop.
        d.b_send->click();
        if (!c.status.isEmpty()) {
            EXPECT_EQ(d.status->text(), c.status);
            EXPECT_TRUE(d.b_send->isEnabled());
            EXPECT_EQ(kf_report::detail::running_uploads(), 0);
            if (c.status.startsWith(L("Please say"))) {
                EXPECT_EQ(d.focusWidget(), d.text);
            }
            EXPECT_EQ(d.text->toPlainText(), c.text);  // the editor keeps it all
        } else {
            // The outcome needs the event loop to be delivered, so the sending state is still in
            // place here.
            EXPECT_EQ(d.status->text(), L("Sending\u2026"));
            EXPECT_FALSE(d.b_send->isEnabled());
            EXPECT_EQ(d.b_cancel->text(), L("Close (still sending)"));
            // Unticking now changes nothing of what goes.
            d.c_log->setChecked(false);
            // An assertion that stops the test, since the next line dereferences the optional.
            ASSERT_TRUE(spin_until([&] { return d.sent_id.has_value(); }, 20000));
            EXPECT_EQ(*d.sent_id, L("KF-5"));
            ASSERT_FALSE(server_.bodies().empty());
            // The log is still in the body although its box was unticked after the click: the
            // contents are fixed when Send is pressed.
            EXPECT_NE(server_.bodies().back().find("name=\"log\"; filename=\"diagnostic_log.txt\""), std::string::npos);
        }
    }
}

// Calls _finished directly, without a server, so the wording for each outcome is tested apart from
// the network.
TEST_F(ReportDialogTest, OutcomesAreShownAsPlainText) {
    struct Case {
        const char* name;
        bool ok;
        QString msg;
        // The two lists use different names: sent holds form field names such as "log", kept holds
        // file names such as "diagnostic_log.txt".
        QStringList kept, sent;
        QString text;
    };
    const QStringList both = {L("log"), L("screenshot")};
    // On success, the note names what was sent but not kept. With log and screenshot sent and
    // diagnostic_log.txt kept, the picture alone is named; with nothing kept, both are. With just
    // the log sent and kept there is no note, even though the number is empty.
    const std::vector<Case> cases = {
        {"kept only the log", true, L("KF-77"), {L("diagnostic_log.txt")}, both,
         L("Sent - thank you. We have it now.\n\nReport number: KF-77\n\nNote: the picture could not be included "
           "(too large). The rest arrived.")},
        {"kept nothing it named", true, L("KF-78"), {}, both,
         L("Sent - thank you. We have it now.\n\nReport number: KF-78\n\nNote: the diagnostic log and the picture "
           "could not be included (too large). The rest arrived.")},
        {"no number", true, L(""), {L("diagnostic_log.txt")}, {L("log")},
         L("Sent - thank you. We have it now.\n\nReport number: ")},
        {"too large", false, L("too_large"), {}, both,
         L("It couldn't be sent. The report server turned it down as too large.\n\nThe picture is too large to "
           "send - untick it and press Send again.")},
        {"inbox full", false, L("inbox_full"), {}, both,
         L("It couldn't be sent. The report server is not taking more reports for now.\n\nThe report inbox is "
           "full right now - please try again later.")},
        {"too many", false, L("too_many_reports"), {}, both,
         L("It couldn't be sent. The report server is not taking more reports for now.\n\nToo many reports were "
           "sent in the last hour - please try again later.")},
        {"no connection", false, L("no connection (TimeoutError)"), {}, both,
         L("It couldn't be sent. The report server did not answer in time.\n\nCheck the internet connection and "
           "press Send again.")},
        {"server text with markup", false, L("<a href='x'>click</a>"), {}, both,
         L("It couldn't be sent. The report server turned it down (it said: \"<a href='x'>click</a>\").\n\nCheck "
           "the internet connection and press Send again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCloser boxes;
        ReportDialog d(nullptr);
        d.show();
        // Puts the dialog into the state a pressed Send leaves behind, so the checks below can
        // tell that _finished resets it.
        d.b_send->setEnabled(false);
        d.b_cancel->setText(L("Close (still sending)"));
        d.status->setText(L("Sending\u2026"));
        d._finished(c.ok, c.msg, c.kept, c.sent);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, L("Report a Problem"));
        EXPECT_EQ(boxes.seen[0].text, c.text);
        // Plain text is required because part of the message can come from the server: with
        // automatic detection, the markup in the last row could be rendered as a link instead of
        // being shown as written.
        EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        EXPECT_EQ(boxes.seen[0].icon, c.ok ? QMessageBox::Information : QMessageBox::Warning);
        EXPECT_EQ(d.b_cancel->text(), L("Cancel"));
        if (c.ok) {
            EXPECT_EQ(d.result(), QDialog::Accepted);
            // On success the id is set even when the server gave no number: an optional holding an
            // empty string, which differs from an unset one.
            EXPECT_EQ(d.sent_id, std::optional<QString>(c.msg));
        } else {
            // A failure leaves the dialog open with Send enabled and the status cleared, so the
            // user can try again with the text still there.
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(d.b_send->isEnabled());
            EXPECT_EQ(d.status->text(), L(""));
            EXPECT_FALSE(d.sent_id.has_value());
        }
    }
}

// Goes through the public entry point. open_report blocks until its dialog is done, so the watcher
// has to do the user's part from inside the modal loop.
TEST_F(ReportDialogTest, OpenReportReturnsTheNumberOfASentReport) {
    server_.route("/report", ok_reply(R"({"ok": true, "id": "KF-9", "files": ["diagnostic_log.txt"]})"));
    QWidget win;
    win.resize(320, 200);
    win.show();
    std::optional<QString> number;
    std::vector<kf_test::SeenBox> seen;
    kf_test::ModalWatch watch([&](QWidget* w) {
        if (auto* d = qobject_cast<ReportDialog*>(w)) {
            // The watcher may see the same dialog more than once. Once text is typed this
            // condition is false, so the report is sent a single time.
            if (d->b_send->isEnabled() && d->text->toPlainText().isEmpty()) {
                EXPECT_EQ(d->parentWidget(), &win);
                EXPECT_EQ(d->_shot_pm.size(), win.size());
                d->text->setPlainText(L("Dashcam time is an hour off"));
                d->b_send->click();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            // Copied before Ok is clicked, because the box may be gone afterwards.
            seen.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
            box->button(QMessageBox::Ok)->click();
        }
    });
    number = kf_report::open_report(&win);
    EXPECT_EQ(number, std::optional<QString>(L("KF-9")));
    ASSERT_EQ(seen.size(), 1u);
    // The reply lists only diagnostic_log.txt as kept, so the note mentions the picture, although
    // the request body checked below did carry it.
    EXPECT_TRUE(seen[0].text.startsWith(L("Sent - thank you. We have it now.\n\nReport number: KF-9\n\nNote: the picture")));
    ASSERT_EQ(server_.bodies().size(), 1u);
    EXPECT_NE(server_.bodies()[0].find("Dashcam time is an hour off"), std::string::npos);
    EXPECT_NE(server_.bodies()[0].find("name=\"screenshot\"; filename=\"screenshot.png\""), std::string::npos);
}

// A 503 whose JSON body says inbox_full gives the "not taking more reports" wording, and that
// wording must then turn up in the messages field of the payload built for the retry.
TEST_F(ReportDialogTest, AFailedSendIsAmongTheNextReportsMessages) {
    server_.route("/report", [] {
        HttpReply r;
        r.status = 503;
        r.reason = "Busy";
        r.body = R"({"error": "inbox_full"})";
        return r;
    }());
    BoxCloser boxes;
    ReportDialog d(nullptr);
    d.show();
    type(d, L("first try"));
    d.b_send->click();
    ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 20000));
    EXPECT_TRUE(d.b_send->isEnabled());
    EXPECT_TRUE(d.payload().field(L("messages")).contains(L("It couldn't be sent. The report server is not taking")));
}

// The failure's kind came into the box as it is ("no connection
// (SSLError)"): it picks the words and the advice, and the stamping log
// keeps it, but the user reads what happened.
TEST_F(ReportDialogTest, AFailuresKindIsSaidInWordsAndKeptForTheLog) {
    struct Case {
        const char* reason;
        const char* words;
    };
    // Known kinds have a sentence of their own. An unknown one such as SomethingNew gets the
    // general NetworkError sentence, an HTTP status is carried over into the words, and an empty
    // reason falls back to a plain refusal.
    const Case cases[] = {
        {"no connection (SSLError)",
         "A secure connection to the report server could not be set up; this computer's date and time may be "
         "wrong, or a proxy or security program may be interfering with it."},
        {"no connection (HostNotFound)",
         "The report server's name could not be found; this computer may be offline."},
        {"no connection (ConnectionError)",
         "The connection to the report server could not be made, or it broke off."},
        {"no connection (InsecureAddress)",
         "The report server's address has no secure connection (https), so nothing was sent."},
        {"no connection (BadAddress)", "The report server's address cannot be used."},
        {"no connection (MemoryError)", "Krono Frame ran out of memory."},
        {"no connection (NetworkError)", "The connection to the report server failed."},
        {"no connection (SomethingNew)", "The connection to the report server failed."},
        {"HTTP 503", "The report server answered with an error (HTTP 503)."},
        {"unreadable answer (HTTP 200)", "The report server's answer could not be read (HTTP 200)."},
        {"the server did not accept it", "The report server did not accept it."},
        {"the upload did not finish within 2 minutes", "The upload did not finish within 2 minutes."},
        {"", "The report server turned it down."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        BoxCloser boxes;
        ReportDialog d(nullptr);
        d.show();
        d._finished(false, L(c.reason), {}, {});
        ASSERT_EQ(boxes.seen.size(), 1u);
        const QString advice = L("Check the internet connection and press Send again.");
        EXPECT_EQ(boxes.seen[0].text, L("It couldn't be sent. ") + L(c.words) + L("\n\n") + advice);
        // The search is case sensitive, so "answered with an error (HTTP 503)" passes while a raw
        // kind such as "SSLError" would not. Likewise "no secure connection" does not contain "no
        // connection".
        for (const char* kind : {"Error", "no connection", "unreadable answer"})
            EXPECT_FALSE(boxes.seen[0].text.contains(L(kind))) << boxes.seen[0].text.toStdString();
        const QString log = kf_test::read_lines(stamp_engine::data_dir() + L("/stamp.log")).join(L("\n"));
        // The log keeps the raw reason that the box leaves out. The last row has no reason to look
        // for, so the check is waived there.
        EXPECT_TRUE(log.contains(L("the problem report: said: ") + L(c.reason)) || !*c.reason) << log.toStdString();
    }
}

// The late answer of a dialog that was closed, and even deleted, reaches
// nothing: no box, no crash (the test also runs under AddressSanitizer).
TEST_F(ReportDialogTest, CloseWhileSendingThenALateAnswer) {
    // 700 ms leaves time to close and delete the dialog before the answer arrives.
    server_.route("/report", ok_reply(R"({"ok": true, "id": "LATE"})", std::chrono::milliseconds(700)));
    for (const bool delete_it : {false, true}) {
        SCOPED_TRACE(delete_it ? "closed and deleted" : "closed");
        BoxCloser boxes;
        auto* d = new ReportDialog(nullptr);
        // Becomes null when the dialog is destroyed, which proves the deletion below really
        // happened.
        QPointer<ReportDialog> alive(d);
        d->show();
        type(*d, L("never mind"));
        d->b_send->click();
        ASSERT_EQ(kf_report::detail::running_uploads(), 1);
        d->b_cancel->click();  // "Close (still sending)"
        EXPECT_TRUE(d->_closed);
        EXPECT_FALSE(d->isVisible());
        if (delete_it) {
            d->deleteLater();
            // deleteLater() only posts an event, and ordinary event processing outside a running
            // loop may leave it pending. Sending it by hand makes sure the dialog is gone before
            // the answer comes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(alive.isNull());
        }
        ASSERT_TRUE(spin_until([] { return kf_report::detail::running_uploads() == 0; }, 20000));
        // Let the queued outcome arrive, if it were going to.
        spin_until([] { return false; }, 200);
        EXPECT_TRUE(boxes.seen.empty());
        if (!delete_it) {
            EXPECT_FALSE(d->sent_id.has_value());
            // _finished would have set this back to "Cancel", so the old label shows that it did
            // not run.
            EXPECT_EQ(d->b_cancel->text(), L("Close (still sending)"));
            // The other round has already destroyed its dialog, so deleting here in both would be
            // a double delete.
            delete d;
        }
    }
}

// The answer is 20 s away, so a count of zero right after stop_uploads comes from the stop and not
// from a finished upload.
TEST_F(ReportDialogTest, StoppedUploadsDeliverNothingAndEndSoon) {
    server_.route("/report", ok_reply(R"({"ok": true, "id": "NEVER"})", std::chrono::seconds(20)));
    BoxCloser boxes;
    ReportDialog d(nullptr);
    type(d, L("words"));
    d.b_send->click();
    ASSERT_EQ(kf_report::detail::running_uploads(), 1);
    kf_report::detail::stop_uploads(5000);
    EXPECT_EQ(kf_report::detail::running_uploads(), 0);
    // The condition is never true, so this processes events for the full time and gives a queued
    // outcome the chance to show itself.
    spin_until([] { return false; }, 200);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(d.sent_id.has_value());
}

// The application's end stops a running upload and waits for it only
// briefly: a server that answers after 30 s does not hold the program.
TEST_F(ReportDialogTest, TheApplicationsEndDoesNotWaitForAnUpload) {
    server_.route("/report", ok_reply(R"({"ok": true, "id": "NEVER"})", std::chrono::seconds(30)));
    std::vector<std::string> env;
    // Copied after SetUp, so the child inherits the temporary HOME and the test server's address
    // and certificate.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    stamp_engine::PopenOptions o;
    o.stdout_pipe = true;
    o.env = env;
    auto p = stamp_engine::_popen({QStringLiteral(KF_EXIT_PROBE)}, o);
    // Read until the child closes its output, 20 s at the most.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pf{p->stdout_fd(), POLLIN, 0};
        // The short poll lets the loop look at the deadline again even if the child prints
        // nothing. A timeout and an error such as an interrupting signal are both simply retried.
        if (::poll(&pf, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(p->stdout_fd(), buf, sizeof buf);
        // Zero means the child has closed its output, which normally happens when it exits.
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    std::optional<int> status = p->wait_for(1);
    // A child that is still running is killed and forgotten before the assertion, which would
    // otherwise return early and leave it behind.
    if (!status) p->kill();
    stamp_engine::_forget(p);
    ASSERT_TRUE(status.has_value()) << "the end waited for the upload";
    EXPECT_EQ(*status, 0);
    // "sending" shows that an upload had been started, so a quick exit is not just the result of
    // having nothing to wait for.
    EXPECT_EQ(out, "sending\nended\n");
}

// The window is the picture plus 40 pixels each way, capped at 1400 by 900: 200x100 gives 240x140,
// while 3000x2000 would give 3040x2040 and is cut to the cap. The label inside keeps the picture's
// full size, so a large one scrolls instead of shrinking.
TEST_F(ReportDialogTest, FullSizePictureWindow) {
    struct Case {
        QSize picture, window;
    };
    for (const Case& c : {Case{{200, 100}, {240, 140}}, Case{{3000, 2000}, {1400, 900}}}) {
        ReportDialog d(nullptr, picture(c.picture.width(), c.picture.height()));
        QSize seen;
        QSize label;
        kf_test::ModalWatch watch([&](QWidget* w) {
            if (w == &d) return;
            auto* view = qobject_cast<QDialog*>(w);
            // Inside a lambda this leaves just the lambda, not the test.
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->windowTitle(), L("Picture that will be sent"));
            seen = view->size();
            // If no scroll area is found, label stays an invalid size and the comparison below
            // fails.
            if (auto* scroll = view->findChild<QScrollArea*>()) label = scroll->widget()->size();
            // Ends the modal window; without it _view_big would not return.
            view->reject();
        });
        d._view_big();
        EXPECT_EQ(seen, c.window);
        EXPECT_EQ(label, c.picture);
    }
    ReportDialog none(nullptr);
    none._view_big();  // returns at once: nothing to show
}

}  // namespace
