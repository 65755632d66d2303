// The MusicBrainz client against a small web service run by the test on 127.0.0.1: it serves
// canned documents in the service's own shapes and records every request it receives.
#include "fake_musicbrainz.h"
#include "platform/lookup/musicbrainz.h"
#include "platform/lookup/musicbrainz_answer.h"
#include "platform/lookup/musicbrainz_seams.h"
#include "support.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = MusicBrainzAnswer::Outcome;
using support::FakeService;
using support::Received;
using support::Response;
using support::whole;

namespace {

const std::string DISC_ID = "I5l9cCSFccLKFEKS.7wqSZAorPU-";
const std::string DISC_TOC =
    "1 12 267257 150 22767 41887 58317 72102 91375 104652 115380 132165 143932 159870 174597";
constexpr int DISC_TRACKS = 12;
const std::vector<std::string> DISC_TITLES = {"Smells Like Teen Spirit",
                                              "In Bloom",
                                              "Come as You Are",
                                              "Breed",
                                              "Lithium",
                                              "Polly",
                                              "Territorial Pissings",
                                              "Drain You",
                                              "Lounge Act",
                                              "Stay Away",
                                              "On a Plain",
                                              "Something in the Way"};

QByteArray fixture(const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(SPINDLE_FIXTURES) / "musicbrainz" / name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    return QByteArray::fromStdString(support::read_file(path));
}

class MusicBrainzTest : public ::testing::Test {
  protected:
    void SetUp() override { previous_timeout_ = musicbrainz_timeout(); }
    void TearDown() override {
        service_url_.reset();
        set_musicbrainz_timeout(previous_timeout_);
    }

    // Points the lookups at `address` until the test ends.
    void use_service(const std::string& address) {
        service_url_.reset();
        service_url_.emplace("SPINDLE_MUSICBRAINZ_URL", address.c_str());
    }

    // Asks for the test disc and waits for the answer, which must not come before the call
    // has returned.
    static MusicBrainzAnswer lookup(const std::string& discId = DISC_ID,
                                    const std::string& toc = DISC_TOC,
                                    int trackCount = DISC_TRACKS) {
        std::optional<MusicBrainzAnswer> answer;
        int calls = 0;
        musicbrainz_lookup(discId, toc, trackCount, [&](const MusicBrainzAnswer& given) {
            answer = given;
            ++calls;
        });
        EXPECT_FALSE(answer.has_value()) << "answered before the lookup returned";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60'000));
        EXPECT_EQ(calls, 1);
        return answer.value_or(MusicBrainzAnswer{});
    }

  private:
    std::chrono::milliseconds previous_timeout_{};
    // The test's own service is reached directly, never through a proxy of the machine.
    support::ScopedEnvironment no_proxy_{"http_proxy", nullptr};
    support::ScopedEnvironment no_upper_case_proxy_{"HTTP_PROXY", nullptr};
    std::optional<support::ScopedEnvironment> service_url_;
};

TEST_F(MusicBrainzTest, AsksForTheDiscWithItsTableOfContentsNamingItself) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    // A mirror may serve the web service below a path of its own.
    use_service(service.address() + "/mirror/");

    lookup();

    ASSERT_EQ(service.received().size(), 1u);
    const Received& request = service.received()[0];
    EXPECT_EQ(request.path.toStdString(), "/mirror/ws/2/discid/" + DISC_ID);
    const auto item = [&](const char* name) {
        return request.query.queryItemValue(QString::fromLatin1(name), QUrl::FullyEncoded)
            .toStdString();
    };
    // Labels tell pressings apart in the chooser.
    EXPECT_EQ(item("inc"), "artist-credits+labels+recordings");
    EXPECT_EQ(
        item("toc"),
        "1+12+267257+150+22767+41887+58317+72102+91375+104652+115380+132165+143932+159870+174597");
    EXPECT_EQ(item("fmt"), "json");
    // A disc MusicBrainz does not know would otherwise be answered by a user's rough stub,
    // which is no release, instead of by the releases of the same layout.
    EXPECT_EQ(item("cdstubs"), "no");
    EXPECT_EQ(request.userAgent.toStdString(),
              "Spindle/" SPINDLE_VERSION " ( " SPINDLE_CONTACT " )");
    EXPECT_EQ(request.userAgent.toStdString(), musicbrainz_user_agent());
}

TEST_F(MusicBrainzTest, WithoutADiscIdTheTableOfContentsAloneIsMatched) {
    FakeService service([](const Received&) { return whole(200, fixture("fuzzy_toc.json")); });
    use_service(service.address());

    EXPECT_EQ(lookup("", DISC_TOC).outcome, Outcome::Found);

    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].path.toStdString(), "/ws/2/discid/-");
}

TEST_F(MusicBrainzTest, OneReleaseGivesItsArtistAlbumAndTitles) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    use_service(service.address());

    const MusicBrainzAnswer answer = lookup();

    ASSERT_EQ(answer.outcome, Outcome::Found) << answer.reason;
    ASSERT_EQ(answer.releases.size(), 1u);
    const FoundRelease& release = answer.releases[0];
    EXPECT_EQ(release.id, "423f636d-742d-47b0-9ba2-51515a6fdfd2");
    EXPECT_EQ(release.artist, "Nirvana");
    EXPECT_EQ(release.album, "Nevermind");
    EXPECT_EQ(release.titles, DISC_TITLES);
}

// The exact answer lists every medium of each release; only a medium that holds this disc
// counts, so a box set gives the titles of the right disc and another pressing is left out.
TEST_F(MusicBrainzTest, SeveralReleasesEachGiveTheMediumThatListsTheDisc) {
    FakeService service(
        [](const Received&) { return whole(200, fixture("several_releases.json")); });
    use_service(service.address());

    const MusicBrainzAnswer answer = lookup();

    ASSERT_EQ(answer.outcome, Outcome::Found) << answer.reason;
    ASSERT_EQ(answer.releases.size(), 2u);
    EXPECT_EQ(answer.releases[0].album, "Nevermind");
    EXPECT_EQ(answer.releases[1].id, "c1b9c4f4-67bd-4b7e-a6b4-3f5a2b1a0c01");
    EXPECT_EQ(answer.releases[1].album, "Nevermind (deluxe edition)");
    EXPECT_EQ(answer.releases[1].artist, "Nirvana & Butch Vig");
    EXPECT_EQ(answer.releases[1].titles, DISC_TITLES);
}

// A fuzzy answer is a release list whose media hold other discs of the same layout: the
// release counts by its number of tracks alone.
TEST_F(MusicBrainzTest, AFuzzyAnswerCountsMediaByTheirNumberOfTracks) {
    FakeService service([](const Received&) { return whole(200, fixture("fuzzy_toc.json")); });
    use_service(service.address());

    const MusicBrainzAnswer answer = lookup();

    ASSERT_EQ(answer.outcome, Outcome::Found) << answer.reason;
    ASSERT_EQ(answer.releases.size(), 2u);
    EXPECT_EQ(answer.releases[0].album, "Nevermind (remaster)");
    EXPECT_EQ(answer.releases[0].titles, DISC_TITLES);
    EXPECT_EQ(answer.releases[1].album, "Nevermind");
}

TEST_F(MusicBrainzTest, ADiscNoReleaseFitsIsUnknown) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        int trackCount;
    };
    const std::vector<Case> cases = {
        {"the service does not know the disc", 404, fixture("not_found.json"), DISC_TRACKS},
        {"no release has a medium of that size", 200, fixture("several_releases.json"), 11},
        {"no medium of that size matches the table", 200, fixture("fuzzy_toc.json"), 9},
        {"an empty release list", 200, R"({"release-count":0,"release-offset":0,"releases":[]})",
         DISC_TRACKS},
    };
    for (const Case& c : cases) {
        FakeService service([&](const Received&) { return whole(c.status, c.body); });
        use_service(service.address());
        const MusicBrainzAnswer answer = lookup(DISC_ID, DISC_TOC, c.trackCount);
        EXPECT_EQ(answer.outcome, Outcome::Unknown) << c.name;
        EXPECT_TRUE(answer.releases.empty()) << c.name;
        EXPECT_FALSE(answer.reason.empty()) << c.name;
    }
}

TEST_F(MusicBrainzTest, AnswersThatAreNotTheServicesDocumentFail) {
    struct Case {
        const char* name;
        Response response;
    };
    const QByteArray release = fixture("one_release.json");
    const std::vector<Case> cases = {
        {"a server error", whole(503, R"({"error":"busy"})")},
        {"an HTML page", whole(200, "<html><body>Gateway</body></html>")},
        {"binary bytes", whole(200, QByteArray("\x00\xff\xfe{[\x01", 6))},
        {"an empty body", whole(200, "")},
        {"a JSON array", whole(200, "[1, 2, 3]")},
        {"an error object", whole(200, R"({"error":"Invalid discid."})")},
        {"releases that are not a list", whole(200, R"({"id":"x","releases":"none"})")},
        {"JSON cut short", whole(200, release.left(release.size() / 2))},
        {"JSON nested past any sense", whole(200, QByteArray(100'000, '['))},
        {"a connection closed before the promised length",
         Response{Response::Kind::Truncated, 200, release}},
    };
    for (const Case& c : cases) {
        FakeService service([&](const Received&) { return c.response; });
        use_service(service.address());
        const MusicBrainzAnswer answer = lookup();
        EXPECT_EQ(answer.outcome, Outcome::Failed) << c.name;
        EXPECT_TRUE(answer.releases.empty()) << c.name;
        EXPECT_FALSE(answer.reason.empty()) << c.name;
    }
}

// Fields of the wrong type are read as empty, and control characters in texts become blanks:
// texts end up in line-based files.
TEST_F(MusicBrainzTest, OddFieldsGiveEmptyOrCleanTexts) {
    const QByteArray document = R"({"id":"I5l9cCSFccLKFEKS.7wqSZAorPU-","releases":[
        {"id":7,"title":"Line\nbreak\tand\u2028tab\u0085","artist-credit":[{"name":["x"]},{"name":"B","joinphrase":5}],
         "media":[{"track-count":3,"discs":[{"id":"I5l9cCSFccLKFEKS.7wqSZAorPU-"}],
                   "tracks":[{"title":"One"},{"recording":{"title":"From the recording"}},{"title":null}]}]}]})";
    FakeService service([&](const Received&) { return whole(200, document); });
    use_service(service.address());

    const MusicBrainzAnswer answer = lookup(DISC_ID, DISC_TOC, 3);

    ASSERT_EQ(answer.outcome, Outcome::Found) << answer.reason;
    ASSERT_EQ(answer.releases.size(), 1u);
    EXPECT_EQ(answer.releases[0].id, "");
    EXPECT_EQ(answer.releases[0].album, "Line break and tab ");
    EXPECT_EQ(answer.releases[0].artist, "B");
    EXPECT_EQ(answer.releases[0].titles,
              (std::vector<std::string>{"One", "From the recording", ""}));
}

// Geräusch, a set of two 13-track discs, in two pressings: a real answer of the service
// (tests/fixtures/musicbrainz/README.md names it). Disc 1's table of contents, and the
// offsets of disc 2 in the pressings listed there.
const std::string SET_DISC_1 = "f7agNZK1HMQ2WUWq9bwDymw9aHA-";
const std::vector<std::int32_t> SET_DISC_1_OFFSETS = {17990,  26452,  38762,  55052,  78990,
                                                      96705,  109755, 126972, 137342, 156600,
                                                      171900, 188400, 203475};
constexpr std::int32_t SET_DISC_1_LEADOUT = 217245;
const std::vector<std::int32_t> SET_DISC_2A_OFFSETS = {
    150, 18245, 34376, 45773, 62903, 85481, 102576, 120412, 139696, 156229, 174924, 184535, 192889};
constexpr std::int32_t SET_DISC_2A_LEADOUT = 215300;
const std::vector<std::int32_t> SET_DISC_2B_OFFSETS = {
    150, 18398, 34682, 46232, 63515, 86246, 103494, 121483, 140920, 157606, 176455, 186219, 194727};
constexpr std::int32_t SET_DISC_2B_LEADOUT = 217140;
constexpr int SET_TRACKS = 13;
const std::string AUSTRIA = "55a5a355-042f-39d0-9ba0-0de8090c84b9";
const std::string GERMANY = "e6f8f4d8-851c-4f6f-b611-71fa97f9dd5c";

// "1 13 lead-out offsets...", every number moved by `shift` frames.
std::string toc_of(const std::vector<std::int32_t>& offsets, std::int32_t leadout, int shift = 0) {
    std::string toc = "1 " + std::to_string(offsets.size()) + " " + std::to_string(leadout + shift);
    for (const std::int32_t offset : offsets) {
        toc += " " + std::to_string(offset + shift);
    }
    return toc;
}

Edition edition(std::string date, std::string country, std::int32_t medium, bool inDoubt = false) {
    Edition e;
    e.date = std::move(date);
    e.country = std::move(country);
    e.format = "CD";
    e.medium = medium;
    e.mediumTitle = medium == 1 ? "Schwarzes Ger\u00e4usch" : "Rotes Ger\u00e4usch";
    e.media = 2;
    e.mediumInDoubt = inDoubt;
    return e;
}

// Two pressings of one disc share artist, album and titles: each is given with what tells it
// apart, and with the medium of the set that holds the disc.
TEST_F(MusicBrainzTest, TwoPressingsComeWithWhatTellsThemApart) {
    FakeService service(
        [](const Received&) { return whole(200, fixture("two_pressings_exact.json")); });
    use_service(service.address());

    const MusicBrainzAnswer answer =
        lookup(SET_DISC_1, toc_of(SET_DISC_1_OFFSETS, SET_DISC_1_LEADOUT), SET_TRACKS);

    ASSERT_EQ(answer.outcome, Outcome::Found) << answer.reason;
    ASSERT_EQ(answer.releases.size(), 2u);
    EXPECT_EQ(answer.releases[0].id, AUSTRIA);
    EXPECT_EQ(answer.releases[0].album, "Ger\u00e4usch");
    EXPECT_EQ(answer.releases[0].edition, edition("2003", "AT", 1));
    EXPECT_EQ(answer.releases[1].id, GERMANY);
    EXPECT_EQ(answer.releases[1].edition, edition("2003-09-29", "DE", 1));
    // The answer was asked without recordings: the tracks are there, untitled.
    EXPECT_EQ(answer.releases[1].titles, std::vector<std::string>(SET_TRACKS));
}

// Labels with their catalogue numbers, each once; the service's note; a format not a CD's.
TEST_F(MusicBrainzTest, LabelsNotesAndFormatsAreGivenAsTheServiceWritesThem) {
    struct Case {
        const char* name;
        const char* release; // the fields of the one release besides its media
        const char* medium;  // the fields of its medium besides its discs and tracks
        Edition expected;
    };
    const auto expect = [](std::string labels, std::string note, std::string format) {
        Edition e;
        e.labels = std::move(labels);
        e.disambiguation = std::move(note);
        e.format = std::move(format);
        e.medium = 1;
        e.media = 1;
        return e;
    };
    const std::vector<Case> cases = {
        {"two labels, the same twice",
         R"("label-info":[{"catalog-number":"DGCD-24425","label":{"name":"DGC"}},
                          {"catalog-number":"DGCD-24425","label":{"name":"DGC"}},
                          {"catalog-number":"424 425-2","label":{"name":"Geffen"}}])",
         R"("format":"CD")", expect("DGC DGCD-24425, Geffen 424 425-2", "", "CD")},
        {"a label without number, a number without label, and an empty one",
         R"("label-info":[{"catalog-number":null,"label":{"name":"DGC"}},
                          {"catalog-number":"[none]","label":null},{}],
            "disambiguation":"club edition")",
         R"("format":"Enhanced CD","position":1)",
         expect("DGC, [none]", "club edition", "Enhanced CD")},
        {"fields of the wrong type",
         R"("label-info":{"label":"DGC"},"disambiguation":7,"date":[],"country":{})",
         R"("format":null,"position":"1")", expect("", "", "")},
    };
    for (const Case& c : cases) {
        const QByteArray document =
            QByteArray(R"({"id":"I5l9cCSFccLKFEKS.7wqSZAorPU-","releases":[{)") + c.release +
            R"(,"title":"Nevermind","media":[{)" + c.medium +
            R"(,"track-count":3,"discs":[{"id":"I5l9cCSFccLKFEKS.7wqSZAorPU-"}]}]}]})";
        FakeService service([&](const Received&) { return whole(200, document); });
        use_service(service.address());
        const MusicBrainzAnswer answer = lookup(DISC_ID, DISC_TOC, 3);
        ASSERT_EQ(answer.outcome, Outcome::Found) << c.name << ": " << answer.reason;
        ASSERT_EQ(answer.releases.size(), 1u) << c.name;
        EXPECT_EQ(answer.releases[0].edition, c.expected) << c.name;
    }
}

// A fuzzy answer for a disc of a set whose discs have the same number of tracks: the medium
// whose listed disc starts its tracks where this one does (within a few frames) is the disc;
// where none does, every medium of that size is offered, none taken on trust.
TEST_F(MusicBrainzTest, AFuzzyAnswerForASetTellsItsDiscsApartByTheirOffsets) {
    struct Case {
        const char* name;
        std::string toc;
        std::vector<std::pair<std::string, Edition>> expected;
    };
    const std::vector<Case> cases = {
        {"disc 2 as the Austrian pressing lists it, read 3 frames late",
         toc_of(SET_DISC_2A_OFFSETS, SET_DISC_2A_LEADOUT, 3),
         {{AUSTRIA, edition("2003", "AT", 2)}, {GERMANY, edition("2003-09-29", "DE", 2)}}},
        {"disc 1",
         toc_of(SET_DISC_1_OFFSETS, SET_DISC_1_LEADOUT, -5),
         {{AUSTRIA, edition("2003", "AT", 1)}, {GERMANY, edition("2003-09-29", "DE", 1)}}},
        {"disc 2 of the other pressing, which only the German release lists",
         toc_of(SET_DISC_2B_OFFSETS, SET_DISC_2B_LEADOUT),
         {{AUSTRIA, edition("2003", "AT", 1, true)},
          {AUSTRIA, edition("2003", "AT", 2, true)},
          {GERMANY, edition("2003-09-29", "DE", 2)}}},
        {"a pressing 6 frames off every listed one",
         toc_of(SET_DISC_2A_OFFSETS, SET_DISC_2A_LEADOUT, 6),
         {{AUSTRIA, edition("2003", "AT", 1, true)},
          {AUSTRIA, edition("2003", "AT", 2, true)},
          {GERMANY, edition("2003-09-29", "DE", 1, true)},
          {GERMANY, edition("2003-09-29", "DE", 2, true)}}},
    };
    FakeService service(
        [](const Received&) { return whole(200, fixture("two_pressings_fuzzy.json")); });
    use_service(service.address());
    for (const Case& c : cases) {
        const MusicBrainzAnswer answer = lookup("", c.toc, SET_TRACKS);
        ASSERT_EQ(answer.outcome, Outcome::Found) << c.name << ": " << answer.reason;
        std::vector<std::pair<std::string, Edition>> given;
        for (const FoundRelease& release : answer.releases) {
            given.emplace_back(release.id, release.edition);
        }
        EXPECT_EQ(given, c.expected) << c.name;
    }
}

// An exact answer as long as the longest ever met: 48,543 releases in some 16 MB. Release i
// has a medium of the disc when `fits(i)`, else one of 11 tracks.
QByteArray answer_listing(int releases, const std::function<bool(int)>& fits) {
    // Each release is padded to this many bytes with a note, as real ones carry texts.
    constexpr qsizetype RELEASE_SIZE = 330;
    const QByteArray discId = QByteArray::fromStdString(DISC_ID);
    const auto tracks = [](int count) {
        QByteArray list;
        for (int track = 1; track <= count; ++track) {
            list += (track > 1 ? "," : "") + ("{\"title\":\"" + QByteArray::number(track) + "\"}");
        }
        return list;
    };
    const QByteArray fitting = "\"track-count\":" + QByteArray::number(DISC_TRACKS) +
                               ",\"discs\":[{\"id\":\"" + discId + "\"}],\"tracks\":[" +
                               tracks(DISC_TRACKS) + "]}]}";
    const QByteArray other = "\"track-count\":" + QByteArray::number(DISC_TRACKS - 1) +
                             ",\"discs\":[{\"id\":\"other\"}],\"tracks\":[" +
                             tracks(DISC_TRACKS - 1) + "]}]}";
    QByteArray document;
    document.reserve(RELEASE_SIZE * (releases + 1));
    document.append("{\"id\":\"").append(discId).append("\",\"releases\":[");
    QByteArray release;
    for (int i = 0; i < releases; ++i) {
        const QByteArray number = QByteArray::number(i);
        release.clear();
        release.append("\"id\":\"release-")
            .append(number)
            .append("\",\"title\":\"Pressing ")
            .append(number)
            .append("\",\"artist-credit\":[{\"name\":\"Nirvana\"}],\"media\":[{")
            .append(fits(i) ? fitting : other);
        document.append(i > 0 ? ",{" : "{");
        const qsizetype padding = RELEASE_SIZE - release.size() - 17;
        if (padding > 0) {
            document.append("\"annotation\":\"").append(padding, 'x').append("\",");
        }
        document.append(release);
    }
    return document.append("]}");
}

// The service once answered with tens of thousands of releases: the answer is read in one
// pass, and only the first releases that fit the disc are kept, in the service's order.
TEST_F(MusicBrainzTest, AnAnswerOfTensOfThousandsOfReleasesKeepsTheFirstThatFit) {
    constexpr int RELEASES = 48'543;
    struct Case {
        const char* name;
        std::function<bool(int)> fits;
        std::vector<std::string> expected; // ids of the releases given back
    };
    std::vector<std::string> odd;
    for (std::size_t i = 0; odd.size() < MOST_RELEASES; ++i) {
        odd.push_back("release-" + std::to_string(2 * i + 1));
    }
    const std::vector<Case> cases = {
        {"every other release fits", [](int i) { return i % 2 == 1; }, odd},
        {"only the last release fits",
         [](int i) { return i == RELEASES - 1; },
         {"release-" + std::to_string(RELEASES - 1)}},
    };
    for (const Case& c : cases) {
        const QByteArray document = answer_listing(RELEASES, c.fits);
        // As large as the answer met, within the largest the client reads.
        EXPECT_GT(document.size(), 15'000'000) << c.name;
        EXPECT_LT(document.size(), 16 * 1024 * 1024) << c.name;
        FakeService service([&](const Received&) { return whole(200, document); });
        use_service(service.address());

        const MusicBrainzAnswer answer = lookup();

        ASSERT_EQ(answer.outcome, Outcome::Found) << c.name << ": " << answer.reason;
        std::vector<std::string> ids;
        for (const FoundRelease& release : answer.releases) {
            ids.push_back(release.id);
            EXPECT_EQ(release.titles.size(), std::size_t{DISC_TRACKS}) << c.name;
        }
        EXPECT_EQ(ids, c.expected) << c.name;
        EXPECT_EQ(answer.releases.back().titles.back(), "12") << c.name;
        EXPECT_EQ(answer.releases.back().artist, "Nirvana") << c.name;
    }
}

TEST_F(MusicBrainzTest, TheRealServiceIsGivenTenSeconds) {
    EXPECT_EQ(musicbrainz_timeout(), 10s);
}

TEST_F(MusicBrainzTest, ASilentOrTricklingServerIsAbandonedAfterTheTimeout) {
    struct Case {
        const char* name;
        Response::Kind kind;
    };
    // A trickle keeps the connection busy, so only a limit on the whole request stops it.
    const std::vector<Case> cases = {{"silent", Response::Kind::Silent},
                                     {"trickling", Response::Kind::Trickle}};
    set_musicbrainz_timeout(300ms);
    for (const Case& c : cases) {
        FakeService service([&](const Received&) { return Response{c.kind, 200, {}}; });
        use_service(service.address());
        const MusicBrainzAnswer answer = lookup();
        EXPECT_EQ(answer.outcome, Outcome::Failed) << c.name;
        EXPECT_EQ(answer.reason, "no answer within 0.3 s") << c.name;
    }
}

TEST_F(MusicBrainzTest, AnEndlessAnswerIsCutOffAtItsBound) {
    FakeService service([](const Received&) { return Response{Response::Kind::Endless, 200, {}}; });
    use_service(service.address());

    const MusicBrainzAnswer answer = lookup();

    EXPECT_EQ(answer.outcome, Outcome::Failed);
    EXPECT_NE(answer.reason.find("larger than"), std::string::npos) << answer.reason;
}

TEST_F(MusicBrainzTest, NoServiceAtTheAddressFails) {
    std::string address;
    {
        FakeService gone([](const Received&) { return whole(200, ""); });
        address = gone.address();
    }
    use_service(address);

    EXPECT_EQ(lookup().outcome, Outcome::Failed);
}

// Requests that could only go wrong are never sent.
TEST_F(MusicBrainzTest, BadRequestsFailWithoutReachingTheService) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    struct Case {
        const char* name;
        std::string address;
        std::string discId;
        std::string toc;
        int trackCount;
    };
    const std::vector<Case> cases = {
        {"a disc ID that leaves the path", service.address(), "../../admin?x=", DISC_TOC, 12},
        {"neither disc ID nor table", service.address(), "", "", 12},
        {"no tracks", service.address(), DISC_ID, DISC_TOC, 0},
        {"a negative number of tracks", service.address(), DISC_ID, DISC_TOC, -3},
        {"more tracks than a CD holds", service.address(), DISC_ID, DISC_TOC, 100},
        {"an address that is not the web", "file:///etc", DISC_ID, DISC_TOC, 12},
        {"an address without a host", "http://", DISC_ID, DISC_TOC, 12},
    };
    for (const Case& c : cases) {
        use_service(c.address);
        const MusicBrainzAnswer answer = lookup(c.discId, c.toc, c.trackCount);
        EXPECT_EQ(answer.outcome, Outcome::Failed) << c.name;
        EXPECT_FALSE(answer.reason.empty()) << c.name;
    }
    EXPECT_TRUE(service.received().empty());
}

// A table of contents that is not plain numbers is left out; the disc ID still goes.
TEST_F(MusicBrainzTest, AGarbledTableOfContentsIsNotSent) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    use_service(service.address());
    const std::vector<std::string> tocs = {"1 12 x&inc=secret", "1 12 +267257 150",
                                           "1 12 267257 150 99999999999999999999"};

    for (const std::string& toc : tocs) {
        EXPECT_EQ(lookup(DISC_ID, toc).outcome, Outcome::Found) << toc;
    }

    ASSERT_EQ(service.received().size(), tocs.size());
    for (const Received& request : service.received()) {
        EXPECT_FALSE(request.query.hasQueryItem(QStringLiteral("toc")));
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("inc"), QUrl::FullyEncoded),
                  QStringLiteral("artist-credits+labels+recordings"));
    }
}

TEST_F(MusicBrainzTest, LookupsAskedAtOnceAreSpacedASecondApartInOrder) {
    FakeService service([](const Received& request) {
        return request.path.endsWith(QStringLiteral("-")) ? whole(200, fixture("fuzzy_toc.json"))
                                                          : whole(200, fixture("one_release.json"));
    });
    use_service(service.address());

    std::vector<std::string> answered;
    musicbrainz_lookup(DISC_ID, DISC_TOC, DISC_TRACKS, [&](const MusicBrainzAnswer& answer) {
        EXPECT_EQ(answer.outcome, Outcome::Found);
        answered.push_back("first");
    });
    musicbrainz_lookup("", DISC_TOC, DISC_TRACKS, [&](const MusicBrainzAnswer& answer) {
        EXPECT_EQ(answer.outcome, Outcome::Found);
        answered.push_back("second");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == 2; }, 60'000));

    EXPECT_EQ(answered, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(service.received().size(), 2u);
    EXPECT_EQ(service.received()[0].path.toStdString(), "/ws/2/discid/" + DISC_ID);
    EXPECT_EQ(service.received()[1].path.toStdString(), "/ws/2/discid/-");
    // The client starts them a second apart; the first may reach the server a little late
    // (it also opens the connection), so a margin is left below the full second. Requests
    // sent together would arrive within milliseconds.
    EXPECT_GE(service.received()[1].at - service.received()[0].at, 700ms);
}

TEST_F(MusicBrainzTest, AnswersComeOnTheWindowThreadWhoeverAsks) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    use_service(service.address());

    std::optional<bool> onWindowThread;
    std::thread asker([&] {
        musicbrainz_lookup(DISC_ID, DISC_TOC, DISC_TRACKS, [&](const MusicBrainzAnswer&) {
            onWindowThread = QThread::currentThread() == qApp->thread();
        });
    });
    asker.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return onWindowThread.has_value(); }, 60'000));
    EXPECT_TRUE(*onWindowThread);
}

// A lookup whose disc has left is dropped: one on the network is given up, one waiting for
// its turn is never sent, and neither is answered; the next lookup goes on.
TEST_F(MusicBrainzTest, ADroppedLookupIsNeverAnswered) {
    // The first question waits at a slow service; the rest are answered.
    std::size_t questions = 0;
    FakeService slow([&](const Received&) {
        return questions++ == 0 ? Response{Response::Kind::Held, 200, {}}
                                : whole(200, fixture("one_release.json"));
    });
    use_service(slow.address());

    std::vector<std::string> answered;
    const auto note = [&](const char* name) {
        return [&answered, name](const MusicBrainzAnswer&) { answered.push_back(name); };
    };
    const MusicBrainzTicket onTheNetwork =
        musicbrainz_lookup(DISC_ID, DISC_TOC, DISC_TRACKS, note("on the network"));
    const MusicBrainzTicket waitingItsTurn =
        musicbrainz_lookup("", DISC_TOC, DISC_TRACKS, note("waiting its turn"));
    musicbrainz_lookup(DISC_ID, DISC_TOC, DISC_TRACKS, note("kept"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.received().size() == 1; }, 60'000));

    EXPECT_EQ(musicbrainz_drop(onTheNetwork), MusicBrainzDropped::Abandoned);
    EXPECT_EQ(musicbrainz_drop(waitingItsTurn), MusicBrainzDropped::NotSent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.empty(); }, 60'000));

    EXPECT_EQ(answered, std::vector<std::string>{"kept"});
    ASSERT_EQ(slow.received().size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return slow.received()[0].closed; }, 60'000));
    for (const Received& request : slow.received()) {
        EXPECT_EQ(request.path.toStdString(), "/ws/2/discid/" + DISC_ID);
    }
    EXPECT_EQ(musicbrainz_drop(waitingItsTurn), MusicBrainzDropped::Closed);
}

// A caller may open a dialog from its answer, which runs a modal loop until it is closed:
// the next lookup must go on meanwhile, whether the first one reached the service or not.
TEST_F(MusicBrainzTest, TheNextLookupGoesOnWhileAnAnswerIsBeingShown) {
    FakeService service([](const Received&) { return whole(200, fixture("one_release.json")); });
    use_service(service.address());
    const std::vector<std::string> firstDiscIds = {DISC_ID, "not/a/disc"};

    for (const std::string& firstDiscId : firstDiscIds) {
        std::optional<MusicBrainzAnswer> second;
        bool secondCameDuringFirst = false;
        bool firstDone = false;
        musicbrainz_lookup(firstDiscId, DISC_TOC, DISC_TRACKS, [&](const MusicBrainzAnswer&) {
            secondCameDuringFirst = QTest::qWaitFor([&] { return second.has_value(); }, 60'000);
            firstDone = true;
        });
        musicbrainz_lookup(DISC_ID, DISC_TOC, DISC_TRACKS,
                           [&](const MusicBrainzAnswer& answer) { second = answer; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 120'000)) << firstDiscId;
        EXPECT_TRUE(secondCameDuringFirst) << firstDiscId;
        EXPECT_EQ(second.value_or(MusicBrainzAnswer{}).outcome, Outcome::Found) << firstDiscId;
    }
}

} // namespace
