// Album files as the program writes them, for the benchmarks: records of 8 to 20 tracks with
// titles of 10 to 30 characters, every tenth one deleted. The same count always gives the
// same file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace bench {

// The identity of record k: unique for every k below 4.5 million.
inline std::string identity_of(int k, int tracks) {
    char text[64];
    std::snprintf(text, sizeof text, "%d%03d:%02d:%02d\n", tracks, k / 4500 % 1000, k / 75 % 60,
                  k % 75);
    return text;
}

struct AlbumFile {
    std::string last_identity;
    std::size_t bytes = 0;
};

// Writes a file of `count` records at `path`, a record at a time.
inline AlbumFile write_album_file(const std::filesystem::path& path, int count) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(count));
    std::uniform_int_distribution<int> tracks_of(8, 20);
    std::uniform_int_distribution<int> length_of(10, 30);
    const auto text = [&](const char* stem) {
        std::string t = stem;
        t.resize(static_cast<std::size_t>(length_of(random)), 'x');
        return t;
    };
    AlbumFile file;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return file;
    }
    std::string bytes = "\n";
    for (int k = 0; k < count; ++k) {
        const int tracks = tracks_of(random);
        const std::string identity = identity_of(k, tracks);
        bytes += (k % 10 == 5 ? "\n%" : "\n#") + identity + text("Artist ") + "\n" +
                 text("Album ") + "\n" + std::to_string(tracks) + "\n";
        for (int t = 0; t < tracks; ++t) {
            bytes += text("Song ") + "\n";
        }
        for (int t = 1; t <= tracks; ++t) {
            bytes += std::to_string(t) + " ";
        }
        file.last_identity = identity;
        file.bytes += bytes.size();
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        bytes.clear();
    }
    if (count == 0) {
        file.bytes = 1;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    std::fclose(out);
    return file;
}

} // namespace bench
