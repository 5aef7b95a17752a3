// test-labels: unit
// The image layer: opening by content, header facts, EXIF blocks, encoding
// with exactly the metadata asked for, conversions with their colour
// profiles, resampling, compositing and text layout.
#include "photo_engine/image.h"

#include "photo_fixtures.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/fonts.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace photo_engine;
using namespace photo_fixtures;
using kf_test::TempDir;

namespace {

// Literals are read as UTF-8. Each call builds a new QString, so the helper can be used on a
// literal or on a const char* taken from a table of cases.
QString L(const char* s) { return QString::fromUtf8(s); }

// The tolerance holds for each channel by itself and is not summed, and alpha counts like a
// colour: with tol 2, {253, 2, 0, 255} is near {255, 0, 0, 255}, but {252, 0, 0, 255} is not. A
// tol of 0 asks for an exact match.
bool near(Rgba a, Rgba b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}

// A 2 x 2 24-bit BMP, written by hand: bottom row first, rows padded to 4.
QByteArray tiny_bmp() {
    QByteArray b;
    // BMP numbers are little-endian, so the low byte goes first. The cast to char keeps just the
    // low 8 bits, which is why v needs no mask: 0x0102 is written as 02 01. u32 calls this twice,
    // low half first.
    auto u16 = [&](unsigned v) { b.append(char(v)); b.append(char(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xffff); u16(v >> 16); };
    const unsigned row = 8;  // 2 pixels * 3 bytes, padded to 8
    b.append("BM");
    // File header: total size 54 + 16 = 70 bytes, a reserved zero, then the offset of the pixels.
    // The offset 54 is the 14 bytes of this header plus the 40 of the next one, so a field added
    // or dropped here would move the pixels away from where the reader looks.
    u32(54 + row * 2); u32(0); u32(54);
    // Info header: its own size, width and height, one plane, 24 bits a pixel, no compression, 16
    // bytes of pixels, the resolution and no palette. The positive height is what makes the rows
    // run from the bottom up.
    u32(40); u32(2); u32(2); u16(1); u16(24); u32(0); u32(row * 2); u32(2835); u32(2835); u32(0); u32(0);
    for (int y = 0; y < 2; ++y) {
        // The length 6 is given by hand because the bytes contain NULs, at which a plain string
        // literal would be cut. Both rows get the same two pixels, so red is at x = 0 and green at
        // x = 1 whichever row comes first.
        b.append(QByteArray("\x00\x00\xff\x00\xff\x00", 6));  // BGR: red, green
        b.append(QByteArray(2, '\0'));
    }
    return b;
}

// The sampling factors of every component in a JPEG's frame header.
std::vector<int> jpeg_sampling(const QByteArray& jpg) {
    // Walks the segments from offset 2, just past the two-byte start marker. Each step expects
    // 0xff, a marker byte and a 16-bit big-endian length. The loop bound keeps i + 9 readable,
    // which is the furthest byte looked at before the component count is known.
    for (qsizetype i = 2; i + 9 < jpg.size();) {
        // Off a marker the walk has lost its place, so it gives up with an empty list. That never
        // equals the three factors the callers expect, so a stream that can't be walked fails
        // their comparison.
        if (uchar(jpg[i]) != 0xff) return {};
        const uchar m = uchar(jpg[i + 1]);
        const int len = (uchar(jpg[i + 2]) << 8) | uchar(jpg[i + 3]);
        // Baseline, extended and progressive frame headers share one layout. After marker and
        // length come 1 byte of precision and 2 each of height and width, which puts the component
        // count at i + 9. The components follow as 3 bytes each, with the sampling byte second:
        // that of component 1 is at i + 14.
        if (m == 0xc0 || m == 0xc1 || m == 0xc2) {
            const int n = uchar(jpg[i + 9]);
            std::vector<int> out;
            for (int c = 0; c < n; ++c) out.push_back(uchar(jpg[i + 10 + c * 3 + 1]));
            return out;
        }
        // The length counts its own two bytes but not the two of the marker. A segment at 2 with
        // length 16 therefore puts the next one at 2 + 2 + 16 = 20.
        i += 2 + len;
    }
    return {};
}

// Tags for both directories of a block. The two times differ by one second, 14:30:05 in the main
// directory and 14:30:04 in the Exif sub-directory, so a reader that mixes up the directories
// gives a visibly wrong text.
ExifTags dated_tags() {
    ExifTags t;
    t.orientation = 6;
    t.ifd0_text[TAG_DATETIME] = "2026:10:16 14:30:05";
    t.ifd0_text[TAG_MAKE] = "Krono";
    t.exif_text[TAG_DATETIME_ORIGINAL] = "2026:10:16 14:30:04";
    t.exif_text[TAG_OFFSET_TIME_ORIGINAL] = "-04:00";
    return t;
}

}  // namespace

// ---------------------------------------------------------------- opening

TEST(ImageOpen, RecognisesTheFormatFromTheBytesNotTheName) {
    TempDir dir;
    const Picture rgb = gradient_picture(8, 6);
    QByteArray rgba_px;
    // Twelve equal pixels, 4 x 3. Their alpha of 0x80 is neither clear nor opaque, so this picture
    // has transparency that a file has to store.
    for (int i = 0; i < 4 * 3; ++i) rgba_px.append(QByteArray("\x10\x20\x30\x80", 4));
    const Picture rgba = Picture::from_pixels(4, 3, L("RGBA"), rgba_px);

    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* format;
        const char* mode;
        // The number page_count() has to give: 0 for the JPEG and PNG cases, 1 for the BMP, and 3
        // for the TIFF with three pages. Zero thus does not mean an empty picture.
        int width, height, pages;
    };
    // The first two names carry the wrong extension on purpose. The makers capture rgb and rgba by
    // reference and run in the loop below, so those pictures have to stay in scope until the loop
    // is done.
    const std::vector<Case> cases = {
        {"jpeg_named.png", [&](const QString& p) { write_picture(p, rgb, L("JPEG")); }, "JPEG", "RGB", 8, 6, 0},
        {"png_named.jpg", [&](const QString& p) { write_picture(p, rgb, L("PNG")); }, "PNG", "RGB", 8, 6, 0},
        {"rgba.png", [&](const QString& p) { write_picture(p, rgba, L("PNG")); }, "PNG", "RGBA", 4, 3, 0},
        {"palette.png", [&](const QString& p) { write_palette_png(p, asym_picture()); }, "PNG", "P", 3, 2, 0},
        {"deep.png", [&](const QString& p) { write_png16(p, asym_picture()); }, "PNG", "RGB;16", 3, 2, 0},
        {"deep_alpha.png", [&](const QString& p) { write_png16(p, asym_picture(), true); }, "PNG", "RGBA;16", 3, 2, 0},
        {"grey.jpg", [&](const QString& p) { write_grey_jpeg(p, rgb, {}); }, "JPEG", "L", 8, 6, 0},
        {"cmyk.jpg", [&](const QString& p) { write_cmyk_jpeg(p, rgb); }, "JPEG", "CMYK", 8, 6, 0},
        {"pages.tif", [&](const QString& p) { write_multipage_tiff(p, 8, 6, 3); }, "TIFF", "RGB", 8, 6, 3},
        {"tiny.bmp", [&](const QString& p) { write_bytes(p, tiny_bmp()); }, "BMP", "RGB", 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(L(c.name));
        c.make(path);
        Picture p = Picture::open(path);
        EXPECT_EQ(p.format_name().toStdString(), c.format);
        EXPECT_EQ(p.mode().toStdString(), c.mode);
        EXPECT_EQ(p.width(), c.width);
        EXPECT_EQ(p.height(), c.height);
        EXPECT_EQ(p.page_count(), c.pages);
        p.close();
        // The header facts outlive the file.
        EXPECT_EQ(p.width(), c.width);
    }
}

TEST(ImageOpen, BmpPixelsDecode) {
    TempDir dir;
    Picture p = Picture::open(write_bytes(dir.file(L("two.bmp")), tiny_bmp()));
    p.load();
    // The file stores blue first, so a reader that left the channels unswapped would give blue at
    // (0, 0). Green sits in the middle of the three bytes and is the same either way; it tells the
    // columns apart instead.
    EXPECT_TRUE(near(p.pixel(0, 0), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(near(p.pixel(1, 1), {0, 255, 0, 255}, 2));
}

TEST(ImageOpen, FailuresKeepTheirKinds) {
    TempDir dir;
    write_bytes(dir.file(L("notes.jpg")), "just some words, not a picture\n");
    write_bytes(dir.file(L("drawing.jpg")),
                "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>");
    struct Case {
        QString path;
        std::string kind;
    };
    // The first two fail at the file system, a path that does not exist and a folder instead of a
    // file, and each has a kind of its own. The last two can be read as files, but their content
    // is no photo, and both give ImageError.
    const std::vector<Case> cases = {
        {dir.file(L("missing.jpg")), "FileNotFoundError"},
        {dir.path(), "OSError"},
        {dir.file(L("notes.jpg")), "ImageError"},
        // Vector drawings, PDFs and the like are no photos, whatever libvips can read.
        {dir.file(L("drawing.jpg")), "ImageError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Only stamp_engine::Error is caught, so an exception of another family leaves the test
        // and fails it. The kind is compared as text, which pins the name callers see and not
        // merely a base class that happens to match.
        try {
            Picture::open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const stamp_engine::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

TEST(ImageOpen, TruncatedJpegOpensButFailsToDecode) {
    TempDir dir;
    // The lambda is called on the spot, so the options stay local and the finished bytes can be
    // const.
    const QByteArray whole = [&] {
        EncodeOptions o;
        o.format = L("JPEG");
        return gradient_picture(64, 48).encode(o);
    }();
    // The size stands near the start of a JPEG, so the first half of the file is enough for open()
    // and width(). Pixels are first needed by load(), and that is where the missing half shows:
    // opening a photo is no proof that it decodes.
    Picture p = Picture::open(write_bytes(dir.file(L("cut.jpg")), whole.left(whole.size() / 2)));
    EXPECT_EQ(p.width(), 64);
    EXPECT_THROW(p.load(), ImageError);
}

// What the image libraries say is for the diagnostic log; the user reads
// what happened. Texts as libvips, libjpeg, libpng and ImageMagick write
// them.
TEST(ImageErrors, LibraryTextsBecomeSentences) {
    const QString ends_early = L("The photo's data ends early; the file may be cut short or damaged.");
    const QString unknown = L("The file is not a picture in a format Krono Frame can read.");
    const QString memory = L("There was not enough memory to work on this photo. Close other programs and try again.");
    const QString file = L("Krono Frame could not open or write the photo's file. Check that it is still there and "
                           "that you may read it, then try again.");
    const QString other = L("Krono Frame could not read or process this photo; the file may be damaged.");
    struct Case {
        const char* raw;
        QString sentence;
    };
    // Several texts share one sentence, and some hold two lines from different libraries. The
    // general sentence is for text that fits none of the others: the ImageMagick line says "Can
    // not read", yet it is about a TIFF directory and must not be taken for the file access
    // failure.
    const Case cases[] = {
        {"VipsJpeg: Premature end of input file", ends_early},
        {"VipsJpeg: Premature end of JPEG file\nVipsJpeg: out of order read at line 48", ends_early},
        {"pngload: not enough data\nvipspng: libpng read error", ends_early},
        {"vipspng: libpng read error", ends_early},
        {"tiff2vips: TIFFFillStrip: Read error on strip 3; got 100 bytes, expected 400", ends_early},
        {"VipsForeignLoad: \"/v/notes.jpg\" is not a known file format", unknown},
        {"VipsForeignLoad: source is not in a known format", unknown},
        {"VipsImage: out of memory --- size == 48MB", memory},
        {"vips__file_open_read: unable to open file \"/v/a.png\" for reading\nunix error: No such file or directory",
         file},
        {"magick2vips: libMagick error: Can not read TIFF directory count. `TIFFFetchDirectory' @ "
         "error/tiff.c/TIFFErrors/603",
         other},
        {"VipsJpeg: Corrupt JPEG data: 12 extraneous bytes before marker 0xd9", other},
        {"", other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const QString got = library_sentence(L(c.raw));
        EXPECT_EQ(got, c.sentence);
        // No word of a library may reach the user. The comparison respects case, so spellings such
        // as "Vips" and "vips" are listed separately. A new sentence containing one of these
        // pieces, even inside another word, would fail here.
        for (const char* raw : {"Vips", "vips", "lib", "0x", "Error", "png", "jpeg", "Jpeg"})
            EXPECT_FALSE(got.contains(L(raw))) << raw;
    }
}

// A photo whose file was cut short (a card pulled out, a download broken
// off): its header reads, its pixels do not. The failure is a sentence;
// libjpeg's and libpng's own words ride along for the diagnostic log.
TEST(ImageErrors, CutPhotosAreToldInWordsWithTheLibrarysTextKept) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* format;
        // A piece of the library's own text that has to turn up in detail(), while message() is
        // the same sentence for both formats.
        const char* library_says;
    };
    const Case cases[] = {
        {"cut.jpg", "JPEG", "Premature end"},
        {"cut.png", "PNG", "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions o;
        o.format = L(c.format);
        const QByteArray whole = gradient_picture(64, 48).encode(o);
        // Keeps the first 60 percent. Multiplying before dividing matters in whole numbers: 1000
        // bytes give 6000 / 10 = 600, whereas 6 / 10 taken first would be 0 and leave no header to
        // open.
        const QString path = write_bytes(dir.file(L(c.name)), whole.left(whole.size() * 6 / 10));
        try {
            Picture p = Picture::open(path);
            p.load();
            ADD_FAILURE() << "decoded";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.message(), L("The photo's data ends early; the file may be cut short or damaged."));
            // Case is ignored because the libraries differ in how they spell their names and
            // messages. What counts is that the raw text is still carried by the exception, next
            // to the sentence and apart from it.
            EXPECT_TRUE(e.detail().contains(L(c.library_says), Qt::CaseInsensitive)) << e.detail().toStdString();
        }
    }
}

namespace {

// A picture of w x h whose neighbouring pixels all differ, so that every
// part of its file carries picture data, written by libvips as format
// (".jpg", ".tif[compression=jpeg]", ...), with a run of bytes in the
// middle of the file scrambled when damaged.
QByteArray busy_file(int w, int h, const char* format, bool damaged) {
    std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 3);
    // Each byte is 37 more than the one before, modulo 256, and 48 more at every 97th. So the same
    // channel of the next pixel differs by 111 or 122. For example, byte 96 is 3552 % 256 = 224
    // and byte 97 is (3589 + 11) % 256 = 16.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 37 + i / 97 * 11) % 256);
    // libvips reads from px without copying it, so px has to outlive img. It is declared first and
    // therefore destroyed last, and the encoding below is finished before either goes.
    vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(format, &buf, &size);
    // libvips allocates the encoded buffer and hands it over. QByteArray makes its own copy here,
    // so the buffer can be released with g_free, the counterpart of GLib's allocator, right
    // afterwards.
    QByteArray bytes(static_cast<const char*>(buf), qsizetype(size));
    g_free(buf);
    // Scrambles an eighth of the file from its middle, so 800 bytes are changed from 400 to 499
    // and the headers at the front stay whole. Times 7 plus 13 changes every byte value, since 6 *
    // v + 13 is odd and can't be a multiple of 256: 0xff becomes 1798 & 0xff = 6.
    if (damaged)
        for (qsizetype i = bytes.size() / 2, end = i + bytes.size() / 8; i < end; ++i)
            bytes[i] = char((uchar(bytes[i]) * 7 + 13) & 0xff);
    return bytes;
}

}  // namespace

// What libjpeg and libtiff say of damage they decode past belongs to the
// picture whose file has it, however its pixels are read (streamed into an
// encoder by libvips' threads, or loaded whole): photos decoded at the same
// time, as two jobs and a preview decode them, never hear of each other's.
// A damaged JPEG, first read by a loader that stops at the damage, comes
// out as a loader that goes on past it gives it.
TEST(ImageDamage, EachPictureHearsOnlyOfItsOwnFilesDamage) {
    TempDir dir;
    struct File {
        QString path;
        bool damaged;
    };
    std::vector<File> files;
    // Makes six files, an intact and a damaged one for each format, so those at odd positions are
    // the damaged ones.
    for (const char* format : {".jpg", ".tif[compression=jpeg]", ".tif[compression=packbits]"})
        for (const bool damaged : {false, true}) {
            // The bracketed part of the format is an option for the libvips writer and does not
            // belong in a file name, so just the bare extension is used.
            const QString ext = QByteArray(format).startsWith(".jpg") ? L(".jpg") : L(".tif");
            // The count of files so far keeps the names apart, from 0.jpg and 1.jpg to 5.tif.
            const QString name = QString::number(files.size()) + ext;
            files.push_back({write_bytes(dir.file(name), busy_file(256, 160, format, damaged)), damaged});
        }

    for (const File& f : files) {
        if (!f.damaged) continue;
        SCOPED_TRACE(f.path.toStdString());
        Picture p = Picture::open(f.path);
        // pixels() decodes by itself; no load() is needed before it.
        const QByteArray ours = p.pixels();
        // Reads the file again straight through libvips, as the yardstick. At this level the
        // loader goes on past corrupt data and stops only when the file is truncated, so it
        // delivers a whole picture to compare with.
        vips::VImage alone = vips::VImage::new_from_file(
            f.path.toStdString().c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        size_t size = 0;
        void* theirs = alone.write_to_memory(&size);
        // Compared inside EXPECT_TRUE, so a mismatch reports a plain failure and does not print
        // two arrays of 256 * 160 * 3 = 122880 bytes.
        EXPECT_TRUE(ours == QByteArray(static_cast<const char*>(theirs), qsizetype(size)));
        g_free(theirs);
    }

    constexpr int THREADS = 6;
    constexpr int ROUNDS = 4;
    // One string per thread, with the vector at its full size before the threads start. Each
    // thread writes to its own element and the main thread reads them after the joins, so no lock
    // is needed.
    std::vector<std::string> wrong(THREADS);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Shifts the files by one each round: in round 0 thread t takes file t, so all six
                // are in use together, and in round 1 thread 5 wraps round to file 0. Damaged and
                // intact files are therefore decoded side by side.
                const File& f = files[std::size_t(t + round) % files.size()];
                // An exception that leaves a thread's function ends the whole process, so failures
                // are caught here and written down for the main thread to report.
                try {
                    Picture p = Picture::open(f.path);
                    // Odd rounds load the picture whole, even rounds let the encoder pull the
                    // pixels through. Damage has to reach the right picture on both ways.
                    if (round % 2) {
                        p.load();
                    } else {
                        EncodeOptions o;
                        o.format = L("JPEG");
                        (void)p.encode(o);
                    }
                    // Asked after the decoding, because the damage is met while the pixels are
                    // being read.
                    const std::string heard = p.decode_damage().toStdString();
                    // True in both wrong cases: a damaged file of which nothing was heard, and an
                    // intact one that heard something, which must have come from another picture.
                    if (heard.empty() == f.damaged)
                        wrong[std::size_t(t)] += f.path.toStdString() + " heard: \"" + heard + "\"; ";
                } catch (const std::exception& e) {
                    wrong[std::size_t(t)] += f.path.toStdString() + " failed: " + e.what() + "; ";
                }
            }
        });
    // The threads use files and wrong by reference, so they have to be finished before the results
    // are read and before this scope ends. Destroying a thread that is not joined would also end
    // the process.
    for (auto& th : pool) th.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST(ImageOpen, PathsWithBracketsAndColonsAreFileNames) {
    // libvips reads "name[options]" as load options; our names are names.
    TempDir dir;
    const QString path = dir.file(L("holiday [1]:x.jpg"));
    write_plain_jpeg(path, 5, 4);
    EXPECT_EQ(Picture::open(path).width(), 5);
}

// ---------------------------------------------------------------- EXIF

TEST(ImageExif, ReadsBothByteOrders) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        ExifTags t = dated_tags();
        t.big_endian = be;
        const Exif e = Exif::from_block(exif_block(t));
        EXPECT_FALSE(e.empty());
        EXPECT_EQ(std::get<QString>(e.get(TAG_DATETIME)), L("2026:10:16 14:30:05"));
        // Whole numbers come back as 64-bit integers, although EXIF stores the orientation in 16
        // bits. std::get throws on a different type, so these lines check the type as well as the
        // value.
        EXPECT_EQ(std::get<std::int64_t>(e.get(TAG_ORIENTATION)), 6);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(e.get(TAG_DATETIME_ORIGINAL)))
            << "a sub-directory tag is not a main-directory entry";
        const ExifDir sub = e.sub_dir(TAG_EXIF_IFD);
        // An assertion, because at() below throws when the tag is missing; this way the test stops
        // with a clear message.
        ASSERT_EQ(sub.count(TAG_OFFSET_TIME_ORIGINAL), 1u);
        EXPECT_EQ(std::get<QString>(sub.at(TAG_OFFSET_TIME_ORIGINAL)), L("-04:00"));
        EXPECT_EQ(std::get<QString>(sub.at(TAG_DATETIME_ORIGINAL)), L("2026:10:16 14:30:04"));
        // Asking for a sub-directory that has no entries gives an empty map and does not throw, so
        // callers need not look for its pointer first.
        EXPECT_TRUE(e.sub_dir(34853).empty());
    }
}

TEST(ImageExif, DamagedBlocksAreImageErrors) {
    // Nothing at all, a header with nothing behind it, a header followed by text, and a block
    // without the header. The lengths are given because the header ends in two NULs, where a plain
    // literal would be cut.
    for (const QByteArray& block : {QByteArray(), QByteArray("Exif\0\0", 6), QByteArray("Exif\0\0nonsense", 14),
                                    QByteArray("JFIF and more bytes")}) {
        EXPECT_THROW(Exif::from_block(block), ImageError) << block.toHex().toStdString();
    }
}

TEST(ImageExif, SetShortAddsOrReplacesAndSurvivesTheBlock) {
    ExifTags without;
    without.ifd0_text[TAG_MAKE] = "Krono";
    // Two starting points: the first sets just the make, so the orientation has to be added; the
    // second already has 6, which has to be replaced. The value is read from a block written and
    // parsed again, so it is the stored form that counts.
    for (const ExifTags& t : {without, dated_tags()}) {
        Exif e = Exif::from_block(exif_block(t));
        e.set_short(TAG_ORIENTATION, 1);
        const Exif back = Exif::from_block(e.to_block());
        EXPECT_EQ(std::get<std::int64_t>(back.get(TAG_ORIENTATION)), 1);
        EXPECT_EQ(std::get<QString>(back.get(TAG_MAKE)), L("Krono"));
        EXPECT_TRUE(e.to_block().startsWith(QByteArray("Exif\0\0", 6)));
    }
    // A round trip without any change. Writing a block moves data about, and the sub-directory is
    // reached by an offset, so its text is what would be lost if that offset were not written
    // anew.
    const Exif back = Exif::from_block(Exif::from_block(exif_block(dated_tags())).to_block());
    EXPECT_EQ(std::get<QString>(back.sub_dir(TAG_EXIF_IFD).at(TAG_OFFSET_TIME_ORIGINAL)), L("-04:00"));
}

TEST(ImageExif, SetAsciiWritesTheSubDirectoryAndItsPointer) {
    // An empty container gains the Exif sub-directory only through the
    // pointer tag; a block without the pointer would hide both texts.
    Exif e;
    e.set_ascii(TAG_DATETIME_ORIGINAL, L("2026:10:16 14:30:05"), TAG_EXIF_IFD);
    e.set_ascii(TAG_OFFSET_TIME_ORIGINAL, L("-04:00"), TAG_EXIF_IFD);
    // Without a directory argument the text goes into the main one, where get() finds it. The two
    // calls above name the sub-directory, and their texts are read back through sub_dir().
    e.set_ascii(TAG_MAKE, L("Krono"));
    const Exif back = Exif::from_block(e.to_block());
    const ExifDir sub = back.sub_dir(TAG_EXIF_IFD);
    EXPECT_EQ(std::get<QString>(sub.at(TAG_DATETIME_ORIGINAL)), L("2026:10:16 14:30:05"));
    EXPECT_EQ(std::get<QString>(sub.at(TAG_OFFSET_TIME_ORIGINAL)), L("-04:00"));
    EXPECT_EQ(std::get<QString>(back.get(TAG_MAKE)), L("Krono"));
    // A directory number that is not known is refused with an exception, not written as a new
    // directory.
    EXPECT_THROW(e.set_ascii(1, L("x"), 12345), ImageError);
}

TEST(ImageExif, PictureWithUnreadableExifHasNone) {
    TempDir dir;
    // A well-formed start: the Exif header, then "II" for little-endian and the TIFF mark. The
    // four bytes added next are the offset of the first directory and read 0x7fffffff, so the
    // damage lies in where the block points, not in how it begins.
    QByteArray bad("Exif\0\0II*\0", 10);
    bad.append(QByteArray("\xff\xff\xff\x7f", 4));  // IFD0 far beyond the block
    const QString path = write_picture(dir.file(L("bad.jpg")), gradient_picture(4, 4), L("JPEG"), bad);
    // Exif::from_block throws on damaged blocks, but a picture with such a block still opens and
    // just reports no tags. A photo stays usable when its metadata is not.
    EXPECT_TRUE(Picture::open(path).exif().empty());
}

// ---------------------------------------------------------------- encoding

TEST(ImageEncode, EmbedsExactlyTheGivenProfileAndTags) {
    TempDir dir;
    const QByteArray icc = srgb_icc();
    const QByteArray exif = exif_block(dated_tags());
    for (const char* format : {"JPEG", "PNG", "TIFF"}) {
        SCOPED_TRACE(format);
        const QString with = write_picture(dir.file(L(format) + L("_with")), gradient_picture(9, 7), L(format), exif, icc);
        const QString bare = write_picture(dir.file(L(format) + L("_bare")), gradient_picture(9, 7), L(format));
        Picture p = Picture::open(with);
        EXPECT_EQ(p.format_name().toStdString(), format);
        EXPECT_EQ(p.icc(), icc);
        const Exif e = p.exif();
        EXPECT_EQ(std::get<QString>(e.get(TAG_DATETIME)), L("2026:10:16 14:30:05"));
        EXPECT_EQ(std::get<std::int64_t>(e.get(TAG_ORIENTATION)), 6);
        EXPECT_EQ(std::get<QString>(e.sub_dir(TAG_EXIF_IFD).at(TAG_OFFSET_TIME_ORIGINAL)), L("-04:00"));
        // A TIFF always states its own orientation; beyond that a copy
        // saved without tags has none.
        const bool tiff = std::string(format) == "TIFF";
        // The check differs by format: JPEG and PNG must have no entry at all, while for a TIFF it
        // looks for the date and the Exif sub-directory, two things that the tagged file has.
        auto no_tags = [&](const Exif& x) {
            if (!tiff) return x.empty();
            return std::holds_alternative<std::monostate>(x.get(TAG_DATETIME)) && x.sub_dir(TAG_EXIF_IFD).empty();
        };
        Picture b = Picture::open(bare);
        EXPECT_TRUE(b.icc().isEmpty());
        EXPECT_TRUE(no_tags(b.exif()));
        // Nothing of the source's own metadata leaks into a copy saved without it.
        Picture reread = Picture::open(with);
        reread.load();
        // The options get a format but neither tags nor a profile, while the loaded picture still
        // comes from a file with both. encode() has to write what the options hold, so keeping
        // metadata is up to the caller, who must pass it on.
        EncodeOptions o;
        o.format = L(format);
        Picture c = Picture::open(write_bytes(dir.file(L(format) + L("_again")), reread.encode(o)));
        EXPECT_TRUE(c.icc().isEmpty());
        EXPECT_TRUE(no_tags(c.exif()));
    }
}

TEST(ImageEncode, JpegIsQuality95WithoutChromaSubsampling) {
    EncodeOptions o;
    o.format = L("JPEG");
    const QByteArray full = gradient_picture(32, 32).encode(o);
    // The high half of each byte is the horizontal factor and the low half the vertical one. Three
    // times 0x11 means all components have full resolution. Below, 0x22 for the first against 0x11
    // for the others gives the colour half the resolution each way.
    EXPECT_EQ(jpeg_sampling(full), (std::vector<int>{0x11, 0x11, 0x11}));
    o.chroma_444 = false;
    o.quality = 75;
    EXPECT_EQ(jpeg_sampling(gradient_picture(32, 32).encode(o)), (std::vector<int>{0x22, 0x11, 0x11}));
}

TEST(ImageEncode, JpegDropsAlphaWithoutBlending) {
    TempDir dir;
    QByteArray px;
    for (int i = 0; i < 16 * 16; ++i) px.append(QByteArray("\xff\x00\x00\x00", 4));  // transparent red
    const Picture rgba = Picture::from_pixels(16, 16, L("RGBA"), px);
    Picture jpg = Picture::open(write_picture(dir.file(L("a.jpg")), rgba, L("JPEG")));
    EXPECT_EQ(jpg.mode(), L("RGB"));
    jpg.load();
    // Red shows that the alpha was just dropped: blending a fully transparent pixel over white or
    // black would have left white or black. The tolerance of 8 allows for JPEG loss, and a picture
    // without alpha reads as 255.
    EXPECT_TRUE(near(jpg.pixel(8, 8), {255, 0, 0, 255}, 8));
    Picture png = Picture::open(write_picture(dir.file(L("a.png")), rgba, L("PNG")));
    EXPECT_EQ(png.mode(), L("RGBA"));
    Picture tif = Picture::open(write_picture(dir.file(L("a.tif")), rgba, L("TIFF")));
    EXPECT_EQ(tif.mode(), L("RGBA"));
}

TEST(ImageEncode, ExifTooLargeForJpegIsAnImageError) {
    ExifTags t;
    // A JPEG segment states its length in 16 bits, so it can't hold more than 65535 bytes, and
    // this text alone is longer. PNG chunks have 32-bit lengths, so the same block fits there.
    t.ifd0_text[TAG_MAKE] = std::string(70000, 'x');
    EncodeOptions o;
    o.format = L("JPEG");
    o.exif = exif_block(t);
    EXPECT_THROW(gradient_picture(4, 4).encode(o), ImageError);
    o.format = L("PNG");
    EXPECT_NO_THROW(gradient_picture(4, 4).encode(o));
}

TEST(ImageEncode, LargeProfileIsSplitAcrossJpegSegments) {
    TempDir dir;
    // The CMYK profile of libvips is far over one segment's 64 KiB.
    Picture cmyk = Picture::open(write_cmyk_jpeg(dir.file(L("c.jpg")), gradient_picture(4, 4)));
    const QByteArray big = cmyk.icc();
    // 65519 is what one segment can hold of a profile: 65535 less 2 bytes of length and 14 of ICC
    // header. The test stops if the profile is not larger, since nothing would then need to be
    // split.
    ASSERT_GT(big.size(), 65519);
    EncodeOptions o;
    o.format = L("JPEG");
    o.icc = big;
    // Equality of the bytes covers both directions: the pieces have to be written in order and
    // joined again without their headers when read.
    EXPECT_EQ(Picture::open(write_bytes(dir.file(L("big.jpg")), gradient_picture(4, 4).encode(o))).icc(), big);
}

// The photo job's encode streams the decoding with it, and its cancel event
// stops libvips within a strip of the picture: a cancelled encode gives
// Cancelled, never bytes, in every format.
TEST(ImageEncode, ACancelledEncodeStopsWithCancelled) {
    const Picture pic = Picture::blank(640, 480, L("RGB"), Rgba{10, 200, 30, 255});
    for (const char* fmt : {"JPEG", "PNG", "TIFF"}) {
        SCOPED_TRACE(fmt);
        // A new event for each format, because set() is not undone and would stop the next
        // format's first encode. The options hold just a pointer to it, so the event has to
        // outlive the encodes.
        stamp_engine::CancelEvent cancel;
        EncodeOptions opt;
        opt.format = L(fmt);
        opt.cancel = &cancel;
        EXPECT_FALSE(pic.encode(opt).isEmpty()) << "an event that is not set stopped the encode";
        cancel.set();
        EXPECT_THROW((void)pic.encode(opt), stamp_engine::Cancelled);
        // The lenient encode may not swallow the cancel either; it has to throw just as the plain
        // one does.
        EXPECT_THROW((void)pic.encode_lenient(opt), stamp_engine::Cancelled);
    }
}

TEST(ImageEncode, WritePngFailsWithTheSystemsError) {
    TempDir dir;
    // The folder does not exist, so the failure is about the file system and keeps that type; it
    // does not become an ImageError.
    EXPECT_THROW(gradient_picture(4, 4).write_png(dir.file(L("no/such/folder/p.png"))),
                 stamp_engine::FileNotFoundError);
}

// ---------------------------------------------------------------- colour

// A converted picture carries a profile only when it describes the new
// pixels: CMYK and grey go through their own profile to sRGB.
TEST(ImageConvert, ProfileMatchesThePixelsWritten) {
    TempDir dir;
    const QByteArray srgb = srgb_icc();
    struct Case {
        const char* name;
        QString path;
        const char* to;
        bool expect_srgb;       // sRGB profile afterwards
        bool expect_none;       // no profile afterwards
        QByteArray expect_own;  // the source's own bytes afterwards
    };
    const Picture src = asym_picture();
    const QString cmyk = write_cmyk_jpeg(dir.file(L("cmyk.jpg")), src);
    const QString cmyk_bare = write_cmyk_jpeg(dir.file(L("cmyk_bare.jpg")), src, false);
    const QString grey = write_grey_jpeg(dir.file(L("grey.jpg")), gradient_picture(16, 4), grey_icc());
    const QString grey_bare = write_grey_jpeg(dir.file(L("grey_bare.jpg")), gradient_picture(16, 4), {});
    const QString rgb = write_picture(dir.file(L("rgb.jpg")), src, L("JPEG"), {}, srgb);
    // CMYK and grey sources with a profile end up with sRGB, and those without one end up with
    // none, since nothing is made up for them. RGB to RGBA adds a channel but leaves the colours
    // alone, so the old profile still fits byte for byte.
    const std::vector<Case> cases = {
        {"cmyk with profile", cmyk, "RGB", true, false, {}},
        {"cmyk without profile", cmyk_bare, "RGB", false, true, {}},
        {"grey with profile", grey, "RGB", true, false, {}},
        {"grey without profile", grey_bare, "RGB", false, true, {}},
        {"rgb keeps its bytes", rgb, "RGBA", false, false, srgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = Picture::open(c.path);
        p.load();
        const QByteArray before = p.icc();
        const Picture out = p.converted(L(c.to));
        EXPECT_EQ(out.mode(), L(c.to));
        if (c.expect_srgb) {
            EXPECT_EQ(out.icc(), srgb);
            // Rules out that the source's profile was simply carried over and happened to be sRGB
            // already.
            EXPECT_NE(out.icc(), before);
        }
        if (c.expect_none) {
            EXPECT_TRUE(out.icc().isEmpty());
        }
        if (!c.expect_own.isEmpty()) {
            EXPECT_EQ(out.icc(), c.expect_own);
        }
    }
}

TEST(ImageConvert, CmykAndGreyKeepTheirColours) {
    TempDir dir;
    // Colours inside the CMYK gamut come back close to what they were.
    const Picture src = gradient_picture(16, 16);
    Picture cmyk = Picture::open(write_cmyk_jpeg(dir.file(L("c.jpg")), src));
    const Picture rgb = cmyk.converted(L("RGB"));
    const QByteArray a = src.pixels();
    const QByteArray b = rgb.pixels();
    ASSERT_EQ(a.size(), b.size());
    double diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    // The mean difference per byte over 16 * 16 * 3 = 768 bytes, so the sum has to stay below
    // 12288. A mean tolerates single colours that moved further through CMYK and JPEG, yet swapped
    // or inverted channels would go well over it.
    EXPECT_LT(diff / double(a.size()), 16.0);
    Picture grey = Picture::open(write_grey_jpeg(dir.file(L("g.jpg")), gradient_picture(16, 4), grey_icc()));
    const Picture g = grey.converted(L("RGB"));
    for (int x : {0, 8, 15}) {
        const Rgba px = g.pixel(x, 1);
        // Grey has to stay neutral, with three exactly equal channels; just the level may drift.
        // The expected level rises evenly with x: 0 at x = 0, 8 * 255 / 15 = 136 at x = 8 and 255
        // at x = 15.
        EXPECT_EQ(px.r, px.g);
        EXPECT_EQ(px.g, px.b);
        EXPECT_NEAR(px.r, x * 255 / 15, 16) << x;
    }
}

TEST(ImageConvert, SixteenBitPngComesDownToEightBits) {
    TempDir dir;
    for (bool alpha : {false, true}) {
        Picture p = Picture::open(write_png16(dir.file(alpha ? L("a.png") : L("b.png")), asym_picture(), alpha));
        const Picture out = p.converted(alpha ? L("RGBA") : L("RGB"));
        // Counts through the 3 x 2 picture row by row: i = 4 is pixel (1, 1). The tolerance of 1
        // leaves room for rounding from 16 to 8 bits.
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(near(out.pixel(i % 3, i / 3), asym_colours()[size_t(i)], 1)) << i;
    }
}

TEST(ImageConvert, PaletteBecomesOpaqueRgba) {
    TempDir dir;
    Picture p = Picture::open(write_palette_png(dir.file(L("p.png")), asym_picture()));
    const Picture out = p.converted(L("RGBA"));
    EXPECT_EQ(out.mode(), L("RGBA"));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(near(out.pixel(i % 3, i / 3), asym_colours()[size_t(i)], 2)) << i;
}

// ---------------------------------------------------------------- pixels

TEST(ImagePixels, ResizeGivesExactlyTheSizeAsked) {
    const Picture src = gradient_picture(101, 37);
    struct Case { int w, h; };
    // Ratios such as 50/101 and 18/37 don't come out even, so a size worked out from a scale
    // factor could end up one pixel off. The list also has the extremes: a single pixel, and a
    // width cut by one with the height unchanged.
    for (const Case c : std::vector<Case>{{50, 18}, {64, 23}, {1, 1}, {100, 37}, {33, 12}}) {
        for (Resample f : {Resample::Lanczos, Resample::Bicubic}) {
            const Picture out = src.resized(c.w, c.h, f);
            EXPECT_EQ(out.width(), c.w);
            EXPECT_EQ(out.height(), c.h);
            // Three bytes a pixel with no padding between rows: 50 x 18 gives 2700.
            EXPECT_EQ(out.pixels().size(), qsizetype(c.w) * c.h * 3);
        }
    }
}

TEST(ImagePixels, RgbaIsResampledWithPremultipliedAlpha) {
    // Left half transparent red, right half opaque blue: no red may bleed
    // into the visible pixels.
    QByteArray px;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) px.append(x < 8 ? QByteArray("\xff\x00\x00\x00", 4) : QByteArray("\x00\x00\xff\xff", 4));
    const Picture src = Picture::from_pixels(16, 8, L("RGBA"), px);
    for (Resample f : {Resample::Lanczos, Resample::Bicubic}) {
        // Going from 16 columns to 5, each new one covers 3.2 old ones. Column 2 spans 6.4 to 9.6
        // and so takes in both halves equally; averaged without regard to alpha, its red would be
        // near 128, far above the limit of 24.
        const Picture out = src.resized(5, 3, f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const Rgba p = out.pixel(x, y);
                // Nearly clear pixels are left out: their colour comes from dividing by a tiny
                // alpha, so small rounding errors swing it widely, and nobody sees it.
                if (p.a > 16) {
                    EXPECT_LT(p.r, 24) << x << "," << y;
                }
            }
    }
}

TEST(ImagePixels, CompositeLaysTheLayerOverWithItsAlpha) {
    Picture white = Picture::blank(4, 4, L("RGBA"), {255, 255, 255, 255});
    Picture clear = Picture::blank(4, 4, L("RGBA"), {0, 0, 0, 0});
    Picture layer = Picture::blank(4, 4, L("RGBA"), {0, 0, 0, 0});
    QByteArray shade;
    // The first 8 of 16 pixels are the two upper rows, black with alpha 0xbf = 191; the two lower
    // rows are clear and must leave what is below them unchanged.
    for (int i = 0; i < 16; ++i) shade.append(i < 8 ? QByteArray("\x00\x00\x00\xbf", 4) : QByteArray(4, '\0'));
    layer = Picture::from_pixels(4, 4, L("RGBA"), shade);
    const Picture white_before = white;
    white.composite(layer);
    clear.composite(layer);
    // White under black of alpha 191 keeps 255 - 191 = 64 of its light and stays opaque. On the
    // clear picture the same layer gives its own values back, black with alpha 191.
    EXPECT_TRUE(near(white.pixel(0, 0), {64, 64, 64, 255}, 1));
    EXPECT_TRUE(near(white.pixel(0, 3), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(clear.pixel(1, 1), {0, 0, 0, 191}, 1));
    EXPECT_EQ(clear.pixel(1, 3).a, 0);
    // A copy taken before is a picture of its own.
    EXPECT_TRUE(near(white_before.pixel(0, 0), {255, 255, 255, 255}, 0));
}

TEST(ImagePixels, FromPixelsChecksTheSize) {
    // 2 x 2 RGB needs 12 bytes, so 11 is one short. The CMYK call has the 16 bytes its four
    // channels would need, so there it is the mode that is refused, not the size.
    EXPECT_THROW(Picture::from_pixels(2, 2, L("RGB"), QByteArray(11, '\0')), ImageError);
    EXPECT_THROW(Picture::from_pixels(2, 2, L("CMYK"), QByteArray(16, '\0')), ImageError);
}

// ---------------------------------------------------------------- text

namespace {

QString test_font() { return stamp_engine::font_file(stamp_engine::DEFAULT_FONT, L("Bold")); }

}  // namespace

TEST(ImageText, DrawnInkLiesInsideTheMeasuredBox) {
    const Font font = Font::load(test_font(), 40);
    // Two lines of different length, so that the alignments really place the ink differently.
    const QString text = L("3:07:09 PM\nOct 16, 2026");
    for (int stroke : {0, 5}) {
        for (const char* align : {"left", "center", "right"}) {
            SCOPED_TRACE(std::string(align) + " stroke " + std::to_string(stroke));
            TextLayout lay;
            lay.align = L(align);
            lay.spacing = 8;
            lay.stroke = stroke;
            // The measured box is relative to an anchor at (0, 0). That is why x and y are added
            // before it is compared with the ink found on the canvas.
            const TextBox m = measure_text(font, text, lay);
            // Middle grey lets both inks show: white is 127 away and black 128, each far over the
            // threshold of 30. On a black or white canvas, either the outline or the fill would go
            // unseen.
            Picture p = Picture::blank(400, 200, L("RGB"), {128, 128, 128, 255});
            const int x = 30, y = 40;
            p.draw_text(x, y, text, font, lay, {255, 255, 255, 255}, {0, 0, 0, 255});
            const TextBox c = changed_box(p, {128, 128, 128, 255}, 30);
            // The widened box holds all ink; the ink reaches to within a pixel
            // or two of it (antialiased edges fade under the threshold).
            EXPECT_GE(c.left, m.left + x);
            EXPECT_GE(c.top, m.top + y);
            EXPECT_LE(c.right, m.right + x);
            EXPECT_LE(c.bottom, m.bottom + y);
            EXPECT_LE(c.left - (m.left + x), 2);
            EXPECT_LE(c.top - (m.top + y), 2);
            EXPECT_LE(m.right + x - c.right, 2);
            EXPECT_LE(m.bottom + y - c.bottom, 2);
        }
    }
}

TEST(ImageText, LinePitchIsCapitalHeightPlusOutlinePlusGap) {
    const Font font = Font::load(test_font(), 30);
    for (int stroke : {0, 3}) {
        TextLayout lay;
        lay.spacing = 6;
        lay.stroke = stroke;
        const TextBox one = measure_text(font, L("A"), lay);
        const TextBox two = measure_text(font, L("A\nA"), lay);
        // The difference of the bottoms is the step from one line to the next. Were the bottom of
        // one line at 25 with an outline of 3 and a gap of 6, the second line would have to end 34
        // lower. The top must not move, as lines are added downwards.
        EXPECT_EQ(two.bottom - one.bottom, one.bottom + stroke + lay.spacing) << stroke;
        EXPECT_EQ(two.top, one.top);
    }
}

TEST(ImageText, AlignmentMovesShorterLinesByTheAdvanceDifference) {
    const Font font = Font::load(test_font(), 30);
    const QString text = L("WWWWWW\nW");
    TextLayout lay;
    // Draws both lines, blanks the rows of the one not asked for, and measures what is left. It
    // changes the shared lay on each call, so a result depends on its arguments alone and not on
    // the calls before.
    auto line_box = [&](const QString& align, int line) {
        lay.align = align;
        Picture p = Picture::blank(300, 120, L("RGB"), {0, 0, 0, 255});
        p.draw_text(10, 10, text, font, lay, {255, 255, 255, 255});
        // Only the rows of the requested line.
        const TextBox all = changed_box(p, {0, 0, 0, 255}, 30);
        // Halfway down the ink lies the gap between two lines of equal height, so the cut goes
        // through neither of them.
        const int mid = (all.top + all.bottom) / 2;
        Picture cut = Picture::blank(300, 120, L("RGB"), {0, 0, 0, 255});
        QByteArray px = p.pixels();
        for (int y = 0; y < 120; ++y)
            if ((line == 0) != (y < mid)) std::fill(px.begin() + y * 900, px.begin() + (y + 1) * 900, '\0');
        cut = Picture::from_pixels(300, 120, L("RGB"), px);
        return changed_box(cut, {0, 0, 0, 255}, 30);
    };
    const TextBox wide = line_box(L("left"), 0);
    const TextBox left = line_box(L("left"), 1);
    const TextBox right = line_box(L("right"), 1);
    const TextBox centre = line_box(L("center"), 1);
    // The long line sets the width of the text, so it serves as the reference for all three
    // alignments. The centres are compared as sums of left and right, which doubles the distance:
    // a limit of 4 means 2 pixels.
    EXPECT_LE(std::abs(left.left - wide.left), 2);
    EXPECT_LE(std::abs(right.right - wide.right), 3);
    EXPECT_LE(std::abs((centre.left + centre.right) - (wide.left + wide.right)), 4);
}

TEST(ImageText, FractionalAnchorShiftsTheRasterisation) {
    const Font font = Font::load(test_font(), 24);
    TextLayout lay;
    Picture a = Picture::blank(120, 50, L("RGB"), {0, 0, 0, 255});
    // The copies are taken before anything is drawn, so all three start out black and differ later
    // only by where the letter was put.
    Picture b = a;
    Picture c = a;
    a.draw_text(10, 10, L("H"), font, lay, {255, 255, 255, 255});
    b.draw_text(10.5, 10, L("H"), font, lay, {255, 255, 255, 255});
    c.draw_text(11, 10, L("H"), font, lay, {255, 255, 255, 255});
    EXPECT_NE(a.pixels(), b.pixels());
    EXPECT_NE(b.pixels(), c.pixels());
    // Half a pixel lies between the whole-pixel positions: the ink's centre of mass.
    auto centre_x = [](const Picture& p) {
        const QByteArray px = p.pixels();
        double sum = 0, wsum = 0;
        // White text on black makes the red byte alone a measure of how much ink covers a pixel,
        // and it serves as the weight of its column. In a picture 120 wide, byte 363 is pixel 121
        // and so column 1.
        for (qsizetype i = 0; i < px.size(); i += 3) {
            const double w = uchar(px[i]);
            sum += w * double((i / 3) % p.width());
            wsum += w;
        }
        return sum / wsum;
    };
    // Half a pixel changes how the edges are smoothed, so the centre may be off by 0.15. A whole
    // pixel moves the same shape unchanged, hence the tighter 0.05.
    EXPECT_NEAR(centre_x(b) - centre_x(a), 0.5, 0.15);
    EXPECT_NEAR(centre_x(c) - centre_x(a), 1.0, 0.05);
}

TEST(ImageText, OpaqueInkOnTransparentPixelsIsOpaque) {
    const Font font = Font::load(test_font(), 40);
    Picture p = Picture::blank(200, 80, L("RGBA"), {0, 0, 0, 0});
    TextLayout lay;
    lay.stroke = 4;
    p.draw_text(10, 10, L("I"), font, lay, {255, 255, 255, 255}, {0, 0, 0, 255});
    int opaque = 0;
    const QByteArray px = p.pixels();
    // Starts at byte 3 and steps by 4, so just the alpha bytes are read. Smoothed edges stay under
    // 255 and don't count; the inside of the letter and its outline has to reach full opacity even
    // though the canvas started clear.
    for (qsizetype i = 3; i < px.size(); i += 4) opaque += uchar(px[i]) == 255;
    EXPECT_GT(opaque, 100);
}

TEST(ImageText, UnreadableFontIsAnImageError) {
    TempDir dir;
    EXPECT_THROW(Font::load(write_bytes(dir.file(L("font.ttf")), "not a font"), 20), ImageError);
    // A missing font gives ImageError as well, unlike a missing photo, which Picture::open reports
    // as FileNotFoundError.
    EXPECT_THROW(Font::load(dir.file(L("missing.ttf")), 20), ImageError);
}

TEST(ImageText, AdvanceAndMetricsAgreeWithTheDrawnInk) {
    // What a caller computes from the advance and the line metrics must
    // cover what draw_text paints: the ink of a line starts near the pen
    // and ends near pen + advance, and lies between ascent and descent.
    const Font font = Font::load(test_font(), 40);
    const FontMetrics m = font_metrics(font);
    EXPECT_GT(m.ascent, 0);
    EXPECT_GT(m.descent, 0);
    // Keeps the line height within one and a half times the font size of 40, so metrics in the
    // wrong unit would show.
    EXPECT_LE(m.ascent + m.descent, 60);
    TextLayout lay;
    const int ascender_line = 20, pen = 10;
    // A time, a date, and a line whose letters reach below the baseline, so that the descent is
    // put to use too.
    for (const char* line : {"11:59:58 PM", "Jan 1, 2027", "gyp|"}) {
        SCOPED_TRACE(line);
        const double adv = text_advance(font, L(line));
        Picture p = Picture::blank(400, 120, L("RGB"), {0, 0, 0, 255});
        p.draw_text(pen, ascender_line, L(line), font, lay, {255, 255, 255, 255});
        const TextBox ink = changed_box(p, {0, 0, 0, 255}, 30);
        // The small allowances cover the blank space that glyphs have at their sides: the pen
        // starts at 10, but the first ink may begin a few pixels away, and the last may end before
        // or after the advance.
        EXPECT_LE(std::abs(ink.left - pen), 4);
        EXPECT_LE(std::abs(ink.right - (pen + adv)), 5);
        EXPECT_GE(ink.top, ascender_line - 1);
        EXPECT_LE(ink.bottom, ascender_line + m.ascent + m.descent + 1);
    }
    EXPECT_GT(text_advance(font, L("12:00:00 AM")), text_advance(font, L("1:00 AM")));
    EXPECT_EQ(text_advance(font, QString()), 0.0);
}

TEST(ImageText, FontCopiesDrawAlike) {
    const Font a = Font::load(test_font(), 20);
    // A copied font has to measure the same text alike and keep its size, so callers can pass
    // fonts by value.
    const Font b = a;
    TextLayout lay;
    EXPECT_EQ(measure_text(a, L("12:00"), lay), measure_text(b, L("12:00"), lay));
    EXPECT_EQ(b.size(), 20);
}
