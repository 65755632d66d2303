#include "platform/mci/cdaudio.h"

#include "platform/mci/disc_id.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/trace.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

enum class TimeFormat { Tmsf, Milliseconds };

// The play whose end is to be notified: the newest play, when it was sent with "notify" and
// a window.
struct Awaited {
    HWND window;
    USHORT user;
    std::uint64_t play;
};

// The play in progress, from its start to its end: what a seek moves within.
struct Running {
    std::int32_t from;
    std::int32_t to;
    std::uint64_t play;
    bool paused;
    std::optional<std::pair<std::int32_t, std::int32_t>> next; // the play cued after it
};

constexpr USHORT DEVICE_ID = 1; // low 16 bits of MM_MCINOTIFY's mp2

TimeFormat time_format = TimeFormat::Tmsf;
std::uint64_t plays_started = 0; // serial number of the newest play
std::optional<Awaited> awaited;
std::optional<Running> running;
std::optional<std::int32_t> volume;  // thousandths, once set in this session
std::optional<PlayEnd> play_failure; // how the newest play failed, if it did

// Who hears of the drive's news, and whether a piece of it is on its way.
struct NewsTarget {
    HWND window;
    ULONG message;
    MPARAM mp1;
};
std::optional<NewsTarget> news_target;
bool news_posted = false;

Outcome failure(ULONG rc) {
    return Outcome{rc, {}, {}};
}

// Ends the awaited play, if any, with `code`.
void end_awaited(USHORT code, std::vector<Notice>& notices) {
    if (awaited) {
        notices.push_back({awaited->window, awaited->user, code});
        awaited.reset();
    }
}

USHORT notify_code(PlayEnd end) {
    switch (end) {
    case PlayEnd::Finished: return MCI_NOTIFY_SUCCESSFUL;
    case PlayEnd::Interrupted: return MCI_NOTIFY_ABORTED;
    case PlayEnd::Failed:
    case PlayEnd::NoSound: return MCI_NOTIFY_ERROR;
    }
    return MCI_NOTIFY_ERROR;
}

// On the main thread: a play has ended by itself. Reports of plays that a stop or a newer
// play has already ended are stale and ignored, so each play notifies exactly once.
void play_ended(std::uint64_t play, PlayEnd end) {
    if (running && running->play == play) {
        running.reset();
        if (end == PlayEnd::Failed || end == PlayEnd::NoSound) {
            play_failure = end;
        }
    }
    if (!awaited || awaited->play != play) {
        return;
    }
    const Notice notice{awaited->window, awaited->user, notify_code(end)};
    awaited.reset();
    cdaudio_post(notice);
}

// Drives may report from a worker thread: the report moves to the main thread first, and
// one that comes after the window system has shut down is dropped.
void report_play_end(std::uint64_t play, PlayEnd end) {
    run_on_main_thread([play, end] { play_ended(play, end); });
}

// The disc length, from the start of track 1 to the lead-out: "mm:ss:ff" (minutes may have
// three digits) in tmsf, whole milliseconds otherwise.
std::string length_answer(const DiscToc& toc) {
    const std::int64_t frames = toc.leadout - toc.tracks.front().start;
    if (time_format == TimeFormat::Milliseconds) {
        return std::to_string(frames * 1000 / FRAMES_PER_SECOND);
    }
    const std::int64_t seconds = frames / FRAMES_PER_SECOND;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60),
                  static_cast<long long>(frames % FRAMES_PER_SECOND));
    return text;
}

// The frame a position names in the time format: in tmsf a bare number is a track (its
// first frame), in milliseconds a time from the start of track 1. Nothing when the
// position lies outside the disc.
std::optional<std::int32_t> position_frame(const DiscToc& toc, std::int32_t value) {
    const auto count = static_cast<std::int32_t>(toc.tracks.size());
    if (time_format == TimeFormat::Tmsf) {
        if (value < 1 || value > count) {
            return std::nullopt;
        }
        return toc.tracks[static_cast<std::size_t>(value - 1)].start;
    }
    const std::int64_t frame =
        toc.tracks.front().start + static_cast<std::int64_t>(value) * FRAMES_PER_SECOND / 1000;
    if (value < 0 || frame > toc.leadout) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(frame);
}

// Starts a play of frames [from, to) on the drive and makes it the play in progress; its
// serial number, or nothing when the drive refused it.
std::optional<std::uint64_t> start_play(CdDrive& drive, std::int32_t from, std::int32_t to) {
    const std::uint64_t serial = plays_started + 1;
    if (!drive.play(from, to, [serial](PlayEnd end) { report_play_end(serial, end); })) {
        return std::nullopt;
    }
    plays_started = serial;
    running = Running{from, to, serial, false, std::nullopt};
    play_failure.reset();
    return serial;
}

// The frames [from, to) that a play or a cue names: "from N" to the end of the disc, or "from
// N to M"; `rc` says why there are none.
std::optional<std::pair<std::int32_t, std::int32_t>> play_range(CdDrive& drive,
                                                                const Command& command, ULONG& rc) {
    drive.refresh();
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        rc = MCIERR_DEVICE_NOT_READY;
        return std::nullopt;
    }
    const std::optional<std::int32_t> from = position_frame(*toc, command.numbers[0]);
    const std::optional<std::int32_t> to =
        command.numberCount == 2 ? position_frame(*toc, command.numbers[1]) : toc->leadout;
    if (!from || !to || *from >= *to) {
        rc = MCIERR_OUTOFRANGE;
        return std::nullopt;
    }
    return std::pair{*from, *to};
}

Outcome play(CdDrive& drive, const Command& command, HWND callback, USHORT user) {
    ULONG rc = 0;
    const auto range = play_range(drive, command, rc);
    if (!range) {
        return failure(rc);
    }
    const std::optional<std::uint64_t> serial = start_play(drive, range->first, range->second);
    if (!serial) {
        return failure(MCIERR_DRIVE_REFUSED);
    }
    Outcome outcome;
    end_awaited(MCI_NOTIFY_SUPERSEDED, outcome.notices);
    if (command.notify && callback != NULLHANDLE) {
        awaited = Awaited{callback, user, *serial};
    }
    return outcome;
}

// Tells the drive which play most likely comes next.
Outcome cue(CdDrive& drive, const Command& command) {
    ULONG rc = 0;
    const auto range = play_range(drive, command, rc);
    if (!range) {
        return failure(rc);
    }
    drive.cue(range->first, range->second);
    if (running) {
        running->next = range;
    }
    return {};
}

// Moves the play in progress: a new play from the position to the old play's end, which
// takes over the old play's notification, paused again when the old one was.
Outcome seek(CdDrive& drive, const Command& command) {
    drive.refresh();
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        return failure(MCIERR_DEVICE_NOT_READY);
    }
    if (!running) {
        return failure(MCIERR_NO_PLAY);
    }
    const Running old = *running;
    const std::optional<std::int32_t> from = position_frame(*toc, command.numbers[0]);
    if (!from || *from < old.from || *from >= old.to) {
        return failure(MCIERR_OUTOFRANGE);
    }
    const std::optional<std::uint64_t> serial = start_play(drive, *from, old.to);
    if (!serial) {
        return failure(MCIERR_DRIVE_REFUSED);
    }
    running->from = old.from; // the range a later seek may move within stays the play's own
    if (old.next) {
        // The moved play still ends where it did, and the same play follows it.
        running->next = old.next;
        drive.cue(old.next->first, old.next->second);
    }
    if (awaited && awaited->play == old.play) {
        awaited->play = *serial;
    }
    if (old.paused && drive.pause()) {
        running->paused = true;
    }
    return {};
}

Outcome status(CdDrive& drive, Op op) {
    drive.refresh();
    if (op == Op::StatusReady) {
        return Outcome{0, drive.ready() ? "TRUE" : "FALSE", {}};
    }
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        return failure(MCIERR_DEVICE_NOT_READY);
    }
    if (op == Op::StatusTracks) {
        return Outcome{0, std::to_string(toc->tracks.size()), {}};
    }
    if (drive.measuring()) {
        return failure(MCIERR_NOT_MEASURED); // a guessed length is no identity
    }
    return Outcome{0, length_answer(*toc), {}};
}

// Where the sound being heard is, in the time format: in tmsf the track and the time into
// it, "tt:mm:ss:ff"; in milliseconds the time from the start of track 1. With nothing heard,
// the start of track 1.
Outcome position(CdDrive& drive) {
    drive.refresh();
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        return failure(MCIERR_DEVICE_NOT_READY);
    }
    const std::int32_t first = toc->tracks.front().start;
    const std::int32_t frame = std::clamp(drive.heard_frame().value_or(first), first, toc->leadout);
    if (time_format == TimeFormat::Milliseconds) {
        return Outcome{
            0, std::to_string(std::int64_t{frame - first} * 1000 / FRAMES_PER_SECOND), {}};
    }
    std::size_t track = 0;
    while (track + 1 < toc->tracks.size() && toc->tracks[track + 1].start <= frame) {
        ++track;
    }
    const std::int32_t into = frame - toc->tracks[track].start;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", static_cast<int>(track + 1),
                  into / FRAMES_PER_SECOND / 60, into / FRAMES_PER_SECOND % 60,
                  into % FRAMES_PER_SECOND);
    return Outcome{0, text, {}};
}

// Why the newest play failed, as a person can act on it; empty while it has not failed.
Outcome failure_reason() {
    if (!play_failure) {
        return {};
    }
    if (*play_failure == PlayEnd::NoSound) {
        return Outcome{0,
                       "No sound server answers, or it refuses to play. Check that PulseAudio or "
                       "PipeWire is running, then press Play again.",
                       {}};
    }
    return Outcome{
        0,
        "The disc could not be read. Check the disc or its image file, then press Play again.",
        {}};
}

// A text as one line: line ends and the other control characters become blanks.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

// The texts the disc carries: whether it carries any, the album's title and performer, the
// title of a track.
Outcome text(CdDrive& drive, const Command& command) {
    drive.refresh();
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        return failure(MCIERR_DEVICE_NOT_READY);
    }
    const DiscText carried = drive.disc_text().value_or(DiscText{});
    switch (command.op) {
    case Op::StatusText: return Outcome{0, carried.empty() ? "FALSE" : "TRUE", {}};
    case Op::InfoTitle: return Outcome{0, one_line(carried.title), {}};
    case Op::InfoPerformer: return Outcome{0, one_line(carried.performer), {}};
    default: break;
    }
    const std::int32_t track = command.numbers[0];
    if (track < 1 || track > static_cast<std::int32_t>(toc->tracks.size())) {
        return failure(MCIERR_OUTOFRANGE);
    }
    const auto index = static_cast<std::size_t>(track - 1);
    return Outcome{0, index < carried.tracks.size() ? one_line(carried.tracks[index]) : "", {}};
}

// The names the album services know the disc in the drive by; nothing without a disc they
// can name, and then `rc` says why.
std::optional<DiscIdentity> identity_of_disc(CdDrive& drive, ULONG& rc) {
    drive.refresh();
    const std::optional<DiscToc> toc = drive.toc();
    if (!toc || toc->tracks.empty()) {
        rc = MCIERR_DEVICE_NOT_READY;
        return std::nullopt;
    }
    if (drive.measuring()) {
        rc = MCIERR_NOT_MEASURED;
        return std::nullopt;
    }
    std::optional<DiscIdentity> ids = disc_identity(*toc);
    rc = ids ? 0 : MCIERR_OUTOFRANGE;
    return ids;
}

// One of the names of the disc, as text.
Outcome identities(CdDrive& drive, Op op) {
    ULONG rc = 0;
    const std::optional<DiscIdentity> ids = identity_of_disc(drive, rc);
    if (!ids) {
        return failure(rc);
    }
    switch (op) {
    case Op::InfoMusicBrainzId: return Outcome{0, ids->musicbrainz, {}};
    case Op::InfoMusicBrainzToc: return Outcome{0, ids->toc, {}};
    case Op::InfoSubmission: return Outcome{0, ids->submission, {}};
    case Op::InfoCddbToc: return Outcome{0, ids->cddbToc, {}};
    default: return Outcome{0, ids->cddb, {}};
    }
}

// A command that ends the awaited play (stop, close, opening the door) when the drive
// carries it out.
Outcome ending(bool carried_out) {
    Outcome outcome;
    if (!carried_out) {
        return failure(MCIERR_DRIVE_REFUSED);
    }
    running.reset();
    end_awaited(MCI_NOTIFY_ABORTED, outcome.notices);
    return outcome;
}

// Pauses or resumes the play in progress.
Outcome hold(CdDrive& drive, bool pause) {
    if (!drive.ready()) {
        return failure(MCIERR_DEVICE_NOT_READY);
    }
    if (!(pause ? drive.pause() : drive.resume())) {
        return failure(MCIERR_DRIVE_REFUSED);
    }
    if (running) {
        running->paused = pause;
    }
    return {};
}

Outcome set_volume(CdDrive& drive, std::int32_t perMille) {
    if (perMille < 0 || perMille > FULL_VOLUME) {
        return failure(MCIERR_OUTOFRANGE);
    }
    volume = perMille;
    drive.set_volume(perMille);
    return {};
}

Outcome carry_out(CdDrive& drive, const Command& command, HWND callback, USHORT user) {
    switch (command.op) {
    case Op::Open: // the device is always open to us: opening again changes nothing
    case Op::Release: return {};
    case Op::Close: news_target.reset(); return ending(drive.stop());
    case Op::Stop: return ending(drive.stop());
    case Op::Play: return play(drive, command, callback, user);
    case Op::Cue: return cue(drive, command);
    case Op::Seek: return seek(drive, command);
    case Op::Pause: return hold(drive, true);
    case Op::Resume: return hold(drive, false);
    case Op::StatusTracks:
    case Op::StatusLength:
    case Op::StatusReady: return status(drive, command.op);
    case Op::StatusPosition: return position(drive);
    case Op::StatusVolume: return Outcome{0, std::to_string(volume.value_or(FULL_VOLUME)), {}};
    case Op::StatusError: return failure_reason();
    case Op::SetVolume: return set_volume(drive, command.numbers[0]);
    case Op::StatusText:
    case Op::InfoTitle:
    case Op::InfoPerformer:
    case Op::InfoTrackTitle: return text(drive, command);
    case Op::InfoMusicBrainzId:
    case Op::InfoMusicBrainzToc:
    case Op::InfoSubmission:
    case Op::InfoCddbId:
    case Op::InfoCddbToc: return identities(drive, command.op);
    case Op::TimeFormatTmsf: time_format = TimeFormat::Tmsf; return {};
    case Op::TimeFormatMilliseconds: time_format = TimeFormat::Milliseconds; return {};
    case Op::DoorOpen: return ending(drive.set_door(true));
    case Op::DoorClosed: return drive.set_door(false) ? Outcome{} : failure(MCIERR_DRIVE_REFUSED);
    }
    return failure(MCIERR_UNRECOGNIZED_COMMAND);
}

} // namespace

Outcome cdaudio_execute(const Command& command, HWND callback, USHORT user) {
    Outcome outcome = carry_out(cdaudio_drive(), command, callback, user);
    // Any other command sent with "notify" is complete as soon as it has been carried out.
    if (outcome.rc == 0 && command.op != Op::Play && command.notify && callback != NULLHANDLE) {
        outcome.notices.push_back({callback, user, MCI_NOTIFY_SUCCESSFUL});
    }
    return outcome;
}

std::optional<DiscIdentity> cdaudio_identity() {
    ULONG rc = 0;
    return identity_of_disc(cdaudio_drive(), rc);
}

void cdaudio_post(const Notice& notice) {
    trace_event("notify", {std::to_string(notice.code)});
    WinPostMsg(notice.window, MM_MCINOTIFY, MPFROM2SHORT(notice.code, notice.user),
               MPFROMSHORT(DEVICE_ID));
}

void mci_tell_disc_news(HWND window, ULONG message, MPARAM mp1) {
    news_target.reset();
    if (window != NULLHANDLE) {
        news_target = NewsTarget{window, message, mp1};
    }
}

void cdaudio_disc_news() {
    if (!news_target || news_posted) {
        return;
    }
    // Told through the queue: the drive that has the news is in the middle of taking it in.
    news_posted = run_on_main_thread([] {
        news_posted = false;
        if (news_target) {
            WinSendMsg(news_target->window, news_target->message, news_target->mp1, 0);
        }
    });
}

void cdaudio_give_volume(CdDrive& drive) {
    if (volume) {
        drive.set_volume(*volume);
    }
}

void cdaudio_forget_volume() {
    volume.reset();
}

void cdaudio_reset() {
    awaited.reset();
    running.reset();
    play_failure.reset();
    time_format = TimeFormat::Tmsf;
}
