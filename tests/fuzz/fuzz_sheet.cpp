// Fuzzes the player's side of reading a cue sheet: the cleaning of the sheet before libcue sees
// it, the reading of the answer that the sheet reader sends back, and the sheet's texts shown as
// UTF-8; and the reading of a cdrdao .toc, which is ours alone. libcue itself runs in a process of
// its own, where a crash refuses one sheet; what comes back from it, and the sheet before it goes,
// are handled in the player.
#include "platform/mci/cdio/parsed_sheet.h"
#include "platform/mci/cdio/sheet_conventions.h"
#include "platform/mci/cdio/toc_sheet.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool same_sheet(const ParsedSheet& a, const ParsedSheet& b) {
    if (a.performer != b.performer || a.title != b.title || a.firstError != b.firstError ||
        a.tracks.size() != b.tracks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        const ParsedSheet::Track& x = a.tracks[i];
        const ParsedSheet::Track& y = b.tracks[i];
        if (x.file != y.file || x.index1 != y.index1 || x.index0 != y.index0 ||
            x.audio != y.audio || x.preemphasis != y.preemphasis || x.title != y.title) {
            return false;
        }
    }
    return true;
}

// Valid UTF-8 (the texts go to Qt and to the bus, which refuse anything else).
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void require_utf8_text(const std::string& sheetText) {
    require(is_utf8(sheet_text_as_utf8(sheetText.c_str())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as a sheet: cleaned, its FILE types and TRACK lines found.
    const std::string cleaned = cleaned_sheet(input);
    file_types(cleaned);
    require(track_extras(cleaned).size() == track_lines(cleaned));
    require(track_lines(cleaned) <= cleaned.size());

    // The input as a cdrdao .toc: read, or refused with a reason; every length it gives is one
    // a disc can hold.
    std::string why;
    if (const std::optional<TocSheet> toc = read_toc_sheet(input, why)) {
        require(!toc->tracks.empty() && toc->tracks.size() <= 99);
        for (const TocSheet::Track& track : toc->tracks) {
            for (const TocSheet::Part& part : track.parts) {
                require(part.length.value_or(0) >= 0 && part.start >= 0);
            }
        }
    } else {
        require(!why.empty());
    }

    // The input as the reader's answer: what is read is written back the same.
    if (const std::optional<ParsedSheet> sheet = read_parsed_sheet(input)) {
        const std::optional<ParsedSheet> again = read_parsed_sheet(write_parsed_sheet(*sheet));
        require(again && same_sheet(*sheet, *again));
        require_utf8_text(sheet->performer);
        require_utf8_text(sheet->title);
        for (const ParsedSheet::Track& track : sheet->tracks) {
            require_utf8_text(track.title);
        }
    }

    // The input's bytes as every field of a sheet: the answer carries them unchanged.
    ParsedSheet made;
    made.performer = std::string(input.substr(0, size / 2));
    made.title = std::string(input.substr(size / 2));
    made.firstError = made.title;
    made.tracks.push_back({made.performer, static_cast<long>(size) - 3, static_cast<long>(size) - 5,
                           size % 2 == 0, size % 3 == 0, made.title});
    const std::optional<ParsedSheet> carried = read_parsed_sheet(write_parsed_sheet(made));
    require(carried && same_sheet(made, *carried));
    return 0;
}
