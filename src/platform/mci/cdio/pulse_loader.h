// The player's sound output on the desktop: PulseAudio, from its module (sound/pulse_module.h),
// loaded the first time a drive plays.
#pragma once

#include "platform/mci/sound/sound_output.h"

#include <memory>

// The sound worker's thread or the window thread. A new PulseAudio output; when the module
// cannot be loaded (a broken installation), an output that never opens, after saying why on
// stderr and in the trace, so that every play fails as it does without a sound server.
std::unique_ptr<SoundOutput> open_pulse_output();
