// Plays a whole disc image once through the cdio drive and PulseAudio, as the player does, and
// exits when the last sample has been heard: bench/play_cpu.sh measures what that costs.
// Usage: play_image IMAGE.cue
#include "platform/mci/cdio_drive.h"

#include <cstdio>
#include <future>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: play_image IMAGE\n");
        return 2;
    }
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(argv[1]);
    const std::optional<DiscToc> toc = drive->toc();
    if (!toc) {
        std::fprintf(stderr, "play_image: no audio disc in %s\n", argv[1]);
        return 1;
    }
    std::promise<PlayEnd> ended;
    if (!drive->play(toc->tracks.front().start, toc->leadout,
                     [&ended](PlayEnd end) { ended.set_value(end); })) {
        return 1;
    }
    return ended.get_future().get() == PlayEnd::Finished ? 0 : 1;
}
