// The disc: where its tracks and sessions lie, and its CD-TEXT packs.
#include "drive_parts.h"

#include <array>
#include <vector>

namespace emulated {

std::vector<std::int32_t> Disc::starts() const {
    std::vector<std::int32_t> starts;
    std::int32_t at = 0;
    int session = 1;
    for (const Track& track : tracks) {
        if (track.session != session) {
            at += SESSION_GAP;
            session = track.session;
        }
        starts.push_back(at);
        at += track.sectors;
    }
    starts.push_back(at);
    return starts;
}

std::int32_t Disc::leadout() const {
    return starts().back();
}

int Disc::sessions() const {
    return tracks.empty() ? 0 : tracks.back().session;
}

bool Request::reads_disc() const {
    static const char* const READS[] = {
        "CDROMREADTOCHDR",  "CDROMREADTOCENTRY", "CDROMMULTISESSION",    "CDROM_GET_MCN",
        "CDROMREADAUDIO",   "CDROMSUBCHNL",      "CDROM_DISC_STATUS",    "READ TOC",
        "READ SUB-CHANNEL", "READ CD",           "READ DISC INFORMATION"};
    return std::any_of(std::begin(READS), std::end(READS),
                       [this](const char* read) { return name == read; });
}

namespace {

// The CRC of a CD-TEXT pack: CCITT (x^16 + x^12 + x^5 + 1) over its first 16 bytes, inverted.
std::uint16_t pack_crc(const unsigned char* pack) {
    std::uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<std::uint16_t>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

using Pack = std::array<unsigned char, 18>;

void seal(Pack& pack) {
    put16(pack.data() + 16, pack_crc(pack.data()));
}

// The CD-TEXT packs of `texts` (the disc's, then each track's) as type `type`: the strings end
// to end, each ending in a zero, cut into packs of 12 bytes.
void add_text_packs(std::vector<Pack>& packs, unsigned char type,
                    const std::vector<std::string>& texts) {
    std::string all;
    std::vector<std::size_t> begins;
    for (const std::string& text : texts) {
        begins.push_back(all.size());
        all += text;
        all.push_back('\0');
    }
    all.resize((all.size() + 11) / 12 * 12, '\0');
    for (std::size_t at = 0; at < all.size(); at += 12) {
        std::size_t owner = 0; // the text that the pack's first byte belongs to
        while (owner + 1 < begins.size() && begins[owner + 1] <= at) {
            ++owner;
        }
        Pack pack{};
        pack[0] = type;
        pack[1] = static_cast<unsigned char>(owner);
        pack[2] = static_cast<unsigned char>(packs.size());
        pack[3] = static_cast<unsigned char>(std::min<std::size_t>(at - begins[owner], 15));
        std::memcpy(pack.data() + 4, all.data() + at, 12);
        seal(pack);
        packs.push_back(pack);
    }
}

} // namespace

// The disc's CD-TEXT, one block in English and ISO-8859-1, with its size information.
std::string cdtext_of(const Disc& disc) {
    std::vector<std::string> titles{disc.title};
    std::vector<std::string> performers{disc.performer};
    for (const Track& track : disc.tracks) {
        titles.push_back(track.title);
        performers.push_back({});
    }
    const bool anyTitle =
        std::any_of(titles.begin(), titles.end(), [](const auto& t) { return !t.empty(); });
    if (!anyTitle && disc.performer.empty()) {
        return {};
    }
    std::vector<Pack> packs;
    add_text_packs(packs, 0x80, titles);
    if (!disc.performer.empty()) {
        add_text_packs(packs, 0x81, performers);
    }
    std::array<unsigned char, 36> size{};
    size[1] = 1;
    size[2] = static_cast<unsigned char>(disc.tracks.size());
    for (const Pack& pack : packs) {
        ++size[4 + (pack[0] & 0x0f)];
    }
    size[4 + 0x0f] = 3;
    size[20] = static_cast<unsigned char>(packs.size() + 3 - 1); // the last pack's number
    size[28] = 0x09;                                             // English
    for (int i = 0; i < 3; ++i) {
        Pack pack{};
        pack[0] = 0x8f;
        pack[1] = static_cast<unsigned char>(i);
        pack[2] = static_cast<unsigned char>(packs.size());
        std::memcpy(pack.data() + 4, size.data() + 12 * i, 12);
        seal(pack);
        packs.push_back(pack);
    }
    std::string bytes;
    for (const Pack& pack : packs) {
        bytes.append(reinterpret_cast<const char*>(pack.data()), pack.size());
    }
    return bytes;
}

} // namespace emulated
