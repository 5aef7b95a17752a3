// test-labels: unit
// The life of a claimed output without any tool: what is on disk after the
// work fails, is cancelled, succeeds, or when every rename fails.
#include "stamp_engine/jobs/part_job.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/pending.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <string>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }

int rename_refused(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}
int link_refused(const char*, const char*) {
    errno = EACCES;
    return -1;
}
bool no_wait(double, const CancelEvent*) { return false; }

class PartJobTest : public ::testing::Test {
protected:
    void TearDown() override { detail::rename_calls() = detail::default_rename_calls(); }

    TempDir home_;
    TempDir dir_;
    EnvGuard guard_{"HOME", home_.path().toStdString()};

    QString src() const { return dir_.file(L("clip.mov")); }
    PartClaim claim() const { return _claim_named_part(dir_.file(L("clip_stamped.mp4"))); }
    PartFinish finish(const CancelEvent* cancel = nullptr) const {
        return {.src = src(),
                .cancel = cancel,
                .kept_copy = [](const QString& e, const QString& part) { return e + L("|kept|") + part; }};
    }
    static bool has_record(const QString& part) { return lexists(_pending_rec(part)); }
};

TEST_F(PartJobTest, WhatEachOutcomeLeavesOnDisk) {
    struct Case {
        const char* name;
        std::function<void(const QString& part)> work;
        bool refuse_renames;
        bool cancel;
        const char* kind;  // "none": the copy was saved
        bool final_there, part_there, record_there;
    };
    const auto fill = [](const QString& part) { kf_test::write_file(part, "video"); };
    const Case cases[] = {
        {"work succeeds", fill, false, false, "none", true, false, false},
        {"work fails", [](const QString&) { throw RuntimeError(L("FFmpeg failed")); }, false, false, "RuntimeError",
         false, false, false},
        {"cancelled before the rename", fill, false, true, "Cancelled", false, false, false},
        {"every rename fails", fill, true, false, "RuntimeError", false, true, false},
        // A copy whose check lost its tools' output may be good: kept.
        {"the check's output is lost", [&](const QString& part) {
             fill(part);
             check_copy([] { throw TempFolderFull(L("/full")); });
         }, false, false, "RuntimeError", false, true, false},
        // Lost output before the copy was made: nothing is kept.
        {"output lost while making the copy", [&](const QString& part) {
             fill(part);
             throw TempFolderFull(L("/full"));
         }, false, false, "TempFolderFull", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refuse_renames) {
            detail::rename_calls().renameat2 = rename_refused;
            detail::rename_calls().link = link_refused;
            detail::rename_calls().rename = [](const char*, const char*) {
                errno = EACCES;
                return -1;
            };
            detail::rename_calls().wait = no_wait;
        }
        CancelEvent cancel;
        if (c.cancel) cancel.set();
        const PartClaim cl = claim();
        QString saved;
        const auto got = kf_test::raised([&] { saved = run_part_job(cl, [&] { c.work(cl.part); }, finish(&cancel)); });
        detail::rename_calls() = detail::default_rename_calls();
        EXPECT_EQ(got.first, c.kind);
        if (std::string(c.kind) == "none") {
            EXPECT_EQ(saved, cl.final);
        }
        EXPECT_EQ(lexists(cl.final), c.final_there);
        EXPECT_EQ(lexists(cl.part), c.part_there);
        EXPECT_EQ(has_record(cl.part), c.record_there);
        if (c.part_there && !c.refuse_renames) {
            EXPECT_EQ(got.second, detail::unchecked_copy_message(TempFolderFull(L("/full")).message(), cl.part));
        }
        if (c.refuse_renames) {
            EXPECT_TRUE(got.second.startsWith(L("Could not rename the finished copy: "))) << got.second.toStdString();
            EXPECT_TRUE(got.second.endsWith(L("|kept|") + cl.part)) << got.second.toStdString();
        }
        _release_part(cl.part, cl.id);
        ::unlink(fs_encode(cl.final).c_str());
    }
}

// Something else took the partial file's name while the job worked: no
// rename, no removal of what stands there, and no pending record that
// would make a later start delete it, however the work ends; the error
// names the swap. Before, a failed or cancelled job deleted whatever stood
// at the name.
TEST_F(PartJobTest, AReplacedPartialFileIsLeftAlone) {
    const QString other = kf_test::write_file(dir_.file(L("other.mp4")), "someone else's");
    struct Swap {
        const char* name;
        std::function<void(const QString& part)> swap;
        bool part_there;
    };
    const Swap swaps[] = {
        {"another file", [](const QString& part) {
             kf_test::write_file(part + L(".new"), "another");
             ::rename(fs_encode(part + L(".new")).c_str(), fs_encode(part).c_str());
         }, true},
        // The deleted file's inode goes to the next file made in the folder
        // unless the claim still holds it.
        {"a file made after the partial file was deleted", [](const QString& part) {
             ::unlink(fs_encode(part).c_str());
             kf_test::write_file(part, "another");
         }, true},
        {"a link", [&](const QString& part) {
             ::unlink(fs_encode(part).c_str());
             ::symlink(fs_encode(other).c_str(), fs_encode(part).c_str());
         }, true},
        {"a folder", [](const QString& part) {
             ::unlink(fs_encode(part).c_str());
             ::mkdir(fs_encode(part).c_str(), 0755);
         }, true},
        {"nothing", [](const QString& part) { ::unlink(fs_encode(part).c_str()); }, false},
    };
    const QString part = dir_.file(L("clip_stamped.mp4.part"));
    struct Ending {
        const char* name;
        std::function<void()> end;
        // The error when nothing at all is left at the partial name.
        std::pair<std::string, QString> without_entry;
    };
    const Ending endings[] = {
        {"the work succeeds", [] {}, {"RuntimeError", detail::part_replaced_message(part)}},
        {"the work fails", [] { throw RuntimeError(L("Not a video FFmpeg can read")); },
         {"RuntimeError", L("Not a video FFmpeg can read")}},
        {"the work is cancelled", [] { throw Cancelled(); }, {"Cancelled", Cancelled().message()}},
        {"the check's output is lost", [] { check_copy([] { throw TempFolderFull(L("/full")); }); },
         {"RuntimeError", detail::part_replaced_message(part)}},
    };
    for (const auto& e : endings) {
        for (const auto& c : swaps) {
            SCOPED_TRACE(std::string(e.name) + ", " + c.name);
            const PartClaim cl = claim();
            const auto got = kf_test::raised([&] {
                run_part_job(cl, [&] {
                    c.swap(cl.part);
                    e.end();
                }, finish());
            });
            if (c.part_there) {
                EXPECT_EQ(got, std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(cl.part)));
            } else {
                EXPECT_EQ(got, e.without_entry);
            }
            EXPECT_FALSE(lexists(cl.final));
            EXPECT_EQ(lexists(cl.part), c.part_there);
            if (c.part_there && std::string(c.name) != "a link" && std::string(c.name) != "a folder") {
                EXPECT_EQ(kf_test::read_lines(cl.part), QStringList{L("another")});
            }
            EXPECT_FALSE(has_record(cl.part));
            ::unlink(fs_encode(cl.part).c_str());
            ::rmdir(fs_encode(cl.part).c_str());
        }
    }
    EXPECT_EQ(kf_test::read_lines(other), QStringList{L("someone else's")});
}

// After the rename the job has succeeded: what each failure of the report
// stage makes of the result and of the saved copy.
TEST_F(PartJobTest, ReportStageFailuresAreWarnings) {
    struct Case {
        const char* name;
        std::function<void()> stage;
        CancelAfterSave on_cancel;
        const char* kind;     // what goes on to the caller: "none" or "Cancelled"
        QStringList warnings;
        bool copy_there;
    };
    const QString failed = L("The report could not be written: ");
    const Case cases[] = {
        {"written", [] {}, CancelAfterSave::remove_copy, "none", {}, true},
        {"a system error", [] { raise_os_error(ENOSPC, L("/r.txt")); }, CancelAfterSave::remove_copy, "none",
         {failed + L("Krono Frame could not use /r.txt: its drive is full. Free some space on that drive and try "
                     "again.")},
         true},
        {"an engine error of another kind", [] { throw RuntimeError(L("SHA-256 computation failed.")); },
         CancelAfterSave::remove_copy, "none", {failed + L("SHA-256 computation failed.")}, true},
        {"out of memory", [] { throw std::bad_alloc(); }, CancelAfterSave::remove_copy, "none",
         {failed + L("Krono Frame ran out of memory. Close other programs and try again.")}, true},
        {"a cancel that takes the copy away", [] { throw Cancelled(); }, CancelAfterSave::remove_copy, "Cancelled",
         {}, false},
        {"a cancel that keeps the copy", [] { throw Cancelled(); }, CancelAfterSave::keep_copy, "none",
         {L("kept, no report")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobResult res{.ok = true};
        res.output = kf_test::write_file(dir_.file(L("saved.mp4")), "video");
        const FileId copy = *regular_file_id(res.output);
        const auto got =
            kf_test::raised([&] { run_report_stage(res, copy, c.stage, c.on_cancel, L("kept, no report")); });
        EXPECT_EQ(got.first, c.kind);
        EXPECT_TRUE(res.ok);
        EXPECT_EQ(res.warnings, c.warnings);
        EXPECT_EQ(lexists(res.output), c.copy_there);
    }
}

// A cancel in the report stage takes the saved copy away, but only while
// the final name still holds it: a file put there since is not the copy.
TEST_F(PartJobTest, ACancelInTheReportStageLeavesWhatReplacedTheCopy) {
    JobResult res{.ok = true};
    res.output = kf_test::write_file(dir_.file(L("saved.mp4")), "video");
    const FileId copy = *regular_file_id(res.output);
    const auto got = kf_test::raised([&] {
        run_report_stage(
            res, copy,
            [&] {
                kf_test::write_file(res.output + L(".new"), "MINE");
                ::rename(fs_encode(res.output + L(".new")).c_str(), fs_encode(res.output).c_str());
                throw Cancelled();
            },
            CancelAfterSave::remove_copy);
    });
    EXPECT_EQ(got.first, "Cancelled");
    EXPECT_EQ(kf_test::read_lines(res.output), QStringList{L("MINE")});
}

}  // namespace

namespace {

// A check that could not run is no verdict on the copy: a killed or stalled
// FFprobe keeps the copy as a full temporary folder does; a cancel that
// killed it is a cancel; what FFprobe did answer is a verdict.
TEST_F(PartJobTest, ACheckThatCouldNotRunKeepsTheCopyUnlessCancelled) {
    const QString no_verdict = L(" That says nothing about the copy or the original.");
    struct Case {
        const char* name;
        std::function<void()> check;
        bool cancel;
        const char* kind;
        bool part_there;
        QString message;  // before the kept copy's lines
    };
    const Case cases[] = {
        {"FFprobe killed", [] { throw ToolStopped(L("Can't read this file as a video: ..."), L("FFprobe"), -9); },
         false, "RuntimeError", true,
         L("FFprobe stopped unexpectedly (ended by signal 9, SIGKILL) while it checked the stamped copy.") +
             no_verdict},
        {"FFprobe stalled", [] { throw TimeoutExpired({L("/x/ffprobe"), L("-v")}, 120); }, false, "RuntimeError",
         true,
         L("FFprobe did not answer within 120 seconds while it checked the stamped copy, so Krono Frame stopped "
           "it.") + no_verdict},
        {"killed by the cancel", [] { throw ToolStopped(L("x"), L("FFprobe"), -9); }, true, "Cancelled", false, {}},
        {"stalled, then cancelled", [] { throw TimeoutExpired({L("ffprobe")}, 1); }, true, "Cancelled", false, {}},
        {"a verdict", [] { throw NotAVideo(L("This file has no video stream.")); }, false, "NotAVideo", false,
         L("This file has no video stream.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancelEvent cancel;
        if (c.cancel) cancel.set();
        const PartClaim cl = claim();
        const auto [kind, message] = kf_test::raised([&] {
            run_part_job(
                cl,
                [&] {
                    kf_test::write_file(cl.part, "video");
                    check_copy(c.check, &cancel);
                },
                finish());
        });
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(lexists(cl.part), c.part_there);
        EXPECT_FALSE(has_record(cl.part));
        EXPECT_FALSE(lexists(cl.final));
        if (c.part_there) {
            EXPECT_EQ(message, detail::unchecked_copy_message(c.message, cl.part));
        } else if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
        }
        ::unlink(fs_encode(cl.part).c_str());
    }
}

}  // namespace
