// The album database: index, lookup, delete and compaction on small files of known bytes.
#include "albumdb/albumdb.h"
#include "albumdb/datafile.h"
#include "albumdb/format.h"
#include "device/device.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace support;

namespace {

// 180 s and 200 s 37 frames: the identity "2" + "06:20:37" + newline.
const std::vector<double> TWO_TRACKS = {180, 15037.0 / 75};
constexpr char TWO_TRACKS_IDENTITY[] = "206:20:37\n";

std::string fixture(const std::string& name) {
    const fs::path path = fs::path(SPINDLE_FIXTURES) / "albumdb" / name;
    EXPECT_TRUE(fs::exists(path)) << path;
    return read_file(path);
}

// What get_album leaves behind, in a form that compares and prints well.
struct Album {
    std::string artist;
    std::string album;
    std::vector<std::string> titles; // the song table up to its last title
    std::vector<std::int32_t> order; // the play list up to and including its -1, or all 100

    bool operator==(const Album&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Album& a) {
    out << "{" << a.artist << " / " << a.album << " titles:";
    for (const auto& t : a.titles) {
        out << " [" << t << "]";
    }
    out << " order:";
    for (const auto k : a.order) {
        out << " " << k;
    }
    return out << "}";
}

std::vector<std::int32_t> sequence(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> values;
    for (std::int32_t k = first; first <= last ? k <= last : k >= last;
         k += first <= last ? 1 : -1) {
        values.push_back(k);
    }
    return values;
}

std::vector<std::int32_t> ended(std::vector<std::int32_t> order) {
    order.push_back(-1);
    return order;
}

// Each test works on its own spindle.dat in a fresh, empty current directory.
class AlbumDbTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        reset_player_state();
        mci_reset();
        drive_ = mci_use_simulated_drive(TWO_TRACKS);
    }
    void TearDown() override {
        mci_reset();
        close_file();
        TempDirTest::TearDown();
    }

    // Writes `bytes` as spindle.dat, opens it as the program does and indexes it.
    void open_file(const std::string& bytes) {
        close_file();
        write_file("spindle.dat", bytes);
        reopen();
    }
    void reopen() {
        close_file();
        datafile = std::fopen("spindle.dat", "r+");
        ASSERT_NE(datafile, nullptr);
        read_datafile();
    }
    void close_file() {
        if (datafile != nullptr) {
            std::fclose(datafile);
            datafile = nullptr;
        }
    }
    std::string file_bytes() {
        if (datafile != nullptr) {
            std::fflush(datafile);
        }
        return read_file("spindle.dat");
    }

    Album album_at(std::int32_t index) {
        char artist[TITLE_SIZE] = "untouched";
        char album_title[TITLE_SIZE] = "untouched";
        get_album(index, artist, album_title);
        Album result{artist, album_title, {}, {}};
        int last = -1;
        for (int k = 0; k < MAX_SONGS; ++k) {
            if (songs[k][0] != '\0') {
                last = k;
            }
        }
        for (int k = 0; k <= last; ++k) {
            result.titles.emplace_back(songs[k]);
        }
        for (int k = 0; k < MAX_SONGS; ++k) {
            result.order.push_back(playlist[k]);
            if (playlist[k] == -1) {
                break;
            }
        }
        return result;
    }

    std::shared_ptr<SimDrive> drive_;
};

// Saves through the Album Information dialog, with its Artist and Album fields filled in.
void save_from_dialog(const std::string& artist, const std::string& album_title) {
    bool saved = false;
    with_dialog(1, PlainDlgProc, [&](HWND dlg) {
        WinSetDlgItemText(dlg, 201, artist.c_str());
        WinSetDlgItemText(dlg, 202, album_title.c_str());
        save_record(dlg);
        saved = true;
    });
    ASSERT_TRUE(saved);
}

void set_titles(const std::vector<std::string>& titles) {
    clear_songlist();
    for (std::size_t k = 0; k < titles.size(); ++k) {
        std::snprintf(songs[k], TITLE_SIZE, "%s", titles[k].c_str());
    }
}

void set_playlist(const std::vector<std::int32_t>& order) {
    std::copy(order.begin(), order.end(), playlist);
}

// --- The index and lookup ---------------------------------------------------------------

TEST_F(AlbumDbTest, NewFileHasNoRecordAndAFullIndexOfZeros) {
    open_file(fixture("new.dat"));
    EXPECT_EQ(total_records, 0);
    EXPECT_EQ(deleted, 0);
    ASSERT_GE(records.size(), 1000u);
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](long r) { return r == 0; }));
    EXPECT_EQ(check_database("206:20:37\n"), -1);
    EXPECT_EQ(check_database("\n"), -1);
}

TEST_F(AlbumDbTest, IndexHoldsTheOffsetJustAfterEveryMark) {
    const std::string bytes = fixture("three.dat");
    open_file(bytes);
    std::vector<long> marks;
    for (std::size_t at = bytes.find('#'); at != std::string::npos; at = bytes.find('#', at + 1)) {
        marks.push_back(static_cast<long>(at) + 1);
    }
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(total_records, 3);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(std::vector<long>(records.begin(), records.begin() + 3), marks);
    EXPECT_TRUE(std::all_of(records.begin() + 3, records.end(), [](long r) { return r == 0; }));
}

TEST_F(AlbumDbTest, LookupComparesTheWholeIdentityLineWithItsNewline) {
    open_file(fixture("three.dat"));
    const std::vector<std::pair<const char*, std::int32_t>> cases = {
        {"206:20:37\n", 0},  {"312:00:00\n", 1},    {"1245:32:12\n", 2},   {"1245:32:12", -1},
        {"1245:32:1\n", -1}, {"1245:32:123\n", -1}, {"206:20:37\n\n", -1}, {"", -1},
        {"\n", -1},
    };
    for (const auto& [identity, index] : cases) {
        EXPECT_EQ(check_database(identity), index) << identity;
    }
    // A text ending in "#" makes no index entry; the empty drive's bare newline finds none.
    close_file();
    open_file("\n\n#206:20:37\nThe Band #\nAlbum\n0\n");
    EXPECT_EQ(total_records, 1);
    EXPECT_EQ(check_database("\n"), -1);
}

TEST_F(AlbumDbTest, RecordsLoadWithTitlesAndPlayOrder) {
    open_file(fixture("three.dat"));
    EXPECT_EQ(album_at(0), (Album{"Artist A", "Album A", {"X", "Y"}, {2, 1, -1}}));
    EXPECT_EQ(album_at(1), (Album{"Artist B", "Album B", {"One", "", "Three"}, {1, 2, 3, -1}}));
    // The last record: its play order has no line end, and holds 3, 5, 0 and one more entry.
    EXPECT_EQ(album_at(2),
              (Album{"Artist C", "Album C", {"T1", "T2", "T3", "T4"}, {3, 5, 0, 4, -1}}));
    // Loading a shorter album empties the titles of the longer one.
    EXPECT_EQ(album_at(0).titles, (std::vector<std::string>{"X", "Y"}));
}

TEST_F(AlbumDbTest, TwoRecordsWithOneIdentityFindTheEarlierLiveOne) {
    open_file(fixture("twins.dat"));
    EXPECT_EQ(total_records, 2);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(check_database("206:20:37\n"), 0);
    EXPECT_EQ(album_at(0).artist, "First");
}

TEST_F(AlbumDbTest, MarksInsideTextsAreTextAndGenuineRecordsReadTheSame) {
    open_file(fixture("marks_in_text.dat"));
    // The title "#1 Hit" and the "%" of "100% Pure" are text, not records.
    EXPECT_EQ(total_records, 2);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(check_database("206:20:37\n"), 0);
    EXPECT_EQ(check_database("1 Hit\n"), -1);
    EXPECT_EQ(check_database("312:00:00\n"), 1);
    EXPECT_EQ(album_at(0), (Album{"100% Pure", "Hits", {"#1 Hit", "B-side"}, {1, 2, -1}}));
    EXPECT_EQ(album_at(1), (Album{"Artist B", "Album B", {"One", "Two", "Three"}, {3, 2, 1, -1}}));
}

// Only a mark at the start of a line followed by a valid identity starts a record.
TEST_F(AlbumDbTest, OnlyAMarkBeforeAnIdentityAtALineStartIsARecord) {
    std::string random_bytes(100000, '\0');
    std::mt19937 random(7);
    for (char& c : random_bytes) {
        c = static_cast<char>(random());
    }
    struct Case {
        std::string bytes;
        std::int32_t live;
        std::int32_t deleted;
    };
    const std::vector<Case> cases = {
        {std::string(200000, '#'), 0, 0},
        {std::string(200000, '%'), 0, 0},
        {[] {
             std::string lines;
             for (int k = 0; k < 5000; ++k) {
                 lines += "#\n%\n#12\n#abc:00:00\n%1:2:3\n#" + std::string(40, '1') + ":00:00\n";
             }
             return lines;
         }(),
         0, 0},
        {random_bytes, 0, 0},
        {"#206:20:37", 1, 0},                            // cut off by the end of the file
        {"\n#206:20:37\r\nA\nB\n0\n%312:00:00\n", 1, 1}, // carriage returns, a deleted one
        {"x#206:20:37\n #312:00:00\n", 0, 0},            // not at the start of a line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 24));
        open_file(c.bytes);
        EXPECT_EQ(total_records, c.live);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_GE(records.size(), 1000u);
        EXPECT_LT(records.size(), 1001u);
    }
}

// The file is read in pieces of 64 KiB: a record whose mark, identity, carriage return or
// line end falls on either side of a piece's end is found all the same, at its offset, and a
// mark inside a line there is still no record.
TEST_F(AlbumDbTest, RecordsAreFoundWhereverTheReadingPiecesEnd) {
    constexpr long PIECE = 64 * 1024;
    const std::string identity = "1245:32:12";
    for (long mark_at = PIECE - 14; mark_at <= PIECE + 1; ++mark_at) {
        SCOPED_TRACE(mark_at);
        std::string bytes(static_cast<std::size_t>(mark_at - 1), 'x');
        bytes += "\n#" + identity + "\r\nArt\nAlb\n0\n";
        bytes += "\n%206:20:37\nA\nB\n0\n";
        open_file(bytes);
        EXPECT_EQ(total_records, 1);
        EXPECT_EQ(deleted, 1);
        ASSERT_EQ(check_database((identity + "\n").c_str()), 0);
        EXPECT_EQ(records[0], mark_at + 1);
        EXPECT_EQ(album_at(0).artist, "Art");
    }
    for (long mark_at = PIECE - 2; mark_at <= PIECE; ++mark_at) {
        SCOPED_TRACE(mark_at);
        open_file(std::string(static_cast<std::size_t>(mark_at), 'x') + "#" + identity + "\n");
        EXPECT_EQ(total_records, 0);
    }
}

TEST_F(AlbumDbTest, RecordCutShortByTheEndOfTheFile) {
    open_file(fixture("cut_titles.dat"));
    EXPECT_EQ(album_at(0), (Album{"Art", "Alb", {"T1", "T2"}, {-1}}));
    open_file(fixture("cut_order.dat"));
    EXPECT_EQ(album_at(0), (Album{"Art", "Alb", {"T1", "T2", "T3", "T4"}, {4, 3, -1}}));
    // Cut right after the identity line: the fields that are missing are empty.
    open_file("\n\n#206:20:37\nArt");
    EXPECT_EQ(album_at(0), (Album{"Art", "", {}, {-1}}));
    open_file("\n\n#206:20:37");
    EXPECT_EQ(check_database("206:20:37\n"), -1);
    EXPECT_EQ(album_at(0), (Album{"", "", {}, {-1}}));
}

TEST_F(AlbumDbTest, CarriageReturnLineEndsReadLikePlainOnes) {
    open_file(fixture("three.dat"));
    std::vector<Album> plain;
    for (int i = 0; i < 3; ++i) {
        plain.push_back(album_at(i));
    }
    open_file(fixture("crlf.dat"));
    EXPECT_EQ(total_records, 3);
    EXPECT_EQ(check_database("206:20:37\n"), 0);
    EXPECT_EQ(check_database("312:00:00\n"), 1);
    EXPECT_EQ(check_database("1245:32:12\n"), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(album_at(i), plain[i]);
    }
}

TEST_F(AlbumDbTest, LongLinesAreReadWholeAndNeverSplit) {
    open_file(fixture("long_lines.dat"));
    EXPECT_EQ(total_records, 2);
    ASSERT_EQ(check_database("9974:00:00\n"), 0);
    const Album a = album_at(0);
    EXPECT_EQ(a.artist, std::string(99, 'A') + "Z");
    EXPECT_EQ(a.album, std::string(99, 'B') + "Z");
    ASSERT_EQ(a.titles.size(), 99u);
    EXPECT_EQ(a.titles[0], std::string(99, 'T') + "Z");
    // 200 bytes of two-byte characters: cut to the 63 whole characters that fit in 127.
    std::string cut;
    for (int k = 0; k < 63; ++k) {
        cut += "\xC3\xA9";
    }
    EXPECT_EQ(a.titles[1], cut);
    EXPECT_EQ(a.titles[2], "Song 3");
    EXPECT_EQ(a.titles[98], "Song 99");
    EXPECT_EQ(a.order, ended(sequence(99, 1)));
    // The record after the long play-order line is neither joined to it nor lost.
    ASSERT_EQ(check_database("206:20:37\n"), 1);
    EXPECT_EQ(album_at(1), (Album{"After", "Long", {"X", "Y"}, {2, 1, -1}}));
}

TEST_F(AlbumDbTest, DamagedCountsAndEntriesStayInsideTheTables) {
    open_file(fixture("damaged.dat"));
    ASSERT_EQ(total_records, 5);
    // A count line without a number holds no songs.
    EXPECT_EQ(album_at(0), (Album{"No count", "Alb", {}, {-1}}));
    // 150 songs: the first 99 titles and entries, the end mark in the last slot.
    const Album many = album_at(1);
    ASSERT_EQ(many.titles.size(), 99u);
    EXPECT_EQ(many.titles[98], "S99");
    EXPECT_EQ(many.order, ended(sequence(1, 99)));
    EXPECT_EQ(album_at(2), (Album{"Negative", "Alb", {}, {-1}}));
    // An entry above 99 names no track: it ends the play order.
    EXPECT_EQ(album_at(3), (Album{"Big entries", "Alb", {"A", "B", "C"}, {2, 0, 3, -1}}));
    // A word in the play order: the entries from there on keep their natural number.
    EXPECT_EQ(album_at(4), (Album{"Words", "Alb", {"A", "B", "C", "D"}, {2, 2, 3, 4, -1}}));
}

TEST_F(AlbumDbTest, MoreThanAThousandRecordsGrowTheIndex) {
    std::string bytes = "\n";
    for (int k = 0; k < 1500; ++k) {
        bytes += "\n#" + std::to_string(k) + ":00:00\nArtist " + std::to_string(k) +
                 "\nAlbum\n1\nSong\n1 ";
    }
    open_file(bytes);
    EXPECT_EQ(total_records, 1500);
    ASSERT_GE(records.size(), 1500u);
    EXPECT_EQ(bytes[static_cast<std::size_t>(records[999]) - 1], '#');
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(records[999]), 10), "999:00:00\n");
    EXPECT_EQ(check_database("1200:00:00\n"), 1200);
    EXPECT_EQ(album_at(1499), (Album{"Artist 1499", "Album", {"Song"}, {1, -1}}));
}

TEST_F(AlbumDbTest, StripCutsAtTheFirstNewlineOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc\n", "abc"}, {"abc", "abc"}, {"a\nb\n", "a"}, {"\n", ""}, {"", ""}, {"a\r\n", "a\r"},
    };
    for (const auto& [text, result] : cases) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        strip(buffer);
        EXPECT_EQ(std::string(buffer), result);
    }
    strip(nullptr);
}

TEST_F(AlbumDbTest, ClearSonglistEmptiesEveryTitle) {
    for (auto& title : songs) {
        std::snprintf(title, sizeof title, "title");
    }
    clear_songlist();
    EXPECT_TRUE(std::all_of(std::begin(songs), std::end(songs),
                            [](const char* title) { return title[0] == '\0'; }));
}

// --- A disc without a record ------------------------------------------------------------------

TEST_F(AlbumDbTest, DiscWithoutARecordGetsTheNaturalOrderAndNoTitles) {
    open_file(fixture("three.dat"));
    set_titles({"left", "over"});
    drive_->insert_disc(std::vector<double>(12, 200));
    EXPECT_EQ(album_at(-1), (Album{"untouched", "untouched", {}, ended(sequence(1, 12))}));
    drive_->remove_disc();
    EXPECT_EQ(album_at(-1).order, (std::vector<std::int32_t>{-1}));
    // 99 tracks fill the play list up to its last slot, which holds the end mark.
    drive_->insert_disc(std::vector<double>(99, 60));
    EXPECT_EQ(album_at(-1).order, ended(sequence(1, 99)));
}

// --- Save -----------------------------------------------------------------------------------

TEST_F(AlbumDbTest, SaveAppendsTheRecordOfTheDiscInTheDrive) {
    open_file(fixture("new.dat"));
    set_titles({"X", "Y"});
    set_playlist({2, 1, -1});
    drive_->clear_log();
    save_from_dialog("A", "B");
    EXPECT_EQ(file_bytes(), std::string("\n") + "\n#206:20:37\nA\nB\n2\nX\nY\n2 1 ");
    ASSERT_GE(drive_->command_log().size(), 2u);
    EXPECT_EQ(drive_->command_log()[0], "open CDaudio shareable wait");
    EXPECT_EQ(drive_->command_log()[1], "set CDaudio time format tmsf wait");
    // The index is current: the new record is found and reads back as saved.
    EXPECT_EQ(total_records, 1);
    ASSERT_EQ(check_database(TWO_TRACKS_IDENTITY), 0);
    EXPECT_EQ(album_at(0), (Album{"A", "B", {"X", "Y"}, {2, 1, -1}}));
}

TEST_F(AlbumDbTest, SavingAnAlbumAgainReplacesItsRecord) {
    const std::string before = fixture("three.dat");
    open_file(before);
    delete_record(check_database(TWO_TRACKS_IDENTITY));
    set_titles({"New X", ""});
    set_playlist({1, 2, -1});
    save_from_dialog("New artist", "New album");
    std::string expected = before;
    expected[before.find('#')] = '%';
    expected += "\n#206:20:37\nNew artist\nNew album\n2\nNew X\n\n1 2 ";
    EXPECT_EQ(file_bytes(), expected);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(check_database(TWO_TRACKS_IDENTITY), 2);
    EXPECT_EQ(album_at(2), (Album{"New artist", "New album", {"New X"}, {1, 2, -1}}));
}

TEST_F(AlbumDbTest, SaveStoresExactlyTheTrackCountOfEntries) {
    // An empty play order (0 first) keeps its n entries; a longer list is cut to n.
    for (const auto& [order, stored] :
         {std::pair{std::vector<std::int32_t>{0, 7, 9}, std::string("0 7 ")},
          std::pair{std::vector<std::int32_t>{2, 1, 2, 1}, std::string("2 1 ")}}) {
        open_file(fixture("new.dat"));
        set_titles({"X", "Y", "never stored"});
        set_playlist(order);
        save_from_dialog("", "");
        EXPECT_EQ(file_bytes(), std::string("\n") + "\n#206:20:37\n\n\n2\nX\nY\n" + stored);
    }
    // A disc of no tracks: a count of 0, no title, an empty play-order line.
    drive_->remove_disc();
    open_file(fixture("new.dat"));
    save_from_dialog("A", "B");
    const std::string bytes = file_bytes();
    EXPECT_EQ(bytes.substr(0, 3), "\n\n#");
    EXPECT_EQ(bytes.substr(bytes.size() - 7), "\nA\nB\n0\n");
}

TEST_F(AlbumDbTest, SavedLongTextsAndA99TrackOrderReadBackWhole) {
    drive_->insert_disc(std::vector<double>(99, 60));
    char identity[IDENTITY_SIZE];
    ASSERT_EQ(cd_string(identity), 99);
    open_file(fixture("new.dat"));
    std::vector<std::string> titles;
    for (int k = 1; k <= 99; ++k) {
        titles.push_back(std::string(90, 't') + std::to_string(k));
    }
    titles[0] = std::string(127, 'L');
    set_titles(titles);
    set_playlist(sequence(99, 1));
    const std::string artist = std::string(99, 'a') + "Z";
    const std::string album_title = std::string(99, 'b') + "Z";
    save_from_dialog(artist, album_title);
    ASSERT_EQ(check_database(identity), 0);
    const Album saved = album_at(0);
    EXPECT_EQ(saved.artist, artist);
    EXPECT_EQ(saved.album, album_title);
    EXPECT_EQ(saved.titles, titles);
    EXPECT_EQ(saved.order, ended(sequence(99, 1))); // the end mark is in the last slot
    // Compaction keeps the 297-character play-order line whole.
    delete_record(-1);
    clean_datafile();
    reopen();
    EXPECT_EQ(album_at(check_database(identity)), saved);
}

TEST_F(AlbumDbTest, ALineEndInsideATitleIsStoredAsABlank) {
    open_file(fixture("new.dat"));
    set_titles({"Line\nbreak", "Carriage\rreturn"});
    set_playlist({1, 2, -1});
    save_from_dialog("A", "B");
    EXPECT_EQ(album_at(0).titles, (std::vector<std::string>{"Line break", "Carriage return"}));
    EXPECT_EQ(total_records, 1);
}

// --- A full disk ------------------------------------------------------------------------------

// Runs `operation` in a child process whose files may not grow beyond `room` more bytes, as
// on a full disk; returns what the operation returned there.
bool in_child_with_room(long room, const std::function<bool()>& operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        const rlimit limit{static_cast<rlim_t>(fs::file_size("spindle.dat") + room),
                           static_cast<rlim_t>(fs::file_size("spindle.dat") + room)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string problem;
        datafile = albumdb::open_datafile(problem);
        read_datafile();
        ::_exit(datafile != nullptr && operation() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(AlbumDbTest, ASaveThatDoesNotFitLeavesTheFileAsItWasAndSaysSo) {
    const std::string before = fixture("three.dat");
    set_titles({"New X", "New Y"});
    set_playlist({1, 2, -1});
    const long size =
        static_cast<long>(std::string("\n#206:20:37\n\n\n2\nNew X\nNew Y\n1 2 ").size());
    // No room, room for part of the record, for all of it but one byte.
    for (const long room : {0L, 1L, size / 2, size - 1}) {
        SCOPED_TRACE(room);
        for (const bool replace : {true, false}) {
            write_file("spindle.dat", before);
            EXPECT_FALSE(in_child_with_room(room, [&] {
                return replace ? replace_record(NULLHANDLE) : save_record(NULLHANDLE);
            }));
            EXPECT_EQ(read_file("spindle.dat"), before);
        }
    }
    // With room enough the old record goes only once the new one is there.
    write_file("spindle.dat", before);
    EXPECT_TRUE(in_child_with_room(size, [] { return replace_record(NULLHANDLE); }));
    reopen();
    EXPECT_EQ(total_records, 3);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(album_at(check_database(TWO_TRACKS_IDENTITY)),
              (Album{"", "", {"New X", "New Y"}, {1, 2, -1}}));
}

// --- Two players on one file --------------------------------------------------------------

// A player in a child process, driven one step at a time: 'o' starts it (opens the file and
// tries for the writer's lock), 's' saves an album of its own disc, 'x' leaves (compacting
// when due). Each step answers whether it succeeded.
class Player {
  public:
    explicit Player(int disc) {
        int to_child[2];
        int from_child[2];
        EXPECT_EQ(::pipe(to_child), 0);
        EXPECT_EQ(::pipe(from_child), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            serve(disc, to_child[0], from_child[1]);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
    }
    ~Player() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool step(char what) {
        char answer = 0;
        EXPECT_EQ(::write(to_, &what, 1), 1);
        EXPECT_EQ(::read(from_, &answer, 1), 1);
        return answer == '1';
    }

    // The disc of player `disc`: a disc of its own, with titles of its own.
    static std::string identity_of(int disc) {
        mci_reset();
        mci_use_simulated_drive(std::vector<double>(static_cast<std::size_t>(disc) + 3, 60));
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        return identity;
    }

  private:
    static void serve(int disc, int in, int out) {
        identity_of(disc);
        set_titles({"Song of " + std::to_string(disc)});
        set_playlist({1, -1});
        for (char what = 0; ::read(in, &what, 1) == 1;) {
            bool done = true;
            std::string problem;
            switch (what) {
            case 'o':
                datafile = albumdb::open_datafile(problem);
                read_datafile();
                done = albumdb::take_writer_lock() == albumdb::Access::Writer;
                break;
            case 's': done = save_record(NULLHANDLE); break;
            case 'x':
                if (compaction_due()) {
                    clean_datafile();
                }
                if (datafile != nullptr) {
                    std::fclose(datafile);
                    datafile = nullptr;
                }
                break;
            default: break;
            }
            const char answer = done ? '1' : '0';
            [[maybe_unused]] const ssize_t sent = ::write(out, &answer, 1);
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// A file with three live albums and enough deleted records that every exit compacts.
std::string file_due_for_compaction() {
    std::string bytes = "\n";
    for (int k = 0; k < 30; ++k) {
        bytes += std::string("\n") + (k % 10 == 0 ? "#" : "%") + std::to_string(k) +
                 ":00:00\nArtist\nAlbum\n1\nSong\n1 ";
    }
    return bytes;
}

// Every album that was there before, and every album whose save said it succeeded, is in
// the file and reads back.
void expect_albums(const std::vector<std::string>& identities) {
    datafile = std::fopen("spindle.dat", "r+");
    ASSERT_NE(datafile, nullptr);
    read_datafile();
    for (const std::string& identity : identities) {
        EXPECT_GE(check_database(identity.c_str()), 0) << identity;
    }
    std::fclose(datafile);
    datafile = nullptr;
}

TEST_F(AlbumDbTest, TwoPlayersStartingSavingAndLeavingInAnyOrderLoseNothing) {
    const std::vector<std::string> discs = {Player::identity_of(0), Player::identity_of(1)};
    // Every order of the two players' steps that keeps each player's own order.
    std::vector<std::string> orders;
    std::string order = "000111";
    do {
        orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    ASSERT_EQ(orders.size(), 20u);
    for (const std::string& steps : orders) {
        SCOPED_TRACE(steps);
        write_file("spindle.dat", file_due_for_compaction());
        std::vector<std::string> expected = {"0:00:00\n", "10:00:00\n", "20:00:00\n"};
        {
            Player players[2] = {Player(0), Player(1)};
            int next[2] = {0, 0};
            for (const char who : steps) {
                const int p = who - '0';
                const char what = "osx"[next[p]++];
                if (players[p].step(what) && what == 's') {
                    expected.push_back(discs[static_cast<std::size_t>(p)]);
                }
            }
        }
        expect_albums(expected);
    }
}

// One player leaves and compacts while another still runs; a third saves; the second
// leaves last, with its view of the file from before the compaction.
TEST_F(AlbumDbTest, APlayerLeavingLastDoesNotCompactAwayAnotherPlayersAlbum) {
    write_file("spindle.dat", file_due_for_compaction());
    Player a(0);
    Player b(1);
    EXPECT_TRUE(a.step('o'));
    EXPECT_FALSE(b.step('o')); // the file is in use: b only reads
    a.step('x');
    Player c(2);
    EXPECT_TRUE(c.step('o'));
    EXPECT_TRUE(c.step('s'));
    EXPECT_FALSE(b.step('s')); // c holds the file now
    b.step('x');
    c.step('x');
    expect_albums({"0:00:00\n", "10:00:00\n", "20:00:00\n", Player::identity_of(2)});
}

// --- Delete ---------------------------------------------------------------------------------

TEST_F(AlbumDbTest, DeleteChangesExactlyTheMarkAndShiftsTheLaterRecords) {
    open_file(fixture("three.dat"));
    const std::string before = file_bytes();
    const long mark = records[0] - 1;
    delete_record(0);
    std::string expected = before;
    expected[static_cast<std::size_t>(mark)] = '%';
    EXPECT_EQ(file_bytes(), expected);
    EXPECT_EQ(total_records, 2);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(check_database("206:20:37\n"), -1);
    EXPECT_EQ(check_database("312:00:00\n"), 0);
    EXPECT_EQ(check_database("1245:32:12\n"), 1);
    EXPECT_EQ(album_at(0).artist, "Artist B");
}

TEST_F(AlbumDbTest, DeleteOfAnIndexThatNamesNoRecordChangesNothing) {
    open_file(fixture("three.dat"));
    const std::string before = file_bytes();
    for (const std::int32_t index : {-1, 3, 999, 1000}) {
        delete_record(index);
    }
    // A stale entry that no longer points just after a "#".
    records[1] = 1;
    delete_record(1);
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(total_records, 3);
    EXPECT_EQ(deleted, 0);
}

// --- Compaction -------------------------------------------------------------------------------

TEST_F(AlbumDbTest, CompactionIsDueAbove25DeletedRecords) {
    for (const auto& [marks, due] : {std::pair{25, false}, std::pair{26, true}}) {
        std::string bytes = "\n";
        for (int k = 0; k < marks; ++k) {
            bytes += "\n%206:20:37\nA\nB\n0\n";
        }
        open_file(bytes);
        EXPECT_EQ(deleted, marks);
        EXPECT_EQ(compaction_due(), due) << marks;
    }
    // A "%" inside a text is no deleted record.
    open_file(std::string("\n") + "\n#206:20:37\n100%\nB\n0\n" + [] {
        std::string more;
        for (int k = 0; k < 25; ++k) {
            more += "\n%206:20:37\nA\nB\n0\n";
        }
        return more;
    }());
    EXPECT_FALSE(compaction_due());
}

struct CompactionCase {
    const char* fixture;
    std::function<std::string(const std::string&)> expected; // from the file before
    std::vector<const char*> identities;                     // live albums to read again
};

TEST_F(AlbumDbTest, CompactionKeepsTheLiveRecordsLineForLine) {
    const auto between = [](const std::string& bytes, const char* from, const char* to) {
        const std::size_t start = bytes.find(from);
        const std::size_t end = to == nullptr ? std::string::npos : bytes.find(to, start);
        return bytes.substr(start, end == std::string::npos ? end : end - start);
    };
    const std::vector<CompactionCase> cases = {
        // No deleted record: only the empty lines before the first record go.
        {"three.dat",
         [](const std::string& b) { return b.substr(2); },
         {"206:20:37\n", "312:00:00\n", "1245:32:12\n"}},
        {"crlf.dat",
         [](const std::string& b) { return b.substr(4); },
         {"206:20:37\n", "312:00:00\n", "1245:32:12\n"}},
        {"all_deleted.dat", [](const std::string&) { return std::string(); }, {}},
        // A title that begins with "#" inside a deleted record is no live record.
        {"deleted_hash_title.dat",
         [](const std::string&) {
             return std::string("#312:00:00\nArtist B\nAlbum B\n3\nOne\n\nThree\n1 2 3 ");
         },
         {"312:00:00\n"}},
        // A 43-track natural order (a 129-character line) and a 99-track order (297).
        {"long_orders.dat",
         [&](const std::string& b) {
             return between(b, "#4370", "%206") + between(b, "#9974", nullptr);
         },
         {"4370:00:00\n", "9974:00:00\n"}},
        {"marks_in_text.dat",
         [](const std::string& b) { return b.substr(2); },
         {"206:20:37\n", "312:00:00\n"}},
    };
    for (const CompactionCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string before = fixture(c.fixture);
        open_file(before);
        std::vector<Album> albums;
        for (const char* identity : c.identities) {
            albums.push_back(album_at(check_database(identity)));
        }
        clean_datafile();
        EXPECT_EQ(datafile, nullptr);
        EXPECT_FALSE(fs::exists("temp.dat"));
        const std::string expected = c.expected(before);
        EXPECT_EQ(file_bytes(), expected);
        reopen();
        EXPECT_EQ(deleted, 0);
        for (std::size_t k = 0; k < albums.size(); ++k) {
            EXPECT_EQ(album_at(check_database(c.identities[k])), albums[k]);
        }
    }
}

TEST_F(AlbumDbTest, CompactionOfTheLongOrdersKeepsThemWhole) {
    open_file(fixture("long_orders.dat"));
    clean_datafile();
    reopen();
    EXPECT_EQ(total_records, 2);
    EXPECT_EQ(album_at(0).order, ended(sequence(1, 43)));
    const Album ninety_nine = album_at(1);
    EXPECT_EQ(ninety_nine.order, ended(sequence(99, 1)));
    EXPECT_EQ(ninety_nine.titles.size(), 99u);
    // A record saved after compaction again begins with its separator, which ends the
    // last play-order line.
    const std::string compacted = file_bytes();
    set_titles({"X", "Y"});
    set_playlist({1, 2, -1});
    save_from_dialog("A", "B");
    EXPECT_EQ(file_bytes(), compacted + "\n#206:20:37\nA\nB\n2\nX\nY\n1 2 ");
    EXPECT_EQ(album_at(1), ninety_nine);
    EXPECT_EQ(album_at(2), (Album{"A", "B", {"X", "Y"}, {1, 2, -1}}));
}

TEST_F(AlbumDbTest, CompactionLeavesTheFileWhenTheScratchFileCannotBeWritten) {
    const std::string before = fixture("twins.dat");
    open_file(before);
    fs::create_directory("temp.dat");
    clean_datafile();
    EXPECT_EQ(datafile, nullptr);
    EXPECT_EQ(file_bytes(), before);
    EXPECT_TRUE(fs::is_directory("temp.dat"));
}

// Whatever lies under the scratch file's name is removed, never followed or written through.
TEST_F(AlbumDbTest, CompactionNeverFollowsAPlantedScratchFile) {
    const std::vector<std::pair<const char*, std::function<void()>>> plants = {
        {"a link to another file", [] { fs::create_symlink("victim", "temp.dat"); }},
        {"a dangling link", [] { fs::create_symlink("nowhere/at/all", "temp.dat"); }},
        {"a file left over", [] { write_file("temp.dat", "left over"); }},
    };
    const std::string before = fixture("twins.dat");
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        write_file("victim", "precious");
        open_file(before);
        plant();
        clean_datafile();
        EXPECT_EQ(read_file("victim"), "precious");
        EXPECT_FALSE(fs::exists(fs::symlink_status("temp.dat")));
        EXPECT_FALSE(fs::is_symlink("spindle.dat"));
        EXPECT_EQ(read_file("spindle.dat.old"), before);
        EXPECT_LT(file_bytes().size(), before.size());
    }
}

// The user's own link to an album file kept in another folder (as dotfile managers keep
// files) stays a link: the file it points to is compacted, its old copy kept beside it, and
// the albums saved after reach it.
TEST_F(AlbumDbTest, CompactionOfALinkedAlbumFileKeepsTheLink) {
    const std::string before = fixture("twins.dat");
    fs::create_directory("dotfiles");
    write_file("dotfiles/albums.dat", before);
    fs::create_symlink("dotfiles/albums.dat", "spindle.dat");
    reopen();
    clean_datafile();
    EXPECT_TRUE(fs::is_symlink("spindle.dat"));
    const std::string compacted = read_file("dotfiles/albums.dat");
    EXPECT_LT(compacted.size(), before.size());
    EXPECT_EQ(read_file("dotfiles/albums.dat.old"), before);
    EXPECT_FALSE(fs::exists("dotfiles/temp.dat"));
    EXPECT_FALSE(fs::exists("spindle.dat.old"));
    reopen();
    set_titles({"X", "Y"});
    set_playlist({1, 2, -1});
    save_from_dialog("A", "B");
    EXPECT_EQ(read_file("dotfiles/albums.dat"), compacted + "\n#206:20:37\nA\nB\n2\nX\nY\n1 2 ");
}

TEST_F(AlbumDbTest, CompactionKeepsThePermissionsOfTheDataFile) {
    open_file(fixture("twins.dat"));
    fs::permissions("spindle.dat", fs::perms::owner_read | fs::perms::owner_write);
    clean_datafile();
    EXPECT_EQ(fs::status("spindle.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Compaction rewrites only a file that reads as an album file, and never to one that lost a
// live record.
TEST_F(AlbumDbTest, CompactionLeavesAloneWhatDoesNotReadAsAnAlbumFile) {
    std::string random_bytes(1 << 20, '\0');
    std::mt19937 random(99);
    for (char& c : random_bytes) {
        c = static_cast<char>(random());
    }
    std::string deleted_ones;
    for (int k = 0; k < 30; ++k) {
        deleted_ones += "\n%" + std::to_string(k) + ":00:00\nA\nB\n1\nSong\n1 ";
    }
    const std::string live = "\n#206:20:37\nArtist\nAlbum\n2\nX\nY\n1 2 ";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"random bytes", random_bytes},
        {"random bytes after records", deleted_ones + live + "\n" + random_bytes},
        {"a line of text between records", deleted_ones + "\nsome notes\n" + live},
        {"a count that no record has", deleted_ones + "\n#312:00:00\nA\nB\nthree\nX\n" + live},
        {"a count above 99", deleted_ones + "\n#312:00:00\nA\nB\n150\nX\n" + live},
        // A live record's identity line that stands where the index finds a second one.
        {"a title that reads as a record",
         deleted_ones + "\n#312:00:00\nA\nB\n1\n#1:00:00\n1 " + live},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        open_file(bytes);
        clean_datafile();
        EXPECT_EQ(datafile, nullptr);
        EXPECT_EQ(file_bytes(), bytes);
        EXPECT_FALSE(fs::exists("temp.dat"));
        EXPECT_FALSE(fs::exists("spindle.dat.old"));
    }
    // A file of random bytes is not even due: its "%" bytes are no deleted records.
    open_file(random_bytes);
    EXPECT_FALSE(compaction_due());
}

TEST_F(AlbumDbTest, CompactionKeepsTheFileItReplacedAsSpindleDatOld) {
    const std::string first = fixture("twins.dat");
    open_file(first);
    clean_datafile();
    const std::string second = file_bytes();
    EXPECT_EQ(read_file("spindle.dat.old"), first);
    // One generation: the next compaction keeps the file it replaces, and only that one.
    reopen();
    delete_record(0);
    const std::string third = file_bytes();
    clean_datafile();
    EXPECT_EQ(read_file("spindle.dat.old"), third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(fs::exists("temp.dat"));
}

// --- Killed in the middle -------------------------------------------------------------------

// Runs `operation` on spindle.dat (holding `before`) in a child process and kills it after a
// random delay, many times. Every time, the file must read exactly as before the operation
// or exactly as after it: never half-written, never missing. An operation that appends
// before it changes a mark may also be stopped between the two (`may_stop_between`).
void expect_all_or_nothing(const std::string& before, const std::function<void()>& operation,
                           int rounds, bool may_stop_between = false) {
    const auto run_child = [&]() -> pid_t {
        const pid_t pid = ::fork();
        if (pid == 0) {
            datafile = std::fopen("spindle.dat", "r+");
            read_datafile();
            operation();
            ::_exit(0);
        }
        return pid;
    };
    // One full run gives the file after the operation and how long a run takes.
    write_file("spindle.dat", before);
    const auto start = std::chrono::steady_clock::now();
    const pid_t reference = run_child();
    int status = 0;
    ::waitpid(reference, &status, 0);
    const auto span = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string after = read_file("spindle.dat");
    ASSERT_NE(after, before);
    const std::string between = before + after.substr(std::min(before.size(), after.size()));

    std::mt19937 random(12345);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(span) * 3 / 2;
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, longest.count()));
    int as_before = 0;
    int as_after = 0;
    for (int round = 0; round < rounds; ++round) {
        write_file("spindle.dat", before);
        const pid_t pid = run_child();
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(fs::exists("spindle.dat")) << "round " << round;
        const std::string now = read_file("spindle.dat");
        ASSERT_TRUE(now == before || now == after || (may_stop_between && now == between))
            << "round " << round << ": " << now.size() << " bytes";
        (now == before ? as_before : as_after)++;
    }
    // Both outcomes were seen: the kills fell before, inside and after the operation.
    EXPECT_GT(as_before, 0);
    EXPECT_GT(as_after, 0);
}

// A file of many records, every third one deleted, so that compaction takes a while.
std::string large_file() {
    std::string bytes = "\n";
    for (int k = 0; k < 3000; ++k) {
        bytes += std::string("\n") + (k % 3 == 0 ? "%" : "#") + std::to_string(k) +
                 ":00:00\nSome Artist\nSome Album\n3\nFirst song\nSecond song\nThird\n3 1 2 ";
    }
    return bytes;
}

TEST_F(AlbumDbTest, KilledWhileSavingDeletingOrCompactingLeavesTheOldOrTheNewFile) {
    set_titles({"First", "Second"});
    set_playlist({2, 1, -1});
    // The child has no dialog: its fields read as empty texts.
    expect_all_or_nothing(
        large_file(), [] { save_record(NULLHANDLE); }, 60);
    expect_all_or_nothing(
        large_file(), [] { delete_record(1500); }, 60);
    expect_all_or_nothing(
        large_file(), [] { clean_datafile(); }, 60);
    // A re-save: the new record is appended, then the old one marked deleted.
    std::string with_album = large_file();
    with_album.insert(with_album.find("\n#1501:00:00"), "\n#206:20:37\nOld\nOld\n0\n");
    expect_all_or_nothing(
        with_album, [] { replace_record(NULLHANDLE); }, 60, true);
}

// --- The index built behind the window ---------------------------------------------

// What the index says of a file: every live record's offset, identity line and album, and the
// number of deleted ones.
struct IndexView {
    std::int32_t live = 0;
    std::int32_t deleted_records = 0;
    std::vector<long> offsets;
    std::vector<std::string> identities;
    bool operator==(const IndexView&) const = default;
};

IndexView index_view() {
    IndexView view{total_records, deleted, {}, {}};
    for (std::int32_t k = 0; k < total_records; ++k) {
        view.offsets.push_back(records[static_cast<std::size_t>(k)]);
        view.identities.emplace_back(albumdb::identity_at(k));
    }
    return view;
}

// Holds an index build behind the window until something waits for it, so that what asks for
// the index is sure to ask before it is ready. Its state outlives it in the build's thread.
class HeldIndexBuild {
  public:
    HeldIndexBuild() {
        albumdb::before_index_build = [gate = gate_] {
            std::unique_lock held(gate->mutex);
            gate->opened.wait(held, [&] { return gate->open; });
        };
        albumdb::before_index_wait = [gate = gate_] {
            gate->waited = true;
            open(*gate);
        };
    }
    ~HeldIndexBuild() {
        open(*gate_);
        albumdb::before_index_build = nullptr;
        albumdb::before_index_wait = nullptr;
    }
    HeldIndexBuild(const HeldIndexBuild&) = delete;
    HeldIndexBuild& operator=(const HeldIndexBuild&) = delete;

    // Something waited for the build.
    bool waited() const { return gate_->waited; }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool waited = false; // window thread only
    };
    static void open(Gate& gate) {
        {
            const std::lock_guard held(gate.mutex);
            gate.open = true;
        }
        gate.opened.notify_all();
    }
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Damaged and odd files index the same behind the window as in place: the same records at the
// same offsets, the same identities and albums, the same count of deleted ones.
TEST_F(AlbumDbTest, AnIndexBuiltBehindTheWindowIsTheOneBuiltInPlace) {
    std::string random_bytes(200000, '\0');
    std::mt19937 random(27);
    for (char& c : random_bytes) {
        c = static_cast<char>(random());
    }
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char* name :
         {"new.dat", "three.dat", "twins.dat", "crlf.dat", "damaged.dat", "marks_in_text.dat",
          "deleted_hash_title.dat", "cut_titles.dat", "cut_order.dat", "long_lines.dat",
          "long_orders.dat", "all_deleted.dat"}) {
        cases.emplace_back(name, fixture(name));
    }
    cases.emplace_back("random bytes", random_bytes);
    cases.emplace_back("records after random bytes",
                       random_bytes + "\n#206:20:37\nA\nB\n2\nX\nY\n2 1 \n%312:00:00\n");
    cases.emplace_back("a record across the first piece's end",
                       std::string(64 * 1024 - 5, 'x') + "\n#1245:32:12\r\nArt\nAlb\n0\n");
    cases.emplace_back("cut after the identity", "\n\n#206:20:37");
    cases.emplace_back("200,000 marks", std::string(200000, '#'));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        open_file(bytes);
        const IndexView in_place = index_view();
        std::vector<Album> albums;
        for (std::int32_t k = 0; k < total_records; ++k) {
            albums.push_back(album_at(k));
        }
        read_datafile_behind();
        albumdb::finish_index();
        EXPECT_EQ(index_view(), in_place);
        EXPECT_GE(records.size(), 1000u);
        for (std::int32_t k = 0; k < total_records; ++k) {
            EXPECT_EQ(album_at(k), albums[static_cast<std::size_t>(k)]);
        }
    }
}

// Whatever asks for the index before it has been built waits for it: a lookup finds its album,
// a delete marks its own record, compaction at exit of a damaged file keeps every live record,
// and a save keeps every record there was.
TEST_F(AlbumDbTest, WhatAsksForTheIndexBeforeItIsBuiltWaitsForItAndLosesNothing) {
    const std::string three = fixture("three.dat");
    {
        SCOPED_TRACE("a lookup and a load");
        open_file(three);
        const HeldIndexBuild held;
        read_datafile_behind();
        EXPECT_EQ(check_database("1245:32:12\n"), 2);
        EXPECT_TRUE(held.waited());
        EXPECT_EQ(album_at(2).album, "Album C");
    }
    {
        SCOPED_TRACE("a load of a looked-up record");
        open_file(three);
        const HeldIndexBuild held;
        read_datafile_behind();
        EXPECT_EQ(album_at(1).order, (std::vector<std::int32_t>{1, 2, 3, -1}));
        EXPECT_TRUE(held.waited());
    }
    {
        SCOPED_TRACE("a delete");
        open_file(three);
        const HeldIndexBuild held;
        read_datafile_behind();
        ASSERT_TRUE(delete_record(1));
        EXPECT_TRUE(held.waited());
        std::string expected = three;
        expected[expected.find("#312:00:00")] = '%';
        EXPECT_EQ(file_bytes(), expected);
    }
    {
        SCOPED_TRACE("compaction of a damaged file at exit");
        std::string bytes = fixture("deleted_hash_title.dat");
        for (int k = 0; k < 26; ++k) {
            bytes += "\n%" + std::to_string(k) + ":00:00\nA\nB\n1\n#Song\n1 ";
        }
        bytes += "\n#206:20:37\nArtist\nAlbum\n2\n#X\nY\n1 2 ";
        open_file(bytes);
        const IndexView before = index_view();
        const HeldIndexBuild held;
        read_datafile_behind();
        ASSERT_TRUE(compaction_due());
        EXPECT_TRUE(held.waited());
        clean_datafile();
        reopen();
        EXPECT_EQ(index_view().identities, before.identities);
        EXPECT_EQ(deleted, 0);
    }
    {
        SCOPED_TRACE("a save");
        open_file(three);
        const HeldIndexBuild held;
        read_datafile_behind();
        set_titles({"First", "Second"});
        set_playlist({2, 1, -1});
        save_from_dialog("New artist", "New album");
        EXPECT_EQ(file_bytes().substr(0, three.size()), three);
        EXPECT_EQ(index_view().identities,
                  (std::vector<std::string>{"206:20:37\n", "312:00:00\n", "1245:32:12\n",
                                            TWO_TRACKS_IDENTITY}));
    }
}

} // namespace
