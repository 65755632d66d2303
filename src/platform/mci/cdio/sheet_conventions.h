// A cue sheet as ripping programs on other systems write it: keywords in lower case, a byte-order
// mark, files named in another letter case or by a Windows path, and text in the Windows code
// page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Any thread. The file that a FILE line `name` of the sheet `cue` means, as ripping programs write
// them: relative to the sheet's own folder (its symlinks followed) or absolute, in another letter
// case, a Windows path whose last component is beside the sheet; as the last resort (`ownName`,
// for a sheet of one file), the sheet's own base name with .flac, .wav, .ape, .wv or .bin. When
// nothing is found, the name as written, to report.
std::filesystem::path sheet_file(const std::filesystem::path& cue, const std::string& name,
                                 bool ownName);

// Any thread. A sheet's text as UTF-8. Text that is not UTF-8 was written by a program that used
// the Windows code page; a UTF-8 text with control characters of 0x80-0x9F was converted from it as
// if it were Latin-1. Either way the dashes and quotes it meant are shown.
std::string sheet_text_as_utf8(const char* text);

// Any thread. The sheet as libcue reads it: no byte-order mark, keywords in upper case (libcue
// knows no other), FILE names quoted and their types in upper case.
std::string cleaned_sheet(std::string_view sheet);
// Any thread. The type that the FILE lines of a cleaned sheet give each file name (BINARY,
// MOTOROLA, WAVE, ...); libcue keeps it to itself.
std::map<std::string, std::string> file_types(std::string_view cleaned);
// Any thread. How many TRACK lines a cleaned sheet holds.
std::size_t track_lines(std::string_view cleaned);
// What a cleaned sheet says of a TRACK that libcue keeps to itself or mixes up: its session
// (1 until a line `REM SESSION n`, as dumping programs write for a disc of several sessions, says
// otherwise) and the frames of silence that its PREGAP and POSTGAP lines add, which no file holds
// (libcue counts a pregap within the file, from INDEX 00, as the same).
struct TrackExtras {
    int session = 1;
    std::int64_t pregap = 0;
    std::int64_t postgap = 0;
};
// Any thread. The extras of each TRACK line of a cleaned sheet, in order.
std::vector<TrackExtras> track_extras(std::string_view cleaned);
