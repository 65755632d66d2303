// A stand-in for MusicBrainz's web service for bench/soak.sh: on 127.0.0.1, it answers every
// disc-ID question with one release whose medium has the asked disc's track count, so each
// lookup of the soak ends in an album found (never a chooser, which would wait for a person).
// Prints its port on the first line of its output.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

namespace {

// The question's track count from its `toc` (first track, last track, lead-out, offsets).
int asked_tracks(const QUrl& url) {
    const QStringList toc = QUrlQuery(url).queryItemValue(QStringLiteral("toc")).split(u'+');
    if (toc.size() < 2) {
        return 1;
    }
    return qBound(1, toc[1].toInt() - toc[0].toInt() + 1, 99);
}

QByteArray release_for(const QUrl& url) {
    const QByteArray discId = url.path().section(u'/', -1).toUtf8();
    const int tracks = asked_tracks(url);
    QByteArray titles;
    for (int track = 1; track <= tracks; ++track) {
        titles +=
            (track > 1 ? "," : "") + ("{\"title\":\"Song " + QByteArray::number(track) + "\"}");
    }
    return "{\"id\":\"" + discId + "\",\"releases\":[{\"id\":\"soak\",\"title\":\"Soak " + discId +
           "\",\"artist-credit\":[{\"name\":\"Bench\"}],\"media\":[{\"track-count\":" +
           QByteArray::number(tracks) + ",\"discs\":[{\"id\":\"" + discId + "\"}],\"tracks\":[" +
           titles + "]}]}]}";
}

// Answers the request once its head has come; one request a connection.
void serve(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        const QByteArray head = socket->peek(socket->bytesAvailable());
        if (!head.contains("\r\n\r\n")) {
            return;
        }
        const QByteArray target = head.split(' ').value(1);
        const QByteArray body = release_for(QUrl(QString::fromUtf8(target)));
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "soak_service: cannot listen\n");
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            serve(socket);
        }
    });
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
