#include "stamp_engine/jobs/output_names.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/pending.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// A FileExistsError whose text is the path alone.
[[noreturn]] void raise_taken(const QString& path) { throw FileExistsError(EEXIST, path, path); }

QString output_folder(const QString& src_abs, const QString& out_dir) {
    return out_dir.isEmpty() ? dirname_of(src_abs) : _abspath(out_dir);
}

// The file systems that are the system's own views of the computer
// (running programs, devices, kernel settings, control groups) rather than
// storage: a file created there, if one can be, is no file.
bool holds_no_files(const QString& folder) {
    struct statfs fs {};
    if (::statfs(fs_encode(folder).c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x19800202:  // mqueue
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
        return true;
    default:
        return false;
    }
}

// Makes the output folder and its parents. A file or a dangling link where
// a folder must be is told in a sentence, not as "File exists".
void make_output_folder(const QString& folder) {
    try {
        make_folders(folder);
    } catch (const OSError& e) {
        if ((e.errno_value() != EEXIST && e.errno_value() != ENOENT) || e.filename().isEmpty()) throw;
        const QString at = e.filename();
        const std::string native = fs_encode(at);
        struct stat st {};
        const bool link = ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        const bool dangling = link && ::stat(native.c_str(), &st) != 0;
        const bool file = !dangling && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (!dangling && !file) throw;
        const QString what = at == folder ? QStringLiteral("The output folder ")
                                          : QStringLiteral("The output folder's path holds ");
        const QString is = dangling ? QStringLiteral(", which is a link to something that no longer exists.")
                                    : QStringLiteral(", which is a file, not a folder.");
        throw NotADirectoryError(ENOTDIR, what + middle_cut(at) + is + QStringLiteral(" Choose another output folder."),
                                 at);
    }
    // Such a folder takes no file, or not as a file: told before the
    // partial file's create fails as "not there" or "not allowed".
    if (const QString refusal = system_folder_refusal(folder); !refusal.isEmpty())
        throw OSError(ENOTSUP, refusal, folder);
}

}  // namespace

QString system_folder_refusal(const QString& folder) {
    if (!holds_no_files(folder)) return {};
    return QStringLiteral("Krono Frame cannot save into ") + middle_cut(folder) +
           QStringLiteral(": it is part of the system, not a place on a drive. Choose another folder under Save > "
                          "This folder.");
}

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

UniqueFd _create_exclusive(const QString& path) {
    // O_EXCL fails on any entry, a dangling link included, so the create
    // never lands anywhere but in a new file of this name. A stamped copy
    // is not a program: no execute bits.
    UniqueFd fd;
    try {
        fd = create_new_file(path, 0666);
    } catch (const OSError& e) {
        if (e.errno_value() != ENAMETOOLONG) throw;
        throw OSError(ENAMETOOLONG,
                      QStringLiteral("The name of the stamped copy is too long for the file system:\n") +
                          middle_cut(path) +
                          QStringLiteral("\nGive the original a shorter name, or choose an output folder with a "
                                         "shorter path, and try again."),
                      path);
    }
    return fd;
}

namespace {

// The claim of the partial file just created on fd, with its record.
PartClaim claimed(const QString& final, const QString& part, UniqueFd fd) {
    // A child reaches the file as /proc/self/fd/N under the same number,
    // which must not be one of its standard descriptors (an application
    // started without them hands out 0-2 first).
    if (fd.get() < 3) {
        UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!moved) {
            const int e = errno;
            _silent_remove(part);
            raise_os_error(e, part);
        }
        fd = std::move(moved);
    }
    const std::optional<FileId> id = regular_file_id(fd.get());
    if (!id) {
        const int e = errno;
        _silent_remove(part);
        raise_os_error(e, part);
    }
    try {
        _pending_add(part, *id);
    } catch (...) {
        // A claim that raises has made nothing.
        _silent_remove(part, *id);
        throw;
    }
    return {final, part, *id, std::make_shared<const UniqueFd>(std::move(fd))};
}

}  // namespace

PartClaim _claim_part(const QString& src, const StampSettings& st, const std::optional<QString>& out_path,
                      const NamingRule& next_name, bool link_is_taken) {
    const QString src_abs = _abspath(src);
    const QString folder = output_folder(src_abs, st.out_dir);
    std::optional<QString> fixed;
    if (out_path && !out_path->isEmpty()) fixed = _abspath(*out_path);
    make_output_folder(fixed ? dirname_of(*fixed) : folder);

    for (;;) {
        const QString final = fixed ? *fixed : next_name(src_abs, folder);
        if (final == src_abs)
            throw ValueError(QStringLiteral("Refusing to write over the original file."));
        struct stat target {};
        const bool taken = link_is_taken ? lexists(final) : ::stat(fs_encode(final).c_str(), &target) == 0;
        if (taken) raise_taken(final);
        const QString part = final + QStringLiteral(".part");
        UniqueFd fd;
        try {
            fd = _create_exclusive(part);
        } catch (const FileExistsError&) {
            if (fixed) raise_taken(part);
            continue;  // another job won this name; its partial file now makes it taken
        }
        return claimed(final, part, std::move(fd));
    }
}

PartClaim _claim_named_part(const QString& final) {
    const QString abs = _abspath(final);
    make_output_folder(dirname_of(abs));
    const QString part = abs + QStringLiteral(".part");
    return claimed(abs, part, _create_exclusive(part));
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
