#include "photo_engine/heif_boxes.h"

#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace photo_engine {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// True when the n bytes at pos lie wholly inside buf (overflow-safe).
bool within(std::string_view buf, std::size_t pos, std::size_t n) {
    return pos <= buf.size() && n <= buf.size() - pos;
}

// Big-endian unsigned of the n (<= 8) bytes at pos; the caller checked
// that they are inside buf.
std::uint64_t be(std::string_view buf, std::size_t pos, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(buf[pos + i]);
    return v;
}

// The item-location cursor. Fields are not held to the end of the "iloc"
// box, only to the bytes loaded: a field cut short by that end takes the
// value of the bytes that remain, one wholly beyond it reads 0.
struct IlocCursor {
    std::string_view buf;
    std::size_t pos = 0;

    // The next n (0..15) bytes as a big-endian number. A field wider than
    // 8 bytes whose value does not fit saturates: as an offset or length it
    // then lies beyond any file, which is what the true value would do.
    std::uint64_t rd(unsigned n) {
        std::uint64_t v = 0;
        bool saturated = false;
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t at = pos + i;
            if (at >= buf.size()) break;
            if (v > (U64_MAX >> 8)) saturated = true;
            v = (v << 8) | static_cast<unsigned char>(buf[at]);
        }
        pos += n;  // n <= 15 and pos <= buf.size() + small: no overflow
        return saturated ? U64_MAX : v;
    }
    bool past_end() const { return pos >= buf.size(); }
};

// The Exif item's ID from the "iinf" box, or no value. failed is set when a
// fixed field (a version byte or an item ID) lies outside buf.
std::optional<std::uint64_t> exif_item_id(std::string_view buf, const HeifBox& iinf,
                                          bool& failed) {
    if (!within(buf, iinf.payload, 1)) {
        failed = true;
        return std::nullopt;
    }
    const auto version = static_cast<unsigned char>(buf[iinf.payload]);
    const std::size_t first = iinf.payload + (version == 0 ? 6 : 8);
    if (first > iinf.end) return std::nullopt;
    auto walk = boxes(buf, first, iinf.end);
    while (auto entry = walk.next()) {
        if (entry->type != "infe") continue;
        if (!within(buf, entry->payload, 1)) {
            failed = true;
            return std::nullopt;
        }
        const auto v = static_cast<unsigned char>(buf[entry->payload]);
        if (v < 2) continue;  // versions 0 and 1 carry no item type
        const std::size_t id_len = v == 2 ? 2 : 4;
        const std::size_t id_at = entry->payload + 4;
        if (!within(buf, id_at, id_len)) {
            failed = true;
            return std::nullopt;
        }
        const std::uint64_t id = be(buf, id_at, id_len);
        const std::size_t type_at = id_at + id_len + 2;
        if (within(buf, type_at, 4) && buf.substr(type_at, 4) == "Exif") return id;
    }
    if (walk.failed()) failed = true;
    return std::nullopt;
}

// The first extent of the item with ID want, from the "iloc" box.
std::optional<HeifExtent> item_extent(std::string_view buf, const HeifBox& iloc,
                                      std::uint64_t want) {
    if (!within(buf, iloc.payload, 6)) return std::nullopt;
    const auto v = static_cast<unsigned char>(buf[iloc.payload]);
    const auto sizes_a = static_cast<unsigned char>(buf[iloc.payload + 4]);
    const auto sizes_b = static_cast<unsigned char>(buf[iloc.payload + 5]);
    const unsigned offset_size = sizes_a >> 4;
    const unsigned length_size = sizes_a & 0x0f;
    const unsigned base_size = sizes_b >> 4;
    const bool v12 = v == 1 || v == 2;
    const unsigned index_size = v12 ? (sizes_b & 0x0f) : 0;

    IlocCursor c{buf, iloc.payload + 6};
    const std::uint64_t count = c.rd(v < 2 ? 2 : 4);
    const std::size_t extent_bytes = std::size_t{index_size} + offset_size + length_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Past the loaded bytes every field reads 0, so no later item can
        // have an extent: stop instead of running through a huge count.
        if (c.past_end()) return std::nullopt;
        const std::uint64_t id = c.rd(v < 2 ? 2 : 4);
        if (v12) c.rd(2);  // reserved bits and construction method
        c.rd(2);           // data reference index
        const std::uint64_t base = c.rd(base_size);
        const std::uint64_t extents = c.rd(2);
        if (id == want && extents > 0) {
            c.rd(index_size);
            const std::uint64_t offset = c.rd(offset_size);
            const std::uint64_t length = c.rd(length_size);
            if (offset > U64_MAX - base) return std::nullopt;  // beyond any file
            return HeifExtent{base + offset, length};
        }
        // Skip this item's extents in one step: at most 65535 * 45 bytes.
        const std::size_t skip = static_cast<std::size_t>(extents) * extent_bytes;
        if (skip > buf.size()) return std::nullopt;  // lands past the loaded bytes
        c.pos += skip;
    }
    return std::nullopt;
}

using Children = std::map<std::string, HeifBox>;

// The children of the first top-level "meta" box by type (the later box of
// a type wins), or no value when there is no "meta" box or a walk on the
// way fails. The top-level walk ends at "meta", so a malformed box after
// it is never met.
std::optional<Children> meta_children(std::string_view head) {
    std::optional<HeifBox> meta;
    {
        auto top = boxes(head, 0, head.size());
        while (auto box = top.next()) {
            if (box->type == "meta") {
                meta = box;
                break;
            }
        }
        if (top.failed()) return std::nullopt;
    }
    if (!meta || meta->payload + 4 > meta->end) return std::nullopt;

    Children children;
    auto walk = boxes(head, meta->payload + 4, meta->end);
    while (auto box = walk.next()) children[box->type] = *box;
    if (walk.failed()) return std::nullopt;
    return children;
}

// True when the n bytes at pos lie wholly inside the payload of box.
bool inside(const HeifBox& box, std::size_t pos, std::size_t n) {
    return pos >= box.payload && pos <= box.end && n <= box.end - pos;
}

// The primary item's ID: the one "pitm" names, else that of the first
// "infe" entry of "iinf"; no value when neither can be read.
std::optional<std::uint64_t> primary_item(std::string_view buf, const Children& children) {
    if (const auto pitm = children.find("pitm"); pitm != children.end()) {
        const HeifBox& b = pitm->second;
        if (!inside(b, b.payload, 4)) return std::nullopt;
        const std::size_t n = buf[b.payload] == 0 ? 2 : 4;
        if (!inside(b, b.payload + 4, n)) return std::nullopt;
        return be(buf, b.payload + 4, n);
    }
    const auto iinf = children.find("iinf");
    if (iinf == children.end()) return std::nullopt;
    const HeifBox& b = iinf->second;
    if (!inside(b, b.payload, 1)) return std::nullopt;
    const std::size_t first = b.payload + (buf[b.payload] == 0 ? 6 : 8);
    if (first > b.end) return std::nullopt;
    auto walk = boxes(buf, first, b.end);
    while (auto entry = walk.next()) {
        if (entry->type != "infe") continue;
        if (!inside(*entry, entry->payload, 4)) return std::nullopt;
        // Versions 0 to 2 carry a 16-bit ID, 3 and above a 32-bit one.
        const std::size_t n = static_cast<unsigned char>(buf[entry->payload]) < 3 ? 2 : 4;
        if (!inside(*entry, entry->payload + 4, n)) return std::nullopt;
        return be(buf, entry->payload + 4, n);
    }
    return std::nullopt;
}

// The transform of item `item` from the "iprp" box: its associations in
// "ipma" applied in order, each "irot" and "imir" among them looked up in
// "ipco" (1-based; index 0 means no property). No value when something on
// the way is malformed.
std::optional<HeifTransform> item_transform(std::string_view buf, const HeifBox& iprp, std::uint64_t item) {
    std::optional<HeifBox> ipco;
    std::vector<HeifBox> ipmas;
    {
        auto walk = boxes(buf, iprp.payload, iprp.end);
        while (auto box = walk.next()) {
            if (box->type == "ipco" && !ipco) ipco = box;
            else if (box->type == "ipma") ipmas.push_back(*box);
        }
        if (walk.failed()) return std::nullopt;
    }
    if (!ipco) return HeifTransform{};
    std::vector<HeifBox> props;
    {
        auto walk = boxes(buf, ipco->payload, ipco->end);
        while (auto box = walk.next()) props.push_back(*box);
        if (walk.failed()) return std::nullopt;
    }

    // An item appears in at most one entry of all the association boxes:
    // the first entry found for it is the one.
    for (const HeifBox& ipma : ipmas) {
        if (!inside(ipma, ipma.payload, 8)) return std::nullopt;
        const auto version = static_cast<unsigned char>(buf[ipma.payload]);
        const bool wide = (be(buf, ipma.payload + 1, 3) & 1) != 0;  // 15-bit property indices
        const std::uint64_t count = be(buf, ipma.payload + 4, 4);
        const std::size_t id_len = version < 1 ? 2 : 4;
        const std::size_t assoc_len = wide ? 2 : 1;
        std::size_t pos = ipma.payload + 8;
        // Every entry takes at least three bytes, so a count larger than
        // the box can hold ends at its end.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!inside(ipma, pos, id_len + 1)) return std::nullopt;
            const std::uint64_t id = be(buf, pos, id_len);
            const std::size_t n = static_cast<unsigned char>(buf[pos + id_len]);
            pos += id_len + 1;
            if (!inside(ipma, pos, n * assoc_len)) return std::nullopt;
            if (id != item) {
                pos += n * assoc_len;
                continue;
            }
            HeifTransform t;
            for (std::size_t k = 0; k < n; ++k, pos += assoc_len) {
                // The top bit marks an essential property; the rest is the index.
                const std::uint64_t index = be(buf, pos, assoc_len) & (wide ? 0x7fffu : 0x7fu);
                if (index == 0) continue;
                if (index > props.size()) return std::nullopt;
                const HeifBox& prop = props[static_cast<std::size_t>(index - 1)];
                if (prop.type != "irot" && prop.type != "imir") continue;
                if (!inside(prop, prop.payload, 1)) return std::nullopt;
                const auto bits = static_cast<unsigned char>(buf[prop.payload]);
                t = prop.type == "irot" ? t.then_turn(bits & 3) : t.then_mirror(bits & 1);
            }
            return t;
        }
    }
    return HeifTransform{};
}

// Up to n bytes at offset; empty when a read fails.
std::string pread_all(int fd, std::uint64_t offset, std::size_t n) {
    return stamp_engine::read_at(fd, offset, n).value_or(std::string());
}

// The descriptor of path opened for reading, and its size, when it is a
// regular file; an empty one otherwise. O_NONBLOCK so that a FIFO given as
// a photo cannot hang the open; it is then refused as not a regular file.
stamp_engine::UniqueFd open_regular(const QString& path, std::uint64_t& size) {
    stamp_engine::UniqueFd fd = stamp_engine::open_fd(stamp_engine::fs_encode(path), O_RDONLY | O_NONBLOCK);
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return {};
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

std::string read_head(int fd, std::uint64_t file_size) {
    return pread_all(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, HEIF_HEAD_BYTES)));
}

}  // namespace

HeifTransform HeifTransform::then_turn(int quarters) const {
    // A turn after a mirror is the mirror after the opposite turn.
    const int q = ((quarters % 4) + 4) % 4;
    return {mirrored ? (turns - q + 4) % 4 : (turns + q) % 4, mirrored};
}

HeifTransform HeifTransform::then_mirror(int axis) const {
    // Top-bottom is a half turn followed by left-right.
    const HeifTransform t = axis == 1 ? then_turn(2) : *this;
    return {t.turns, !t.mirrored};
}

BoxWalk::BoxWalk(std::string_view buf, std::size_t start, std::size_t end)
    : buf_(buf), pos_(start), end_(std::min(end, buf.size())) {}

BoxWalk boxes(std::string_view buf, std::size_t start, std::size_t end) {
    return BoxWalk(buf, start, end);
}

std::optional<HeifBox> BoxWalk::next() {
    if (done_ || pos_ > end_ || end_ - pos_ < 8) {
        done_ = true;
        return std::nullopt;
    }
    std::uint64_t size = be(buf_, pos_, 4);
    std::size_t header = 8;
    if (size == 1) {
        if (!within(buf_, pos_ + 8, 8)) {
            done_ = failed_ = true;
            return std::nullopt;
        }
        size = be(buf_, pos_ + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = end_ - pos_;
    }
    if (size < header || size > end_ - pos_) {
        done_ = true;
        return std::nullopt;
    }
    HeifBox box{std::string(buf_.substr(pos_ + 4, 4)), pos_ + header,
                pos_ + static_cast<std::size_t>(size)};
    pos_ = box.end;
    return box;
}

std::optional<HeifExtent> heif_exif_extent(std::string_view head) {
    const auto children = meta_children(head);
    if (!children) return std::nullopt;
    const auto iinf = children->find("iinf");
    if (iinf == children->end()) return std::nullopt;
    bool failed = false;
    const auto id = exif_item_id(head, iinf->second, failed);
    if (failed || !id) return std::nullopt;
    const auto iloc = children->find("iloc");
    if (iloc == children->end()) return std::nullopt;
    return item_extent(head, iloc->second, *id);
}

std::string heif_exif_block(std::string_view payload) {
    if (payload.size() < 8) return {};
    const std::uint64_t tiff = 4 + be(payload, 0, 4);
    if (tiff > payload.size() || payload.size() - tiff < 2) return {};
    const std::string_view body = payload.substr(static_cast<std::size_t>(tiff));
    if (!body.starts_with("II") && !body.starts_with("MM")) return {};
    std::string out("Exif\0\0", 6);
    out.append(body);
    return out;
}

namespace {

// The EXIF block whose item head locates, read from the open file.
std::string exif_from(int fd, std::uint64_t file_size, std::string_view head) {
    const auto extent = heif_exif_extent(head);
    if (!extent || extent->offset >= file_size) return {};
    // Never ask for more than the file holds there, nor more than the cap.
    const std::uint64_t n = std::min({extent->length, file_size - extent->offset, HEIF_EXIF_MAX});
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
    return heif_exif_block(pread_all(fd, extent->offset, static_cast<std::size_t>(n)));
}

}  // namespace

std::string heif_exif(const QString& path) {
    std::uint64_t file_size = 0;
    const auto fd = open_regular(path, file_size);
    if (!fd) return {};
    return exif_from(fd.get(), file_size, read_head(fd.get(), file_size));
}

QString heif_structure_problem(std::string_view head) {
    const auto children = meta_children(head);
    if (!children) return QStringLiteral("the file has no readable item table (its \"meta\" box).");
    const auto found = children->find("iloc");
    if (found == children->end()) return QStringLiteral("the file has no item location box (\"iloc\").");
    const HeifBox& iloc = found->second;
    if (!inside(iloc, iloc.payload, 6)) return QStringLiteral("its item location box (\"iloc\") is cut short.");
    const auto v = static_cast<unsigned char>(head[iloc.payload]);
    const std::size_t count_len = v < 2 ? 2 : 4;
    if (!inside(iloc, iloc.payload + 6, count_len))
        return QStringLiteral("its item location box (\"iloc\") is cut short.");
    const std::uint64_t count = be(head, iloc.payload + 6, count_len);
    if (count == 0) return QStringLiteral("its item location box (\"iloc\") lists no items.");
    // The fewest bytes an item takes: its ID, the construction method
    // (versions 1 and 2), the data reference, the base offset and the
    // extent count, with no extent at all.
    const auto base_size = static_cast<std::size_t>(static_cast<unsigned char>(head[iloc.payload + 5]) >> 4);
    const std::size_t least = count_len + (v == 1 || v == 2 ? 2 : 0) + 2 + base_size + 2;
    const std::size_t room = (iloc.end - (iloc.payload + 6 + count_len)) / least;
    if (count > room)
        return QStringLiteral("its item location box (\"iloc\") lists %1 items but has room for at most %2.")
            .arg(count)
            .arg(room);
    return {};
}

HeifTransform heif_transform_from_head(std::string_view head) {
    const auto children = meta_children(head);
    if (!children) return {};
    const auto item = primary_item(head, *children);
    const auto iprp = children->find("iprp");
    if (!item || iprp == children->end()) return {};
    return item_transform(head, iprp->second, *item).value_or(HeifTransform{});
}

HeifTransform heif_transform(const QString& path) {
    std::uint64_t file_size = 0;
    const auto fd = open_regular(path, file_size);
    if (!fd) return {};
    return heif_transform_from_head(read_head(fd.get(), file_size));
}

HeifBoxFacts heif_box_facts(const QString& path) {
    std::uint64_t file_size = 0;
    const auto fd = open_regular(path, file_size);
    if (!fd) return {};
    const std::string head = read_head(fd.get(), file_size);
    return {exif_from(fd.get(), file_size, head), heif_transform_from_head(head), heif_structure_problem(head)};
}

}  // namespace photo_engine
