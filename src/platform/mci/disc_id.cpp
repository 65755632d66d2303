#include "platform/mci/disc_id.h"

#include <discid/discid.h>

#include <memory>
#include <span>

namespace {

constexpr std::size_t MAX_TRACKS = 99;

struct DiscIdFree {
    void operator()(DiscId* disc) const { discid_free(disc); }
};
using DiscIdHandle = std::unique_ptr<DiscId, DiscIdFree>;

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

// The data session counts for freedb only while the whole table still fits 99 tracks.
bool whole_has_data(const DiscToc& toc) {
    return !toc.dataStarts.empty() && toc.tracks.size() + toc.dataStarts.size() <= MAX_TRACKS;
}

// libdiscid's view of tracks starting at `offsets` up to `leadout`; none when it refuses them.
DiscIdHandle table_of(std::span<const std::int32_t> offsets, std::int32_t leadout) {
    // discid_put takes the lead-out in slot 0 and the offset of track i in slot i.
    int slots[MAX_TRACKS + 1] = {};
    slots[0] = leadout;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        slots[i + 1] = offsets[i];
    }
    DiscIdHandle disc(discid_new());
    if (!disc || !discid_put(disc.get(), 1, static_cast<int>(offsets.size()), slots)) {
        return nullptr;
    }
    return disc;
}

} // namespace

std::vector<std::int32_t> DiscIdentity::sound_offsets() const {
    std::vector<std::int32_t> offsets;
    for (const TrackSpan& track : table.tracks) {
        offsets.push_back(track.start);
    }
    return offsets;
}

std::vector<std::int32_t> DiscIdentity::whole_offsets() const {
    std::vector<std::int32_t> offsets = sound_offsets();
    if (whole_has_data(table)) {
        offsets.insert(offsets.end(), table.dataStarts.begin(), table.dataStarts.end());
    }
    return offsets;
}

std::optional<DiscIdentity> disc_identity(const DiscToc& toc) {
    if (!plausible(toc)) {
        return std::nullopt;
    }
    DiscIdentity ids{toc, {}, {}, {}, {}, {}, {}};
    const DiscIdHandle sound = table_of(ids.sound_offsets(), toc.leadout);
    if (!sound) {
        return std::nullopt;
    }
    ids.musicbrainz = discid_get_id(sound.get());
    ids.toc = discid_get_toc_string(sound.get());
    ids.submission = discid_get_submission_url(sound.get());
    ids.cddbSound = discid_get_freedb_id(sound.get());
    // The whole table: the sound's tracks, then the data session's, up to the disc's lead-out.
    // freedb counts a data track as a track, so libdiscid's freedb ID of that table is freedb's.
    const DiscIdHandle all =
        whole_has_data(toc) ? table_of(ids.whole_offsets(), toc.dataLeadout) : nullptr;
    if (!all) {
        ids.table.dataStarts.clear(); // a data session that names nothing is left out
        ids.table.dataLeadout = 0;
    }
    ids.cddb = all ? discid_get_freedb_id(all.get()) : ids.cddbSound;
    ids.cddbToc = all ? discid_get_toc_string(all.get()) : ids.toc;
    return ids;
}
