// Starts programs in turn on the X server of $DISPLAY and measures each start as a user sees
// it: the time from exec to its first window being mapped, taken from the server's own
// MapNotify event. For the player, also when its album index was taken in (the trace's "index"
// line) and its private memory then, and for every program the shared libraries it had loaded
// when its window mapped. Run by bench/startup.sh, which gives it an X server and a
// session bus of its own.
//
//   start_window ROUNDS LABEL RECORDS PROGRAM [LABEL RECORDS PROGRAM]...
//
// RECORDS is the number of album records in the spindle.dat of the program's folder, or "-"
// for a program without one. The first program is the yardstick: every other one's median is
// given as a ratio of its median. The programs take turns, the order turned each round, so
// that a machine busy with other work weighs on all alike.
#include "album_file.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(60);
constexpr auto INDEX_LIMIT = std::chrono::seconds(5);

struct Program {
    std::string label;
    std::optional<int> records; // the album file's, none for a program without one
    std::string path;
    fs::path folder;
    std::vector<double> map_ms;
    std::vector<double> index_ms;
    std::vector<double> private_mib;
    std::vector<double> libraries;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every window mapped on the screen, the player's or another's, is told to this connection.
xcb_connection_t* watch_screen() {
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x) != 0) {
        std::fprintf(stderr, "start_window: no X server at $DISPLAY\n");
        std::exit(1);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    return x;
}

// Drops the events of earlier starts, once the server has handled all they caused.
void forget_events(xcb_connection_t* x) {
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
        free(event);
    }
}

bool wait_for_map(xcb_connection_t* x, Clock::time_point start) {
    while (Clock::now() - start < WAIT_LIMIT) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            free(event);
            if (mapped) {
                return true;
            }
        }
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

bool traced_index(const fs::path& trace) {
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("index\t", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Private memory (clean and dirty) of a process, in MiB.
double private_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kib = 0;
    while (in >> key) {
        double value = 0;
        if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value) {
            kib += value;
        }
        in.ignore(1 << 10, '\n');
    }
    return kib / 1024;
}

// The shared libraries a process has mapped, each counted once.
double libraries_loaded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos) {
            files.insert(line.substr(path));
        }
    }
    return static_cast<double>(files.size());
}

bool start_once(xcb_connection_t* x, Program& program) {
    const fs::path trace = program.folder / "trace";
    fs::remove(trace);
    forget_events(x);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::current_path(program.folder);
        ::setenv("SPINDLE_TRACE", trace.c_str(), 1);
        ::execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool ok = wait_for_map(x, start);
    if (ok) {
        program.map_ms.push_back(ms_since(start));
        program.libraries.push_back(libraries_loaded(pid));
    }
    if (ok && program.records) {
        // A player that indexes before its window shows (an older build) says nothing of it.
        const Clock::time_point mapped = Clock::now();
        while (!traced_index(trace) && Clock::now() - mapped < INDEX_LIMIT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (traced_index(trace)) {
            program.index_ms.push_back(ms_since(start));
        }
        program.private_mib.push_back(private_mib(pid));
    } else if (ok) {
        program.private_mib.push_back(private_mib(pid));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: start_window ROUNDS LABEL RECORDS PROGRAM...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const fs::path scratch =
        fs::temp_directory_path() / ("spindle-start-" + std::to_string(::getpid()));
    std::vector<Program> programs;
    for (int i = 2; i + 2 < argc; i += 3) {
        Program program{argv[i], std::nullopt, fs::absolute(argv[i + 2]).string(), {}, {}, {}, {},
                        {}};
        program.folder = scratch / program.label;
        fs::create_directories(program.folder);
        if (std::string(argv[i + 1]) != "-") {
            program.records = std::atoi(argv[i + 1]);
            const fs::path file = program.folder / "spindle.dat";
            // One file per size, shared by the programs that read it.
            const fs::path shared =
                scratch / ("album-" + std::to_string(*program.records) + ".dat");
            if (!fs::exists(shared)) {
                bench::write_album_file(shared, *program.records);
            }
            fs::create_hard_link(shared, file);
        }
        programs.push_back(std::move(program));
    }
    xcb_connection_t* x = watch_screen();
    // A start of each first, unmeasured: the files and libraries come into the page cache.
    for (Program& program : programs) {
        Program warm = program;
        start_once(x, warm);
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program& program = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
            if (!start_once(x, program)) {
                std::fprintf(stderr, "start_window: %s showed no window\n", program.label.c_str());
                return 1;
            }
        }
    }
    const double yardstick = median(programs.front().map_ms);
    std::printf("%-22s %9s %9s %7s %11s %12s %10s\n", "program", "window_ms", "min_ms", "ratio",
                "index_ms", "private_MiB", "libraries");
    for (const Program& program : programs) {
        const double map = median(program.map_ms);
        std::printf("%-22s %9.1f %9.1f %7.3f %11s %12.1f %10.0f\n", program.label.c_str(), map,
                    *std::min_element(program.map_ms.begin(), program.map_ms.end()),
                    map / yardstick,
                    program.index_ms.empty()
                        ? "-"
                        : std::to_string(static_cast<int>(median(program.index_ms))).c_str(),
                    median(program.private_mib), median(program.libraries));
    }
    xcb_disconnect(x);
    fs::remove_all(scratch);
    return 0;
}
