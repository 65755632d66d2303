// The PulseAudio output built as a module of its own (pulse_module.h).
#include "platform/mci/sound/pulse_module.h"

#include "platform/mci/sound/pulse_output.h"

extern "C" __attribute__((visibility("default"))) SoundOutput* spindle_open_pulse_output() {
    return new PulseOutput();
}
