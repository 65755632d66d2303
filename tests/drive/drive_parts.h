// What the parts of the emulated drive share: the bytes of its answers (big-endian fields,
// addresses, sense codes), the disc's CD-TEXT, and the answer a request gets back.
#pragma once

#include "emulated_drive.h"

#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace emulated {

using Clock = std::chrono::steady_clock;

struct Msf {
    unsigned char minute, second, frame;
};

inline Msf msf_of(std::int32_t lba) {
    const std::int32_t frames = lba + LEAD_IN_FRAMES;
    return {static_cast<unsigned char>(frames / 4500), static_cast<unsigned char>(frames / 75 % 60),
            static_cast<unsigned char>(frames % 75)};
}

inline unsigned char control_of(const Track& track) {
    return static_cast<unsigned char>((track.preemphasis ? 0x1 : 0) |
                                      (track.copyPermitted ? 0x2 : 0) | (track.data ? 0x4 : 0));
}

inline void put16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

inline void put32(unsigned char* at, std::uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}

inline std::uint32_t get16(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 8 | at[1];
}

inline std::uint32_t get32(const unsigned char* at) {
    return get16(at) << 16 | get16(at + 2);
}

// An address of a table of contents: LBA, or 0 M S F.
inline void put_address(unsigned char* at, std::int32_t lba, bool msf) {
    if (msf) {
        const Msf m = msf_of(lba);
        at[0] = 0;
        at[1] = m.minute;
        at[2] = m.second;
        at[3] = m.frame;
    } else {
        put32(at, static_cast<std::uint32_t>(lba));
    }
}

// The disc's CD-TEXT, as READ TOC format 5 gives it: its packs without the header; empty when
// the disc has none.
std::string cdtext_of(const Disc& disc);

// A reply of a READ-type command: `reply` into a buffer of `length` bytes, cut to fit.
inline void give(unsigned char* buffer, std::uint32_t length, const std::string& reply) {
    std::memcpy(buffer, reply.data(), std::min<std::size_t>(length, reply.size()));
}

inline std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Sense keys, codes and qualifiers packed as 0xKKCCQQ.
constexpr std::uint32_t SENSE_NOT_READY_NO_MEDIUM = 0x023a00;
constexpr std::uint32_t SENSE_MEDIUM_ERROR = 0x031100;
constexpr std::uint32_t SENSE_INVALID_COMMAND = 0x052000;
constexpr std::uint32_t SENSE_INVALID_FIELD = 0x052400;
constexpr std::uint32_t SENSE_OUT_OF_RANGE = 0x052100;
constexpr std::uint32_t SENSE_ILLEGAL_MODE = 0x056400;
constexpr std::uint32_t SENSE_REMOVAL_PREVENTED = 0x055302;

// The part [offset, offset + length) of a request's argument, read from the program that
// sent it; null when it cannot be reached.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length);

// What a request gets back: the ioctl's result and errno, after the mechanism's `busy` time.
struct EmulatedDrive::Answer {
    long result = 0;
    int error = 0;
    std::chrono::milliseconds busy{0};
};

// An answer held back until the mechanism is done.
struct EmulatedDrive::Pending {
    UMockdevIoctlClient* client;
    long result;
    int error;
    Clock::time_point due;
    bool never = false; // a silent drive's: answered only when the drive goes
};

} // namespace emulated
