// A real disc behind the "CDaudio" device: a CD in a physical drive, or a disc image (a cue
// sheet with its raw image or audio files, a .toc, a .nrg), heard through PulseAudio. Drives,
// .toc and .nrg images are read through libcdio, cue sheets as rips (rip.h).
//
// Looking at the drive costs nothing while nothing changes: an image is watched by the kernel
// (file_watch.h), and its files' identity and time are looked at only when one of them may have
// changed; a drive is looked at through the kernel's drive status and media-change flag, on a
// thread of its own (drive_watch.h): the window thread asks for a look and answers from the last
// one, so a drive that never answers never holds the window. Only a change reads the disc in (its
// table of contents and texts), off the window thread: the drive is not ready until that is done,
// and whoever shows the disc hears the news (CdDrive::on_disc_news) once it is. A new
// version of an image whose tracks are those of the disc in the drive (a title fixed in its
// sheet) is the same disc: it stays ready, a play goes on, and only its texts change.
//
// A rip, from a cue sheet or a .toc, whose files do not state their lengths (an MP3 without a
// Xing header, a FLAC stream written with no length in its header) is read in with the lengths
// its files' decoders guess, and is ready at once, provisional (CdDrive::measuring):
// its files are then decoded whole on a thread of low priority, which the disc's going
// cancels, and the measured table replaces the guessed one in place, with the drive's news.
// A play in progress goes on with the map it started with to its own end (what it guessed
// past a file's end is silence, what it guessed short of it is left out); the position heard
// is told in the measured table's frames; the next play follows it without a gap on the
// measured map.
//
// Nothing waits for the drive when the drive goes away (at exit): a tray on its way or a read
// that paranoia retries ends on its own, and the sound worker with it.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/cdio/audio_player.h"
#include "platform/mci/cdio/disc_source.h"
#include "platform/mci/cdio/drive_watch.h"
#include "platform/mci/cdio/file_watch.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/disc_loader.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What tells one version of a file from another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    bool operator==(const FileStamp& other) const;
};

// Any thread (the window thread, and a load's thread for an image just read). The stamp of
// `path`; nothing when it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Makes the sound output a drive plays through; empty: PulseAudio.
using SoundOutputMaker = std::function<std::unique_ptr<SoundOutput>()>;

// Moves a drive's tray out (true) or in; it may take seconds, and runs on the sound worker.
using TrayMotor = std::function<void(bool open)>;

class CdioDrive : public CdDrive, public std::enable_shared_from_this<CdioDrive> {
  public:
    // Window thread, as is every member below; a load runs on the loader's thread (load,
    // load_rip_disc) and the sound on the player's worker (audio_player.h).
    // A disc image; the disc is out while the file cannot be read.
    static std::shared_ptr<CdioDrive> image(std::filesystem::path path,
                                            SoundOutputMaker makeOutput = {});
    // A physical drive; a drive that is not there is an empty drive.
    static std::shared_ptr<CdioDrive> device(std::string path, SoundOutputMaker makeOutput = {});
    ~CdioDrive() override;
    CdioDrive(const CdioDrive&) = delete;
    CdioDrive& operator=(const CdioDrive&) = delete;

    // The tray of a physical drive is libcdio's; an image has none unless given one (tests
    // give an image a slow tray).
    void set_tray_motor(TrayMotor motor) { motor_ = std::move(motor); }

    void refresh() override;
    bool door_open() const override { return door_; }
    bool ready() const override { return !door_ && layout_.has_value(); }
    // A look at a drive on its way counts as loading: what it finds may be a disc to read in.
    // So does a disc whose lengths are still being measured: its table will change.
    bool loading() const override {
        return loader_.busy() || measurer_.busy() || (watch_ && watch_->asked());
    }
    std::optional<DiscToc> toc() const override;
    bool measuring() const override { return ready() && source_.rip && source_.rip->provisional(); }
    std::optional<DiscText> disc_text() const override;
    bool set_door(bool open) override;
    bool play(std::int32_t from, std::int32_t to, PlayDone done) override;
    void cue(std::int32_t from, std::int32_t to) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    std::optional<std::int32_t> heard_frame() const override;
    void set_volume(std::int32_t perMille) override;

  private:
    // The files of an image as last looked at.
    struct ImageStamps {
        std::optional<FileStamp> image;
        std::vector<std::optional<FileStamp>> files; // of a cue sheet
        bool operator==(const ImageStamps&) const = default;
    };

    // What a load read of the disc put in.
    struct Loaded {
        DiscSource source;
        std::optional<DiscLayout> layout;
        std::optional<DiscText> text;
        std::vector<std::filesystem::path> ripFiles;
        ImageStamps stamps; // of an image, as they were before it was read
    };

    CdioDrive(DiscSource::Kind kind, std::string path, SoundOutputMaker makeOutput);
    static std::shared_ptr<CdioDrive> made(CdioDrive* drive);

    void refresh_image();
    void refresh_drive();
    // What a look at a drive found, taken in on the window thread.
    void take_look(DriveWatch::Look look);
    ImageStamps image_stamps() const;
    // Watches the files of the image now in (its sheet and the files it names).
    void watch_files();
    // Starts reading the disc now in, in place of one still being read; `keepDisc`: the disc
    // read before stays in the drive until the new one is taken in.
    void start_load(bool keepDisc = false);
    // On the load's thread: the layout and the texts; a load no longer wanted stops early.
    static Loaded load(DiscSource::Kind kind, const std::string& path,
                       const DiscLoader::Control& control);
    // A cue sheet's or a .toc's rip (`kind`).
    static Loaded load_rip_disc(DiscSource::Kind kind, const std::string& sheet,
                                const DiscLoader::Control& control,
                                RipLengths lengths = RipLengths::Estimated);
    void take(Loaded loaded);
    // Measures the provisional disc now in, behind it.
    void start_measuring();
    // The disc now in, measured: its table replaced in place, the same disc.
    void take_measured(Loaded measured);
    // The disc went away or changed: a play in progress ends, Interrupted.
    void lose_disc();
    AudioPlayer& player();
    void move_tray(bool open);
    void let_player_go();

    DiscSource::Kind kind_;
    std::string path_;  // the device or the image file
    DiscSource source_; // what libcdio opens for the disc now in
    std::optional<DiscLayout> layout_;
    std::optional<DiscText> text_; // what the disc now in carries, read with its layout
    std::uint64_t discsTaken_ = 0; // numbers the discs taken in (DiscSource::disc)
    bool door_ = false;

    // An image.
    std::optional<ImageStamps> stamps_;           // kept while the door is open: the disc stays out
    std::vector<std::filesystem::path> ripFiles_; // the files a cue sheet names
    FileWatch files_;                             // of the image and its files

    // A drive.
    std::optional<DriveWatch> watch_;
    bool known_ = false;    // the table of the disc now in has been read
    bool ejecting_ = false; // the door was opened and the drive has not said so yet

    TrayMotor motor_;
    SoundOutputMaker makeOutput_;
    std::optional<std::int32_t> volume_;    // given to the player once it starts
    std::unique_ptr<AudioPlayer> player_;   // started at the first play
    std::shared_ptr<const RipMap> playMap_; // the rip map of the newest play
    DiscLoader loader_;
    DiscLoader measurer_; // of the provisional disc now in
};

// Any thread. For tests: each measurement of a provisional rip calls `wait` on its own thread
// before it starts (a test holds it there to see the disc before it is measured); empty: none.
void hold_rip_measurements(std::function<void()> wait);

// Window thread. The drive that a SPINDLE_CDAUDIO value (null when unset) names, for the values
// the command layer leaves to the program: unset or empty, the first CD drive libcdio finds
// (default_drive.h: an empty drive until the search off the window thread finds it); a device path
// (/dev/sr1), that drive; any other path, a disc image (disc.cue, disc.toc, disc.nrg). The program
// installs it as the command layer's drive choice at start-up.
std::shared_ptr<CdDrive> cdio_drive_choice(const char* value);
