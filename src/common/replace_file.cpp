#include "common/replace_file.h"

#include "common/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

// A new scratch file, never a link or a file that was there before: whatever is left under
// the name is removed first (a link itself, not what it points to).
int create_scratch(const std::string& name) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(name.c_str()) == 0) {
        fd = ::open(name.c_str(), flags, 0666);
    }
    return fd;
}

// Writes the contents through a stream on `fd` and puts them on the disk; closes `fd`.
bool write_contents(int fd, const Replacement& replacement) {
    if (replacement.mode) {
        ::fchmod(fd, *replacement.mode);
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        return false;
    }
    bool written = replacement.write(out) && std::ferror(out) == 0 && std::fflush(out) == 0 &&
                   ::fsync(fd) == 0;
    written = std::fclose(out) == 0 && written;
    return written;
}

// Makes a rename in the folder that holds `path` last across a crash.
void sync_directory_of(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get().fd);
    }
}

} // namespace

std::string replacement_target(const std::string& name) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid()) {
        return name;
    }
    char* const resolved = ::realpath(name.c_str(), nullptr);
    struct stat target {};
    std::string path = name;
    if (resolved != nullptr && ::stat(resolved, &target) == 0 && S_ISREG(target.st_mode)) {
        path = resolved;
    }
    std::free(resolved);
    return path;
}

bool replace_file(const Replacement& replacement) {
    const int fd = create_scratch(replacement.scratch);
    if (fd < 0) {
        return false;
    }
    if (!write_contents(fd, replacement)) {
        ::unlink(replacement.scratch.c_str());
        return false;
    }
    if (replacement.before_rename) {
        replacement.before_rename();
    }
    if (std::rename(replacement.scratch.c_str(), replacement.target.c_str()) != 0) {
        ::unlink(replacement.scratch.c_str());
        return false;
    }
    sync_directory_of(replacement.target);
    return true;
}

} // namespace common
