// The CDDB files that other programs (rippers, older CD players) keep in a folder such as
// ~/.cddb: one file per disc in the xmcd format, named by the disc's CDDB ID, either in the
// folder itself or in one folder per genre. Read only.
#pragma once

#include "platform/lookup/found_album.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The album of one xmcd file when the track offsets it lists are `offsets` (frames, track 1
// first); nothing when they differ or the file names no album. Fields given on several
// lines are joined; the text is UTF-8 when it is valid UTF-8, else Latin-1.
std::optional<FoundAlbum> parse_xmcd(std::string_view content,
                                     const std::vector<std::int32_t>& offsets);

// The album of the disc with CDDB ID `cddbId` and track offsets `offsets` from the files
// under `root`: the file named by the ID in `root`, then in each folder of `root`, the first
// whose offsets match. A name that is not a small regular file is passed over.
std::optional<FoundAlbum> find_local_cddb(const std::filesystem::path& root,
                                          const std::string& cddbId,
                                          const std::vector<std::int32_t>& offsets);

// The folder other programs keep their CDDB files in: ~/.cddb.
std::filesystem::path local_cddb_folder();
