#include "albumdb/datafile.h"

#include "albumdb/albumdb.h"
#include "albumdb/format.h"
#include "common/unique_fd.h"
#include "state/state.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace albumdb {

namespace {

constexpr char NOT_A_FILE[] = "spindle.dat is not a regular file (it is a pipe, a device or a "
                              "folder): albums cannot be kept in it.";

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Opens an existing data file for update, or for reading alone when it cannot be written (a
// read-only file, folder or disk). O_NONBLOCK keeps a pipe planted under the name from blocking
// the open; what is not a regular file is refused before anything reads it.
UniqueFd open_existing(std::string& problem) {
    constexpr int FLAGS = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(DATA_FILE, O_RDWR | FLAGS));
    if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd.reset(::open(DATA_FILE, O_RDONLY | FLAGS));
    }
    if (!fd) {
        if (errno == EISDIR) {
            problem = NOT_A_FILE;
        }
        return fd;
    }
    struct stat status {};
    if (::fstat(fd.get().fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = NOT_A_FILE;
        return nullptr;
    }
    ::fcntl(fd.get().fd, F_SETFL, ::fcntl(fd.get().fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new data file holds one line end. It is never made over an existing name, a link
// included.
void create_datafile() {
    const UniqueFd fd(
        ::open(DATA_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
        write_all(fd.get().fd, "\n");
    }
}

bool opened_read_only(int fd) {
    return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
}

// True while the open file is the one under the name: compaction by another player puts a
// new file there.
bool still_named(int fd) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(DATA_FILE, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

} // namespace

std::FILE* open_datafile(std::string& problem) {
    problem.clear();
    UniqueFd fd = open_existing(problem);
    if (!fd && problem.empty() && errno == ENOENT) {
        create_datafile();
        fd = open_existing(problem);
    }
    if (!fd) {
        if (problem.empty()) {
            problem = "The album file spindle.dat can neither be opened nor created here.";
        }
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.get().fd, opened_read_only(fd.get().fd) ? "r" : "r+");
    if (file != nullptr) {
        fd.release(); // the stream owns it now
    } else {
        problem = "The album file spindle.dat can neither be opened nor created here.";
    }
    return file;
}

Access take_writer_lock(Reindex reindex) {
    // A file replaced while it was being locked is followed once more, not for ever.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (datafile == nullptr) {
            return Access::Failed;
        }
        const int fd = ::fileno(datafile);
        if (fd < 0) {
            return Access::Failed;
        }
        if (opened_read_only(fd)) {
            return Access::ReadOnly;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EWOULDBLOCK ? Access::Busy : Access::Failed;
        }
        if (still_named(fd)) {
            if (reindex == Reindex::Yes) {
                read_datafile();
            }
            return Access::Writer;
        }
        std::string problem;
        std::FILE* current = open_datafile(problem);
        if (current == nullptr) {
            return Access::Failed;
        }
        std::fclose(datafile); // and with it the lock on the old file
        datafile = current;
    }
    return Access::Busy;
}

long append_bytes(std::string_view bytes) {
    if (datafile == nullptr || std::fflush(datafile) != 0) {
        return -1;
    }
    const int fd = ::fileno(datafile);
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    const off_t end = flags < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        return -1;
    }
    // The record goes to the end of the file even if the file grew since the end was found.
    ::fcntl(fd, F_SETFL, flags | O_APPEND);
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    ::fcntl(fd, F_SETFL, flags);
    if (!written) {
        truncate_to(end);
    }
    std::fseek(datafile, 0, SEEK_END); // the stream learns where the file now ends
    return written ? static_cast<long>(end) : -1;
}

void truncate_to(long length) {
    if (datafile == nullptr) {
        return;
    }
    const int fd = ::fileno(datafile);
    if (fd >= 0 && ::ftruncate(fd, length) == 0) {
        ::fsync(fd);
    }
    std::fseek(datafile, 0, SEEK_END);
}

bool change_mark(long offset, char from, char to) {
    if (datafile == nullptr || offset < 0 || std::fflush(datafile) != 0) {
        return false;
    }
    const int fd = ::fileno(datafile);
    char found = 0;
    if (fd < 0 || ::pread(fd, &found, 1, offset) != 1 || found != from) {
        return false;
    }
    const bool changed = ::pwrite(fd, &to, 1, offset) == 1 && ::fsync(fd) == 0;
    std::fseek(datafile, 0, SEEK_SET); // drop what the stream had buffered
    return changed;
}

} // namespace albumdb
