#include "photo_engine/heif_boxes.h"

#include "stamp_engine/fs_text.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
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

// Reads up to n bytes at offset, retrying short reads; stops at end of file.
std::string pread_all(int fd, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got,
                                  static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

// Closes the descriptor however the lookup ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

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

    std::map<std::string, HeifBox> children;  // the later box of a type wins
    auto walk = boxes(head, meta->payload + 4, meta->end);
    while (auto box = walk.next()) children[box->type] = *box;
    if (walk.failed()) return std::nullopt;

    const auto iinf = children.find("iinf");
    if (iinf == children.end()) return std::nullopt;
    bool failed = false;
    const auto id = exif_item_id(head, iinf->second, failed);
    if (failed || !id) return std::nullopt;
    const auto iloc = children.find("iloc");
    if (iloc == children.end()) return std::nullopt;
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

std::string heif_exif(const QString& path) {
    const std::string name = stamp_engine::fs_encode(path);
    // O_NONBLOCK so that a FIFO given as a photo cannot hang the open; it
    // is then refused as not a regular file.
    Fd f{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return {};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return {};
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    const std::string head =
        pread_all(f.fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, HEIF_HEAD_BYTES)));
    const auto extent = heif_exif_extent(head);
    if (!extent || extent->offset >= file_size) return {};
    // Never ask for more than the file holds there, nor more than the cap.
    const std::uint64_t n = std::min({extent->length, file_size - extent->offset, HEIF_EXIF_MAX});
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
    return heif_exif_block(pread_all(f.fd, extent->offset, static_cast<std::size_t>(n)));
}

}  // namespace photo_engine
