// A disc image or rip in the drive, heard through a simulated output, for tests that check
// the sound sample for sample without a sound server.
#pragma once

#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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

} // namespace support
