#include "stamp_engine/jobs/output_names.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/pending.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// A FileExistsError whose text is the path alone.
[[noreturn]] void raise_taken(const QString& path) { throw FileExistsError(EEXIST, path, path); }

QString output_folder(const QString& src_abs, const QString& out_dir) {
    return out_dir.isEmpty() ? dirname_of(src_abs) : _abspath(out_dir);
}

}  // namespace

const QRegularExpression& STAMPED_RE() {
    static const QRegularExpression re(QStringLiteral(R"(_stamped( \(\d+\))?$)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString _stem(const QString& path) {
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.left(dot);
    }
    return name;  // only dots before the last one: no extension
}

bool is_stamped_name(const QString& path) {
    // The bytes of a name that is not UTF-8 are lone surrogates here, which
    // the pattern matcher rejects as text; the pattern only looks at the
    // name's end, so a stand-in character changes no answer.
    return STAMPED_RE().match(matchable_text(_stem(path))).hasMatch();
}

QString first_free(const QString& base, const QString& ext, const QString* own_source) {
    for (long long n = 1;; ++n) {
        const QString candidate =
            n == 1 ? base + ext : base + QStringLiteral(" (%1)").arg(QString::number(n)) + ext;
        const std::string bytes = fs_encode(candidate);
        if (lexists(bytes) || lexists(bytes + ".part")) continue;
        if (own_source && candidate == *own_source) continue;
        return candidate;
    }
}

QString output_path_for(const QString& src, const QString& out_dir) {
    const QString src_abs = _abspath(src);
    const QString base = path_join(output_folder(src_abs, out_dir), _stem(src) + QStringLiteral("_stamped"));
    return first_free(base, QStringLiteral(".mp4"), &src_abs);
}

QString join_output_path(const QString& first_src, const QString& out_dir) {
    const QString base = path_join(output_folder(_abspath(first_src), out_dir),
                                   _stem(first_src) + QStringLiteral("_joined_stamped"));
    return first_free(base, QStringLiteral(".mp4"), nullptr);
}

FileId _create_exclusive(const QString& path) {
    // O_EXCL fails on any entry, a dangling link included, so the create
    // never lands anywhere but in a new file of this name. A stamped copy
    // is not a program: no execute bits.
    const UniqueFd fd = create_new_file(path, 0666);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) raise_os_error(errno, path);
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

PartClaim _claim_part(const QString& src, const StampSettings& st, const std::optional<QString>& out_path,
                      const NamingRule& next_name, bool link_is_taken) {
    const QString src_abs = _abspath(src);
    const QString folder = output_folder(src_abs, st.out_dir);
    std::optional<QString> fixed;
    if (out_path && !out_path->isEmpty()) fixed = _abspath(*out_path);
    make_folders(fixed ? dirname_of(*fixed) : folder);

    for (;;) {
        const QString final = fixed ? *fixed : next_name(src_abs, folder);
        if (final == src_abs)
            throw ValueError(QStringLiteral("Refusing to write over the original file."));
        struct stat target {};
        const bool taken = link_is_taken ? lexists(final) : ::stat(fs_encode(final).c_str(), &target) == 0;
        if (taken) raise_taken(final);
        const QString part = final + QStringLiteral(".part");
        FileId id;
        try {
            id = _create_exclusive(part);
        } catch (const FileExistsError&) {
            if (fixed) raise_taken(part);
            continue;  // another job won this name; its partial file now makes it taken
        }
        _pending_add(part);
        return {final, part, id};
    }
}

PartClaim _claim_named_part(const QString& final) {
    const QString abs = _abspath(final);
    make_folders(dirname_of(abs));
    const QString part = abs + QStringLiteral(".part");
    const FileId id = _create_exclusive(part);
    _pending_add(part);
    return {abs, part, id};
}

namespace detail {

Placed place_part(const QString& part, const QString& src, const QString& final, int tries,
                  const CancelEvent* cancel, const NamingRule& next_name) {
    const int limit = tries != 0 ? tries : RENAME_TRIES;
    const QString folder = dirname_of(_abspath(final));
    QString target = final;
    double delay = 0.25;
    std::optional<OSError> last;
    for (int attempt = 0; attempt < limit; ++attempt) {
        if (cancel && cancel->is_set()) throw Cancelled();
        try {
            const bool left = _rename_noreplace(part, target);
            return {target, left};
        } catch (const FileExistsError&) {
            // Taken since it was chosen: the next free name, at once.
            target = next_name(src, folder);
            continue;
        } catch (const OSError& e) {
            last.emplace(e);  // typically the finished file is still locked
        }
        if (rename_calls().wait(delay, cancel)) throw Cancelled();
        delay = std::min(2.0 * delay, 3.0);
    }
    const QString prefix = QStringLiteral("Could not rename the finished copy: ");
    if (last) throw OSError(last->errno_value(), prefix + last->message(), last->filename());
    throw OSError(EEXIST, prefix + QStringLiteral("every name tried was taken by another file."), final);
}

}  // namespace detail

QString _rename_with_retry(const QString& part, const QString& src, const QString& final, int tries,
                           const CancelEvent* cancel, NamingRule next_name) {
    return detail::place_part(part, src, final, tries, cancel, next_name).path;
}

QString _finish_part(const QString& part, const QString& src, const QString& final, const CancelEvent* cancel,
                     NamingRule next_name, int tries) {
    detail::Placed placed;
    try {
        placed = detail::place_part(part, src, final, tries, cancel, next_name);
    } catch (const OSError&) {
        // The finished copy stays under its partial name for the user to
        // rename; without a record no later start deletes it.
        _pending_remove(part);
        throw;
    }
    // A partial name that still reaches the copy keeps its record: the next
    // start unlinks that name, and the copy lives on under its final one.
    if (!placed.part_left) _pending_remove(part);
    return placed.path;
}

}  // namespace stamp_engine
