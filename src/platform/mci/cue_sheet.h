// Cue sheets as libcdio can open them. Its reader takes the audio from the file next to the
// cue sheet with the same base name and ".bin", whatever the sheet's FILE line says, and it
// refuses a sheet with a byte-order mark or keywords in lower case. A sheet that needs it is
// staged: a private folder gets a cleaned copy of the sheet and, under the matching name, a
// link to the file that the FILE line names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The data file that a cue sheet's first FILE line names, as written (quotes removed); empty
// when there is no FILE line.
std::string cue_file_name(std::string_view sheet);

// True when libcdio would refuse the sheet as it is: a byte-order mark, or keywords not in
// upper case.
bool cue_needs_cleaning(std::string_view sheet);

// The sheet as libcdio and libcue read it: no byte-order mark, keywords in upper case, and the
// FILE line naming `dataName` as a binary file; with `dataName` empty, the FILE lines keep their
// names, their file types in upper case.
std::string cleaned_cue(std::string_view sheet, std::string_view dataName);

class StagedCue {
  public:
    // Prepares the cue sheet `cue`; null when it cannot be read.
    static std::unique_ptr<StagedCue> prepare(const std::filesystem::path& cue);
    ~StagedCue();
    StagedCue(const StagedCue&) = delete;
    StagedCue& operator=(const StagedCue&) = delete;

    // The sheet to hand to libcdio: the original, or the staged copy; empty when the data file
    // is not there.
    const std::filesystem::path& sheet() const { return sheet_; }
    // The file that holds the audio (or would).
    const std::filesystem::path& data() const { return data_; }

  private:
    StagedCue() = default;

    std::filesystem::path sheet_;
    std::filesystem::path data_;
    std::optional<std::filesystem::path> folder_; // the staging folder, removed at the end
};
