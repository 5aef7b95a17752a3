#include "photo_engine/heif_decode.h"

#include "photo_engine/heif_boxes.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/foundation/tool_version.h"
#include "stamp_engine/probe/probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <variant>

namespace photo_engine {

using stamp_engine::ValueError;

namespace {

QString tail_of(const QString& output) {
    return stamp_engine::last_code_points(output.trimmed(), 200);
}

// Whether a JSON member counts as given: present, and not null, false,
// zero or empty.
bool given(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0.0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    default: return false;
    }
}

// A size member as a whole number of pixels (a fraction cut off). Text is
// taken when it is a whole number; anything else, or a value beyond what a
// picture can measure, is a failure.
int whole_pixels(const QJsonValue& v, const char* what) {
    double d = 0.0;
    if (v.isDouble()) {
        d = std::trunc(v.toDouble());
    } else if (v.isBool()) {
        d = v.toBool() ? 1.0 : 0.0;
    } else if (v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        if (!ok) throw ValueError(QStringLiteral("FFprobe gave a %1 that is not a number").arg(QLatin1String(what)));
        d = static_cast<double>(n);
    } else {
        throw ValueError(QStringLiteral("FFprobe gave no usable %1").arg(QLatin1String(what)));
    }
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        throw ValueError(QStringLiteral("FFprobe gave a %1 out of range").arg(QLatin1String(what)));
    return static_cast<int>(d);
}

// A side-data rotation in whole degrees 0..359, or 0 when it is no number.
int rotation_of(const QJsonValue& v) {
    double d = 0.0;
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isBool()) {
        d = v.toBool() ? 1.0 : 0.0;
    } else if (v.isString()) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok) return 0;
    } else {
        return 0;
    }
    if (!std::isfinite(d)) return 0;
    double r = std::fmod(std::nearbyint(d), 360.0);  // halves to even
    if (r < 0) r += 360.0;
    return static_cast<int>(r);
}

bool file_exists(const QString& path) {
    struct stat st {};
    return ::stat(stamp_engine::fs_encode(path).c_str(), &st) == 0;
}

// FFmpeg 5.1 to 6.x: the version line names a major version below 7.
bool ffmpeg_too_old_for_heif() {
    const auto v = stamp_engine::parse_version_line(stamp_engine::ffmpeg_version());
    return v && *v != std::pair{0, 0} && v->first < 7;
}

}  // namespace

namespace detail {

namespace {

// A JSON number that is a whole number from 0 to INT_MAX, or no value.
std::optional<int> whole_index(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > std::numeric_limits<int>::max() || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<int>(d);
}

// The tiles and the crop of a grid component; a tile that cannot be
// placed leaves the layout's grid_problem set instead.
void read_grid(const QJsonObject& group, const QJsonObject& component, HeifLayout& out) {
    out.grid = true;
    const QJsonArray streams = group.value(QLatin1String("streams")).toArray();
    const QJsonArray subs = component.value(QLatin1String("subcomponents")).toArray();
    if (subs.isEmpty()) {
        out.grid_problem = QStringLiteral("FFprobe reported a picture group without tiles.");
        return;
    }
    for (const QJsonValue sv : subs) {
        const QJsonObject sub = sv.toObject();
        // The tile names its stream by its place in the group, not among
        // the file's streams.
        const auto local = whole_index(sub.value(QLatin1String("stream_index")));
        const auto x = whole_index(sub.value(QLatin1String("tile_horizontal_offset")));
        const auto y = whole_index(sub.value(QLatin1String("tile_vertical_offset")));
        std::optional<int> stream;
        if (local && *local < streams.size())
            stream = whole_index(streams.at(*local).toObject().value(QLatin1String("index")));
        if (!stream || !x || !y) {
            out.tiles.clear();
            out.grid_problem = QStringLiteral("FFprobe reported a tile it does not place.");
            return;
        }
        out.tiles.push_back({*stream, *x, *y});
    }
    const QJsonValue cx = component.value(QLatin1String("horizontal_offset"));
    const QJsonValue cy = component.value(QLatin1String("vertical_offset"));
    const auto x = cx.isUndefined() ? std::optional<int>(0) : whole_index(cx);
    const auto y = cy.isUndefined() ? std::optional<int>(0) : whole_index(cy);
    if (!x || !y || out.width <= 0 || out.height <= 0) {
        out.tiles.clear();
        out.grid_problem = QStringLiteral("FFprobe reported a crop it does not place.");
        return;
    }
    out.crop_x = *x;
    out.crop_y = *y;
}

QString num(int v) { return QString::number(v); }

}  // namespace

HeifLayout heif_layout_from_json(const QString& json) {
    const QByteArray bytes = json.isEmpty() ? QByteArrayLiteral("{}") : json.toUtf8();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError)
        throw ValueError(QStringLiteral("FFprobe's answer is not JSON (") + err.errorString() + QStringLiteral(")"));
    if (!doc.isObject()) throw ValueError(QStringLiteral("FFprobe's answer is not a JSON object"));
    const QJsonObject top = doc.object();

    HeifLayout out;
    QJsonArray sides;
    // Tile grids first: the group's component has the size of the whole
    // grid, its streams only that of one tile.
    for (const QJsonValue gv : top.value(QLatin1String("stream_groups")).toArray()) {
        const QJsonObject group = gv.toObject();
        for (const QJsonValue cv : group.value(QLatin1String("components")).toArray()) {
            const QJsonObject c = cv.toObject();
            if (given(c.value(QLatin1String("width"))) && given(c.value(QLatin1String("height")))) {
                out.width = whole_pixels(c.value(QLatin1String("width")), "width");
                out.height = whole_pixels(c.value(QLatin1String("height")), "height");
                sides = c.value(QLatin1String("side_data_list")).toArray();
                read_grid(group, c, out);
                break;
            }
        }
        if (out.width != 0) break;
    }
    if (out.width == 0) {
        for (const QJsonValue sv : top.value(QLatin1String("streams")).toArray()) {
            const QJsonObject s = sv.toObject();
            if (s.value(QLatin1String("codec_type")).toString() != u"video" || !given(s.value(QLatin1String("width"))))
                continue;
            out.width = whole_pixels(s.value(QLatin1String("width")), "width");
            if (!s.contains(QLatin1String("height"))) throw ValueError(QStringLiteral("FFprobe gave no height"));
            out.height = whole_pixels(s.value(QLatin1String("height")), "height");
            sides = s.value(QLatin1String("side_data_list")).toArray();
            break;
        }
    }
    // Every entry is looked at: the last rotation counts.
    for (const QJsonValue sd : sides) {
        const QJsonObject o = sd.toObject();
        if (o.contains(QLatin1String("rotation"))) {
            out.rotation_reported = true;
            out.rotation = rotation_of(o.value(QLatin1String("rotation")));
        }
    }
    return out;
}

std::pair<int, int> displayed_size(const HeifLayout& layout, const HeifTransform& ours) {
    if (layout.width == 0) throw ValueError(QStringLiteral("no picture found in this HEIC file"));
    // FFprobe's own report counts first; ours only where it has none, so
    // a newer FFmpeg that reports the container's rotation is not counted
    // twice.
    const bool swap = layout.rotation_reported ? (layout.rotation == 90 || layout.rotation == 270)
                                               : ours.swaps_sides();
    if (swap) return {layout.height, layout.width};
    return {layout.width, layout.height};
}

std::pair<int, int> heif_size_from_json(const QString& json, const HeifTransform& ours) {
    return displayed_size(heif_layout_from_json(json), ours);
}

QString transform_filter(const HeifTransform& t) {
    // transpose: 0 = quarter turn anticlockwise then top-bottom mirror,
    // 1 = clockwise, 2 = anticlockwise, 3 = clockwise then top-bottom.
    static const char* const FILTERS[4][2] = {
        {"", "hflip"},
        {"transpose=2", "transpose=3"},
        {"hflip,vflip", "vflip"},
        {"transpose=1", "transpose=0"},
    };
    return QLatin1String(FILTERS[((t.turns % 4) + 4) % 4][t.mirrored ? 1 : 0]);
}

QStringList heif_decode_args(const HeifLayout& layout, const HeifTransform& ours, const QString& input,
                             const QString& png) {
    const QStringList tail{QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-update"),
                           QStringLiteral("1"), png};
    if (layout.grid) {
        if (!layout.grid_problem.isEmpty())
            throw ValueError(QStringLiteral("This HEIC photo could not be decoded: ") + layout.grid_problem);
        // The graph is built from the tile streams, which FFmpeg never
        // turns as a whole picture: the turn is always ours to add, from
        // our reader or, when it found none, from FFprobe's report.
        HeifTransform t = ours;
        if (t.identity() && layout.rotation_reported && layout.rotation % 90 == 0)
            t = HeifTransform{}.then_turn(layout.rotation / 90);
        QString graph;
        for (const HeifTile& tile : layout.tiles) graph += QStringLiteral("[0:%1]").arg(tile.stream);
        const auto n = static_cast<int>(layout.tiles.size());
        if (n > 1) {
            QStringList cells;
            for (const HeifTile& tile : layout.tiles) cells << num(tile.x) + u'_' + num(tile.y);
            graph += QStringLiteral("xstack=inputs=") + num(n) + QStringLiteral(":layout=") +
                     cells.join(u'|') + QStringLiteral(":fill=black,");
        }
        // exact: a crop of odd size or place on subsampled chroma is not
        // rounded down to even.
        graph += QStringLiteral("crop=") + num(layout.width) + u':' + num(layout.height) + u':' +
                 num(layout.crop_x) + u':' + num(layout.crop_y) + QStringLiteral(":exact=1");
        const QString turn = transform_filter(t);
        if (!turn.isEmpty()) graph += u',' + turn;
        graph += QStringLiteral("[pic]");
        return QStringList{QStringLiteral("-noautorotate"), QStringLiteral("-i"), input,
                           QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                           QStringLiteral("[pic]")} +
               tail;
    }
    // A single picture: where FFprobe reports a rotation FFmpeg applies it
    // itself; otherwise ours, with FFmpeg's own turning switched off.
    if (!layout.rotation_reported && !ours.identity())
        return QStringList{QStringLiteral("-noautorotate"), QStringLiteral("-i"), input, QStringLiteral("-vf"),
                           transform_filter(ours)} +
               tail;
    return QStringList{QStringLiteral("-i"), input} + tail;
}

}  // namespace detail

namespace {

// What to do about a HEIC photo that could not be decoded.
const QString HEIC_AGAIN = QStringLiteral(" Copy the photo from the phone or camera again.");

// The refusal of a HEIC photo that could not be decoded: what is damaged
// (its header where our reading of its boxes found it wrong or the tool
// could not open it, else its picture, as the tool's error text says) and
// what to do. The tool's words and what the box reader found go to the
// diagnostic log, as the error's detail.
ValueError not_decoded(const QString& box_problem, const QString& tool_err) {
    using stamp_engine::InputTrouble;
    QString what = QStringLiteral("the file may be damaged.");
    switch (box_problem.isEmpty() ? stamp_engine::input_trouble(tool_err) : InputTrouble::damaged_header) {
    case InputTrouble::damaged_header: what = QStringLiteral("its header is damaged."); break;
    case InputTrouble::damaged_picture:
    case InputTrouble::damaged_picture_and_sound: what = QStringLiteral("parts of its picture are damaged."); break;
    case InputTrouble::damaged_sound:
    case InputTrouble::unknown: break;
    }
    QStringList detail;
    if (!box_problem.isEmpty()) detail << box_problem;
    if (!tool_err.trimmed().isEmpty()) detail << tool_err.trimmed();
    return ValueError(QStringLiteral("This HEIC photo could not be decoded: ") + what + HEIC_AGAIN,
                      detail.join(QLatin1Char('\n')));
}

// FFprobe's JSON answer on the photo, or the failure of the lookup as the
// caller words it (for the decode, box_problem is what our reading of the
// boxes found wrong).
QString probe_answer(const QString& ffprobe, const QString& abs, bool for_decode, const QString& box_problem = {}) {
    const auto r = stamp_engine::_run({ffprobe, QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-show_stream_groups"), QStringLiteral("-show_streams"),
                                       QStringLiteral("-of"), QStringLiteral("json"), abs},
                                      HEIF_PROBE_TIMEOUT);
    if (r.returncode != 0) {
        // Stream groups came with FFmpeg 7; an older FFprobe refuses the
        // option before it looks at the file.
        if (r.stderr.contains(QLatin1String("show_stream_groups")))
            throw stamp_engine::NotAVideo(QString::fromLatin1(HEIF_NEEDS_FFMPEG_7));
        if (for_decode) throw not_decoded(box_problem, r.stderr);
        const QString tail = tail_of(r.stderr);
        throw ValueError(tail.isEmpty() ? QStringLiteral("ffprobe failed") : tail);
    }
    return r.stdout;
}

}  // namespace

std::pair<int, int> heif_size(const QString& path) {
    const QString ffprobe = stamp_engine::find_tools().second;
    const QString abs = stamp_engine::_abspath(path);
    const detail::HeifLayout layout = detail::heif_layout_from_json(probe_answer(ffprobe, abs, false));
    // Our own reading of the container is needed only where FFprobe
    // reports no rotation.
    const HeifTransform ours = layout.rotation_reported || layout.width == 0 ? HeifTransform{} : heif_transform(abs);
    return detail::displayed_size(layout, ours);
}

Picture _ffmpeg_decode(const QString& path) {
    const auto [ffmpeg, ffprobe] = stamp_engine::find_tools();
    const QString abs = stamp_engine::_abspath(path);
    const HeifBoxFacts boxes = heif_box_facts(abs);
    const detail::HeifLayout layout = detail::heif_layout_from_json(probe_answer(ffprobe, abs, true, boxes.problem));
    const HeifTransform& ours = boxes.transform;
    Picture pic;
    {
        // Removed with the PNG when this block ends, also on failure.
        const stamp_engine::ScratchFolder folder(detail::HEIC_FOLDER_PREFIX);
        const QString png = folder.file(QStringLiteral("p.png"));
        QStringList argv{ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                         QStringLiteral("-loglevel"), QStringLiteral("error")};
        argv += detail::heif_decode_args(layout, ours, abs, png);
        const auto r = stamp_engine::_run(argv, HEIF_DECODE_TIMEOUT);
        if (r.returncode != 0 || !file_exists(png)) {
            if (r.returncode != 0 && ffmpeg_too_old_for_heif())
                throw stamp_engine::NotAVideo(QString::fromLatin1(HEIF_NEEDS_FFMPEG_7));
            throw not_decoded(boxes.problem, r.stderr);
        }
        pic = Picture::open(png);
        pic.load();  // the pixels in memory: the PNG goes with the folder
        pic.close();
        // FFmpeg complains only of what it could not decode, and still
        // gives the picture with that part filled in.
        if (!r.stderr.trimmed().isEmpty()) pic.note_decode_damage(r.stderr);
    }

    if (!boxes.exif.empty()) {
        Exif exif = Exif::from_block(QByteArray::fromStdString(boxes.exif));
        // The picture has been turned by the container's rotation, which
        // is the one that counts for HEIF; the EXIF orientation must not
        // turn it again.
        const ExifValue orient = exif.get(T_ORIENT);
        const bool one = (std::holds_alternative<std::int64_t>(orient) && std::get<std::int64_t>(orient) == 1) ||
                         (std::holds_alternative<double>(orient) && std::get<double>(orient) == 1.0);
        if (!std::holds_alternative<std::monostate>(orient) && !one) exif.set_short(T_ORIENT, 1);
        pic.set_exif(exif);
    }
    pic.set_format_name(QStringLiteral("HEIF"));
    return pic;
}

}  // namespace photo_engine
