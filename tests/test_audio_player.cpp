// The disc player's worker on the simulated sound output, whose clock the test moves a sector
// at a time: plays follow one another in one stream with not a sample lost, repeated or
// inserted; a stop or a replacing play cuts a play in progress at once but never the tail of
// an ended one; a pause holds the sound and the play's end; the position follows what is
// heard; a failing output ends the play. Each runs in milliseconds, without a sound server.
#include "platform/mci/cdio/audio_player.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/read_ahead.h"
#include "platform/mci/sound/deemphasis.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/seams.h"
#include "sound_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdint>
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
        dir_ = new support::TempDir;
        // Four tracks of noise: 1 s, half a second, 0.8 s and 0.4 s.
        image_ = new sound::Image(sound::write_image(dir_->path(), "noise.cue",
                                                     {{sound::noise(75, 1), 0, false, ""},
                                                      {sound::noise(38, 2), 0, false, ""},
                                                      {sound::noise(60, 3), 0, false, ""},
                                                      {sound::noise(30, 4), 0, false, ""}}));
    }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
        delete dir_;
        dir_ = nullptr;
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

    static inline support::TempDir* dir_ = nullptr;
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
            // Counted before the play: a quick worker may end it before the test looks.
            const std::size_t ended = ends_.count();
            player_->play(track(number), ends_.callback());
            expected += samples_of(number);
            play_until_ends(ended + 1);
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
    EXPECT_EQ(ends_.all(), std::vector<PlayEnd>{PlayEnd::NoSound});
    // While the output fails, a play fails too; once it works, a play opens a new stream.
    player_->play(track(4), ends_.callback());
    play_until_ends(2);
    EXPECT_EQ(ends_.all().back(), PlayEnd::NoSound);
    output_->set_failing(false);
    player_->play(track(4), ends_.callback());
    play_until_ends(3);
    play_until_closed();
    EXPECT_EQ(ends_.all().back(), PlayEnd::Finished);
    EXPECT_TRUE(output_->heard().ends_with(samples_of(4)));
}

// --- Pre-emphasis -------------------------------------------------------------------------------

// The de-emphasis of the CD standard, written out from its definition: the analogue shelf
// (1 + s·15 µs) / (1 + s·50 µs) at 44.1 kHz, its pole and zero mapped by z = e^(sT) and its
// gain at DC one; samples rounded to the nearest and kept in range.
std::string deemphasised(std::string_view samples) {
    const double t = 1.0 / 44100;
    const double pole = std::exp(-t / 50e-6);
    const double zero = std::exp(-t / 15e-6);
    const double gain = (1 - pole) / (1 - zero);
    std::string out(samples);
    double lastIn[2] = {0, 0};
    double lastOut[2] = {0, 0};
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        const std::size_t channel = (i / 2) % 2;
        const auto x = static_cast<std::int16_t>(static_cast<unsigned char>(out[i]) |
                                                 static_cast<unsigned char>(out[i + 1]) << 8);
        const double y = gain * x - gain * zero * lastIn[channel] + pole * lastOut[channel];
        lastIn[channel] = x;
        lastOut[channel] = y;
        const auto rounded = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, std::round(y)))));
        out[i] = static_cast<char>(rounded & 0xFF);
        out[i + 1] = static_cast<char>(rounded >> 8);
    }
    return out;
}

std::vector<int> samples_in(std::string_view bytes) {
    std::vector<int> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return samples;
}

// The same sound but for rounding: no sample more than one step away.
bool same_but_rounding(std::string_view a, std::string_view b) {
    const std::vector<int> x = samples_in(a);
    const std::vector<int> y = samples_in(b);
    if (x.size() != y.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i] - y[i]) > 1) {
            ADD_FAILURE() << "sample " << i << ": " << x[i] << " for " << y[i];
            return false;
        }
    }
    return true;
}

// The read-ahead gives the stretches planned in the order planned, however they jump across
// the disc, each chunk with where it lies and how it is heard; a drop forgets what was read and
// planned, and a stretch whose play gave up is never read, while one planned after it is.
TEST_F(AudioPlayerTest, TheReadAheadGivesWhatWasPlannedInOrderUntilDroppedOrGivenUp) {
    SectorReader reader(DiscSource{DiscSource::Kind::CueSheet, image_->cue.string()});
    ASSERT_TRUE(reader.is_open());
    std::atomic<bool> reading = false;
    const std::atomic<bool> paused = false;
    ReadAhead ahead(reader, reading, paused);
    const auto whole = [](int number) {
        const std::int32_t first = start_of(number);
        return FrameRange{first,
                          first + static_cast<std::int32_t>(samples_of(number).size() / SECTOR),
                          number == 1};
    };
    const SectorReader::GiveUp wanted = [] { return false; };
    const SectorReader::GiveUp givenUp = [] { return true; };
    const auto take_all = [&](std::int32_t sectors) {
        std::string sound;
        std::vector<std::int32_t> frames;
        for (std::int32_t taken = 0; taken < sectors;) {
            ReadAhead::Chunk chunk;
            if (!ahead.take(chunk, wanted)) {
                ADD_FAILURE() << "nothing more after " << taken << " sectors";
                break;
            }
            EXPECT_EQ(chunk.preemphasis, chunk.frame < start_of(2)) << chunk.frame;
            frames.push_back(chunk.frame);
            sound.append(chunk.sound.begin(), chunk.sound.end());
            taken += chunk.count;
        }
        return std::pair{sound, frames};
    };

    ahead.plan({whole(3), whole(1)}, wanted);
    ahead.plan({whole(4)}, wanted); // a cued play's, after them
    const auto [sound, frames] = take_all(60 + 75 + 30);
    EXPECT_TRUE(sound == std::string(samples_of(3)) + std::string(samples_of(1)) +
                             std::string(samples_of(4)));
    EXPECT_EQ(frames.front(), start_of(3));
    EXPECT_TRUE(ahead.all_read());
    EXPECT_EQ(ahead.held_sectors(), 0);

    ahead.plan({whole(2)}, wanted);
    ahead.drop();
    ReadAhead::Chunk chunk;
    EXPECT_FALSE(ahead.take(chunk, wanted)); // nothing planned any more
    ahead.plan({whole(2)}, givenUp);         // a cue whose life ended
    EXPECT_FALSE(ahead.take(chunk, wanted));
    EXPECT_TRUE(ahead.all_read());
    EXPECT_EQ(ahead.held_sectors(), 0);

    ahead.plan({whole(1)}, givenUp);
    ahead.plan({whole(4)}, wanted); // read on past what is no longer wanted
    EXPECT_TRUE(take_all(30).first == samples_of(4));
}

// A disc image whose tracks 2 and 3 are flagged FLAGS PRE, played through the drive as the
// player does: the flagged tracks are heard through the filter, the others as they are; the
// filter goes on across the join of two flagged tracks in one play and starts afresh at a
// play that does not follow on.
TEST_F(AudioPlayerTest, PreEmphasisedTracksAreHeardThroughTheDeemphasisFilter) {
    const sound::Image image = sound::write_image(dir_->path(), "emphasis.cue",
                                                  {{sound::noise(20, 5), 0, false, ""},
                                                   {sound::noise(50, 6), 0, false, "", 1, true},
                                                   {sound::noise(37, 7), 0, false, "", 1, true},
                                                   {sound::noise(10, 8), 0, false, ""}});
    SimulatedOutput* output = nullptr;
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(image.cue, [&output] {
        auto made = std::make_unique<SimulatedOutput>(CAPACITY);
        output = made.get();
        return made;
    });
    ASSERT_TRUE(pm_process_events_until([&] { return !drive->loading(); }, 10000));
    const std::optional<DiscToc> toc = drive->toc();
    ASSERT_TRUE(toc);
    const auto whole = [&](int number) {
        const TrackSpan& track = toc->tracks.at(static_cast<std::size_t>(number - 1));
        return std::pair{track.start, track.start + track.length};
    };
    ASSERT_TRUE(drive->play(toc->tracks.front().start, toc->leadout, ends_.callback()));
    output_ = output;
    play_until_ends(1);
    for (const int number : {3, 2}) {
        const std::size_t ended = ends_.count();
        ASSERT_TRUE(drive->play(whole(number).first, whole(number).second, ends_.callback()));
        play_until_ends(ended + 1);
    }
    play_until_closed();
    const std::string expected = std::string(image.span(1, 2)) + deemphasised(image.span(2, 4)) +
                                 std::string(image.span(4)) + deemphasised(image.span(3, 4)) +
                                 deemphasised(image.span(2, 3));
    EXPECT_TRUE(same_but_rounding(output->heard(), expected));
    EXPECT_FALSE(output->heard() == std::string(image.span(1)) + std::string(image.span(3, 4)) +
                                        std::string(image.span(2, 3)));
}

// The filter's gain at a frequency, from a second of a tone in the left channel (the right one
// silent, and left so).
double gain_db(double hertz) {
    constexpr int RATE = 44100;
    std::string tone(static_cast<std::size_t>(RATE) * 4, '\0');
    for (int i = 0; i < RATE; ++i) {
        const auto value = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * hertz * i / RATE))));
        tone[static_cast<std::size_t>(i) * 4] = static_cast<char>(value & 0xFF);
        tone[static_cast<std::size_t>(i) * 4 + 1] = static_cast<char>(value >> 8);
    }
    std::string filtered = tone;
    Deemphasis filter;
    filter.apply(reinterpret_cast<unsigned char*>(filtered.data()), filtered.size());
    const std::vector<int> in = samples_in(tone);
    const std::vector<int> out = samples_in(filtered);
    double inPower = 0;
    double outPower = 0;
    for (std::size_t i = in.size() / 2; i < in.size(); i += 2) { // settled, left channel
        inPower += double(in[i]) * in[i];
        outPower += double(out[i]) * out[i];
        EXPECT_EQ(out[i + 1], 0);
    }
    return 10 * std::log10(outPower / inPower);
}

TEST(DeemphasisTest, TheFilterFollowsTheStandardCurve) {
    for (const double hertz : {100.0, 1000.0, 3183.0, 5000.0, 10000.0, 16000.0}) {
        const std::complex<double> s(0, 2 * M_PI * hertz);
        const double curve = 20 * std::log10(std::abs((1.0 + s * 15e-6) / (1.0 + s * 50e-6)));
        EXPECT_NEAR(gain_db(hertz), curve, 0.25) << hertz << " Hz";
    }
}

} // namespace
