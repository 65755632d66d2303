// Reading the small files that describe a disc (cue sheets, .toc files, sim: files, CDDB
// entries) without trusting the name: a pipe, a device or a folder is refused before anything is
// read, and so is a file larger than such a file can be.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// Any thread. The whole file, when it is a regular file of at most `limit` bytes; nothing
// otherwise.
std::optional<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit);

// Any thread. True when `path` opens as a regular file, without blocking on a pipe.
bool is_regular_file_now(const std::filesystem::path& path);
