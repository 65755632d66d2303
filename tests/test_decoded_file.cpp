// The files of a rip as the drive reads them in and plays them: a file's length comes from what
// its container states, and only its last part is decoded then, so a long file must still give
// every sample to the last; a file cut short is no disc; damage further in, which reading in
// does not see, ends the play as a read failure without a sound of noise; a load given up
// stops at once and says nothing. Rips made with sox at test time, longer than the decoder
// skips forward by decoding, so that seeks in the container are taken.
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/decoded_file.h"
#include "platform/mci/cdio/helper_files.h"
#include "platform/mci/cdio/rip_sound.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/seams.h"
#include "simulated_image.h"
#include "sound_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SECTOR = sound::SECTOR;
constexpr std::size_t SAMPLE = sound::FRAME_BYTES;
constexpr std::int32_t LONG_SECTORS = 75 * 25; // 25 s
constexpr std::size_t SHORT_BY = 123;          // samples short of a whole last sector

// 25 s of noise, a few samples short of its last sector.
std::string long_noise() {
    std::string samples = sound::noise(LONG_SECTORS, 11);
    samples.resize(samples.size() - SHORT_BY * SAMPLE);
    return samples;
}

// A FLAC file whose header does not state its length, as a program that streams it writes it.
void forget_flac_length(const fs::path& file) {
    ASSERT_TRUE(sound::unstate_flac_length(file));
}

// STREAMINFO's rate (20 bits), channels less one (3 bits) and bits per sample less one (5 bits),
// from byte 18 of a FLAC file, rewritten to lie about the frames that follow.
void set_flac_sound(const fs::path& file, std::uint32_t rate, unsigned channels) {
    std::string bytes = support::read_file(file);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const auto bits = static_cast<unsigned char>(bytes[20]) & 0x01;
    bytes[18] = static_cast<char>(rate >> 12);
    bytes[19] = static_cast<char>(rate >> 4);
    bytes[20] = static_cast<char>((rate & 0x0F) << 4 | (channels - 1) << 1 | bits);
    support::write_file(file, bytes);
}

// A WAV's rate and its bytes a second, rewritten to `rate`.
void set_wav_rate(const fs::path& file, std::uint32_t rate) {
    std::string bytes = support::read_file(file);
    ASSERT_EQ(bytes.substr(8, 4), "WAVE");
    for (int i = 0; i < 4; ++i) {
        bytes[24 + i] = static_cast<char>(rate >> (8 * i));
        bytes[28 + i] = static_cast<char>((rate * SAMPLE) >> (8 * i));
    }
    support::write_file(file, bytes);
}

// An ID3v2 tag in front of the file, as some taggers put one before a FLAC stream: a header
// with the tag's size in four 7-bit bytes, then a frame of text.
void prepend_id3_tag(const fs::path& file) {
    const std::string frame = std::string("TIT2\0\0\0\x06\0\0", 10) + std::string("\0Title", 6);
    const std::string header =
        std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size());
    support::write_file(file, header + frame + support::read_file(file));
}

// Where two sounds first differ, in bytes: the shorter one's length when one begins the other.
std::size_t first_difference(std::string_view a, std::string_view b) {
    const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(at - a.begin());
}

// Whether FFmpeg's decoder module is loaded in this test's process.
bool ffmpeg_module_loaded() {
    return support::read_file("/proc/self/maps").find("/spindle-ffmpeg.so") != std::string::npos;
}

// A one-track sheet for `file`.
fs::path write_sheet(const fs::path& file) {
    const fs::path cue = fs::path(file).replace_extension(".cue");
    support::write_file(cue, "FILE \"" + file.filename().string() +
                                 "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return cue;
}

std::string padded(std::string samples) {
    samples.resize((samples.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    return samples;
}

class DecodedFileTest : public support::TempDirTest {
  protected:
    void TearDown() override {
        mci_reset();
        support::deliver_posted();
        support::TempDirTest::TearDown();
    }

    // Puts the rip in the drive, heard through a simulated output.
    void use_rip(const fs::path& cue) { support::use_simulated_image(cue, output_); }

    SimulatedOutput* output_ = nullptr;
};

TEST_F(DecodedFileTest, ALongFileGivesEverySampleToItsLast) {
    const struct {
        const char* what;
        const char* name;
        std::vector<std::string> extra;
        void (*change)(const fs::path& file);
    } cases[] = {
        {"a FLAC", "a.flac", {}, nullptr},
        {"a FLAC whose header leaves out its length", "a.flac", {}, forget_flac_length},
        {"a FLAC behind an ID3v2 tag", "a.flac", {}, prepend_id3_tag},
        {"a 24-bit FLAC", "a.flac", {"-b", "24"}, nullptr},
        {"a WAV", "a.wav", {}, nullptr},
        {"an AIFF", "a.aiff", {}, nullptr},
    };
    const std::string source = long_noise();
    const std::string sound = padded(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir() / c.name;
        ASSERT_TRUE(sound::encode(source, file, c.extra));
        if (c.change != nullptr) {
            c.change(file);
        }
        const RipLoad loaded = load_rip(write_sheet(file));
        ASSERT_TRUE(loaded.rip);
        ASSERT_EQ(loaded.rip->map->files.size(), 1u);
        EXPECT_EQ(loaded.rip->map->files[0].samples,
                  static_cast<std::int64_t>(source.size() / SAMPLE));
        EXPECT_EQ(loaded.rip->layout.toc.leadout, 150 + LONG_SECTORS);

        // The last sectors, then back to the middle, forward past the decoder's reach, and
        // the first: each the file's own samples.
        RipReader reader(loaded.rip->map);
        for (const auto& [first, count] : std::vector<std::pair<std::int32_t, std::int32_t>>{
                 {150 + LONG_SECTORS - 40, 40}, {900, 12}, {1700, 12}, {150, 12}}) {
            std::string read(static_cast<std::size_t>(count) * SECTOR, '?');
            ASSERT_TRUE(reader.read(first, count, reinterpret_cast<unsigned char*>(read.data())));
            EXPECT_TRUE(read ==
                        sound.substr(static_cast<std::size_t>(first - 150) * SECTOR, read.size()))
                << "sectors from " << first;
        }
        fs::remove(file);
    }
}

// A FLAC stream whose header leaves its length out is guessed at once, for a rip shown before it
// is measured, from where its last frames say they end: its length to the sample, whether the
// guess skips to the file's end or the file holds a frame or two, behind a tag or deeper.
TEST_F(DecodedFileTest, AFlacStreamOfUnstatedLengthIsGuessedByItsLastFrames) {
    const struct {
        const char* what;
        std::string sound;
        std::vector<std::string> extra;
        bool tagged;
    } cases[] = {
        {"25 s", long_noise(), {}, false},
        {"a frame and a bit", sound::noise(8, 12), {}, false},
        {"24-bit, behind an ID3v2 tag", long_noise(), {"-b", "24"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir() / "a.flac";
        ASSERT_TRUE(sound::encode(c.sound, file, c.extra));
        forget_flac_length(file);
        if (c.tagged) {
            prepend_id3_tag(file);
        }
        DecodedFile decoder;
        std::string why;
        ASSERT_TRUE(decoder.open(file.string(), why)) << why;
        EXPECT_EQ(decoder.declared_samples(), -1);
        EXPECT_EQ(decoder.estimated_samples(), static_cast<std::int64_t>(c.sound.size() / SAMPLE));
    }
}

// FLAC and MP3, what most rips are kept in, are decoded without FFmpeg's libraries, whose module
// (and the many libraries it pulls in) is loaded only for a rip in another format. Each test
// runs in a process of its own.
// Loads the rips of `folder` (a.flac, tagged.flac, a.mp3, tagged.mp3, a.wav, 48k.mp3) in that
// order and ends the process: with 0 when FFmpeg's module was loaded for the WAV alone, else with 1
// after saying on stderr what went wrong. It ends without the exit handlers, whose leak check would
// speak of the loaded module.
[[noreturn]] void load_rips_and_exit(const fs::path& folder) {
    const auto fail = [](const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::_Exit(1);
    };
    if (ffmpeg_module_loaded()) {
        fail("FFmpeg's module was loaded before any rip");
    }
    for (const char* name : {"a.flac", "tagged.flac", "a.mp3", "tagged.mp3"}) {
        if (!load_rip(write_sheet(folder / name)).rip) {
            fail(std::string("the rip of ") + name + " did not load");
        }
        if (ffmpeg_module_loaded()) {
            fail(std::string("FFmpeg's module was loaded for the rip of ") + name);
        }
    }
    if (!load_rip(write_sheet(folder / "a.wav")).rip) {
        fail("the WAV rip did not load");
    }
    if (!ffmpeg_module_loaded()) {
        fail("FFmpeg's module was not loaded for the WAV rip");
    }
    // An MP3 of another rate is converted by FFmpeg.
    if (!load_rip(write_sheet(folder / "48k.mp3")).rip) {
        fail("the rip of an MP3 at 48 kHz did not load");
    }
    std::_Exit(0);
}

// Whether the module is in a process depends on what the process did before (another test's
// rip), so the rips are loaded in a process started afresh for them.
TEST_F(DecodedFileTest, FfmpegIsLoadedOnlyForARipThatIsNeitherFlacNorMp3) {
    const std::string source = sound::noise(75, 3);
    for (const char* name : {"a.flac", "tagged.flac", "a.mp3", "tagged.mp3", "a.wav"}) {
        ASSERT_TRUE(sound::encode(source, dir() / name));
    }
    ASSERT_TRUE(sound::encode(source, dir() / "48k.mp3", {"--resample", "48"}));
    prepend_id3_tag(dir() / "tagged.flac");
    prepend_id3_tag(dir() / "tagged.mp3");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_rips_and_exit(dir()), testing::ExitedWithCode(0), "");
}

// A WAV cut short is not among them: its reader takes the length of what is there when the
// header states more, and such a file plays as the shorter rip it has become; so does an Ogg
// file, whose length is read from its last page.
TEST_F(DecodedFileTest, AFileCutShortIsNoDiscWithOneLineNamingIt) {
    const struct {
        const char* what;
        const char* name;
        std::uintmax_t keptOfTen; // tenths kept; 0: all but the last byte
    } cases[] = {
        {"a FLAC less its last byte", "a.flac", 0},
        {"a FLAC less its last tenth", "a.flac", 9},
        {"half a FLAC", "a.flac", 5},
        {"half an AIFF", "a.aiff", 5},
        {"half an MP3 whose LAME header counts the whole", "a.mp3", 5},
    };
    const std::string source = long_noise();
    const support::TraceFile trace("trace.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir() / c.name;
        ASSERT_TRUE(sound::encode(source, file));
        const std::uintmax_t size = fs::file_size(file);
        fs::resize_file(file, c.keptOfTen == 0 ? size - 1 : size * c.keptOfTen / 10);
        fs::remove("trace.txt");
        testing::internal::CaptureStderr();
        const RipLoad loaded = load_rip(write_sheet(file));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded.rip);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.rfind("spindle: " + file.string() + ": it is cut short", 0), 0u) << said;
        EXPECT_EQ(trace.text().rfind("rip\t" + file.string() + "\t", 0), 0u);
        fs::remove(file);
    }
}

// Damage in the middle of a file passes the look at its end; playing it ends at the damage as
// a read failure, with the file named in the trace, after only the sound before it.
TEST_F(DecodedFileTest, DamageFurtherInEndsThePlayAsAReadFailureWithoutNoise) {
    const std::string source = long_noise();
    const fs::path file = dir() / "a.flac";
    ASSERT_TRUE(sound::encode(source, file));
    {
        std::fstream flac(file, std::ios::in | std::ios::out | std::ios::binary);
        flac.seekp(static_cast<std::streamoff>(fs::file_size(file) * 2 / 5));
        const std::string damage(4096, '\x55');
        flac.write(damage.data(), static_cast<std::streamsize>(damage.size()));
    }
    const support::TraceFile trace("trace.txt");
    testing::internal::CaptureStderr();
    use_rip(write_sheet(file));
    ASSERT_TRUE(cdaudio_drive().toc()) << "a look at its end found the damage in its middle";

    std::atomic<bool> ended = false;
    std::atomic<PlayEnd> end = PlayEnd::Finished;
    ASSERT_TRUE(cdaudio_drive().play(150, 150 + LONG_SECTORS, [&](PlayEnd how) {
        end = how;
        ended = true;
    }));
    for (int step = 0; step < 10000 && (!ended || output_->stream_open()); ++step) {
        output_->settle();
        output_->advance(SECTOR);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end, PlayEnd::Failed);
    const std::string heard = output_->heard();
    EXPECT_LT(heard.size(), source.size() / 2) << "the play went on past the damage";
    EXPECT_TRUE(heard == source.substr(0, heard.size())) << "something else than the file's sound";
    EXPECT_NE(said.find(file.string() + ": "), std::string::npos) << said;
    EXPECT_NE(trace.text().find("rip\t" + file.string() + "\t"), std::string::npos);
}

// The whole of `file` decoded from its start, as a play from the top reads it; nothing when it is
// refused at its opening. Damage met on the way ends the sound there.
std::optional<std::string> decode_from_start(const fs::path& file) {
    DecodedFile decoded;
    std::string why;
    if (!decoded.open(file.string(), why)) {
        return std::nullopt;
    }
    std::string sound;
    std::vector<unsigned char> piece(4096 * SAMPLE);
    std::int64_t got = 0;
    while ((got = decoded.read(piece.data(), 4096, why)) > 0) {
        sound.append(reinterpret_cast<const char*>(piece.data()),
                     static_cast<std::size_t>(got) * SAMPLE);
    }
    return sound;
}

// The sound from `frame` to `end` as the drive plays it (as after Next, or Play from a
// track's start): a play of its own, heard through the simulated output.
std::string heard_from(SimulatedOutput*& output, std::int32_t frame, std::int32_t end) {
    std::atomic<bool> ended = false;
    if (!cdaudio_drive().play(frame, end, [&ended](PlayEnd) { ended = true; })) {
        return "the drive would not play";
    }
    // The drive's output, made at its first play, is heard only as the test moves it on.
    const std::size_t before = output->heard().size();
    for (int step = 0; step < 100000 && (!ended || output->stream_open()); ++step) {
        output->settle();
        output->advance(SECTOR);
    }
    return output->heard().substr(before);
}

// Lossy rips as they are made from a CD, one file per track (whole sectors each) or one for
// the disc. The LAME header and the last granule position give each file's length: the
// disc's table is the CD's, the encoder's delay and padding are not heard, and the tracks
// follow each other with no sample between them. A play from a track's start, deep in a file
// where the decoder seeks in the container, gives what continuous decoding gives there,
// sample for sample.
TEST_F(DecodedFileTest, ALossyRipIsTheDiscsLengthGaplessAndStartsEachTrackOnItsSample) {
    // Track 3 lies further into a whole-disc file than the decoder skips by decoding.
    const std::vector<std::int32_t> sectors = {300, 675, 300}; // 4 s, 9 s, 4 s
    const std::vector<std::int32_t> starts = {150, 450, 1125};
    const std::int32_t leadout = 1425;
    const struct {
        const char* what;
        bool perTrack;
        const char* extension;
        std::vector<std::string> extra;
    } cases[] = {
        {"one MP3 per track at a constant bit rate", true, ".mp3", {"-b", "192"}},
        {"one MP3 per track at a variable bit rate", true, ".mp3", {"-V", "2"}},
        {"one Ogg Vorbis per track", true, ".ogg", {}},
        {"one MP3 of the whole disc", false, ".mp3", {}},
        {"one Ogg Vorbis of the whole disc", false, ".ogg", {}},
    };
    std::vector<std::string> tracks;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        tracks.push_back(sound::noise(sectors[i], static_cast<std::uint32_t>(20 + i)));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sheet;
        std::vector<fs::path> files;
        if (c.perTrack) {
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                files.push_back(dir() / ("0" + std::to_string(i + 1) + c.extension));
                ASSERT_TRUE(sound::encode(tracks[i], files.back(), c.extra));
                sheet += "FILE \"" + files.back().filename().string() + "\" MP3\n  TRACK 0" +
                         std::to_string(i + 1) + " AUDIO\n    INDEX 01 00:00:00\n";
            }
        } else {
            files.push_back(dir() / (std::string("disc") + c.extension));
            ASSERT_TRUE(sound::encode(tracks[0] + tracks[1] + tracks[2], files.back(), c.extra));
            sheet = "FILE \"" + files.back().filename().string() +
                    "\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                    "  TRACK 03 AUDIO\n    INDEX 01 00:13:00\n";
        }
        support::write_file(dir() / "disc.cue", sheet);
        std::string continuous; // each file decoded on its own from its start, one after another
        for (const fs::path& file : files) {
            const std::optional<std::string> decoded = decode_from_start(file);
            ASSERT_TRUE(decoded);
            continuous += *decoded;
        }
        ASSERT_EQ(continuous.size(), static_cast<std::size_t>(leadout - 150) * SECTOR)
            << "the encoder's delay or padding is heard";

        use_rip(dir() / "disc.cue");
        const std::optional<DiscToc> toc = cdaudio_drive().toc();
        ASSERT_TRUE(toc);
        ASSERT_EQ(toc->tracks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(toc->tracks[i].start, starts[i]) << "track " << i + 1;
            EXPECT_EQ(toc->tracks[i].length, sectors[i]) << "track " << i + 1;
        }
        EXPECT_EQ(toc->leadout, leadout);

        EXPECT_TRUE(heard_from(output_, 150, leadout) == continuous)
            << "the disc played is not its files decoded one after another";
        for (const std::int32_t start : {starts[2], starts[1]}) {
            const std::string heard = heard_from(output_, start, leadout);
            const std::string expected = continuous.substr((start - 150) * SECTOR);
            EXPECT_TRUE(heard == expected)
                << "the play from frame " << start << " differs from continuous decoding "
                << first_difference(heard, expected) / SAMPLE << " samples in";
        }
        mci_reset();
        output_ = nullptr;
        for (const fs::path& file : files) {
            fs::remove(file);
        }
    }
}

// The whole of `file` as FFmpeg's decoder module decodes it, read in one go, with the length
// and padding it declares; nothing when the module refuses it.
struct FfmpegDecoding {
    std::string sound;
    std::int64_t declared = -1;
    std::int64_t padding = 0;
};
std::optional<FfmpegDecoding> decode_with_ffmpeg(const fs::path& file) {
    static const auto open = [] {
        void* module = dlopen(helper_file("spindle-ffmpeg.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        return module == nullptr
                   ? nullptr
                   : reinterpret_cast<OpenWithFfmpeg>(dlsym(module, OPEN_WITH_FFMPEG));
    }();
    std::string why;
    const std::unique_ptr<AudioDecoder> decoder(open == nullptr ? nullptr
                                                                : open(file.c_str(), &why));
    if (!decoder) {
        return std::nullopt;
    }
    FfmpegDecoding decoding{"", decoder->declared_samples(), decoder->declared_padding()};
    std::vector<unsigned char> piece(4096 * SAMPLE);
    for (std::int64_t got = 0; (got = decoder->read(piece.data(), 4096, why)) > 0;) {
        decoding.sound.append(reinterpret_cast<const char*>(piece.data()),
                              static_cast<std::size_t>(got) * SAMPLE);
    }
    return decoding;
}

// The largest difference between two sounds of the same length, in steps of a 16-bit sample.
int largest_difference(std::string_view a, std::string_view b) {
    int largest = 0;
    for (std::size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        const auto sample = [](std::string_view s, std::size_t at) {
            return static_cast<std::int16_t>(static_cast<unsigned char>(s[at]) |
                                             static_cast<unsigned char>(s[at + 1]) << 8);
        };
        largest = std::max(largest, std::abs(sample(a, i) - sample(b, i)));
    }
    return largest;
}

// An MP3 at the CD's rate is decoded by libmpg123, which reads its LAME header itself: the
// header states the file's exact length, and the sound is what FFmpeg's decoder gives, aligned
// to the sample (the same encoder's delay and padding left out) and within rounding of it; a
// tag or zeros after the last frame are passed over. A
// file without the header (lame leaves it out at 32 kbit/s, where it does not fit a frame)
// states no length, and is heard with its delay and padding, as FFmpeg hears it. A seek deep in
// the file gives what continuous decoding gives there, also where the bit reservoir of a low
// bit rate reaches many frames back.
TEST_F(DecodedFileTest, AnMp3SoundsAsFfmpegDecodesItToTheSample) {
    // An APEv2 tag of one item, with its header and footer, as taggers append it.
    const std::string item = std::string("\x05\0\0\0\0\0\0\0Title\0Hello", 19);
    const auto ape = [&item](bool header) {
        const char flags = static_cast<char>(header ? 0xA0 : 0x80);
        return std::string("APETAGEX\xD0\x07\0\0", 12) + static_cast<char>(item.size() + 32) +
               std::string("\0\0\0\x01\0\0\0\0\0\0", 10) + flags + std::string(8, '\0');
    };
    const struct {
        const char* what;
        std::vector<std::string> extra;
        bool tagged;
        bool stated;         // the LAME header states the length
        std::string trailer; // what follows the last frame
    } cases[] = {
        {"a constant bit rate", {"-b", "192"}, false, true, ""},
        {"a variable bit rate", {"-V", "2"}, false, true, ""},
        {"a low bit rate", {"-b", "64", "--resample", "44.1"}, false, true, ""},
        {"mono, heard on both sides", {"-a"}, false, true, ""},
        {"behind an ID3v2 tag", {}, true, true, ""},
        {"followed by an APEv2 tag", {}, false, true, ape(true) + item + ape(false)},
        {"followed by zeros", {}, false, true, std::string(1000, '\0')},
        {"without a LAME header", {"-t"}, false, false, ""},
        {"at 32 kbit/s, with no room for the LAME header",
         {"-b", "32", "--resample", "44.1"},
         false,
         false,
         ""},
        {"without a LAME header, followed by zeros", {"-t"}, false, false, std::string(1000, '\0')},
    };
    const std::string source = sound::noise(75 * 10, 5) + sound::tone(2.0, 440);
    const std::int64_t seekTo = 9 * CD_RATE + 123;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir() / "a.mp3";
        ASSERT_TRUE(sound::encode(source, file, c.extra));
        if (c.tagged) {
            prepend_id3_tag(file);
        }
        // FFmpeg's decoder loses the last frames of a file followed by zeros: it is heard
        // without the trailer.
        const std::optional<FfmpegDecoding> reference = decode_with_ffmpeg(file);
        ASSERT_TRUE(reference);
        support::write_file(file, support::read_file(file) + c.trailer);
        const std::optional<std::string> decoded = decode_from_start(file);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), reference->sound.size());
        EXPECT_LE(largest_difference(*decoded, reference->sound), 1);

        DecodedFile mp3;
        std::string why;
        ASSERT_TRUE(mp3.open(file.string(), why)) << why;
        EXPECT_EQ(mp3.declared_padding(), 0);
        if (c.stated) {
            EXPECT_EQ(decoded->size(), source.size()) << "the encoder's delay or padding is heard";
            EXPECT_EQ(mp3.declared_samples(), static_cast<std::int64_t>(source.size() / SAMPLE));
            EXPECT_LE(reference->declared - reference->padding, mp3.declared_samples());
            EXPECT_GE(reference->declared, mp3.declared_samples());
        } else {
            EXPECT_GT(decoded->size(), source.size());
            EXPECT_EQ(mp3.declared_samples(), -1);
        }
        ASSERT_TRUE(mp3.seek(seekTo, why)) << why;
        std::string afterSeek(4096 * SAMPLE, '?');
        ASSERT_EQ(mp3.read(reinterpret_cast<unsigned char*>(afterSeek.data()), 4096, why), 4096);
        EXPECT_TRUE(afterSeek == decoded->substr(seekTo * SAMPLE, afterSeek.size()))
            << "the sound after a seek differs from continuous decoding "
            << first_difference(afterSeek, decoded->substr(seekTo * SAMPLE)) / SAMPLE
            << " samples in";
        fs::remove(file);
    }
}

// An MP3 whose frames change their sound halfway (two files of different rates joined, neither
// with a LAME header) is damage, never heard at the wrong speed: its sound ends where the
// frames change, and it is no disc, with the reason given.
TEST_F(DecodedFileTest, AnMp3WhoseFramesChangeTheirRateIsNoDisc) {
    const std::string source = sound::noise(75 * 2, 9);
    ASSERT_TRUE(sound::encode(source, dir() / "first.mp3", {"-t"}));
    ASSERT_TRUE(sound::encode(source, dir() / "second.mp3", {"-t", "--resample", "48"}));
    const fs::path file = dir() / "joined.mp3";
    support::write_file(file, support::read_file(dir() / "first.mp3") +
                                  support::read_file(dir() / "second.mp3"));
    const std::optional<std::string> alone = decode_from_start(dir() / "first.mp3");
    ASSERT_TRUE(alone);

    const std::optional<std::string> heard = decode_from_start(file);
    ASSERT_TRUE(heard);
    EXPECT_LE(heard->size(), alone->size());
    EXPECT_GT(heard->size(), source.size() / 2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_rip(write_sheet(file)).rip);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a frame holds other sound than the file began with"), std::string::npos)
        << said;
}

// Headers that promise other sound than their frames hold. A rate no audio has (1 Hz would make
// each sample 44,100 of the CD's) is no disc and is refused at once; more channels than the
// frames hold is heard as the frames' own sound; a header a fuzzer made decodes to what it
// holds or to nothing, never to memory read past a frame's end.
TEST_F(DecodedFileTest, AHeaderThatLiesAboutItsSoundIsHeardAsTheFileOrNotAtAll) {
    const std::string source = sound::tone(1.0, 1000);
    enum class Expect { Refused, Exact, NoCrash };
    const struct {
        const char* what;
        const char* name;
        std::function<void(const fs::path&)> change; // null: the fuzzer's file
        Expect expect;
    } cases[] = {
        {"a FLAC whose header says 8 channels", "a.flac",
         [](const fs::path& f) { set_flac_sound(f, 44100, 8); }, Expect::Exact},
        {"a FLAC whose header says 1 Hz", "a.flac",
         [](const fs::path& f) { set_flac_sound(f, 1, 2); }, Expect::Refused},
        {"a WAV whose header says 1 Hz", "a.wav", [](const fs::path& f) { set_wav_rate(f, 1); },
         Expect::Refused},
        {"a fuzzer's FLAC whose header says 4 channels", "fuzzed.flac", nullptr, Expect::NoCrash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir() / c.name;
        if (c.change) {
            ASSERT_TRUE(sound::encode(source, file));
            c.change(file);
        } else {
            fs::copy_file(fs::path(SPINDLE_FIXTURES) / "regressions" / "flac-4ch-crash.flac", file);
        }
        testing::internal::CaptureStderr();
        const bool disc = static_cast<bool>(load_rip(write_sheet(file)).rip);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::optional<std::string> heard = decode_from_start(file);
        switch (c.expect) {
        case Expect::Refused:
            EXPECT_FALSE(disc);
            EXPECT_FALSE(heard);
            EXPECT_NE(said.find("it claims sound no audio file holds"), std::string::npos) << said;
            break;
        case Expect::Exact:
            EXPECT_TRUE(disc) << said;
            ASSERT_TRUE(heard);
            EXPECT_TRUE(*heard == source) << heard->size() << " bytes against " << source.size();
            break;
        case Expect::NoCrash: break;
        }
        fs::remove(file);
    }
}

// A load asked to give up stops there: the rest of the files are not looked into, there is no
// disc, and nothing is reported. A raw image among the files, which is not decoded, is passed
// on the way as well.
TEST_F(DecodedFileTest, AnAbandonedLoadStopsAtOnceAndSaysNothing) {
    std::string sheet;
    for (int i = 1; i <= 3; ++i) {
        const bool raw = i == 2;
        const std::string name = "0" + std::to_string(i) + (raw ? ".bin" : ".flac");
        const std::string samples = sound::noise(150, static_cast<std::uint32_t>(i));
        if (raw) {
            support::write_file(dir() / name, samples);
        } else {
            ASSERT_TRUE(sound::encode(samples, dir() / name));
        }
        sheet += "FILE \"" + name + "\" " + (raw ? "BINARY" : "WAVE") + "\n  TRACK 0" +
                 std::to_string(i) + " AUDIO\n    INDEX 01 00:00:00\n";
    }
    support::write_file(dir() / "disc.cue", sheet);
    int asked = 0;
    ASSERT_TRUE(load_rip(dir() / "disc.cue", [&asked] {
                    ++asked;
                    return false;
                }).rip);
    const int askedInAll = asked;
    ASSERT_GT(askedInAll, 3);
    for (int giveUpAt = 1; giveUpAt <= askedInAll; ++giveUpAt) {
        SCOPED_TRACE("given up at question " + std::to_string(giveUpAt));
        asked = 0;
        testing::internal::CaptureStderr();
        const RipLoad loaded = load_rip(dir() / "disc.cue", [&] { return ++asked >= giveUpAt; });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(loaded.rip);
        EXPECT_EQ(asked, giveUpAt) << "the load went on after it was given up";
    }
}

} // namespace
