// The simulated drive's disc file: the track lengths on its first line, then the texts the
// disc carries and how slow the drive is, one a line (see SimDrive::real_time).
#pragma once

#include "platform/mci/cd_drive.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Any thread. The track lengths of a disc in frames, from lengths in seconds: each rounded to the
// nearest frame. Nothing when no audio disc could have them: no track, more than 99, a track
// that is not a positive length, or more than 999:59:74 in all.
std::optional<std::vector<std::int32_t>> disc_frames(std::span<const double> trackSeconds);

// What a disc file says: the disc (no track when the file holds none an audio disc could
// have), its texts, and how long a load and a seek take.
struct DiscFile {
    std::vector<std::int32_t> lengths;
    DiscText text;
    std::chrono::milliseconds load{0};
    std::chrono::milliseconds seek{0};
};

// Any thread. The text of the disc file at `path`; empty (an empty drive) for a file that is
// missing, not a regular file, or too large to be a disc file.
std::string read_disc_file(const std::filesystem::path& path);

// Any thread. What the text of a disc file says.
DiscFile parse_disc_file(std::string_view content);
