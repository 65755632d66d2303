// Album titles without typing: the names a disc is known by, the CDDB files other programs
// keep under ~/.cddb, and the lookup as the player and the album editor use it.
#include "albumdb/albumdb.h"
#include "device/device.h"
#include "device_commands.h"
#include "fake_musicbrainz.h"
#include "harness.h"
#include "platform/lookup/cddb_files.h"
#include "platform/lookup/lookup.h"
#include "platform/lookup/musicbrainz_seams.h"
#include "platform/mci/disc_id.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using support::ProgramTest;
using support::read_file;
using support::Reply;
using support::ScopedEnvironment;
using support::send_command;
using support::TempDirTest;
using support::TraceFile;
using support::write_file;

namespace {

// A table of contents from the offsets of its tracks and its lead-out, in frames.
DiscToc toc_of(const std::vector<std::int32_t>& offsets, std::int32_t leadout) {
    DiscToc toc;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::int32_t end = i + 1 < offsets.size() ? offsets[i + 1] : leadout;
        toc.tracks.push_back({offsets[i], end - offsets[i]});
    }
    toc.leadout = leadout;
    return toc;
}

struct PublishedDisc {
    const char* source;
    std::vector<std::int32_t> offsets;
    std::int32_t leadout;
    const char* musicbrainz; // null where the source gives none
    const char* cddb;        // null where the source gives none
};

// Pairs published with the programs and documents that compute them.
const std::vector<PublishedDisc> PUBLISHED{
    {"libdiscid's own test of discid_put",
     {150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
      148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750},
     303602,
     "xUp1F2NkfP8s8jaeFn_Av3jNEI4-",
     "370fce16"},
    {"the MusicBrainz documentation's example table of contents",
     {150, 15363, 32314, 46592, 63414, 80489},
     95462,
     "49HHV7Eb8UKF3aQiNmu1GR8vKTY-",
     nullptr},
    {"the MusicBrainz wiki's older example",
     {150, 18791, 34817, 56500, 77156, 106244, 125879, 149935, 169035, 186060, 205979, 230292,
      246809, 265764, 289629},
     325882,
     "MUtMmKN402WPj3_VFsgUelxpc8U-",
     nullptr},
    {"libcddb's check of a real disc of 3826 seconds",
     {150, 28615, 51027, 75835, 102620, 121460, 148977, 175697, 204322, 231082, 268002},
     3826 * FRAMES_PER_SECOND,
     nullptr,
     "920ef00b"},
    // ENHANCED_CD's sound session, as MusicBrainz lists it with its freedb ID.
    {"ARver's notes on data tracks (doc/data_track.md), the sound of an enhanced CD",
     {150, 12767, 40487, 63225, 93410, 118115, 151865, 184340, 215260, 247455},
     270335,
     "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-",
     "890e120a"},
};

// A published enhanced CD ("Liquid" by Recoil): 10 tracks of sound, then a data track in a
// second session at frame 281735, the disc's lead-out at 333801. freedb, EAC and dBpoweramp
// give it the CDDB ID 9e11600b of its whole table; MusicBrainz and libdiscid see its sound
// alone (ARver's doc/data_track.md, from the disc itself and from MusicBrainz).
const PublishedDisc& ENHANCED_SOUND = PUBLISHED.back();
constexpr std::int32_t ENHANCED_DATA_START = 281735;
constexpr std::int32_t ENHANCED_LEADOUT = 333801;

DiscToc enhanced_cd() {
    DiscToc toc = toc_of(ENHANCED_SOUND.offsets, ENHANCED_SOUND.leadout);
    toc.dataStarts = {ENHANCED_DATA_START};
    toc.dataLeadout = ENHANCED_LEADOUT;
    return toc;
}

TEST(DiscIdentity, MatchPublishedValues) {
    for (const PublishedDisc& disc : PUBLISHED) {
        const std::optional<DiscIdentity> ids = disc_identity(toc_of(disc.offsets, disc.leadout));
        ASSERT_TRUE(ids) << disc.source;
        if (disc.musicbrainz != nullptr) {
            EXPECT_EQ(ids->musicbrainz, disc.musicbrainz) << disc.source;
        }
        if (disc.cddb != nullptr) {
            EXPECT_EQ(ids->cddb, disc.cddb) << disc.source;
        }
        std::string toc =
            "1 " + std::to_string(disc.offsets.size()) + " " + std::to_string(disc.leadout);
        for (std::int32_t offset : disc.offsets) {
            toc += " " + std::to_string(offset);
        }
        EXPECT_EQ(ids->toc, toc) << disc.source;
        EXPECT_NE(ids->submission.find("id=" + ids->musicbrainz), std::string::npos);
        EXPECT_NE(ids->submission.find("toc=1+" + std::to_string(disc.offsets.size()) + "+"),
                  std::string::npos)
            << ids->submission;
    }
}

// The sound names the disc to MusicBrainz; the whole table, data included, to CDDB.
TEST(DiscIdentity, AnEnhancedCdHasTheCddbIdOfItsWholeTable) {
    const std::optional<DiscIdentity> ids = disc_identity(enhanced_cd());
    const std::optional<DiscIdentity> sound =
        disc_identity(toc_of(ENHANCED_SOUND.offsets, ENHANCED_SOUND.leadout));
    ASSERT_TRUE(ids && sound);
    EXPECT_EQ(ids->musicbrainz, "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-");
    EXPECT_EQ(ids->toc, sound->toc);
    EXPECT_EQ(ids->submission, sound->submission);
    EXPECT_EQ(ids->cddb, "9e11600b");
    EXPECT_EQ(ids->cddbToc, "1 11 333801 150 12767 40487 63225 93410 118115 151865 184340 "
                            "215260 247455 281735");
    EXPECT_EQ(sound->cddb, "890e120a");
    EXPECT_EQ(sound->cddbToc, sound->toc); // one session: one table
}

TEST(DiscIdentity, TablesThatNameNoDiscGiveNone) {
    const std::vector<std::pair<const char*, DiscToc>> cases{
        {"no track", toc_of({}, 1000)},
        {"offsets out of order", toc_of({150, 9000, 5000}, 20000)},
        {"lead-out before the last track", toc_of({150, 9000}, 8000)},
        {"100 tracks", toc_of(std::vector<std::int32_t>(100, 0), 0)},
    };
    for (const auto& [what, toc] : cases) {
        EXPECT_FALSE(disc_identity(toc)) << what;
    }
}

class DiscIdCommands : public TempDirTest {
  protected:
    void TearDown() override {
        mci_reset();
        TempDirTest::TearDown();
    }
};

// The simulated drive holds the documentation's disc: its tracks start where the pressed
// disc's do, so the device answers the published names.
TEST_F(DiscIdCommands, TheDeviceAnswersTheNamesOfTheDiscInTheDrive) {
    auto drive = mci_use_simulated_drive({});
    const PublishedDisc& disc = PUBLISHED[1];
    std::vector<double> seconds;
    for (std::size_t i = 0; i < disc.offsets.size(); ++i) {
        const std::int32_t end = i + 1 < disc.offsets.size() ? disc.offsets[i + 1] : disc.leadout;
        seconds.push_back((end - disc.offsets[i]) / double{FRAMES_PER_SECOND});
    }
    drive->insert_disc(seconds);
    const std::optional<DiscIdentity> ids = disc_identity(toc_of(disc.offsets, disc.leadout));
    ASSERT_TRUE(ids);
    EXPECT_EQ(send_command("info CDaudio musicbrainz id wait"), (Reply{0, ids->musicbrainz}));
    EXPECT_EQ(send_command("INFO cdaudio MusicBrainz TOC"), (Reply{0, ids->toc}));
    EXPECT_EQ(send_command("info CDaudio musicbrainz submission"), (Reply{0, ids->submission}));
    EXPECT_EQ(send_command("info CDaudio cddb id"), (Reply{0, ids->cddb}));

    drive->open_door();
    EXPECT_EQ(send_command("info CDaudio musicbrainz id").rc, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(send_command("info CDaudio cddb id").rc, MCIERR_DEVICE_NOT_READY);
}

// The CDDB files: the documentation's disc, as three programs wrote its entry.
const std::vector<std::int32_t> SIX_OFFSETS = PUBLISHED[1].offsets;
const std::filesystem::path CDDB_FIXTURES = std::filesystem::path(SPINDLE_FIXTURES) / "cddb";

TEST(CddbFiles, EntriesAsProgramsWriteThem) {
    struct Case {
        const char* file;
        std::optional<FoundAlbum> expected;
    };
    const std::vector<Case> cases{
        {"grip_3404f606", FoundAlbum{"The Sample Band",
                                     "First Pressing",
                                     {"Opening", "Second Song", "Third Song", "Fourth Song",
                                      "Fifth Song", "Closing"},
                                     {}}},
        // Fields over two lines joined, escapes read, CRLF line ends.
        {"abcde_3404f606", FoundAlbum{"Long Named Orchestra and Choir",
                                      "Music for a Very Long Evening, Part One",
                                      {"Overture in D", "Aria: \"Slow\"\\Fast", "", "Interlude",
                                       "Finale, first half", "Encore"},
                                      {}}},
        // Latin-1; no separator: the artist is the album; the play order's numbers that name
        // no track are left out.
        {"xmcd_latin1_3404f606",
         FoundAlbum{"Bj\xC3\xB6rk",
                    "Bj\xC3\xB6rk",
                    {"J\xC3\xB3ga", "Hunter", "Unravel", "Bachelorette", "All Neon Like", "Pluto"},
                    {3, 1, 2}}},
    };
    for (const Case& c : cases) {
        const std::string content = read_file(CDDB_FIXTURES / c.file);
        EXPECT_EQ(parse_xmcd(content, SIX_OFFSETS), c.expected) << c.file;
        // Another disc with the same CDDB ID: its offsets differ, the entry is not its.
        std::vector<std::int32_t> other = SIX_OFFSETS;
        other[3] += 1;
        EXPECT_EQ(parse_xmcd(content, other), std::nullopt) << c.file;
        other.pop_back();
        EXPECT_EQ(parse_xmcd(content, other), std::nullopt) << c.file;
    }
}

// Control characters in an entry (an escape, ^A, DEL, and Latin-1's C1 code 0x85) become blanks:
// none reaches a title.
TEST(CddbFiles, ControlCharactersInTextsBecomeBlanks) {
    const std::string offsets =
        "# xmcd\n# Track frame offsets:\n#150\n#15363\n#32314\n#46592\n#63414\n#80489\n#\n";
    const std::string content =
        offsets + "DTITLE=A\x1B[31mrtist / Al\x01" + "bum\n" + "TTITLE0=One\x7F\nTTITLE1=Tw\x85o\n";
    const std::optional<FoundAlbum> found = parse_xmcd(content, SIX_OFFSETS);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->artist, "A [31mrtist");
    EXPECT_EQ(found->album, "Al bum");
    EXPECT_EQ(found->titles[0], "One");
    EXPECT_EQ(found->titles[1], "Tw o");
}

// An entry in Latin-1 whose very last byte would start a UTF-8 sequence keeps that letter.
TEST(CddbFiles, ALatin1EntryKeepsItsLastLetter) {
    const std::string offsets =
        "# xmcd\n# Track frame offsets:\n#150\n#15363\n#32314\n#46592\n#63414\n#80489\n#\n";
    const std::pair<const char*, const char*> endings[] = {
        {"Caf\xE9", "Caf\xC3\xA9"},
        {"Fu\xE1", "Fu\xC3\xA1"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& [written, read] : endings) {
        const std::optional<FoundAlbum> found =
            parse_xmcd(offsets + "DTITLE=Artist / Album\nTTITLE5=" + written, SIX_OFFSETS);
        ASSERT_TRUE(found) << written;
        EXPECT_EQ(found->titles[5], read) << written;
    }
}

// A record from the users of Chinese or Japanese Windows is in their code page, which the
// record does not name: a real GB18030 record (from rubyripper's test data,
// test/data/freedb/GB18030, kept as its bytes), and titles in Big5, Shift-JIS and GB18030 beyond
// its GB2312 core, are read as written. Latin-1 titles whose accented letters such a code page
// would take, with the letter after them, for one character of its own stay Latin-1.
TEST(CddbFiles, RecordsInTheCodePagesOfTheirWriters) {
    const std::optional<FoundAlbum> real = parse_xmcd(
        read_file(CDDB_FIXTURES / "gb18030_a70c310c"),
        {150, 17308, 38795, 61430, 80299, 98831, 119629, 137609, 155164, 174680, 193904, 212215});
    ASSERT_TRUE(real);
    EXPECT_EQ(real->artist, "周杰伦");
    EXPECT_EQ(real->album, "十一月的萧邦");
    EXPECT_EQ(real->titles[0], "夜曲");
    EXPECT_EQ(real->titles[11], "一路向北");

    const std::string offsets =
        "# xmcd\n# Track frame offsets:\n#150\n#15363\n#32314\n#46592\n#63414\n#80489\n#\n";
    const struct {
        const char* why;
        std::string written; // the DTITLE
        const char* artist;
        const char* album;
    } rows[] = {
        {"Big5", "\xA9P\xAAN\xAD\xDB / \xA4Q\xA4@\xA4\xEB\xAA\xBA\xBF\xBD\xA8\xB9", "周杰倫",
         "十一月的蕭邦"},
        {"Shift-JIS",
         "\x89"
         "F\x91\xBD\x93"
         "c\x83q\x83J\x83\x8B / \x82\xDA\x82\xAD\x82\xCD\x82\xAD\x82\xDC",
         "宇多田ヒカル", "ぼくはくま"},
        {"Shift-JIS with a Latin word",
         "\x83\x82\x81[\x83j\x83\x93\x83O\x96\xBA\x81"
         "B / LOVE\x83}\x83V\x81[\x83\x93",
         "モーニング娘。", "LOVEマシーン"},
        {"GB18030 beyond GB2312", "\xCC\xD5\x86\xB4 / \xBA\xDA\xC9\xAB\xC1\xF8\xB6\xA1", "陶喆",
         "黑色柳丁"},
        {"Latin-1 that GB18030, Big5 and Shift-JIS would read", "Bj\xF6rk / J\xF3ga", "Björk",
         "Jóga"},
        {"Latin-1 that Big5 would read", "Sigur R\xF3s / \xC1g\xE6tis byrjun", "Sigur Rós",
         "Ágætis byrjun"},
        {"Latin-1 that GB2312 would read", "Ant\xF3nio / Can\xE7\xE3o", "António", "Canção"},
    };
    for (const auto& row : rows) {
        const std::optional<FoundAlbum> found =
            parse_xmcd(offsets + "DTITLE=" + row.written + "\nTTITLE0=x\n", SIX_OFFSETS);
        ASSERT_TRUE(found) << row.why;
        EXPECT_EQ(found->artist, row.artist) << row.why;
        EXPECT_EQ(found->album, row.album) << row.why;
    }
}

TEST(CddbFiles, EntriesThatNameNothingGiveNothing) {
    const std::string offsets =
        "# xmcd\n# Track frame offsets:\n#150\n#15363\n#32314\n#46592\n#63414\n#80489\n#\n";
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"no offsets", "DTITLE=A / B\nTTITLE0=x\n"},
        {"no texts", offsets + "DISCID=3404f606\nDTITLE=\nTTITLE0=\n"},
        {"binary", std::string("\0\xFF\x01=\n", 5) + offsets},
    };
    for (const auto& [what, content] : cases) {
        EXPECT_EQ(parse_xmcd(content, SIX_OFFSETS), std::nullopt) << what;
    }
}

class CddbFolder : public TempDirTest {
  protected:
    std::filesystem::path root() const { return dir() / "cddb"; }
    void put(const std::filesystem::path& name, const char* fixture) {
        std::filesystem::create_directories((root() / name).parent_path());
        std::filesystem::copy_file(CDDB_FIXTURES / fixture, root() / name);
    }
    std::string found_artist() const {
        const std::optional<CddbFound> found = find_local_cddb(root(), {{"3404f606", SIX_OFFSETS}});
        return found ? found->album.artist : "(none)";
    }
};

TEST_F(CddbFolder, TheFileNamedByTheIdWhoseOffsetsMatchFlatOrInAGenreFolder) {
    EXPECT_EQ(found_artist(), "(none)"); // no folder at all
    put("rock/3404f606", "grip_3404f606");
    EXPECT_EQ(found_artist(), "The Sample Band");
    put("3404f606", "abcde_3404f606"); // the flat file comes first
    EXPECT_EQ(found_artist(), "Long Named Orchestra and Choir");

    // A file of another disc that shares the ID is passed over for the next one.
    write_file(root() / "3404f606",
               "# xmcd\n# Track frame offsets:\n#\t150\n#\t999\n#\nDTITLE=Other / Disc\n");
    EXPECT_EQ(found_artist(), "The Sample Band");
}

TEST_F(CddbFolder, NamesThatAreNoSmallRegularFileArePassedOver) {
    put("rock/3404f606", "grip_3404f606");
    std::filesystem::create_directories(root() / "blues" / "3404f606"); // a folder
    ASSERT_EQ(mkfifo((root() / "3404f606").c_str(), 0600), 0);          // a pipe nobody writes
    // A file far larger than any entry, whose offsets would match.
    std::filesystem::create_directories(root() / "classical");
    write_file(root() / "classical" / "3404f606",
               read_file(CDDB_FIXTURES / "abcde_3404f606") + std::string(1 << 20, '#'));
    EXPECT_EQ(found_artist(), "The Sample Band");
}

// The enhanced CD's file as the rippers that name it by its whole table keep it: 11 offsets,
// the data track's title last. Found by either ID, with the titles of the sound tracks; a
// file that lists only the sound under the whole table's ID is another disc's.
TEST_F(CddbFolder, AnEnhancedCdIsFoundByTheIdOfItsWholeTableOrOfItsSound) {
    std::vector<std::int32_t> whole = ENHANCED_SOUND.offsets;
    whole.push_back(ENHANCED_DATA_START);
    const std::vector<CddbKey> keys{{"9e11600b", whole}, {"890e120a", ENHANCED_SOUND.offsets}};
    const std::string entry = read_file(CDDB_FIXTURES / "enhanced_9e11600b");
    std::string soundOnly = entry;
    soundOnly.erase(soundOnly.find("#       281735\n"), 15);
    const struct {
        const char* why;
        const char* name;
        std::string content;
        const char* id; // found by; null for nothing found
    } cases[] = {
        {"the whole table's ID", "misc/9e11600b", entry, "9e11600b"},
        {"the sound's ID", "890e120a", soundOnly, "890e120a"},
        {"the sound under the whole table's ID", "9e11600b", soundOnly, nullptr},
        {"the whole table under the sound's ID", "rock/890e120a", entry, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root());
        std::filesystem::create_directories((root() / c.name).parent_path());
        write_file(root() / c.name, c.content);
        const std::optional<CddbFound> found = find_local_cddb(root(), keys, 10);
        ASSERT_EQ(found.has_value(), c.id != nullptr);
        if (!found) {
            continue;
        }
        EXPECT_EQ(found->id, c.id);
        EXPECT_EQ(found->album.artist, "Recoil");
        EXPECT_EQ(found->album.album, "Liquid");
        ASSERT_EQ(found->album.titles.size(), 10u);
        EXPECT_EQ(found->album.titles[9], "Tenth Song");
        EXPECT_EQ(found->album.order, (std::vector<std::int32_t>{10, 1})); // 11 is the data
    }
}

// Seconds of the tracks of a published disc, for the simulated drive.
std::vector<double> track_seconds(const PublishedDisc& disc) {
    std::vector<double> seconds;
    for (std::size_t i = 0; i < disc.offsets.size(); ++i) {
        const std::int32_t end = i + 1 < disc.offsets.size() ? disc.offsets[i + 1] : disc.leadout;
        seconds.push_back((end - disc.offsets[i]) / double{FRAMES_PER_SECOND});
    }
    return seconds;
}

FoundRelease release(const std::string& artist, const std::string& album) {
    return FoundRelease{
        "id-" + album,
        artist,
        album,
        {album + " 1", album + " 2", album + " 3", album + " 4", album + " 5", album + " 6"}};
}

// The player and the album editor with lookups on: the user's ~/.cddb is the test's own
// folder, and MusicBrainz is answered by hand. Questions are kept until the test answers
// them, as the web service answers later.
class LookupPlayer : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        home_.emplace("HOME", dir().c_str());
        lookup_.emplace("SPINDLE_LOOKUP", nullptr);
        trace_.emplace(dir() / "trace");
        // The client the player loads from its module, linked in here.
        install_musicbrainz_client(linked_musicbrainz_client);
        set_musicbrainz_ask([this](const std::string& discId, const std::string& toc,
                                   int trackCount, MusicBrainzDone done) {
            asked_.push_back(discId + " " + std::to_string(trackCount) + " " + toc);
            questions_.push_back(std::move(done));
        });
        drive_ = mci_use_simulated_drive({});
        drive_->insert_disc(track_seconds(PUBLISHED[1]));
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        set_message_box_handler([this](const MessageBoxCall& call) {
            boxes_.push_back(call.caption + ": " + call.text);
            return box_answer_;
        });
        set_sleep_function([](ULONG) {});
        set_detached_starter(
            [this](const std::string& program, const std::vector<std::string>& args) {
                started_.push_back(program);
                for (const std::string& arg : args) {
                    started_.back() += " " + arg;
                }
                return true;
            });
    }
    void TearDown() override {
        set_musicbrainz_ask(nullptr);
        trace_.reset();
        lookup_.reset();
        home_.reset();
        ProgramTest::TearDown();
    }

    // Runs the program; `scenario` drives the main window after its first disc poll.
    void run(const std::function<void(HWND)>& scenario) {
        ASSERT_EQ(ProgramTest::run([&](HWND dlg) {
                      poll();
                      scenario(dlg);
                  }),
                  0);
    }
    // Waits for MusicBrainz to be asked, then answers the oldest question.
    void answer(const MusicBrainzAnswer& reply) {
        ASSERT_TRUE(pm_process_events_until([this] { return !questions_.empty(); }, 10000));
        MusicBrainzDone done = std::move(questions_.front());
        questions_.pop_front();
        done(reply);
        pm_process_pending();
    }
    void wait_for_trace(const std::string& text) {
        EXPECT_TRUE(trace_->wait_for(text)) << trace_->text();
    }
    // Opens the album editor from the main window; `body` drives it.
    void edit(const std::function<void(HWND)>& body) {
        on_[dialog::ALBUM] = body;
        pm_press_key(main_, 'e', KC_ALT);
        on_.erase(dialog::ALBUM);
    }
    static std::string list(HWND dlg, USHORT id) {
        std::string lines;
        const LONG count = LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMCOUNT, 0, 0));
        for (LONG i = 0; i < count; ++i) {
            char text[TITLE_SIZE];
            WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT,
                              MPFROM2SHORT(static_cast<USHORT>(i), sizeof text), MPFROMP(text));
            lines += std::string(i > 0 ? "|" : "") + text;
        }
        return lines;
    }

    std::shared_ptr<SimDrive> drive_;
    std::optional<TraceFile> trace_;
    std::vector<std::string> asked_;
    std::deque<MusicBrainzDone> questions_;
    std::vector<std::string> started_;
    ULONG box_answer_ = MBID_OK;
    std::optional<ScopedEnvironment> home_;
    std::optional<ScopedEnvironment> lookup_;
};

const MusicBrainzAnswer ONE_RELEASE{
    MusicBrainzAnswer::Outcome::Found, {release("Web Artist", "Web Album")}, ""};
const MusicBrainzAnswer TWO_RELEASES{
    MusicBrainzAnswer::Outcome::Found,
    {release("Web Artist", "Web Album"), release("Other Artist", "Other Album")},
    ""};

TEST_F(LookupPlayer, LocalCddbFileShowsInWindowMenuAndEditorAndIsStoredOnlyAtOk) {
    std::filesystem::create_directories(dir() / ".cddb" / "rock");
    std::filesystem::copy_file(CDDB_FIXTURES / "xmcd_latin1_3404f606",
                               dir() / ".cddb" / "rock" / "3404f606");
    run([&](HWND) {
        const std::string empty = read_file("spindle.dat");
        wait_for_trace("lookup\t49HHV7Eb8UKF3aQiNmu1GR8vKTY-\tcddb\tfound\t3404f606: ");
        pm_process_pending();
        EXPECT_TRUE(asked_.empty()); // the local file answered: MusicBrainz is not asked
        EXPECT_STREQ(loaded_artist, "Bj\xC3\xB6rk");
        // The programmed order is shorter than the disc: the menu ends with it.
        EXPECT_EQ(menu(), "1:3: Unravel\n2:1: J\xC3\xB3ga\n3:2: Hunter");
        send_command(main_, CMD_PLAY); // the file's play order: 3, 1, 2
        EXPECT_EQ(title(), "Unravel");
        send_command(main_, CMD_STOP);
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ARTIST), "Bj\xC3\xB6rk");
            EXPECT_EQ(list(dlg, id::SONG_LIST),
                      "J\xC3\xB3ga|Hunter|Unravel|Bachelorette|All Neon Like|Pluto");
            EXPECT_EQ(read_file("spindle.dat"), empty);
            pm_click(dlg, id::EXIT); // nothing typed: leaves without asking, stores nothing
        });
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(read_file("spindle.dat"), empty);
        edit([&](HWND dlg) { pm_click(dlg, id::OK); });
    });
    EXPECT_NE(read_file("spindle.dat")
                  .find("Bj\xC3\xB6rk\nBj\xC3\xB6rk\n6\nJ\xC3\xB3ga\nHunter\nUnravel\n"
                        "Bachelorette\nAll Neon Like\nPluto\n3 1 2 0 "),
              std::string::npos)
        << read_file("spindle.dat");
}

// The CDDB files are read off the window thread: a disc that leaves before they are read takes
// no answer, and the disc put in after it is asked about as usual.
TEST_F(LookupPlayer, ADiscThatLeavesWhileItsFilesAreReadTakesNoAnswer) {
    std::filesystem::create_directories(dir() / ".cddb" / "rock");
    std::filesystem::copy_file(CDDB_FIXTURES / "xmcd_latin1_3404f606",
                               dir() / ".cddb" / "rock" / "3404f606");
    drive_->open_door();
    run([&](HWND) {
        // Polled without handling events between: the files' answer cannot come meanwhile.
        drive_->insert_disc(track_seconds(PUBLISHED[1]));
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        drive_->open_door();
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        wait_for_trace("lookup\t49HHV7Eb8UKF3aQiNmu1GR8vKTY-\tcddb\tdropped\t");
        drive_->insert_disc({3, 3, 3}); // no file names it: MusicBrainz is asked
        poll();
        ASSERT_TRUE(pm_process_events_until([&] { return !questions_.empty(); }, 10000));
        EXPECT_STREQ(loaded_artist, "");
        EXPECT_TRUE(found_albums.empty());
    });
    EXPECT_EQ(read_file(dir() / "trace").find("\tcddb\tfound"), std::string::npos);
}

TEST_F(LookupPlayer, MusicBrainzAnswersLaterWhileThePlayerGoesOn) {
    run([&](HWND) {
        ASSERT_TRUE(pm_process_events_until([&] { return !questions_.empty(); }, 10000));
        EXPECT_EQ(asked_,
                  (std::vector<std::string>{
                      "49HHV7Eb8UKF3aQiNmu1GR8vKTY- 6 " +
                      disc_identity(toc_of(PUBLISHED[1].offsets, PUBLISHED[1].leadout))->toc}));
        // Nothing waits for the answer: the disc plays without titles meanwhile.
        send_command(main_, CMD_PLAY);
        EXPECT_TRUE(playing);
        EXPECT_EQ(title(), "Spindle");
        answer(ONE_RELEASE);
        EXPECT_EQ(title(), "Web Album 1"); // the track being played gets its title
        EXPECT_STREQ(loaded_artist, "Web Artist");
        EXPECT_STREQ(loaded_album, "Web Album");
        EXPECT_EQ(menu().substr(0, 30), "1:@1: Web Album 1\n2:2: Web Alb");
        EXPECT_TRUE(boxes_.empty());
    });
    EXPECT_NE(read_file(dir() / "trace")
                  .find("lookup\t49HHV7Eb8UKF3aQiNmu1GR8vKTY-\tmusicbrainz"
                        "\tfound\t1 release(s), first Web Artist / Web Album"),
              std::string::npos);
}

// Answers that find nothing are silent apart from their trace line; so is the answer for a
// disc that is no longer in the drive.
TEST_F(LookupPlayer, NothingFoundIsSilent) {
    const std::vector<std::pair<MusicBrainzAnswer, std::string>> cases{
        {{MusicBrainzAnswer::Outcome::Unknown, {}, "404"}, "musicbrainz\tunknown\t404"},
        {{MusicBrainzAnswer::Outcome::Failed, {}, "timed out"}, "musicbrainz\tfailed\ttimed out"},
        {{MusicBrainzAnswer::Outcome::Found, {}, ""}, "musicbrainz\tunknown\tno release"},
    };
    run([&](HWND) {
        for (const auto& [reply, traced] : cases) {
            answer(reply);
            wait_for_trace(traced);
            EXPECT_STREQ(songs[0], "") << traced;
            EXPECT_STREQ(loaded_artist, "") << traced;
            drive_->open_door(); // the next disc brings the next question
            poll();
            drive_->insert_disc(track_seconds(PUBLISHED[1]));
            poll();
        }
        // The disc goes before its answer comes: the answer is shown for no disc.
        drive_->open_door();
        poll();
        answer(ONE_RELEASE);
        EXPECT_STREQ(songs[0], "");
        EXPECT_TRUE(found_albums.empty());
    });
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(LookupPlayer, DiscsWithARecordOrTextsOfTheirOwnAreNotLookedUp) {
    run([&](HWND) {
        answer(ONE_RELEASE);
        edit([&](HWND dlg) { pm_click(dlg, id::OK); }); // stored: a record from now on
        drive_->open_door();
        poll();
        drive_->insert_disc(track_seconds(PUBLISHED[1]));
        poll();
        drive_->insert_disc({2, 2}, DiscText{"Carried", "Texts", {"One", "Two"}});
        poll();
        pm_process_pending();
        EXPECT_TRUE(questions_.empty());
        EXPECT_STREQ(loaded_artist, "Carried");
    });
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(LookupPlayer, LookupsTurnedOffAskNothing) {
    const ScopedEnvironment off("SPINDLE_LOOKUP", "off");
    std::filesystem::create_directories(dir() / ".cddb");
    std::filesystem::copy_file(CDDB_FIXTURES / "grip_3404f606", dir() / ".cddb" / "3404f606");
    run([&](HWND) { wait_for_trace("lookup\t49HHV7Eb8UKF3aQiNmu1GR8vKTY-\tnone\toff"); });
    EXPECT_TRUE(asked_.empty());
    EXPECT_STREQ(songs[0], "");
}

// The editor's Find button looks the disc up again and fills only the fields that hold no
// text of the user's; several releases are offered to choose from, the first selected.
TEST_F(LookupPlayer, EditorLooksUpAgainAndNeverOverwritesTypedText) {
    run([&](HWND) {
        answer(TWO_RELEASES);
        EXPECT_STREQ(loaded_album, "Web Album"); // the first release shows
        std::string offered;
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ARTIST), "Web Artist");
            EXPECT_EQ(field(dlg, id::ALBUM), "Web Album");
            EXPECT_FALSE(save);
            pm_type(dlg, id::ARTIST, " & Friends"); // the user's own text from now on
            on_[dialog::CHOOSE_ALBUM] = [&](HWND chooser) {
                // Modal to the editor: its Exit, which would ask to drop the typed text and
                // leave, does nothing meanwhile.
                pm_click(dlg, id::EXIT);
                EXPECT_TRUE(WinIsWindowVisible(dlg));
                offered = list(chooser, id::CHOICE_LIST);
                const LONG selected = LONGFROMMR(WinSendDlgItemMsg(
                    chooser, id::CHOICE_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
                EXPECT_EQ(selected, 0);
                WinSendDlgItemMsg(chooser, id::CHOICE_LIST, LM_SELECTITEM, MPFROMSHORT(1),
                                  MPFROMSHORT(TRUE));
                pm_click(chooser, id::OK);
            };
            pm_click(dlg, 105);
            EXPECT_TRUE(WinIsWindowVisible(dlg)); // the editor goes on while it is asked
            answer(TWO_RELEASES);
            EXPECT_EQ(offered, "Web Artist / Web Album|Other Artist / Other Album");
            EXPECT_EQ(field(dlg, id::ARTIST), "Web Artist & Friends"); // typed: kept
            EXPECT_EQ(field(dlg, id::ALBUM), "Other Album"); // put there by a lookup: replaced
            EXPECT_EQ(list(dlg, id::SONG_LIST).substr(0, 28), "Other Album 1|Other Album 2|");
            pm_click(dlg, id::OK);
        });
    });
    EXPECT_NE(
        read_file("spindle.dat").find("Web Artist & Friends\nOther Album\n6\nOther Album 1\n"),
        std::string::npos)
        << read_file("spindle.dat");
}

TEST_F(LookupPlayer, EditorFillsOnlyEmptyFieldsOfAStoredAlbum) {
    run([&](HWND) {
        answer({MusicBrainzAnswer::Outcome::Failed, {}, "no network"});
        edit([&](HWND dlg) {
            pm_type(dlg, id::ALBUM, "My Own Title");
            pm_click(dlg, id::OK);
        });
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ALBUM), "My Own Title");
            pm_click(dlg, 105);
            answer(ONE_RELEASE);
            EXPECT_EQ(field(dlg, id::ARTIST), "Web Artist");
            EXPECT_EQ(field(dlg, id::ALBUM), "My Own Title");
            EXPECT_TRUE(save); // a stored album changed: Exit would ask
            pm_click(dlg, id::OK);
        });
    });
    EXPECT_NE(read_file("spindle.dat").find("Web Artist\nMy Own Title\n6\nWeb Album 1\n"),
              std::string::npos)
        << read_file("spindle.dat");
}

// An answer that comes after the disc was changed under the open editor is not put into it,
// and with another disc in the drive the editor asks nothing.
TEST_F(LookupPlayer, EditorLookupIsForTheDiscBeingEdited) {
    run([&](HWND) {
        answer({MusicBrainzAnswer::Outcome::Failed, {}, "no network"});
        edit([&](HWND dlg) {
            pm_click(dlg, 105);
            drive_->insert_disc({3, 3, 3});
            answer(ONE_RELEASE);
            EXPECT_EQ(field(dlg, id::ARTIST), "");
            EXPECT_EQ(list(dlg, id::SONG_LIST), "");
            const std::size_t asked = asked_.size();
            pm_click(dlg, 105);
            pm_process_pending();
            EXPECT_EQ(asked_.size(), asked);
            EXPECT_FALSE(filled_from_disc);
        });
    });
}

TEST_F(LookupPlayer, UnknownDiscOffersMusicBrainzsPageForAddingIt) {
    const std::string submission =
        disc_identity(toc_of(PUBLISHED[1].offsets, PUBLISHED[1].leadout))->submission;
    run([&](HWND) {
        answer({MusicBrainzAnswer::Outcome::Unknown, {}, "404"}); // silent when loaded
        EXPECT_TRUE(boxes_.empty());
        for (const ULONG choice : {MBID_NO, MBID_YES}) {
            box_answer_ = choice;
            edit([&](HWND dlg) {
                pm_click(dlg, 105);
                answer({MusicBrainzAnswer::Outcome::Unknown, {}, "404"});
                pm_click(dlg, id::EXIT);
            });
        }
    });
    EXPECT_EQ(boxes_, std::vector<std::string>(2, "Look Up: MusicBrainz does not know this disc "
                                                  "yet.\nOpen its page for adding the disc in "
                                                  "your web browser?"));
    EXPECT_EQ(started_, (std::vector<std::string>{"xdg-open " + submission}));
}

FoundRelease pressing(const std::string& album, const Edition& edition) {
    FoundRelease found = release("Web Artist", album);
    found.edition = edition;
    return found;
}

Edition set_disc(std::int32_t medium, std::string title, bool inDoubt) {
    Edition edition;
    edition.date = "2003";
    edition.country = "AT";
    edition.format = "CD";
    edition.medium = medium;
    edition.media = 2;
    edition.mediumTitle = std::move(title);
    edition.mediumInDoubt = inDoubt;
    return edition;
}

// Releases that share artist and album are told apart in the chooser by what the service
// gives: date, country, labels, the release's note and the disc's medium. A set whose discs
// the answer could not tell apart is never shown on a guess: the user chooses in the editor.
TEST_F(LookupPlayer, TheChooserTellsReleasesApartAndASetInDoubtWaitsForTheUser) {
    Edition club;
    club.date = "1991-09-24";
    club.country = "US";
    club.labels = "DGC DGCD-24425, Geffen 424 425-2";
    club.disambiguation = "club edition";
    club.format = "CD";
    club.medium = 1;
    club.media = 1;
    Edition untitledDisc;
    untitledDisc.medium = 2;
    untitledDisc.media = 3;
    const MusicBrainzAnswer setInDoubt{
        MusicBrainzAnswer::Outcome::Found,
        {pressing("Set", set_disc(1, "Black", true)), pressing("Set", set_disc(2, "Red", true))},
        ""};
    const MusicBrainzAnswer pressings{MusicBrainzAnswer::Outcome::Found,
                                      {pressing("Set", set_disc(2, "Red", false)),
                                       pressing("Set", club), pressing("Set", Edition{}),
                                       pressing("Set", untitledDisc)},
                                      ""};
    std::vector<std::string> offered;
    run([&](HWND) {
        answer(setInDoubt);
        wait_for_trace("musicbrainz\tfound\t2 release(s)");
        EXPECT_STREQ(songs[0], "");
        EXPECT_STREQ(loaded_album, "");
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ALBUM), "");
            for (const MusicBrainzAnswer& reply : {setInDoubt, pressings}) {
                on_[dialog::CHOOSE_ALBUM] = [&](HWND chooser) {
                    offered.push_back(list(chooser, id::CHOICE_LIST));
                    WinSendDlgItemMsg(chooser, id::CHOICE_LIST, LM_SELECTITEM, MPFROMSHORT(1),
                                      MPFROMSHORT(TRUE));
                    pm_click(chooser, id::OK);
                };
                pm_click(dlg, id::LOOK_UP);
                answer(reply);
            }
            EXPECT_EQ(list(dlg, id::SONG_LIST).substr(0, 12), "Set 1|Set 2|");
            pm_click(dlg, id::EXIT);
        });
    });
    EXPECT_EQ(offered,
              (std::vector<std::string>{
                  "Web Artist / Set \u2014 2003, AT, CD 1 of 2: Black|"
                  "Web Artist / Set \u2014 2003, AT, CD 2 of 2: Red",
                  "Web Artist / Set \u2014 2003, AT, CD 2 of 2: Red|"
                  "Web Artist / Set (club edition) \u2014 1991-09-24, US, DGC DGCD-24425, Geffen "
                  "424 425-2, CD|"
                  "Web Artist / Set|"
                  "Web Artist / Set \u2014 Disc 2 of 3"}));
}

// Find shows that it is asking, and says what came of it: the service's own "not known"
// offers its page for adding the disc, a service that cannot be reached or does not answer
// in time (given up as the lookup always is) says so. The lookup of the disc put in stays
// silent whatever its answer.
TEST_F(LookupPlayer, FindSaysWhatItIsDoingAndWhenNothingWasFound) {
    set_musicbrainz_ask(nullptr); // the real client, against the test's own service
    const std::chrono::milliseconds timeout =
        set_musicbrainz_timeout(std::chrono::milliseconds(500));
    support::FakeService unknown(
        [](const support::Received&) { return support::whole(404, R"({"error":"Not Found"})"); });
    support::FakeService silent([](const support::Received&) {
        return support::Response{support::Response::Kind::Silent, 200, {}};
    });
    std::string gone;
    {
        support::FakeService closed(
            [](const support::Received&) { return support::whole(200, ""); });
        gone = closed.address();
    }
    struct Case {
        const char* name;
        std::string service;
        std::string box;
    };
    const std::string notReached = "Look Up: MusicBrainz could not be reached, or gave no answer "
                                   "that could be read.\nTry Find again later.";
    const std::vector<Case> cases = {
        {"nothing found", unknown.address(),
         "Look Up: MusicBrainz does not know this disc yet.\nOpen its page for adding the disc "
         "in your web browser?"},
        {"unreachable", gone, notReached},
        {"no answer in time", silent.address(), notReached},
    };
    const ScopedEnvironment noProxy("http_proxy", nullptr);
    const ScopedEnvironment noUpperCaseProxy("HTTP_PROXY", nullptr);
    std::optional<ScopedEnvironment> url;
    url.emplace("SPINDLE_MUSICBRAINZ_URL", unknown.address().c_str());
    run([&](HWND) {
        wait_for_trace("lookup\t49HHV7Eb8UKF3aQiNmu1GR8vKTY-\tmusicbrainz\tunknown\t");
        pm_process_pending();
        EXPECT_TRUE(boxes_.empty()); // the disc put in: silent
        edit([&](HWND dlg) {
            const HWND find = WinWindowFromID(dlg, id::LOOK_UP);
            for (const Case& c : cases) {
                url.reset();
                url.emplace("SPINDLE_MUSICBRAINZ_URL", c.service.c_str());
                boxes_.clear();
                pm_click(dlg, id::LOOK_UP);
                EXPECT_EQ(field(dlg, id::LOOK_UP), "Find\u2026") << c.name;
                EXPECT_FALSE(WinIsWindowEnabled(find)) << c.name;
                pm_click(dlg, id::LOOK_UP); // a second press while it asks does nothing
                ASSERT_TRUE(pm_process_events_until([&] { return !boxes_.empty(); }, 30000))
                    << c.name;
                EXPECT_EQ(boxes_, std::vector<std::string>{c.box}) << c.name;
                EXPECT_EQ(field(dlg, id::LOOK_UP), "Find") << c.name;
                EXPECT_TRUE(WinIsWindowEnabled(find)) << c.name;
            }
            pm_click(dlg, id::EXIT);
        });
    });
    set_musicbrainz_timeout(timeout);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(unknown.received().size(), 2u); // the disc put in, and one Find
}

// An exact answer naming one release of the six-track disc `discId`.
QByteArray one_release_of(const std::string& discId, const std::string& album) {
    const QByteArray id = QByteArray::fromStdString(discId);
    QByteArray tracks;
    for (int track = 1; track <= 6; ++track) {
        tracks +=
            (track > 1 ? "," : "") + ("{\"title\":\"Song " + QByteArray::number(track) + "\"}");
    }
    return "{\"id\":\"" + id + "\",\"releases\":[{\"id\":\"r\",\"title\":\"" +
           QByteArray::fromStdString(album) +
           "\",\"artist-credit\":[{\"name\":\"Storm\"}],\"media\":[{\"track-count\":6,"
           "\"discs\":[{\"id\":\"" +
           id + "\"}],\"tracks\":[" + tracks + "]}]}]}";
}

// Sixty discs swapped one after the other while a slow service sits on every question: the
// lookups of the discs that left are dropped, those on the network given up, so the disc in
// the drive is the next one asked about and its album shows as soon as its own answer comes.
TEST_F(LookupPlayer, ASwapStormAsksAboutTheDiscInTheDriveNext) {
    constexpr int DISCS = 60;
    set_musicbrainz_ask(nullptr); // the real client, against the test's own service
    support::FakeService service([](const support::Received&) {
        return support::Response{support::Response::Kind::Held, 200, {}};
    });
    const ScopedEnvironment url("SPINDLE_MUSICBRAINZ_URL", service.address().c_str());
    const ScopedEnvironment noProxy("http_proxy", nullptr);
    const ScopedEnvironment noUpperCaseProxy("HTTP_PROXY", nullptr);
    const auto asked_for = [&](const std::string& discId) {
        const QString path = QString::fromStdString("/ws/2/discid/" + discId);
        const std::vector<support::Received>& received = service.received();
        return std::find_if(received.begin(), received.end(),
                            [&](const support::Received& r) { return r.path == path; }) -
               received.begin();
    };
    std::vector<std::string> discIds; // in the order the discs were put in
    run([&](HWND) {
        const auto disc_in_drive = [] {
            DiscIdentity keys;
            EXPECT_TRUE(cd_disc_identity(keys));
            return keys.musicbrainz;
        };
        discIds.push_back(disc_in_drive());
        ASSERT_TRUE(pm_process_events_until([&] { return !service.received().empty(); }, 30000));
        for (int disc = 1; disc < DISCS; ++disc) {
            std::vector<double> seconds = track_seconds(PUBLISHED[1]);
            seconds.back() += disc;
            drive_->insert_disc(seconds);
            poll();
            discIds.push_back(disc_in_drive());
        }
        const std::string& last = discIds.back();
        ASSERT_TRUE(pm_process_events_until(
            [&] { return asked_for(last) < static_cast<long>(service.received().size()); }, 30000))
            << service.received().size() << " questions reached the service";
        const auto lastQuestion = static_cast<std::size_t>(asked_for(last));
        service.answer_held(lastQuestion, support::whole(200, one_release_of(last, "Last Disc")));
        ASSERT_TRUE(pm_process_events_until([] { return std::string(loaded_album) == "Last Disc"; },
                                            30000));
        EXPECT_EQ(menu().substr(0, 16), "1:1: Song 1\n2:2:");
        // No question for a disc gone was left waiting: the player gave each up, and none was
        // sent after the last disc's.
        EXPECT_EQ(lastQuestion + 1, service.received().size());
        EXPECT_TRUE(pm_process_events_until(
            [&] {
                const std::vector<support::Received>& received = service.received();
                return std::all_of(received.begin(), received.begin() + lastQuestion,
                                   [](const support::Received& r) { return r.closed; });
            },
            30000));
    });
    ASSERT_EQ(discIds.size(), std::size_t{DISCS});
    const std::string trace = read_file(dir() / "trace");
    for (std::size_t disc = 0; disc + 1 < discIds.size(); ++disc) {
        EXPECT_NE(trace.find("lookup\t" + discIds[disc] + "\tmusicbrainz\tdropped\t"),
                  std::string::npos)
            << "disc " << disc;
        EXPECT_EQ(trace.find("lookup\t" + discIds[disc] + "\tmusicbrainz\tfound"),
                  std::string::npos)
            << "disc " << disc;
    }
    EXPECT_NE(trace.find("lookup\t" + discIds.back() +
                         "\tmusicbrainz\tfound\t1 release(s), first Storm / Last Disc"),
              std::string::npos);
}

} // namespace
