// The drive behind the "CDaudio" device: what the command layer needs from any CD drive, the
// simulated one as well as a physical drive or a disc image. The layer turns command strings
// into these calls and owns the meaning of the answers and of the completion codes; a drive
// only knows its disc, its door and its one play in progress.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Positions and lengths on a disc are counted in frames (sectors) of 1/75 second.
inline constexpr std::int32_t FRAMES_PER_SECOND = 75;

struct TrackSpan {
    std::int32_t start;  // first frame of the track
    std::int32_t length; // frames up to the next track (or the lead-out)
    bool operator==(const TrackSpan&) const = default;
};

// The table of contents: the audio tracks in order, track 1 first, and the lead-out, the frame
// just after the last track. An enhanced CD also keeps the session of data that follows its
// sound: CDDB files name such a disc by its whole table.
struct DiscToc {
    std::vector<TrackSpan> tracks;
    std::int32_t leadout = 0;
    std::vector<std::int32_t> dataStarts; // the first frames of the later session's tracks
    std::int32_t dataLeadout = 0;         // the disc's own lead-out; 0 with no later session
    bool operator==(const DiscToc&) const = default;
};

// The texts a disc carries itself: CD-TEXT on a pressed or burnt disc, the TITLE and
// PERFORMER lines of a cue sheet. UTF-8; an empty text is one the disc does not carry.
struct DiscText {
    std::string performer;           // the album's
    std::string title;               // the album's
    std::vector<std::string> tracks; // titles of tracks 1, 2, ...; may be shorter than the disc
    bool empty() const {
        return performer.empty() && title.empty() &&
               std::all_of(tracks.begin(), tracks.end(),
                           [](const std::string& t) { return t.empty(); });
    }
    bool operator==(const DiscText&) const = default;
};

// How a play ended by itself.
enum class PlayEnd {
    Finished,    // it reached the end of its range
    Interrupted, // the disc went away (door opened by hand, disc changed)
    Failed,      // the drive could not go on (a read error)
    NoSound,     // nothing could be heard: the sound server is not there, refused the
                 // stream or went away
};

// Called once when a play ends by itself; may be called from any thread.
using PlayDone = std::function<void(PlayEnd)>;

// Every member is called on the window thread (the command layer runs there); only a play's
// PlayDone may come from another.
class CdDrive {
  public:
    virtual ~CdDrive() = default;

    // Sees every command string addressed to the device before the layer carries it out;
    // false refuses the command. Real drives accept everything; the simulated drive logs
    // and can be told to refuse.
    virtual bool accept_command(std::string_view /*command*/) { return true; }

    // Looks at the medium again: a disc changed or taken out since the last look is noticed
    // here (ending a play in progress with PlayEnd::Interrupted). Called before each status
    // query.
    virtual void refresh() {}

    virtual bool door_open() const = 0;
    // A disc is in, the door is closed and the drive can read and play it.
    virtual bool ready() const = 0;
    // A disc put in is being read in (spin-up, table of contents, texts) off the window
    // thread; the drive is not ready until it has been.
    virtual bool loading() const { return false; }
    // The disc's table of contents; nothing when the drive is not ready.
    virtual std::optional<DiscToc> toc() const = 0;
    // The disc plays, but its table is provisional: lengths guessed (a rip whose files do not
    // state theirs) while they are measured behind it. It has no identity until then; the
    // measured table comes with the drive's news (on_disc_news), the same disc, its play going
    // on.
    virtual bool measuring() const { return false; }
    // The texts the disc carries; nothing when it carries none (or the drive is not ready).
    // Read with the table of contents: asking costs nothing.
    virtual std::optional<DiscText> disc_text() const { return std::nullopt; }

    // Opens or closes the door. Opening it ends a play in progress without calling its
    // PlayDone: the layer, which asked for it, reports that end itself.
    virtual bool set_door(bool open) = 0;

    // Plays frames [from, to) of the disc, replacing any play in progress (whose PlayDone is
    // then not called); a play that follows one that ended by itself follows its sound
    // without a gap. `done` is called once when this play ends by itself, never from inside
    // play(); "ends" may mean that its last sample is on its way to be heard. A report may still
    // arrive for a play that stop() or a newer play has just ended; the layer ignores reports of
    // plays it no longer waits for. False when the play could not be started; the play in progress,
    // if any, then goes on.
    virtual bool play(std::int32_t from, std::int32_t to, PlayDone done) = 0;
    // Frames [from, to) are most likely the next play, once the play in progress ends by
    // itself (the next entry of a play list): a drive that reads its disc may read them ahead,
    // so that they follow without a gap wherever they lie. Only a hint: any other play or a stop
    // makes the drive forget it. Drives that need no time to find their sound ignore it.
    virtual void cue(std::int32_t /*from*/, std::int32_t /*to*/) {}
    // Pausing keeps the position and the play's end; resuming goes on to that same end.
    // Both do nothing (and succeed) when there is nothing to pause or resume.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Ends the play in progress, if any, without calling its PlayDone. The sound of a play
    // that has already ended by itself is heard to its end.
    virtual bool stop() = 0;
    // The frame of the disc being heard now (or held by a pause): the sound, not the reading;
    // nothing while no sound is heard.
    virtual std::optional<std::int32_t> heard_frame() const { return std::nullopt; }
    // The loudness of the drive's sound from now on, in thousandths of full (0 to 1000). A
    // drive whose sound does not pass through the program ignores it.
    virtual void set_volume(std::int32_t /*perMille*/) {}

    // `news` runs on the window thread whenever the drive finds by itself that a disc has been
    // read in or has gone (a drive that reads its disc in off the window thread), so that whoever
    // shows the disc can look at once. The command layer sets it on the drive it chose.
    void on_disc_news(std::function<void()> news) { news_ = std::move(news); }

  protected:
    void disc_news() const {
        if (news_) {
            news_();
        }
    }

  private:
    std::function<void()> news_;
};
