/*
 * Picks the FFmpeg and the H.264 encoder options for test clips, and searches the resulting
 * streams for frame boundaries and key frames. h264_args asks has_x264 about the given program and
 * leaves the choice to h264_args_for, which runs nothing and depends only on its arguments. The
 * encoder answers are shared by the whole process in a map under a mutex. The stream helpers look
 * for fixed byte patterns and do not parse the pictures.
 */
#include "stamp_verify/synthetic.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace stamp_verify {

namespace {

// FFmpeg path, exactly as passed, to whether it lists libx264.
std::mutex x264_mu;
std::map<QString, bool> X264;
std::atomic<int> x264_queries{0};

// The lengths are given because both patterns begin with a zero byte, where a plain C string would
// already end.
const QByteArray AUD("\x00\x00\x00\x01\x09", 5);
const QByteArray START_CODE("\x00\x00\x01", 3);

bool is_regular_file(const QString& path) {
    struct stat st;
    // stat follows links, so a link to a regular file counts, while a folder or a dangling link
    // does not.
    return ::stat(stamp_engine::fs_encode(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

QString fixture_ffmpeg() {
    const QString hook = stamp_engine::dev_env(QStringLiteral("KRONOFRAME_FIXTURE_FFMPEG"));
    if (!hook.isEmpty() && is_regular_file(hook)) return hook;
    return stamp_engine::find_tools().first;
}

bool has_x264(const QString& ff) {
    {
        std::lock_guard lock(x264_mu);
        if (auto it = X264.find(ff); it != X264.end()) return it->second;
    }
    // Counted before the run, so a listing that fails is counted too; an answer from the map is
    // not.
    ++x264_queries;
    // The blanks on both sides keep a longer encoder name that merely
    // begins with libx264 from counting.
    const bool found = detail::listed_encoders(ff).contains(QLatin1String(" libx264 "));
    std::lock_guard lock(x264_mu);
    // emplace leaves an entry alone that another thread stored in the meantime, so both callers
    // return the same stored answer.
    return X264.emplace(ff, found).first->second;
}

QStringList h264_args(const QString& ff, bool aud, int gop, const QString& x264_extra) {
    return detail::h264_args_for(has_x264(ff), stamp_engine::IS_MAC, aud, gop, x264_extra);
}

QList<QByteArray> annexb_access_units(const QByteArray& data) {
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from < data.size()) {
        // After the first pass, from lies just behind a delimiter and next is the following one or
        // the end. When next equals from, as with a delimiter at offset 0, there is nothing to cut
        // and no unit is added.
        qsizetype next = data.indexOf(AUD, from);
        if (next < 0) next = data.size();
        if (next > from) out.append(AUD + data.mid(from, next - from));
        from = next + AUD.size();
    }
    return out;
}

// A picture coded in several slices gives one offset per slice, so the length of the list is not a
// count of key frames.
QList<qsizetype> _idr_starts(const QByteArray& data) {
    QList<qsizetype> out;
    qsizetype i = data.indexOf(START_CODE);
    // A start code at the very end has no type byte behind it and is left out.
    while (i >= 0 && i + 3 < data.size()) {
        // The low five bits hold the NAL type: 0x65 & 0x1F is 5.
        if ((static_cast<unsigned char>(data[i + 3]) & 0x1F) == 5)
            out.append(i > 0 && data[i - 1] == '\0' ? i - 1 : i);
        i = data.indexOf(START_CODE, i + 3);
    }
    return out;
}

namespace detail {

QStringList h264_args_for(bool x264, bool mac, bool aud, int gop, const QString& x264_extra) {
    const QString g = QString::number(gop);
    if (x264) {
        QStringList params;
        // x264 writes the delimiters itself; the other encoders get them from a bitstream filter,
        // added at the end.
        if (aud) params << QStringLiteral("aud=1");
        if (!x264_extra.isEmpty()) params << x264_extra;
        QStringList out{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                        QStringLiteral("veryfast"), QStringLiteral("-bf"), QStringLiteral("0")};
        if (gop != 0) out << QStringLiteral("-g") << g;
        // FFmpeg keeps the last value of a repeated option, so the parameters are joined into one,
        // such as aud=1:key=value.
        if (!params.isEmpty()) out << QStringLiteral("-x264-params") << params.join(QLatin1Char(':'));
        return out;
    }
    if (!x264_extra.isEmpty())
        throw stamp_engine::RuntimeError(QStringLiteral("this fixture needs libx264 (") + x264_extra +
                                         QLatin1Char(')'));
    QStringList out;
    // The CPU encoder must not skip frames: dhav_chunk times a frame by its number, so one missing
    // picture would date the later ones too early.
    if (mac)
        out = {QStringLiteral("-c:v"), QStringLiteral("h264_videotoolbox"), QStringLiteral("-allow_sw"),
               QStringLiteral("1"), QStringLiteral("-realtime"), QStringLiteral("0"), QStringLiteral("-bf"),
               QStringLiteral("0"), QStringLiteral("-b:v"), QStringLiteral("8M")};
    else
        out = {QStringLiteral("-c:v"), stamp_engine::CPU_ENCODER, QStringLiteral("-rc_mode"),
               QStringLiteral("quality"), QStringLiteral("-b:v"), QStringLiteral("8M"),
               QStringLiteral("-allow_skip_frames"), QStringLiteral("0")};
    if (gop != 0) out << QStringLiteral("-g") << g;
    if (aud) out << QStringLiteral("-bsf:v") << QStringLiteral("h264_metadata=aud=insert");
    return out;
}

QString listed_encoders(const QString& ff) {
    try {
        return stamp_engine::_run({ff, QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, 30)
            .stdout;
    } catch (const std::exception&) {
        return {};
    }
}

int x264_queries_for_test() { return x264_queries.load(); }

}  // namespace detail

}  // namespace stamp_verify
