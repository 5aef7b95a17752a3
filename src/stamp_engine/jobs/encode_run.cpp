#include "stamp_engine/jobs/encode_run.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the run waits for a line before it looks whether FFmpeg has
// ended while something it left behind keeps the pipe open. A cancel does
// not wait for it: the event wakes the wait at once.
constexpr auto EXIT_LOOK_STEP = std::chrono::milliseconds(200);

// What the reader still takes from the pipe once told to stop: enough for
// every byte a dead FFmpeg left in the pipe, a bound against a grandchild
// that keeps the pipe open and keeps writing.
constexpr std::size_t DRAIN_LIMIT = 4 * 1024 * 1024;

// The lines of one run's standard output, in order. The reader closes the
// queue after its last line; a closed, empty queue is the end of output.
class LineQueue {
public:
    void push(QString line) {
        {
            std::lock_guard lock(mu_);
            lines_.push_back(std::move(line));
        }
        cv_.notify_one();
    }
    void close() noexcept {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_one();
    }
    // Ends the wait of take without a line (the cancel event was set).
    void wake() noexcept {
        {
            std::lock_guard lock(mu_);
            woken_ = true;
        }
        cv_.notify_one();
    }

    enum class Took { line, timeout, end, woken };
    // Waits at most `limit` for the next line, or until woken.
    Took take(QString& line, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_ || woken_; })) return Took::timeout;
        if (std::exchange(woken_, false)) return Took::woken;
        if (lines_.empty()) return Took::end;
        line = std::move(lines_.front());
        lines_.pop_front();
        return Took::line;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<QString> lines_;
    bool closed_ = false;
    bool woken_ = false;
};

// The reader: every line of fd, each with its line end, into queue, until
// the output ends or a read fails. Once stop_fd is signalled it only takes
// what is already in the pipe, so it ends even while some other process
// still holds the pipe's write end. Never throws: it runs on its own thread.
void read_lines(int fd, int stop_fd, LineQueue& queue) noexcept {
    try {
        std::string pending;
        char buf[16384];
        bool draining = false;
        std::size_t drained = 0;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            const int r = ::poll(fds, draining ? 1 : 2, draining ? 0 : -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (!draining && (fds[1].revents & POLLIN)) {
                draining = true;
                continue;
            }
            if (r == 0 || (fds[0].revents & POLLNVAL)) break;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::size_t begin = 0;
            for (std::size_t i = 0; i < std::size_t(n); ++i) {
                if (buf[i] != '\n') continue;
                pending.append(buf + begin, i + 1 - begin);
                queue.push(QString::fromUtf8(pending.data(), qsizetype(pending.size())));
                pending.clear();
                begin = i + 1;
            }
            pending.append(buf + begin, std::size_t(n) - begin);
            if (draining && (drained += std::size_t(n)) > DRAIN_LIMIT) break;
        }
        if (!pending.empty()) queue.push(QString::fromUtf8(pending.data(), qsizetype(pending.size())));
    } catch (...) {
        // Out of memory: the output ends here.
    }
    queue.close();
}

// Everything one run holds, torn down in the one safe order on every path:
// the child killed (if still running) and reaped, then the reader stopped
// and joined, then the child forgotten. Thereafter no thread and no child
// of the run is left.
class RunState {
public:
    RunState(ProcessPtr proc, int stop_fd) : proc_(std::move(proc)), stop_fd_(stop_fd) {}
    ~RunState() { finish(); }
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    void start_reader() { reader_ = std::thread(read_lines, proc_->stdout_fd(), stop_fd_, std::ref(queue_)); }
    LineQueue& queue() { return queue_; }
    Process& proc() { return *proc_; }

    // Sends the kill and returns at once; called from the thread that sets
    // the cancel event, so the child starts to die at that moment.
    void kill_now() noexcept {
        try {
            proc_->kill();
        } catch (...) {
            // Refused: kill_and_reap tries again on the run's own thread.
        }
    }
    void kill_and_reap() noexcept {
        try {
            if (!proc_->poll()) {
                proc_->kill();
                proc_->wait();
            }
        } catch (...) {
            // A kill the system refused leaves nothing to wait for.
        }
    }
    // Tells the reader to take only what the pipe already holds.
    void stop_reader() noexcept {
        const std::uint64_t one = 1;
        ssize_t n;
        do n = ::write(stop_fd_, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
    void finish() noexcept {
        if (done_) return;
        done_ = true;
        kill_and_reap();
        if (reader_.joinable()) {
            stop_reader();
            reader_.join();
        }
        try {
            _forget(proc_);
        } catch (...) {
        }
    }

private:
    ProcessPtr proc_;
    int stop_fd_;
    LineQueue queue_;
    std::thread reader_;
    bool done_ = false;
};

// A whole number as written in the progress: blanks around it and a sign
// allowed, nothing else. Too many digits for 64 bits still count, as an
// infinite time (they can only mean "past the end" or "before the start").
std::optional<double> whole_number(const QString& text) {
    const QByteArray t = text.trimmed().toLatin1();
    const char* p = t.constData();
    const char* end = p + t.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end) return std::nullopt;
    for (const char* q = p; q != end; ++q)
        if (*q < '0' || *q > '9') return std::nullopt;
    // toLatin1 turns anything outside Latin-1 into '?', which failed above.
    std::int64_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc::result_out_of_range) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    return negative ? -double(v) : double(v);
}

// Where a line ends, as a line split that keeps line ends sees it: LF, CR,
// CR LF and the other Unicode line and paragraph separators.
bool is_line_break(QChar c) {
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

namespace detail {

const QRegularExpression& OS_NOISE() {
    static const QRegularExpression re(QStringLiteral(R"(^\s*IOServiceMatching\s*failed for: \w*Paravirt\w*\s*$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

ProgressField split_progress_line(const QString& line) {
    const QString t = line.trimmed();
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0) return {t, {}};
    return {t.left(eq), t.mid(eq + 1)};
}

std::optional<ProgressPoint> progress_from_line(const QString& line, double duration, double elapsed) {
    if (!(duration > 0)) return std::nullopt;
    const ProgressField f = split_progress_line(line);
    if (f.key != QLatin1String("out_time_us")) return std::nullopt;
    const auto us = whole_number(f.value);
    if (!us) return std::nullopt;
    const double done = std::max(0.0, *us / 1000000.0);
    const double fraction = std::min(1.0, done / duration);
    // Below 1 % the straight extrapolation is mostly start-up time.
    const double left = fraction > 0.01 ? elapsed * (1.0 - fraction) / fraction : -1.0;
    return ProgressPoint{fraction, left};
}

}  // namespace detail

QString _drop_os_noise(const QString& err) {
    if (!err.contains(QLatin1String("IOServiceMatching"))) return err;
    QString out;
    out.reserve(err.size());
    qsizetype begin = 0;
    const qsizetype n = err.size();
    while (begin < n) {
        qsizetype end = begin;
        while (end < n && !is_line_break(err.at(end))) ++end;
        if (end < n) {
            if (err.at(end) == QLatin1Char('\r') && end + 1 < n && err.at(end + 1) == QLatin1Char('\n')) ++end;
            ++end;
        }
        const QString line = err.mid(begin, end - begin);
        if (!detail::OS_NOISE().match(line).hasMatch()) out += line;
        begin = end;
    }
    return out;
}

FfmpegRun _run_ffmpeg(const QStringList& cmd, double duration, const QString& workdir,
                      const ProgressFn& progress, const CancelEvent& cancel, const QString& enc,
                      int output_fd) {
    const QString err_path = path_join(workdir, QString::fromLatin1(FFMPEG_ERR_FILE));
    const UniqueFd err = open_fd(fs_encode(err_path), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!err) raise_os_error(errno, err_path);
    const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) raise_os_error(errno);

    PopenOptions opt;
    opt.stdout_pipe = true;
    opt.stderr_fd = err.get();
    opt.cwd = workdir;
    if (output_fd >= 0) opt.pass_fds = {output_fd};
    RunState run(_popen(cmd, opt), stop.get());
    run.start_reader();
    // Every setting of the event kills the child then and there and ends
    // the wait for the next line; the run's thread then reaps the child.
    const CancelWatch watch(&cancel, [&run] {
        run.kill_now();
        run.queue().wake();
    });

    const auto t0 = Clock::now();
    const QString status = QStringLiteral("Encoding with ") + encoder_label(enc);
    const bool reporting = progress && duration > 0;
    bool told_to_stop = false;
    QString line;
    for (;;) {
        if (cancel.is_set()) {
            run.kill_and_reap();
            throw Cancelled();
        }
        const auto took = run.queue().take(line, EXIT_LOOK_STEP);
        if (took == LineQueue::Took::end) break;
        if (took == LineQueue::Took::woken) continue;
        if (took == LineQueue::Took::timeout) {
            // FFmpeg has ended, yet its output has not: something it left
            // behind holds the pipe. What is in the pipe is all there is.
            if (!told_to_stop && run.proc().poll()) {
                run.stop_reader();
                told_to_stop = true;
            }
            continue;
        }
        if (!reporting) continue;
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        if (const auto point = detail::progress_from_line(line, duration, elapsed))
            progress(point->fraction, point->seconds_left, status);
    }

    // The output has ended; the exit follows at once, but a cancel still
    // counts until the child is reaped, and even after.
    while (!run.proc().wait_for(std::numeric_limits<double>::infinity(), &cancel)) {
        if (cancel.is_set()) break;
    }
    if (cancel.is_set()) {
        run.kill_and_reap();
        throw Cancelled();
    }
    run.finish();
    const int code = run.proc().returncode().value_or(-1);
    return {code, _drop_os_noise(decode_output(read_all(err.get(), err_path)))};
}

}  // namespace stamp_engine
