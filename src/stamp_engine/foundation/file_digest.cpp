#include "stamp_engine/foundation/file_digest.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

[[noreturn]] void digest_failure() {
    // OpenSSL failing on plain SHA-256 means memory ran out; there is no
    // file to blame.
    throw RuntimeError(QStringLiteral("SHA-256 computation failed."));
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) digest_failure();
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        digest_failure();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

void Sha256::update(const void* data, std::size_t len) {
    if (len > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, len) != 1) digest_failure();
}

QString Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len) != 1) digest_failure();
    return digest_hex(md, len);
}

QString sha256_bytes(std::string_view data) {
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.hex();
}

QString sha256_fd(int fd, const QString& path, const CancelEvent* cancel, std::size_t block_size) {
    // One pass front to back: let the kernel read ahead generously.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    const std::size_t size = block_size > 0 ? block_size : DIGEST_BLOCK;
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(size);
    for (;;) {
        if (cancel && cancel->is_set()) throw Cancelled();
        // Fill the whole block unless the file ends, so the cancel test and
        // the digest update happen once per block, not once per short read.
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, block.get() + got, size - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                raise_os_error(errno, path);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        digest.update(block.get(), got);
        if (got < size) break;  // end of file reached inside this block
    }
    return digest.hex();
}

QString sha256_file(const QString& path, const CancelEvent* cancel) {
    const std::string native = fs_encode(path);
    // Opened without waiting: a FIFO put in a file's place would otherwise
    // hold the open, where no cancel reaches it. Only a file is read.
    const UniqueFd file = open_fd(native, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file) raise_os_error(errno, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) raise_os_error(errno, path);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))
        throw OSError(EINVAL,
                      QStringLiteral("Krono Frame could not read ") + path +
                          QStringLiteral(": it is no longer a file (something else took its place)."),
                      path);
    return sha256_fd(file.get(), path, cancel);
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
