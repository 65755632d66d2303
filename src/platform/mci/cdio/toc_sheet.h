// A cdrdao table of contents (.toc), as `cdrdao read-toc` writes it for a rip and as people write
// it for a disc to burn: the tracks, each made of parts (a stretch of an audio file, silence, a
// data file), where each track's INDEX 01 lies (START, PREGAP), and the CD-TEXT. Only the text
// is read here; the files it names are looked at by the rip's loader (load_toc_rip in rip.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TocSheet {
    struct Part {
        enum class Kind { Silence, Audio, Data };
        Kind kind = Kind::Silence;
        std::string file;            // AUDIOFILE, FILE or DATAFILE: the file's name as written
        bool swap = false;           // SWAP: raw samples little-endian, not cdrdao's big-endian
        std::int64_t byteOffset = 0; // #offset: bytes of the file before its sound or data
        std::int64_t start = 0;      // samples into the file's sound
        // Samples of 44.1 kHz stereo (a data part: its sectors of 588); none: up to the end of
        // the file.
        std::optional<std::int64_t> length;
    };
    struct Track {
        bool audio = true;
        bool preemphasis = false;
        std::int32_t blockBytes = 2352; // a data track's bytes per sector in its file
        std::vector<Part> parts;
        std::int64_t start = 0; // samples before its INDEX 01 (START, PREGAP): its pregap
        std::string title;      // CD-TEXT, in the .toc's code page
        std::string performer;
    };
    std::string title; // the disc's CD-TEXT
    std::string performer;
    std::vector<Track> tracks;
};

// Any thread. The .toc `text`; nothing, with the reason in `why` (the line and what is wrong on
// it), when it is not one or asks for what a rip cannot give (FIFO, more than 99 tracks, a length
// longer than a disc).
std::optional<TocSheet> read_toc_sheet(std::string_view text, std::string& why);
