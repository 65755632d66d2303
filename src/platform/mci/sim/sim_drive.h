// The simulated CD drive: a disc that is a list of track lengths, a door, a ready state and
// a clock. Tests move the clock by hand, so a whole disc plays through in milliseconds; the
// program can run it in real time (SPINDLE_CDAUDIO=sim:FILE) to be tried without hardware.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/disc_loader.h"
// disc_frames, which turns track lengths in seconds into frames, is declared here.
#include "platform/mci/sim/disc_file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTimer;

// Every member runs on the window thread, where the real-time clock's timer fires too; only a
// slow disc's load (LOAD) waits on the loader's thread and hands the disc back to this one.
class SimDrive : public CdDrive, public std::enable_shared_from_this<SimDrive> {
  public:
    enum class Mode { Stopped, Playing, Paused };

    // Track 1 starts two seconds into the disc, as on a pressed CD.
    static constexpr std::int32_t FIRST_TRACK_START = 2 * FRAMES_PER_SECOND;

    // A drive on a hand-driven clock holding the disc `trackSeconds`; an empty list (or one
    // that no audio disc could have) is an empty drive.
    explicit SimDrive(std::vector<double> trackSeconds = {});
    // A drive on the real clock whose disc is the first line of `discFile` (track lengths in
    // seconds separated by blanks), read again at each status query; opening the door
    // empties the file. Without a file the drive stays empty. It keeps no command log.
    // Lines after the first give the texts the disc carries, one a line:
    //   PERFORMER <text>     the album's performer
    //   TITLE <text>         the album's title
    //   TRACK <n> <text>     the title of track n
    // and how slow the drive is, as a real one can be:
    //   LOAD <seconds>       a disc put in is read in (off the window thread) for so long
    //   SEEK <seconds>       every play is heard so long after it was asked for
    // Other lines are passed over.
    static std::shared_ptr<SimDrive> real_time(std::optional<std::filesystem::path> discFile);
    ~SimDrive() override;
    SimDrive(const SimDrive&) = delete;
    SimDrive& operator=(const SimDrive&) = delete;

    // The disc, as a person handles it. Taking the disc away (or making the drive unready)
    // ends a play in progress, which reports itself cut short.
    // Closes the door with the disc in, ready; `text` is what the disc carries.
    void insert_disc(std::vector<double> trackSeconds, DiscText text = {});
    void remove_disc(); // empty drive
    void open_door();
    void close_door();
    void set_ready(bool ready); // false: a disc is in but cannot be read
    // The sound cannot be heard (as when the sound server goes away): the play in progress
    // ends by itself, reporting NoSound.
    void lose_sound();
    std::int32_t track_count() const;

    // Moves the clock; a play that reaches its end reports it (and the layer posts its
    // completion).
    void advance(std::chrono::milliseconds elapsed);

    Mode mode() const { return mode_; }
    // The frame being played, or where the last play stopped.
    std::int32_t position() const;
    // The track holding the position, 0 when there is none.
    std::int32_t current_track() const;
    // The frame where the current play ends.
    std::int32_t play_end() const { return to_; }

    // Every command string addressed to the drive, in order.
    const std::vector<std::string>& command_log() const { return log_; }
    void clear_log() { log_.clear(); }
    // While on, every command fails (non-zero result, empty answer).
    void fail_commands(bool fail) { fail_ = fail; }

    bool accept_command(std::string_view command) override;
    void refresh() override;
    bool door_open() const override { return door_; }
    bool ready() const override;
    bool loading() const override { return loader_.busy(); }
    std::optional<DiscToc> toc() const override;
    std::optional<DiscText> disc_text() const override;
    bool set_door(bool open) override;
    bool play(std::int32_t from, std::int32_t to, PlayDone done) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    std::optional<std::int32_t> heard_frame() const override;
    // The drive has no sound of its own: it keeps the volume it was given for tests to see.
    void set_volume(std::int32_t perMille) override { volume_ = perMille; }
    std::optional<std::int32_t> volume() const { return volume_; }

  private:
    std::optional<std::int32_t> volume_;
    struct RealTime {};
    SimDrive(RealTime, std::optional<std::filesystem::path> discFile);

    std::chrono::milliseconds now() const;
    std::chrono::milliseconds played() const;
    std::chrono::milliseconds time_to_end() const;
    void set_disc(std::vector<std::int32_t> lengths);
    void load_disc(std::vector<std::int32_t> lengths, DiscText text);
    void check_end();
    void end_play(PlayEnd end);
    void halt();
    void arm_timer();

    bool realTime_ = false;
    bool keepLog_ = true;
    std::optional<std::filesystem::path> discFile_;
    std::string fileText_; // the file's content when last read

    std::vector<std::int32_t> lengths_; // frames of each track; empty: no disc
    DiscText text_;                     // what the disc carries
    std::chrono::milliseconds loadTime_{0};
    std::chrono::milliseconds seekTime_{0};
    DiscLoader loader_;
    bool door_ = false;
    bool readable_ = true;
    bool fail_ = false;
    std::vector<std::string> log_;

    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds moved_{0}; // time added by advance()

    Mode mode_ = Mode::Stopped;
    std::int32_t from_ = 0;
    std::int32_t to_ = 0;
    std::int32_t stoppedAt_ = 0;
    std::chrono::milliseconds playedBefore_{0}; // played before the last start or resume
    std::chrono::milliseconds runningSince_{0};
    PlayDone done_;
    std::unique_ptr<QTimer> timer_;
};
