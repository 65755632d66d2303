#include "platform/lookup/musicbrainz_answer.h"

#include <QChar>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;

// A CD holds at most 99 tracks: titles past that are never given back.
constexpr std::size_t MOST_TRACKS = 99;

// Texts go into line-based files and one-line controls: control characters become blanks.
std::string plain_text(const std::string& utf8) {
    QString text = QString::fromStdString(utf8);
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return text.toStdString();
}

// The places in the document that are read; every other value is skipped as it is parsed.
enum class Place {
    Root,       // {"release-count": ..., "releases": [...]}
    Releases,   // [release, ...]
    Release,    // {"id", "title", "artist-credit": [...], "media": [...]}
    Credit,     // [part, ...]
    CreditPart, // {"name", "joinphrase"}
    Media,      // [medium, ...]
    Medium,     // {"track-count", "discs": [...], "tracks": [...]}
    Discs,      // [disc, ...]
    Disc,       // {"id"}
    Tracks,     // [track, ...]
    Track,      // {"title", "recording": {...}}
    Recording,  // {"title"}
};

// The place of a container opened at `key` of an object at `parent`, or at an element of an
// array at `parent` (the key is then unused).
std::optional<Place> container_place(Place parent, const std::string& key, bool isArray) {
    const auto array_at = [&](const char* name, Place place) -> std::optional<Place> {
        return isArray && key == name ? std::optional(place) : std::nullopt;
    };
    const auto element = [&](Place place) -> std::optional<Place> {
        return isArray ? std::nullopt : std::optional(place);
    };
    switch (parent) {
    case Place::Root: return array_at("releases", Place::Releases);
    case Place::Releases: return element(Place::Release);
    case Place::Release: {
        if (auto credit = array_at("artist-credit", Place::Credit)) {
            return credit;
        }
        return array_at("media", Place::Media);
    }
    case Place::Credit: return element(Place::CreditPart);
    case Place::Media: return element(Place::Medium);
    case Place::Medium: {
        if (auto discs = array_at("discs", Place::Discs)) {
            return discs;
        }
        return array_at("tracks", Place::Tracks);
    }
    case Place::Discs: return element(Place::Disc);
    case Place::Tracks: return element(Place::Track);
    case Place::Track:
        return !isArray && key == "recording" ? std::optional(Place::Recording) : std::nullopt;
    case Place::CreditPart:
    case Place::Disc:
    case Place::Recording: return std::nullopt;
    }
    return std::nullopt;
}

struct MediumRead {
    std::int64_t trackCount = -1; // "track-count"
    bool tracksListed = false;    // "tracks" is a list: its length counts, not "track-count"
    std::size_t listedTracks = 0;
    std::vector<std::string> titles; // of the first MOST_TRACKS tracks
    bool listsDisc = false;
    // The track being read.
    std::optional<std::string> trackTitle;
    std::string recordingTitle;

    std::int64_t audio_tracks() const {
        return tracksListed ? static_cast<std::int64_t>(listedTracks) : trackCount;
    }
};

struct ReleaseRead {
    std::string id;
    std::string title;
    std::string artist;
    std::string creditName;
    std::string creditJoin;
    std::optional<std::vector<std::string>> exactTitles; // the first fitting medium with the disc
    std::optional<std::vector<std::string>> fuzzyTitles; // the first fitting medium
};

// nlohmann's event interface: one call per token, nothing built but what is kept here.
class AnswerReader {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    AnswerReader(const std::string& discId, int trackCount)
        : discId_(discId), trackCount_(trackCount) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) { return number(static_cast<double>(value)); }
    bool number_float(number_float_t value, const string_t&) { return number(value); }
    bool binary(binary_t&) { return scalar(); }
    bool string(string_t& value) {
        if (!begin_value()) {
            return !failure_;
        }
        if (const std::optional<Place> place = top()) {
            text(*place, value);
        }
        return true;
    }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        if (skipped_ == 0) {
            key_ = std::move(name);
            if (open_.size() == 1 && key_ == "release-count") {
                hasReleaseCount_ = true;
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        failure_ = std::string("not JSON: ") + error.what();
        return false;
    }

    MusicBrainzAnswer answer() {
        if (failure_) {
            return musicbrainz_failed(*failure_);
        }
        if (!hasReleases_) {
            return musicbrainz_failed("the answer holds no release list");
        }
        // A fuzzy answer to the table of contents is a plain release list whose media list
        // other discs of the same layout, so only their number of tracks counts.
        const bool fuzzy = hasReleaseCount_ || discId_.empty();
        MusicBrainzAnswer answer;
        answer.releases = std::move(fuzzy ? fuzzy_ : exact_);
        if (answer.releases.empty()) {
            return musicbrainz_unknown("no release has a disc of " + std::to_string(trackCount_) +
                                       " tracks");
        }
        answer.outcome = MusicBrainzAnswer::Outcome::Found;
        return answer;
    }

  private:
    std::optional<Place> top() const {
        return skipped_ == 0 && !open_.empty() ? std::optional(open_.back()) : std::nullopt;
    }

    // Every value, scalar or container, starts here; false when it is the document itself and
    // the document is not an object.
    bool begin_value() {
        if (started_) {
            if (skipped_ == 0 && top() == Place::Tracks) {
                begin_track();
            }
            return true;
        }
        started_ = true;
        failure_ = "the answer is not a JSON object";
        return false;
    }

    bool scalar() { return begin_value() || !failure_; }

    bool number(double value) {
        if (!begin_value()) {
            return false;
        }
        if (top() == Place::Medium && key_ == "track-count") {
            medium_.trackCount = std::trunc(value) == value && std::abs(value) < 1e9
                                     ? static_cast<std::int64_t>(value)
                                     : -1;
        }
        return true;
    }

    bool open(bool isArray) {
        if (!started_) {
            started_ = true;
            if (isArray) {
                failure_ = "the answer is not a JSON object";
                return false;
            }
            open_.push_back(Place::Root);
            return true;
        }
        begin_value();
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        const std::optional<Place> place = container_place(open_.back(), key_, isArray);
        if (!place) {
            skipped_ = 1;
            return true;
        }
        open_.push_back(*place);
        enter(*place);
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        const Place place = open_.back();
        open_.pop_back();
        leave(place);
        return true;
    }

    void enter(Place place) {
        switch (place) {
        case Place::Releases: hasReleases_ = true; break;
        case Place::Release: release_ = ReleaseRead{}; break;
        case Place::CreditPart:
            release_.creditName.clear();
            release_.creditJoin.clear();
            break;
        case Place::Medium: medium_ = MediumRead{}; break;
        case Place::Tracks: medium_.tracksListed = true; break;
        default: break;
        }
    }

    void leave(Place place) {
        switch (place) {
        case Place::Release: keep_release(); break;
        case Place::CreditPart:
            release_.artist += plain_text(release_.creditName) + plain_text(release_.creditJoin);
            break;
        case Place::Medium: keep_medium(); break;
        case Place::Track: end_track(); break;
        default: break;
        }
    }

    void text(Place place, std::string& value) {
        switch (place) {
        case Place::Release:
            if (key_ == "id") {
                release_.id = std::move(value);
            } else if (key_ == "title") {
                release_.title = std::move(value);
            }
            break;
        case Place::CreditPart:
            if (key_ == "name") {
                release_.creditName = std::move(value);
            } else if (key_ == "joinphrase") {
                release_.creditJoin = std::move(value);
            }
            break;
        case Place::Disc:
            if (key_ == "id" && value == discId_) {
                medium_.listsDisc = true;
            }
            break;
        case Place::Track:
            if (key_ == "title") {
                medium_.trackTitle = std::move(value);
            }
            break;
        case Place::Recording:
            if (key_ == "title") {
                medium_.recordingTitle = std::move(value);
            }
            break;
        default: break;
        }
    }

    // Any element of a track list counts as a track; one that is no object has no title.
    void begin_track() {
        if (medium_.listedTracks < MOST_TRACKS) {
            medium_.titles.emplace_back();
        }
        ++medium_.listedTracks;
        medium_.trackTitle.reset();
        medium_.recordingTitle.clear();
    }

    void end_track() {
        if (medium_.listedTracks <= MOST_TRACKS) {
            medium_.titles.back() =
                plain_text(medium_.trackTitle ? *medium_.trackTitle : medium_.recordingTitle);
        }
    }

    void keep_medium() {
        if (trackCount_ < 1 || static_cast<std::size_t>(trackCount_) > MOST_TRACKS ||
            medium_.audio_tracks() != trackCount_) {
            return;
        }
        std::vector<std::string> titles = std::move(medium_.titles);
        titles.resize(static_cast<std::size_t>(trackCount_));
        if (medium_.listsDisc && !release_.exactTitles) {
            release_.exactTitles = titles;
        }
        if (!release_.fuzzyTitles) {
            release_.fuzzyTitles = std::move(titles);
        }
    }

    void keep_release() {
        const auto keep = [&](std::vector<FoundRelease>& kept,
                              std::optional<std::vector<std::string>>& titles) {
            if (titles && kept.size() < MOST_RELEASES) {
                kept.push_back(FoundRelease{plain_text(release_.id), release_.artist,
                                            plain_text(release_.title), std::move(*titles)});
            }
        };
        keep(exact_, release_.exactTitles);
        keep(fuzzy_, release_.fuzzyTitles);
    }

    const std::string& discId_;
    const int trackCount_;
    bool started_ = false;
    std::optional<std::string> failure_;
    std::vector<Place> open_; // the containers being read, the document first
    std::size_t skipped_ = 0; // how deep the parse is inside a container being skipped
    std::string key_;         // the key of the next value in the object being read
    bool hasReleaseCount_ = false;
    bool hasReleases_ = false;
    ReleaseRead release_;
    MediumRead medium_;
    std::vector<FoundRelease> exact_;
    std::vector<FoundRelease> fuzzy_;
};

} // namespace

MusicBrainzAnswer musicbrainz_failed(std::string reason) {
    MusicBrainzAnswer answer;
    answer.outcome = MusicBrainzAnswer::Outcome::Failed;
    answer.reason = std::move(reason);
    return answer;
}

MusicBrainzAnswer musicbrainz_unknown(std::string reason) {
    MusicBrainzAnswer answer;
    answer.outcome = MusicBrainzAnswer::Outcome::Unknown;
    answer.reason = std::move(reason);
    return answer;
}

MusicBrainzAnswer read_musicbrainz_answer(std::string_view document, const std::string& discId,
                                          int trackCount) {
    AnswerReader reader(discId, trackCount);
    json::sax_parse(document.begin(), document.end(), &reader);
    return reader.answer();
}
