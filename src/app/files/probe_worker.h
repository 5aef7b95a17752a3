// The two background readers of the file list:
//
// ProbeWorker reads a batch of listed files one after another (FFprobe and
// the start-time sources) and reports each outcome through probed. It is
// given each record's path and frame rate as copies when it is made, on the
// GUI thread, and never touches a record: the record travels only as an
// identity token for the slot, and the media record leaves as an immutable
// snapshot that the list, the preview and a run share.
//
// ZoneWorker works the detected start of read files out again after this
// PC's zone changed. detect_start answers from the facts it memoised in
// the media record the first time, so this reads no file again; it still
// runs off the GUI thread because the start-time sources look for sidecar
// files beside the video, and because it loads the new zone first.
//
// Both stop between files once their stop flag is set; a file being read
// ends when the window's close kills its FFprobe.
//
// Thread-safety: made and started on the GUI thread; work() runs on the
// worker's thread; the signals are queued to the GUI thread.
#pragma once

#include "app/model/file_item.h"
#include "app/widgets/worker_thread.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/probe_decisions.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kronoframe {

// The engine calls the readers make. Both are called on worker threads.
struct StartEngine {
    std::function<stamp_engine::MediaInfo(const QString& path, const stamp_engine::UserFps& fps)> probe;
    std::function<stamp_engine::StartInfo(const stamp_engine::MediaInfo& info)> detect;

    // stamp_engine::probe and stamp_engine::detect_start.
    static StartEngine real();
};

// The text a failed read shows: the message of NotAVideo ("not a video"
// when empty); for any other error the first line of the words a user is
// shown for it (error_words: never the system's, a library's text or a kind
// name), cut to 200 characters after a whole word ("..." marks the cut).
QString probe_error_text(const std::exception& e);

class ProbeWorker : public WorkerThread {
    Q_OBJECT
public:
    ProbeWorker(std::vector<std::shared_ptr<FileItem>> items, StartEngine engine);

    const std::vector<std::shared_ptr<FileItem>> items;

Q_SIGNALS:
    // One outcome per record reached, in list order. On success info and
    // start are set and error is empty; on failure both are null and error
    // is the text to show, with not_video set when the file holds no video.
    void probed(std::shared_ptr<kronoframe::FileItem> item,
                std::shared_ptr<const stamp_engine::MediaInfo> info,
                std::optional<stamp_engine::StartInfo> start, QString error, bool not_video);

protected:
    void work() override;

private:
    struct Job {
        QString path;
        std::optional<double> fps;
    };
    std::vector<Job> jobs_;
    StartEngine engine_;
};

// One re-derived start: nothing when detect_start failed (the old start
// then stays).
struct Rederived {
    std::shared_ptr<FileItem> item;
    std::shared_ptr<const stamp_engine::MediaInfo> info;  // the snapshot the start is for
    std::optional<stamp_engine::StartInfo> start;
};

class ZoneWorker : public WorkerThread {
    Q_OBJECT
public:
    struct Job {
        std::shared_ptr<FileItem> item;
        std::shared_ptr<const stamp_engine::MediaInfo> info;
    };
    ZoneWorker(int generation, std::vector<Job> jobs, StartEngine engine);

Q_SIGNALS:
    // Once, with every file, unless stopped first.
    void derived(int generation, std::vector<kronoframe::Rederived> results);

protected:
    void work() override;

private:
    int generation_;
    std::vector<Job> jobs_;
    StartEngine engine_;
};

}  // namespace kronoframe
