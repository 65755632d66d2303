#include "platform/lookup/lookup.h"

#include "platform/lookup/cddb_files.h"
#include "platform/pm/pm.h"
#include "platform/trace.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

MusicBrainzAsk& replaced_ask() {
    static MusicBrainzAsk ask;
    return ask;
}

// A lookup not yet answered: one answered locally is on its way to its caller, one asked of
// MusicBrainz waits for the service (`client` is its ticket there, none for a test's
// stand-in).
struct OpenLookup {
    std::string discId;
    bool askedMusicBrainz = false;
    std::optional<MusicBrainzTicket> client;
};

LookupTicket tickets_given = 0;
std::unordered_map<LookupTicket, OpenLookup> open_lookups;

// True once for a lookup that is still open: its answer is to be given.
bool close_lookup(LookupTicket ticket) {
    return open_lookups.erase(ticket) > 0;
}

std::optional<MusicBrainzTicket> ask_musicbrainz(const DiscKeys& keys, int trackCount,
                                                 MusicBrainzDone done) {
    if (const MusicBrainzAsk& ask = replaced_ask()) {
        ask(keys.musicbrainz, keys.toc, trackCount, std::move(done));
        return std::nullopt;
    }
    return musicbrainz_lookup(keys.musicbrainz, keys.toc, trackCount, std::move(done));
}

// The numbers of a table of contents string: first track, last track, lead-out, offsets.
std::vector<std::int32_t> toc_numbers(std::string_view toc) {
    std::vector<std::int32_t> numbers;
    while (!toc.empty()) {
        const std::size_t blank = std::min(toc.find(' '), toc.size());
        std::int32_t number = 0;
        const auto [end, error] = std::from_chars(toc.data(), toc.data() + blank, number);
        if (error != std::errc{} || end != toc.data() + blank) {
            return {};
        }
        numbers.push_back(number);
        toc.remove_prefix(std::min(blank + 1, toc.size()));
    }
    return numbers;
}

// The track offsets of the table, track 1 first; empty when the table is not one.
std::vector<std::int32_t> track_offsets(std::string_view toc) {
    const std::vector<std::int32_t> numbers = toc_numbers(toc);
    if (numbers.size() < 4 || numbers[1] < numbers[0] ||
        numbers.size() != static_cast<std::size_t>(numbers[1] - numbers[0] + 1) + 3) {
        return {};
    }
    return {numbers.begin() + 3, numbers.end()};
}

std::string album_name(const FoundAlbum& album) {
    return album.artist + " / " + album.album;
}

void trace_lookup(const DiscKeys& keys, std::string_view source, std::string_view outcome,
                  std::string_view detail) {
    trace_event("lookup", {keys.musicbrainz, source, outcome, detail});
}

// Hands the answer over on the window thread, later, as every answer is.
void answer_later(LookupTicket ticket, LookupDone done, LookupAnswer answer) {
    run_on_main_thread([ticket, done = std::move(done), answer = std::move(answer)] {
        if (close_lookup(ticket)) {
            done(answer);
        }
    });
}

FoundAlbum as_found(const FoundRelease& release) {
    return FoundAlbum{release.artist, release.album, release.titles, {}, release.edition};
}

void musicbrainz_answered(const DiscKeys& keys, const MusicBrainzAnswer& reply,
                          const LookupDone& done) {
    LookupAnswer answer;
    switch (reply.outcome) {
    case MusicBrainzAnswer::Outcome::Found:
        for (const FoundRelease& release : reply.releases) {
            answer.albums.push_back(as_found(release));
        }
        answer.outcome =
            answer.albums.empty() ? LookupAnswer::Outcome::Unknown : LookupAnswer::Outcome::Found;
        trace_lookup(keys, "musicbrainz", answer.albums.empty() ? "unknown" : "found",
                     answer.albums.empty()
                         ? std::string("no release")
                         : std::to_string(answer.albums.size()) + " release(s), first " +
                               album_name(answer.albums.front()));
        break;
    case MusicBrainzAnswer::Outcome::Unknown:
        answer.outcome = LookupAnswer::Outcome::Unknown;
        answer.musicbrainzUnknown = true;
        trace_lookup(keys, "musicbrainz", "unknown", reply.reason);
        break;
    case MusicBrainzAnswer::Outcome::Failed:
        answer.outcome = LookupAnswer::Outcome::Failed;
        trace_lookup(keys, "musicbrainz", "failed", reply.reason);
        break;
    }
    done(answer);
}

} // namespace

bool lookups_enabled() {
    const char* setting = std::getenv("SPINDLE_LOOKUP");
    return setting == nullptr || std::strcmp(setting, "off") != 0;
}

LookupTicket lookup_disc(const DiscKeys& keys, LookupDone done) {
    const LookupTicket ticket = ++tickets_given;
    open_lookups[ticket] = OpenLookup{keys.musicbrainz, false, std::nullopt};
    if (!lookups_enabled()) {
        trace_lookup(keys, "none", "off", "SPINDLE_LOOKUP=off");
        answer_later(ticket, std::move(done), LookupAnswer{LookupAnswer::Outcome::Off, {}, false});
        return ticket;
    }
    const std::vector<std::int32_t> offsets = track_offsets(keys.toc);
    if (std::optional<FoundAlbum> local =
            find_local_cddb(local_cddb_folder(), keys.cddb, offsets)) {
        trace_lookup(keys, "cddb", "found", keys.cddb + ": " + album_name(*local));
        answer_later(ticket, std::move(done),
                     LookupAnswer{LookupAnswer::Outcome::Found, {*local}, false});
        return ticket;
    }
    const auto trackCount = static_cast<int>(offsets.size());
    const std::optional<MusicBrainzTicket> asked = ask_musicbrainz(
        keys, trackCount, [ticket, keys, done = std::move(done)](const MusicBrainzAnswer& reply) {
            if (close_lookup(ticket)) {
                musicbrainz_answered(keys, reply, done);
            }
        });
    // The client answers later, so the lookup is still open here.
    if (const auto found = open_lookups.find(ticket); found != open_lookups.end()) {
        found->second.askedMusicBrainz = true;
        found->second.client = asked;
    }
    return ticket;
}

void drop_lookup(LookupTicket ticket) {
    const auto found = open_lookups.find(ticket);
    if (found == open_lookups.end()) {
        return;
    }
    const OpenLookup lookup = std::move(found->second);
    open_lookups.erase(found);
    if (!lookup.askedMusicBrainz) {
        return; // answered locally, and traced as it was
    }
    const char* when = "before its answer came";
    switch (lookup.client ? musicbrainz_drop(*lookup.client) : MusicBrainzDropped::Abandoned) {
    case MusicBrainzDropped::NotSent: when = "before it was sent"; break;
    case MusicBrainzDropped::Abandoned: break;
    case MusicBrainzDropped::Closed: return;
    }
    trace_event("lookup", {lookup.discId, "musicbrainz", "dropped", when});
}

bool open_submission_page(const std::string& url) {
    // The page's address holds no blank or quote, so it passes as one argument.
    return start_detached(("xdg-open " + url).c_str());
}

void set_musicbrainz_ask(MusicBrainzAsk ask) {
    replaced_ask() = std::move(ask);
}
