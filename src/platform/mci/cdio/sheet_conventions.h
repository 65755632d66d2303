// A cue sheet as ripping programs on other systems write it: keywords in lower case, a byte-order
// mark, files named in another letter case or by a Windows path, and text in the Windows code
// page.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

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
