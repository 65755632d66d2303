// The album index and lookup on data files of 1,000 to 100,000 records, beside a plain
// buffered read of the same file: the index scan and a lookup together should cost little
// more than one read of the file. Also: a 64 MB file of "#" bytes (no album file at all),
// whose index must take time in proportion to its size and no memory, and the whole
// player's start-up with an empty file and with 100,000 records.
#include "album_file.h"
#include "albumdb/albumdb.h"
#include "state/state.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file as the program writes it (album_file.h), made once per size.
struct DataFile {
    fs::path path;
    std::string last_identity;
    std::size_t bytes = 0;
};

const DataFile& data_file(int records_wanted) {
    static std::map<int, DataFile> files;
    DataFile& file = files[records_wanted];
    if (!file.path.empty()) {
        return file;
    }
    file.path = fs::temp_directory_path() / ("spindle-bench-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(records_wanted) + ".dat");
    const bench::AlbumFile written = bench::write_album_file(file.path, records_wanted);
    file.last_identity = written.last_identity;
    file.bytes = written.bytes;
    return file;
}

// Opens the file as the program's data file for the length of one benchmark.
struct OpenData {
    explicit OpenData(const DataFile& file) { datafile = std::fopen(file.path.c_str(), "r+"); }
    ~OpenData() {
        std::fclose(datafile);
        datafile = nullptr;
    }
    OpenData(const OpenData&) = delete;
    OpenData& operator=(const OpenData&) = delete;
};

void BM_PlainRead(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    static char buffer[64 * 1024];
    for (auto _ : state) {
        std::fseek(datafile, 0, SEEK_SET);
        std::size_t total = 0;
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, datafile)) {
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

// The original way, for comparison: one getc at a time through the locking stream.
void BM_GetcRead(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    for (auto _ : state) {
        std::fseek(datafile, 0, SEEK_SET);
        long marks = 0;
        for (int c; (c = std::getc(datafile)) != EOF;) {
            marks += c == '#';
        }
        benchmark::DoNotOptimize(marks);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

void BM_Index(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    for (auto _ : state) {
        read_datafile();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

// A disc without a record: every indexed record is compared.
void BM_LookupMissing(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    read_datafile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(check_database("1999:59:74\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

// The last record of the file: found after comparing all others, then loaded.
void BM_LookupAndLoadLast(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    read_datafile();
    char artist[TITLE_SIZE];
    char album_title[TITLE_SIZE];
    for (auto _ : state) {
        const std::int32_t found = check_database(file.last_identity.c_str());
        get_album(found, artist, album_title);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

// What a new disc costs at start-up: the index, then the lookup.
void BM_IndexAndLookup(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    for (auto _ : state) {
        read_datafile();
        benchmark::DoNotOptimize(check_database("1999:59:74\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One plain read of the file and one index and lookup, in turn, so that a machine busy with
// other work weighs on both alike; the counter `ratio` is the index and lookup's CPU time over
// the plain read's (the goal: at most 2.5 for 100,000 records).
void BM_IndexAndLookupOverPlainRead(benchmark::State& state) {
    const DataFile& file = data_file(static_cast<int>(state.range(0)));
    OpenData open(file);
    static char buffer[64 * 1024];
    double plain_ms = 0;
    double index_ms = 0;
    for (auto _ : state) {
        double at = thread_cpu_ms();
        std::fseek(datafile, 0, SEEK_SET);
        std::size_t total = 0;
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, datafile)) {
            total += got;
        }
        benchmark::DoNotOptimize(total);
        plain_ms += thread_cpu_ms() - at;
        at = thread_cpu_ms();
        read_datafile();
        benchmark::DoNotOptimize(check_database("1999:59:74\n"));
        index_ms += thread_cpu_ms() - at;
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["plain_ms"] = plain_ms / n;
    state.counters["index_and_lookup_ms"] = index_ms / n;
    state.counters["ratio"] = index_ms / std::max(plain_ms, 1e-9);
}

// The largest resident size so far, in MiB.
double peak_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 64 MB of "#": before, one index entry per byte. The index holds nothing of it now; the
// peak resident size does not grow with the scan.
void BM_IndexOfHashes(benchmark::State& state) {
    const fs::path path =
        fs::temp_directory_path() / ("spindle-bench-" + std::to_string(::getpid()) + "-hashes.dat");
    {
        const std::string block(1 << 20, '#');
        std::FILE* out = std::fopen(path.c_str(), "wb");
        for (int k = 0; k < 64; ++k) {
            std::fwrite(block.data(), 1, block.size(), out);
        }
        std::fclose(out);
    }
    datafile = std::fopen(path.c_str(), "r+");
    const double before = peak_mib();
    for (auto _ : state) {
        read_datafile();
    }
    state.counters["records"] = total_records;
    state.counters["peak_growth_MiB"] = peak_mib() - before;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
    std::fclose(datafile);
    datafile = nullptr;
    fs::remove(path);
}

// The player program beside this benchmark (build/rel/spindle for build/rel/bench/...).
fs::path player_program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "spindle";
}

bool traced_title(const fs::path& trace) {
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("title\tSpindle") != std::string::npos;
}

// A folder holding the data file that a start-up reads: an empty one (0) or one of `wanted`
// records.
fs::path start_folder(int wanted) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("spindle-bench-start-" + std::to_string(::getpid()) + "-" + std::to_string(wanted));
    fs::create_directories(dir);
    if (wanted == 0) {
        std::ofstream(dir / "spindle.dat") << "\n";
    } else {
        fs::copy_file(data_file(wanted).path, dir / "spindle.dat",
                      fs::copy_options::overwrite_existing);
    }
    return dir;
}

struct StartCost {
    double wall_ms = 0;
    double cpu_ms = 0; // the player's own, user and system, up to a moment after its window shows
};

double ms_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Starts the player in `dir` as a user starts it, a program of its own, and ends it as soon as
// its main window shows its title (the trace says so); nothing when it ended before that.
std::optional<StartCost> start_player(const fs::path& dir) {
    const fs::path program = player_program();
    const fs::path trace = dir / "trace";
    fs::remove(trace);
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::current_path(dir);
        ::setenv("SPINDLE_TRACE", trace.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (!traced_title(trace)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return std::nullopt;
        }
        ::usleep(500);
    }
    StartCost cost;
    cost.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    ::kill(pid, SIGKILL);
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    return cost;
}

// The player's start-up with an empty data file and with one of 100,000 records, started in
// turn (the order swapped each time) so that a machine busy with other work weighs on both
// alike; on the offscreen window system and an empty simulated drive. The time is the pair's;
// the counters give each start-up's mean wall and CPU time and the ratios full / empty.
void BM_StartUpEmptyAndFull(benchmark::State& state) {
    const fs::path empty = start_folder(0);
    const fs::path full = start_folder(static_cast<int>(state.range(0)));
    StartCost sum_empty;
    StartCost sum_full;
    bool full_first = false;
    for (auto _ : state) {
        std::optional<StartCost> costs[2];
        for (int k = 0; k < 2; ++k) {
            const bool is_full = (k == 0) == full_first;
            costs[is_full ? 1 : 0] = start_player(is_full ? full : empty);
        }
        full_first = !full_first;
        if (!costs[0] || !costs[1]) {
            state.SkipWithError("the player ended before its window was up");
            break;
        }
        state.SetIterationTime((costs[0]->wall_ms + costs[1]->wall_ms) / 1e3);
        sum_empty.wall_ms += costs[0]->wall_ms;
        sum_empty.cpu_ms += costs[0]->cpu_ms;
        sum_full.wall_ms += costs[1]->wall_ms;
        sum_full.cpu_ms += costs[1]->cpu_ms;
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["empty_wall_ms"] = sum_empty.wall_ms / n;
    state.counters["full_wall_ms"] = sum_full.wall_ms / n;
    state.counters["wall_ratio"] = sum_full.wall_ms / std::max(sum_empty.wall_ms, 1e-9);
    state.counters["empty_cpu_ms"] = sum_empty.cpu_ms / n;
    state.counters["full_cpu_ms"] = sum_full.cpu_ms / n;
    state.counters["cpu_ratio"] = sum_full.cpu_ms / std::max(sum_empty.cpu_ms, 1e-9);
    fs::remove_all(empty);
    fs::remove_all(full);
}

// On a machine busy with other work the fastest repetition tells best what the work itself
// costs: run with --benchmark_repetitions=N and compare the "min" rows.
double fastest(const std::vector<double>& times) {
    return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

void file_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_PlainRead)->Apply(file_sizes);
BENCHMARK(BM_GetcRead)->Apply(file_sizes);
BENCHMARK(BM_Index)->Apply(file_sizes);
BENCHMARK(BM_LookupMissing)->Apply(file_sizes);
BENCHMARK(BM_LookupAndLoadLast)->Apply(file_sizes);
BENCHMARK(BM_IndexAndLookup)->Apply(file_sizes);
BENCHMARK(BM_IndexAndLookupOverPlainRead)->Apply(file_sizes);
BENCHMARK(BM_IndexOfHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpEmptyAndFull)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SPINDLE_CDAUDIO", "sim:/nonexistent/disc", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int n : {1000, 10000, 100000}) {
        fs::remove(data_file(n).path);
    }
    return 0;
}
