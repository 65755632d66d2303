#include "platform/lookup/lookup.h"

#include "platform/lookup/cddb_files.h"
#include "platform/mci/disc_id.h"
#include "platform/pm/pm.h"
#include "platform/trace.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

MusicBrainzAsk& replaced_ask() {
    static MusicBrainzAsk ask;
    return ask;
}

// A lookup not yet answered: its CDDB files are being read off the window thread, or it was
// answered and the answer is on its way to its caller, or it waits for MusicBrainz (`client`
// is its ticket there, none for a test's stand-in).
struct OpenLookup {
    enum class Stage { ReadingFiles, Answered, AskedMusicBrainz };
    std::string discId;
    Stage stage = Stage::Answered;
    std::optional<MusicBrainzTicket> client;
};

LookupTicket tickets_given = 0;
std::unordered_map<LookupTicket, OpenLookup> open_lookups;

// True once for a lookup that is still open: its answer is to be given.
bool close_lookup(LookupTicket ticket) {
    return open_lookups.erase(ticket) > 0;
}

MusicBrainzClient (*installed_client)() = nullptr;

MusicBrainzClient musicbrainz_client() {
    return installed_client != nullptr ? installed_client() : MusicBrainzClient{};
}

std::optional<MusicBrainzTicket> ask_musicbrainz(const DiscIdentity& disc, int trackCount,
                                                 MusicBrainzDone done) {
    if (const MusicBrainzAsk& ask = replaced_ask()) {
        ask(disc.musicbrainz, disc.toc, trackCount, std::move(done));
        return std::nullopt;
    }
    const MusicBrainzClient client = musicbrainz_client();
    if (client.lookup == nullptr) {
        run_on_main_thread([done = std::move(done)] {
            done(MusicBrainzAnswer{
                MusicBrainzAnswer::Outcome::Failed, {}, "this program has no MusicBrainz client"});
        });
        return std::nullopt;
    }
    return client.lookup(disc.musicbrainz, disc.toc, trackCount, std::move(done));
}

// The names the disc may be filed under in CDDB files: freedb and the rippers that keep its
// files name it by its whole table, an enhanced CD's data session included; programs that
// read only the sound (libdiscid, and MusicBrainz, which lists that ID as the disc's) name it
// by its sound alone.
std::vector<CddbKey> cddb_keys(const DiscIdentity& disc) {
    std::vector<CddbKey> found{{disc.cddb, disc.whole_offsets()}};
    if (disc.sound_offsets() != found.front().offsets) {
        found.push_back({disc.cddbSound, disc.sound_offsets()});
    }
    return found;
}

std::string album_name(const FoundAlbum& album) {
    return album.artist + " / " + album.album;
}

void trace_lookup(const DiscIdentity& disc, std::string_view source, std::string_view outcome,
                  std::string_view detail) {
    trace_event("lookup", {disc.musicbrainz, source, outcome, detail});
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

void musicbrainz_answered(const DiscIdentity& disc, const MusicBrainzAnswer& reply,
                          const LookupDone& done) {
    LookupAnswer answer;
    switch (reply.outcome) {
    case MusicBrainzAnswer::Outcome::Found:
        for (const FoundRelease& release : reply.releases) {
            answer.albums.push_back(as_found(release));
        }
        answer.outcome =
            answer.albums.empty() ? LookupAnswer::Outcome::Unknown : LookupAnswer::Outcome::Found;
        trace_lookup(disc, "musicbrainz", answer.albums.empty() ? "unknown" : "found",
                     answer.albums.empty()
                         ? std::string("no release")
                         : std::to_string(answer.albums.size()) + " release(s), first " +
                               album_name(answer.albums.front()));
        break;
    case MusicBrainzAnswer::Outcome::Unknown:
        answer.outcome = LookupAnswer::Outcome::Unknown;
        answer.musicbrainzUnknown = true;
        trace_lookup(disc, "musicbrainz", "unknown", reply.reason);
        break;
    case MusicBrainzAnswer::Outcome::Failed:
        answer.outcome = LookupAnswer::Outcome::Failed;
        trace_lookup(disc, "musicbrainz", "failed", reply.reason);
        break;
    }
    done(answer);
}

// Asks MusicBrainz for a lookup that is still open, the CDDB files having given nothing.
void ask_musicbrainz_for(LookupTicket ticket, const DiscIdentity& disc, LookupDone done) {
    const auto trackCount = static_cast<int>(disc.table.tracks.size());
    const std::optional<MusicBrainzTicket> asked = ask_musicbrainz(
        disc, trackCount, [ticket, disc, done = std::move(done)](const MusicBrainzAnswer& reply) {
            if (close_lookup(ticket)) {
                musicbrainz_answered(disc, reply, done);
            }
        });
    // The client answers later, so the lookup is still open here.
    if (const auto found = open_lookups.find(ticket); found != open_lookups.end()) {
        found->second.stage = OpenLookup::Stage::AskedMusicBrainz;
        found->second.client = asked;
    }
}

// Window thread: what the CDDB files gave, for a lookup that may have been dropped meanwhile.
void files_read(LookupTicket ticket, const DiscIdentity& disc, std::optional<CddbFound> found,
                LookupDone done) {
    if (!open_lookups.contains(ticket)) {
        return;
    }
    if (!found) {
        ask_musicbrainz_for(ticket, disc, std::move(done));
        return;
    }
    close_lookup(ticket);
    trace_lookup(disc, "cddb", "found", found->id + ": " + album_name(found->album));
    done(LookupAnswer{LookupAnswer::Outcome::Found, {std::move(found->album)}, false});
}

} // namespace

bool lookups_enabled() {
    const char* setting = std::getenv("SPINDLE_LOOKUP");
    return setting == nullptr || std::strcmp(setting, "off") != 0;
}

LookupTicket lookup_disc(const DiscIdentity& disc, LookupDone done) {
    const LookupTicket ticket = ++tickets_given;
    open_lookups[ticket] = OpenLookup{disc.musicbrainz, OpenLookup::Stage::Answered, std::nullopt};
    if (!lookups_enabled()) {
        trace_lookup(disc, "none", "off", "SPINDLE_LOOKUP=off");
        answer_later(ticket, std::move(done), LookupAnswer{LookupAnswer::Outcome::Off, {}, false});
        return ticket;
    }
    std::filesystem::path folder = local_cddb_folder();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        ask_musicbrainz_for(ticket, disc, std::move(done));
        return ticket;
    }
    open_lookups[ticket].stage = OpenLookup::Stage::ReadingFiles;
    // A folder of many thousand files takes tens of milliseconds to list: never on the window
    // thread. The thread owns what it uses; a lookup dropped meanwhile takes no answer.
    std::thread([ticket, disc, folder = std::move(folder), done = std::move(done)]() mutable {
        const std::size_t soundTracks = disc.table.tracks.size();
        std::optional<CddbFound> found = find_local_cddb(folder, cddb_keys(disc), soundTracks);
        run_on_main_thread([ticket, disc = std::move(disc), found = std::move(found),
                            done = std::move(done)]() mutable {
            files_read(ticket, disc, std::move(found), std::move(done));
        });
    }).detach();
    return ticket;
}

void drop_lookup(LookupTicket ticket) {
    const auto found = open_lookups.find(ticket);
    if (found == open_lookups.end()) {
        return;
    }
    const OpenLookup lookup = std::move(found->second);
    open_lookups.erase(found);
    switch (lookup.stage) {
    case OpenLookup::Stage::Answered: return; // traced as it was answered
    case OpenLookup::Stage::ReadingFiles:
        trace_event("lookup", {lookup.discId, "cddb", "dropped", "while its files were read"});
        return;
    case OpenLookup::Stage::AskedMusicBrainz: break;
    }
    const char* when = "before its answer came";
    // A client that gave a ticket is there to take it back.
    switch (lookup.client ? musicbrainz_client().drop(*lookup.client)
                          : MusicBrainzDropped::Abandoned) {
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

void install_musicbrainz_client(MusicBrainzClient (*client)()) {
    installed_client = client;
}

void set_musicbrainz_ask(MusicBrainzAsk ask) {
    replaced_ask() = std::move(ask);
}
