// A lookup in a ~/.cddb folder of many files: the window thread's time (its CPU time, from the
// call to the answer taken in) against the time the folder's reading takes, which the lookup
// spends on a thread of its own. No file names the disc, so the whole folder is listed and the
// lookup goes on to MusicBrainz (answered here by hand), as for a disc nobody ripped.
#include "platform/lookup/cddb_files.h"
#include "platform/lookup/lookup.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::int32_t> OFFSETS{150, 15363, 32314, 46592, 63414, 80489};
const char* const GENRES[] = {"blues", "classical", "country", "data", "folk",      "jazz",
                              "misc",  "newage",    "reggae",  "rock", "soundtrack"};

// The folder of `files` CDDB files, one in twelve flat and the rest in the genre folders;
// made once per size under the bench's scratch folder.
fs::path cddb_home(int files) {
    const fs::path home =
        fs::temp_directory_path() / ("spindle-bench-cddb-" + std::to_string(files));
    const fs::path root = home / ".cddb";
    if (fs::exists(root / "done")) {
        return home;
    }
    fs::remove_all(home);
    for (const char* genre : GENRES) {
        fs::create_directories(root / genre);
    }
    for (int i = 0; i < files; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", 0x10000000u + static_cast<unsigned>(i) * 7919u);
        const fs::path folder = i % 12 == 0 ? root : root / GENRES[i % 11];
        std::ofstream(folder / id) << "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t9000\n#\n"
                                      "DISCID="
                                   << id << "\nDTITLE=Artist " << i << " / Album\nTTITLE0=One\n"
                                   << "TTITLE1=Two\n";
    }
    std::ofstream(root / "done").close();
    return home;
}

// The documentation's disc, as the drive names it.
DiscIdentity keys() {
    DiscToc toc;
    for (std::size_t i = 0; i < OFFSETS.size(); ++i) {
        const std::int32_t end = i + 1 < OFFSETS.size() ? OFFSETS[i + 1] : 95462;
        toc.tracks.push_back({OFFSETS[i], end - OFFSETS[i]});
    }
    toc.leadout = 95462;
    return disc_identity(toc).value();
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// What listing the folder costs, as the window thread paid it when it read the files itself.
void BM_FolderReadInPlace(benchmark::State& state) {
    const fs::path root = cddb_home(static_cast<int>(state.range(0))) / ".cddb";
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_local_cddb(root, {{"3404f606", OFFSETS}}));
    }
    state.SetLabel("wall time of the whole read");
}

// The window thread's CPU time for a lookup, from lookup_disc() until MusicBrainz is asked,
// the files having given nothing: the time it waits meanwhile is spent in the event loop.
void BM_LookupWindowThreadTime(benchmark::State& state) {
    const fs::path home = cddb_home(static_cast<int>(state.range(0)));
    setenv("HOME", home.c_str(), 1);
    unsetenv("SPINDLE_LOOKUP");
    QEventLoop loop;
    set_musicbrainz_ask(
        [&loop](const std::string&, const std::string&, int, MusicBrainzDone) { loop.quit(); });
    double answerMs = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const double cpu = thread_cpu_ms();
        const LookupTicket ticket = lookup_disc(keys(), [](const LookupAnswer&) {});
        loop.exec();
        state.SetIterationTime((thread_cpu_ms() - cpu) / 1e3);
        answerMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        drop_lookup(ticket);
    }
    set_musicbrainz_ask(nullptr);
    state.counters["answer_ms"] = answerMs / static_cast<double>(state.iterations());
    state.SetLabel("CPU time of the window thread; answer_ms: wall time to the answer");
}

BENCHMARK(BM_FolderReadInPlace)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupWindowThreadTime)
    ->Arg(1'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
