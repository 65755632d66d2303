#include "platform/mci/cdio/disc_source.h"

#include "common/bounded_file.h"
#include "platform/mci/cdio/drive_watch.h"
#include "platform/mci/cdio/library_log.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/cdio/rip_sound.h"
#include "platform/trace.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/cdrom.h>
#include <sched.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t MAX_TRACKS = 99;
// Paranoia's tries at a sector before it gives it up and goes on.
constexpr int PARANOIA_RETRIES = 20;
// What paranoia reads from a drive at a time, and reads again to verify it: two thirds of a
// second of sound.
// Its own default (1200 sectors, to outrun a large drive cache) takes 8 s on a 4x drive before
// the first sample after a seek; a play must follow the one before within the sound queue.
constexpr int PARANOIA_READ_SECTORS = 50;
constexpr std::size_t TOC_LIMIT = 1024 * 1024; // a .toc is a page of text

driver_id_t driver_of(DiscSource::Kind kind) {
    switch (kind) {
    case DiscSource::Kind::Drive: return DRIVER_DEVICE;
    case DiscSource::Kind::CueSheet: return DRIVER_BINCUE;
    case DiscSource::Kind::TocFile: return DRIVER_CDRDAO;
    case DiscSource::Kind::NrgImage: return DRIVER_NRG;
    case DiscSource::Kind::OtherImage:
    case DiscSource::Kind::Rip: return DRIVER_UNKNOWN;
    }
    return DRIVER_UNKNOWN;
}

// A Nero image ends in a footer that gives where its chunks begin: "NER5" and a 64-bit
// offset, or "NERO" and a 32-bit one, big-endian. libcdio reads the footer without looking
// at the file's size first, so a file too short for it, or whose chunks would begin outside
// it, is no image.
bool has_nrg_footer(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const auto footer_offset = [&](std::streamoff length, std::string_view id) -> bool {
        if (size < length) {
            return false;
        }
        char bytes[12] = {};
        in.seekg(size - length);
        in.read(bytes, length);
        if (!in || std::string_view(bytes, 4) != id) {
            return false;
        }
        std::uint64_t offset = 0;
        for (std::streamoff i = 4; i < length; ++i) {
            offset = offset << 8 | static_cast<unsigned char>(bytes[i]);
        }
        return offset < static_cast<std::uint64_t>(size - length);
    };
    return footer_offset(12, "NER5") || (in.clear(), footer_offset(8, "NERO"));
}

// Image files are looked at before libcdio opens them: a pipe or a device would block or
// never end.
bool worth_opening(const DiscSource& source) {
    switch (source.kind) {
    case DiscSource::Kind::Drive: return true;
    case DiscSource::Kind::NrgImage:
        return is_regular_file_now(source.path) && has_nrg_footer(source.path);
    default: return is_regular_file_now(source.path);
    }
}

// An image that libcdio reports an error about, or fails one of its own checks on, is no disc,
// whatever the open gave. The lock on libcdio is held (for this thread, or for it by the thread
// that waits for it).
CdIo_t* open_checked(const std::string& path, driver_id_t driver) {
    clear_library_errors();
    CdIo_t* cdio = cdio_open(path.c_str(), driver);
    if (cdio != nullptr && library_errors_seen()) {
        cdio_destroy(cdio);
        return nullptr;
    }
    return cdio;
}

// True when `start` (a file's first bytes) is the header of a container or a compressed file
// (WAVE, AIFF, FLAC, MP3, Ogg), which libcdio would read as raw samples: noise.
bool is_container(std::string_view start) {
    return start.starts_with("RIFF") || start.starts_with("FORM") || start.starts_with("fLaC") ||
           start.starts_with("ID3") || start.starts_with("OggS");
}

// True when a FILE or AUDIOFILE line of the .toc `text` marks its samples SWAP (little-endian),
// a word that libcdio's reader does not know: it refuses the .toc without saying why.
bool asks_for_swap(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r";
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        line.remove_prefix(std::min(line.find_first_not_of(BLANKS), line.size()));
        const std::size_t close = line.find('"', line.find('"') + 1);
        if ((line.starts_with("FILE") || line.starts_with("AUDIOFILE")) &&
            close != std::string_view::npos) {
            std::string_view rest = line.substr(close + 1);
            rest.remove_prefix(std::min(rest.find_first_not_of(BLANKS), rest.size()));
            if (rest.starts_with("SWAP")) {
                return true;
            }
        }
    }
    return false;
}

// libcdio opens the files that a .toc names by their names as written, from the working
// directory, and opens the one it reads sound from at the first read. So a .toc is opened, and
// a first sector read, on a thread of its own whose working directory is the .toc's folder:
// its own, unshared, so that the program's stays where it is. Once open, the files are read
// from any thread.
CdIo_t* open_toc(const std::string& path) {
    std::error_code error;
    const std::filesystem::path toc = std::filesystem::canonical(path, error);
    if (error) {
        return nullptr;
    }
    CdIo_t* cdio = nullptr;
    std::string reason;
    std::thread([&] {
        // Where a thread may not have a folder of its own (a sandbox), the names are looked up
        // from the program's folder, as libcdio would.
        if (::unshare(CLONE_FS) == 0 && ::chdir(toc.parent_path().c_str()) != 0) {
            reason = "its folder cannot be entered";
            return;
        }
        cdio = open_checked(toc.string(), DRIVER_CDRDAO);
        reason = last_library_message(); // libcdio's messages are kept per thread
        std::string sector(SECTOR_BYTES, '\0');
        if (cdio != nullptr &&
            cdio_read_audio_sectors(cdio, sector.data(), 0, 1) == DRIVER_OP_SUCCESS &&
            is_container(sector)) {
            cdio_destroy(cdio);
            cdio = nullptr;
            reason = "its sound is in a WAVE or compressed file, which libcdio reads as raw "
                     "samples";
        }
    }).join();
    if (cdio == nullptr && reason.empty()) {
        const std::optional<std::string> text = read_bounded_file(toc, TOC_LIMIT);
        reason = text && asks_for_swap(*text)
                     ? "it marks its samples SWAP (little-endian), which libcdio cannot read"
                     : "libcdio cannot read it";
    }
    if (cdio == nullptr) {
        report_disc_problem(path, reason);
    }
    return cdio;
}

} // namespace

void DiscCloser::operator()(CdIo_t* cdio) const {
    const std::unique_lock held = hold_library();
    cdio_destroy(cdio);
}

void DriveCloser::operator()(cdrom_drive_s* drive) const {
    const std::unique_lock held = hold_library();
    cdio_cddap_close(drive);
}

void ParanoiaCloser::operator()(cdrom_paranoia_s* paranoia) const {
    const std::unique_lock held = hold_library();
    cdio_paranoia_free(paranoia);
}

DiscHandle open_disc(const DiscSource& source) {
    install_library_log();
    if (!worth_opening(source)) {
        return nullptr;
    }
    // A .toc opens on a thread of its own, which calls libcdio while this one holds the lock
    // for it.
    std::unique_lock held = hold_library();
    CdIo_t* cdio = source.kind == DiscSource::Kind::TocFile
                       ? open_toc(source.path)
                       : open_checked(source.path, driver_of(source.kind));
    held.unlock(); // the handle's closer takes the lock again
    return DiscHandle(cdio);
}

namespace {

// One field of the disc's text, as libcdio gives it (UTF-8); empty when it has none.
std::string text_field(const cdtext_t* text, cdtext_field_t field, track_t track) {
    const char* value = cdtext_get_const(text, field, track);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

std::optional<DiscText> read_disc_text(CdIo_t* cdio, const DiscLayout& layout) {
    if (cdio == nullptr) {
        return std::nullopt;
    }
    const std::unique_lock held = hold_library();
    const cdtext_t* carried = cdio_get_cdtext(cdio); // belongs to `cdio`
    const track_t first = cdio_get_first_track_num(cdio);
    if (carried == nullptr || first == CDIO_INVALID_TRACK) {
        return std::nullopt;
    }
    DiscText text;
    text.performer = text_field(carried, CDTEXT_FIELD_PERFORMER, 0);
    text.title = text_field(carried, CDTEXT_FIELD_TITLE, 0);
    // The layout's tracks are the disc's from its first one on, in order.
    for (std::size_t i = 0; i < layout.toc.tracks.size(); ++i) {
        text.tracks.push_back(
            text_field(carried, CDTEXT_FIELD_TITLE, static_cast<track_t>(first + i)));
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

namespace {

// An enhanced CD (sound first, data in a second session) is, to a CD player, its first session
// alone: the sound tracks up to that session's lead-out, which lies a session gap before the
// data. The data session's tracks are kept aside, for the disc's CDDB ID. A disc whose data comes
// first (mixed mode), or whose data follows the sound closely (one session), stays as it is: its
// data tracks are counted and skipped.
void end_at_first_session(DiscLayout& layout) {
    std::size_t sound = layout.audio.size();
    while (sound > 0 && !layout.audio[sound - 1]) {
        --sound;
    }
    if (!layout.audio.front() || sound == layout.audio.size()) {
        return;
    }
    const std::int32_t soundEnd = layout.toc.tracks[sound].start - SESSION_GAP_FRAMES;
    if (soundEnd <= layout.toc.tracks[sound - 1].start) {
        return;
    }
    for (std::size_t i = sound; i < layout.toc.tracks.size(); ++i) {
        layout.toc.dataStarts.push_back(layout.toc.tracks[i].start);
    }
    layout.toc.dataLeadout = layout.toc.leadout;
    layout.toc.tracks.resize(sound);
    layout.audio.resize(sound);
    layout.preemphasis.resize(sound);
    layout.toc.leadout = soundEnd;
}

} // namespace

std::optional<DiscLayout> read_layout(CdIo_t* cdio) {
    if (cdio == nullptr) {
        return std::nullopt;
    }
    const std::unique_lock held = hold_library();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    const lsn_t leadout = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 ||
        leadout == CDIO_INVALID_LSN) {
        return std::nullopt;
    }
    DiscLayout layout;
    layout.toc.leadout = leadout + FIRST_SECTOR_FRAME;
    std::int32_t previous = -1;
    for (track_t track = first; track < first + count && layout.audio.size() < MAX_TRACKS;
         ++track) {
        const lsn_t start = cdio_get_track_lsn(cdio, track);
        // A track past the end of the data cannot be played; nor can a table out of order.
        if (start == CDIO_INVALID_LSN || start < 0 || start >= leadout || start <= previous) {
            break;
        }
        previous = start;
        layout.toc.tracks.push_back({start + FIRST_SECTOR_FRAME, 0});
        layout.audio.push_back(cdio_get_track_format(cdio, track) == TRACK_FORMAT_AUDIO);
        // The flag from a drive's table of contents (tried on the tests' emulated drive).
        layout.preemphasis.push_back(cdio_get_track_preemphasis(cdio, track) ==
                                     CDIO_TRACK_FLAG_TRUE);
    }
    if (!finish_layout(layout)) {
        return std::nullopt; // a data disc: no audio CD
    }
    return layout;
}

bool finish_layout(DiscLayout& layout) {
    if (std::find(layout.audio.begin(), layout.audio.end(), true) == layout.audio.end()) {
        return false;
    }
    end_at_first_session(layout);
    fill_track_lengths(layout);
    return true;
}

void fill_track_lengths(DiscLayout& layout) {
    for (std::size_t i = 0; i < layout.toc.tracks.size(); ++i) {
        const std::int32_t end =
            i + 1 < layout.toc.tracks.size() ? layout.toc.tracks[i + 1].start : layout.toc.leadout;
        layout.toc.tracks[i].length = end - layout.toc.tracks[i].start;
    }
}

std::vector<FrameRange> audio_ranges(const DiscLayout& layout, std::int32_t from, std::int32_t to) {
    std::vector<FrameRange> ranges;
    to = std::min(to, layout.toc.leadout); // never past the lead-out
    for (std::size_t i = 0; i < layout.toc.tracks.size(); ++i) {
        const TrackSpan& track = layout.toc.tracks[i];
        const std::int32_t first = std::max(from, track.start);
        const std::int32_t end = std::min(to, track.start + track.length);
        if (!layout.audio[i] || first >= end) {
            continue;
        }
        const bool preemphasis = layout.preemphasis[i];
        if (!ranges.empty() && ranges.back().end == first &&
            ranges.back().preemphasis == preemphasis) {
            ranges.back().end = end;
        } else {
            ranges.push_back({first, end, preemphasis});
        }
    }
    return ranges;
}

// --- Reading sectors ------------------------------------------------------------------------

SectorReader::SectorReader(const DiscSource& source) {
    if (source.kind == DiscSource::Kind::Rip) {
        if (source.rip) {
            rip_ = std::make_unique<RipReader>(source.rip);
        }
        return;
    }
    if (source.kind != DiscSource::Kind::Drive) {
        cdio_ = open_disc(source);
        // A .toc's raw sound is in cdrdao's order, big-endian (libcdio refuses a SWAP of it).
        bigEndian_ = source.kind == DiscSource::Kind::TocFile;
        return;
    }
    // Paranoia on a drive, the same calls that work on images (tried on the tests' emulated
    // drive, not on hardware).
    drivePath_ = source.path;
    std::unique_lock held = hold_library();
    drive_.reset(cdio_cddap_identify(source.path.c_str(), CDDA_MESSAGE_FORGETIT, nullptr));
    if (drive_) {
        // A drive's READ CD gives the sound little-endian. Left to itself, paranoia guesses the
        // order from the sound of a few sectors across the disc: more seeks before the first
        // sample, and on sound that is noise-like, or read with jitter, a wrong guess swaps
        // every sample.
        drive_->bigendianp = 0;
    }
    if (drive_ && cdio_cddap_open(drive_.get()) == 0) {
        paranoia_.reset(cdio_paranoia_init(drive_.get()));
    }
    if (paranoia_) {
        cdio_paranoia_modeset(paranoia_.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        cdio_paranoia_cachemodel_size(paranoia_.get(), PARANOIA_READ_SECTORS);
        drive_->read_audio = read_from_drive;
        return;
    }
    held.unlock(); // the drive's closer takes the lock again
    drive_.reset();
}

SectorReader::~SectorReader() = default;

bool SectorReader::disc_gone() const {
    return !drivePath_.empty() && drive_status(drivePath_) != CDS_DISC_OK;
}

bool SectorReader::read(std::int32_t frame, std::int32_t count, unsigned char* out,
                        const GiveUp& giveUp) {
    if (rip_) {
        return rip_->read(frame, count, out);
    }
    if (paranoia_) {
        return read_paranoid(frame, count, out, giveUp);
    }
    if (!cdio_ || count <= 0) {
        return false;
    }
    // A read that runs past the end of an image file cut short reports success and leaves
    // the rest of the buffer alone: silence is heard there, never the sound read before.
    const std::size_t bytes = static_cast<std::size_t>(count) * SECTOR_BYTES;
    std::memset(out, 0, bytes);
    const std::unique_lock held = hold_library();
    if (cdio_read_audio_sectors(cdio_.get(), out, frame - FIRST_SECTOR_FRAME,
                                static_cast<std::uint32_t>(count)) != DRIVER_OP_SUCCESS) {
        return false;
    }
    if (bigEndian_) {
        for (std::size_t b = 0; b + 1 < bytes; b += 2) {
            std::swap(out[b], out[b + 1]);
        }
    }
    return true;
}

namespace {

// A disc position as a person reads it: minutes, seconds and frames from the disc's start.
std::string disc_time(std::int32_t frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frame / FRAMES_PER_SECOND / 60,
                  frame / FRAMES_PER_SECOND % 60, frame % FRAMES_PER_SECOND);
    return text;
}

// The reader whose paranoia reads on this thread now, and whether its play still wants it:
// paranoia calls the drive's reads and tells what it did through callbacks without a context.
thread_local SectorReader* reading = nullptr;
thread_local const SectorReader::GiveUp* givingUp = nullptr;
thread_local bool paranoia_skipped = false;

void note_paranoia(long /*position*/, paranoia_cb_mode_t what) {
    if (what == PARANOIA_CB_SKIP) {
        paranoia_skipped = true;
    }
}

bool gave_up() {
    return givingUp != nullptr && *givingUp && (*givingUp)();
}

// The sense key of the drive's answer to the last command; none when it gave none.
int last_sense_key(const CdIo_t* cdio) {
    cdio_mmc_request_sense_t* sense = nullptr;
    const int length = mmc_last_cmd_sense(cdio, &sense);
    const int key = length > 2 && sense != nullptr ? sense->sense_key : -1;
    cdio_free(sense);
    return key;
}

// A failed read that no reading again can mend: the disc is not there (taken out, the tray
// opened) or the drive is gone.
bool disc_missing(const CdIo_t* cdio) {
    return errno == ENOMEDIUM || errno == ENXIO || errno == ENODEV ||
           last_sense_key(cdio) == CDIO_MMC_SENSE_KEY_NOT_READY;
}

} // namespace

// Paranoia's read from the drive, in place of libcdio-paranoia's own (which tries a failed read
// again whole, up to 8 times, and then gives up every sector of it). A read that fails is read
// again sector by sector: a sector that the drive cannot read (a scratch) is silence, the
// others their sound, so what is lost is lost to the sector. A disc gone, or a play no longer
// wanted, ends the read at once: paranoia gives up on ENOMEDIUM alone.
long SectorReader::read_from_drive(cdrom_drive_s* drive, void* out, lsn_t begin, long sectors) {
    sectors = drive->nsectors > 0 ? std::min<long>(sectors, drive->nsectors) : sectors;
    const auto missing = [] {
        errno = ENOMEDIUM;
        return -1L;
    };
    if (gave_up()) {
        return missing();
    }
    // Paranoia's read to empty the drive's cache passes no buffer: it moves the head only.
    if (cdio_read_audio_sectors(drive->p_cdio, out, begin, static_cast<std::uint32_t>(sectors)) ==
        DRIVER_OP_SUCCESS) {
        return sectors;
    }
    if (out == nullptr || disc_missing(drive->p_cdio)) {
        return missing();
    }
    auto* sector = static_cast<unsigned char*>(out);
    for (long i = 0; i < sectors; ++i, sector += SECTOR_BYTES) {
        if (gave_up()) {
            return missing();
        }
        if (cdio_read_audio_sectors(drive->p_cdio, sector, begin + i, 1) == DRIVER_OP_SUCCESS) {
            continue;
        }
        if (disc_missing(drive->p_cdio)) {
            return missing();
        }
        std::memset(sector, 0, SECTOR_BYTES);
        if (reading != nullptr) {
            reading->note_unreadable(static_cast<std::int32_t>(begin + i) + FIRST_SECTOR_FRAME);
        }
    }
    return sectors;
}

// A stretch of sectors that could not be read is said once, where it starts.
void SectorReader::note_unreadable(std::int32_t frame) {
    if (unreadable_.insert(frame).second && !unreadable_.contains(frame - 1)) {
        trace_event("cdio",
                    {"the disc could not be read from " + disc_time(frame) + ": heard as silence"});
    }
}

// The sectors that the drive cannot read come back as silence (read_from_drive), and play
// goes on past them. Paranoia may still give up on a sector it cannot verify (a drive that
// answers each read differently): that is said as well.
bool SectorReader::read_paranoid(std::int32_t frame, std::int32_t count, unsigned char* out,
                                 const GiveUp& giveUp) {
    const std::unique_lock held = hold_library(); // a damaged sector may take seconds
    reading = this;
    givingUp = &giveUp;
    const struct Done {
        ~Done() { reading = nullptr, givingUp = nullptr; }
    } done;
    if (frame != next_) {
        cdio_paranoia_seek(paranoia_.get(), frame - FIRST_SECTOR_FRAME, SEEK_SET);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        paranoia_skipped = false;
        const std::int16_t* samples =
            cdio_paranoia_read_limited(paranoia_.get(), note_paranoia, PARANOIA_RETRIES);
        if (samples == nullptr) {
            next_ = -1;
            return false;
        }
        unsigned char* sector = out + static_cast<std::size_t>(i) * SECTOR_BYTES;
        std::memcpy(sector, samples, SECTOR_BYTES);
        if (paranoia_skipped) {
            note_unreadable(frame + i);
        }
        if constexpr (std::endian::native == std::endian::big) {
            // Paranoia gives samples in the machine's order; the stream takes little-endian.
            for (std::size_t b = 0; b + 1 < SECTOR_BYTES; b += 2) {
                std::swap(sector[b], sector[b + 1]);
            }
        }
    }
    next_ = frame + count;
    return true;
}
