#include "platform/lookup/cddb_files.h"

#include "common/bounded_file.h"
#include "platform/text/legacy_text.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <system_error>

namespace {

// Far more than any disc's entry (99 tracks with long extended data); a larger file is not
// one.
constexpr std::size_t ENTRY_LIMIT = 256 * 1024;
constexpr std::size_t MAX_TRACKS = 99;
constexpr std::size_t MAX_FOLDERS = 256;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool to_number(std::string_view word, std::int32_t& number) {
    word = trim(word);
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, number);
    return !word.empty() && error == std::errc{} && stop == end;
}

// The whole entry as UTF-8: as written when it is UTF-8; else in the East Asian code page
// that reads it cleanly (records from users of Chinese and Japanese Windows were written in
// their code page); else read as Latin-1, the format's own, which every byte is. A control
// character (an escape, DEL, one of Latin-1's C1 codes) is no part of a
// title and would reach the window title, the desktop and the album file: it becomes a blank.
// Line ends stay, to part the lines.
std::string as_utf8(std::string_view content) {
    QString text =
        utf8_east_asian_or(QByteArrayView(content.data(), static_cast<qsizetype>(content.size())),
                           [](QByteArrayView bytes) { return QString::fromLatin1(bytes); });
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r') {
            c = u' ';
        }
    }
    return text.toStdString();
}

// A field's value with its escapes ("\n", "\t", "\\") read; a title is one line, so a line
// break or a tab becomes a blank.
std::string unescape(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            text += next == 'n' || next == 't' ? ' ' : next;
        } else {
            text += value[i] == '\t' ? ' ' : value[i];
        }
    }
    return text;
}

struct Entry {
    std::vector<std::int32_t> offsets;
    std::map<std::string, std::string, std::less<>> fields; // keyword to joined value
};

// The comment lines before the keywords hold the offsets: "# Track frame offsets:" and one
// number per comment line after it, up to the first comment line that holds none.
Entry read_entry(std::string_view text) {
    Entry entry;
    bool inOffsets = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.starts_with('#')) {
            const std::string_view comment = trim(line.substr(1));
            std::int32_t offset = 0;
            if (inOffsets && entry.offsets.size() <= MAX_TRACKS && to_number(comment, offset)) {
                entry.offsets.push_back(offset);
            } else {
                inOffsets = comment.starts_with("Track frame offsets");
            }
            continue;
        }
        inOffsets = false;
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            entry.fields[std::string(trim(line.substr(0, equals)))] += line.substr(equals + 1);
        }
    }
    return entry;
}

std::string field(const Entry& entry, std::string_view keyword) {
    const auto found = entry.fields.find(keyword);
    return found == entry.fields.end() ? std::string() : unescape(found->second);
}

// "1,3,2": the track numbers of the disc, in the order to play them; numbers that name no
// track are left out.
std::vector<std::int32_t> play_order(std::string_view list, std::size_t tracks) {
    std::vector<std::int32_t> order;
    while (!list.empty() && order.size() < MAX_TRACKS) {
        const std::size_t comma = std::min(list.find(','), list.size());
        std::int32_t track = 0;
        if (to_number(list.substr(0, comma), track) && track >= 1 &&
            static_cast<std::size_t>(track) <= tracks) {
            order.push_back(track);
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return order;
}

} // namespace

std::optional<FoundAlbum> parse_xmcd(std::string_view content,
                                     const std::vector<std::int32_t>& offsets,
                                     std::size_t soundTracks) {
    const Entry entry = read_entry(as_utf8(content));
    if (offsets.empty() || entry.offsets != offsets) {
        return std::nullopt;
    }
    const std::size_t tracks = std::min(soundTracks, offsets.size());
    FoundAlbum album;
    // "Artist / Album"; without the separator the artist and the album are the same.
    const std::string title = field(entry, "DTITLE");
    const std::size_t separator = title.find(" / ");
    album.artist = std::string(trim(title.substr(0, separator)));
    album.album = separator == std::string::npos ? album.artist
                                                 : std::string(trim(title.substr(separator + 3)));
    for (std::size_t i = 0; i < tracks; ++i) {
        album.titles.push_back(std::string(trim(field(entry, "TTITLE" + std::to_string(i)))));
    }
    album.order = play_order(field(entry, "PLAYORDER"), tracks);
    const bool named = !album.artist.empty() || !album.album.empty() ||
                       std::any_of(album.titles.begin(), album.titles.end(),
                                   [](const std::string& t) { return !t.empty(); });
    if (!named) {
        return std::nullopt;
    }
    return album;
}

std::optional<CddbFound> find_local_cddb(const std::filesystem::path& root,
                                         const std::vector<CddbKey>& keys,
                                         std::size_t soundTracks) {
    std::error_code error;
    if (keys.empty() || !std::filesystem::is_directory(root, error)) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> folders{root};
    std::vector<std::filesystem::path> genres;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error) && genres.size() < MAX_FOLDERS) {
            genres.push_back(it->path());
        }
    }
    std::sort(genres.begin(), genres.end()); // the same answer on every run
    folders.insert(folders.end(), genres.begin(), genres.end());
    for (const CddbKey& key : keys) {
        if (key.id.empty()) {
            continue;
        }
        for (const std::filesystem::path& folder : folders) {
            const std::filesystem::path candidate = folder / key.id;
            if (!std::filesystem::exists(candidate, error)) {
                continue;
            }
            const std::optional<std::string> content = read_bounded_file(candidate, ENTRY_LIMIT);
            if (!content) {
                continue;
            }
            if (std::optional<FoundAlbum> album = parse_xmcd(*content, key.offsets, soundTracks)) {
                return CddbFound{key.id, std::move(*album)};
            }
        }
    }
    return std::nullopt;
}

std::filesystem::path local_cddb_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return {};
    }
    return std::filesystem::path(home) / ".cddb";
}
