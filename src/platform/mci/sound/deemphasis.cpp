/*
 * Filters each channel on its own: bytes become a signed value, pass through the filter in double
 * and go back rounded to the same place. The last input and output of each channel carry over, so
 * a track may be cut into blocks between any two frames.
 */
#include "platform/mci/sound/deemphasis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double SAMPLE_SECONDS = 1.0 / 44100;
constexpr double POLE_SECONDS = 50e-6;
constexpr double ZERO_SECONDS = 15e-6;

const double POLE = std::exp(-SAMPLE_SECONDS / POLE_SECONDS);
const double ZERO = std::exp(-SAMPLE_SECONDS / ZERO_SECONDS);
// A steady input c gives (1 - POLE) * c + POLE * c = c.
const double GAIN = (1 - POLE) / (1 - ZERO); // unity at DC

std::int16_t sample_at(const unsigned char* at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void put_sample(unsigned char* at, double value) {
    // Clamping keeps 32768 from wrapping to -32768.
    const auto sample = static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    const auto bits = static_cast<std::uint16_t>(sample);
    at[0] = static_cast<unsigned char>(bits & 0xFF);
    at[1] = static_cast<unsigned char>(bits >> 8);
}

} // namespace

void Deemphasis::reset() {
    *this = Deemphasis{};
}

void Deemphasis::apply(unsigned char* data, std::size_t size) {
    constexpr std::size_t FRAME = 4;
    // Bytes at the end short of a frame stay unfiltered.
    for (std::size_t at = 0; at + FRAME <= size; at += FRAME) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            unsigned char* sample = data + at + 2 * channel;
            const double in = sample_at(sample);
            const double out = GAIN * (in - ZERO * input_[channel]) + POLE * output_[channel];
            input_[channel] = in;
            output_[channel] = out;
            put_sample(sample, out);
        }
    }
}
