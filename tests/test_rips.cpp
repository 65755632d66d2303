// Rips as discs: cue sheets with one WAV, FLAC or raw file per track, or one FLAC, WAV or raw
// image of the whole disc (little- or big-endian), and .toc images, made at test time. The track
// list and the identity follow the sheet and the files' lengths; the sound played is the files'
// own, sample for sample (a WAV's header never heard, a 24-bit file converted); a damaged rip is no
// disc, said once on stderr and in the trace, with the file and the reason.
#include "device_commands.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/disc_id.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "simulated_image.h"
#include "sound_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using support::send_command;

namespace {

constexpr std::size_t SECTOR = sound::SECTOR;
constexpr std::size_t SAMPLE = sound::FRAME_BYTES;

// Noise of `sectors` sectors less `shortBy` samples: no whole number of sectors.
std::string uneven_noise(std::int32_t sectors, std::size_t shortBy, std::uint32_t seed) {
    std::string samples = sound::noise(sectors, seed);
    samples.resize(samples.size() - shortBy * SAMPLE);
    return samples;
}

std::string padded(std::string samples) {
    samples.resize((samples.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    return samples;
}

std::string msf(std::int32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 75 / 60, frames / 75 % 60,
                  frames % 75);
    return text;
}

// The test disc: track 1 of 53 sectors, a pregap of 30 sectors before track 2 (in track 2's
// file when each track has one), track 2 of 143 sectors, track 3 of 68; each file a few
// samples short of its last sector.
struct TestDisc {
    std::vector<std::string> files = {uneven_noise(53, 100, 1), uneven_noise(173, 7, 2),
                                      uneven_noise(68, 300, 3)};
    std::vector<std::int32_t> starts = {150, 233, 376};
    std::vector<std::int32_t> lengths = {83, 143, 68};
    std::int32_t leadout = 444;
    // Everything the disc holds from track 1 on, as heard.
    std::string sound() const { return padded(files[0]) + padded(files[1]) + padded(files[2]); }
};

const char* const SHEET_HEAD = "PERFORMER \"The Band\"\nTITLE \"The Album\"\n";

// A sheet with one file per track, the files named 01.EXT to 03.EXT.
std::string sheet_per_track(const std::string& extension) {
    return std::string(SHEET_HEAD) + "FILE \"01." + extension +
           "\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
           "FILE \"02." +
           extension +
           "\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:00:00\n"
           "    INDEX 01 00:00:30\nFILE \"03." +
           extension + "\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:00\n";
}

// A sheet of one image of the whole disc.
std::string sheet_of_image(const std::string& name) {
    return std::string(SHEET_HEAD) + "FILE \"" + name +
           "\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:00:53\n    INDEX 01 00:01:08\n"
           "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:03:01\n";
}

// The samples with the bytes of each 16-bit value swapped: big-endian.
std::string swapped(std::string samples) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        std::swap(samples[i], samples[i + 1]);
    }
    return samples;
}

// A FILE line of `sheet` given another file and type: `from` (name and type as written) becomes
// `to`.
std::string renamed(std::string sheet, const std::string& from, const std::string& to) {
    const std::size_t at = sheet.find(from);
    return at == std::string::npos ? sheet : sheet.replace(at, from.size(), to);
}

class RipTest : public support::TempDirTest {
  protected:
    void TearDown() override {
        mci_reset();
        support::deliver_posted();
        support::TempDirTest::TearDown();
    }

    // Writes the rip: one file per track, or one image, in the format of `extension`.
    fs::path write_rip(bool perTrack, const std::string& extension,
                       const std::vector<std::string>& extra = {}) {
        const fs::path cue = dir() / "disc.cue";
        if (perTrack) {
            for (std::size_t i = 0; i < disc_.files.size(); ++i) {
                EXPECT_TRUE(sound::encode(disc_.files[i],
                                          dir() / ("0" + std::to_string(i + 1) + "." + extension),
                                          extra));
            }
            support::write_file(cue, sheet_per_track(extension));
        } else {
            const std::string image =
                padded(disc_.files[0]) + padded(disc_.files[1]) + disc_.files[2];
            EXPECT_TRUE(sound::encode(image, dir() / ("image." + extension), extra));
            support::write_file(cue, sheet_of_image("image." + extension));
        }
        return cue;
    }

    // The drive's table of contents is the test disc's: its three tracks where the sheet puts
    // them, each as long as its sound.
    void expect_toc_of_disc() {
        const std::optional<DiscToc> toc = cdaudio_drive().toc();
        ASSERT_TRUE(toc);
        ASSERT_EQ(toc->tracks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(toc->tracks[i].start, disc_.starts[i]) << "track " << i + 1;
            EXPECT_EQ(toc->tracks[i].length, disc_.lengths[i]) << "track " << i + 1;
        }
    }

    // Puts the rip in the drive, heard through a simulated output.
    void use_rip(const fs::path& cue) { support::use_simulated_image(cue, output_); }

    // The drive holds the test disc: its identity, and the texts of its sheet.
    void expect_identity_and_texts() const {
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
        EXPECT_EQ(send_command("status CDaudio length wait").answer, msf(disc_.leadout - 150));
        const std::optional<DiscText> text = cdaudio_drive().disc_text();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->performer, "The Band");
        EXPECT_EQ(text->title, "The Album");
        EXPECT_EQ(text->tracks, (std::vector<std::string>{"One", "Two", "Three"}));
    }

    // The drive is emptied and the rip's files removed, for the next case.
    void take_the_rip_away() {
        mci_reset();
        for (const auto& entry : fs::directory_iterator(dir())) {
            fs::remove(entry.path());
        }
    }

    // Everything from track 1 to the lead-out, played by the drive.
    std::string heard_whole_disc() {
        std::atomic<bool> ended = false;
        const std::int32_t leadout = cdaudio_drive().toc().value().leadout;
        if (!cdaudio_drive().play(150, leadout, [&ended](PlayEnd) { ended = true; })) {
            return "the drive would not play";
        }
        for (int step = 0; step < 10000 && (!ended || output_->stream_open()); ++step) {
            output_->settle();
            output_->advance(SECTOR);
        }
        return output_->heard();
    }

    TestDisc disc_;
    SimulatedOutput* output_ = nullptr; // the drive's, once it plays
};

// --- The disc ------------------------------------------------------------------------------

TEST_F(RipTest, TracksLengthsIdentityAndSoundFollowTheSheetAndTheFiles) {
    const struct {
        bool perTrack;
        std::string extension;
        std::vector<std::string> extra;
        const char* what;
    } cases[] = {
        {true, "wav", {}, "one WAV per track"},
        {true, "flac", {}, "one FLAC per track"},
        {true, "flac", {"-b", "24"}, "one 24-bit FLAC per track"},
        {false, "flac", {}, "a FLAC image"},
        {false, "wav", {}, "a WAV image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cue = write_rip(c.perTrack, c.extension, c.extra);
        use_rip(cue);
        expect_identity_and_texts();
        expect_toc_of_disc();

        const std::string expected = disc_.sound();
        EXPECT_TRUE(heard_whole_disc() == expected) << "the disc played is not the files' sound";

        const RipLoad loaded = load_rip(cue);
        ASSERT_TRUE(loaded.rip);
        const DiscSource source{DiscSource::Kind::Rip, cue.string(), loaded.rip->map};

        // Reads out of order land on the same samples: a later track, back into the middle
        // of an earlier one, back to the start.
        SectorReader reader(source);
        for (const auto& [first, count] : std::vector<std::pair<std::int32_t, std::int32_t>>{
                 {376, 68}, {300, 10}, {150, 83}, {233, 143}}) {
            std::string read(static_cast<std::size_t>(count) * SECTOR, '?');
            ASSERT_TRUE(reader.read(first, count, reinterpret_cast<unsigned char*>(read.data())));
            EXPECT_TRUE(read == expected.substr(static_cast<std::size_t>(first - 150) * SECTOR,
                                                read.size()))
                << "sectors from " << first;
        }
        take_the_rip_away();
    }
}

TEST_F(RipTest, AMonoFileIsHeardAtItsOwnLevelOnBothSides) {
    std::string mono = uneven_noise(20, 3, 9).substr(0, (20 * 588 - 3) * 2); // as 16-bit mono
    std::string stereo;
    for (std::size_t i = 0; i + 1 < mono.size(); i += 2) {
        stereo += mono.substr(i, 2) + mono.substr(i, 2);
    }
    const fs::path raw = dir() / "mono.raw";
    support::write_file(raw, mono);
    ASSERT_EQ(sound::run_program({"sox", "-D", "-t", "raw", "-r", "44100", "-e", "signed", "-b",
                                  "16", "-c", "1", "-L", raw.string(), (dir() / "m.wav").string()}),
              0);
    support::write_file(dir() / "m.cue",
                        "FILE \"m.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    const RipLoad loaded = load_rip(dir() / "m.cue");
    ASSERT_TRUE(loaded.rip);
    EXPECT_EQ(loaded.rip->layout.toc.leadout, 150 + 20);
    SectorReader reader(DiscSource{DiscSource::Kind::Rip, "m.cue", loaded.rip->map});
    std::string read(20 * SECTOR, '?');
    ASSERT_TRUE(reader.read(150, 20, reinterpret_cast<unsigned char*>(read.data())));
    EXPECT_TRUE(read == padded(stereo));
}

// A sheet as other programs write it: a byte-order mark, lower-case keywords, CRLF.
TEST_F(RipTest, ASheetWithLowerCaseKeywordsCrlfAndAByteOrderMarkIsReadAlike) {
    const fs::path cue = write_rip(true, "wav");
    std::string sheet = "\xEF\xBB\xBF";
    for (const char c : sheet_per_track("wav")) {
        sheet += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const char* keyword : {"PERFORMER", "TITLE", "FILE", "WAVE", "TRACK", "AUDIO", "INDEX"}) {
        std::string lower(keyword);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (std::size_t at = 0; (at = sheet.find(keyword, at)) != std::string::npos;) {
            sheet.replace(at, lower.size(), lower);
        }
    }
    support::write_file(cue, sheet);
    use_rip(cue);
    expect_identity_and_texts();
}

// FILE names as ripping programs on other systems write them, each found in the sheet's folder:
// the image is written as `onDisk` (folders made), the sheet at `sheetAt` names it `named`.
TEST_F(RipTest, FileNamesWrittenElsewhereAreFoundBesideTheSheet) {
    const struct {
        const char* what;
        const char* named;
        const char* onDisk;
        const char* sheetAt;
    } cases[] = {
        {"another letter case", "IMAGE.Flac", "image.flac", "disc.cue"},
        {"an absolute Windows path", "C:\\Music\\Band\\image.flac", "image.flac", "disc.cue"},
        {"a backslash folder", "audio\\image.flac", "audio/image.flac", "disc.cue"},
        {"a backslash folder that is not here", "audio\\image.flac", "image.flac", "disc.cue"},
        {"a Windows path in another case", "D:\\RIPS\\IMAGE.FLAC", "image.flac", "disc.cue"},
        {"a name that is nowhere: the sheet's own", "Track list.flac", "disc.flac", "disc.cue"},
        {"the sheet in a folder of its own", "../image.flac", "image.flac", "sheets/disc.cue"},
    };
    const fs::path source = dir() / "source";
    fs::create_directory(source);
    ASSERT_TRUE(sound::encode(padded(disc_.files[0]) + padded(disc_.files[1]) + disc_.files[2],
                              source / "i.flac"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = dir() / "rip" / c.onDisk;
        const fs::path cue = dir() / "rip" / c.sheetAt;
        fs::create_directories(image.parent_path());
        fs::create_directories(cue.parent_path());
        fs::copy_file(source / "i.flac", image);
        support::write_file(cue, sheet_of_image(c.named));
        use_rip(cue);
        expect_identity_and_texts();
        mci_reset();
        fs::remove_all(dir() / "rip");
    }
}

// A raw image named as other systems write it is found the same way, and read by libcdio.
TEST_F(RipTest, RawImageNamesWrittenElsewhereAreFoundBesideTheSheet) {
    const struct {
        const char* what;
        const char* named;
        const char* onDisk;
    } cases[] = {
        {"another letter case", "RANGE.BIN", "range.bin"},
        {"an absolute Windows path", "C:\\Rips\\range.bin", "range.bin"},
        {"a backslash folder", "audio\\range.bin", "audio/range.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories((dir() / c.onDisk).parent_path());
        support::write_file(dir() / c.onDisk, disc_.sound());
        std::string sheet = sheet_of_image(c.named);
        sheet.replace(sheet.find("WAVE"), 4, "BINARY");
        support::write_file(dir() / "disc.cue", sheet);
        use_rip(dir() / "disc.cue");
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
        EXPECT_EQ(send_command("status CDaudio length wait").answer, msf(disc_.leadout - 150));
        EXPECT_TRUE(heard_whole_disc() == disc_.sound());
        mci_reset();
        fs::remove_all(dir() / "audio");
        take_the_rip_away();
    }
    // A name that is nowhere: the image of the sheet's own name with the extension written, not
    // a rip of another kind beside it.
    support::write_file(dir() / "disc.bin", disc_.sound());
    ASSERT_TRUE(sound::encode(sound::noise(20, 5), dir() / "disc.flac"));
    support::write_file(dir() / "disc.cue",
                        renamed(sheet_of_image("C:\\Rips\\gone.bin"), "WAVE", "BINARY"));
    use_rip(dir() / "disc.cue");
    EXPECT_EQ(send_command("status CDaudio length wait").answer, msf(disc_.leadout - 150));
}

// Raw images read as they lie, without FFmpeg: one image big-endian (MOTOROLA), one raw file
// per track, raw files beside decoded ones; and a WAV called BINARY decoded, its header never
// heard. The disc is the files' sound, sample for sample.
TEST_F(RipTest, RawFilesOfEveryKindPlayAsTheDisc) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // name and contents
        std::string sheet;
    } cases[] = {
        {"a big-endian image",
         {{"image.bin", swapped(disc_.sound())}},
         renamed(sheet_of_image("image.bin"), "WAVE", "MOTOROLA")},
        {"one raw file per track",
         {{"01.bin", padded(disc_.files[0])},
          {"02.bin", padded(disc_.files[1])},
          {"03.bin", padded(disc_.files[2])}},
         renamed(renamed(renamed(sheet_per_track("bin"), "01.bin\" WAVE", "01.bin\" BINARY"),
                         "02.bin\" WAVE", "02.bin\" BINARY"),
                 "03.bin\" WAVE", "03.bin\" BINARY")},
        {"a WAV image that the sheet calls BINARY",
         {},
         renamed(sheet_of_image("image.wav"), "WAVE", "BINARY")},
        {"raw files beside a decoded one",
         {{"01.bin", padded(disc_.files[0])}, {"03.bin", swapped(padded(disc_.files[2]))}},
         renamed(renamed(renamed(sheet_per_track("bin"), "01.bin\" WAVE", "01.bin\" BINARY"),
                         "02.bin\" WAVE", "02.flac\" WAVE"),
                 "03.bin\" WAVE", "03.bin\" MOTOROLA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, contents] : c.files) {
            support::write_file(dir() / name, contents);
        }
        if (c.sheet.find("02.flac") != std::string::npos) {
            ASSERT_TRUE(sound::encode(disc_.files[1], dir() / "02.flac"));
        }
        if (c.sheet.find("image.wav") != std::string::npos) {
            ASSERT_TRUE(
                sound::encode(padded(disc_.files[0]) + padded(disc_.files[1]) + disc_.files[2],
                              dir() / "image.wav"));
        }
        support::write_file(dir() / "disc.cue", c.sheet);
        use_rip(dir() / "disc.cue");
        expect_identity_and_texts();
        const std::optional<DiscToc> toc = cdaudio_drive().toc();
        ASSERT_TRUE(toc);
        ASSERT_EQ(toc->tracks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(toc->tracks[i].start, disc_.starts[i]) << "track " << i + 1;
        }
        EXPECT_TRUE(heard_whole_disc() == disc_.sound()) << "the disc played is not the files'";
        take_the_rip_away();
    }
}

// A .toc names its files from its own folder, wherever the player was started; its raw samples
// are big-endian, as cdrdao writes them.
TEST_F(RipTest, ATocInAnotherFolderPlaysItsBigEndianImage) {
    const fs::path folder = dir() / "images" / "disc";
    fs::create_directories(folder);
    support::write_file(folder / "data.bin", swapped(disc_.sound()));
    // The pregap before track 2 is the end of track 1, as a .toc without START lines says.
    support::write_file(folder / "disc.toc", "CD_DA\n"
                                             "TRACK AUDIO\nFILE \"data.bin\" 0 00:01:08\n"
                                             "TRACK AUDIO\nFILE \"data.bin\" 00:01:08 00:01:68\n"
                                             "TRACK AUDIO\nFILE \"data.bin\" 00:03:01 00:00:68\n");
    ASSERT_NE(fs::current_path(), folder);
    use_rip(folder / "disc.toc");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
    EXPECT_EQ(send_command("status CDaudio length wait").answer, msf(disc_.leadout - 150));
    expect_toc_of_disc();
    const std::string expected = disc_.sound();
    EXPECT_TRUE(heard_whole_disc() == expected) << "the disc played is not the image's sound";
    EXPECT_EQ(fs::current_path(), dir()) << "the program's own folder moved";
}

// A .toc that cannot be played is no disc, said once with the .toc and the reason: its file
// gone, a statement that is no cdrdao's, a part past its file's end, a FIFO, more tracks than a
// disc holds.
TEST_F(RipTest, ATocThatCannotBePlayedIsNoDiscWithOneLineSayingWhy) {
    support::write_file(dir() / "data.bin", swapped(disc_.sound()));
    std::string manyTracks = "CD_DA\n";
    for (int i = 0; i < 100; ++i) {
        manyTracks += "TRACK AUDIO\nSILENCE 00:00:10\n";
    }
    std::string manyParts = "CD_DA\nTRACK AUDIO\n";
    for (int i = 0; i < 1001; ++i) {
        manyParts += "SILENCE 00:00:01\n";
    }
    const struct {
        const char* what;
        std::string toc;
        const char* reason;
    } cases[] = {
        {"a data file that is not there", "CD_DA\nTRACK AUDIO\nFILE \"gone.bin\" 0 00:00:10\n",
         "gone.bin is not there"},
        {"a word cdrdao does not know", "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0\nLOUDER 3\n",
         "line 4: \"LOUDER\""},
        {"a part past the file's end", "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 00:03:00 00:01:00\n",
         "track 1: its file data.bin ends before"},
        {"a FIFO", "CD_DA\nTRACK AUDIO\nFIFO \"/tmp/fifo\" 00:01:00\n", "FIFO"},
        {"a START past its track",
         "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0 00:00:10\nSTART 00:00:10\n",
         "track 1: its START lies at or past its end"},
        {"a text never closed", "CD_DA\nTRACK AUDIO\nFILE \"data.bin 0\n", "closing quote"},
        {"a hundred tracks", manyTracks, "more than 99 tracks"},
        {"a thousand and one parts", manyParts, "more than 1000 parts"},
        {"no sound at all", "CD_ROM\nTRACK MODE1\nZERO 00:00:10\n", "no track of sound"},
    };
    const support::TraceFile trace("trace.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("trace.txt");
        support::write_file(dir() / "disc.toc", c.toc);
        testing::internal::CaptureStderr();
        use_rip(dir() / "disc.toc");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find((dir() / "disc.toc").string() + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(trace.text().rfind("rip\t" + (dir() / "disc.toc").string() + "\t", 0), 0u);
        mci_reset();
    }
}

// A sheet reached through a symlink in another folder names the files beside the sheet itself.
TEST_F(RipTest, ASheetReachedThroughASymlinkFindsItsFilesBesideItself) {
    const fs::path cue = write_rip(true, "flac");
    fs::create_directory(dir() / "elsewhere");
    fs::create_symlink(cue, dir() / "elsewhere" / "linked.cue");
    use_rip(dir() / "elsewhere" / "linked.cue");
    expect_identity_and_texts();
    EXPECT_TRUE(heard_whole_disc() == disc_.sound());
}

// Several files, none there: the sheet's own name is not one disc of them all.
TEST_F(RipTest, ASheetOfSeveralMissingFilesIsNotTakenForTheImageOfItsOwnName) {
    support::write_file(dir() / "disc.cue", sheet_per_track("flac"));
    ASSERT_TRUE(sound::encode(disc_.sound(), dir() / "disc.flac"));
    testing::internal::CaptureStderr();
    const RipLoad loaded = load_rip(dir() / "disc.cue");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded.rip);
    EXPECT_NE(said.find("01.flac: the file is not there"), std::string::npos) << said;
}

// --- Texts ----------------------------------------------------------------------------------

// Titles as the sheet's bytes give them: UTF-8 as it is; anything else in the Windows code page,
// its dashes, quotes and euro sign shown, never as control characters.
TEST_F(RipTest, TitlesNotInUtf8AreReadInTheWindowsCodePage) {
    const struct {
        const char* what;
        const char* written;
        const char* shown;
    } cases[] = {
        {"UTF-8", "Caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9CLive\xE2\x80\x9D",
         "Caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9CLive\xE2\x80\x9D"},
        {"Windows-1252 quotes and dashes",
         "\x93"
         "Caf\xE9\x94 \x96 Don\x92t \x97 \x80 5",
         "\xE2\x80\x9C"
         "Caf\xC3\xA9\xE2\x80\x9D \xE2\x80\x93 Don\xE2\x80\x99t \xE2\x80\x94 "
         "\xE2\x82\xAC 5"},
        {"Windows-1252 Latin-1 letters", "Mot\xF6rhead \xC5ngstr\xF6m",
         "Mot\xC3\xB6rhead "
         "\xC3\x85ngstr\xC3\xB6m"},
        {"Windows-1252 converted to UTF-8 as Latin-1", "Don\xC2\x92t \xC2\x96 Me",
         "Don\xE2\x80\x99t \xE2\x80\x93 Me"},
        // A last byte that would start a UTF-8 sequence: a letter all the same.
        {"Windows-1252 ending in a letter", "Beyonc\xE9", "Beyonc\xC3\xA9"},
        {"Windows-1252 ending in another", "Gar\xE7on \xE0 Fu\xDF \xF4",
         "Gar\xC3\xA7on \xC3\xA0 Fu\xC3\x9F \xC3\xB4"},
        {"an unused byte",
         "A\x81"
         "B",
         "A\xEF\xBF\xBD"
         "B"},
    };
    ASSERT_TRUE(sound::encode(sound::noise(20, 4), dir() / "image.wav"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::write_file(dir() / "disc.cue", std::string("TITLE \"") + c.written +
                                                    "\"\nFILE \"image.wav\" WAVE\n"
                                                    "  TRACK 01 AUDIO\n    TITLE \"" +
                                                    c.written + "\"\n    INDEX 01 00:00:00\n");
        const RipLoad loaded = load_rip(dir() / "disc.cue");
        ASSERT_TRUE(loaded.rip);
        ASSERT_TRUE(loaded.rip->text);
        EXPECT_EQ(loaded.rip->text->title, c.shown);
        EXPECT_EQ(loaded.rip->text->tracks, std::vector<std::string>{c.shown});
    }
}

// Every byte that Latin-1 would show as a control character comes out as a visible sign.
TEST_F(RipTest, NoByteOfAWindowsTitleBecomesAControlCharacter) {
    std::string every;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        every += static_cast<char>(byte);
    }
    ASSERT_TRUE(sound::encode(sound::noise(20, 4), dir() / "image.wav"));
    support::write_file(dir() / "disc.cue", "TITLE \"" + every +
                                                "\"\nFILE \"image.wav\" WAVE\n"
                                                "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const RipLoad loaded = load_rip(dir() / "disc.cue");
    ASSERT_TRUE(loaded.rip && loaded.rip->text);
    const std::string& title = loaded.rip->text->title;
    // Lead byte 0xC2 followed by 0x80-0x9F is how UTF-8 writes U+0080-U+009F.
    for (std::size_t i = 0; i + 1 < title.size(); ++i) {
        const auto lead = static_cast<unsigned char>(title[i]);
        const auto next = static_cast<unsigned char>(title[i + 1]);
        EXPECT_FALSE(lead == 0xC2 && next >= 0x80 && next <= 0x9F) << "at byte " << i;
    }
    EXPECT_NE(title.find("\xE2\x82\xAC"), std::string::npos) << "no euro sign for 0x80";
}

// A sheet in the Windows code page names a file that this system keeps in UTF-8.
TEST_F(RipTest, AWindowsCodePageFileNameFindsTheFileInUtf8) {
    ASSERT_TRUE(sound::encode(sound::noise(20, 4), dir() / "Caf\xC3\xA9.wav"));
    support::write_file(dir() / "disc.cue",
                        "FILE \"Caf\xE9.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const RipLoad loaded = load_rip(dir() / "disc.cue");
    ASSERT_TRUE(loaded.rip);
    EXPECT_EQ(loaded.rip->layout.toc.leadout, 150 + 20);
}

// A sheet as a Windows ripping program saves it, all at once: CRLF, Windows-1252 titles, the
// image named by its path on the ripping machine and in another letter case.
TEST_F(RipTest, AWindowsWrittenSheetPlaysAsTheDisc) {
    write_rip(false, "flac");
    std::string sheet;
    for (const char c : sheet_of_image("C:\\Users\\Me\\Music\\IMAGE.FLAC")) {
        sheet += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    sheet.replace(sheet.find("The Album"), 9,
                  "The \x93"
                  "Album\x94 \x96 Live");
    support::write_file(dir() / "disc.cue", sheet);
    use_rip(dir() / "disc.cue");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
    const std::optional<DiscText> text = cdaudio_drive().disc_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title, "The \xE2\x80\x9C"
                           "Album\xE2\x80\x9D \xE2\x80\x93 Live");
    EXPECT_EQ(text->tracks, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(heard_whole_disc() == disc_.sound());
}

// A file at another rate is converted: its length is the same time in CD sound.
TEST_F(RipTest, AFileAtAnotherRateIsConvertedToCdSound) {
    const fs::path cue = write_rip(false, "flac", {"-r", "48000"});
    use_rip(cue);
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    ASSERT_TRUE(toc);
    EXPECT_NEAR(toc->leadout, disc_.leadout, 1);
    const RipLoad loaded = load_rip(cue);
    ASSERT_TRUE(loaded.rip);
    SectorReader reader(DiscSource{DiscSource::Kind::Rip, cue.string(), loaded.rip->map});
    std::string read(10 * SECTOR, '\0');
    ASSERT_TRUE(reader.read(200, 10, reinterpret_cast<unsigned char*>(read.data())));
    EXPECT_NE(sound::trim_silence(read).size(), 0u) << "no sound came out";
}

// --- Damaged rips ----------------------------------------------------------------------------

TEST_F(RipTest, AMissingTruncatedOrNonAudioFileIsNoDiscWithOneLineNamingIt) {
    const struct {
        const char* what;
        void (*damage)(const fs::path& file);
        const char* reason;
    } cases[] = {
        {"a missing file", [](const fs::path& file) { fs::remove(file); }, "is not there"},
        {"a truncated FLAC",
         [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); },
         "cannot be decoded"},
        {"random bytes",
         [](const fs::path& file) { support::write_file(file, sound::noise(300, 7)); }, "sound"},
        {"a file that is not audio",
         [](const fs::path& file) {
             std::string text;
             for (int i = 0; i < 2000; ++i) {
                 text += "This is a text file, no sound at all.\n";
             }
             support::write_file(file, text);
         },
         "no sound"},
    };
    const support::TraceFile trace("trace.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cue = write_rip(true, "flac");
        const fs::path damaged = dir() / "02.flac";
        c.damage(damaged);
        fs::remove("trace.txt");
        testing::internal::CaptureStderr();
        use_rip(cue);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        EXPECT_NE(send_command("status CDaudio number of tracks wait").answer, "3");
        EXPECT_NE(mciSendString("play CDaudio from 1 notify", nullptr, 0, NULLHANDLE, 0), 0u);
        // One line, naming the file, with the reason.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(damaged.string() + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        const std::string traced = trace.text();
        EXPECT_EQ(traced.rfind("rip\t" + damaged.string() + "\t", 0), 0u) << traced;
        EXPECT_EQ(traced.find("\nrip\t"), std::string::npos) << traced;
        take_the_rip_away();
    }
}

// A rip whose file comes later becomes a disc at the next look.
TEST_F(RipTest, AMissingFileThatComesMakesTheDisc) {
    const fs::path cue = write_rip(true, "wav");
    fs::rename(dir() / "03.wav", dir() / "later.wav");
    testing::internal::CaptureStderr();
    use_rip(cue);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    fs::rename(dir() / "later.wav", dir() / "03.wav");
    cdaudio_drive().refresh();
    EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000));
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
}

// --- Sheets as their rippers wrote them -------------------------------------------------------

const fs::path SHEETS = fs::path(SPINDLE_FIXTURES) / "sheets";

std::string little_endian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    return text;
}

// A WAV file of `sectors` of silence that takes no room: its header, then a hole that reads as
// zeros. A rip of a whole album costs nothing to make.
void write_silent_wav(const fs::path& file, std::int64_t sectors) {
    const auto bytes = static_cast<std::uint32_t>(sectors * static_cast<std::int64_t>(SECTOR));
    const std::string header = "RIFF" + little_endian(36 + bytes, 4) + "WAVEfmt " +
                               little_endian(16, 4) + little_endian(1, 2) + little_endian(2, 2) +
                               little_endian(44100, 4) + little_endian(44100 * 4, 4) +
                               little_endian(4, 2) + little_endian(16, 2) + "data" +
                               little_endian(bytes, 4);
    support::write_file(file, header);
    fs::resize_file(file, header.size() + bytes);
}

// A raw file of `sectors` of silence that takes no room.
void write_silent_raw(const fs::path& file, std::int64_t sectors) {
    support::write_file(file, "");
    fs::resize_file(file, static_cast<std::uintmax_t>(sectors) * SECTOR);
}

std::int32_t frames_of(const char* mmssff) {
    int m = 0;
    int s = 0;
    int f = 0;
    std::sscanf(mmssff, "%d:%d:%d", &m, &s, &f);
    return (m * 60 + s) * 75 + f;
}

// The files that a sheet's FILE lines name, their last component (as EAC writes them, a Windows
// folder before it).
std::vector<std::string> files_named(const fs::path& sheet) {
    std::vector<std::string> names;
    std::ifstream in(sheet);
    for (std::string line; std::getline(in, line);) {
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind('"');
        if (line.rfind("FILE", 0) == 0 && close > open) {
            const std::string name = line.substr(open + 1, close - open - 1);
            names.push_back(name.substr(name.rfind('\\') + 1));
        }
    }
    return names;
}

// A sheet copied beside its files (made here, silent), loaded as the drive loads it.
RipLoad load_copied(const fs::path& sheet, const fs::path& into) {
    fs::copy_file(sheet, into / sheet.filename(), fs::copy_options::overwrite_existing);
    const fs::path copy = into / sheet.filename();
    return copy.extension() == ".toc" ? load_toc_rip(copy) : load_rip(copy);
}

// Surfer Rosa, as EAC's single-file sheet of the same rip places each track's INDEX 01 (after
// 32 frames of hidden pregap), and where its sound ends.
constexpr const char* SURFER_ROSA_STARTS[] = {
    "00:00:32", "03:03:42", "05:09:12", "06:56:67", "08:27:00", "12:21:70", "14:53:60",
    "18:47:15", "21:03:70", "22:56:15", "24:43:32", "29:49:20", "31:31:27", "33:32:20",
    "36:46:45", "39:40:22", "41:21:47", "43:51:47", "46:06:10", "48:23:25", "51:24:07"};
constexpr const char* SURFER_ROSA_END = "54:02:45";

// EAC's sheet that starts track 1 with a PREGAP, and cdrdao's .toc of the same disc, are that
// disc: the pregap is silence before track 1, counted in the disc's length, and the identity
// and both IDs are the disc's (the CDDB ID is the one EAC wrote in REM DISCID).
TEST_F(RipTest, PregapsOfEacSheetsAndSilenceOfTocsGiveTheDiscsIds) {
    const std::vector<std::string> pixies = files_named(SHEETS / "surferrosa.eac.noncompliant.cue");
    ASSERT_EQ(pixies.size(), 21u);
    for (std::size_t i = 0; i < pixies.size(); ++i) {
        const char* end = i + 1 < pixies.size() ? SURFER_ROSA_STARTS[i + 1] : SURFER_ROSA_END;
        write_silent_wav(dir() / pixies[i], frames_of(end) - frames_of(SURFER_ROSA_STARTS[i]));
    }
    fs::create_directory(dir() / "toc");
    write_silent_wav(dir() / "toc" / "data.wav", frames_of(SURFER_ROSA_END) - 32);
    fs::create_directory(dir() / "strokes");
    write_silent_wav(dir() / "strokes" / "01 - The Strokes - Someday.wav", frames_of("03:06:59"));
    write_silent_wav(dir() / "strokes" / "data.wav", frames_of("03:06:59"));

    const struct {
        const char* sheet;
        fs::path folder;
        std::size_t tracks;
        std::int32_t firstStart;
        std::int32_t leadout;
        const char* cddb;
        const char* identity;
    } cases[] = {
        {"surferrosa.eac.noncompliant.cue", dir(), 21, 182, 243345, "350caa15", "2154:02:13"},
        {"surferrosa.toc", dir() / "toc", 21, 182, 243345, "350caa15", "2154:02:13"},
        {"strokes-someday.eac.cue", dir() / "strokes", 1, 151, 14160, "0200ba01", "103:06:59"},
        {"strokes-someday.toc", dir() / "strokes", 1, 151, 14160, "0200ba01", "103:06:59"},
    };
    std::optional<DiscToc> surferRosa;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        const RipLoad loaded = load_copied(SHEETS / c.sheet, c.folder);
        ASSERT_TRUE(loaded.rip);
        const DiscToc& toc = loaded.rip->layout.toc;
        ASSERT_EQ(toc.tracks.size(), c.tracks);
        EXPECT_EQ(toc.tracks[0].start, c.firstStart);
        EXPECT_EQ(toc.leadout, c.leadout);
        const std::optional<DiscIdentity> ids = disc_identity(toc);
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->cddb, c.cddb);
        if (c.tracks == 21) {
            surferRosa = surferRosa.value_or(toc);
            EXPECT_EQ(toc, *surferRosa) << "the .toc and the cue sheet of one disc differ";
        }
        // The drive's identity: from track 1, after its pregap, to the lead-out.
        use_rip(c.folder / c.sheet);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer +
                      send_command("status CDaudio length wait").answer,
                  c.identity);
        mci_reset();
    }
}

// A PREGAP and a POSTGAP are heard as silence where they belong: before the track's first
// sample, after its last; the files' sound is heard whole around them.
TEST_F(RipTest, PregapAndPostgapAreSilenceWhereTheyBelong) {
    write_rip(true, "wav");
    support::write_file(
        dir() / "gaps.cue",
        "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    PREGAP 00:00:20\n    INDEX 01 00:00:00\n"
        "    POSTGAP 00:00:05\nFILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:00:30\nFILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:00:07\n"
        "    INDEX 01 00:00:00\n    POSTGAP 00:00:03\n");
    const RipLoad loaded = load_rip(dir() / "gaps.cue");
    ASSERT_TRUE(loaded.rip);
    const DiscToc& toc = loaded.rip->layout.toc;
    ASSERT_EQ(toc.tracks.size(), 3u);
    const auto silence = [](std::int32_t sectors) { return std::string(sectors * SECTOR, '\0'); };
    // Track 1 after 20 frames; 5 after its sound, track 2's file with its 30 frames of pregap;
    // 7 frames before track 3, 3 after it.
    EXPECT_EQ(toc.tracks[0].start, 150 + 20);
    EXPECT_EQ(toc.tracks[1].start, 170 + 53 + 5 + 30);
    EXPECT_EQ(toc.tracks[2].start, 170 + 53 + 5 + 173 + 7);
    EXPECT_EQ(toc.leadout, toc.tracks[2].start + 68 + 3);
    const std::string expected = silence(20) + padded(disc_.files[0]) + silence(5) +
                                 padded(disc_.files[1]) + silence(7) + padded(disc_.files[2]) +
                                 silence(3);
    SectorReader reader(DiscSource{DiscSource::Kind::Rip, "gaps.cue", loaded.rip->map});
    std::string read(expected.size(), '?');
    ASSERT_TRUE(reader.read(150, static_cast<std::int32_t>(expected.size() / SECTOR),
                            reinterpret_cast<unsigned char*>(read.data())));
    EXPECT_TRUE(read == expected) << "the gaps are not silence where they belong";
    // A read that starts inside a gap and runs into a file, out of order.
    std::string part(10 * SECTOR, '?');
    ASSERT_TRUE(
        reader.read(toc.tracks[2].start - 4, 10, reinterpret_cast<unsigned char*>(part.data())));
    EXPECT_TRUE(part ==
                expected.substr(static_cast<std::size_t>(toc.tracks[2].start - 4 - 150) * SECTOR,
                                part.size()));
}

// What libcdio reads of a .toc, ours reads alike: the same tracks, the same sound, for the .toc
// files it can read (raw big-endian samples, parts of a file, START).
TEST_F(RipTest, OurTocReaderGivesWhatLibcdioGives) {
    support::write_file(dir() / "data.bin", swapped(disc_.sound()));
    const char* const tocs[] = {
        "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0 00:01:08\n"
        "TRACK AUDIO\nFILE \"data.bin\" 00:01:08 00:01:68\nTRACK AUDIO\n"
        "FILE \"data.bin\" 00:03:01 00:00:68\n",
        "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0 00:00:53\n"
        "TRACK AUDIO\nFILE \"data.bin\" 00:00:53 00:02:23\nSTART 00:00:30\n"
        "TRACK AUDIO\nAUDIOFILE \"data.bin\" 00:03:01 00:00:68\n",
    };
    for (const char* text : tocs) {
        SCOPED_TRACE(text);
        support::write_file(dir() / "disc.toc", text);
        const DiscSource libcdio{DiscSource::Kind::TocFile, (dir() / "disc.toc").string()};
        const std::optional<DiscLayout> theirs = read_layout(open_disc(libcdio).get());
        const RipLoad ours = load_toc_rip(dir() / "disc.toc");
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(ours.rip);
        EXPECT_EQ(ours.rip->layout.toc, theirs->toc);
        const std::int32_t sectors = theirs->toc.leadout - 150;
        std::string theirSound(static_cast<std::size_t>(sectors) * SECTOR, '?');
        std::string ourSound(theirSound.size(), '!');
        SectorReader(libcdio).read(150, sectors,
                                   reinterpret_cast<unsigned char*>(theirSound.data()));
        SectorReader(DiscSource{DiscSource::Kind::Rip, "disc.toc", ours.rip->map})
            .read(150, sectors, reinterpret_cast<unsigned char*>(ourSound.data()));
        EXPECT_TRUE(ourSound == theirSound) << "the sound differs";
    }
}

// A .toc's SILENCE, PREGAP and ZERO are silence where they lie, counted in the disc's length
// (libcdio 2.1 counts none of them): a hidden track-one pregap, a pregap, zeros before START.
TEST_F(RipTest, SilenceOfATocIsHeardWhereItLies) {
    support::write_file(dir() / "data.bin", swapped(disc_.sound()));
    support::write_file(dir() / "disc.toc",
                        "CD_DA\n// hidden pregap, pregaps of silence and zeros\nTRACK AUDIO\n"
                        "SILENCE 00:00:20\nFILE \"data.bin\" 0 00:00:53\nSTART 00:00:20\n"
                        "TRACK AUDIO\nPREGAP 00:00:10\nFILE \"data.bin\" 00:00:53 00:02:23\n"
                        "TRACK AUDIO\nZERO 00:00:05\nSTART\nFILE \"data.bin\" 00:03:01 00:00:68\n");
    const RipLoad loaded = load_toc_rip(dir() / "disc.toc");
    ASSERT_TRUE(loaded.rip);
    const DiscToc& toc = loaded.rip->layout.toc;
    ASSERT_EQ(toc.tracks.size(), 3u);
    EXPECT_EQ(toc.tracks[0].start, 150 + 20);
    EXPECT_EQ(toc.tracks[1].start, 170 + 53 + 10);
    EXPECT_EQ(toc.tracks[2].start, 233 + 173 + 5);
    EXPECT_EQ(toc.leadout, 411 + 68);
    const std::string sound = disc_.sound();
    const auto silence = [](std::size_t sectors) { return std::string(sectors * SECTOR, '\0'); };
    const std::string expected = silence(20) + sound.substr(0, 53 * SECTOR) + silence(10) +
                                 sound.substr(53 * SECTOR, 173 * SECTOR) + silence(5) +
                                 sound.substr(226 * SECTOR);
    std::string read(expected.size(), '?');
    SectorReader(DiscSource{DiscSource::Kind::Rip, "disc.toc", loaded.rip->map})
        .read(150, 329, reinterpret_cast<unsigned char*>(read.data()));
    EXPECT_TRUE(read == expected) << "the silence is not where the .toc puts it";
}

// What libcdio could not read plays: a WAVE data file with starts and lengths, little-endian
// samples marked SWAP, CD_TEXT, a data track before the sound (mixed mode), a .toc of silence
// alone.
TEST_F(RipTest, TocsOfEveryKindPlayAsTheirDisc) {
    ASSERT_TRUE(sound::encode(disc_.sound(), dir() / "data.wav"));
    support::write_file(dir() / "little.bin", disc_.sound());
    const std::string head = "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP {\n    0: 9\n  }\n  LANGUAGE 0 {\n"
                             "    TITLE \"The Album\"\n    PERFORMER \"The Band\"\n"
                             "    SIZE_INFO { 1,  1, 20,\n 0 }\n  }\n}\n";
    const auto track = [](const char* title, const std::string& body) {
        return std::string("TRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n"
                           "CD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"") +
               title + "\"\n    PERFORMER \"\"\n  }\n}\n" + body;
    };
    const auto three_tracks = [&](const std::string& file) {
        return track("One", "FILE " + file + " 0 00:00:53\n") +
               track("Two", "FILE " + file + " 00:00:53 00:02:23\nSTART 00:00:30\n") +
               track("Three", "FILE " + file + " 00:03:01\n");
    };
    const struct {
        const char* what;
        std::string toc;
        std::int32_t shift; // frames before track 1's sound
    } cases[] = {
        {"a WAVE file", head + three_tracks("\"data.wav\""), 0},
        {"little-endian samples", head + three_tracks("\"little.bin\" SWAP"), 0},
        {"a data track first",
         "CD_ROM\n" + head.substr(6) + "TRACK MODE1\nZERO 00:00:40\n" +
             three_tracks("\"data.wav\""),
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::write_file(dir() / "disc.toc", c.toc);
        use_rip(dir() / "disc.toc");
        const std::optional<DiscToc> toc = cdaudio_drive().toc();
        ASSERT_TRUE(toc);
        ASSERT_EQ(toc->tracks.size(), c.shift == 0 ? 3u : 4u);
        const std::size_t first = toc->tracks.size() - 3;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(toc->tracks[first + i].start, disc_.starts[i] + c.shift) << i;
        }
        EXPECT_EQ(toc->leadout, disc_.leadout + c.shift);
        const std::optional<DiscText> text = cdaudio_drive().disc_text();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->title, "The Album");
        EXPECT_EQ(text->performer, "The Band");
        EXPECT_EQ(text->tracks.back(), "Three");
        // A data track is skipped, not heard.
        EXPECT_TRUE(heard_whole_disc() == disc_.sound()) << "the disc played is not the files'";
        mci_reset();
    }
    // Silence alone is a disc of silence.
    support::write_file(dir() / "disc.toc", "CD_DA\nTRACK AUDIO\nSILENCE 00:00:30\n"
                                            "TRACK AUDIO\nSILENCE 00:00:20\n");
    use_rip(dir() / "disc.toc");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer +
                  send_command("status CDaudio length wait").answer,
              "200:00:50");
    EXPECT_TRUE(heard_whole_disc() == std::string(50 * SECTOR, '\0'));
}

// cdrdao's CD_TEXT names the disc and its tracks.
TEST_F(RipTest, TheCdTextOfAReadTocNamesTheDisc) {
    write_silent_wav(dir() / "data.wav", frames_of("36:41:47"));
    const RipLoad loaded = load_copied(SHEETS / "breeders.toc", dir());
    ASSERT_TRUE(loaded.rip);
    EXPECT_EQ(loaded.rip->layout.toc.tracks.size(), 13u);
    ASSERT_TRUE(loaded.rip->text);
    EXPECT_EQ(loaded.rip->text->title, "MOUNTAIN BATTLES");
    EXPECT_EQ(loaded.rip->text->performer, "THE BREEDERS");
    EXPECT_EQ(loaded.rip->text->tracks.front(), "OVERGLAZED");
    EXPECT_EQ(loaded.rip->text->tracks.back(), "MOUNTAIN BATTLES");
}

// An enhanced CD (Ladyhawke's: twelve sound tracks, then data in a second session) dumped one
// BIN per track with REM SESSION lines, as redumper and DiscImageCreator write it: the second
// session starts where the sheet says, so the last sound track keeps all of its length and the
// disc is the one that cdrdao read and MusicBrainz knows.
TEST_F(RipTest, ARedumpStyleEnhancedCdEndsItsSoundWhereTheSheetsSessionEnds) {
    const std::int32_t starts[] = {150,    15687,  31841,  51016,  66616,  81352, 99559,
                                   116070, 133243, 149997, 161710, 177832, 195856};
    std::string sheet = "REM SESSION 01\n";
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Ladyhawke (Track %02d).bin", i + 1);
        write_silent_raw(dir() / name, starts[i + 1] - starts[i]);
        char track[160];
        std::snprintf(track, sizeof track,
                      "FILE \"%s\" BINARY\n  TRACK %02d AUDIO\n    INDEX 01 00:00:00\n", name,
                      i + 1);
        sheet += track;
    }
    write_silent_raw(dir() / "Ladyhawke (Track 13).bin", 150 + frames_of("00:43:54"));
    sheet += "REM SESSION 02\nFILE \"Ladyhawke (Track 13).bin\" BINARY\n  TRACK 13 MODE2/2352\n"
             "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    support::write_file(dir() / "Ladyhawke.cue", sheet);
    fs::create_directory(dir() / "toc");
    write_silent_wav(dir() / "toc" / "data.wav", frames_of("45:59:31"));

    const RipLoad dump = load_rip(dir() / "Ladyhawke.cue");
    const RipLoad readToc = load_copied(SHEETS / "ladyhawke.toc", dir() / "toc");
    for (const RipLoad* loaded : {&dump, &readToc}) {
        ASSERT_TRUE(loaded->rip);
        const DiscToc& toc = loaded->rip->layout.toc;
        ASSERT_EQ(toc.tracks.size(), 12u);
        EXPECT_EQ(toc.tracks.back().start, 177832);
        EXPECT_EQ(toc.leadout, 195856) << "the last sound track lost its end";
        EXPECT_EQ(disc_identity(toc).value().musicbrainz, "KnpGsLhvH.lPrNc1PBL21lb9Bg4-");
    }
}

// --- A rip whose files do not state their lengths ------------------------------------------

// A rip of two tracks whose files state no length: one file per track, or one for the whole
// disc, each written by `write` from its sound and its name, and named in `sheet` (disc.cue or
// disc.toc), whose text is `text`.
struct RipOfUnstatedLengths {
    const char* what;
    std::vector<std::string> files;
    std::function<bool(const std::string& sound, const fs::path& file)> write;
    std::string sheet;
    std::string text;
};

// MP3s written without a LAME or Xing header; FLAC streams whose header leaves the count out.
bool write_mp3_without_header(const std::string& sound, const fs::path& file) {
    return sound::encode(sound, file, {"-t", "-b", "192"});
}
bool write_flac_without_length(const std::string& sound, const fs::path& file) {
    return sound::encode(sound, file) && sound::unstate_flac_length(file);
}

// The sheets: a cue sheet of one file per track; a .toc of the same, the first track's length
// written out (an MP3's decoded sound is no whole number of sectors); a .toc of one file for
// the whole disc.
std::string cue_per_track(const std::string& extension) {
    std::string sheet = SHEET_HEAD;
    for (const char* number : {"01", "02"}) {
        sheet += std::string("FILE \"") + number + "." + extension + "\" WAVE\n  TRACK " + number +
                 " AUDIO\n    INDEX 01 00:00:00\n";
    }
    return sheet;
}
const char* const TOC_HEAD = "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP {\n    0: 9\n  }\n  LANGUAGE 0 {\n"
                             "    TITLE \"The Album\"\n    PERFORMER \"The Band\"\n  }\n}\n";
std::string toc_per_track(const std::string& extension) {
    return std::string(TOC_HEAD) + "TRACK AUDIO\nAUDIOFILE \"01." + extension +
           "\" 0 00:04:00\nTRACK AUDIO\nAUDIOFILE \"02." + extension + "\" 0\n";
}
const char* const TOC_OF_IMAGE = "TRACK AUDIO\nAUDIOFILE \"image.flac\" 0 00:04:00\n"
                                 "TRACK AUDIO\nAUDIOFILE \"image.flac\" 00:04:00\n";

// Reads `sheet`'s rip with every file decoded whole.
RipLoad load_measured(const fs::path& sheet) {
    return sheet.extension() == ".toc" ? load_toc_rip(sheet) : load_rip(sheet);
}

// Puts the rip of `sheet` in the drive, its sound going to `output`, and holds its measurement:
// the disc shows and plays at once, provisional; measured, it is the one its rip measured whole
// gives.
void play_through_measurement(const fs::path& sheet, SimulatedOutput*& output) {
    const RipLoad whole = load_measured(sheet);
    ASSERT_TRUE(whole.rip);
    ASSERT_FALSE(whole.rip->map->provisional());
    const DiscToc measured = whole.rip->layout.toc;

    support::HeldMeasurements held;
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(sheet, [&output] {
        auto made = std::make_unique<SimulatedOutput>(88200);
        output = made.get();
        return made;
    });
    mci_use_drive(drive);
    int news = 0;
    drive->on_disc_news([&news] { ++news; });
    cdaudio_drive().refresh();
    ASSERT_TRUE(pm_process_events_until([&] { return held.waiting() >= 1; }, 20000));
    ASSERT_TRUE(cdaudio_drive().ready());
    EXPECT_TRUE(cdaudio_drive().measuring());
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
    const auto length = send_command("status CDaudio length wait");
    EXPECT_EQ(length.rc, MCIERR_NOT_MEASURED);
    EXPECT_EQ(length.answer, "");
    EXPECT_FALSE(mci_disc_identity()) << "a guessed table named the disc";
    EXPECT_EQ(send_command("info CDaudio performer wait").answer, "The Band");

    std::atomic<bool> ended = false;
    std::atomic<PlayEnd> end = PlayEnd::Interrupted;
    const std::int32_t guessedEnd = cdaudio_drive().toc().value().leadout;
    ASSERT_TRUE(cdaudio_drive().play(150, guessedEnd, [&](PlayEnd how) {
        end = how;
        ended = true;
    }));
    for (int step = 0; step < 75 && output != nullptr; ++step) {
        output->settle();
        output->advance(SECTOR);
    }
    const int newsBefore = news;
    held.release();
    ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000));
    EXPECT_GT(news, newsBefore) << "the measured table came without news";
    EXPECT_FALSE(cdaudio_drive().measuring());
    EXPECT_EQ(cdaudio_drive().toc(), measured);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, msf(measured.leadout - 150));
    const std::optional<DiscIdentity> ids = mci_disc_identity();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->musicbrainz, disc_identity(measured).value().musicbrainz);
    EXPECT_FALSE(ended) << "the measurement ended the play in progress";

    for (int step = 0; step < 10000 && (!ended || output->stream_open()); ++step) {
        output->settle();
        output->advance(SECTOR);
    }
    EXPECT_EQ(end, PlayEnd::Finished) << "the play begun on the guessed table did not end well";

    std::string continuous; // the files as decoded whole, one after another
    SectorReader reader(DiscSource{DiscSource::Kind::Rip, sheet.string(), whole.rip->map});
    continuous.resize(static_cast<std::size_t>(measured.leadout - 150) * SECTOR);
    ASSERT_TRUE(reader.read(150, measured.leadout - 150,
                            reinterpret_cast<unsigned char*>(continuous.data())));
    const std::size_t before = output->heard().size();
    ended = false;
    ASSERT_TRUE(cdaudio_drive().play(150, measured.leadout, [&](PlayEnd) { ended = true; }));
    for (int step = 0; step < 10000 && (!ended || output->stream_open()); ++step) {
        output->settle();
        output->advance(SECTOR);
    }
    EXPECT_TRUE(output->heard().substr(before) == continuous)
        << "the measured disc is not its files heard one after another";
}

// Files that state no length (MP3s without a LAME or Xing header, FLAC streams whose header
// leaves the count out), named by a cue sheet or a .toc: the disc is ready at once with the
// lengths their decoders guess, provisional, with no identity; a play started then goes on
// through the measurement. Measured, the drive tells its news and the disc is the one the same
// rip measured whole gives: its table, its identity, and its files heard one after another
// without a gap.
TEST_F(RipTest, ARipWhoseFilesStateNoLengthPlaysAtOnceAndIsMeasuredBehindIt) {
    const std::vector<std::string> tracks = {sound::noise(300, 31), sound::noise(225, 32)};
    const std::vector<std::string> mp3s = {"01.mp3", "02.mp3"};
    const std::vector<std::string> flacs = {"01.flac", "02.flac"};
    const RipOfUnstatedLengths cases[] = {
        {"a cue sheet of MP3s", mp3s, write_mp3_without_header, "disc.cue", cue_per_track("mp3")},
        {"a .toc of MP3s", mp3s, write_mp3_without_header, "disc.toc", toc_per_track("mp3")},
        {"a cue sheet of FLAC streams", flacs, write_flac_without_length, "disc.cue",
         cue_per_track("flac")},
        {"a .toc of a FLAC stream",
         {"image.flac"},
         write_flac_without_length,
         "disc.toc",
         std::string(TOC_HEAD) + TOC_OF_IMAGE},
    };
    for (const RipOfUnstatedLengths& c : cases) {
        SCOPED_TRACE(c.what);
        const bool image = c.files.size() == 1;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            ASSERT_TRUE(c.write(image ? tracks[0] + tracks[1] : tracks[i], dir() / c.files[i]));
        }
        support::write_file(dir() / c.sheet, c.text);
        play_through_measurement(dir() / c.sheet, output_);
        take_the_rip_away();
    }
}

} // namespace
