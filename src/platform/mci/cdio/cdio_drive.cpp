#include "platform/mci/cdio/cdio_drive.h"

#include "platform/mci/cdio/default_drive.h"
#include "platform/mci/cdio/library_log.h"
#include "platform/mci/cdio/pulse_loader.h"

#include <cdio/cdio.h>

#include <algorithm>
#include <cctype>
#include <linux/cdrom.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

DiscSource::Kind image_kind(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".cue") {
        return DiscSource::Kind::CueSheet;
    }
    if (extension == ".toc") {
        return DiscSource::Kind::TocFile;
    }
    if (extension == ".nrg") {
        return DiscSource::Kind::NrgImage;
    }
    return DiscSource::Kind::OtherImage;
}

// A device path names a drive; any other path a disc image.
bool names_device(std::string_view setting) {
    struct stat status {};
    return setting.starts_with("/dev/") ||
           (::stat(std::string(setting).c_str(), &status) == 0 && S_ISBLK(status.st_mode));
}

std::mutex measurementHoldLock;
std::function<void()> measurementHold;

void wait_if_held() {
    std::function<void()> wait;
    {
        const std::lock_guard held(measurementHoldLock);
        wait = measurementHold;
    }
    if (wait) {
        wait();
    }
}

} // namespace

void hold_rip_measurements(std::function<void()> wait) {
    const std::lock_guard held(measurementHoldLock);
    measurementHold = std::move(wait);
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

// --- Making the drive -------------------------------------------------------------------------

CdioDrive::CdioDrive(DiscSource::Kind kind, std::string path, SoundOutputMaker makeOutput)
    : kind_(kind), path_(std::move(path)), source_{kind, path_},
      makeOutput_(std::move(makeOutput)) {}

CdioDrive::~CdioDrive() {
    let_player_go();
}

// The first look starts reading the disc, which needs the drive's shared owner, as does news of
// an image's files.
std::shared_ptr<CdioDrive> CdioDrive::made(CdioDrive* drive) {
    std::shared_ptr<CdioDrive> shared(drive);
    if (shared->kind_ == DiscSource::Kind::Drive) {
        shared->watch_.emplace(shared->path_);
    } else {
        shared->files_.on_news([weak = std::weak_ptr<CdioDrive>(shared)] {
            if (const std::shared_ptr<CdioDrive> live = weak.lock()) {
                live->refresh();
            }
        });
        shared->watch_files();
    }
    shared->refresh();
    return shared;
}

std::shared_ptr<CdioDrive> CdioDrive::image(fs::path path, SoundOutputMaker makeOutput) {
    return made(new CdioDrive(image_kind(path), path.string(), std::move(makeOutput)));
}

// Tried on the tests' emulated drive, not on hardware: libcdio's eject and tray close. The
// kernel refuses CDROMEJECT while another descriptor (the poll's) holds the drive; libcdio
// then ejects with the MMC command START STOP UNIT.
std::shared_ptr<CdioDrive> CdioDrive::device(std::string path, SoundOutputMaker makeOutput) {
    std::shared_ptr<CdioDrive> drive =
        made(new CdioDrive(DiscSource::Kind::Drive, path, std::move(makeOutput)));
    drive->motor_ = [path](bool open) {
        const std::unique_lock held = hold_library();
        if (open) {
            cdio_eject_media_drive(path.c_str());
        } else {
            cdio_close_tray(path.c_str(), nullptr);
        }
    };
    return drive;
}

std::shared_ptr<CdDrive> cdio_drive_choice(const char* value) {
    install_library_log(); // before anything asks libcdio, which may find a drive
    const std::string_view setting = value == nullptr ? std::string_view{} : value;
    if (setting.empty()) {
        return DefaultDrive::search();
    }
    if (names_device(setting)) {
        return CdioDrive::device(std::string(setting));
    }
    return CdioDrive::image(fs::path(setting));
}

AudioPlayer& CdioDrive::player() {
    if (!player_) {
        player_ = std::make_unique<AudioPlayer>(makeOutput_ ? makeOutput_() : open_pulse_output());
        if (volume_) {
            set_volume(*volume_);
        }
    }
    return *player_;
}

// The sound ends now; a worker busy with the drive (a tray on its way, a read that paranoia
// retries) is not waited for: it is let go, and ends once the drive answers, unless the
// process has ended first.
void CdioDrive::let_player_go() {
    if (!player_) {
        return;
    }
    player_->stop(AudioPlayer::Tail::Cut);
    if (player_->busy_with_drive()) {
        std::thread([abandoned = std::move(player_)]() mutable { abandoned.reset(); }).detach();
    }
    player_.reset();
}

// --- Looking at the disc ----------------------------------------------------------------------

void CdioDrive::refresh() {
    if (kind_ == DiscSource::Kind::Drive) {
        refresh_drive();
    } else {
        refresh_image();
    }
}

namespace {

std::vector<std::optional<FileStamp>> file_stamps(const std::vector<fs::path>& files) {
    std::vector<std::optional<FileStamp>> stamps;
    for (const fs::path& file : files) {
        stamps.push_back(file_stamp(file));
    }
    return stamps;
}

} // namespace

CdioDrive::ImageStamps CdioDrive::image_stamps() const {
    return {file_stamp(path_), file_stamps(ripFiles_)};
}

void CdioDrive::watch_files() {
    std::vector<fs::path> files = ripFiles_;
    files.emplace_back(path_);
    files_.watch(files);
}

// An image changes when one of its files does. While the kernel reports nothing of them, no file
// is looked at; once it does, each is stat'ed. A new version is a disc put in; while it is read,
// the disc it may turn out to be stays in.
void CdioDrive::refresh_image() {
    if (stamps_ && !files_.changed()) {
        return;
    }
    const ImageStamps now = image_stamps();
    if (stamps_ && *stamps_ == now) {
        return;
    }
    // An image with a file gone is no disc at once.
    const bool mayBeTheSame = layout_.has_value() && !door_ && now.image.has_value() &&
                              std::all_of(now.files.begin(), now.files.end(),
                                          [](const auto& f) { return f.has_value(); });
    if (!mayBeTheSame) {
        lose_disc();
    }
    door_ = false;
    start_load(mayBeTheSame);
    stamps_ = image_stamps(); // until the load says what it read
}

// The window thread asks; the watch's thread looks (drive_watch.h). Until its answer comes, the
// drive is as the last look found it.
void CdioDrive::refresh_drive() {
    watch_->ask([self = weak_from_this()](DriveWatch::Look look) {
        if (const std::shared_ptr<CdioDrive> drive = self.lock()) {
            drive->take_look(look);
        }
    });
}

void CdioDrive::take_look(DriveWatch::Look look) {
    if (look.status < 0) { // no drive there (any more)
        lose_disc();
        known_ = false;
        return;
    }
    if (look.status != CDS_DISC_OK) {
        ejecting_ = false;
        door_ = look.status == CDS_TRAY_OPEN;
        lose_disc();
        known_ = false;
        return;
    }
    if (ejecting_ && !look.changed) {
        return; // the tray is on its way out
    }
    ejecting_ = false;
    door_ = false;
    if (known_ && !look.changed) {
        return; // the same disc: nothing is read
    }
    lose_disc();
    start_load();
    known_ = true; // the disc now in is being read
}

void CdioDrive::start_load(bool keepDisc) {
    measurer_.cancel(); // what it measures may be gone; a provisional new load measures again
    if (!keepDisc) {
        layout_.reset();
        text_.reset();
        ripFiles_.clear();
        source_ = DiscSource{kind_, path_};
    }
    loader_.start([self = weak_from_this(), kind = kind_,
                   path = path_](const DiscLoader::Control& control) -> DiscLoader::Delivery {
        auto loaded = std::make_shared<Loaded>(load(kind, path, control));
        return [self, loaded] {
            if (const std::shared_ptr<CdioDrive> drive = self.lock()) {
                drive->take(std::move(*loaded));
            }
        };
    });
}

// Tried on the tests' emulated drive, not on hardware: opening a physical drive, which spins
// the disc up.
CdioDrive::Loaded CdioDrive::load(DiscSource::Kind kind, const std::string& path,
                                  const DiscLoader::Control& control) {
    if (kind == DiscSource::Kind::CueSheet || kind == DiscSource::Kind::TocFile) {
        return load_rip_disc(kind, path, control);
    }
    Loaded loaded;
    loaded.source = DiscSource{kind, path};
    if (kind != DiscSource::Kind::Drive) {
        loaded.stamps = {file_stamp(path), {}};
    }
    const DiscHandle cdio = open_disc(loaded.source);
    loaded.layout = read_layout(cdio.get());
    if (loaded.layout) {
        loaded.text = read_disc_text(cdio.get(), *loaded.layout);
    }
    return loaded;
}

// A cue sheet's or a .toc's files are looked at here, once, to know their lengths and that they are
// whole; a disc taken out or changed meanwhile ends the look.
CdioDrive::Loaded CdioDrive::load_rip_disc(DiscSource::Kind kind, const std::string& sheet,
                                           const DiscLoader::Control& control, RipLengths lengths) {
    Loaded loaded;
    loaded.source = DiscSource{DiscSource::Kind::Rip, sheet};
    const std::optional<FileStamp> stamp = file_stamp(sheet);
    const Abandoned abandoned = [&control] { return control.cancelled(); };
    RipLoad rip = kind == DiscSource::Kind::TocFile ? load_toc_rip(sheet, abandoned, lengths)
                                                    : load_rip(sheet, abandoned, lengths);
    loaded.stamps = {stamp, file_stamps(rip.files)};
    loaded.ripFiles = std::move(rip.files);
    if (rip.rip) {
        loaded.source.rip = std::move(rip.rip->map);
        loaded.layout = std::move(rip.rip->layout);
        loaded.text = std::move(rip.rip->text);
    }
    return loaded;
}

// On the window thread, for the newest load only. A disc whose tracks are those of the disc
// still in the drive is that disc: a play goes on.
void CdioDrive::take(Loaded loaded) {
    const bool sameTracks = layout_ && loaded.layout && layout_->toc == loaded.layout->toc &&
                            layout_->audio == loaded.layout->audio;
    if (!sameTracks) {
        lose_disc();
    }
    source_ = std::move(loaded.source);
    source_.disc = ++discsTaken_;
    layout_ = std::move(loaded.layout);
    text_ = std::move(loaded.text);
    ripFiles_ = std::move(loaded.ripFiles);
    if (kind_ != DiscSource::Kind::Drive) {
        stamps_ = loaded.stamps;
        watch_files();
    }
    disc_news();
    if (measuring()) {
        start_measuring();
    }
}

void CdioDrive::start_measuring() {
    measurer_.start(
        [self = weak_from_this(), kind = kind_,
         path = path_](const DiscLoader::Control& control) -> DiscLoader::Delivery {
            wait_if_held();
            auto measured =
                std::make_shared<Loaded>(load_rip_disc(kind, path, control, RipLengths::Measured));
            return [self, measured] {
                if (const std::shared_ptr<CdioDrive> drive = self.lock()) {
                    drive->take_measured(std::move(*measured));
                }
            };
        },
        DiscLoader::Priority::Background);
}

// The same sheet and files read again, measured: the same disc, unless a file turned out damaged
// (no disc) or the sheet changed meanwhile without its watch telling yet (another disc). A play in
// progress keeps the map it started with (playMap_).
void CdioDrive::take_measured(Loaded measured) {
    const bool sameDisc = measured.layout && layout_ &&
                          measured.layout->toc.tracks.size() == layout_->toc.tracks.size() &&
                          measured.layout->audio == layout_->audio && measured.source.rip &&
                          !measured.source.rip->provisional();
    if (!sameDisc) {
        take(std::move(measured));
        return;
    }
    source_.rip = std::move(measured.source.rip);
    layout_ = std::move(measured.layout);
    text_ = std::move(measured.text);
    disc_news();
}

// The disc that was in, or being read in, is gone: whoever shows it hears so at once.
void CdioDrive::lose_disc() {
    if (layout_ || loader_.busy()) {
        disc_news();
    }
    loader_.cancel();
    measurer_.cancel();
    layout_.reset();
    if (player_) {
        if (const PlayDone done = player_->stop(AudioPlayer::Tail::Cut)) {
            done(PlayEnd::Interrupted);
        }
    }
}

std::optional<DiscToc> CdioDrive::toc() const {
    if (!ready()) {
        return std::nullopt;
    }
    return layout_->toc;
}

std::optional<DiscText> CdioDrive::disc_text() const {
    return ready() ? text_ : std::nullopt;
}

// --- Commands ---------------------------------------------------------------------------------

// The tray takes a second or two: the sound worker waits for it, the window thread does not.
void CdioDrive::move_tray(bool open) {
    if (motor_) {
        player().run_later([motor = motor_, open] { motor(open); });
    }
}

bool CdioDrive::set_door(bool open) {
    if (!open) {
        move_tray(false);
        if (kind_ != DiscSource::Kind::Drive && door_) {
            stamps_.reset(); // the same image goes back in
        }
        door_ = false;
        refresh();
        return true;
    }
    stop();
    loader_.cancel();
    measurer_.cancel();
    layout_.reset();
    door_ = true;
    move_tray(true);
    if (kind_ == DiscSource::Kind::Drive) {
        ejecting_ = true;
        known_ = false;
    }
    // An image stays out until its file changes: the stamps are kept.
    return true;
}

bool CdioDrive::play(std::int32_t from, std::int32_t to, PlayDone done) {
    if (!ready()) {
        return false;
    }
    const DiscToc& disc = layout_->toc;
    if (from < disc.tracks.front().start || from >= to || to > disc.leadout) {
        return false;
    }
    player().play(PlayRequest{source_, audio_ranges(*layout_, from, to)}, std::move(done));
    playMap_ = source_.rip;
    return true;
}

void CdioDrive::cue(std::int32_t from, std::int32_t to) {
    if (!player_ || !ready()) {
        return; // nothing plays that the cued play could follow
    }
    const DiscToc& disc = layout_->toc;
    if (from >= disc.tracks.front().start && from < to && to <= disc.leadout) {
        player_->cue(PlayRequest{source_, audio_ranges(*layout_, from, to)});
    }
}

bool CdioDrive::pause() {
    if (player_) {
        player_->pause();
    }
    return true;
}

bool CdioDrive::resume() {
    if (player_) {
        player_->resume();
    }
    return true;
}

bool CdioDrive::stop() {
    if (player_) {
        player_->stop();
    }
    return true;
}

void CdioDrive::set_volume(std::int32_t perMille) {
    volume_ = perMille;
    if (player_) {
        player_->set_volume(perMille / 1000.0);
    }
}

// A play that started on a provisional map is heard where the same sound lies on the measured one.
std::optional<std::int32_t> CdioDrive::heard_frame() const {
    std::optional<std::int32_t> frame = player_ ? player_->heard_frame() : std::nullopt;
    if (frame && playMap_ && source_.rip && playMap_ != source_.rip) {
        frame = same_sound_in(*playMap_, *source_.rip, *frame);
    }
    return frame;
}
