/*
 * Turns FFprobe's JSON header report, or the error text of a run that failed, into the plain
 * values and sentences the probe works with. parse_header_report splits the text once into a
 * HeaderReport; choose_video picks a position in its streams, and stream_pass needs that same
 * position to keep the main stream out of the audio and dropped lists. A failed run goes to
 * raise_probe_failure instead, which ends in an exception. A position in the streams vector and
 * FFprobe's own "index" are different numbers and must not be mixed.
 */
#include "stamp_engine/probe/probe_report.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/media_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>

namespace stamp_engine {

namespace {

// Wraps k without copying it, so k must outlive the result; the calls here pass string literals.
QLatin1String key(const char* k) { return QLatin1String(k); }

// x reduced into 0..359 by a floor modulo. x is a whole number, so fmod is
// exact and the result converts to an integer without loss.
std::int64_t degrees(double x) {
    double m = std::fmod(x, 360.0);
    // fmod keeps the sign of x: -90 stays -90 and becomes 270 here, while 450 gives 90 and is left
    // alone. Callers must pass a finite x, since fmod of an infinity is NaN and has no integer
    // value.
    if (m < 0) m += 360.0;
    return static_cast<std::int64_t>(m);
}

}  // namespace

QString _explain_probe_error(const QString& err, const QString& path) {
    const QString e = err.trimmed();
    if (e.toLower().contains(key("moov atom not found")))
        return QStringLiteral(
            "This MP4/MOV was never finished - the recording was interrupted (battery, crash, "
            "card removed), so its index (the 'moov atom') is missing. It can't be read as it "
            "is: it needs a repair tool that rebuilds the index from a good file made by the "
            "same camera.");
    // FFprobe names the file before its reason ("/path/clip.mp4: ...").
    QString own = e;
    // With an empty path the pattern would be just ": " and every such pair in the text would
    // vanish, hence the guard.
    if (!path.isEmpty()) own.replace(path + QStringLiteral(": "), QString());
    const QString why = reason_line(own);
    const QString what = QStringLiteral(" Check that the file is complete and that it can be opened, then try again.");
    // One line: the list row shows the first line of a failure only.
    if (why.isEmpty())
        return QStringLiteral("Can't read this file as a video: FFprobe stopped with an error and gave no reason.") +
               what;
    return QStringLiteral("Can't read this file as a video: FFprobe could not read it (FFprobe said: ") + why +
           QStringLiteral(").") + what;
}

namespace detail {

QString text_of(const QJsonValue& v, const QString& fallback) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // A whole number prints without fraction or exponent, so 48000.0 gives "48000". 29.97
        // differs from its truncated value 29 and goes on to the shortest digits that read back as
        // the same double.
        if (const auto w = whole(d); w && static_cast<double>(*w) == d) return QString::number(*w);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

// The range is checked after truncation: with lo at 0, a value of -0.5 becomes 0 and passes, while
// -1 takes the fallback. The fallback itself is returned as it is, even when it lies outside lo
// and hi.
std::int64_t bounded_whole(const QJsonValue& v, std::int64_t fallback, std::int64_t lo,
                           std::int64_t hi) {
    // The empty optional as default tells a missing or unreadable number apart from a real 0.
    const auto x = _f(v, std::optional<double>());
    if (!x) return fallback;
    const auto w = whole(*x);
    if (!w || *w < lo || *w > hi) return fallback;
    return *w;
}

HeaderReport parse_header_report(const QString& out) {
    HeaderReport r;
    if (out.trimmed().isEmpty()) return r;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        throw ValueError(QStringLiteral("FFprobe's report is not valid JSON (") + err.errorString()
                         + QStringLiteral(" at offset ") + QString::number(err.offset) + QStringLiteral(")."));
    if (!doc.isObject()) throw ValueError(QStringLiteral("FFprobe's report is not a JSON object."));
    const QJsonObject top = doc.object();
    // toObject and toArray give an empty result for a missing or wrongly typed member, so a report
    // without these parts still parses, only with nothing in it.
    r.format = top.value(key("format")).toObject();
    r.fmt_name = text_of(r.format.value(key("format_name")));
    // Entries that are not objects are left out, so a position in r.streams can differ from the
    // place in FFprobe's array. The "index" field of a stream is what identifies it to FFprobe.
    for (const QJsonValue& s : top.value(key("streams")).toArray())
        if (s.isObject()) r.streams.push_back(s.toObject());
    return r;
}

bool iso_box_head(const QByteArray& head) {
    // A box starts with a four-byte size followed by its four-byte type, so eight bytes are the
    // least that can be judged.
    if (head.size() < 8) return false;
    const QByteArray box = head.mid(4, 4);
    for (const char* name : {"ftyp", "mdat", "wide", "free", "skip", "moov"})
        if (box == name) return true;
    return false;
}

void raise_probe_failure(const QString& err, const QByteArray& head, const QString& path) {
    const QString low = err.toLower();
    const bool no_index = low.contains(key("moov atom not found"));
    const QString said = err.trimmed();
    // An MP4 whose recording was cut off: a video, just not a readable one.
    if (no_index && iso_box_head(head)) throw ValueError(_explain_probe_error(err, path), said);
    // This must follow the unfinished-recording check: FFmpeg usually prints both of these
    // messages for a cut-off MP4, which would otherwise be refused as no video. The missing-index
    // text without a matching box head, an empty head included, ends here too.
    if (no_index || low.contains(key("invalid data found when processing input")))
        throw NotAVideo(
            QStringLiteral("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged)."), said);
    // Everything else lands here, such as a file that may not be opened, or a run that left no
    // error text at all.
    throw ValueError(_explain_probe_error(err, path), said);
}

VideoChoice choose_video(const HeaderReport& report) {
    // FFmpeg's reader for plain text files turns any text into a "video".
    if (report.fmt_name == key("tty")) throw NotAVideo(QStringLiteral("This is a text file, not a video."));

    std::vector<std::size_t> cands;
    bool any_audio = false;
    for (std::size_t i = 0; i < report.streams.size(); ++i) {
        const QJsonObject& s = report.streams[i];
        const QString type = text_of(s.value(key("codec_type")));
        if (type == key("audio")) any_audio = true;
        if (type != key("video")) continue;
        // Skipped before it counts as a candidate, so a song with cover art is reported as audio
        // only.
        if (truthy(s.value(key("disposition")).toObject().value(key("attached_pic")))) continue;
        cands.push_back(i);
    }
    if (cands.empty()) {
        if (any_audio) throw NotAVideo(QStringLiteral("This file has no video stream (it is audio only)."));
        throw NotAVideo(QStringLiteral("This file has no video stream."));
    }

    // Pairs compare from left to right, so the default flag outweighs any size: a default 1280x720
    // stream ranks (1, 921600) and beats a plain 3840x2160 one at (0, 8294400). Each side is at
    // most MAX_WHOLE_FIELD, which keeps the product below 2^62 and inside 64 bits. An unknown side
    // counts as 0.
    auto rank = [&](std::size_t i) {
        const QJsonObject& s = report.streams[i];
        const double dflt = _f(s.value(key("disposition")).toObject().value(key("default")), 0.0);
        const std::int64_t w = bounded_whole(s.value(key("width")), 0, 0, MAX_WHOLE_FIELD);
        const std::int64_t h = bounded_whole(s.value(key("height")), 0, 0, MAX_WHOLE_FIELD);
        return std::pair<double, std::int64_t>(dflt, w * h);
    };
    VideoChoice choice{cands.front(), cands.size()};
    auto best = rank(choice.main);
    for (std::size_t i : cands) {
        const auto r = rank(i);
        if (r > best) {  // strictly greater: the earliest of equals stays
            best = r;
            choice.main = i;
        }
    }
    return choice;
}

QString several_streams_note(std::size_t candidates, std::int64_t v_index, std::int64_t width,
                             std::int64_t height) {
    return QString::number(candidates) + QStringLiteral(" video streams: stamping the main one (#")
           + QString::number(v_index) + QStringLiteral(", ") + QString::number(width) + QLatin1Char('x')
           + QString::number(height) + QStringLiteral("); the other(s) are not copied.");
}

std::int64_t rotation_of(const QJsonObject& stream) {
    std::int64_t rotation = 0;
    for (const QJsonValue& entry : stream.value(key("side_data_list")).toArray()) {
        const QJsonObject sd = entry.toObject();
        if (!sd.contains(key("rotation"))) continue;
        const double r = std::nearbyint(_f(sd.value(key("rotation")), 0.0));  // halves to even
        if (!std::isfinite(r)) continue;  // no angle to take from it
        // Each usable entry overwrites the one before, and a skipped one leaves the earlier angle
        // standing. An angle of -90 is stored as 270.
        rotation = degrees(r);
    }
    // Zero means either that no entry gave an angle or that the last usable one was a multiple of
    // 360; the tag gets its say in both cases.
    if (rotation == 0) {
        const QJsonObject tags = stream.value(key("tags")).toObject();
        if (tags.contains(key("rotate"))) {
            // The tag counts clockwise, the side data counter-clockwise.
            const double t = std::trunc(_f(tags.value(key("rotate")), 0.0));
            // A tag of 90 becomes -90 and then 270, the same result as side data of -90.
            if (std::isfinite(t)) rotation = degrees(-t);
        }
    }
    return rotation;
}

std::map<QString, QString> merged_tags(const QJsonObject& format, const QJsonObject& stream) {
    std::map<QString, QString> tags;
    for (const QJsonObject& src : {format.value(key("tags")).toObject(), stream.value(key("tags")).toObject()})
        for (auto it = src.begin(); it != src.end(); ++it)
            tags.try_emplace(it.key().toLower(), text_of(it.value()));
    return tags;
}

StreamPass stream_pass(const std::vector<QJsonObject>& streams, std::size_t main) {
    StreamPass pass;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const QJsonObject& s = streams[i];
        const std::int64_t index = bounded_whole(s.value(key("index")), 0, 0, MAX_WHOLE_FIELD);
        const QString handler = text_of(s.value(key("tags")).toObject().value(key("handler_name"))).trimmed();
        if (!handler.isEmpty()) pass.handlers.append(handler);
        // The test is for presence, not value, so a gpmd track with index 0 still counts as found
        // and later ones don't replace it.
        if (!pass.gpmd && text_of(s.value(key("codec_tag_string"))) == key("gpmd")) pass.gpmd = index;
        // Handler names and the gpmd track are collected above this skip so that the main stream
        // takes part in them. What follows sorts only the other streams.
        if (i == main) continue;

        const QString type = text_of(s.value(key("codec_type")));
        if (type == key("audio")) {
            const QString codec = text_of(s.value(key("codec_name")));
            if (codec.isEmpty() || codec == key("none") || codec == key("unknown")) {
                pass.dropped.append(_describe_stream(s) + QStringLiteral(" - audio format FFmpeg can't decode"));
                continue;
            }
            std::int64_t channels = bounded_whole(s.value(key("channels")), 0, 0, MAX_WHOLE_FIELD);
            // Zero stands for a missing, unreadable or out-of-range count as well as a reported 0;
            // two channels are assumed for each of them.
            if (channels == 0) channels = 2;
            const double rate = _f(s.value(key("sample_rate")), 48000.0);
            const auto whole_rate = whole(rate);
            // A rate that is negative or too large falls back to 48000 like a missing one, so a 0
            // tested below can only come from a value that truncates to 0.
            const std::int64_t sample_rate =
                whole_rate && *whole_rate >= 0 && *whole_rate <= MAX_WHOLE_FIELD ? *whole_rate : 48000;
            // FFprobe says 0 when it found no sound to read in the stream (a
            // camera's track without packets, or with none that decode):
            // FFmpeg refuses to write such a track, so the copy goes without
            // it. A rate FFprobe leaves out is still taken as 48 kHz.
            if (sample_rate == 0) {
                pass.dropped.append(_describe_stream(s) + QStringLiteral(" - sound that can't be read"));
                pass.unreadable_audio.push_back(index);
                continue;
            }
            pass.audio.push_back(AudioStream{index, codec, channels, sample_rate});
        } else if (type == key("video") &&
                   truthy(s.value(key("disposition")).toObject().value(key("attached_pic")))) {
            pass.dropped.append(_describe_stream(s) + QStringLiteral(" - cover picture"));
        } else {
            // Further video streams end up here along with subtitle and data tracks, listed
            // without a reason.
            pass.dropped.append(_describe_stream(s));
        }
    }
    return pass;
}

}  // namespace detail

}  // namespace stamp_engine
