#include "stamp_engine/file_head.h"

#include "stamp_engine/fs_text.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

std::optional<std::string> read_head(const QString& path, std::int64_t max_bytes) {
    if (max_bytes < 0) return std::nullopt;
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type
    // check below then refuses it before any read.
    const int fd = ::open(fs_encode(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    std::string buf;
    // A file may grow after fstat; the cap, not the size, bounds the read.
    const auto want = static_cast<std::size_t>(max_bytes);
    const auto hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : std::size_t{0};
    buf.resize(std::min(want, hint > 0 ? hint : std::min<std::size_t>(want, 65536)));
    std::size_t got = 0;
    while (got < want) {
        if (got == buf.size()) buf.resize(std::min(want, buf.size() * 2 + 4096));
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return buf;
}

}  // namespace stamp_engine
