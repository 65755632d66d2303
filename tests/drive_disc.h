// The discs that the drive tests put into the emulated drive, and their twins as images.
#pragma once

#include "emulated_drive.h"
#include "sound_fixtures.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// The test disc: four tracks of noise, each of its own seed and length, with texts, a
// catalogue number and ISRCs.
struct DriveDisc {
    std::vector<std::int32_t> sectors{61, 87, 45, 70};
    std::vector<std::string> titles{"One", "Two", "Three", "Four"};

    emulated::Disc disc() const {
        emulated::Disc disc;
        disc.title = "Spindle Test Disc";
        disc.catalogue = "0123456789012";
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            emulated::Track track;
            track.sectors = sectors[i];
            track.title = titles[i];
            track.isrc = "XYZ12340000" + std::to_string(i + 1);
            disc.tracks.push_back(track);
            disc.sound += sound::noise(sectors[i], 25 + static_cast<std::uint32_t>(i));
        }
        return disc;
    }
    // The same disc as a cue sheet and its image.
    sound::Image image(const std::filesystem::path& dir) const {
        const emulated::Disc d = disc();
        std::vector<sound::Track> tracks;
        std::size_t at = 0;
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            const std::size_t bytes = static_cast<std::size_t>(sectors[i]) * emulated::SECTOR_BYTES;
            tracks.push_back({d.sound.substr(at, bytes), 0, false, titles[i]});
            at += bytes;
        }
        return sound::write_image(dir, "twin.cue", tracks);
    }
};

} // namespace support
