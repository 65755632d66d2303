// Files that are not what their names promise, behind the "CDaudio" device: damaged .toc and
// .nrg images, pipes, devices and folders in place of images and sim: files, and sheets too
// large to be cue sheets. Each is an empty drive, at once, and the player lives on.
#include "device_commands.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/disc_source.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/pm/seams.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <cdio/logging.h>

#include <cstdlib>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace support;

namespace {

class HostileFileTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The settings name images, as the program's would.
        mci_install_drive_choice(cdio_drive_choice);
    }
    void TearDown() override {
        mci_reset();
        TempDirTest::TearDown();
    }

    // Chooses `setting` as the drive and asks it for its disc, as the player does once the
    // disc has been read in.
    std::string tracks_behind(const std::string& setting) {
        mci_use_drive(drive_from_environment(setting.c_str()));
        send_command("open CDaudio shareable wait").answer;
        EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
        return send_command("status CDaudio number of tracks wait").answer;
    }
};

struct ImageCase {
    const char* name;
    std::string bytes;
};

// A Nero image whose one chunk, after 64 bytes of nothing, is `chunk`.
std::string nrg_with(const std::string& chunk) {
    return std::string(64, '\0') + chunk + std::string("END!\0\0\0\0", 8) + "NER5" +
           std::string("\0\0\0\0\0\0\0\x40", 8);
}

// Images that libcdio gives up on, some with a failed check of its own, which its own
// handler answers by ending the program.
TEST_F(HostileFileTest, DamagedTocAndNrgImagesAreNoDisc) {
    write_file("audio.bin", std::string(2352 * 10, '\0'));
    const std::vector<ImageCase> cases = {
        {"unknown.toc", "CD_DA\nTRACK AUDIO\nNO_SUCH_KEYWORD 12\n"},
        {"too_long.toc", "CD_DA\nTRACK AUDIO\nFILE \"audio.bin\" 0 99:00:00\n"},
        {"missing.toc", "CD_DA\nTRACK AUDIO\nFILE \"nowhere.bin\" 0\n"},
        {"garbage.toc", std::string("\x01\x02 TRACK {{{ \"", 14)},
        {"empty.nrg", ""},
        {"short.nrg", std::string("NER5\0\0\0\0\0\0\0\x0c", 12)},
        {"outside.nrg", std::string(100, 'x') + "NER5" + std::string("\0\0\0\0\0\0\x10\0", 8)},
        // Chunks of a length that libcdio checks with an assertion.
        {"sinf.nrg", nrg_with(std::string("SINF\0\0\0\x08", 8) + std::string(8, '\0'))},
        {"etnf.nrg", nrg_with(std::string("ETNF\0\0\0\x07", 8) + std::string(7, '\0'))},
        {"cuex.nrg", nrg_with(std::string("CUEX\0\0\0\x05", 8) + std::string(5, '\0'))},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.bytes);
        tracks_behind(c.name);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    }
}

// Errors and failed checks that libcdio reports go to stderr and the trace, and the program
// goes on.
TEST_F(HostileFileTest, LibcdioErrorsAreReportedAndNeverEndTheProgram) {
    const TraceFile trace("trace.txt");
    drive_from_environment("none.toc");
    testing::internal::CaptureStderr();
    cdio_log(CDIO_LOG_ERROR, "an error of the library");
    cdio_log(CDIO_LOG_ASSERT, "a failed check");
    cdio_log(CDIO_LOG_WARN, "a warning");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("libcdio: an error of the library"), std::string::npos);
    EXPECT_NE(err.find("libcdio: a failed check"), std::string::npos);
    EXPECT_EQ(err.find("a warning"), std::string::npos);
    // The drive's own lines (a missing `.toc` says so as a rip) are not the library's.
    std::string libraryLines;
    std::istringstream lines(trace.text());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("cdio\t")) {
            libraryLines += line + '\n';
        }
    }
    EXPECT_EQ(libraryLines, "cdio\tan error of the library\ncdio\ta failed check\n");
}

// Names that are no files: a pipe would block the first read, a device never ends, a folder
// cannot be read. Each is an empty drive at once.
TEST_F(HostileFileTest, PipesDevicesAndFoldersAreNoDisc) {
    write_file("audio.bin", std::string(2352 * 10, '\0'));
    for (const char* name : {"disc.cue", "disc.toc", "disc.nrg", "disc.txt"}) {
        SCOPED_TRACE(name);
        const std::string setting = std::string(name) == "disc.txt" ? "sim:disc.txt" : name;
        ASSERT_EQ(::mkfifo(name, 0600), 0);
        tracks_behind(setting);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        fs::remove(name);
        fs::create_symlink("/dev/zero", name);
        tracks_behind(setting);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        fs::remove(name);
        fs::create_directory(name);
        tracks_behind(setting);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        fs::remove(name);
    }
}

// Discs opened at once on two threads, as a load's thread and the sound worker do, while
// libcdio complains of damaged images on both: each open keeps its own outcome, and libcdio's
// log, which refuses a message sent while another one is being sent, never sees two at once.
TEST_F(HostileFileTest, DiscsOpenedOnTwoThreadsAtOnceKeepTheirOwnOutcome) {
    write_file("good.bin", std::string(2352 * 75, '\0'));
    write_file("good.cue", "FILE \"good.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    write_file("bad.nrg", nrg_with(std::string("SINF\0\0\0\x08", 8) + std::string(8, '\0')));
    write_file("worse.nrg", nrg_with(std::string("ETNF\0\0\0\x07", 8) + std::string(7, '\0')));
    const auto wrong_outcomes = [](std::vector<DiscSource> sources) {
        int wrong = 0;
        for (int i = 0; i < 300; ++i) {
            for (const DiscSource& source : sources) {
                const DiscHandle cdio = open_disc(source);
                const bool opens = source.kind == DiscSource::Kind::CueSheet;
                if (read_layout(cdio.get()).has_value() != opens) {
                    ++wrong;
                }
            }
        }
        return wrong;
    };
    const DiscSource good{DiscSource::Kind::CueSheet, (dir() / "good.cue").string()};
    const DiscSource bad{DiscSource::Kind::NrgImage, (dir() / "bad.nrg").string()};
    const DiscSource worse{DiscSource::Kind::NrgImage, (dir() / "worse.nrg").string()};
    testing::internal::CaptureStderr(); // libcdio's complaints
    std::future<int> one =
        std::async(std::launch::async, wrong_outcomes, std::vector<DiscSource>{good, bad});
    std::future<int> other =
        std::async(std::launch::async, wrong_outcomes, std::vector<DiscSource>{worse, good});
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(other.get(), 0);
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints.find("should not be reached"), std::string::npos) << complaints;
}

// A cue sheet is a page of text: a file of more than 1 MiB is not read as one.
TEST_F(HostileFileTest, ACueSheetOverOneMebibyteIsNoDisc) {
    write_file("disc.bin", std::string(2352 * 10, '\0'));
    const std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    write_file("disc.cue", sheet);
    EXPECT_EQ(tracks_behind("disc.cue"), "1");
    write_file("disc.cue", sheet + std::string(1024 * 1024, ' '));
    tracks_behind("disc.cue");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
}

// A raw image whose size would make the disc longer than its time can name (a sparse file of
// terabytes costs nothing to make) is no disc, said once, rather than a count that wraps.
TEST_F(HostileFileTest, ARipLongerThanADiscCanBeIsNoDisc) {
    const std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    write_file("disc.cue", sheet);
    for (const std::uintmax_t sectors : {100ULL * 60 * 75, 1ULL << 32}) {
        SCOPED_TRACE(sectors);
        write_file("disc.bin", "");
        fs::resize_file("disc.bin", sectors * 2352);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_rip(dir() / "disc.cue").rip);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("longer than a disc can be"), std::string::npos) << said;
    }
    fs::resize_file("disc.bin", (100ULL * 60 * 75 - 150) * 2352); // as long as a disc can be
    EXPECT_TRUE(load_rip(dir() / "disc.cue").rip);
}

// Sheets that libcue reads badly: sheets a fuzzer found that crashed it in a long-lived process,
// a sheet ending in a bare TITLE (which left libcue's scanner waiting for the title's text at the
// start of the next sheet), lines of garbage, and more tracks than a disc holds. Read again and
// again, as a poll would, each is no disc with one line saying so, leaks nothing and leaves the
// next sheet read whole: its first line is not lost.
TEST_F(HostileFileTest, SheetsLibcueReadsBadlyAreNoDiscAgainAndAgainAndLeaveTheNextWhole) {
    const fs::path regressions = fs::path(SPINDLE_FIXTURES) / "regressions";
    std::vector<fs::path> sheets;
    for (int i = 1; i <= 6; ++i) {
        sheets.push_back(regressions / ("sheet-" + std::to_string(i) + ".cue"));
    }
    write_file("bare_title.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 "
                                 "00:00:00\nTITLE");
    std::string garbage;
    for (int i = 0; i < 2000; ++i) {
        garbage += "\x01\x02 nothing a sheet has " + std::to_string(i) + "\n";
    }
    write_file("garbage.cue", garbage);
    std::string many = "FILE \"disc.bin\" BINARY\n";
    for (int i = 1; i <= 20000; ++i) {
        many += "  TRACK " + std::to_string(i) +
                " AUDIO\n    INDEX 01 00:00:" + std::to_string(i % 75) + "\n";
    }
    write_file("many.cue", many);
    for (const char* name : {"bare_title.cue", "garbage.cue", "many.cue"}) {
        sheets.push_back(dir() / name);
    }
    write_file("disc.bin", std::string(2352 * 10, '\0'));
    write_file("good.cue", "PERFORMER \"First Line\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 "
                           "AUDIO\n    INDEX 01 00:00:00\n");
    for (int round = 0; round < 3; ++round) {
        for (const fs::path& sheet : sheets) {
            SCOPED_TRACE(sheet.filename().string());
            testing::internal::CaptureStderr();
            EXPECT_FALSE(load_rip(sheet).rip);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(said.rfind("spindle: /", 0), 0u) << said;
            const RipLoad good = load_rip(dir() / "good.cue");
            ASSERT_TRUE(good.rip);
            ASSERT_TRUE(good.rip->text);
            EXPECT_EQ(good.rip->text->performer, "First Line");
        }
    }
}

} // namespace
