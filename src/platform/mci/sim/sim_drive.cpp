#include "platform/mci/sim/sim_drive.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <system_error>

namespace {

using std::chrono::milliseconds;

// Whole frames played in `elapsed`.
std::int64_t frames_in(milliseconds elapsed) {
    return elapsed.count() * FRAMES_PER_SECOND / 1000;
}

} // namespace

SimDrive::SimDrive(std::vector<double> trackSeconds) {
    set_disc(disc_frames(trackSeconds).value_or(std::vector<std::int32_t>{}));
}

SimDrive::SimDrive(RealTime, std::optional<std::filesystem::path> discFile)
    : realTime_(true), keepLog_(false), discFile_(std::move(discFile)) {}

// The first look may start reading a disc in, which needs the drive's shared owner.
std::shared_ptr<SimDrive> SimDrive::real_time(std::optional<std::filesystem::path> discFile) {
    std::shared_ptr<SimDrive> drive(new SimDrive(RealTime{}, std::move(discFile)));
    drive->refresh();
    return drive;
}

SimDrive::~SimDrive() = default;

// --- The disc -----------------------------------------------------------------------------

void SimDrive::set_disc(std::vector<std::int32_t> lengths) {
    if (mode_ != Mode::Stopped) {
        end_play(PlayEnd::Interrupted);
    }
    lengths_ = std::move(lengths);
    stoppedAt_ = 0;
}

void SimDrive::insert_disc(std::vector<double> trackSeconds, DiscText text) {
    set_disc(disc_frames(trackSeconds).value_or(std::vector<std::int32_t>{}));
    text_ = std::move(text);
    door_ = false;
    readable_ = true;
}

void SimDrive::remove_disc() {
    set_disc({});
    text_ = {};
}

void SimDrive::open_door() {
    if (mode_ != Mode::Stopped) {
        end_play(PlayEnd::Interrupted);
    }
    door_ = true;
}

void SimDrive::close_door() {
    door_ = false;
}

void SimDrive::set_ready(bool ready) {
    if (!ready && mode_ != Mode::Stopped) {
        end_play(PlayEnd::Failed);
    }
    readable_ = ready;
}

void SimDrive::lose_sound() {
    if (mode_ != Mode::Stopped) {
        end_play(PlayEnd::NoSound);
    }
}

std::int32_t SimDrive::track_count() const {
    return static_cast<std::int32_t>(lengths_.size());
}

bool SimDrive::ready() const {
    return !lengths_.empty() && !door_ && readable_;
}

std::optional<DiscToc> SimDrive::toc() const {
    if (!ready()) {
        return std::nullopt;
    }
    DiscToc toc;
    std::int32_t start = FIRST_TRACK_START;
    for (std::int32_t length : lengths_) {
        toc.tracks.push_back({start, length});
        start += length;
    }
    toc.leadout = start;
    return toc;
}

std::optional<DiscText> SimDrive::disc_text() const {
    if (!ready() || text_.empty()) {
        return std::nullopt;
    }
    return text_;
}

// The file is read again at every look but parsed only when its text changed; a disc with the
// same track list is the same disc, and a play of it goes on.
void SimDrive::refresh() {
    if (!discFile_) {
        return;
    }
    std::string text = read_disc_file(*discFile_);
    if (text == fileText_) {
        return;
    }
    fileText_ = std::move(text);
    DiscFile disc = parse_disc_file(fileText_);
    loadTime_ = disc.load;
    seekTime_ = disc.seek;
    if (!disc.lengths.empty()) {
        door_ = false; // a disc was put in: the door is closed again
    }
    if (disc.lengths != lengths_ || loader_.busy()) {
        load_disc(std::move(disc.lengths), std::move(disc.text));
    } else {
        text_ = std::move(disc.text);
    }
}

// A disc put in: at once, or after the drive's load time, read in off the window thread. A
// disc put in meanwhile takes the place of the one still being read.
void SimDrive::load_disc(std::vector<std::int32_t> lengths, DiscText text) {
    loader_.cancel();
    if (lengths.empty() || loadTime_ == milliseconds{0}) {
        set_disc(std::move(lengths));
        text_ = std::move(text);
        return;
    }
    set_disc({});
    text_ = {};
    loader_.start([self = weak_from_this(), lengths = std::move(lengths), text = std::move(text),
                   wait = loadTime_](const DiscLoader::Control& control) -> DiscLoader::Delivery {
        if (!control.rest(wait)) {
            return {};
        }
        return [self, lengths, text] {
            if (const std::shared_ptr<SimDrive> drive = self.lock()) {
                drive->set_disc(lengths);
                drive->text_ = text;
            }
        };
    });
}

bool SimDrive::set_door(bool open) {
    if (!open) {
        door_ = false;
        return true;
    }
    halt();
    door_ = true;
    if (discFile_) {
        // The tray is out: the disc file is emptied, and a disc written to it later goes in.
        std::error_code error;
        if (std::filesystem::exists(*discFile_, error)) {
            std::filesystem::resize_file(*discFile_, 0, error);
        }
        fileText_.clear();
        loader_.cancel();
        lengths_.clear();
        text_ = {};
    }
    return true;
}

// --- Commands ------------------------------------------------------------------------------

bool SimDrive::accept_command(std::string_view command) {
    if (keepLog_) {
        log_.emplace_back(command);
    }
    return !fail_;
}

bool SimDrive::play(std::int32_t from, std::int32_t to, PlayDone done) {
    check_end();
    const std::optional<DiscToc> disc = toc();
    if (!disc || from < disc->tracks.front().start || from >= to || to > disc->leadout) {
        return false;
    }
    halt();
    from_ = from;
    to_ = to;
    playedBefore_ = milliseconds{0};
    runningSince_ = now() + seekTime_; // heard once the head has found the start
    mode_ = Mode::Playing;
    done_ = std::move(done);
    arm_timer();
    return true;
}

bool SimDrive::pause() {
    check_end();
    if (!ready()) {
        return false;
    }
    if (mode_ == Mode::Playing) {
        playedBefore_ = played();
        mode_ = Mode::Paused;
        arm_timer();
    }
    return true;
}

bool SimDrive::resume() {
    check_end();
    if (!ready()) {
        return false;
    }
    if (mode_ == Mode::Paused) {
        runningSince_ = now();
        mode_ = Mode::Playing;
        arm_timer();
    }
    return true;
}

bool SimDrive::stop() {
    check_end();
    halt();
    return true;
}

// --- Time ----------------------------------------------------------------------------------

milliseconds SimDrive::now() const {
    if (!realTime_) {
        return moved_;
    }
    return moved_ +
           std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - origin_);
}

milliseconds SimDrive::played() const {
    return mode_ == Mode::Playing ? playedBefore_ + std::max(milliseconds{0}, now() - runningSince_)
                                  : playedBefore_;
}

// Time still to play until the range's last frame has been played (rounded up).
milliseconds SimDrive::time_to_end() const {
    const std::int64_t frames = to_ - from_;
    const milliseconds whole{(frames * 1000 + FRAMES_PER_SECOND - 1) / FRAMES_PER_SECOND};
    return std::max(milliseconds{0}, whole - played());
}

std::int32_t SimDrive::position() const {
    if (mode_ == Mode::Stopped) {
        return stoppedAt_;
    }
    return from_ +
           static_cast<std::int32_t>(std::min<std::int64_t>(frames_in(played()), to_ - from_));
}

std::optional<std::int32_t> SimDrive::heard_frame() const {
    if (mode_ == Mode::Stopped) {
        return std::nullopt;
    }
    return position();
}

std::int32_t SimDrive::current_track() const {
    const std::optional<DiscToc> disc = toc();
    if (!disc) {
        return 0;
    }
    const std::int32_t at = position();
    for (std::size_t i = 0; i < disc->tracks.size(); ++i) {
        const TrackSpan& track = disc->tracks[i];
        if (at >= track.start && at < track.start + track.length) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

void SimDrive::advance(milliseconds elapsed) {
    moved_ += elapsed;
    check_end();
    arm_timer();
}

void SimDrive::check_end() {
    if (mode_ == Mode::Playing && time_to_end() == milliseconds{0}) {
        end_play(PlayEnd::Finished);
    }
}

// The play ends by itself: the state is settled before the report, which may lead the
// layer straight to a new command.
void SimDrive::end_play(PlayEnd end) {
    PlayDone done = std::move(done_);
    halt();
    if (done) {
        done(end);
    }
}

// Ends the play in progress, if any, without a report.
void SimDrive::halt() {
    stoppedAt_ = position();
    mode_ = Mode::Stopped;
    done_ = nullptr;
    arm_timer();
}

// In real time a timer wakes the drive when the play is due to end; a hand-driven clock
// needs none.
void SimDrive::arm_timer() {
    if (!realTime_) {
        return;
    }
    if (mode_ != Mode::Playing) {
        if (timer_) {
            timer_->stop();
        }
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        return; // no event loop to wake us: the end is noticed at the next command
    }
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            check_end();
            arm_timer(); // woken a little early: sleep again
        });
    }
    timer_->start(static_cast<int>(std::min<std::int64_t>(time_to_end().count(), 1 << 30)));
}
