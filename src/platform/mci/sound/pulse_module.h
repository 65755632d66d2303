// The entry point of the PulseAudio output module. libpulse and the libraries it pulls in
// (libsndfile and its codecs, among others) are loaded only when the player first plays, not
// as the program starts: the window shows without them.
#pragma once

class SoundOutput;

// A new PulseAudio output (pulse_output.h), owned by the caller.
using OpenPulseOutput = SoundOutput* (*)();
inline constexpr const char* OPEN_PULSE_OUTPUT = "spindle_open_pulse_output";
