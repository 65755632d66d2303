#include "platform/mci/cdio/sheet_reader.h"

#include "common/unique_fd.h"
#include "platform/mci/cdio/helper_files.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* READER = "spindle-cue-reader";
// libcue reads the longest sheet in well under a second; one it has not read by then, it never
// will.
constexpr std::chrono::milliseconds READING_LIMIT{10000};
// Ninety-nine tracks of long names and titles fit many times over.
constexpr std::size_t ANSWER_LIMIT = 4 * 1024 * 1024;

bool send_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false; // the reader went away: its end tells why
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Everything the reader answers up to its end, within the time limit; false when it took too
// long or said too much.
bool receive_all(int fd, std::string& answer) {
    const auto deadline = std::chrono::steady_clock::now() + READING_LIMIT;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > ANSWER_LIMIT) {
            return false;
        }
    }
}

// Starts the reader with `fd` as its standard input and output; its pid, or -1 with the reason
// in `why`.
pid_t start_reader(int fd, std::string& why) {
    const std::string path = helper_file(READER).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    // Nothing else of the player's (its sound server's socket, its files) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char* argv[] = {const_cast<char*>(READER), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        why = "the cue sheet reader " + path + " cannot be started: " + std::strerror(failed);
        return -1;
    }
    return pid;
}

// How the reader ended, when it did not end well.
std::string reader_end(int status) {
    if (WIFSIGNALED(status)) {
        return "libcue ended on it with signal " + std::to_string(WTERMSIG(status));
    }
    return "the cue sheet reader failed on it";
}

} // namespace

std::optional<ParsedSheet> read_sheet_apart(const std::string& sheet, std::string& why) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = "the cue sheet reader cannot be reached: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    const UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t reader = start_reader(theirs.get().fd, why);
    theirs.reset();
    if (reader < 0) {
        return std::nullopt;
    }
    const int fd = ours.get().fd;
    std::string answer;
    const bool answered =
        send_all(fd, sheet) && ::shutdown(fd, SHUT_WR) == 0 && receive_all(fd, answer);
    if (!answered) {
        ::kill(reader, SIGKILL); // stuck, or gone already
    }
    int status = 0;
    while (::waitpid(reader, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !answered
                  ? "libcue took too long over it"
                  : reader_end(status);
        return std::nullopt;
    }
    std::optional<ParsedSheet> parsed = read_parsed_sheet(answer);
    if (!parsed) {
        why = "the cue sheet reader's answer cannot be read";
    }
    return parsed;
}
