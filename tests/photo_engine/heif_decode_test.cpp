// test-labels: integration
// HEIC/HEIF through FFprobe and FFmpeg: FFprobe's JSON read as tables (size,
// grid layout) and the FFmpeg command built from it; real HEIC photos made
// in the test with heif-enc (plain, a one-tile grid, with EXIF) or built
// around its coded pictures (tile grids of coloured tiles, turns and
// mirrors) probed and decoded by the built FFmpeg, with the pixels checked
// where they land; fake tools for the answers a real one will not give on
// demand. No decode may leave its temporary folder behind.
#include "photo_engine/heif_decode.h"

#include "exif_block_fixture.h"
#include "photo_engine/heif_boxes.h"
#include "photo_engine/photo_files.h"
#include "photo_engine/photo_job.h"
#include "photo_engine/photo_time.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace photo_engine;
using stamp_engine::MediaInfo;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

const QString HEIF_ENC = QStringLiteral("/usr/bin/heif-enc");

std::pair<int, int> size_of(const char* json) { return detail::heif_size_from_json(q(json)); }

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string make_box(const char* type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// The payload of the first box of `type` among the boxes from start to end.
std::optional<std::string> child(const std::string& buf, std::size_t start, std::size_t end, const char* type) {
    auto walk = boxes(buf, start, end);
    while (auto b = walk.next())
        if (b->type == type) return buf.substr(b->payload, b->end - b->payload);
    return std::nullopt;
}

// The coded picture of a one-picture HEIC from heif-enc: its decoder
// configuration ("hvcC"), its size property ("ispe") and its data.
struct Coded {
    std::string hvcc, ispe, data;
};

std::optional<Coded> coded_of(const std::string& single) {
    const auto meta = child(single, 0, single.size(), "meta");
    const auto mdat = child(single, 0, single.size(), "mdat");
    if (!meta || !mdat) return std::nullopt;
    const auto iprp = child(*meta, 4, meta->size(), "iprp");
    if (!iprp) return std::nullopt;
    const auto ipco = child(*iprp, 0, iprp->size(), "ipco");
    if (!ipco) return std::nullopt;
    const auto hvcc = child(*ipco, 0, ipco->size(), "hvcC");
    const auto ispe = child(*ipco, 0, ipco->size(), "ispe");
    if (!hvcc || !ispe) return std::nullopt;
    return Coded{*hvcc, *ispe, *mdat};
}

std::string irot_box(int quarters) { return make_box("irot", std::string(1, static_cast<char>(quarters))); }
std::string imir_box(int axis) { return make_box("imir", std::string(1, static_cast<char>(axis))); }

// A HEIF built around coded pictures from heif-enc. With grid, the primary
// picture is a grid of the tiles (row by row, `columns` wide, all of one
// size) cropped to out_w x out_h: the layout phones write, which heif-enc
// makes only for pictures too small for one tile. Without, it is the one
// tile itself. `props` are given to the primary picture in this order
// (rotation, mirror). A thumbnail is a picture item of its own listed before
// the tiles, so that the tiles' streams do not start at index 0.
struct HeifRecipe {
    std::vector<Coded> tiles;
    bool grid = true;
    int columns = 1;
    int out_w = 0;
    int out_h = 0;
    std::vector<std::string> props;
    std::optional<Coded> thumbnail;
};

std::string heif_file(const HeifRecipe& recipe) {
    const auto n = static_cast<std::uint32_t>(recipe.tiles.size());
    const std::uint32_t primary = 1;
    // Item IDs from 1; 0 stands for "no thumbnail".
    const std::uint32_t thumb_id = !recipe.thumbnail ? 0 : recipe.grid ? 2 : n + 1;
    const std::uint32_t first_tile = recipe.grid ? (recipe.thumbnail ? 3 : 2) : 1;
    std::vector<const Coded*> coded;  // in the order of their data in mdat
    std::vector<std::uint32_t> coded_ids;
    if (recipe.thumbnail) {
        coded.push_back(&*recipe.thumbnail);
        coded_ids.push_back(thumb_id);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        coded.push_back(&recipe.tiles[i]);
        coded_ids.push_back(first_tile + i);
    }

    // Properties, 1-based: each coded picture's hvcC, the tile size, the
    // grid's size, then the primary picture's own.
    std::string ipco;
    for (const Coded* c : coded) ipco += make_box("hvcC", c->hvcc);
    const auto tile_size = static_cast<char>(coded.size() + 1);
    ipco += make_box("ispe", recipe.tiles[0].ispe);
    const auto grid_size = static_cast<char>(coded.size() + 2);
    ipco += make_box("ispe", be32(0) + be32(static_cast<std::uint32_t>(recipe.out_w)) +
                                 be32(static_cast<std::uint32_t>(recipe.out_h)));
    std::string own;
    for (std::size_t i = 0; i < recipe.props.size(); ++i) {
        ipco += recipe.props[i];
        own += static_cast<char>(0x80 | (coded.size() + 3 + i));  // essential
    }

    std::string infe, ipma, dimg;
    std::uint32_t items = 0;
    if (recipe.grid) {
        infe += make_box("infe", std::string("\x02\0\0\0", 4) + be16(primary) + be16(0) + "grid" + '\0');
        ipma += be16(primary) + static_cast<char>(1 + own.size()) + grid_size + own;
        dimg = be16(primary) + be16(n);
        ++items;
    }
    for (std::size_t i = 0; i < coded.size(); ++i) {
        const std::uint32_t id = coded_ids[i];
        const bool hidden = recipe.grid && id != thumb_id;
        infe += make_box("infe", std::string("\x02\0\0", 3) + (hidden ? '\x01' : '\0') + be16(id) + be16(0) + "hvc1" +
                                     '\0');
        const std::string assoc = std::string(1, static_cast<char>(0x80 | (i + 1))) + tile_size;
        const bool is_primary = !recipe.grid && id == primary;
        ipma += be16(id) + static_cast<char>(assoc.size() + (is_primary ? own.size() : 0)) + assoc +
                (is_primary ? own : std::string());
        if (recipe.grid && id != thumb_id) dimg += be16(id);
        ++items;
    }
    const auto rows = static_cast<int>(n) / recipe.columns;
    const std::string grid = std::string("\0\0", 2) + static_cast<char>(rows - 1) + static_cast<char>(recipe.columns - 1) +
                             be16(static_cast<std::uint32_t>(recipe.out_w)) + be16(static_cast<std::uint32_t>(recipe.out_h));
    auto build = [&](std::uint32_t data_at) {
        std::string iloc = std::string("\x01\0\0\0\x44\0", 6) + be16(items);
        if (recipe.grid)
            iloc += be16(primary) + be16(1) + be16(0) + be16(1) + be32(0) + be32(static_cast<std::uint32_t>(grid.size()));
        std::uint32_t at = data_at;
        for (std::size_t i = 0; i < coded.size(); ++i) {
            const auto len = static_cast<std::uint32_t>(coded[i]->data.size());
            iloc += be16(coded_ids[i]) + be16(0) + be16(0) + be16(1) + be32(at) + be32(len);
            at += len;
        }
        std::string meta = std::string(4, '\0') + make_box("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0')) +
                           make_box("pitm", std::string(4, '\0') + be16(primary));
        if (recipe.grid) meta += make_box("idat", grid);
        meta += make_box("iloc", iloc) + make_box("iinf", std::string(4, '\0') + be16(items) + infe) +
                make_box("iprp", make_box("ipco", ipco) + make_box("ipma", std::string(4, '\0') + be32(items) + ipma));
        if (recipe.grid) meta += make_box("iref", std::string(4, '\0') + make_box("dimg", dimg));
        return make_box("ftyp", std::string("heic") + be32(0) + "mif1heic") + make_box("meta", meta);
    };
    const std::string head = build(0);
    std::string data;
    for (const Coded* c : coded) data += c->data;
    return build(static_cast<std::uint32_t>(head.size() + 8)) + make_box("mdat", data);
}

// Where the pixel at (x, y) of a w x h picture lands after each step in
// turn (a quarter turn anticlockwise, or a mirror about the vertical or the
// horizontal axis), and the size it lands in: the plain model the decode
// is checked against.
enum class Op { Turn, MirrorLeftRight, MirrorTopBottom };
struct Landing {
    int x, y, w, h;
};
Landing land(int x, int y, int w, int h, const std::vector<Op>& ops) {
    for (Op op : ops) {
        switch (op) {
        case Op::Turn: {
            const int nx = y, ny = w - 1 - x;
            x = nx;
            y = ny;
            std::swap(w, h);
            break;
        }
        case Op::MirrorLeftRight: x = w - 1 - x; break;
        case Op::MirrorTopBottom: y = h - 1 - y; break;
        }
    }
    return {x, y, w, h};
}

// The properties that do ops, in order: runs of turns become one "irot".
std::vector<std::string> props_for(const std::vector<Op>& ops) {
    std::vector<std::string> out;
    int turns = 0;
    for (Op op : ops) {
        if (op == Op::Turn) {
            ++turns;
            continue;
        }
        if (turns) out.push_back(irot_box(turns));
        turns = 0;
        out.push_back(imir_box(op == Op::MirrorLeftRight ? 0 : 1));
    }
    if (turns) out.push_back(irot_box(turns));
    return out;
}

// A colour compared with the allowance lossy coding needs.
bool near(Rgba got, Rgba want) {
    return std::abs(got.r - want.r) <= 40 && std::abs(got.g - want.g) <= 40 && std::abs(got.b - want.b) <= 40;
}

std::string show(Rgba c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

const Rgba RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0}, WHITE{255, 255, 255};

// A w x h picture of four flat quarters: red, green / blue, yellow.
Picture quarters(int w, int h) {
    QByteArray px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = y < h / 2 ? (x < w / 2 ? RED : GREEN) : (x < w / 2 ? BLUE : YELLOW);
            px.append(static_cast<char>(c.r)).append(static_cast<char>(c.g)).append(static_cast<char>(c.b));
        }
    return Picture::from_pixels(w, h, QStringLiteral("RGB"), px);
}

QString write_bytes(const QString& path, const std::string& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// The folders a decode made in dir and left there.
QStringList heic_folders(const QString& dir) {
    return QDir(dir).entryList({q("kronoframe_heic_*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace

TEST(HeifSizeJson, Table) {
    const struct {
        const char* name;
        const char* json;
        std::pair<int, int> size;
    } cases[] = {
        {"grid: the component, not the tile",
         R"({"stream_groups":[{"components":[{"width":4032,"height":3024}]}],
             "streams":[{"codec_type":"video","width":512,"height":512}]})",
         {4032, 3024}},
        {"no groups: the first video stream",
         R"({"streams":[{"codec_type":"audio","width":9,"height":9},{"codec_type":"video","width":640,"height":480},
                        {"codec_type":"video","width":10,"height":10}]})",
         {640, 480}},
        {"components without a width fall through to the streams",
         R"({"stream_groups":[{"components":[{"nb_tiles":4},{"width":0,"height":5}]},{"components":[]}],
             "streams":[{"codec_type":"video","width":320,"height":200}]})",
         {320, 200}},
        {"the first group with a size wins",
         R"({"stream_groups":[{"components":[{"width":10}]},{"components":[{"width":30,"height":20},{"width":1,"height":1}]},
                              {"components":[{"width":99,"height":99}]}]})",
         {30, 20}},
        {"a stream without a width is passed over",
         R"({"streams":[{"codec_type":"video","height":9},{"codec_type":"video","width":8,"height":6}]})", {8, 6}},
        {"rotation -90 exchanges", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})", {400, 600}},
        {"rotation 90 exchanges", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":90}]}]})", {400, 600}},
        {"rotation 180 keeps", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":180}]}]})", {600, 400}},
        {"rotation 0 keeps", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":0}]}]})", {600, 400}},
        {"-90.4 counts as -90", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":-90.4}]}]})", {400, 600}},
        {"89.5 counts as 90", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":89.5}]}]})", {400, 600}},
        {"89.4 counts as 89", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":89.4}]}]})", {600, 400}},
        {"450 counts as 90", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":450}]}]})", {400, 600}},
        {"-270 counts as 90", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":-270}]}]})", {400, 600}},
        {"rotation as text", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":"270"}]}]})", {400, 600}},
        {"90 then 180: the last counts", R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":90},{"other":1},{"rotation":180}]}]})", {600, 400}},
        {"an unreadable rotation after a readable one resets it",
         R"({"streams":[{"codec_type":"video","width":600,"height":400,
             "side_data_list":[{"rotation":90},{"rotation":"sideways"}]}]})", {600, 400}},
        {"grid rotation comes from the component",
         R"({"stream_groups":[{"components":[{"width":4032,"height":3024,"side_data_list":[{"rotation":-90}]}]}],
             "streams":[{"codec_type":"video","width":512,"height":512,"side_data_list":[{"rotation":0}]}]})",
         {3024, 4032}},
        {"sizes given as text", R"({"streams":[{"codec_type":"video","width":"64","height":"48"}]})", {64, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(size_of(c.json), c.size);
    }
}

TEST(HeifSizeJson, Failures) {
    const struct {
        const char* json;
        const char* message;  // nullptr: any ValueError
    } cases[] = {
        {"", "no picture found in this HEIC file"},
        {"{}", "no picture found in this HEIC file"},
        {R"({"streams":[{"codec_type":"audio","width":5,"height":5}]})", "no picture found in this HEIC file"},
        {R"({"stream_groups":[{"components":[{"width":5}]}]})", "no picture found in this HEIC file"},
        {"not json", nullptr},
        {"[1,2]", nullptr},
        {R"({"streams":[{"codec_type":"video","width":640}]})", nullptr},           // no height
        {R"({"streams":[{"codec_type":"video","width":"wide","height":4}]})", nullptr},
        {R"({"streams":[{"codec_type":"video","width":1e300,"height":4}]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto [kind, message] = kf_test::raised([&] { size_of(c.json); });
        EXPECT_EQ(kind, "ValueError");
        if (c.message) {
            EXPECT_EQ(message, q(c.message));
        }
    }
}

// Our own reading of the container counts only where FFprobe reports no
// rotation: a newer FFmpeg that reports it is not counted twice.
TEST(HeifSizeJson, OurTurnCountsWhenFFprobeReportsNone) {
    const char* plain = R"({"streams":[{"codec_type":"video","width":600,"height":400}]})";
    const char* reported_0 = R"({"streams":[{"codec_type":"video","width":600,"height":400,
        "side_data_list":[{"rotation":0}]}]})";
    const char* reported_90 = R"({"streams":[{"codec_type":"video","width":600,"height":400,
        "side_data_list":[{"rotation":90}]}]})";
    const char* grid = R"({"stream_groups":[{"components":[{"width":4032,"height":3024}]}]})";
    const struct {
        const char* name;
        const char* json;
        HeifTransform ours;
        std::pair<int, int> size;
    } cases[] = {
        {"none reported, our quarter turn", plain, {1, false}, {400, 600}},
        {"none reported, our three-quarter turn mirrored", plain, {3, true}, {400, 600}},
        {"none reported, our half turn", plain, {2, false}, {600, 400}},
        {"none reported, our mirror", plain, {0, true}, {600, 400}},
        {"a grid, our quarter turn", grid, {1, false}, {3024, 4032}},
        {"FFprobe reports 0: ours is not applied on top", reported_0, {1, false}, {600, 400}},
        {"FFprobe reports 90: ours is not applied on top", reported_90, {1, false}, {400, 600}},
        {"FFprobe reports 90, ours none", reported_90, {}, {400, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::heif_size_from_json(q(c.json), c.ours), c.size);
    }
}

TEST(HeifLayoutJson, GridTable) {
    using detail::HeifLayout;
    using detail::HeifTile;
    auto grid = [](std::vector<HeifTile> tiles, int w, int h, int x = 0, int y = 0) {
        HeifLayout l;
        l.width = w;
        l.height = h;
        l.grid = true;
        l.tiles = std::move(tiles);
        l.crop_x = x;
        l.crop_y = y;
        return l;
    };
    auto broken = [](int w, int h, const char* problem) {
        HeifLayout l;
        l.width = w;
        l.height = h;
        l.grid = true;
        l.grid_problem = q(problem);
        return l;
    };
    HeifLayout plain;
    plain.width = 640;
    plain.height = 480;
    plain.rotation_reported = true;
    plain.rotation = 270;
    HeifLayout turned_grid = grid({{0, 0, 0}}, 30, 20);
    turned_grid.rotation_reported = true;
    turned_grid.rotation = 90;

    const struct {
        const char* name;
        const char* json;
        HeifLayout layout;
    } cases[] = {
        {"heif-enc's one-tile grid",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"nb_tiles":1,"coded_width":64,"coded_height":64,
             "horizontal_offset":0,"vertical_offset":0,"width":30,"height":20,
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0}]}]}],
             "streams":[{"index":0,"codec_type":"video","width":64,"height":64}]})",
         grid({{0, 0, 0}}, 30, 20)},
        {"tiles name their stream by its place in the group",
         R"({"stream_groups":[{"streams":[{"index":1},{"index":2}],"components":[{"width":100,"height":40,
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0},
                              {"stream_index":1,"tile_horizontal_offset":64,"tile_vertical_offset":0}]}]}]})",
         grid({{1, 0, 0}, {2, 64, 0}}, 100, 40)},
        {"a crop away from the corner",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"width":50,"height":30,
             "horizontal_offset":6,"vertical_offset":4,
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0}]}]}]})",
         grid({{0, 0, 0}}, 50, 30, 6, 4)},
        {"the component's rotation",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"width":30,"height":20,
             "side_data_list":[{"rotation":-270}],
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0}]}]}]})",
         turned_grid},
        {"a single picture", R"({"streams":[{"codec_type":"video","width":640,"height":480,
             "side_data_list":[{"rotation":-90}]}]})", plain},
        {"no tiles", R"({"stream_groups":[{"components":[{"width":100,"height":40}]}]})",
         broken(100, 40, "FFprobe reported a picture group without tiles.")},
        {"a tile's stream outside the group",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"width":100,"height":40,
             "subcomponents":[{"stream_index":1,"tile_horizontal_offset":0,"tile_vertical_offset":0}]}]}]})",
         broken(100, 40, "FFprobe reported a tile it does not place.")},
        {"a tile without a place",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"width":100,"height":40,
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":-64,"tile_vertical_offset":0}]}]}]})",
         broken(100, 40, "FFprobe reported a tile it does not place.")},
        {"a crop offset that is no whole number",
         R"({"stream_groups":[{"streams":[{"index":0}],"components":[{"width":100,"height":40,
             "horizontal_offset":1.5,
             "subcomponents":[{"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0}]}]}]})",
         broken(100, 40, "FFprobe reported a crop it does not place.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeifLayout got = detail::heif_layout_from_json(q(c.json));
        EXPECT_EQ(got.width, c.layout.width);
        EXPECT_EQ(got.height, c.layout.height);
        EXPECT_EQ(got.rotation_reported, c.layout.rotation_reported);
        EXPECT_EQ(got.rotation, c.layout.rotation);
        EXPECT_EQ(got.grid, c.layout.grid);
        EXPECT_EQ(got.tiles, c.layout.tiles);
        EXPECT_EQ(got.crop_x, c.layout.crop_x);
        EXPECT_EQ(got.crop_y, c.layout.crop_y);
        EXPECT_EQ(got.grid_problem, c.layout.grid_problem);
    }
}

TEST(HeifDecodeArgs, Table) {
    using detail::HeifLayout;
    const QString in = q("/p/in.heic"), png = q("/t/p.png");
    const QStringList tail{q("-frames:v"), q("1"), q("-update"), q("1"), png};
    HeifLayout single;
    single.width = 96;
    single.height = 64;
    HeifLayout single_reported = single;
    single_reported.rotation_reported = true;
    single_reported.rotation = 90;
    HeifLayout one_tile = single;
    one_tile.width = 30;
    one_tile.height = 20;
    one_tile.grid = true;
    one_tile.tiles = {{0, 0, 0}};
    HeifLayout four = one_tile;
    four.width = 100;
    four.height = 90;
    four.tiles = {{1, 0, 0}, {2, 64, 0}, {3, 0, 64}, {4, 64, 64}};
    four.crop_x = 2;
    four.crop_y = 1;
    HeifLayout four_reported = four;
    four_reported.rotation_reported = true;
    four_reported.rotation = 270;
    auto graph = [&](const char* g) {
        return QStringList{q("-noautorotate"), q("-i"), in, q("-filter_complex"), q(g), q("-map"), q("[pic]")} + tail;
    };
    const struct {
        const char* name;
        HeifLayout layout;
        HeifTransform ours;
        QStringList args;
    } cases[] = {
        {"a single picture as it is", single, {}, QStringList{q("-i"), in} + tail},
        {"a single picture turned by us", single, {1, false},
         QStringList{q("-noautorotate"), q("-i"), in, q("-vf"), q("transpose=2")} + tail},
        {"a single picture whose rotation FFmpeg reports turns it itself", single_reported, {1, false},
         QStringList{q("-i"), in} + tail},
        {"one tile, cropped", one_tile, {}, graph("[0:0]crop=30:20:0:0:exact=1[pic]")},
        {"one tile, cropped, mirrored", one_tile, {0, true}, graph("[0:0]crop=30:20:0:0:exact=1,hflip[pic]")},
        {"four tiles joined, cropped, turned", four, {3, false},
         graph("[0:1][0:2][0:3][0:4]xstack=inputs=4:layout=0_0|64_0|0_64|64_64:fill=black,"
               "crop=100:90:2:1:exact=1,transpose=1[pic]")},
        {"a grid's reported rotation is ours to apply", four_reported, {},
         graph("[0:1][0:2][0:3][0:4]xstack=inputs=4:layout=0_0|64_0|0_64|64_64:fill=black,"
               "crop=100:90:2:1:exact=1,transpose=1[pic]")},
        {"a grid: our reading wins over the report", four_reported, {2, true},
         graph("[0:1][0:2][0:3][0:4]xstack=inputs=4:layout=0_0|64_0|0_64|64_64:fill=black,"
               "crop=100:90:2:1:exact=1,vflip[pic]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::heif_decode_args(c.layout, c.ours, in, png), c.args);
    }

    HeifLayout broken = four;
    broken.tiles.clear();
    broken.grid_problem = q("FFprobe reported a tile it does not place.");
    const auto [kind, message] = kf_test::raised([&] { detail::heif_decode_args(broken, {}, in, png); });
    EXPECT_EQ(kind, "ValueError");
    EXPECT_EQ(message, q("This HEIC photo could not be decoded: FFprobe reported a tile it does not place."));
}

// FFprobe and FFmpeg replaced by scripts.
class HeifFakeTools : public kf_test::ToolsTest {
protected:
    void SetUp() override {
        photo_ = kf_test::write_file(dir_.file(q("photo.heic")), "not really a heic");
        // TMPDIR points at a folder of the test's own, so that a folder a
        // decode leaves behind is seen.
        tmp_ = dir_.file(q("tmp"));
        ASSERT_TRUE(QDir().mkpath(tmp_));
        tmp_guard_.emplace("TMPDIR", tmp_.toStdString());
    }
    void TearDown() override {
        EXPECT_TRUE(heic_folders(tmp_).isEmpty()) << heic_folders(tmp_).join(q(", ")).toStdString();
        tmp_guard_.reset();
        kf_test::ToolsTest::TearDown();
    }
    // A fake FFmpeg: "-version" prints version_line; any other call writes
    // its arguments, prints err to standard error, copies png (when given)
    // to its last argument and exits with rc.
    QString fake_ffmpeg(const std::string& version_line, const std::string& err, int rc, const QString& png = {}) {
        kf_test::write_file(tools_.file(q("err")), err);
        return kf_test::write_script(
            tools_.file(q("ffmpeg")),
            "d='" + tools_.path().toStdString() + "'\n"
            "if [ \"$1\" = -version ]; then echo '" + version_line + "'; exit 0; fi\n"
            "printf '%s\\n' \"$@\" > \"$d/args\"\n"
            "for last; do :; done\n"
            "echo \"$last\" > \"$d/png\"\n" +
                (png.isEmpty() ? std::string() : "cp '" + png.toStdString() + "' \"$last\"\n") +
                "cat \"$d/err\" >&2\n"
                "exit " + std::to_string(rc) + "\n");
    }

    QString photo_;
    QString tmp_;
    std::optional<kf_test::EnvGuard> tmp_guard_;
    kf_test::TempDir tools_;
    kf_test::TempDir probe_dir_;
};

TEST_F(HeifFakeTools, SizeCommandAndFailures) {
    const kf_test::FakeProbe ok(probe_dir_, R"({"streams":[{"codec_type":"video","width":64,"height":48}]})", "", 0);
    use_tools(dir_.file(q("no-ffmpeg")), ok.path());
    kf_test::ChdirGuard here(dir_.path());
    EXPECT_EQ(heif_size(q("photo.heic")), std::make_pair(64, 48));
    EXPECT_EQ(ok.args(), (QStringList{q("-v"), q("error"), q("-show_stream_groups"), q("-show_streams"), q("-of"),
                                      q("json"), photo_}));

    const std::string long_err = std::string(150, 'a') + std::string(150, 'b');
    const struct {
        const char* name;
        std::string err;
        int rc;
        std::string kind;
        QString message;
    } rows[] = {
        {"error text trimmed", "  something broke\n\n", 1, "ValueError", q("something broke")},
        {"no error text", "   \n", 1, "ValueError", q("ffprobe failed")},
        {"the last 200 characters", long_err, 1, "ValueError", QString::fromStdString(long_err.substr(100))},
        {"FFprobe older than 7", "Unrecognized option 'show_stream_groups'.\n"
                                 "Error splitting the argument list: Option not found\n",
         1, "NotAVideo", q(HEIF_NEEDS_FFMPEG_7)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        kf_test::TempDir d;
        const kf_test::FakeProbe probe(d, "", r.err, r.rc);
        use_tools(dir_.file(q("no-ffmpeg")), probe.path());
        const auto [kind, message] = kf_test::raised([&] { heif_size(photo_); });
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(message, r.message);
    }
}

// What the photo probe makes of those failures: the too-old sentence
// reaches the user unchanged, anything else is "not a photo".
TEST_F(HeifFakeTools, ProbeOfAHeicThroughFakeProbes) {
    {
        kf_test::TempDir d;
        const kf_test::FakeProbe old(d, "", "Unrecognized option 'show_stream_groups'.\n", 1);
        use_tools(dir_.file(q("no-ffmpeg")), old.path());
        const auto [kind, message] = kf_test::raised([&] { probe_photo(photo_); });
        EXPECT_EQ(kind, "NotAVideo");
        EXPECT_EQ(message, q(HEIF_NEEDS_FFMPEG_7));
    }
    {
        kf_test::TempDir d;
        const kf_test::FakeProbe broken(d, "", "Invalid data found when processing input\n", 1);
        use_tools(dir_.file(q("no-ffmpeg")), broken.path());
        const auto [kind, message] = kf_test::raised([&] { probe_photo(photo_); });
        EXPECT_EQ(kind, "NotAVideo");
        // FFprobe's own words are for the diagnostic log.
        EXPECT_EQ(message, q("Not a photo Krono Frame can read. The file may be damaged, or be a kind of picture "
                             "Krono Frame does not know."));
    }
    {
        // A killed FFprobe is no answer.
        kf_test::TempDir d;
        const kf_test::FakeProbe killed(d, R"({"streams":[{"codec_type":"video","width":64,"height":48}]})", "", 0, 9);
        use_tools(dir_.file(q("no-ffmpeg")), killed.path());
        const auto [kind, message] = kf_test::raised([&] { probe_photo(photo_); });
        EXPECT_EQ(kind, "NotAVideo");
        EXPECT_TRUE(message.startsWith(q("Not a photo Krono Frame can read. ")));
    }
    {
        // Size from FFprobe, no EXIF in the file: the HEIF record.
        kf_test::TempDir d;
        const kf_test::FakeProbe ok(d, R"({"streams":[{"codec_type":"video","width":64,"height":48}]})", "", 0);
        use_tools(dir_.file(q("no-ffmpeg")), ok.path());
        const MediaInfo m = probe_photo(photo_);
        EXPECT_EQ(m.width, 64);
        EXPECT_EQ(m.height, 48);
        EXPECT_EQ(m.coded_width, 64);
        EXPECT_EQ(m.vcodec, q("heif"));
        EXPECT_EQ(m.fmt_long, q("HEIF photo"));
        EXPECT_EQ(m.pix_fmt, q("RGB"));
        EXPECT_EQ(m.nb_frames, 1);
        EXPECT_TRUE(m.tags.empty());
        EXPECT_TRUE(m.probe_notes.isEmpty());
        EXPECT_EQ(m.hints.value(q("orientation")).toLongLong(), 1);
    }
}

// A photo that cannot be decoded is told in words: what is damaged and
// what to do. The stand-in photo is no HEIC at all, so our box reader finds
// its header damaged whatever the tools say; their words and the box
// reader's go to the diagnostic log. Regression: the tool's line ended the
// sentence ("... could not be decoded: Invalid NAL unit size (1013216621 >
// 14...").
TEST_F(HeifFakeTools, DecodeFailures) {
    const std::string single = R"({"streams":[{"codec_type":"video","width":5,"height":4}]})";
    const QString header =
        q("This HEIC photo could not be decoded: its header is damaged. Copy the photo from the phone or camera again.");
    const QString no_meta = q("the file has no readable item table (its \"meta\" box).");
    const struct {
        const char* name;
        std::string probe_out;
        std::string probe_err;
        int probe_rc;
        std::string version;
        std::string err;
        int rc;
        std::string kind;
        QString message;
        QString detail;
    } rows[] = {
        {"FFmpeg fails", single, "", 0, "ffmpeg version 7.1 Copyright", "  Invalid data found\n", 1, "ValueError",
         header, no_meta + q("\nInvalid data found")},
        {"FFmpeg fails silently", single, "", 0, "ffmpeg version 7.1 Copyright", "", 1, "ValueError", header,
         no_meta},
        {"no picture written", single, "", 0, "ffmpeg version 7.1 Copyright", "", 0, "ValueError", header, no_meta},
        {"the decoder's words go to the log", single, "", 0, "ffmpeg version 7.1 Copyright",
         "[hevc @ 0x55e8f0c1a2c0] Invalid NAL unit size (1013216621 > 14154).\n", 1, "ValueError", header,
         no_meta + q("\n[hevc @ 0x55e8f0c1a2c0] Invalid NAL unit size (1013216621 > 14154).")},
        {"FFmpeg older than 7", single, "", 0, "ffmpeg version 6.1.1 Copyright (c) 2000-2023",
         "moov atom not found\n", 1, "NotAVideo", q(HEIF_NEEDS_FFMPEG_7), QString()},
        {"an unnamed build that fails", single, "", 0, "ffmpeg version N-113000-gabcdef Copyright", "boom\n", 1,
         "ValueError", header, no_meta + q("\nboom")},
        {"FFprobe older than 7", "", "Unrecognized option 'show_stream_groups'.\n", 1, "ffmpeg version 6.1",
         "", 0, "NotAVideo", q(HEIF_NEEDS_FFMPEG_7), QString()},
        {"FFprobe fails", "", " Invalid data found when processing input\n", 1, "ffmpeg version 7.1", "", 0,
         "ValueError", header, no_meta + q("\nInvalid data found when processing input")},
        {"a grid FFprobe does not place",
         R"({"stream_groups":[{"components":[{"width":100,"height":40,"subcomponents":[{"stream_index":3}]}]}]})", "",
         0, "ffmpeg version 7.1", "", 0, "ValueError",
         q("This HEIC photo could not be decoded: FFprobe reported a tile it does not place."), QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        stamp_engine::reset_tool_caches();  // forget the last row's version line
        kf_test::TempDir d;
        const kf_test::FakeProbe probe(d, r.probe_out, r.probe_err, r.probe_rc);
        use_tools(fake_ffmpeg(r.version, r.err, r.rc), probe.path());
        try {
            _ffmpeg_decode(photo_);
            ADD_FAILURE() << "decoded";
        } catch (const stamp_engine::Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_EQ(e.message(), r.message);
            EXPECT_EQ(e.detail(), r.detail);
        }
        EXPECT_TRUE(heic_folders(tmp_).isEmpty());
    }
}

TEST_F(HeifFakeTools, DecodeCommandAndItsFolder) {
    // A real PNG for the fake to hand back.
    const QString png = dir_.file(q("given.png"));
    kf_test::asymmetric_picture(5, 4).pngsave(png.toStdString().c_str());
    const kf_test::FakeProbe probe(probe_dir_, R"({"streams":[{"codec_type":"video","width":5,"height":4}]})", "", 0);
    use_tools(fake_ffmpeg("ffmpeg version 7.1", "", 0, png), probe.path());
    kf_test::ChdirGuard here(dir_.path());

    const Picture pic = _ffmpeg_decode(q("photo.heic"));
    EXPECT_EQ(pic.width(), 5);
    EXPECT_EQ(pic.height(), 4);
    EXPECT_EQ(pic.format_name(), q("HEIF"));
    EXPECT_TRUE(pic.exif().empty());  // the file has no Exif item
    // The pixels are in memory: the PNG and its folder are gone.
    EXPECT_EQ(pic.pixel(0, 0), (Rgba{30, 45, 60, 255}));

    EXPECT_EQ(probe.args(), (QStringList{q("-v"), q("error"), q("-show_stream_groups"), q("-show_streams"), q("-of"),
                                         q("json"), photo_}));
    QStringList args = kf_test::read_lines(tools_.file(q("args")));
    QString out = kf_test::read_lines(tools_.file(q("png"))).value(0);
    EXPECT_EQ(args, (QStringList{q("-hide_banner"), q("-nostdin"), q("-loglevel"), q("error"), q("-i"), photo_,
                                 q("-frames:v"), q("1"), q("-update"), q("1"), out}));
    EXPECT_TRUE(out.startsWith(tmp_ + q("/kronoframe_heic_")));
    EXPECT_TRUE(out.endsWith(q("/p.png")));
    EXPECT_FALSE(QFileInfo::exists(out));

    // A grid: the layout FFprobe reports becomes the filter graph.
    kf_test::TempDir d;
    const kf_test::FakeProbe grid(d, R"({"stream_groups":[{"streams":[{"index":1},{"index":2}],
        "components":[{"width":5,"height":4,"subcomponents":[
            {"stream_index":0,"tile_horizontal_offset":0,"tile_vertical_offset":0},
            {"stream_index":1,"tile_horizontal_offset":4,"tile_vertical_offset":0}]}]}]})", "", 0);
    use_tools(fake_ffmpeg("ffmpeg version 7.1", "", 0, png), grid.path());
    EXPECT_EQ(_ffmpeg_decode(photo_).width(), 5);
    args = kf_test::read_lines(tools_.file(q("args")));
    out = kf_test::read_lines(tools_.file(q("png"))).value(0);
    EXPECT_EQ(args, (QStringList{q("-hide_banner"), q("-nostdin"), q("-loglevel"), q("error"), q("-noautorotate"),
                                 q("-i"), photo_, q("-filter_complex"),
                                 q("[0:1][0:2]xstack=inputs=2:layout=0_0|4_0:fill=black,crop=5:4:0:0:exact=1[pic]"),
                                 q("-map"), q("[pic]"), q("-frames:v"), q("1"), q("-update"), q("1"), out}));
}

// Real HEIC photos from heif-enc, read by the built FFmpeg.
class HeifReal : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        kf_test::BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        if (!QFileInfo(HEIF_ENC).isExecutable()) GTEST_SKIP() << "heif-enc is missing";
        tmp_ = dir_.file(q("tmp"));
        ASSERT_TRUE(QDir().mkpath(tmp_));
        tmp_guard_.emplace("TMPDIR", tmp_.toStdString());
    }
    void TearDown() override {
        if (!tmp_.isEmpty()) {
            EXPECT_TRUE(heic_folders(tmp_).isEmpty());
        }
        tmp_guard_.reset();
        kf_test::BuiltToolsTest::TearDown();
    }
    // A HEIC made by heif-enc from a picture file (PNG or JPEG).
    QString heic(const QString& source, const QString& name) {
        const QString out = dir_.file(name);
        const auto r = stamp_engine::_run({HEIF_ENC, q("-q"), q("90"), source, q("-o"), out}, 60);
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return out;
    }
    QString png(const QString& name, int w, int h) {
        const QString path = dir_.file(name);
        kf_test::asymmetric_picture(w, h).pngsave(path.toStdString().c_str());
        return path;
    }

    // The coded picture of a heif-enc HEIC made from pic.
    Coded coded(const Picture& pic, const QString& name) {
        const QString source = dir_.file(name + q(".png"));
        pic.write_png(source);
        QFile f(heic(source, name + q(".heic")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const auto c = coded_of(f.readAll().toStdString());
        EXPECT_TRUE(c) << "heif-enc's layout changed";
        return c.value_or(Coded{});
    }
    QString write(const QString& name, const std::string& bytes) { return write_bytes(dir_.file(name), bytes); }
    // A grid of a red tile and a blue one side by side, cropped to w x h.
    HeifRecipe red_blue_grid(int w, int h) {
        HeifRecipe recipe;
        recipe.tiles = {coded(Picture::blank(64, 64, q("RGB"), RED), q("red")),
                        coded(Picture::blank(64, 64, q("RGB"), BLUE), q("blue"))};
        recipe.columns = 2;
        recipe.out_w = w;
        recipe.out_h = h;
        return recipe;
    }

    // Each of the points (x, y) of a w x h source with the colour it has
    // there, found where the model says it lands in pic.
    void expect_landed(const Picture& pic, int w, int h, const std::vector<Op>& ops,
                       const std::vector<std::pair<std::pair<int, int>, Rgba>>& points) {
        const Landing size = land(0, 0, w, h, ops);
        ASSERT_EQ(pic.width(), size.w);
        ASSERT_EQ(pic.height(), size.h);
        for (const auto& [xy, colour] : points) {
            const Landing at = land(xy.first, xy.second, w, h, ops);
            const Rgba got = pic.pixel(at.x, at.y);
            EXPECT_TRUE(near(got, colour)) << "source (" << xy.first << "," << xy.second << ") shown at (" << at.x
                                           << "," << at.y << "): " << show(got) << ", want " << show(colour);
        }
    }

    QString tmp_;
    std::optional<kf_test::EnvGuard> tmp_guard_;
};

TEST_F(HeifReal, PlainHeicSizeDecodeAndProbe) {
    const QString photo = heic(png(q("src.png"), 96, 64), q("plain.heic"));
    EXPECT_EQ(heif_size(photo), std::make_pair(96, 64));

    const Picture pic = _ffmpeg_decode(photo);
    EXPECT_EQ(pic.width(), 96);
    EXPECT_EQ(pic.height(), 64);
    EXPECT_EQ(pic.format_name(), q("HEIF"));
    EXPECT_TRUE(pic.exif().empty());

    const MediaInfo m = probe_photo(photo);
    EXPECT_EQ(m.width, 96);
    EXPECT_EQ(m.height, 64);
    EXPECT_EQ(m.vcodec, q("heif"));
    EXPECT_EQ(m.fmt_long, q("HEIF photo"));
    EXPECT_EQ(m.pix_fmt, q("RGB"));
    EXPECT_TRUE(m.tags.empty());

    // _open hands HEIC to FFmpeg, whatever the case of the extension.
    const QString upper = dir_.file(q("PLAIN.HEIC"));
    ASSERT_TRUE(QFile::copy(photo, upper));
    EXPECT_EQ(_open(upper).format_name(), q("HEIF"));
}

// A picture smaller than one coding unit is stored as a grid of one tile
// with the picture cropped from it: the size is the grid's, not the tile's,
// and so is the decoded picture.
TEST_F(HeifReal, GridSizeIsTheWholePicture) {
    const QString source = dir_.file(q("small.png"));
    quarters(30, 20).write_png(source);
    const QString photo = heic(source, q("small.heic"));
    const auto r = stamp_engine::_run({kf_test::built_ffprobe(), q("-v"), q("error"), q("-show_streams"), q("-of"),
                                       q("json"), photo}, 60);
    ASSERT_TRUE(r.stdout.contains(q("\"width\": 64"))) << "heif-enc no longer makes a grid here";
    EXPECT_EQ(heif_size(photo), std::make_pair(30, 20));
    EXPECT_EQ(probe_photo(photo).width, 30);

    const Picture pic = _ffmpeg_decode(photo);
    expect_landed(pic, 30, 20, {}, {{{4, 4}, RED}, {{25, 4}, GREEN}, {{4, 15}, BLUE}, {{25, 15}, YELLOW}});
}

// Phones store a photo as a grid of tiles; the decode must give the whole
// grid, cropped to the picture, not its first tile.
TEST_F(HeifReal, TileGridDecodesAsOnePicture) {
    const QString photo = write(q("tiled.heic"), heif_file(red_blue_grid(100, 40)));

    EXPECT_EQ(heif_size(photo), std::make_pair(100, 40));
    const Picture pic = _ffmpeg_decode(photo);
    expect_landed(pic, 100, 40, {}, {{{5, 5}, RED}, {{63, 39}, RED}, {{64, 0}, BLUE}, {{99, 39}, BLUE}});
}

// The tiles name their streams by their place in the group: with another
// picture's stream first, the tiles are still the ones joined.
TEST_F(HeifReal, TileGridAfterAnotherPictureJoinsItsOwnTiles) {
    HeifRecipe recipe = red_blue_grid(128, 64);
    recipe.thumbnail = coded(Picture::blank(64, 64, q("RGB"), WHITE), q("white"));
    const QString photo = write(q("thumbed.heic"), heif_file(recipe));
    const auto r = stamp_engine::_run({kf_test::built_ffprobe(), q("-v"), q("error"), q("-show_stream_groups"),
                                       q("-of"), q("json"), photo}, 60);
    ASSERT_TRUE(r.stdout.contains(q("\"index\": 1"))) << "the tiles' streams start at 0 after all";

    const Picture pic = _ffmpeg_decode(photo);
    expect_landed(pic, 128, 64, {}, {{{10, 30}, RED}, {{100, 30}, BLUE}});
}

// A 2 x 2 grid turned by a quarter: the tiles are joined and cropped
// first, then the whole picture is turned, not each tile.
TEST_F(HeifReal, TurnedTileGrid) {
    HeifRecipe recipe;
    recipe.tiles = {coded(Picture::blank(64, 64, q("RGB"), RED), q("red")),
                  coded(Picture::blank(64, 64, q("RGB"), GREEN), q("green")),
                  coded(Picture::blank(64, 64, q("RGB"), BLUE), q("blue")),
                  coded(Picture::blank(64, 64, q("RGB"), YELLOW), q("yellow"))};
    recipe.columns = 2;
    // Odd sides: the crop must not round them down to even.
    recipe.out_w = 99;
    recipe.out_h = 77;
    recipe.props = {irot_box(1)};
    const QString photo = write(q("turned_grid.heic"), heif_file(recipe));

    EXPECT_EQ(heif_size(photo), std::make_pair(77, 99));
    EXPECT_EQ(probe_photo(photo).width, 77);
    const Picture pic = _ffmpeg_decode(photo);
    expect_landed(pic, 99, 77, {Op::Turn},
                  {{{0, 0}, RED}, {{98, 0}, GREEN}, {{0, 76}, BLUE}, {{98, 76}, YELLOW}, {{70, 70}, YELLOW}});
}

// Every turn and mirror the container can ask for, and the order of a
// mirror and a turn, shown on a picture of four flat quarters.
TEST_F(HeifReal, TurnsAndMirrorsLandEveryPixelRight) {
    const Coded picture = coded(quarters(96, 64), q("quarters"));
    const struct {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"irot 90", {Op::Turn}},
        {"irot 180", {Op::Turn, Op::Turn}},
        {"irot 270", {Op::Turn, Op::Turn, Op::Turn}},
        {"imir left-right", {Op::MirrorLeftRight}},
        {"imir top-bottom", {Op::MirrorTopBottom}},
        {"irot 90 then imir left-right", {Op::Turn, Op::MirrorLeftRight}},
        {"imir left-right then irot 90", {Op::MirrorLeftRight, Op::Turn}},
        {"irot 270 then imir top-bottom", {Op::Turn, Op::Turn, Op::Turn, Op::MirrorTopBottom}},
    };
    const std::vector<std::pair<std::pair<int, int>, Rgba>> points = {
        {{24, 16}, RED}, {{72, 16}, GREEN}, {{24, 48}, BLUE}, {{72, 48}, YELLOW}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe recipe;
        recipe.tiles = {picture};
        recipe.grid = false;
        recipe.props = props_for(c.ops);
        const QString photo = write(q("t%1.heic").arg(++n), heif_file(recipe));
        const Landing size = land(0, 0, 96, 64, c.ops);
        EXPECT_EQ(heif_size(photo), std::make_pair(size.w, size.h));
        expect_landed(_ffmpeg_decode(photo), 96, 64, c.ops, points);
    }
}

TEST_F(HeifReal, ExifIsReadAndItsOrientationNeutralised) {
    using kf_test::exif_ascii;
    const QByteArray block = kf_test::exif_block(
        {kf_test::exif_short(T_ORIENT, 6)},
        {exif_ascii(T_ORIGINAL, "2026:10:16 14:30:05"), exif_ascii(T_OFF_ORIGINAL, "-04:00")});
    const QString jpg = kf_test::write_exif_jpeg(dir_.file(q("src.jpg")), block, 96, 64);
    const QString photo = heic(jpg, q("exif.heic"));
    ASSERT_FALSE(heif_exif(photo).empty()) << "heif-enc carried no EXIF over";

    // The EXIF orientation does not count for HEIF: the stored size stays.
    const MediaInfo m = probe_photo(photo);
    EXPECT_EQ(m.width, 96);
    EXPECT_EQ(m.height, 64);
    EXPECT_EQ(m.hints.value(q("orientation")).toLongLong(), 1);
    EXPECT_EQ(m.tags.at(q("exif_time")), q("2026-10-16T14:30:05"));
    EXPECT_EQ(m.tags.at(q("exif_offset")), q("-04:00"));
    EXPECT_EQ(m.tags.at(q("exif_tag")), q("DateTimeOriginal"));

    const Picture pic = _ffmpeg_decode(photo);
    EXPECT_EQ(pic.width(), 96);
    EXPECT_EQ(pic.height(), 64);
    const Exif exif = pic.exif();
    EXPECT_EQ(exif.get(T_ORIENT), ExifValue{std::int64_t{1}});
    EXPECT_EQ(_exif_time(exif).offset, q("-04:00"));  // the rest of the block is kept
}

// A container rotation in a file heif-enc wrote: its pixel-information
// property turned into an "irot" of the same size.
TEST_F(HeifReal, ContainerRotationIsApplied) {
    const QString source = dir_.file(q("wide.png"));
    quarters(96, 64).write_png(source);
    const QString plain = heic(source, q("wide.heic"));
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    const qsizetype at = bytes.indexOf("pixi") - 4;
    ASSERT_GE(at, 0) << "heif-enc wrote no pixel-information property";
    ASSERT_EQ(bytes.mid(at, 4), QByteArray("\0\0\0\x10", 4));
    bytes.replace(at + 4, 12, QByteArray("irot\x01", 5) + QByteArray(7, '\0'));  // a quarter turn
    const QString turned = write(q("turned.heic"), bytes.toStdString());

    EXPECT_EQ(heif_size(turned), std::make_pair(64, 96));
    const Picture pic = _ffmpeg_decode(turned);
    expect_landed(pic, 96, 64, {Op::Turn}, {{{24, 16}, RED}, {{72, 16}, GREEN}, {{24, 48}, BLUE}, {{72, 48}, YELLOW}});
}

// A HEIC photo with a run of scrambled bytes in its middle still decodes:
// FFmpeg complains ("The cu_qp_delta -33 is outside the valid range") and
// fills in what it could not decode. Its copy was told as a plain success;
// it is saved with the warning a video in that state gets, as a damaged
// JPEG is. An undamaged HEIC, a single picture or a grid of tiles, gets no
// word.
TEST_F(HeifReal, ADamagedHeicIsSavedWithTheDamagedPictureWarning) {
    const QString scene =
        make(q("scene.png"), {q("-f"), q("lavfi"), q("-i"), q("testsrc2=size=320x192"), q("-frames:v"), q("1")});
    const QString whole = heic(scene, q("whole.heic"));
    QFile f(whole);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::string bytes = f.readAll().toStdString();
    f.close();
    for (std::size_t i = bytes.size() / 2, end = i + bytes.size() / 8; i < end; ++i)
        bytes[i] = char((static_cast<unsigned char>(bytes[i]) * 7 + 13) & 0xff);
    const QString broken = write(q("broken.heic"), bytes);
    const QString tiled = write(q("tiled.heic"), heif_file(red_blue_grid(100, 40)));

    const struct {
        const char* name;
        QString photo;
        bool warned;
    } cases[] = {{"whole", whole, false}, {"tiled", tiled, false}, {"broken", broken, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaInfo info = probe_photo(c.photo);
        const stamp_engine::JobResult r =
            run_photo_job(info, detect_photo_start(info), stamp_engine::StampSettings{},
                          {.out_path = dir_.file(q(c.name) + q("_stamped.jpg"))});
        EXPECT_EQ(r.warnings, c.warned ? QStringList{stamp_engine::DAMAGED_PICTURE_WARNING} : QStringList{});
        EXPECT_EQ(Picture::open(r.output).width(), info.width);
    }
}
