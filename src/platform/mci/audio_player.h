// The worker that plays a disc: a thread that reads the audio sectors of one play and feeds
// them to PulseAudio, so that the window thread never waits for the disc or the server.
//
// The window thread and the worker share a few fields, all guarded by the sound output's
// lock. Every play and every stop counts up a serial number under that lock; the worker
// checks it after each read and each wait, and drops a play as soon as it is no longer the
// newest. The window thread silences the sound itself (a cork and a flush, which do not wait),
// so a stop or a replacing play is heard at once even while the worker is busy reading.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/disc_source.h"
#include "platform/mci/pulse_output.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

struct PlayRequest {
    DiscSource source;
    std::vector<FrameRange> audio; // what to hear, in order; empty: the play ends at once
};

class AudioPlayer {
  public:
    AudioPlayer();
    ~AudioPlayer(); // stops the play in progress and waits for the worker
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Starts `request`, replacing the play in progress (whose `done` is then not called).
    // `done` is called once, from the worker, when the play ends by itself: Finished once the
    // last sample has been heard, Failed when the disc or the sound server fails.
    void play(PlayRequest request, PlayDone done);
    // Ends the play in progress; gives back its `done` when it has not been called.
    PlayDone stop();
    // Holds the sound at the current sample; resume goes on from it. Both leave an ended
    // play alone.
    void pause();
    void resume();
    // Runs `task` on the worker once it is idle (an eject, which may take seconds).
    void run_later(std::function<void()> task);

  private:
    enum class Ending { Finished, Failed, Dropped };

    void run();
    Ending perform(const PlayRequest& request, std::uint64_t serial);
    bool feed(const unsigned char* data, std::size_t size, const PulseOutput::Cancelled& dropped);

    PulseOutput output_;
    // Guarded by output_'s lock.
    std::uint64_t serial_ = 0; // counts every play and stop
    std::optional<PlayRequest> pending_;
    PlayDone done_; // of the newest play until it ends
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;

    std::thread worker_; // last: starts once the fields above exist
};
