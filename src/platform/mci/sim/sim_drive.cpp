#include "platform/mci/sim/sim_drive.h"

#include "platform/mci/bounded_file.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace {

using std::chrono::milliseconds;

constexpr std::size_t MAX_TRACKS = 99;
constexpr std::int64_t MAX_DISC_FRAMES = ((999 * 60) + 59) * FRAMES_PER_SECOND + 74;

// Whole frames played in `elapsed`.
std::int64_t frames_in(milliseconds elapsed) {
    return elapsed.count() * FRAMES_PER_SECOND / 1000;
}

// The track lengths in seconds on the first line of a disc file; nothing when a word of it
// is not a number. The words are read as C-locale numbers whatever the user's locale.
std::optional<std::vector<double>> parse_disc_line(std::string_view line) {
    std::vector<double> seconds;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r", i);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r", begin);
        end = end == std::string_view::npos ? line.size() : end;
        double value = 0;
        const auto [stop, error] = std::from_chars(line.data() + begin, line.data() + end, value);
        if (error != std::errc{} || stop != line.data() + end) {
            return std::nullopt;
        }
        seconds.push_back(value);
        i = end;
    }
    return seconds;
}

// A disc file is a few short lines: more than this is no disc file, and only this much of it
// is read.
constexpr std::size_t DISC_FILE_LIMIT = 64 * 1024;

// A file that is not a regular file (a pipe, a device), or too large, is an empty drive.
std::string read_disc_file(const std::filesystem::path& path) {
    return read_bounded_file(path, DISC_FILE_LIMIT).value_or(std::string());
}

// The texts given by the lines after the disc line: "PERFORMER text", "TITLE text" and
// "TRACK n text".
DiscText parse_disc_text(std::string_view lines) {
    DiscText text;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t blank = line.find(' ');
        const std::string_view word = line.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        if (word == "PERFORMER") {
            text.performer = rest;
        } else if (word == "TITLE") {
            text.title = rest;
        } else if (word == "TRACK") {
            int track = 0;
            const auto [stop, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), track);
            if (error != std::errc{} || track < 1 || track > static_cast<int>(MAX_TRACKS)) {
                continue;
            }
            std::string_view title = rest.substr(static_cast<std::size_t>(stop - rest.data()));
            if (!title.empty() && title.front() == ' ') {
                title.remove_prefix(1);
            }
            if (text.tracks.size() < static_cast<std::size_t>(track)) {
                text.tracks.resize(static_cast<std::size_t>(track));
            }
            text.tracks[static_cast<std::size_t>(track - 1)] = title;
        }
    }
    return text;
}

// How slow the drive is: the "LOAD seconds" and "SEEK seconds" lines of a disc file.
struct Slowness {
    milliseconds load{0};
    milliseconds seek{0};
};

Slowness parse_slowness(std::string_view lines) {
    Slowness slowness;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            continue;
        }
        const std::string_view word = line.substr(0, blank);
        const std::optional<std::vector<double>> value = parse_disc_line(line.substr(blank + 1));
        if ((word != "LOAD" && word != "SEEK") || !value || value->size() != 1 ||
            !(value->front() >= 0 && value->front() <= 3600)) {
            continue;
        }
        (word == "LOAD" ? slowness.load : slowness.seek) =
            milliseconds(std::llround(value->front() * 1000));
    }
    return slowness;
}

} // namespace

std::optional<std::vector<std::int32_t>> disc_frames(std::span<const double> trackSeconds) {
    if (trackSeconds.empty() || trackSeconds.size() > MAX_TRACKS) {
        return std::nullopt;
    }
    std::vector<std::int32_t> lengths;
    std::int64_t total = 0;
    for (double seconds : trackSeconds) {
        // The comparison also refuses NaN; the bound keeps the rounding in range.
        if (!(seconds > 0 && seconds * FRAMES_PER_SECOND <= MAX_DISC_FRAMES)) {
            return std::nullopt;
        }
        const auto frames = static_cast<std::int32_t>(std::llround(seconds * FRAMES_PER_SECOND));
        total += frames;
        if (frames < 1 || total > MAX_DISC_FRAMES) {
            return std::nullopt;
        }
        lengths.push_back(frames);
    }
    return lengths;
}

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
    const std::string_view content = fileText_;
    const std::size_t lineEnd = std::min(content.find('\n'), content.size());
    const Slowness slowness = parse_slowness(content.substr(lineEnd));
    loadTime_ = slowness.load;
    seekTime_ = slowness.seek;
    DiscText discText = parse_disc_text(content.substr(lineEnd));
    const std::optional<std::vector<double>> seconds = parse_disc_line(content.substr(0, lineEnd));
    std::vector<std::int32_t> lengths;
    if (seconds) {
        lengths = disc_frames(*seconds).value_or(std::vector<std::int32_t>{});
    }
    if (!lengths.empty()) {
        door_ = false; // a disc was put in: the door is closed again
    }
    if (lengths != lengths_ || loader_.busy()) {
        load_disc(std::move(lengths), std::move(discText));
    } else {
        text_ = std::move(discText);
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
