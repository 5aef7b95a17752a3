// The TZif reader. Every read of the input is checked against its
// length, every count against what is left, and every value against the
// range the rest of the code relies on (offsets within 26 hours), so a
// damaged file gives null rules and never a wrong or crashing zone.
#include "stamp_engine/foundation/tzif.h"

#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine::detail {

namespace {

using std::chrono::seconds;

// The widest UTC offsets TZif allows (-25:59:59 and +25:59:59).
constexpr std::int32_t MIN_UTOFF = -89999;
constexpr std::int32_t MAX_UTOFF = 93599;

// ---------------------------------------------------------------------------
// TZif

struct TimeType {
    std::int32_t utoff = 0;
    bool dst = false;
    std::string abbrev;
};

class TzifRules final : public ZoneRules {
public:
    std::vector<std::int64_t> times;   // transitions, seconds since the epoch, ascending
    std::vector<std::uint8_t> kinds;   // the time type from each transition on
    std::vector<TimeType> types;
    std::shared_ptr<const ZoneRules> footer;  // null: the last type holds on

    OffsetInfo info(SysTime t) const override {
        const std::int64_t s = date::floor<seconds>(t).time_since_epoch().count();
        if (times.empty()) {
            if (footer) return footer->info(t);
            return make(types[0], SysTime::min(), SysTime::max());
        }
        const std::size_t i = std::size_t(std::upper_bound(times.begin(), times.end(), s) - times.begin());
        if (i == 0) return make(types[0], SysTime::min(), sys_from_seconds(times[0]));
        const SysTime begin = sys_from_seconds(times[i - 1]);
        if (i < times.size()) return make(types[kinds[i - 1]], begin, sys_from_seconds(times[i]));
        if (!footer) return make(types[kinds[i - 1]], begin, SysTime::max());
        OffsetInfo r = footer->info(t);
        r.begin = std::max(r.begin, begin);
        return r;
    }

    LocalInfo local_info(LocalTime t) const override { return local_info_from_periods(*this, t); }

private:
    static OffsetInfo make(const TimeType& k, SysTime begin, SysTime end) {
        return {seconds(k.utoff), k.abbrev, k.dst, begin, end};
    }
};

// A bounds-checked big-endian reader.
class Bytes {
public:
    explicit Bytes(std::string_view d) : d_(d) {}
    std::size_t left() const { return d_.size() - i_; }
    bool skip(std::uint64_t n) {
        if (n > left()) return false;
        i_ += std::size_t(n);
        return true;
    }
    bool take(std::size_t n, std::string_view& out) {
        if (n > left()) return false;
        out = d_.substr(i_, n);
        i_ += n;
        return true;
    }
    bool u8(std::uint8_t& v) {
        if (left() < 1) return false;
        v = std::uint8_t(d_[i_++]);
        return true;
    }
    bool be(int size, std::uint64_t& v) {
        if (left() < std::size_t(size)) return false;
        v = 0;
        for (int k = 0; k < size; ++k) v = (v << 8) | std::uint8_t(d_[i_++]);
        return true;
    }
    // A signed big-endian integer of 4 or 8 bytes.
    bool sbe(int size, std::int64_t& v) {
        std::uint64_t u = 0;
        if (!be(size, u)) return false;
        v = size == 4 ? std::int64_t(std::int32_t(std::uint32_t(u))) : std::int64_t(u);
        return true;
    }

private:
    std::string_view d_;
    std::size_t i_ = 0;
};

struct Header {
    char version = 0;
    std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

    std::uint64_t block_size(int tsize) const {
        return std::uint64_t(timecnt) * (tsize + 1) + std::uint64_t(typecnt) * 6 + charcnt +
               std::uint64_t(leapcnt) * (tsize + 4) + isstdcnt + isutcnt;
    }
};

bool read_header(Bytes& in, Header& h) {
    std::string_view magic;
    if (!in.take(4, magic) || magic != "TZif") return false;
    std::uint8_t v = 0;
    if (!in.u8(v)) return false;
    h.version = char(v);
    if (!(h.version == 0 || h.version >= '2')) return false;
    if (!in.skip(15)) return false;
    std::array<std::uint32_t*, 6> counts{&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt};
    for (auto* c : counts) {
        std::uint64_t x = 0;
        if (!in.be(4, x)) return false;
        *c = std::uint32_t(x);
    }
    return true;
}

// The counts of a block that is read, not merely skipped (the 32-bit block
// of a version 2 file may be a stub).
bool usable(const Header& h) {
    if (h.typecnt == 0 || h.typecnt > 256 || h.charcnt == 0) return false;
    return (h.isutcnt == 0 || h.isutcnt == h.typecnt) && (h.isstdcnt == 0 || h.isstdcnt == h.typecnt);
}

bool read_block(Bytes& in, const Header& h, int tsize, TzifRules& r) {
    if (h.block_size(tsize) > in.left()) return false;
    r.times.resize(h.timecnt);
    for (auto& t : r.times)
        if (!in.sbe(tsize, t)) return false;
    for (std::size_t k = 1; k < r.times.size(); ++k)
        if (r.times[k] <= r.times[k - 1]) return false;
    r.kinds.resize(h.timecnt);
    for (auto& k : r.kinds)
        if (!in.u8(k) || k >= h.typecnt) return false;
    std::vector<std::uint8_t> desig(h.typecnt);
    r.types.resize(h.typecnt);
    for (std::size_t k = 0; k < h.typecnt; ++k) {
        std::int64_t off = 0;
        std::uint8_t dst = 0;
        if (!in.sbe(4, off) || !in.u8(dst) || !in.u8(desig[k])) return false;
        if (off < MIN_UTOFF || off > MAX_UTOFF || dst > 1) return false;
        r.types[k].utoff = std::int32_t(off);
        r.types[k].dst = dst == 1;
    }
    std::string_view chars;
    if (!in.take(h.charcnt, chars)) return false;
    for (std::size_t k = 0; k < h.typecnt; ++k) {
        if (desig[k] >= chars.size()) return false;
        const auto nul = chars.find('\0', desig[k]);
        if (nul == std::string_view::npos) return false;
        r.types[k].abbrev = std::string(chars.substr(desig[k], nul - desig[k]));
    }
    // Leap-second records: a file from the "right" tree counts leap seconds
    // in its times; take them out so every time is plain POSIX seconds.
    std::vector<std::pair<std::int64_t, std::int64_t>> leaps(h.leapcnt);
    for (std::size_t k = 0; k < h.leapcnt; ++k) {
        if (!in.sbe(tsize, leaps[k].first) || !in.sbe(4, leaps[k].second)) return false;
        if (k > 0 && leaps[k].first <= leaps[k - 1].first) return false;
    }
    std::size_t leap = 0;
    std::int64_t corr = 0;
    for (auto& t : r.times) {
        while (leap < leaps.size() && leaps[leap].first <= t) corr = leaps[leap++].second;
        t -= corr;
    }
    for (std::size_t k = 1; k < r.times.size(); ++k)
        if (r.times[k] <= r.times[k - 1]) return false;
    std::uint8_t flag = 0;
    for (std::size_t k = 0; k < h.isstdcnt + h.isutcnt; ++k)
        if (!in.u8(flag) || flag > 1) return false;
    return true;
}

}  // namespace

std::optional<std::string> read_small_file(const QString& path, std::size_t limit) {
    return read_regular_file(path, {.max_bytes = limit});
}

bool is_zone_key(const QString& key) {
    // A relative name of plain parts: never a way out of the zone folder.
    if (key.isEmpty() || key.size() > 255) return false;
    // Aliases in the folder, not zones: this PC's own setting and the
    // C library's default rules.
    if (key == QLatin1String("localtime") || key == QLatin1String("posixrules")) return false;
    for (const QString& part : key.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
        for (const QChar c : part)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ||
                  c == QLatin1Char('+') || c == QLatin1Char('.')) || c.unicode() > 0x7f)
                return false;
    }
    return true;
}

std::shared_ptr<const ZoneRules> load_zone_file(const QString& key) {
    if (!is_zone_key(key)) return nullptr;
    for (const char* dir : ZONE_DIRS) {
        const auto bytes = read_small_file(QLatin1String(dir) + QLatin1Char('/') + key, MAX_TZIF_BYTES);
        // The first folder that has the file decides, as the C library does.
        if (bytes) return read_tzif(*bytes);
    }
    return nullptr;
}

std::shared_ptr<const ZoneRules> read_tzif(std::string_view bytes) {
    Bytes in(bytes);
    Header h;
    if (!read_header(in, h)) return nullptr;
    auto r = std::make_shared<TzifRules>();
    if (h.version == 0) {
        if (!usable(h) || !read_block(in, h, 4, *r)) return nullptr;
        return r;
    }
    // Version 2 and later repeat the data with 64-bit times, then a footer.
    if (!in.skip(h.block_size(4))) return nullptr;
    Header h2;
    if (!read_header(in, h2) || h2.version < '2' || !usable(h2)) return nullptr;
    if (!read_block(in, h2, 8, *r)) return nullptr;
    std::string_view nl, footer;
    if (!in.take(1, nl) || nl != "\n") return nullptr;
    std::string_view rest;
    in.take(in.left(), rest);
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return nullptr;
    footer = rest.substr(0, end);
    if (!footer.empty()) {
        r->footer = read_posix_tz(footer);
        if (!r->footer) return nullptr;
    }
    return r;
}

}  // namespace stamp_engine::detail
