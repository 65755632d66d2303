// A disc image or rip in the drive, heard through a simulated output, for tests that check
// the sound sample for sample without a sound server.
#pragma once

#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace support {

// Puts `cue` in the drive, its sound going to a simulated output that `output` is pointed at,
// and waits until the disc has been read in.
inline void use_simulated_image(const std::filesystem::path& cue, SimulatedOutput*& output) {
    mci_use_drive(CdioDrive::image(cue, [&output] {
        auto made = std::make_unique<SimulatedOutput>(88200);
        output = made.get();
        return made;
    }));
    cdaudio_drive().refresh();
    EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000))
        << "the disc was never read in";
}

// Holds every measurement of a provisional rip before it starts, from its making until
// release() or its end, so that a test sees the disc as it is before it is measured.
class HeldMeasurements {
  public:
    HeldMeasurements() {
        hold_rip_measurements([state = state_] {
            std::unique_lock held(state->mutex);
            ++state->waiting;
            state->changed.notify_all();
            state->changed.wait(held, [&] { return state->released; });
        });
    }
    ~HeldMeasurements() {
        release();
        hold_rip_measurements({});
    }
    HeldMeasurements(const HeldMeasurements&) = delete;
    HeldMeasurements& operator=(const HeldMeasurements&) = delete;

    // How many measurements have come to the hold.
    int waiting() const {
        const std::lock_guard held(state_->mutex);
        return state_->waiting;
    }
    void release() {
        const std::lock_guard held(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace support
