#include "stamp_engine/foundation/file_digest.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

[[noreturn]] void digest_failure() {
    // OpenSSL failing on plain SHA-256 means memory ran out; there is no
    // file to blame.
    throw RuntimeError(QStringLiteral("SHA-256 computation failed."));
}

}  // namespace

QString sha256_file(const QString& path, const CancelEvent* cancel) {
    const std::string native = fs_encode(path);
    const UniqueFd file = open_fd(native, O_RDONLY);
    if (!file) raise_os_error(errno, path);
    const int fd = file.get();
    // One pass front to back: let the kernel read ahead generously.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) digest_failure();

    const auto block = std::make_unique_for_overwrite<unsigned char[]>(DIGEST_BLOCK);
    for (;;) {
        if (cancel && cancel->is_set()) throw Cancelled();
        // Fill the whole block unless the file ends, so the cancel test and
        // the digest update happen once per 4 MiB, not once per short read.
        std::size_t got = 0;
        while (got < DIGEST_BLOCK) {
            const ssize_t n = ::read(fd, block.get() + got, DIGEST_BLOCK - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                raise_os_error(errno, path);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), block.get(), got) != 1) digest_failure();
        if (got < DIGEST_BLOCK) break;  // end of file reached inside this block
    }

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) digest_failure();
    return digest_hex(md, len);
}

QString digest_hex(const unsigned char* bytes, std::size_t len) {
    static constexpr char HEX[] = "0123456789abcdef";
    QString out(static_cast<qsizetype>(len) * 2, Qt::Uninitialized);
    for (std::size_t i = 0; i < len; ++i) {
        out[qsizetype(2 * i)] = QLatin1Char(HEX[bytes[i] >> 4]);
        out[qsizetype(2 * i + 1)] = QLatin1Char(HEX[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace stamp_engine
