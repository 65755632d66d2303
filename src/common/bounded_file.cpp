#include "common/bounded_file.h"

#include "common/unique_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of a regular file, or none. O_NONBLOCK keeps a pipe from blocking the open.
UniqueFd open_regular(const std::filesystem::path& path, struct stat& status) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd && (::fstat(fd.get().fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        fd.reset();
    }
    return fd;
}

} // namespace

std::optional<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
    struct stat status {};
    const UniqueFd fd = open_regular(path, status);
    if (!fd) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew past it since fstat.
    std::string text(static_cast<std::size_t>(status.st_size) > limit ? 0 : limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get().fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (text.empty() || got > limit) {
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

bool is_regular_file_now(const std::filesystem::path& path) {
    struct stat status {};
    return static_cast<bool>(open_regular(path, status));
}
