// Loading umockdev's preload library into the drive tests' programs, after AddressSanitizer's
// runtime.
#include "emulated_drive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>
#include <unistd.h>

namespace emulated {

namespace {

// The path of a library this process has loaded whose name holds `part`; empty when none.
std::string loaded_library(const char* part) {
    struct Search {
        const char* part;
        std::string found;
    } search{part, {}};
    // Returning 1 from the callback ends the walk, so the first match in load order wins;
    // returning 0 moves on to the next library.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->part) != nullptr) {
                s->found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

constexpr const char* PRELOAD = "libumockdev-preload.so.0";
constexpr const char* RESTARTED = "SPINDLE_BENCH_RESTARTED";

} // namespace

// With AddressSanitizer loaded, its full path goes first, giving a value like
// "/usr/lib/libasan.so.8:libumockdev-preload.so.0", because its runtime insists on coming before
// other preloaded libraries.
std::string bench_preload() {
    const std::string asan = loaded_library("libasan.so");
    return asan.empty() ? PRELOAD : asan + ":" + PRELOAD;
}

int drive_bench_main(int argc, char** argv, int (*main)(int, char**)) {
    if (loaded_library("libumockdev-preload").empty()) {
        // The mark survives the restart in the environment, so a library that still isn't loaded
        // ends the program here instead of restarting it forever.
        if (std::getenv(RESTARTED) != nullptr) {
            std::fprintf(stderr, "umockdev's preload library (%s) would not load\n", PRELOAD);
            return 1;
        }
        setenv(RESTARTED, "1", 1);
        setenv("LD_PRELOAD", bench_preload().c_str(), 1);
        execv("/proc/self/exe", argv);
        // Reached only when execv fails, since on success it never returns.
        std::perror("restarting with umockdev's preload library");
        return 1;
    }
    // Programs started by the tests would otherwise inherit the preload and the mark.
    unsetenv("LD_PRELOAD");
    unsetenv(RESTARTED);
    return main(argc, argv);
}

} // namespace emulated
