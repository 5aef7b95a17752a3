// test-labels: unit
// The HEIF box reader: HEIF files are built byte by byte in the test, with
// the item-location layouts real encoders write and the broken ones a
// crafted file can hold. Every malformed input must give "no EXIF".
#include "photo_engine/heif_boxes.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace photo_engine;

namespace {

// v as n bytes, most significant first. With n of 0 the result is empty, which is how a field of
// size 0 vanishes from a layout. Bytes from the ninth up are written as zero because shifting a
// 64-bit value by 64 or more is undefined; the layout with 15-byte fields needs this. A value too
// big for n loses its high bytes.
std::string be(std::uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += i >= 8 ? '\0' : static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// The size field counts its own 8-byte header: box("aaaa", "12") starts with the size 10.
std::string box(const std::string& type, const std::string& payload) {
    return be(8 + payload.size(), 4) + type + payload;
}

// The form for sizes beyond 32 bits: the size field holds the marker 1 and the real size follows
// the type in 8 bytes, which makes the header 16 bytes long.
std::string large_box(const std::string& type, const std::string& payload) {
    return be(1, 4) + type + be(16 + payload.size(), 8) + payload;
}

// The version byte and three zero flag bytes that open the payload of a versioned box.
std::string full(int version) { return be(version, 1) + be(0, 3); }

// Versions 0 and 1 have no item type field, so type is dropped and such an entry cannot announce
// an Exif item. Version 2 writes a 16-bit ID and version 3 a 32-bit one, so an ID like 70000 needs
// version 3.
std::string infe(int version, std::uint32_t id, const std::string& type) {
    if (version < 2) return box("infe", full(version) + be(id, 2) + be(0, 2) + std::string("name\0", 5));
    return box("infe", full(version) + be(id, version == 2 ? 2 : 4) + be(0, 2) + type +
                           std::string("\0", 1));
}

// The TIFF structure the Exif item carries, and the block the reader
// should give for it.
const std::string TIFF = std::string("II*\0\x08\0\0\0", 8) + "tiff-body-bytes";
const std::string BLOCK = std::string("Exif\0\0", 6) + TIFF;
// The Exif item's payload as phones write it: TIFF header offset 6, then
// the "Exif\0\0" marker, then the TIFF structure.
const std::string PAYLOAD = be(6, 4) + BLOCK;

struct Extent {
    std::uint64_t offset = 0;  // relative to the payload's position in the file
    std::uint64_t length = 0;
};

// The knobs of make_heif. The defaults give a well-formed file whose EXIF reads back as BLOCK, so
// a test changes just the fields its case is about. The four sizes are byte widths that share a
// byte in pairs, so each must lie between 0 and 15.
struct Layout {
    int iloc_version = 1;
    int offset_size = 4;
    int length_size = 4;
    int base_size = 0;
    int index_size = 0;
    std::uint32_t exif_id = 2;
    std::string exif_type = "Exif";
    int infe_version = 2;
    std::uint32_t infe_count = 0;  // 0: the real count
    std::vector<Extent> extents = {{0, 0}};  // length 0 here: the payload's size
    bool base_carries_position = false;      // the payload position in base offset
    bool large_meta = false;
    bool large_mdat = false;
    bool mdat_to_end = false;  // mdat with size 0
    std::string payload = PAYLOAD;
};

// A minimal HEIF: ftyp, meta (hdlr, iinf with a picture item and the Exif
// item, iloc locating both), mdat with the Exif payload.
std::string make_heif(const Layout& l) {
    // 24 bytes in all: the 8-byte header, the brand, a zero version and two compatible brands.
    // OnlyTheFirstFourMiBHoldTheBoxes splits a file at exactly this length.
    const std::string ftyp = box("ftyp", std::string("heic") + be(0, 4) + "mif1heic");
    // Builds the whole file as if the payload began at payload_at, and returns it with the
    // position where the payload really begins.
    auto build = [&](std::uint64_t payload_at) {
        // Versions 1 and 2 alone carry a construction method per item and an index size. In the
        // others that half byte is written as 0.
        const bool v12 = l.iloc_version == 1 || l.iloc_version == 2;
        const int id_bytes = l.iloc_version < 2 ? 2 : 4;
        // Two widths share each byte: offset and length sizes of 4 give 0x44. The item count that
        // follows is as wide as the item IDs, 16 bits below version 2 and 32 bits from there on.
        std::string iloc = full(l.iloc_version) +
                           be((l.offset_size << 4) | l.length_size, 1) +
                           be((l.base_size << 4) | (v12 ? l.index_size : 0), 1) + be(2, id_bytes);
        // The picture item 1 first, pointing at nothing useful.
        iloc += be(1, id_bytes);
        // Construction method 0: offsets count from the start of the file.
        if (v12) iloc += be(0, 2);
        // A zero data reference index, the base offset, then a count of one extent.
        iloc += be(0, 2) + be(0, l.base_size) + be(1, 2);
        if (v12 && l.index_size) iloc += be(0, l.index_size);
        iloc += be(0, l.offset_size) + be(1, l.length_size);
        // Then the Exif item.
        iloc += be(l.exif_id, id_bytes);
        if (v12) iloc += be(0, 2);
        // The payload position goes either into the base or into each extent's offset, never both,
        // because a reader adds the two. With an offset size of 0 the extent has no offset field,
        // so the base must carry it.
        const std::uint64_t base = l.base_carries_position ? payload_at : 0;
        iloc += be(0, 2) + be(base, l.base_size) + be(l.extents.size(), 2);
        for (const Extent& e : l.extents) {
            if (v12 && l.index_size) iloc += be(0, l.index_size);
            iloc += be(e.offset + (l.base_carries_position ? 0 : payload_at), l.offset_size);
            // A length of 0 in the Extent stands for the payload's size. To get a file without any
            // length, a case sets length_size to 0, which drops the field.
            iloc += be(e.length ? e.length : l.payload.size(), l.length_size);
        }
        std::string entries = infe(2, 1, "hvc1") + infe(l.infe_version, l.exif_id, l.exif_type);
        const std::string iinf = box("iinf", full(0) + be(l.infe_count ? l.infe_count : 2, 2) + entries);
        const std::string hdlr = box("hdlr", full(0) + be(0, 4) + "pict" + std::string(13, '\0'));
        const std::string meta_payload = full(0) + hdlr + iinf + box("iloc", iloc);
        const std::string meta = l.large_meta ? large_box("meta", meta_payload) : box("meta", meta_payload);
        std::string mdat;
        // Size 0 means that the box runs to the end of the file, which works here because mdat is
        // the last box.
        if (l.mdat_to_end) mdat = be(0, 4) + "mdat" + l.payload;
        else if (l.large_mdat) mdat = large_box("mdat", l.payload);
        else mdat = box("mdat", l.payload);
        // The large header has 16 bytes instead of 8. mdat_to_end takes precedence over
        // large_mdat, so the same precedence has to hold here or the item location would be 8
        // bytes off.
        const std::size_t header = l.large_mdat && !l.mdat_to_end ? 16 : 8;
        return std::pair{ftyp + meta + mdat, ftyp.size() + meta.size() + header};
    };
    // Two passes, because iloc comes before the payload whose position it stores. The field widths
    // do not depend on the value, so the meta box has the same length in both passes and the
    // position measured in the first is right for the second.
    const auto first = build(0);
    return build(first.second).first;
}

// The reader over a buffer taken as the whole file, without touching disk.
std::string exif_of_bytes(const std::string& file) {
    // Only this much is searched for boxes, while the payload may lie anywhere in the file.
    const std::string_view head = std::string_view(file).substr(0, HEIF_HEAD_BYTES);
    const auto extent = heif_exif_extent(head);
    // The offset comes from the file and may be anything. This check has to come before the next
    // two lines: the subtraction would wrap around for an offset past the end, and substr would
    // throw.
    if (!extent || extent->offset >= file.size()) return {};
    // The claimed length is cut to what the file still holds and to the cap, so a huge claim reads
    // to the end of the file or to the cap, whichever comes first.
    const std::uint64_t n = std::min({extent->length, file.size() - extent->offset, HEIF_EXIF_MAX});
    return heif_exif_block(std::string_view(file).substr(extent->offset, n));
}

// The file object closes on return, so the bytes are on disk when the caller reads them. Opening
// for writing alone truncates, which lets a test use one name again and again.
QString write_bytes(const kf_test::TempDir& dir, const QString& name, const std::string& bytes) {
    const QString path = dir.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

}  // namespace

TEST(HeifBoxes, FindsExifAcrossItemLocationLayouts) {
    struct Case {
        int version, offset_size, length_size, base_size, index_size;
        bool in_base;
    };
    // The columns are the iloc version, the widths of offset, length, base and index, and whether
    // the base holds the position. The rows with an offset width of 0 work only through the base,
    // and the 3-byte row shows that widths need not be 4 or 8.
    const Case cases[] = {
        {0, 4, 4, 0, 0, false}, {1, 4, 4, 0, 0, false}, {2, 4, 4, 0, 0, false},
        {0, 8, 8, 0, 0, false}, {1, 8, 4, 0, 4, false}, {2, 4, 8, 4, 4, false},
        {0, 0, 4, 4, 0, true},  {1, 0, 4, 8, 0, true},  {2, 0, 8, 8, 8, true},
        {1, 4, 4, 8, 2, true},  {0, 3, 3, 0, 0, false}, {2, 4, 4, 0, 8, false},
        {3, 4, 4, 0, 4, false},  // unknown version: index size ignored, 32-bit counts
    };
    kf_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "iloc v" << c.version << " off " << c.offset_size
                                        << " len " << c.length_size << " base " << c.base_size
                                        << " index " << c.index_size);
        Layout l;
        l.iloc_version = c.version;
        l.offset_size = c.offset_size;
        l.length_size = c.length_size;
        l.base_size = c.base_size;
        l.index_size = c.index_size;
        l.base_carries_position = c.in_base;
        const std::string file = make_heif(l);
        EXPECT_EQ(exif_of_bytes(file), BLOCK);
        // Each layout is read twice, in memory and from disk, so that the two ways to the block
        // are held to the same answer.
        EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("a.heic"), file)), BLOCK);
    }
}

TEST(HeifBoxes, OutcomeTable) {
    struct Case {
        const char* name;
        Layout layout;
        std::string expected;
    };
    // Starts from the default Layout, so a row shows nothing but its departure from a good file.
    auto with = [](auto change) {
        Layout l;
        change(l);
        return l;
    };
    const std::string tiff_mm = std::string("MM\0*\0\0\0\x08", 8) + "be-body";
    // Three times the cap of 1 MiB, so that the cap and not the end of the file ends the read.
    const std::string big(3 * 1024 * 1024, 'x');
    // The payload's first four bytes say how far behind them the TIFF structure starts, and the
    // block has its "Exif" marker even where the payload had none, as with prefix 0. In the capped
    // case the prefix counts towards the cap, so the block is 4 bytes shorter than HEIF_EXIF_MAX.
    const Case cases[] = {
        {"offset prefix 0", with([](Layout& l) { l.payload = be(0, 4) + TIFF; }), BLOCK},
        {"big-endian TIFF",
         with([&](Layout& l) { l.payload = be(0, 4) + tiff_mm; }),
         std::string("Exif\0\0", 6) + tiff_mm},
        {"TIFF offset past payload", with([](Layout& l) { l.payload = be(900, 4) + BLOCK; }), ""},
        {"TIFF offset huge", with([](Layout& l) { l.payload = be(0xffffffff, 4) + BLOCK; }), ""},
        {"no TIFF magic", with([](Layout& l) { l.payload = be(0, 4) + "XX*\0garbage"; }), ""},
        {"payload under 8 bytes", with([](Layout& l) { l.payload = be(0, 4) + "II*"; }), ""},
        {"no Exif item", with([](Layout& l) { l.exif_type = "mime"; }), ""},
        {"Exif infe version 1 passed over", with([](Layout& l) { l.infe_version = 1; }), ""},
        {"Exif infe version 3", with([](Layout& l) { l.infe_version = 3; }), BLOCK},
        {"item id 0", with([](Layout& l) { l.exif_id = 0; }), BLOCK},
        {"item id above 16 bits", with([](Layout& l) { l.exif_id = 70000; l.infe_version = 3; l.iloc_version = 2; }), BLOCK},
        {"two extents: first only",
         with([](Layout& l) { l.extents = {{0, PAYLOAD.size() - 4}, {0, PAYLOAD.size()}}; }),
         BLOCK.substr(0, BLOCK.size() - 4)},
        {"no extent", with([](Layout& l) { l.extents = {}; }), ""},
        {"extent length 0 reads nothing", with([](Layout& l) { l.extents = {{0, 0}}; l.payload = PAYLOAD; l.length_size = 0; }), ""},
        {"extent past end of file", with([](Layout& l) { l.extents = {{100000, 0}}; }), ""},
        {"extent offset at 2^64-1", with([](Layout& l) { l.offset_size = 8; l.extents = {{0xffffffffffffffffULL - 500, 0}}; }), ""},
        {"base + offset overflows",
         with([](Layout& l) { l.base_carries_position = true; l.base_size = 8; l.offset_size = 8;
                              // With the base at payload position P, the sum P + 2^64 - 16 would
                              // wrap to P - 16. That lies inside the file, so a test against the
                              // file's end alone could not catch it.
                              l.extents = {{0xfffffffffffffff0ULL, 0}}; }), ""},
        {"huge length reads to end of file", with([](Layout& l) { l.length_size = 8; l.extents = {{0, 0xffffffffffffULL}}; }), BLOCK},
        {"huge length capped at 1 MiB",
         with([&](Layout& l) { l.length_size = 8; l.payload = PAYLOAD + big; l.extents = {{0, 0xffffffffffffffffULL}}; }),
         (BLOCK + big).substr(0, HEIF_EXIF_MAX - 4)},
        {"large meta box", with([](Layout& l) { l.large_meta = true; }), BLOCK},
        {"large mdat box", with([](Layout& l) { l.large_mdat = true; }), BLOCK},
        {"mdat of size 0 runs to the end", with([](Layout& l) { l.mdat_to_end = true; }), BLOCK},
        {"field sizes of 15 bytes", with([](Layout& l) { l.offset_size = 15; l.length_size = 15; }), BLOCK},
    };
    kf_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_heif(c.layout);
        const std::string got = heif_exif(write_bytes(dir, QStringLiteral("c.heic"), file));
        // Sizes first, then plain truth checks: comparing the strings with EXPECT_EQ would print
        // up to a megabyte when a case fails.
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected);
        EXPECT_TRUE(exif_of_bytes(file) == c.expected);
    }
}

TEST(HeifBoxes, BoxWalkStopsAtBrokenBoxes) {
    struct Case {
        const char* name;
        std::string buf;
        std::vector<std::string> types;
        bool failed;
    };
    // A good box of 10 bytes in front of the broken one. It must still be reported, since the walk
    // gives what it read before the break.
    const std::string a = box("aaaa", "12");
    // Sizes 2 to 7 are smaller than the 8-byte header, and a large size of 15 is smaller than its
    // 16-byte header, so both end the walk. Just one row counts as failed: size 1 promises an
    // 8-byte size field and only 4 bytes follow. A header cut short ends the walk without failure.
    const Case cases[] = {
        {"empty", "", {}, false},
        {"size 0 runs to end", a + be(0, 4) + "zero" + "tail", {"aaaa", "zero"}, false},
        {"size 7 ends walk", a + be(7, 4) + "bad!" + a, {"aaaa"}, false},
        {"size 2 ends walk", a + be(2, 4) + "bad!" + a, {"aaaa"}, false},
        {"runs past end", a + be(400, 4) + "long", {"aaaa"}, false},
        {"largesize below header", a + be(1, 4) + "larg" + be(15, 8), {"aaaa"}, false},
        {"largesize huge", a + be(1, 4) + "larg" + be(0xffffffffffffffffULL, 8), {"aaaa"}, false},
        {"largesize cut off", a + be(1, 4) + "larg" + be(0, 4), {"aaaa"}, true},
        {"header cut off", a + "abc", {"aaaa"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto walk = boxes(c.buf, 0, c.buf.size());
        std::vector<std::string> types;
        while (auto b = walk.next()) {
            // Callers cut the buffer with these positions, so payload, end and buffer size must
            // stay in this order for whatever sizes the boxes claim.
            EXPECT_LE(b->payload, b->end);
            EXPECT_LE(b->end, c.buf.size());
            types.push_back(b->type);
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(walk.failed(), c.failed);
    }
}

TEST(HeifBoxes, NotHeifGivesNoExif) {
    kf_test::TempDir dir;
    // Read as a box header, the first four bytes are the size 0xffd8ffe1, far past the end, so the
    // walk finds nothing. The PNG's 0x89504e47 has the same effect.
    const std::string jpeg = std::string("\xff\xd8\xff\xe1\x00\x10", 6) + "Exif" + std::string(20, '\0');
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + box("IHDR", std::string(13, '\0'));
    EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("a.jpg"), jpeg)), "");
    EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("a.png"), png)), "");
    EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("empty.heic"), "")), "");
    EXPECT_EQ(heif_exif(dir.file(QStringLiteral("missing.heic"))), "");
    EXPECT_EQ(heif_exif(dir.path()), "");  // a folder
    // An ordinary open of a FIFO for reading blocks until a writer appears, and none does here. If
    // the reader did not turn it away, this test would hang instead of failing.
    const QString fifo = dir.file(QStringLiteral("fifo.heic"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(heif_exif(fifo), "");  // refused, not waited on
}

TEST(HeifBoxes, OnlyTheFirstFourMiBHoldTheBoxes) {
    kf_test::TempDir dir;
    // 5 MiB, more than the 4 MiB head, so whatever lies behind this filler is outside the part
    // that is searched for boxes.
    const std::string far(5 * 1024 * 1024, 'f');
    // meta within the head, its payload far beyond it: found.
    Layout l;
    l.payload = far + PAYLOAD;
    // Extent offsets count from the payload's start, so the item begins right behind the filler.
    l.extents = {{far.size(), PAYLOAD.size()}};
    EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("far.heic"), make_heif(l))), BLOCK);
    // A large box before meta reaching past the head: meta is never seen.
    const std::string valid = make_heif(Layout{});
    // The first 24 bytes are the complete ftyp box, header included. The filler box goes in behind
    // it, which moves meta past the 5 MiB mark.
    const std::string ftyp_len = valid.substr(0, 24);
    const std::string file = ftyp_len + box("free", far) + valid.substr(24);
    EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("late.heic"), file)), "");
}

TEST(HeifBoxes, HugeItemCountEndsAtTheLoadedBytes) {
    // An iloc claiming 2^32-1 items, none of them the Exif item.
    Layout l;
    // Version 2 has a 32-bit item count; in version 1 the field holds 16 bits and could not claim
    // this many.
    l.iloc_version = 2;
    // Item 9 is located by iloc, and further down its description is renumbered to 5. The located
    // IDs are then 1 and 9, and the search for 5 cannot end early on a match.
    l.exif_id = 9;
    std::string file = make_heif(l);
    const std::size_t iloc = file.find("iloc");
    ASSERT_NE(iloc, std::string::npos);
    // find() gives the position of the type. Behind its 4 bytes come 4 bytes of version and flags
    // and 2 bytes of field sizes, and then the item count.
    file.replace(iloc + 4 + 6, 4, be(0xffffffff, 4));
    // Renumber the Exif entry so that no located item matches it.
    file.replace(file.find("Exif") - 4, 2, be(5, 2));
    // Nothing after the iloc box, so the walk runs off the loaded bytes
    // instead of meeting garbage in mdat.
    file.resize(file.find("mdat") - 4);
    // Taking the count at its word would mean over four billion rounds. The walk has to stop where
    // the bytes run out.
    EXPECT_EQ(exif_of_bytes(file), "");
}

TEST(HeifBoxes, TruncatedFileAtEveryLength) {
    const std::string valid = make_heif(Layout{});
    kf_test::TempDir dir;
    const QString path = dir.file(QStringLiteral("t.heic"));
    // The upper bound is included, so the last round reads the uncut file.
    for (std::size_t n = 0; n <= valid.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string cut = valid.substr(0, n);
        const std::string got = exif_of_bytes(cut);
        // A cut inside the payload still finds the item; what it gives is
        // the start of the block, or nothing once the TIFF magic is gone.
        EXPECT_TRUE(got.empty() || BLOCK.starts_with(got));
        // Writing a file for each length would be slow, so the disk reader is compared at every
        // sixteenth length and at the full one.
        if (n % 16 == 0 || n == valid.size()) {
            QFile::remove(path);
            EXPECT_EQ(heif_exif(write_bytes(dir, QStringLiteral("t.heic"), cut)), got);
        }
    }
    EXPECT_EQ(exif_of_bytes(valid), BLOCK);
}

TEST(HeifBoxes, MutatedFilesNeverCrashAndGiveABlockOrNothing) {
    std::vector<std::string> seeds;
    // One seed for each known iloc version, with a base and two extents so that edits can hit
    // those fields too. Version 0 has no index size, hence the 0 there.
    for (int v = 0; v < 3; ++v) {
        Layout l;
        l.iloc_version = v;
        l.base_size = 4;
        l.index_size = v ? 4 : 0;
        l.extents = {{0, 0}, {2, 3}};
        seeds.push_back(make_heif(l));
    }
    Layout large;
    large.large_meta = true;
    large.mdat_to_end = true;
    seeds.push_back(make_heif(large));

    // A fixed seed, and the generator's sequence is laid down by the C++ standard, so a failing
    // iteration comes back on the next run.
    std::mt19937 rng(20261221);
    int found = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string buf = seeds[static_cast<std::size_t>(i) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % buf.size();
            switch (rng() % 5) {
            case 0: buf[at] = static_cast<char>(rng()); break;
            case 4: {  // a whole size, count or offset field
                // Half of the words are random, the others lie between 0xfffffffc and 0xffffffff,
                // where adding to a size or an offset is most likely to overflow.
                const std::string word = be(rng() % 2 ? rng() : 0xffffffffu - rng() % 4, 4);
                // Near the end both the replaced range and the word are cut to what is left: at
                // two bytes before the end, two bytes change. The buffer thus keeps its length.
                buf.replace(at, std::min<std::size_t>(4, buf.size() - at), word.substr(0, buf.size() - at));
                break;
            }
            case 1: buf[at] = '\0'; break;
            case 2: buf[at] = '\xff'; break;
            default: buf[at] = '\x01'; break;
            }
        }
        // Comes after the edits because the new length may be 0, and picking a position in an
        // empty buffer would divide by zero.
        if (rng() % 8 == 0) buf.resize(rng() % buf.size());
        const std::string got = exif_of_bytes(buf);
        if (!got.empty()) {
            ++found;
            // A block has at least the 6-byte marker and the 2-byte order mark, which the checks
            // below take apart.
            ASSERT_GE(got.size(), 8u);
            ASSERT_EQ(got.substr(0, 6), std::string("Exif\0\0", 6));
            const std::string magic = got.substr(6, 2);
            ASSERT_TRUE(magic == "II" || magic == "MM");
            // The marker's 6 bytes can be added by the reader, so a block may exceed the input's
            // own bytes by that much and no more.
            ASSERT_LE(got.size(), buf.size() + 6);
        }
    }
    // Most single-byte edits leave the structure intact.
    EXPECT_GT(found, 1000);
}

// The same kind of mutations read from disk by heif_exif itself, which the
// run above mirrors in memory: both must agree, and no block may exceed
// the payload cap however long the mutated extent claims to be.
TEST(HeifBoxes, MutatedFilesReadFromDiskAgreeWithTheMirror) {
    Layout l;
    // 8-byte lengths let an edit produce extents that claim far more than the file holds.
    l.length_size = 8;
    l.payload = PAYLOAD + std::string(64, 'p');
    const std::string seed = make_heif(l);
    kf_test::TempDir dir;
    const QString path = dir.file(QStringLiteral("m.heic"));
    std::mt19937 rng(7);
    for (int i = 0; i < 1500; ++i) {
        std::string buf = seed;
        // n is drawn once, before the first round, so the number of edits stays fixed while the
        // loop uses up further random numbers.
        for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e)
            buf[rng() % buf.size()] = static_cast<char>(rng() % 3 == 0 ? 0xff : rng());
        if (rng() % 10 == 0) buf.resize(rng() % buf.size());
        QFile::remove(path);
        const std::string got = heif_exif(write_bytes(dir, QStringLiteral("m.heic"), buf));
        ASSERT_EQ(got, exif_of_bytes(buf)) << "iteration " << i;
        // At most HEIF_EXIF_MAX payload bytes are read. Taking off the 4-byte prefix and adding
        // the 6-byte marker leaves the cap plus 2.
        ASSERT_LE(got.size(), HEIF_EXIF_MAX + 2);
    }
}

// --- The primary picture's turn and mirror ("irot", "imir").

namespace {

// A picture as a grid of distinct labels, turned and mirrored step by step
// the plain way: the model the folded HeifTransform is checked against.
using Labels = std::vector<std::vector<int>>;

// A quarter turn: the last column, read downwards, becomes the first row. The rows 1 2 3 and 4 5 6
// turn into 3 6, 2 5 and 1 4. The grid must have at least one row.
Labels turn_anticlockwise(const Labels& m) {
    const std::size_t rows = m.size(), cols = m[0].size();
    Labels out(cols, std::vector<int>(rows));
    for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t j = 0; j < rows; ++j) out[i][j] = m[j][cols - 1 - i];
    return out;
}
// Axis 0 swaps left and right, so 1 2 3 becomes 3 2 1; axis 1 swaps top and bottom.
Labels mirror(const Labels& m, int axis) {
    Labels out = m;
    const std::size_t rows = m.size(), cols = m[0].size();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            out[i][j] = axis == 0 ? m[i][cols - 1 - j] : m[rows - 1 - i][j];
    return out;
}
// Fixes what a HeifTransform means: first the turns, then a left-right mirror. The order matters,
// since the two do not commute for a quarter turn.
Labels transformed(Labels m, const HeifTransform& t) {
    for (int i = 0; i < t.turns; ++i) m = turn_anticlockwise(m);
    return t.mirrored ? mirror(m, 0) : m;
}

// One step of the test's property lists: a turn of n quarters ("irot") or a
// mirror about axis n ("imir").
struct Step {
    bool turn;
    int n;
};

// The whole byte is passed in, so that a case can also set the bits that a reader has to ignore.
std::string irot(int angle_bits) { return box("irot", be(angle_bits, 1)); }
std::string imir(int axis_bits) { return box("imir", be(axis_bits, 1)); }

// One association of an "ipma" entry: a property index and its essential
// bit.
struct Assoc {
    // Counts from 1 in the order of the boxes in ipco; 0 stands for no property.
    int index;
    bool essential = false;
};

struct Entry {
    std::uint32_t item;
    std::vector<Assoc> assocs;
};

// Version 0 writes 16-bit item IDs, later ones 32-bit. Flag bit 0 selects two bytes per
// association instead of one, and the top bit marks it as essential: property 2 with that bit is
// 0x82 in the short form and 0x8002 in the long one. The short form leaves 7 bits for the index.
std::string ipma(int version, int flags, const std::vector<Entry>& entries) {
    std::string out = be(version, 1) + be(flags, 3) + be(entries.size(), 4);
    for (const Entry& e : entries) {
        out += be(e.item, version < 1 ? 2 : 4) + be(e.assocs.size(), 1);
        for (const Assoc& a : e.assocs) {
            if (flags & 1) out += be((a.essential ? 0x8000 : 0) | a.index, 2);
            else out += be((a.essential ? 0x80 : 0) | a.index, 1);
        }
    }
    return box("ipma", out);
}

// The defaults describe a picture with one quarter turn: item 1 is the primary and has properties
// 1 (its size) and 2 (irot 1), while item 2 has just the size. Table relies on this and changes
// one aspect at a time.
struct Meta {
    std::optional<std::string> pitm = full(0) + be(1, 2);  // no value: no "pitm" box
    std::vector<std::uint32_t> items = {1, 2};               // described in "iinf", in order
    std::vector<std::string> props = {box("ispe", full(0) + be(64, 4) + be(48, 4)), irot(1)};
    std::vector<std::string> ipmas = {ipma(0, 0, {{1, {{1}, {2, true}}}, {2, {{1}}}})};
    std::string iprp_extra;  // further boxes inside "iprp", after ipco and ipma
};

// Puts ipco before the ipma boxes inside iprp, and iprp_extra behind them. The mdat box after meta
// carries no picture; it marks where meta ends for the test that cuts the file at every length.
std::string make_meta_file(const Meta& m) {
    std::string infes;
    for (std::uint32_t id : m.items) infes += infe(2, id, "hvc1");
    std::string props;
    for (const std::string& p : m.props) props += p;
    std::string iprp = box("ipco", props);
    for (const std::string& b : m.ipmas) iprp += b;
    iprp += m.iprp_extra;
    const std::string hdlr = box("hdlr", full(0) + be(0, 4) + "pict" + std::string(13, '\0'));
    std::string meta = full(0) + hdlr;
    if (m.pitm) meta += box("pitm", *m.pitm);
    meta += box("iinf", full(0) + be(m.items.size(), 2) + infes) + box("iprp", iprp);
    return box("ftyp", std::string("heic") + be(0, 4) + "mif1heic") + box("meta", meta) + box("mdat", "data");
}

HeifTransform t(int turns, bool mirrored) { return HeifTransform{turns, mirrored}; }

}  // namespace

// Every sequence of turns and mirrors folds into one turn and a mirror that
// move the pixels exactly as the steps one after the other do.
TEST(HeifTransform, FoldingMatchesTheStepsOneAfterTheOther) {
    // Two rows and three columns, so a quarter turn changes the number of rows; the check of
    // swaps_sides() depends on that.
    const Labels picture = {{1, 2, 3}, {4, 5, 6}};  // 3 x 2, all labels distinct
    const std::vector<Step> steps = {{true, 1}, {true, 2}, {true, 3}, {false, 0}, {false, 1}};
    std::vector<std::vector<Step>> sequences = {{}};
    // Grows the list to all sequences of up to three steps: 1 + 5 + 25 + 125 = 156.
    for (int len = 0; len < 3; ++len) {
        // A copy, because push_back below may move the vector's elements while they are being
        // walked.
        const auto shorter = sequences;
        for (const auto& s : shorter) {
            // Extends only the sequences made in the round before; otherwise the shorter ones
            // would be extended again and appear twice.
            if (static_cast<int>(s.size()) != len) continue;
            for (const Step& step : steps) {
                auto longer = s;
                longer.push_back(step);
                sequences.push_back(longer);
            }
        }
    }
    for (const auto& seq : sequences) {
        HeifTransform folded;
        Labels stepwise = picture;
        std::string name;
        for (const Step& s : seq) {
            name += s.turn ? " turn" + std::to_string(s.n) : " mirror" + std::to_string(s.n);
            // Both calls return the combined transform, so the result has to be assigned back.
            folded = s.turn ? folded.then_turn(s.n) : folded.then_mirror(s.n);
            if (s.turn)
                for (int i = 0; i < s.n; ++i) stepwise = turn_anticlockwise(stepwise);
            else
                stepwise = mirror(stepwise, s.n);
        }
        SCOPED_TRACE(name);
        EXPECT_GE(folded.turns, 0);
        EXPECT_LE(folded.turns, 3);
        EXPECT_EQ(transformed(picture, folded), stepwise);
        EXPECT_EQ(folded.swaps_sides(), stepwise.size() != picture.size());
    }
}

TEST(HeifTransform, Table) {
    auto with = [](auto change) {
        Meta m;
        change(m);
        return m;
    };
    const std::string ispe = box("ispe", full(0) + be(64, 4) + be(48, 4));
    struct Case {
        const char* name;
        Meta meta;
        HeifTransform expected;
    };
    // Turns are anticlockwise quarters and mirrored means left-right. A top-bottom mirror is
    // therefore written as two turns and a mirror, t(2, true). The ignored bits are tested by
    // value: 0xfd ends in the bits 01, one turn, and 0xfe ends in 0, axis 0.
    const Case cases[] = {
        {"irot 90", Meta{}, t(1, false)},
        {"irot 180", with([&](Meta& m) { m.props = {ispe, irot(2)}; }), t(2, false)},
        {"irot 270", with([&](Meta& m) { m.props = {ispe, irot(3)}; }), t(3, false)},
        {"irot: only the low two bits count", with([&](Meta& m) { m.props = {ispe, irot(0xfd)}; }), t(1, false)},
        {"imir axis 0: left-right", with([&](Meta& m) { m.props = {ispe, imir(0)}; }), t(0, true)},
        {"imir axis 1: top-bottom", with([&](Meta& m) { m.props = {ispe, imir(1)}; }), t(2, true)},
        {"imir: only the low bit counts", with([&](Meta& m) { m.props = {ispe, imir(0xfe)}; }), t(0, true)},
        {"irot then imir, as listed",
         with([&](Meta& m) {
             m.props = {ispe, irot(1), imir(0)};
             m.ipmas = {ipma(0, 0, {{1, {{1}, {2}, {3}}}})};
         }),
         t(1, true)},
        {"imir then irot, as listed",
         with([&](Meta& m) {
             // The same boxes as in the case before, but associated in the other order, and that
             // order decides. A mirror followed by one turn equals three turns followed by the
             // mirror.
             m.props = {ispe, irot(1), imir(0)};
             m.ipmas = {ipma(0, 0, {{1, {{1}, {3}, {2}}}})};
         }),
         t(3, true)},
        {"a property not associated is not applied",
         with([&](Meta& m) {
             m.props = {ispe, irot(1), imir(0)};
             // The mirror belongs to item 2 alone. It must not reach the primary even though it
             // lies in the same ipco.
             m.ipmas = {ipma(0, 0, {{1, {{1}, {2}}}, {2, {{3}}}})};
         }),
         t(1, false)},
        {"another item's rotation is not the primary's",
         with([&](Meta& m) { m.ipmas = {ipma(0, 0, {{1, {{1}}}, {2, {{2}}}})}; }), t(0, false)},
        {"pitm names the second item",
         with([&](Meta& m) {
             m.pitm = full(0) + be(2, 2);
             m.ipmas = {ipma(0, 0, {{1, {{1}}}, {2, {{2}}}})};
         }),
         t(1, false)},
        {"pitm version 1: 32-bit item ID",
         with([&](Meta& m) {
             // 70000 does not fit into 16 bits, so pitm and ipma both use version 1. The iinf
             // entry is written with a 16-bit ID and holds 4464 instead, so the expected turn
             // rests on pitm and ipma.
             m.pitm = full(1) + be(70000, 4);
             m.items = {1, 70000};
             m.ipmas = {ipma(1, 0, {{1, {{1}}}, {70000, {{2}}}})};
         }),
         t(1, false)},
        {"no pitm: the first item",
         with([&](Meta& m) {
             m.pitm.reset();
             // Item 7 is described first, though 1 is the lower ID and stands first in ipma. The
             // turn belongs to 7, so this case tells the order in iinf from the other two.
             m.items = {7, 1};
             m.ipmas = {ipma(0, 0, {{1, {{1}}}, {7, {{2}}}})};
         }),
         t(1, false)},
        {"ipma version 1: 32-bit item IDs",
         with([&](Meta& m) { m.ipmas = {ipma(1, 0, {{2, {{1}}}, {1, {{1}, {2, true}}}})}; }), t(1, false)},
        {"ipma flag 1: 15-bit property indices",
         with([&](Meta& m) {
             // Puts the rotation at index 201, beyond the 127 that a one-byte association can
             // express.
             std::vector<std::string> props(200, box("free", ""));
             props.push_back(irot(3));
             m.props = props;
             m.ipmas = {ipma(0, 1, {{1, {{201, true}}}})};
         }),
         t(3, false)},
        {"the item found in a second ipma box",
         with([&](Meta& m) { m.ipmas = {ipma(0, 0, {{2, {{1}}}}), ipma(0, 1, {{1, {{2, true}}}})}; }), t(1, false)},
        {"property index 0 means none", with([&](Meta& m) { m.ipmas = {ipma(0, 0, {{1, {{0}, {2}}}})}; }),
         t(1, false)},
        {"the item without associations", with([&](Meta& m) { m.ipmas = {ipma(0, 0, {{1, {}}})}; }), t(0, false)},
        // Malformed: no turn, no mirror.
        {"index past the properties", with([&](Meta& m) { m.ipmas = {ipma(0, 0, {{1, {{2}, {9}}}})}; }),
         t(0, false)},
        {"an empty irot", with([&](Meta& m) { m.props = {ispe, box("irot", "")}; }), t(0, false)},
        {"entry count beyond the box",
         with([&](Meta& m) {
             std::string b = ipma(0, 0, {{2, {{1}}}});
             // The entry count stands at byte 12, behind the 8-byte header and 4 bytes of version
             // and flags. The one real entry is for item 2, so the search for item 1 goes on until
             // the box ends.
             b.replace(12, 4, be(0xffffffff, 4));
             m.ipmas = {b};
         }),
         t(0, false)},
        {"associations cut short",
         with([&](Meta& m) {
             std::string b = ipma(0, 0, {{1, {{1}, {2}}}});
             // The size field shrinks together with the box, so the box itself stays valid. What
             // is broken is the entry, which announces two associations and holds one; the lost
             // one was the rotation.
             b.replace(0, 4, be(b.size() - 1, 4));
             b.pop_back();
             m.ipmas = {b};
         }),
         t(0, false)},
        {"pitm cut short", with([&](Meta& m) { m.pitm = full(1) + be(1, 2); }), t(0, false)},
        {"no ipco", with([&](Meta& m) { m.props = {}; m.ipmas = {}; }), t(0, false)},
        {"no ipma", with([&](Meta& m) { m.ipmas = {}; }), t(0, false)},
        {"no items and no pitm", with([&](Meta& m) { m.pitm.reset(); m.items = {}; }), t(0, false)},
        {"a broken box after ipma: what came before it stands",
         with([&](Meta& m) { m.iprp_extra = be(3, 4) + "bad!"; }), t(1, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the bytes alone; the checks below go through files and cover what only they can
        // be: missing, a folder, or of another format.
        EXPECT_EQ(heif_transform_from_head(make_meta_file(c.meta)), c.expected);
    }
    kf_test::TempDir dir;
    EXPECT_EQ(heif_transform(write_bytes(dir, QStringLiteral("r.heic"), make_meta_file(Meta{}))), t(1, false));
    EXPECT_EQ(heif_transform(dir.file(QStringLiteral("missing.heic"))), t(0, false));
    EXPECT_EQ(heif_transform(dir.path()), t(0, false));
    EXPECT_EQ(heif_transform(write_bytes(dir, QStringLiteral("a.jpg"), "\xff\xd8\xff\xe0 not heif")), t(0, false));
}

// A file cut anywhere before the end of its "meta" box has no "meta" box
// the walk can take: no turn. Only the whole one carries it.
TEST(HeifTransform, TruncatedFileAtEveryLength) {
    Meta m;
    // Three turns and a top-bottom mirror. That mirror counts as two turns and a left-right
    // mirror, and 3 + 2 turns leave 1, hence the t(1, true) expected below.
    m.props = {box("ispe", full(0) + be(64, 4) + be(48, 4)), irot(3), imir(1)};
    m.ipmas = {ipma(0, 0, {{1, {{1}, {2}, {3}}}})};
    const std::string file = make_meta_file(m);
    // The type is preceded by its 4-byte size field, so this is the first byte behind meta. From
    // this length on the answer is complete, whether or not mdat follows.
    const std::size_t meta_end = file.find("mdat") - 4;
    for (std::size_t n = 0; n <= file.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(heif_transform_from_head(std::string_view(file).substr(0, n)),
                  n < meta_end ? t(0, false) : t(1, true));
    }
}

TEST(HeifTransform, MutatedFilesNeverCrash) {
    std::vector<std::string> seeds;
    {
        Meta m;
        m.props = {box("ispe", full(0) + be(64, 4) + be(48, 4)), irot(1), imir(0)};
        m.ipmas = {ipma(0, 0, {{2, {{1}}}, {1, {{1}, {2, true}, {3}}}})};
        seeds.push_back(make_meta_file(m));
        // The same Meta is changed further for each seed. The second has a 32-bit primary ID and
        // finds item 1 only in its second ipma box, with the mirror before the turn; the third
        // drops pitm and so depends on the order in iinf. All three start with a turn, so lost
        // edits show in the count below.
        m.pitm = full(1) + be(1, 4);
        m.ipmas = {ipma(1, 1, {{2, {{1}}}}), ipma(0, 1, {{1, {{3, true}, {2}}}})};
        seeds.push_back(make_meta_file(m));
        m.pitm.reset();
        seeds.push_back(make_meta_file(m));
    }
    std::mt19937 rng(4242);
    int turned = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string buf = seeds[static_cast<std::size_t>(i) % seeds.size()];
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) {
            const std::size_t at = rng() % buf.size();
            switch (rng() % 4) {
            case 0: buf[at] = static_cast<char>(rng()); break;
            case 1: buf[at] = '\0'; break;
            case 2: buf[at] = '\xff'; break;
            default: {
                const std::string word = be(rng() % 2 ? rng() : 0xffffffffu - rng() % 4, 4);
                // Keeps the buffer's length, as the word and the range it replaces are both cut at
                // the end.
                buf.replace(at, std::min<std::size_t>(4, buf.size() - at), word.substr(0, buf.size() - at));
            }
            }
        }
        if (rng() % 8 == 0) buf.resize(rng() % buf.size());
        const HeifTransform got = heif_transform_from_head(buf);
        // Whatever an edit makes of the irot byte, the turns must stay within 0 to 3.
        ASSERT_GE(got.turns, 0);
        ASSERT_LE(got.turns, 3);
        if (!got.identity()) ++turned;
    }
    // Most edits leave the structure readable.
    EXPECT_GT(turned, 1000);
}
