#include "platform/mci/bounded_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of a regular file, or -1. O_NONBLOCK keeps a pipe from blocking the open.
int open_regular(const std::filesystem::path& path, struct stat& status) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
    struct stat status {};
    const int fd = open_regular(path, status);
    if (fd < 0) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew past it since fstat.
    std::string text(static_cast<std::size_t>(status.st_size) > limit ? 0 : limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (text.empty() || got > limit) {
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

bool is_regular_file_now(const std::filesystem::path& path) {
    struct stat status {};
    const int fd = open_regular(path, status);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}
