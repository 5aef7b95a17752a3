// The EXIF container, on exiv2: a parsed copy of the block, so it reads its
// directories at any time and never depends on a picture file.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <string>

namespace photo_engine {

// Parses an EXIF block into exiv2's in-memory data, answers lookups from it, edits it and writes
// it back out as a block. from_block fills both fields, the tags and their byte order, and
// to_block encodes with that same order. Lookups pass through value_of, which turns a datum into a
// plain value; the setters write into the data under an exiv2 key. Directories below the main one
// are named by the number of the tag that points to them.
struct Exif::Impl {
    Exiv2::ExifData data;
    // Stands for a container built from nothing; from_block replaces it with the order it finds.
    Exiv2::ByteOrder order = Exiv2::littleEndian;
};

namespace {

const char EXIF_HEADER[] = "Exif\0\0";  // six bytes with the terminator's twin
// Kept apart from the array, whose sizeof is 7 because the literal adds its own NUL.
constexpr int EXIF_HEADER_LEN = 6;

// The exiv2 group of the directory that a pointer tag of IFD0 leads to.
const char* group_of_pointer(int pointer_tag) {
    switch (pointer_tag) {
    case 34665: return "Photo";     // Exif sub-directory
    case 34853: return "GPSInfo";
    case 40965: return "Iop";       // interoperability (reached through Exif)
    default: return nullptr;
    }
}

ExifValue value_of(const Exiv2::Exifdatum& d) {
    try {
        // Text with no characters stays an empty string; any other type without components has no
        // value.
        if (d.count() == 0 && d.typeId() != Exiv2::asciiString) return std::monostate{};
        switch (d.typeId()) {
        case Exiv2::asciiString: {
            std::string s = d.value().toString();
            // Stored text ends in a NUL (or several, padding); the value does not.
            while (!s.empty() && s.back() == '\0') s.pop_back();
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        }
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
            // Only component 0 is read here and for the fractions below, so a tag with three
            // numbers yields its first.
            return static_cast<std::int64_t>(d.value().toLong(0));
        case Exiv2::unsignedRational:
        case Exiv2::signedRational:
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble:
            return static_cast<double>(d.value().toFloat(0));
        default: {
            QByteArray bytes(static_cast<qsizetype>(d.size()), '\0');
            if (!bytes.isEmpty())
                d.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::invalidByteOrder);
            return bytes;
        }
        }
    } catch (...) {
        // A datum that cannot be read counts as absent, so dir_of still returns the rest of its
        // directory.
        return std::monostate{};
    }
}

ExifDir dir_of(const Exiv2::ExifData& data, const char* group) {
    ExifDir dir;
    for (const auto& d : data)
        if (d.groupName() == group) dir[d.tag()] = value_of(d);
    return dir;
}

}  // namespace

Exif::Exif() : impl_(std::make_unique<Impl>()) {}
Exif::~Exif() = default;
Exif::Exif(const Exif& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Exif& Exif::operator=(const Exif& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}
// The fresh Impl goes to the source in the swap: the other methods use impl_ unchecked, so a
// moved-from Exif must still own one.
Exif::Exif(Exif&& o) noexcept : impl_(std::make_unique<Impl>()) { impl_.swap(o.impl_); }
Exif& Exif::operator=(Exif&& o) noexcept {
    // The source takes over the old contents, and moving an Exif onto itself changes nothing.
    impl_.swap(o.impl_);
    return *this;
}

Exif Exif::from_block(const QByteArray& block) {
    image_detail::init();
    const char* p = block.constData();
    qsizetype n = block.size();
    if (n >= EXIF_HEADER_LEN && std::memcmp(p, EXIF_HEADER, EXIF_HEADER_LEN) == 0) {
        p += EXIF_HEADER_LEN;
        n -= EXIF_HEADER_LEN;
    }
    // A bare TIFF structure (a PNG's eXIf chunk) is read as well.
    const bool tiff = n >= 8 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0);
    // n is what remains after the header, so a block of just those six bytes is refused. The upper
    // limit keeps the cast to uint32_t below from cutting the length.
    if (!tiff || n > 0x7fffffff) throw ImageError(QStringLiteral("The EXIF data is not a TIFF structure."));
    Exif e;
    try {
        e.impl_->order = Exiv2::ExifParser::decode(
            e.impl_->data, reinterpret_cast<const Exiv2::byte*>(p), static_cast<uint32_t>(n));
    } catch (const std::exception& ex) {
        throw image_detail::exif_error(ex.what(), true);
    }
    if (e.impl_->order == Exiv2::invalidByteOrder) e.impl_->order = Exiv2::littleEndian;
    return e;
}

bool Exif::empty() const { return impl_->data.empty(); }

ExifValue Exif::get(int tag) const {
    for (const auto& d : impl_->data)
        if (d.tag() == tag && d.groupName() == "Image") return value_of(d);
    return std::monostate{};
}

ExifDir Exif::sub_dir(int pointer_tag) const {
    const char* group = group_of_pointer(pointer_tag);
    // An unknown pointer tag gives the same empty result as a missing directory; set_ascii throws
    // for it instead.
    return group ? dir_of(impl_->data, group) : ExifDir{};
}

void Exif::set_short(int tag, int value) {
    try {
        Exiv2::ExifKey key(static_cast<uint16_t>(tag), "Image");
        Exiv2::UShortValue v;
        // The cast keeps the low 16 bits, so value must lie in 0 to 65535: 65537 would be stored
        // as 1.
        v.value_.push_back(static_cast<uint16_t>(value));
        // Indexing adds the tag when it is missing, and setValue replaces the old value together
        // with its type.
        impl_->data[key.key()].setValue(&v);
    } catch (const std::exception& ex) {
        throw image_detail::exif_error(ex.what(), false);
    }
}

void Exif::set_ascii(int tag, const QString& text, int pointer_tag) {
    const char* group = pointer_tag == 0 ? "Image" : group_of_pointer(pointer_tag);
    if (!group) throw ImageError(QStringLiteral("Unknown EXIF directory ") + QString::number(pointer_tag) + QLatin1Char('.'));
    try {
        Exiv2::ExifKey key(static_cast<uint16_t>(tag), group);
        Exiv2::AsciiValue v;
        // Stored as UTF-8, which value_of decodes again.
        v.read(text.toStdString());
        impl_->data[key.key()].setValue(&v);
    } catch (const std::exception& ex) {
        throw image_detail::exif_error(ex.what(), false);
    }
}

QByteArray Exif::to_block() const {
    Exiv2::Blob blob;
    try {
        Exiv2::ExifParser::encode(blob, impl_->order, impl_->data);
    } catch (const std::exception& ex) {
        throw image_detail::exif_error(ex.what(), false);
    }
    // Without this check the caller would get a block made of the header alone.
    if (blob.empty()) throw ImageError(QStringLiteral("The EXIF data could not be written."));
    // exiv2 encodes the bare TIFF structure, so the header is put in front; from_block strips it
    // again.
    QByteArray out(EXIF_HEADER, EXIF_HEADER_LEN);
    out.append(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
    return out;
}

}  // namespace photo_engine
