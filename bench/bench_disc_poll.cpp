// What one disc poll costs when the disc has not changed: the three commands that the main
// window sends every three seconds (the time format, the number of tracks, the length), and
// the drive's look at its medium alone, for a disc image and for the simulated drive.
//
// With --polls FILES COUNT it makes a rip of FILES raw files (one a track, with titles), reads
// it in and sends COUNT whole polls of the main window (the identity and every title), going
// back to the event loop between two as the window does: run under strace by
// bench/poll_fs_calls.sh, which tells the file-system calls of one poll from the difference of
// two counts.
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A rip of `files` raw files of a second each (sparse: nothing to write), a title a track.
fs::path make_rip(const fs::path& dir, int files) {
    fs::create_directories(dir);
    std::string sheet = "TITLE \"Bench\"\n";
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d.bin", i);
        std::ofstream(dir / name, std::ios::binary).close();
        fs::resize_file(dir / name, 75 * 2352);
        char track[160];
        std::snprintf(track, sizeof track,
                      "FILE \"%s\" BINARY\n  TRACK %02d AUDIO\n    TITLE \"Track %d\"\n"
                      "    INDEX 01 00:00:00\n",
                      name, i, i);
        sheet += track;
    }
    std::ofstream(dir / "disc.cue") << sheet;
    return dir / "disc.cue";
}

// One poll of the main window on an unchanged disc with titles: its identity and its texts.
void window_poll(int tracks) {
    char answer[TEXT_ANSWER_SIZE];
    const auto send = [&answer](const char* command) {
        mciSendString(command, answer, sizeof answer, 0, 0);
    };
    send("set CDaudio time format tmsf wait");
    send("status CDaudio number of tracks wait");
    send("status CDaudio length wait");
    send("status CDaudio text wait");
    send("info CDaudio performer wait");
    send("info CDaudio title wait");
    for (int track = 1; track <= tracks; ++track) {
        char command[64];
        std::snprintf(command, sizeof command, "info CDaudio title track %d wait", track);
        send(command);
    }
}

int polls(int argc, char** argv, int files, int count) {
    QCoreApplication app(argc, argv); // the window's event loop, turned between two polls
    const fs::path dir =
        fs::temp_directory_path() / ("spindle-polls-" + std::to_string(::getpid()));
    mci_use_drive(CdioDrive::image(make_rip(dir, files)));
    while (cdaudio_drive().loading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    char answer[32];
    mciSendString("status CDaudio number of tracks wait", answer, sizeof answer, 0, 0);
    if (std::atoi(answer) != files) {
        std::fprintf(stderr, "the rip was not read in: %s tracks\n", answer);
        return 1;
    }
    window_poll(files); // the first look after a load looks at every file once
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents();
        window_poll(files);
    }
    mci_reset();
    fs::remove_all(dir);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--polls") == 0) {
        return polls(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
