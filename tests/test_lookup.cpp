// Album titles without typing: the names a disc is known by, the CDDB files other programs
// keep under ~/.cddb, and the lookup as the player and the album editor use it.
#include "platform/mci/disc_id.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim_drive.h"
#include "support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using support::TempDirTest;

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
};

TEST(DiscIds, MatchPublishedValues) {
    for (const PublishedDisc& disc : PUBLISHED) {
        const std::optional<DiscIds> ids = disc_ids(toc_of(disc.offsets, disc.leadout));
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

TEST(DiscIds, TablesThatNameNoDiscGiveNone) {
    const std::vector<std::pair<const char*, DiscToc>> cases{
        {"no track", toc_of({}, 1000)},
        {"offsets out of order", toc_of({150, 9000, 5000}, 20000)},
        {"lead-out before the last track", toc_of({150, 9000}, 8000)},
        {"100 tracks", toc_of(std::vector<std::int32_t>(100, 0), 0)},
    };
    for (const auto& [what, toc] : cases) {
        EXPECT_FALSE(disc_ids(toc)) << what;
    }
}

class DiscIdCommands : public TempDirTest {
  protected:
    void TearDown() override {
        mci_reset();
        TempDirTest::TearDown();
    }
    static std::pair<ULONG, std::string> ask(const std::string& command) {
        std::string answer(TEXT_ANSWER_SIZE, '\0');
        const ULONG rc =
            mciSendString(command.c_str(), answer.data(), TEXT_ANSWER_SIZE, NULLHANDLE, 0);
        return {rc, answer.c_str()};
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
    const std::optional<DiscIds> ids = disc_ids(toc_of(disc.offsets, disc.leadout));
    ASSERT_TRUE(ids);
    EXPECT_EQ(ask("info CDaudio musicbrainz id wait"), std::make_pair(ULONG{0}, ids->musicbrainz));
    EXPECT_EQ(ask("INFO cdaudio MusicBrainz TOC"), std::make_pair(ULONG{0}, ids->toc));
    EXPECT_EQ(ask("info CDaudio musicbrainz submission"),
              std::make_pair(ULONG{0}, ids->submission));
    EXPECT_EQ(ask("info CDaudio cddb id"), std::make_pair(ULONG{0}, ids->cddb));

    drive->open_door();
    EXPECT_EQ(ask("info CDaudio musicbrainz id").first, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(ask("info CDaudio cddb id").first, MCIERR_DEVICE_NOT_READY);
}

} // namespace
