// Plays a whole disc image once through the cdio drive and PulseAudio, as the player does, and
// exits when the last sample has been heard: bench/play_cpu.sh measures what that costs. With
// --read-in it only reads the disc in (its table of contents, its texts, a rip's files looked
// into) and exits.
// Usage: play_image [--read-in] IMAGE.cue
#include "platform/mci/cdio/cdio_drive.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
    const bool readInOnly = argc == 3 && std::string_view(argv[1]) == "--read-in";
    if (argc != 2 && !readInOnly) {
        std::fprintf(stderr, "usage: play_image [--read-in] IMAGE\n");
        return 2;
    }
    const char* image = argv[argc - 1];
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(image);
    const std::optional<DiscToc> toc = drive->toc();
    if (!toc) {
        std::fprintf(stderr, "play_image: no audio disc in %s\n", image);
        return 1;
    }
    if (readInOnly) {
        return 0;
    }
    std::promise<PlayEnd> ended;
    if (!drive->play(toc->tracks.front().start, toc->leadout,
                     [&ended](PlayEnd end) { ended.set_value(end); })) {
        return 1;
    }
    if (ended.get_future().get() != PlayEnd::Finished) {
        return 1;
    }
    // The play ends as its last sample is queued: the tail is still to be heard.
    while (drive->heard_frame()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
