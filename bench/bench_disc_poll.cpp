// What one disc poll costs when the disc has not changed: the three commands that the main
// window sends every three seconds (the time format, the number of tracks, the length), and
// the drive's look at its medium alone, for a disc image and for the simulated drive.
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A silent three-track image and a simulated disc file of the same lengths, made once.
struct Discs {
    fs::path dir = fs::temp_directory_path() / ("spindle-bench-" + std::to_string(::getpid()));
    fs::path cue = dir / "disc.cue";
    fs::path sim = dir / "disc.txt";

    Discs() {
        fs::create_directories(dir);
        std::ofstream(dir / "disc.bin", std::ios::binary)
            << std::string(static_cast<std::size_t>(3 * 1500) * 2352, '\0');
        std::ofstream(cue) << "FILE \"disc.bin\" BINARY\n"
                              "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:20:00\n"
                              "  TRACK 03 AUDIO\n    INDEX 01 00:40:00\n";
        std::ofstream(sim) << "20 20 20\n";
    }
    ~Discs() { fs::remove_all(dir); }
};

const Discs& discs() {
    static const Discs made;
    return made;
}

// The poll of the main window: what cd_string sends.
void poll(benchmark::State& state) {
    char answer[128];
    for (auto _ : state) {
        mciSendString("set CDaudio time format tmsf wait", answer, sizeof answer, 0, 0);
        mciSendString("status CDaudio number of tracks wait", answer, sizeof answer, 0, 0);
        mciSendString("status CDaudio length wait", answer, sizeof answer, 0, 0);
        benchmark::DoNotOptimize(answer);
    }
    if (std::string(answer) != "01:00:00") {
        state.SkipWithError("the disc was not seen");
    }
}

void BM_PollImage(benchmark::State& state) {
    mci_use_drive(CdioDrive::image(discs().cue));
    poll(state);
    mci_reset();
}
BENCHMARK(BM_PollImage);

void BM_PollSimulated(benchmark::State& state) {
    mci_use_drive(SimDrive::real_time(discs().sim));
    poll(state);
    mci_reset();
}
BENCHMARK(BM_PollSimulated);

// The drive's own look at its medium, without the command layer.
void BM_RefreshImage(benchmark::State& state) {
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(discs().cue);
    for (auto _ : state) {
        drive->refresh();
        benchmark::DoNotOptimize(drive->ready());
    }
}
BENCHMARK(BM_RefreshImage);

void BM_RefreshSimulated(benchmark::State& state) {
    const std::shared_ptr<SimDrive> drive = SimDrive::real_time(discs().sim);
    for (auto _ : state) {
        drive->refresh();
        benchmark::DoNotOptimize(drive->ready());
    }
}
BENCHMARK(BM_RefreshSimulated);

} // namespace

BENCHMARK_MAIN();
