// The de-emphasis of CD audio. A track flagged pre-emphasised was recorded with its treble
// raised by the standard 50/15 µs shelf; a CD player lowers it again by the inverse shelf,
// H(s) = (1 + s·15 µs) / (1 + s·50 µs): 0 dB in the bass, -0.37 dB at 1 kHz, -7.6 dB at 10 kHz,
// towards -10.5 dB at the top. Without it those discs sound shrill.
//
// The filter is that shelf at 44.1 kHz as one pole and one zero, each mapped from the analogue
// one by z = e^(sT), with unity gain at DC: within 0.1 dB of the analogue curve up to 10 kHz
// and 0.25 dB up to 16 kHz.
#pragma once

#include <cstddef>

class Deemphasis {
  public:
    // Forgets the sound before: the next sample starts a new run.
    void reset();
    // Filters `size` bytes of 16-bit little-endian stereo in place, going on from the last
    // sample filtered.
    void apply(unsigned char* data, std::size_t size);

  private:
    double input_[2] = {};  // the last sample in, per channel
    double output_[2] = {}; // the last sample out, unrounded, per channel
};
