// The album index and lookup on data files of 1,000 to 100,000 records, beside a plain
// buffered read of the same file: the index scan and a lookup together should cost little
// more than one read of the file. Also: a 64 MB file of "#" bytes (no album file at all),
// whose index must take time in proportion to its size and no memory, and the whole
// player's start-up with an empty file and with 100,000 records.
#include "albumdb/albumdb.h"
#include "player/state.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The identity of record k: unique for every k below 4.5 million.
std::string identity_of(int k, int tracks) {
    char text[64];
    std::snprintf(text, sizeof text, "%d%03d:%02d:%02d\n", tracks, k / 4500 % 1000, k / 75 % 60,
                  k % 75);
    return text;
}

// A file as the program writes it: records of 8 to 20 tracks with titles of 10 to 30
// characters, every tenth one deleted.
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
    std::mt19937 random(records_wanted);
    std::uniform_int_distribution<int> tracks_of(8, 20);
    std::uniform_int_distribution<int> length_of(10, 30);
    const auto text = [&](const char* stem) {
        std::string t = stem;
        t.resize(static_cast<std::size_t>(length_of(random)), 'x');
        return t;
    };
    std::string bytes = "\n";
    for (int k = 0; k < records_wanted; ++k) {
        const int tracks = tracks_of(random);
        const std::string identity = identity_of(k, tracks);
        bytes += (k % 10 == 5 ? "\n%" : "\n#") + identity + text("Artist ") + "\n" +
                 text("Album ") + "\n" + std::to_string(tracks) + "\n";
        for (int t = 0; t < tracks; ++t) {
            bytes += text("Song ") + "\n";
        }
        for (int t = 1; t <= tracks; ++t) {
            bytes += std::to_string(t) + " ";
        }
        file.last_identity = identity;
    }
    file.path = fs::temp_directory_path() / ("spindle-bench-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(records_wanted) + ".dat");
    std::FILE* out = std::fopen(file.path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    file.bytes = bytes.size();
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

// The player from its start until its main window shows its title (the trace says so), with
// an empty data file (0) or one of 100,000 records, on the offscreen window system and an
// empty simulated drive. Started as a program of its own each time, as a user starts it.
void BM_StartUp(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    const fs::path dir =
        fs::temp_directory_path() / ("spindle-bench-start-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (wanted == 0) {
        std::ofstream(dir / "spindle.dat") << "\n";
    } else {
        fs::copy_file(data_file(wanted).path, dir / "spindle.dat",
                      fs::copy_options::overwrite_existing);
    }
    const fs::path program = player_program();
    const fs::path trace = dir / "trace";
    for (auto _ : state) {
        fs::remove(trace);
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
                state.SkipWithError("the player ended before its window was up");
                return;
            }
            ::usleep(500);
        }
        state.PauseTiming();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_PlainRead)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetcRead)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Index)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LookupMissing)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LookupAndLoadLast)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IndexAndLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IndexOfHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
