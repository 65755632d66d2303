#include "platform/lookup/musicbrainz.h"
#include "platform/lookup/musicbrainz_seams.h"

#include "platform/lookup/musicbrainz_answer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
    MusicBrainzTicket ticket = 0;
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
std::atomic<MusicBrainzTicket> tickets_given{0};
std::deque<Lookup> waiting;
std::optional<Clock::time_point> last_request;
QPointer<QTimer> slot_timer;
QPointer<QNetworkAccessManager> network;
// Requests on the network, by ticket, until they finish.
std::unordered_map<MusicBrainzTicket, std::pair<QPointer<QNetworkReply>, std::shared_ptr<Flight>>>
    flying;
// Lookups asked on another thread, on their way to the queue, and whether they were dropped
// meanwhile.
std::mutex on_the_way_lock;
std::unordered_map<MusicBrainzTicket, bool> on_the_way;

// False for a lookup dropped on its way to the queue.
bool arrived(MusicBrainzTicket ticket) {
    const std::lock_guard lock(on_the_way_lock);
    const auto found = on_the_way.find(ticket);
    if (found == on_the_way.end()) {
        return true;
    }
    const bool dropped = found->second;
    on_the_way.erase(found);
    return !dropped;
}

std::string seconds_text(milliseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1000.0).toStdString() + " s";
}

MusicBrainzAnswer answer_from(QNetworkReply& reply, const Flight& flight) {
    if (!flight.abandoned.empty()) {
        return musicbrainz_failed(flight.abandoned);
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404) {
        return musicbrainz_unknown("MusicBrainz does not know the disc");
    }
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        return musicbrainz_failed("no answer within " + seconds_text(timeout));
    }
    if (status != 0 && status != 200) {
        return musicbrainz_failed("HTTP status " + std::to_string(status));
    }
    if (error != QNetworkReply::NoError) {
        return musicbrainz_failed("the connection failed: " + reply.errorString().toStdString());
    }
    if (status != 200) {
        return musicbrainz_failed("no HTTP status");
    }
    const QByteArray body = reply.read(LARGEST_DOCUMENT + 1);
    if (body.size() > LARGEST_DOCUMENT) {
        return musicbrainz_failed("the answer is larger than " + std::to_string(LARGEST_DOCUMENT) +
                                  " bytes");
    }
    return read_musicbrainz_answer(std::string_view(body.constData(), body.size()),
                                   flight.lookup.discId, flight.lookup.toc,
                                   flight.lookup.trackCount);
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
    query.addQueryItem(QStringLiteral("inc"), QStringLiteral("artist-credits+labels+recordings"));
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
    const MusicBrainzTicket ticket = lookup.ticket;
    auto flight = std::make_shared<Flight>(Flight{std::move(lookup), {}});
    flying.emplace(ticket, std::make_pair(QPointer(reply), flight));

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
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, flight, ticket] {
        flying.erase(ticket);
        reply->deleteLater();
        const MusicBrainzDone done = std::move(flight->lookup.done);
        if (done) { // none when dropped
            done(answer_from(*reply, *flight));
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
            lookup.done(musicbrainz_failed(*reason));
        }
        return;
    }
    last_request = Clock::now();
    send(std::move(lookup), std::get<QUrl>(address));
    wait_for_slot();
}

void enqueue(Lookup lookup) {
    if (!arrived(lookup.ticket)) {
        return;
    }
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

MusicBrainzTicket musicbrainz_lookup(const std::string& discId, const std::string& toc,
                                     int trackCount, MusicBrainzDone done) {
    const MusicBrainzTicket ticket = ++tickets_given;
    Lookup lookup{ticket, discId, toc, trackCount, std::move(done)};
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        if (lookup.done) {
            lookup.done(musicbrainz_failed("no application to run the lookup"));
        }
        return ticket;
    }
    if (QThread::currentThread() == application->thread()) {
        enqueue(std::move(lookup)); // answered from the queue's timer or the network: later
        return ticket;
    }
    // Queued to the window thread from any other: `done` always comes later, there.
    {
        const std::lock_guard lock(on_the_way_lock);
        on_the_way.emplace(ticket, false);
    }
    QMetaObject::invokeMethod(
        application, [lookup = std::move(lookup)]() mutable { enqueue(std::move(lookup)); },
        Qt::QueuedConnection);
    return ticket;
}

MusicBrainzDropped musicbrainz_drop(MusicBrainzTicket ticket) {
    const auto queued =
        std::find_if(waiting.begin(), waiting.end(),
                     [ticket](const Lookup& lookup) { return lookup.ticket == ticket; });
    if (queued != waiting.end()) {
        waiting.erase(queued); // its slot goes to the next one
        return MusicBrainzDropped::NotSent;
    }
    const auto flight = flying.find(ticket);
    if (flight != flying.end()) {
        const auto [reply, state] = flight->second;
        state->lookup.done = nullptr;
        flying.erase(flight);
        if (reply != nullptr) {
            reply->abort();
        }
        return MusicBrainzDropped::Abandoned;
    }
    const std::lock_guard lock(on_the_way_lock);
    const auto coming = on_the_way.find(ticket);
    if (coming != on_the_way.end()) {
        coming->second = true;
        return MusicBrainzDropped::NotSent;
    }
    return MusicBrainzDropped::Closed;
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
