// The CDDB files that other programs (rippers, older CD players) keep in a folder such as
// ~/.cddb: one file per disc in the xmcd format, named by the disc's CDDB ID, either in the
// folder itself or in one folder per genre. Read only.
#pragma once

#include "platform/lookup/found_album.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t ALL_TRACKS = std::numeric_limits<std::size_t>::max();

// The album of one xmcd file when the track offsets it lists are `offsets` (frames, track 1
// first), with the titles of its first `soundTracks` tracks: an enhanced CD's file lists its
// data track too, which the player does not have. Nothing when the offsets differ or the file
// names no album. Fields given on several lines are joined; the text is UTF-8, else in an
// East Asian code page or Latin-1 (`utf8_east_asian_or`).
std::optional<FoundAlbum> parse_xmcd(std::string_view content,
                                     const std::vector<std::int32_t>& offsets,
                                     std::size_t soundTracks = ALL_TRACKS);

// A name a disc may be filed under: a CDDB ID, and the track offsets its file lists.
struct CddbKey {
    std::string id;
    std::vector<std::int32_t> offsets;
};

struct CddbFound {
    std::string id; // the key the file was found by
    FoundAlbum album;
};

// The album of a disc from the files under `root`: for each key in turn, the file named by its
// ID in `root`, then in each folder of `root`, the first whose offsets match the key's. A name
// that is not a small regular file is passed over. Reads a folder of any size: call it off
// the window thread.
std::optional<CddbFound> find_local_cddb(const std::filesystem::path& root,
                                         const std::vector<CddbKey>& keys,
                                         std::size_t soundTracks = ALL_TRACKS);

// The folder other programs keep their CDDB files in: ~/.cddb.
std::filesystem::path local_cddb_folder();
