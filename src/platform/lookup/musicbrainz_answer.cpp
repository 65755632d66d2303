#include "platform/lookup/musicbrainz_answer.h"

#include <QChar>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;

// A CD holds at most 99 tracks: titles past that are never given back.
constexpr std::size_t MOST_TRACKS = 99;
// A disc listed by the service is ours when each track starts, and the lead-out lies, within
// this many frames of ours: the same pressing read by another drive, never another disc of a
// set or another mastering, whose tracks start seconds apart.
constexpr std::int64_t CLOSE_FRAMES = 5;
// Labels of one release kept for telling it apart; a release lists one or two.
constexpr std::size_t MOST_LABELS = 8;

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
    Release,    // {"id", "title", "date", "country", "disambiguation", "artist-credit": [...],
                //  "label-info": [...], "media": [...]}
    Credit,     // [part, ...]
    CreditPart, // {"name", "joinphrase"}
    LabelInfos, // [label info, ...]
    LabelInfo,  // {"catalog-number", "label": {...}}
    Label,      // {"name"}
    Media,      // [medium, ...]
    Medium,     // {"position", "title", "format", "track-count", "discs": [...], "tracks": [...]}
    Discs,      // [disc, ...]
    Disc,       // {"id", "offsets": [...], "sectors"}
    Offsets,    // [frame, ...]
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
        if (auto labels = array_at("label-info", Place::LabelInfos)) {
            return labels;
        }
        return array_at("media", Place::Media);
    }
    case Place::Credit: return element(Place::CreditPart);
    case Place::LabelInfos: return element(Place::LabelInfo);
    case Place::LabelInfo:
        return !isArray && key == "label" ? std::optional(Place::Label) : std::nullopt;
    case Place::Media: return element(Place::Medium);
    case Place::Medium: {
        if (auto discs = array_at("discs", Place::Discs)) {
            return discs;
        }
        return array_at("tracks", Place::Tracks);
    }
    case Place::Discs: return element(Place::Disc);
    case Place::Disc: return array_at("offsets", Place::Offsets);
    case Place::Tracks: return element(Place::Track);
    case Place::Track:
        return !isArray && key == "recording" ? std::optional(Place::Recording) : std::nullopt;
    case Place::CreditPart:
    case Place::Label:
    case Place::Offsets:
    case Place::Recording: return std::nullopt;
    }
    return std::nullopt;
}

// Where a disc's tracks start and where its lead-out lies, in frames.
struct Layout {
    std::vector<std::int64_t> offsets;
    std::int64_t leadout = -1;

    // Each within CLOSE_FRAMES of the other's.
    bool close_to(const Layout& other) const {
        const auto near = [](std::int64_t a, std::int64_t b) {
            return a >= 0 && b >= 0 && std::abs(a - b) <= CLOSE_FRAMES;
        };
        return !offsets.empty() && offsets.size() == other.offsets.size() &&
               near(leadout, other.leadout) &&
               std::equal(offsets.begin(), offsets.end(), other.offsets.begin(), near);
    }
};

// The disc's layout from its table of contents, "first last lead-out offset1 ...", when the
// table names `trackCount` tracks.
std::optional<Layout> layout_of(std::string_view toc, int trackCount) {
    std::vector<std::int64_t> numbers;
    while (!toc.empty()) {
        const std::size_t blank = std::min(toc.find(' '), toc.size());
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(toc.data(), toc.data() + blank, number);
        if (error != std::errc{} || end != toc.data() + blank) {
            return std::nullopt;
        }
        numbers.push_back(number);
        toc.remove_prefix(std::min(blank + 1, toc.size()));
    }
    if (trackCount < 1 || numbers.size() != static_cast<std::size_t>(trackCount) + 3) {
        return std::nullopt;
    }
    return Layout{{numbers.begin() + 3, numbers.end()}, numbers[2]};
}

struct MediumRead {
    std::int64_t trackCount = -1; // "track-count"
    bool tracksListed = false;    // "tracks" is a list: its length counts, not "track-count"
    std::size_t listedTracks = 0;
    std::vector<std::string> titles; // of the first MOST_TRACKS tracks
    std::int64_t position = 0;       // "position"; 0 when not given
    std::string title;
    std::string format;
    bool listsDisc = false; // one of its discs has the disc's ID
    bool nearDisc = false;  // one of its discs has the disc's layout
    // The track being read.
    std::optional<std::string> trackTitle;
    std::string recordingTitle;

    std::int64_t audio_tracks() const {
        return tracksListed ? static_cast<std::int64_t>(listedTracks) : trackCount;
    }
};

// A medium of the disc's size, as it would be offered.
struct MediumFit {
    std::vector<std::string> titles;
    Edition edition; // the medium's fields only; the release's are added when it ends
};

struct ReleaseRead {
    std::string id;
    std::string title;
    std::string artist;
    std::string creditName;
    std::string creditJoin;
    Edition edition;                 // the release's own fields
    std::vector<std::string> labels; // "name catalogue-number", each once
    std::string labelName;           // of the label info being read
    std::string catalogueNumber;
    std::int32_t media = 0;
    std::optional<MediumFit> exact;   // the first medium of the disc's size that lists the disc
    std::optional<MediumFit> nearest; // the first medium of the disc's size that has its layout
    std::vector<MediumFit> fitting;   // every medium of the disc's size, up to MOST_RELEASES
};

// nlohmann's event interface: one call per token, nothing built but what is kept here.
class AnswerReader {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    AnswerReader(const std::string& discId, std::optional<Layout> layout, int trackCount)
        : discId_(discId), layout_(std::move(layout)), trackCount_(trackCount) {}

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
        // other discs of a like layout: a medium counts by its number of tracks, and by its
        // discs' offsets where several of one release have that number.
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
            if (skipped_ == 0 && top() == Place::Offsets && disc_.offsets.size() <= MOST_TRACKS) {
                disc_.offsets.push_back(-1); // stays so unless it is a frame number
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
        const std::int64_t whole = std::trunc(value) == value && std::abs(value) < 1e9
                                       ? static_cast<std::int64_t>(value)
                                       : -1;
        if (top() == Place::Medium && key_ == "track-count") {
            medium_.trackCount = whole;
        } else if (top() == Place::Medium && key_ == "position") {
            medium_.position = whole;
        } else if (top() == Place::Disc && key_ == "sectors") {
            disc_.leadout = whole;
        } else if (top() == Place::Offsets && disc_.offsets.size() <= MOST_TRACKS) {
            disc_.offsets.back() = whole;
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
        case Place::LabelInfo:
            release_.labelName.clear();
            release_.catalogueNumber.clear();
            break;
        case Place::Medium:
            medium_ = MediumRead{};
            ++release_.media;
            break;
        case Place::Disc: disc_ = Layout{}; break;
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
        case Place::LabelInfo: keep_label(); break;
        case Place::Disc:
            // A list too long for any CD is no layout of one.
            if (layout_ && disc_.offsets.size() <= MOST_TRACKS && disc_.close_to(*layout_)) {
                medium_.nearDisc = true;
            }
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
            } else if (key_ == "date") {
                release_.edition.date = plain_text(value);
            } else if (key_ == "country") {
                release_.edition.country = plain_text(value);
            } else if (key_ == "disambiguation") {
                release_.edition.disambiguation = plain_text(value);
            }
            break;
        case Place::LabelInfo:
            if (key_ == "catalog-number") {
                release_.catalogueNumber = plain_text(value);
            }
            break;
        case Place::Label:
            if (key_ == "name") {
                release_.labelName = plain_text(value);
            }
            break;
        case Place::Medium:
            if (key_ == "title") {
                medium_.title = plain_text(value);
            } else if (key_ == "format") {
                medium_.format = plain_text(value);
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

    void keep_label() {
        std::string label = release_.labelName;
        if (!label.empty() && !release_.catalogueNumber.empty()) {
            label += ' ';
        }
        label += release_.catalogueNumber;
        std::vector<std::string>& labels = release_.labels;
        if (!label.empty() && labels.size() < MOST_LABELS &&
            std::find(labels.begin(), labels.end(), label) == labels.end()) {
            labels.push_back(std::move(label));
        }
    }

    void keep_medium() {
        if (trackCount_ < 1 || static_cast<std::size_t>(trackCount_) > MOST_TRACKS ||
            medium_.audio_tracks() != trackCount_) {
            return;
        }
        MediumFit fit{std::move(medium_.titles), {}};
        fit.titles.resize(static_cast<std::size_t>(trackCount_));
        fit.edition.format = medium_.format;
        fit.edition.mediumTitle = medium_.title;
        fit.edition.medium = medium_.position > 0 && medium_.position <= 1000
                                 ? static_cast<std::int32_t>(medium_.position)
                                 : release_.media;
        if (medium_.listsDisc && !release_.exact) {
            release_.exact = fit;
        }
        if (medium_.nearDisc && !release_.nearest) {
            release_.nearest = fit;
        }
        if (release_.fitting.size() < MOST_RELEASES) {
            release_.fitting.push_back(std::move(fit));
        }
    }

    // The media of the release offered for a table of contents: the one with the disc's
    // layout, else the only one of its size, else every one of its size.
    std::vector<MediumFit> fuzzy_choices() {
        if (release_.nearest) {
            return {std::move(*release_.nearest)};
        }
        if (release_.fitting.size() > 1) {
            for (MediumFit& fit : release_.fitting) {
                fit.edition.mediumInDoubt = true;
            }
        }
        return std::move(release_.fitting);
    }

    void keep_release() {
        Edition edition = release_.edition;
        edition.media = release_.media;
        for (const std::string& label : release_.labels) {
            edition.labels += (edition.labels.empty() ? "" : ", ") + label;
        }
        const auto keep = [&](std::vector<FoundRelease>& kept, MediumFit fit) {
            if (kept.size() < MOST_RELEASES) {
                Edition full = edition;
                full.format = std::move(fit.edition.format);
                full.mediumTitle = std::move(fit.edition.mediumTitle);
                full.medium = fit.edition.medium;
                full.mediumInDoubt = fit.edition.mediumInDoubt;
                kept.push_back(FoundRelease{plain_text(release_.id), release_.artist,
                                            plain_text(release_.title), std::move(fit.titles),
                                            std::move(full)});
            }
        };
        if (release_.exact) {
            keep(exact_, std::move(*release_.exact));
        }
        for (MediumFit& fit : fuzzy_choices()) {
            keep(fuzzy_, std::move(fit));
        }
    }

    const std::string& discId_;
    const std::optional<Layout> layout_; // the disc's, when its table of contents was given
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
    Layout disc_; // the disc of the medium being read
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
                                          const std::string& toc, int trackCount) {
    AnswerReader reader(discId, layout_of(toc, trackCount), trackCount);
    json::sax_parse(document.begin(), document.end(), &reader);
    return reader.answer();
}
