// The disc player's worker on the simulated sound output, whose clock the test moves a sector
// at a time: plays follow one another in one stream with not a sample lost, repeated or
// inserted; a stop or a replacing play cuts a play in progress at once but never the tail of
// an ended one; a pause holds the sound and the play's end; the position follows what is
// heard; a failing output ends the play. Each runs in milliseconds, without a sound server.
#include "platform/mci/audio_player.h"
#include "platform/mci/simulated_output.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SECTOR = sound::SECTOR;
constexpr std::size_t CAPACITY = 88200; // half a second, as the sound server's queue
constexpr std::int32_t FIRST_FRAME = 150;

// The ends of plays as the worker reports them, in order.
class Ends {
  public:
    PlayDone callback() {
        return [this](PlayEnd end) {
            const std::lock_guard held(mutex_);
            ends_.push_back(end);
        };
    }
    std::vector<PlayEnd> all() const {
        const std::lock_guard held(mutex_);
        return ends_;
    }
    std::size_t count() const { return all().size(); }
    void clear() {
        const std::lock_guard held(mutex_);
        ends_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<PlayEnd> ends_;
};

class AudioPlayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("spindle-audio-player-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Four tracks of noise: 1 s, half a second, 0.8 s and 0.4 s.
        image_ = new sound::Image(sound::write_image(dir_, "noise.cue",
                                                     {{sound::noise(75, 1), 0, false, ""},
                                                      {sound::noise(38, 2), 0, false, ""},
                                                      {sound::noise(60, 3), 0, false, ""},
                                                      {sound::noise(30, 4), 0, false, ""}}));
    }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
        fs::remove_all(dir_);
    }
    void SetUp() override {
        auto output = std::make_unique<SimulatedOutput>(CAPACITY);
        output_ = output.get();
        player_ = std::make_unique<AudioPlayer>(std::move(output));
    }

    static std::int32_t start_of(int track) { return image_->starts.at(track - 1) + FIRST_FRAME; }
    static std::string_view samples_of(int track) {
        return track < 4 ? image_->span(track, track + 1) : image_->span(track);
    }
    // A play of one whole track.
    static PlayRequest track(int number) {
        const auto first = start_of(number);
        const auto frames = static_cast<std::int32_t>(samples_of(number).size() / SECTOR);
        return PlayRequest{DiscSource{DiscSource::Kind::CueSheet, image_->cue.string()},
                           {FrameRange{first, first + frames}}};
    }

    // Moves the clock a sector at a time until `done` holds.
    template <typename Done> void play_until(Done done) {
        for (int step = 0; step < 10000; ++step) {
            output_->settle();
            if (done()) {
                return;
            }
            output_->advance(SECTOR);
        }
        FAIL() << "the worker never got there";
    }
    void play_until_ends(std::size_t count) {
        play_until([&] { return ends_.count() >= count; });
    }
    void play_until_closed() {
        play_until([&] { return !output_->stream_open(); });
    }

    static inline fs::path dir_;
    static inline sound::Image* image_ = nullptr;
    SimulatedOutput* output_ = nullptr;
    std::unique_ptr<AudioPlayer> player_;
    Ends ends_;
};

TEST_F(AudioPlayerTest, PlaysInAnyOrderFollowOneAnotherInOneStreamWithoutAGap) {
    const std::vector<std::vector<int>> orders = {{1, 2, 3, 4}, {3, 1, 4}, {2, 2}, {4, 1}};
    for (const std::vector<int>& order : orders) {
        player_.reset();
        ends_.clear();
        SetUp();
        std::string expected;
        for (const int number : order) {
            player_->play(track(number), ends_.callback());
            expected += samples_of(number);
            play_until_ends(ends_.count() + 1);
            // The play ended while its tail was still queued: the next one can follow it.
            EXPECT_GT(output_->queued(), 0u) << "track " << number;
        }
        play_until_closed(); // no play follows: the tail plays out and the stream closes
        EXPECT_EQ(ends_.all(), std::vector<PlayEnd>(ends_.count(), PlayEnd::Finished));
        EXPECT_TRUE(output_->heard() == expected) << "order of " << order.size();
        EXPECT_EQ(output_->silence(), 0u);
        EXPECT_EQ(output_->opens(), 1);
    }
}

TEST_F(AudioPlayerTest, AStopCutsAPlayInProgressAtOnceButNeverTheTailOfAnEndedOne) {
    // In progress: the sound stops at once, and the stream ends.
    player_->play(track(1), ends_.callback());
    play_until([&] { return output_->heard().size() >= 20 * SECTOR; });
    EXPECT_TRUE(player_->stop() != nullptr); // its end is given back, not reported
    EXPECT_EQ(output_->queued(), 0u);
    play_until_closed();
    EXPECT_EQ(output_->heard(), samples_of(1).substr(0, 20 * SECTOR));

    // Ended by itself: its tail is heard to its end, though the stop comes before.
    player_->play(track(2), ends_.callback());
    play_until_ends(1);
    EXPECT_TRUE(player_->stop() == nullptr);
    EXPECT_GT(output_->queued(), 0u);
    play_until_closed();
    EXPECT_TRUE(output_->heard().ends_with(samples_of(2)));
    EXPECT_EQ(output_->silence(), 0u);

    // Unless the disc went away: then the tail is cut too.
    player_->play(track(3), ends_.callback());
    play_until_ends(2);
    player_->stop(AudioPlayer::Tail::Cut);
    EXPECT_EQ(output_->queued(), 0u);
    EXPECT_EQ(ends_.all(), (std::vector<PlayEnd>{PlayEnd::Finished, PlayEnd::Finished}));
}

TEST_F(AudioPlayerTest, AReplacingPlayCutsThePlayInProgressAndStartsAfresh) {
    player_->play(track(1), ends_.callback());
    play_until([&] { return output_->heard().size() >= 10 * SECTOR; });
    Ends second;
    player_->play(track(3), second.callback());
    play_until([&] { return second.count() == 1; });
    play_until_closed();
    EXPECT_EQ(ends_.count(), 0u); // the replaced play never reports
    EXPECT_EQ(output_->heard(),
              std::string(samples_of(1).substr(0, 10 * SECTOR)) + std::string(samples_of(3)));
    EXPECT_EQ(output_->opens(), 2);
}

TEST_F(AudioPlayerTest, APauseHoldsTheSoundAndThePlaysEndUntilTheResume) {
    // Paused mid-track: nothing is heard while the clock runs, and the track goes on from
    // the same sample.
    player_->play(track(1), ends_.callback());
    play_until([&] { return output_->heard().size() >= 30 * SECTOR; });
    player_->pause();
    for (int i = 0; i < 200; ++i) {
        output_->settle();
        output_->advance(SECTOR);
    }
    EXPECT_EQ(output_->heard().size(), 30 * SECTOR);
    player_->resume();
    play_until_ends(1);

    // Paused with the whole of the next track queued: it does not end (the list would move
    // on under the pause) until the resume.
    player_->play(track(4), ends_.callback());
    player_->pause();
    output_->settle();
    for (int i = 0; i < 200; ++i) {
        output_->advance(SECTOR);
        output_->settle();
    }
    EXPECT_EQ(ends_.count(), 1u);
    player_->resume();
    play_until_ends(2);
    play_until_closed();
    EXPECT_TRUE(output_->heard() == std::string(samples_of(1)) + std::string(samples_of(4)));
    EXPECT_EQ(output_->silence(), 0u);
}

TEST_F(AudioPlayerTest, ThePositionIsTheFrameBeingHeardNotTheFrameBeingRead) {
    EXPECT_FALSE(player_->heard_frame());
    player_->play(track(2), ends_.callback());
    play_until([&] { return output_->heard().size() >= 10 * SECTOR; });
    EXPECT_EQ(player_->heard_frame(), start_of(2) + 10);
    player_->pause();
    output_->advance(5 * SECTOR);
    EXPECT_EQ(player_->heard_frame(), start_of(2) + 10);
    player_->resume();

    // The next play is queued behind the tail: the position stays in the tail until it has
    // been heard, then moves to the next track.
    play_until_ends(1);
    player_->play(track(4), ends_.callback());
    output_->settle();
    const std::int32_t inTail = *player_->heard_frame();
    EXPECT_GE(inTail, start_of(2));
    EXPECT_LT(inTail, start_of(3));
    play_until([&] { return output_->heard().size() >= samples_of(2).size() + 3 * SECTOR; });
    EXPECT_EQ(player_->heard_frame(), start_of(4) + 3);
    play_until_closed();
    EXPECT_FALSE(player_->heard_frame());
}

TEST_F(AudioPlayerTest, AFailingOutputEndsThePlayAndTheNextPlayOpensAfresh) {
    player_->play(track(1), ends_.callback());
    play_until([&] { return output_->heard().size() >= 5 * SECTOR; });
    output_->set_failing(true);
    play_until_ends(1);
    EXPECT_EQ(ends_.all(), std::vector<PlayEnd>{PlayEnd::Failed});
    // While the output fails, a play fails too; once it works, a play opens a new stream.
    player_->play(track(4), ends_.callback());
    play_until_ends(2);
    EXPECT_EQ(ends_.all().back(), PlayEnd::Failed);
    output_->set_failing(false);
    player_->play(track(4), ends_.callback());
    play_until_ends(3);
    play_until_closed();
    EXPECT_EQ(ends_.all().back(), PlayEnd::Finished);
    EXPECT_TRUE(output_->heard().ends_with(samples_of(4)));
}

} // namespace
