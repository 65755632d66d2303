// The cdio drive on an emulated CD drive (tests/drive): what libcdio reads from a drive's table
// of contents, CD-TEXT and sectors (through paranoia) is the same disc as its image; the tray,
// a new disc, a disc taken out; and what a poll of an unchanged disc costs the drive.
#include "device/device.h"
#include "device_commands.h"
#include "drive_disc.h"
#include "emulated_drive.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/disc_id.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "sound_fixtures.h"
#include "support.h"

#include <cdio/cdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using support::DriveDisc;
using support::Reply;
using support::send_command;

namespace {

constexpr std::int32_t SECTOR = emulated::SECTOR_BYTES;

class DriveTest : public support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        bench_.emplace();
        drive_.emplace(*bench_, "sr0");
    }
    void TearDown() override {
        mci_reset();
        support::deliver_posted();
        EXPECT_EQ(drive_->unknown(), "") << "the drive was sent requests it does not know";
        drive_.reset();
        bench_.reset();
        TempDirTest::TearDown();
    }

    // The cdio drive on the emulated drive, heard through a simulated output.
    void use_drive() {
        mci_use_drive(CdioDrive::device(drive_->node(), [this] {
            auto made = std::make_unique<SimulatedOutput>(88200);
            output_ = made.get();
            return made;
        }));
    }
    // Looks at the drive, as the player's poll does, and waits until what it found is read in.
    // Twice: the drive answers from a look on its way, which may have begun before the test's
    // last change.
    void poll() {
        for (int look = 0; look < 2; ++look) {
            cdaudio_drive().refresh();
            EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000))
                << "the disc was never read in";
        }
    }
    // Plays [from, to) and returns what was heard, the simulated clock moved a sector at a
    // time as long as the worker has sound to give; `next`, when given, is cued as the play
    // after it, as the player cues its next entry.
    std::string heard_play(std::int32_t from, std::int32_t to,
                           std::optional<std::pair<std::int32_t, std::int32_t>> next = {}) {
        std::atomic<bool> ended = false;
        if (!cdaudio_drive().play(from, to, [&ended](PlayEnd) { ended = true; })) {
            return "the drive would not play";
        }
        if (next) {
            cdaudio_drive().cue(next->first, next->second);
        }
        // Nothing is heard before the clock moves.
        const std::size_t before = output_->heard().size();
        for (int step = 0; step < 20000 && !ended; ++step) {
            output_->settle();
            output_->advance(SECTOR);
        }
        support::deliver_posted();
        return output_->heard().substr(before);
    }
    // The bytes still queued at the end of the last play, heard.
    void drain_output() {
        for (int step = 0; step < 1000 && output_->queued() > 0; ++step) {
            output_->settle();
            output_->advance(SECTOR);
        }
    }

    DriveDisc test_;
    std::optional<emulated::Bench> bench_;
    std::optional<emulated::EmulatedDrive> drive_;
    SimulatedOutput* output_ = nullptr;
};

// --- The disc as the drive reads it --------------------------------------------------------

TEST_F(DriveTest, TableTextsIdentityAndIdsAreThoseOfTheSameDiscAsAnImage) {
    drive_->put_in(test_.disc());
    use_drive();
    poll();
    const std::optional<DiscToc> fromDrive = cdaudio_drive().toc();
    const std::optional<DiscText> textFromDrive = cdaudio_drive().disc_text();
    const Reply tracksFromDrive = send_command("status CDaudio number of tracks wait");
    const Reply lengthFromDrive = send_command("status CDaudio length wait");
    ASSERT_TRUE(fromDrive) << "no disc read from the drive";

    const sound::Image twin = test_.image(dir());
    mci_use_drive(CdioDrive::image(twin.cue));
    poll();
    const std::optional<DiscToc> fromImage = cdaudio_drive().toc();
    ASSERT_TRUE(fromImage);

    ASSERT_EQ(fromDrive->tracks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fromDrive->tracks[i].start, fromImage->tracks[i].start) << "track " << i + 1;
        EXPECT_EQ(fromDrive->tracks[i].length, fromImage->tracks[i].length) << "track " << i + 1;
    }
    EXPECT_EQ(fromDrive->leadout, fromImage->leadout);
    EXPECT_EQ(fromDrive->tracks[0].start, 150);
    EXPECT_EQ(tracksFromDrive, send_command("status CDaudio number of tracks wait"));
    EXPECT_EQ(lengthFromDrive, send_command("status CDaudio length wait"));
    EXPECT_EQ(tracksFromDrive, (Reply{0, "4"}));

    const std::optional<DiscIdentity> driveIds = disc_identity(*fromDrive);
    const std::optional<DiscIdentity> imageIds = disc_identity(*fromImage);
    ASSERT_TRUE(driveIds && imageIds);
    EXPECT_EQ(driveIds->musicbrainz, imageIds->musicbrainz);
    EXPECT_EQ(driveIds->cddb, imageIds->cddb);
    EXPECT_EQ(driveIds->toc, imageIds->toc);

    ASSERT_TRUE(textFromDrive) << "no CD-TEXT read from the drive";
    const std::optional<DiscText> textFromImage = cdaudio_drive().disc_text();
    ASSERT_TRUE(textFromImage);
    EXPECT_EQ(textFromDrive->title, "Spindle Test Disc");
    EXPECT_EQ(textFromDrive->tracks, test_.titles);
    EXPECT_EQ(textFromDrive->title, textFromImage->title);
    EXPECT_EQ(textFromDrive->tracks, textFromImage->tracks);
}

// What libcdio reads of the disc beyond the player's needs: the catalogue number and ISRCs
// (through READ SUB-CHANNEL), the control flags and the sessions of an enhanced CD.
TEST_F(DriveTest, CatalogueIsrcsFlagsAndSessionsReachLibcdio) {
    emulated::Disc disc = test_.disc();
    disc.tracks[1].preemphasis = true;
    disc.tracks[2].copyPermitted = true;
    disc.tracks[3].data = true;
    disc.tracks[3].session = 2;
    drive_->put_in(disc);

    CdIo_t* cdio = cdio_open(drive_->node().c_str(), DRIVER_LINUX);
    ASSERT_NE(cdio, nullptr);
    char* mcn = cdio_get_mcn(cdio);
    ASSERT_NE(mcn, nullptr);
    EXPECT_STREQ(mcn, "0123456789012");
    cdio_free(mcn);
    for (track_t track = 1; track <= 3; ++track) {
        char* isrc = cdio_get_track_isrc(cdio, track);
        ASSERT_NE(isrc, nullptr) << "track " << int(track);
        EXPECT_EQ(std::string(isrc), "XYZ12340000" + std::to_string(track));
        cdio_free(isrc);
    }
    EXPECT_EQ(cdio_get_track_preemphasis(cdio, 1), CDIO_TRACK_FLAG_FALSE);
    EXPECT_EQ(cdio_get_track_preemphasis(cdio, 2), CDIO_TRACK_FLAG_TRUE);
    EXPECT_EQ(cdio_get_track_copy_permit(cdio, 3), CDIO_TRACK_FLAG_TRUE);
    EXPECT_EQ(cdio_get_track_format(cdio, 3), TRACK_FORMAT_AUDIO);
    EXPECT_EQ(cdio_get_track_format(cdio, 4), TRACK_FORMAT_DATA);
    const std::vector<std::int32_t> starts = disc.starts();
    EXPECT_EQ(cdio_get_track_lsn(cdio, 4), starts[3]);
    EXPECT_EQ(starts[3], starts[2] + disc.tracks[2].sectors + emulated::SESSION_GAP);
    lsn_t lastSession = 0;
    EXPECT_EQ(cdio_get_last_session(cdio, &lastSession), DRIVER_OP_SUCCESS);
    EXPECT_EQ(lastSession, starts[3]);
    cdio_destroy(cdio);
}

// An enhanced CD is, to the player, its sound session; a pre-emphasised track keeps its flag.
TEST_F(DriveTest, EnhancedCdIsItsSoundSessionAsItsCueSheetTwinIs) {
    emulated::Disc disc = test_.disc();
    disc.tracks[1].preemphasis = true;
    disc.tracks[3].data = true;
    disc.tracks[3].session = 2;
    drive_->put_in(disc);
    use_drive();
    poll();
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    ASSERT_TRUE(toc);
    EXPECT_EQ(toc->tracks.size(), 3u);
    EXPECT_EQ(send_command("status CDaudio number of tracks wait"), (Reply{0, "3"}));
    // The sound ends where the first session's lead-out begins.
    const std::vector<std::int32_t> starts = disc.starts();
    EXPECT_EQ(toc->leadout, starts[2] + disc.tracks[2].sectors + emulated::LEAD_IN_FRAMES);
}

// --- The sound ------------------------------------------------------------------------------

TEST_F(DriveTest, EveryTrackIsHeardSampleForSampleInDiscOrderAndInAStoredOrder) {
    const struct {
        emulated::Timing timing;
        emulated::Faults faults;
        const char* what;
    } cases[] = {
        {{}, {}, "a drive that answers at once"},
        {{200ms, 1h, 150ms, 4}, {}, "a drive at 4x with a 150 ms seek"},
        {{}, {{}, 6}, "a drive whose reads land up to 6 samples off"},
    };
    const emulated::Disc disc = test_.disc();
    const std::vector<std::int32_t> starts = disc.starts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive_->set_timing(c.timing);
        drive_->set_faults(c.faults);
        drive_->put_in(disc);
        use_drive();
        poll();
        ASSERT_TRUE(cdaudio_drive().toc());
        const auto frame = [&](std::size_t track) { return starts[track] + 150; };

        // A late read of the disc's last sector runs into the lead-out, whose silence paranoia
        // cannot tell from the disc's: that many samples at the very end may be lost.
        const std::size_t lostAtEnd = static_cast<std::size_t>(c.faults.jitterSamples) * 4;
        const auto same = [&](std::string heard, std::string expected, std::size_t discEnd) {
            for (std::size_t i = discEnd - lostAtEnd; i < discEnd && i < heard.size(); ++i) {
                heard[i] = expected[i];
            }
            return heard == expected;
        };

        // The whole disc in one play, with no silence between the tracks.
        heard_play(frame(0), frame(4));
        drain_output();
        EXPECT_TRUE(same(output_->heard(), disc.sound, disc.sound.size()))
            << "the disc played is not its sound";
        EXPECT_EQ(output_->silence(), 0u);

        // Track by track in a stored order. A jittery drive is left out here: after a seek,
        // paranoia takes the first read as where the sound is, and one that landed off shifts
        // the whole play by as much (a limit of paranoia, not yet handled).
        if (c.faults.jitterSamples != 0) {
            mci_reset();
            support::deliver_posted();
            output_ = nullptr;
            continue;
        }
        std::string expected;
        std::size_t discEnd = 0; // where the last track ends in what is expected
        for (std::size_t track : {2u, 0u, 3u, 1u}) {
            heard_play(frame(track), frame(track + 1));
            expected +=
                disc.sound.substr(static_cast<std::size_t>(starts[track]) * SECTOR,
                                  static_cast<std::size_t>(disc.tracks[track].sectors) * SECTOR);
            discEnd = track == 3 ? expected.size() : discEnd;
        }
        drain_output();
        EXPECT_TRUE(same(output_->heard().substr(disc.sound.size()), expected, discEnd))
            << "the tracks played are not their sound";
        mci_reset();
        support::deliver_posted();
        output_ = nullptr;
    }
}

// A scratch: play goes on past it, and what paranoia gave up on is heard as silence, never
// as noise. It gives up on more than the scratch (the sectors read with it), within a read's
// span either side of it.
TEST_F(DriveTest, PlayGoesOnPastAScratchWhichIsHeardAsSilence) {
    const emulated::Disc disc = test_.disc();
    const std::vector<std::int32_t> starts = disc.starts();
    const std::int32_t scratch = starts[1] + 20;
    constexpr std::int32_t SCRATCH_SECTORS = 3;
    constexpr std::size_t READ_SPAN = 27 * SECTOR; // the most that paranoia reads at once
    emulated::Faults faults;
    faults.unreadable = {{scratch, scratch + SCRATCH_SECTORS}};
    drive_->set_faults(faults);
    drive_->put_in(disc);
    use_drive();
    poll();
    const support::TraceFile trace(dir() / "trace.txt");
    heard_play(starts[0] + 150, starts[4] + 150);
    drain_output();
    const std::string heard = output_->heard();
    ASSERT_EQ(heard.size(), disc.sound.size()) << "the play did not go on to the disc's end";

    std::size_t first = 0; // the stretch where what was heard is not the disc's sound
    while (first < heard.size() && heard[first] == disc.sound[first]) {
        ++first;
    }
    std::size_t end = heard.size();
    while (end > first && heard[end - 1] == disc.sound[end - 1]) {
        --end;
    }
    const std::size_t from = static_cast<std::size_t>(scratch) * SECTOR;
    const std::size_t to = from + static_cast<std::size_t>(SCRATCH_SECTORS) * SECTOR;
    EXPECT_LE(first, from) << "the scratch was heard";
    EXPECT_GE(end, to) << "the scratch was heard";
    EXPECT_GE(first + READ_SPAN, from);
    EXPECT_LE(end, to + READ_SPAN);
    EXPECT_EQ(heard.substr(first, end - first), std::string(end - first, '\0'))
        << "what could not be read is not silence";
    std::printf("a scratch of %d sectors is %zu sectors of silence\n", SCRATCH_SECTORS,
                (end - first) / SECTOR);

    // One line of the trace says so; nothing else of the drive or the sound is said.
    std::size_t said = 0;
    std::string lines = trace.text();
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t next = std::min(lines.find('\n', at), lines.size());
        const std::string_view line(lines.data() + at, next - at);
        if (line.starts_with("cdio\t") || line.starts_with("sound\t")) {
            ++said;
            EXPECT_NE(line.find("could not be read"), std::string_view::npos) << line;
        }
        at = next + 1;
    }
    EXPECT_EQ(said, 1u) << lines;
}

// A disc taken out, or the drive unplugged, while it plays: the play ends as interrupted, and
// the next poll finds the drive as empty as before the disc was put in.
TEST_F(DriveTest, ADiscTakenOutOrADriveUnpluggedWhilePlayingEndsThePlay) {
    const struct {
        void (emulated::EmulatedDrive::*fault)();
        const char* what;
    } cases[] = {
        {&emulated::EmulatedDrive::take_out, "the disc taken out"},
        {&emulated::EmulatedDrive::unplug, "the drive unplugged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive_.reset();
        bench_.reset();
        bench_.emplace();
        drive_.emplace(*bench_, "sr0");
        use_drive();
        poll();
        const Reply empty = send_command("status CDaudio number of tracks wait");
        drive_->set_timing({0ms, 1h, 0ms, 1}); // 1x: the play lasts seconds
        const emulated::Disc disc = test_.disc();
        drive_->put_in(disc);
        poll();
        std::atomic<std::optional<PlayEnd>*> ended = nullptr;
        std::optional<PlayEnd> end;
        ASSERT_TRUE(cdaudio_drive().play(150, disc.leadout() + 150, [&](PlayEnd e) {
            end = e;
            ended = &end;
        }));
        ASSERT_TRUE(drive_->await_request("READ CD", 10s));
        ((*drive_).*c.fault)();
        poll();
        EXPECT_EQ(send_command("status CDaudio ready wait"), (Reply{0, "FALSE"}));
        EXPECT_EQ(send_command("status CDaudio number of tracks wait"), empty);
        EXPECT_TRUE(pm_process_events_until([&] { return ended.load() != nullptr; }, 10000))
            << "the play never ended";
        if (ended.load() != nullptr) {
            EXPECT_EQ(end, PlayEnd::Interrupted);
        }
        mci_reset();
        support::deliver_posted();
        output_ = nullptr;
    }
}

// With no drive named, the first drive that libcdio finds is the player's; SPINDLE_CDAUDIO
// names another.
TEST_F(DriveTest, TheDefaultIsTheFirstDriveAndTheSettingChoosesAnother) {
    emulated::EmulatedDrive second(*bench_, "sr1");
    drive_->put_in(test_.disc());
    DriveDisc other;
    other.sectors = {40, 50};
    other.titles = {"A", "B"};
    second.put_in(other.disc());
    const struct {
        const char* setting;
        const char* tracks;
    } cases[] = {{nullptr, "4"}, {"/dev/sr1", "2"}, {"/dev/sr0", "4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "no setting");
        const std::shared_ptr<CdDrive> chosen = cdio_drive_choice(c.setting);
        ASSERT_TRUE(chosen) << "no drive found";
        mci_use_drive(chosen);
        poll();
        EXPECT_EQ(send_command("status CDaudio number of tracks wait"), (Reply{0, c.tracks}));
        mci_reset();
        support::deliver_posted();
    }
    EXPECT_EQ(second.unknown(), "");
}

// The default drive is searched for off the window thread: while the first candidate never
// answers, the device answers at once as an empty drive; once the kernel gives up on that drive
// (here it is unplugged), the search goes on to the second, whose disc is read in.
TEST_F(DriveTest, TheDefaultSearchNeverHoldsTheWindowAndGoesOnPastADriveThatNeverAnswers) {
    emulated::Faults silent;
    silent.silent = true;
    drive_->set_faults(silent);
    emulated::EmulatedDrive second(*bench_, "sr1");
    second.put_in(test_.disc());
    mci_use_drive(cdio_drive_choice(nullptr));
    // libcdio asks each candidate for its capabilities.
    ASSERT_TRUE(drive_->await_request("CDROM_GET_CAPABILITY", std::chrono::seconds(20)))
        << "the search never asked the first drive";

    EXPECT_EQ(send_command("status cdaudio ready"), (Reply{0, "FALSE"}));
    EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
    EXPECT_EQ(send_command("set CDaudio door open wait").rc, 0u);
    EXPECT_NE(send_command("play CDaudio wait").rc, 0u);
    EXPECT_TRUE(cdaudio_drive().loading()) << "the search ended on a drive that never answered";

    drive_->unplug();
    poll();
    EXPECT_EQ(send_command("status CDaudio number of tracks wait"), (Reply{0, "4"}));
    mci_reset();
    support::deliver_posted();
    EXPECT_EQ(second.unknown(), "");
}

// --- The tray and the poll ----------------------------------------------------------------

TEST_F(DriveTest, ATrayClosedByHandWithANewDiscIsANewDiscAtTheNextPoll) {
    drive_->put_in(test_.disc());
    use_drive();
    poll();
    EXPECT_EQ(send_command("status CDaudio number of tracks wait"), (Reply{0, "4"}));

    drive_->take_out();
    poll();
    EXPECT_EQ(send_command("status CDaudio ready wait"), (Reply{0, "FALSE"}));

    DriveDisc other;
    other.sectors = {40, 50};
    other.titles = {"A", "B"};
    drive_->put_in(other.disc());
    poll();
    EXPECT_EQ(send_command("status CDaudio number of tracks wait"), (Reply{0, "2"}));

    // The same disc taken out and put back while nobody looked is read again.
    drive_->open_tray();
    drive_->close_tray();
    const std::size_t before = drive_->request_count();
    poll();
    const std::vector<emulated::Request> log = drive_->requests();
    EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                            [](const emulated::Request& r) { return r.reads_disc(); }))
        << "a changed medium was not read again";
}

// The kernel refuses CDROMEJECT while another descriptor holds the drive (the poll keeps one
// open): libcdio then ejects with START STOP UNIT. The door is never locked.
TEST_F(DriveTest, OpeningTheDoorEjectsAndTheDoorIsNeverLocked) {
    drive_->put_in(test_.disc());
    use_drive();
    poll();
    EXPECT_EQ(send_command("set CDaudio door open wait"), (Reply{0, ""}));
    EXPECT_TRUE(pm_process_events_until([this] { return drive_->tray_open(); }, 10000))
        << "the tray never opened";
    EXPECT_TRUE(drive_->await_request("CDROMEJECT", 10s));
    EXPECT_FALSE(drive_->door_locked());
    poll();
    EXPECT_EQ(send_command("status CDaudio ready wait"), (Reply{0, "FALSE"}));
}

// The player's poll (the identity, and the texts while the disc has no record) on an unchanged
// disc never reads the disc: the drive is asked for its status and whether the medium changed,
// once a poll, however many commands the poll sends. The figures are printed for the record.
TEST_F(DriveTest, APollOfAnUnchangedDiscAsksTheDriveTwoThingsAndNeverReadsIt) {
    const struct {
        std::size_t tracks;
        const char* what;
    } cases[] = {{4, "a 4-track disc"}, {99, "a 99-track CD-TEXT disc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveDisc many;
        many.sectors.assign(c.tracks, 20);
        many.titles.clear();
        for (std::size_t i = 0; i < c.tracks; ++i) {
            many.titles.push_back("Track " + std::to_string(i + 1));
        }
        drive_->put_in(many.disc());
        use_drive();
        poll();
        char identity[IDENTITY_SIZE];
        ASSERT_EQ(cd_string(identity), static_cast<std::int32_t>(c.tracks));
        ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
        const std::size_t loaded = drive_->request_count();
        constexpr int POLLS = 3;
        for (int i = 0; i < POLLS; ++i) {
            char titles[MAX_SONGS][TITLE_SIZE] = {};
            char artist[TITLE_SIZE] = {};
            char album[TITLE_SIZE] = {};
            const std::size_t before = drive_->request_count();
            cd_string(identity);
            EXPECT_TRUE(cd_text(static_cast<std::int32_t>(c.tracks), titles, artist, album));
            // The window goes back to its queue between polls, where the look's answer comes.
            EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
            EXPECT_LE(drive_->request_count() - before, 2u);
        }
        const std::vector<emulated::Request> log = drive_->requests();
        std::printf("%s: %zu requests to the drive to read it in, %zu per poll of it\n", c.what,
                    loaded, (log.size() - loaded) / POLLS);
        for (std::size_t i = loaded; i < log.size(); ++i) {
            EXPECT_TRUE(log[i].name == "CDROM_DRIVE_STATUS" || log[i].name == "CDROM_MEDIA_CHANGED")
                << "a poll sent " << log[i].name;
        }
        mci_reset();
        support::deliver_posted();
    }
}

// The disc stays open in the sound worker from play to play: a play of another track (a track
// change, a seek) reads on through the same paranoia, never opening the disc again, and the
// command looks at the drive once.
// The READ CD requests from the `from`th on that read any of the disc's frames [first, end).
std::size_t reads_within(const std::vector<emulated::Request>& log, std::size_t from,
                         std::int32_t first, std::int32_t end) {
    std::size_t reads = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
        std::int32_t lba = 0;
        std::int32_t count = 0;
        if (log[i].name == "READ CD" &&
            std::sscanf(log[i].detail.c_str(), "lba %d count %d", &lba, &count) == 2 &&
            lba + 150 < end && lba + 150 + count > first) {
            ++reads;
        }
    }
    return reads;
}

// The track the player names as its next (a cue) is read while the one before is heard, on a
// slow drive too, and its play goes on from what was read: the drive is not asked for it
// again. A play that is not the cued one is heard as itself.
TEST_F(DriveTest, ACuedTrackIsReadAheadAndItsPlayGoesOnFromWhatWasRead) {
    const emulated::Disc disc = test_.disc();
    const std::vector<std::int32_t> starts = disc.starts();
    drive_->set_timing({200ms, 1h, 150ms, 4});
    drive_->put_in(disc);
    use_drive();
    poll();
    const auto frame = [&](std::size_t track) { return starts[track] + 150; };
    const auto sound_of = [&](std::size_t track) {
        return disc.sound.substr(static_cast<std::size_t>(starts[track]) * SECTOR,
                                 static_cast<std::size_t>(disc.tracks[track].sectors) * SECTOR);
    };

    // Track 3, then track 1 across the disc, cued while track 3 plays.
    heard_play(frame(2), frame(3), std::pair{frame(0), frame(1)});
    ASSERT_TRUE(pm_process_events_until(
        [&] { return reads_within(drive_->requests(), 0, frame(1) - 1, frame(1)) > 0; }, 20000))
        << "the cued track was never read";
    const std::size_t cuedPlay = drive_->request_count();
    heard_play(frame(0), frame(1));
    EXPECT_EQ(reads_within(drive_->requests(), cuedPlay, frame(0), frame(1)), 0u)
        << "the cued track was read again for its play";

    // Track 4 with track 2 cued, then track 1 after all: what was read of track 2 is not heard.
    heard_play(frame(3), disc.leadout() + 150, std::pair{frame(1), frame(2)});
    heard_play(frame(0), frame(1));
    drain_output();
    const std::string expected = sound_of(2) + sound_of(0) + sound_of(3) + sound_of(0);
    EXPECT_TRUE(output_->heard() == expected) << "the tracks played are not their sound";
    EXPECT_EQ(output_->silence(), 0u);
}

TEST_F(DriveTest, APlayOfAnotherTrackReadsOnWithoutOpeningTheDiscAgain) {
    const emulated::Disc disc = test_.disc();
    const std::vector<std::int32_t> starts = disc.starts();
    drive_->put_in(disc);
    use_drive();
    poll();
    heard_play(starts[0] + 150, starts[1] + 150);
    const std::size_t before = drive_->request_count();
    cdaudio_drive().refresh(); // as the play command does
    heard_play(starts[2] + 150, starts[3] + 150);
    ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
    const std::vector<emulated::Request> log = drive_->requests();
    std::size_t looks = 0;
    std::size_t reads = 0;
    for (std::size_t i = before; i < log.size(); ++i) {
        if (log[i].name == "READ CD") {
            ++reads;
        } else if (log[i].name == "CDROM_DRIVE_STATUS") {
            ++looks;
        } else {
            EXPECT_EQ(log[i].name, "CDROM_MEDIA_CHANGED") << "the disc was opened again";
        }
    }
    EXPECT_LE(looks, 1u);
    std::printf("a track change: %zu requests (%zu reads)\n", log.size() - before, reads);
}

} // namespace
