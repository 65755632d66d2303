// A disc as libcdio reads it, in a physical drive or in an image file: its table of contents
// and its audio sectors. A disc loader reads the table off the window thread (disc_loader.h),
// the player reads the sectors on its worker; each opens its own handle, since a libcdio handle
// is not shared between threads.
#pragma once

#include "platform/mci/cd_drive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _CdIo CdIo_t;
struct cdrom_drive_s;
struct cdrom_paranoia_s;
struct RipMap;
class RipReader;

// Sectors of 1/75 second of 44.1 kHz 16-bit stereo sound.
inline constexpr std::int32_t SECTOR_BYTES = 2352;
// Frame numbers count from the start of the disc, two seconds before the sector that libcdio
// numbers 0 (the first track's start on a pressed disc).
inline constexpr std::int32_t FIRST_SECTOR_FRAME = 150;
// On a disc of two sessions, the first session's lead-out (6750 frames), the second's lead-in
// (4500) and its first track's pregap (150) lie between the last frame of sound and the data.
inline constexpr std::int32_t SESSION_GAP_FRAMES = 11400;

struct DiscSource {
    // Rip: a cue sheet, read by us (see rip.h); libcdio opens the other images.
    enum class Kind { Drive, CueSheet, TocFile, NrgImage, OtherImage, Rip };
    Kind kind = Kind::OtherImage;
    std::string path;                    // the device, or the image file to open
    std::shared_ptr<const RipMap> rip{}; // a rip's files, as read with its layout
    // Counts the discs a drive has taken in: a new one in the same drive (or a new version of
    // the same image) is another disc, read through a handle of its own.
    std::uint64_t disc = 0;
};

// The disc's table of contents, with which of its tracks hold sound.
struct DiscLayout {
    DiscToc toc;
    std::vector<bool> audio;       // per track
    std::vector<bool> preemphasis; // per track: recorded with raised treble, to be lowered
};

// A half-open run of frames.
struct FrameRange {
    std::int32_t first;
    std::int32_t end;
    bool preemphasis = false; // heard through the de-emphasis filter
    bool operator==(const FrameRange&) const = default;
};

// Any thread. Free libcdio's handles, holding the lock on libcdio (library_log.h).
struct DiscCloser {
    void operator()(CdIo_t* cdio) const;
};
struct DriveCloser {
    void operator()(cdrom_drive_s* drive) const;
};
struct ParanoiaCloser {
    void operator()(cdrom_paranoia_s* paranoia) const;
};
using DiscHandle = std::unique_ptr<CdIo_t, DiscCloser>;

// A load's thread (for the table) or the player's worker (for sectors). Opens the disc; null when
// it cannot be opened. A .toc that cannot be opened is reported, with libcdio's reason.
DiscHandle open_disc(const DiscSource& source);

// The thread that opened `cdio`, as for every call below that takes it. The layout of the
// disc behind `cdio`; nothing when it has no track of sound. Tracks that
// start at or after the lead-out (an image file cut short) are left out.
std::optional<DiscLayout> read_layout(CdIo_t* cdio);

// The texts that the disc behind `cdio` carries for the tracks of `layout`: CD-TEXT on a
// disc, the TITLE and PERFORMER lines of a cue sheet, the CD_TEXT of a .toc file. Nothing
// when it carries none.
std::optional<DiscText> read_disc_text(CdIo_t* cdio, const DiscLayout& layout);

// Any thread, as the two below. Makes `layout` a disc as a CD player sees it: an enhanced CD its
// first session, every track its length. False when it has no track of sound (a data disc).
bool finish_layout(DiscLayout& layout);

// Gives each track of `layout` its length: up to the next track's start, the last one's up to the
// lead-out.
void fill_track_lengths(DiscLayout& layout);

// The runs of frames in [from, to) that hold sound, adjacent tracks joined when they are alike
// in pre-emphasis; data tracks are skipped.
std::vector<FrameRange> audio_ranges(const DiscLayout& layout, std::int32_t from, std::int32_t to);

// The player's worker: it opens, reads and closes its own handle there. Reads audio sectors
// in order: through libcdio-paranoia on a physical drive (it verifies and
// repairs what the drive returns), with plain sector reads from an image.
class SectorReader {
  public:
    explicit SectorReader(const DiscSource& source);
    ~SectorReader();
    SectorReader(const SectorReader&) = delete;
    SectorReader& operator=(const SectorReader&) = delete;

    bool is_open() const { return cdio_ || drive_ || rip_; }
    // Any thread: true when the read under way is no longer wanted.
    using GiveUp = std::function<bool()>;
    // Reads `count` sectors from `frame` into `out` (count * SECTOR_BYTES bytes) as 16-bit
    // little-endian samples; false when a sector cannot be read. A drive's sector that cannot be
    // read is silence; a read of a drive gives up between two requests to it once `giveUp` says
    // so, and fails.
    bool read(std::int32_t frame, std::int32_t count, unsigned char* out,
              const GiveUp& giveUp = {});
    // After an open or a read that failed: the disc is no longer in the drive (taken out, the
    // tray opened by hand, the drive unplugged). Asks a physical drive; an image is never gone
    // here.
    bool disc_gone() const;

  private:
    bool read_paranoid(std::int32_t frame, std::int32_t count, unsigned char* out,
                       const GiveUp& giveUp);
    static long read_from_drive(cdrom_drive_s* drive, void* out, std::int32_t begin, long sectors);
    void note_unreadable(std::int32_t frame);

    // Freed in the order that libcdio-paranoia needs: paranoia, then its drive.
    DiscHandle cdio_;                                   // an image
    std::unique_ptr<cdrom_drive_s, DriveCloser> drive_; // a physical drive
    std::unique_ptr<cdrom_paranoia_s, ParanoiaCloser> paranoia_;
    std::int32_t next_ = -1;            // the frame paranoia reads next
    std::set<std::int32_t> unreadable_; // the frames found unreadable, each stretch said once
    bool bigEndian_ = false;            // the image's samples are big-endian
    std::unique_ptr<RipReader> rip_;
    std::string drivePath_; // a physical drive's device
};
