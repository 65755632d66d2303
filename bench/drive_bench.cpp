// The drive path on the emulated CD drive at 4x (spin-up 1 s, a seek across the disc 150 ms):
// the time from a disc put in to its first sample reaching the sound output, from Alt+P (the
// disc's identity asked and the play command, as the player sends them) to its first sample, and
// the requests the drive gets for a poll of an unchanged disc and for a track change; and how soon
// the device lets go of the drive when the window ends while paranoia is reading a scratch. Run
// from the build folder: bench/drive_bench.
#include "device/device.h"
#include "emulated_drive.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/library_log.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/seams.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The names of the requests in `log` from `from` on, separated by commas.
std::string request_names(const std::vector<emulated::Request>& log, std::size_t from) {
    std::string names;
    for (std::size_t i = from; i < log.size(); ++i) {
        names += (names.empty() ? "" : ", ") + log[i].name;
    }
    return names;
}

// Sectors of noise at a moderate level.
std::string noise(std::int32_t sectors) {
    std::mt19937 generator(7);
    std::string samples(static_cast<std::size_t>(sectors) * emulated::SECTOR_BYTES, '\0');
    for (char& byte : samples) {
        byte = static_cast<char>(generator() % 64);
    }
    return samples;
}

// A 12-track disc of noise, 10 s a track, with CD-TEXT.
emulated::Disc test_disc() {
    emulated::Disc disc;
    disc.title = "Bench";
    for (int i = 0; i < 12; ++i) {
        emulated::Track track;
        track.sectors = 750;
        track.title = "Track " + std::to_string(i + 1);
        disc.tracks.push_back(track);
    }
    disc.sound = noise(12 * 750);
    return disc;
}

int bench(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    emulated::Bench bench;
    emulated::EmulatedDrive drive(bench, "sr0");
    drive.set_timing({1000ms, 1h, 150ms, 4});
    SimulatedOutput* output = nullptr;
    mci_use_drive(CdioDrive::device(drive.node(), [&output] {
        auto made = std::make_unique<SimulatedOutput>(88200);
        output = made.get();
        return made;
    }));
    const auto first_sample = [&output] {
        return pm_process_events_until([&] { return output != nullptr && output->queued() > 0; },
                                       60000);
    };

    const auto answered = [] {
        return pm_process_events_until([] { return !cdaudio_drive().loading(); }, 60000);
    };
    answered(); // the look at the empty drive that its making asked for

    // A disc put in, seen at once by a poll (the player polls every 3 s: add up to 3 s).
    const emulated::Disc disc = test_disc();
    const std::vector<std::int32_t> starts = disc.starts();
    Clock::time_point start = Clock::now();
    drive.put_in(disc);
    cdaudio_drive().refresh();
    answered();
    const double readIn = ms_since(start);
    const std::size_t readInRequests = drive.request_count();

    // A poll of the unchanged disc, as the main window sends it, before any play: the sound
    // worker's own requests (a stop's look at whether the disc is still there) stay out of it.
    std::size_t before = drive.request_count();
    const Clock::time_point pollStart = Clock::now();
    char identity[IDENTITY_SIZE];
    char titles[MAX_SONGS][TITLE_SIZE] = {};
    char artist[TITLE_SIZE] = {};
    char album[TITLE_SIZE] = {};
    const std::int32_t count = cd_string(identity);
    cd_text(count, titles, artist, album);
    answered(); // the window goes back to its queue, where the look's answer comes
    const double polled = ms_since(pollStart);
    const std::string pollRequests = request_names(drive.requests(), before);
    const std::size_t pollCount = drive.request_count() - before;

    const Clock::time_point playStart = Clock::now();
    cdaudio_drive().play(starts[0] + 150, starts[1] + 150, [](PlayEnd) {});
    first_sample();
    std::printf("disc put in to first sample: %.0f ms (disc read in after %.0f ms, %zu requests)\n",
                readIn + ms_since(playStart), readIn, readInRequests);
    std::printf("requests per poll of an unchanged disc: %zu (%s; %.1f ms)\n", pollCount,
                pollRequests.c_str(), polled);

    // The play stopped and what it queued heard.
    cd_stop();
    for (int i = 0; i < 100 && output->queued() > 0; ++i) {
        output->settle();
        output->advance(output->queued());
    }

    // Alt+P on track 10, far across the disc, while the disc spins: what the player sends the
    // device for it, the disc's identity (a look at the drive) and the play.
    before = drive.request_count();
    start = Clock::now();
    cd_string(identity);
    cd_play(10, 11, NULLHANDLE);
    first_sample();
    std::size_t reads = 0;
    const std::vector<emulated::Request> log = drive.requests();
    for (std::size_t i = before; i < log.size(); ++i) {
        reads += log[i].name == "READ CD" ? 1 : 0;
    }
    std::printf("Alt+P to first sample: %.0f ms; track change: %zu requests (%zu reads: %s)\n",
                ms_since(start), log.size() - before, reads, request_names(log, before).c_str());

    // Alt+X while a long scratch is read sector by sector: the device closed as the window's
    // end closes it, until the sound worker has let go of libcdio (which the process's end
    // needs).
    emulated::Faults scratched;
    scratched.unreadable = {{starts[11] + 100, disc.leadout()}};
    drive.set_faults(scratched);
    cdaudio_drive().play(starts[11] + 150, disc.leadout() + 150, [](PlayEnd) {});
    const auto failed_reads = [&drive, &scratched] {
        std::size_t failed = 0;
        for (const emulated::Request& r : drive.requests()) {
            failed += r.name == "READ CD" &&
                              std::stoi(r.detail.substr(4)) >= scratched.unreadable[0].first
                          ? 1
                          : 0;
        }
        return failed;
    };
    pm_process_events_until([&] { return failed_reads() >= 10; }, 60000);
    start = Clock::now();
    mci_reset();
    const double closed = ms_since(start);
    const std::unique_lock held = hold_library(); // once the worker has left libcdio
    std::printf("Alt+X during the retries of a scratch: device closed in %.0f ms, the drive let "
                "go after %.0f ms\n",
                closed, ms_since(start));
    if (const std::string unknown = drive.unknown(); !unknown.empty()) {
        std::printf("unknown requests:\n%s", unknown.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return emulated::drive_bench_main(argc, argv, bench);
}
