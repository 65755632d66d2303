#include "platform/mci/disc_id.h"

#include <discid/discid.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t MAX_TRACKS = 99;

struct DiscIdFree {
    void operator()(DiscId* disc) const { discid_free(disc); }
};

bool plausible(const DiscToc& toc) {
    if (toc.tracks.empty() || toc.tracks.size() > MAX_TRACKS || toc.tracks.front().start < 0) {
        return false;
    }
    for (std::size_t i = 1; i < toc.tracks.size(); ++i) {
        if (toc.tracks[i].start <= toc.tracks[i - 1].start) {
            return false;
        }
    }
    return toc.leadout > toc.tracks.back().start;
}

int digit_sum(std::int64_t n) {
    int sum = 0;
    for (; n > 0; n /= 10) {
        sum += static_cast<int>(n % 10);
    }
    return sum;
}

} // namespace

std::string cddb_disc_id(std::span<const std::int32_t> offsets, std::int32_t leadout) {
    if (offsets.empty()) {
        return "00000000";
    }
    std::int64_t sum = 0;
    for (const std::int32_t offset : offsets) {
        sum += digit_sum(offset / FRAMES_PER_SECOND);
    }
    const std::int64_t seconds = leadout / FRAMES_PER_SECOND - offsets.front() / FRAMES_PER_SECOND;
    const auto id = static_cast<std::uint32_t>((sum % 0xFF) << 24 | (seconds & 0xFFFF) << 8 |
                                               (offsets.size() & 0xFF));
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(id));
    return text;
}

std::optional<DiscIds> disc_ids(const DiscToc& toc) {
    if (!plausible(toc)) {
        return std::nullopt;
    }
    // discid_put takes the lead-out in slot 0 and the offset of track i in slot i.
    int offsets[MAX_TRACKS + 1] = {};
    offsets[0] = toc.leadout;
    for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
        offsets[i + 1] = toc.tracks[i].start;
    }
    const std::unique_ptr<DiscId, DiscIdFree> disc(discid_new());
    if (!disc || !discid_put(disc.get(), 1, static_cast<int>(toc.tracks.size()), offsets)) {
        return std::nullopt;
    }
    DiscIds ids{discid_get_id(disc.get()),
                discid_get_toc_string(disc.get()),
                discid_get_submission_url(disc.get()),
                {},
                {}};
    // The whole table: the sound's tracks, then the data session's, up to the disc's lead-out.
    std::vector<std::int32_t> whole;
    for (const TrackSpan& track : toc.tracks) {
        whole.push_back(track.start);
    }
    const bool withData =
        !toc.dataStarts.empty() && whole.size() + toc.dataStarts.size() <= MAX_TRACKS;
    std::int32_t leadout = toc.leadout;
    if (withData) {
        whole.insert(whole.end(), toc.dataStarts.begin(), toc.dataStarts.end());
        leadout = toc.dataLeadout;
    }
    ids.cddb = cddb_disc_id(whole, leadout);
    ids.cddbToc = "1 " + std::to_string(whole.size()) + " " + std::to_string(leadout);
    for (const std::int32_t offset : whole) {
        ids.cddbToc += " " + std::to_string(offset);
    }
    return ids;
}
