#include "platform/lookup/musicbrainz.h"
#include "platform/lookup/musicbrainz_seams.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const QString DEFAULT_SERVICE = QStringLiteral("https://musicbrainz.org");
// The service allows one request a second from each client.
constexpr milliseconds SPACING{1000};
// A disc's answer with every release, medium and track stays far below this; anything larger
// is not an answer we can use, and reading it would only cost memory.
constexpr qint64 LARGEST_DOCUMENT = 16 * 1024 * 1024;
// A CD holds at most 99 tracks.
constexpr int MOST_TRACKS = 99;

struct Lookup {
    std::string discId;
    std::string toc;
    int trackCount = 0;
    MusicBrainzDone done;
};

// A request on the network, and why it was abandoned if it was.
struct Flight {
    Lookup lookup;
    std::string abandoned;
};

milliseconds timeout{10000};
std::deque<Lookup> waiting;
std::optional<Clock::time_point> last_request;
QPointer<QTimer> slot_timer;
QPointer<QNetworkAccessManager> network;

MusicBrainzAnswer failed(std::string reason) {
    MusicBrainzAnswer answer;
    answer.outcome = MusicBrainzAnswer::Outcome::Failed;
    answer.reason = std::move(reason);
    return answer;
}

MusicBrainzAnswer unknown(std::string reason) {
    MusicBrainzAnswer answer;
    answer.outcome = MusicBrainzAnswer::Outcome::Unknown;
    answer.reason = std::move(reason);
    return answer;
}

// Texts go into line-based files and one-line controls: control characters become blanks.
std::string plain_text(const QJsonValue& value) {
    QString text = value.toString();
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return text.toStdString();
}

// The credit as MusicBrainz shows it: each name followed by its join phrase (" & ", " feat. ").
std::string joined_credit(const QJsonArray& credit) {
    std::string joined;
    for (const QJsonValue& part : credit) {
        const QJsonObject name = part.toObject();
        joined += plain_text(name.value(QStringLiteral("name")));
        joined += plain_text(name.value(QStringLiteral("joinphrase")));
    }
    return joined;
}

bool lists_disc(const QJsonObject& medium, const QString& discId) {
    const QJsonArray discs = medium.value(QStringLiteral("discs")).toArray();
    return std::any_of(discs.begin(), discs.end(), [&](const QJsonValue& disc) {
        return disc.toObject().value(QStringLiteral("id")).toString() == discId;
    });
}

// The audio tracks of a medium: those listed, when listed (data tracks are listed apart),
// else as many as the medium counts.
qsizetype audio_tracks(const QJsonObject& medium) {
    const QJsonValue tracks = medium.value(QStringLiteral("tracks"));
    if (tracks.isArray()) {
        return tracks.toArray().size();
    }
    return medium.value(QStringLiteral("track-count")).toInt(-1);
}

// The first medium of the release that has the disc's number of tracks and, when `discId` is
// given, lists that disc.
std::optional<QJsonObject> matching_medium(const QJsonObject& release, const QString& discId,
                                           int trackCount) {
    for (const QJsonValue& value : release.value(QStringLiteral("media")).toArray()) {
        const QJsonObject medium = value.toObject();
        if (audio_tracks(medium) == trackCount &&
            (discId.isEmpty() || lists_disc(medium, discId))) {
            return medium;
        }
    }
    return std::nullopt;
}

std::vector<std::string> track_titles(const QJsonObject& medium, int trackCount) {
    std::vector<std::string> titles(static_cast<std::size_t>(trackCount));
    const QJsonArray tracks = medium.value(QStringLiteral("tracks")).toArray();
    for (qsizetype i = 0; i < tracks.size() && i < trackCount; ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        QJsonValue title = track.value(QStringLiteral("title"));
        if (!title.isString()) {
            title =
                track.value(QStringLiteral("recording")).toObject().value(QStringLiteral("title"));
        }
        titles[static_cast<std::size_t>(i)] = plain_text(title);
    }
    return titles;
}

// An exact answer describes the disc and the releases that list it; a fuzzy answer to the
// table of contents is a plain release list ("release-count", "releases") whose media list
// other discs of the same layout, so only their track count is compared.
MusicBrainzAnswer answer_from(const QJsonObject& document, const Lookup& lookup) {
    const QJsonValue releases = document.value(QStringLiteral("releases"));
    if (!releases.isArray()) {
        return failed("the answer holds no release list");
    }
    const bool fuzzy = document.contains(QStringLiteral("release-count")) || lookup.discId.empty();
    const QString discId = fuzzy ? QString() : QString::fromStdString(lookup.discId);
    MusicBrainzAnswer answer;
    for (const QJsonValue& value : releases.toArray()) {
        const QJsonObject release = value.toObject();
        const std::optional<QJsonObject> medium =
            matching_medium(release, discId, lookup.trackCount);
        if (!medium) {
            continue;
        }
        answer.releases.push_back(
            FoundRelease{plain_text(release.value(QStringLiteral("id"))),
                         joined_credit(release.value(QStringLiteral("artist-credit")).toArray()),
                         plain_text(release.value(QStringLiteral("title"))),
                         track_titles(*medium, lookup.trackCount)});
    }
    if (answer.releases.empty()) {
        return unknown("no release has a disc of " + std::to_string(lookup.trackCount) + " tracks");
    }
    answer.outcome = MusicBrainzAnswer::Outcome::Found;
    return answer;
}

MusicBrainzAnswer answer_from(const QByteArray& body, const Lookup& lookup) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return failed("not JSON: " + error.errorString().toStdString() + " at byte " +
                      std::to_string(error.offset));
    }
    if (!document.isObject()) {
        return failed("the answer is not a JSON object");
    }
    return answer_from(document.object(), lookup);
}

std::string seconds_text(milliseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1000.0).toStdString() + " s";
}

MusicBrainzAnswer answer_from(QNetworkReply& reply, const Flight& flight) {
    if (!flight.abandoned.empty()) {
        return failed(flight.abandoned);
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404) {
        return unknown("MusicBrainz does not know the disc");
    }
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        return failed("no answer within " + seconds_text(timeout));
    }
    if (status != 0 && status != 200) {
        return failed("HTTP status " + std::to_string(status));
    }
    if (error != QNetworkReply::NoError) {
        return failed("the connection failed: " + reply.errorString().toStdString());
    }
    if (status != 200) {
        return failed("no HTTP status");
    }
    const QByteArray body = reply.read(LARGEST_DOCUMENT + 1);
    if (body.size() > LARGEST_DOCUMENT) {
        return failed("the answer is larger than " + std::to_string(LARGEST_DOCUMENT) + " bytes");
    }
    return answer_from(body, flight.lookup);
}

QNetworkAccessManager& network_manager() {
    if (network == nullptr) {
        // Owned by the application, so it goes before the application does.
        network = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *network;
}

// Disc IDs are 28 characters of letters, digits, '.', '_' and '-'; accepting only those keeps
// the request's path what it says.
bool plausible_disc_id(const std::string& discId) {
    return !discId.empty() && discId.size() <= 64 &&
           std::all_of(discId.begin(), discId.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// The table of contents as the service takes it: numbers joined by '+'.
std::optional<QString> toc_parameter(const std::string& toc) {
    const QStringList numbers =
        QString::fromStdString(toc).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (numbers.isEmpty()) {
        return std::nullopt;
    }
    const auto is_number = [](const QString& text) {
        return text.size() <= 9 && std::all_of(text.begin(), text.end(), [](QChar c) {
                   return c >= QLatin1Char('0') && c <= QLatin1Char('9');
               });
    };
    if (!std::all_of(numbers.begin(), numbers.end(), is_number)) {
        return std::nullopt;
    }
    return numbers.join(QLatin1Char('+'));
}

QUrl service_address() {
    const char* configured = std::getenv("SPINDLE_MUSICBRAINZ_URL");
    return QUrl(configured != nullptr && *configured != '\0' ? QString::fromUtf8(configured)
                                                             : DEFAULT_SERVICE,
                QUrl::StrictMode);
}

// The request for the lookup, or why there can be none.
std::variant<QUrl, std::string> request_address(const Lookup& lookup) {
    QUrl url = service_address();
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return std::string("the service address is not an http or https address");
    }
    if (lookup.trackCount < 1 || lookup.trackCount > MOST_TRACKS) {
        return "not a disc's number of tracks: " + std::to_string(lookup.trackCount);
    }
    const std::optional<QString> toc = toc_parameter(lookup.toc);
    std::string discId = lookup.discId;
    if (discId.empty() && toc) {
        discId = "-"; // the service's name for "no disc ID, match the table of contents"
    }
    if (discId.empty()) {
        return std::string("neither a disc ID nor a table of contents to look up");
    }
    if (!plausible_disc_id(discId)) {
        return std::string("not a disc ID: " + lookup.discId);
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/ws/2/discid/") + QString::fromStdString(discId));
    QUrlQuery query;
    // The '+' in these values separates items, as the service expects, and is sent as it is.
    query.addQueryItem(QStringLiteral("inc"), QStringLiteral("artist-credits+recordings"));
    if (toc) {
        query.addQueryItem(QStringLiteral("toc"), *toc);
    }
    query.addQueryItem(QStringLiteral("cdstubs"), QStringLiteral("no"));
    query.addQueryItem(QStringLiteral("fmt"), QStringLiteral("json"));
    url.setQuery(query);
    return url;
}

void abandon(QNetworkReply* reply, Flight& flight, std::string reason) {
    if (flight.abandoned.empty()) {
        flight.abandoned = std::move(reason);
    }
    reply->abort();
}

void send(Lookup lookup, const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString::fromStdString(musicbrainz_user_agent()));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = network_manager().get(request);
    auto flight = std::make_shared<Flight>(Flight{std::move(lookup), {}});

    // The transfer timeout only counts silence; a server that trickles is stopped here.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, flight] {
        abandon(reply, *flight, "no answer within " + seconds_text(timeout));
    });
    deadline->start(timeout);

    auto too_large = [reply, flight](qint64 received, qint64 total) {
        if (received > LARGEST_DOCUMENT || total > LARGEST_DOCUMENT) {
            abandon(reply, *flight,
                    "the answer is larger than " + std::to_string(LARGEST_DOCUMENT) + " bytes");
        }
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, too_large);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, flight] {
        const MusicBrainzAnswer answer = answer_from(*reply, *flight);
        reply->deleteLater();
        const MusicBrainzDone done = std::move(flight->lookup.done);
        if (done) {
            done(answer);
        }
    });
}

void start_next();

// Starts the slot timer for the first waiting lookup, unless it already runs.
void wait_for_slot() {
    if (waiting.empty() || slot_timer->isActive()) {
        return;
    }
    milliseconds wait{0};
    if (last_request) {
        wait = std::max(milliseconds{0},
                        std::chrono::ceil<milliseconds>(*last_request + SPACING - Clock::now()));
    }
    slot_timer->start(wait);
}

void start_next() {
    if (waiting.empty()) {
        return;
    }
    if (last_request && Clock::now() < *last_request + SPACING) {
        wait_for_slot(); // a timer that fired early
        return;
    }
    Lookup lookup = std::move(waiting.front());
    waiting.pop_front();
    const std::variant<QUrl, std::string> address = request_address(lookup);
    if (const auto* reason = std::get_if<std::string>(&address)) {
        // Nothing went out, so the next lookup may take this slot; the caller hears later,
        // after the next one is on its way.
        wait_for_slot();
        if (lookup.done) {
            lookup.done(failed(*reason));
        }
        return;
    }
    last_request = Clock::now();
    send(std::move(lookup), std::get<QUrl>(address));
    wait_for_slot();
}

void enqueue(Lookup lookup) {
    if (slot_timer == nullptr) {
        slot_timer = new QTimer(QCoreApplication::instance());
        slot_timer->setSingleShot(true);
        slot_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(slot_timer, &QTimer::timeout, slot_timer, start_next);
    }
    waiting.push_back(std::move(lookup));
    wait_for_slot();
}

} // namespace

void musicbrainz_lookup(const std::string& discId, const std::string& toc, int trackCount,
                        MusicBrainzDone done) {
    Lookup lookup{discId, toc, trackCount, std::move(done)};
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        if (lookup.done) {
            lookup.done(failed("no application to run the lookup"));
        }
        return;
    }
    // Queued to the window thread, whichever thread asks: `done` always comes later, there.
    QMetaObject::invokeMethod(
        application, [lookup = std::move(lookup)]() mutable { enqueue(std::move(lookup)); },
        Qt::QueuedConnection);
}

milliseconds musicbrainz_timeout() {
    return timeout;
}

milliseconds set_musicbrainz_timeout(milliseconds value) {
    return std::exchange(timeout, value);
}

std::string musicbrainz_user_agent() {
    return "Spindle/" SPINDLE_VERSION " ( " SPINDLE_HOMEPAGE " )";
}
