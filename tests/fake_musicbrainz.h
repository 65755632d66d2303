// A small stand-in for MusicBrainz's web service on 127.0.0.1, for the tests of the lookups:
// it answers each request as the test says, in the service's own shapes, and records every
// request it receives.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Received {
    QString path;
    QUrlQuery query;
    QByteArray userAgent;
    std::chrono::steady_clock::time_point at;
    bool held = false;   // kept unanswered until the test answers it
    bool closed = false; // the connection has closed (by the client, for a held request)
};

// How the service answers one request.
struct Response {
    enum class Kind {
        Whole,     // status, headers and the whole body
        Silent,    // never a byte
        Trickle,   // headers, then one byte of the body now and then, never the end
        Truncated, // a Content-Length for the whole body, half of it, then the connection closes
        Endless,   // no Content-Length, and body bytes for as long as the client reads them
        Held,      // nothing until the test answers with answer_held(), as a slow service
    };
    Kind kind = Kind::Whole;
    int status = 200;
    QByteArray body;
};

Response whole(int status, QByteArray body) {
    return Response{Response::Kind::Whole, status, std::move(body)};
}

class FakeService {
  public:
    using Answerer = std::function<Response(const Received&)>;

    explicit FakeService(Answerer answerer) : answerer_(std::move(answerer)) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }

    std::string address() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort());
    }
    const std::vector<Received>& received() const { return received_; }

    // Answers the held request `index` of received(), unless its connection has closed.
    void answer_held(std::size_t index, const Response& response) {
        QTcpSocket* socket = sockets_.at(index);
        if (socket != nullptr && socket->state() == QAbstractSocket::ConnectedState) {
            respond(socket, response);
        }
    }

  private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(&server_);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0 && !socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    answer(socket, buffer->left(end));
                }
            });
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QUrl target(QString::fromLatin1(requestLine.value(1)));
        Received request{target.path(), QUrlQuery(target), {}, std::chrono::steady_clock::now()};
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("user-agent:")) {
                request.userAgent = line.mid(11).trimmed();
            }
        }
        const Response response = answerer_(request);
        request.held = response.kind == Response::Kind::Held;
        const std::size_t index = received_.size();
        received_.push_back(request);
        sockets_.emplace_back(socket);
        QObject::connect(socket, &QTcpSocket::disconnected, &server_,
                         [this, index] { received_[index].closed = true; });
        respond(socket, response);
    }

    static QByteArray head(int status, std::optional<qsizetype> length) {
        QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Answer\r\n" +
                          "Content-Type: application/json; charset=utf-8\r\nConnection: close\r\n";
        if (length) {
            text += "Content-Length: " + QByteArray::number(*length) + "\r\n";
        }
        return text + "\r\n";
    }

    static void respond(QTcpSocket* socket, const Response& response) {
        switch (response.kind) {
        case Response::Kind::Whole:
            socket->write(head(response.status, response.body.size()) + response.body);
            socket->disconnectFromHost();
            break;
        case Response::Kind::Silent:
        case Response::Kind::Held: break;
        case Response::Kind::Trickle: {
            socket->write(head(response.status, 1000) + "{");
            auto* drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            drip->start(50);
            break;
        }
        case Response::Kind::Truncated:
            socket->write(head(response.status, response.body.size()) +
                          response.body.left(response.body.size() / 2));
            socket->disconnectFromHost();
            break;
        case Response::Kind::Endless: {
            socket->write(head(response.status, std::nullopt) + "[");
            const QByteArray blanks(1 << 20, ' ');
            auto refill = [socket, blanks] {
                // Bounded, so a client that never stops reading fails the test instead of
                // filling the machine's memory.
                if (socket->bytesToWrite() < blanks.size() &&
                    socket->property("sent").toLongLong() < (qint64{64} << 20)) {
                    socket->write(blanks);
                    socket->setProperty("sent",
                                        socket->property("sent").toLongLong() + blanks.size());
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
            break;
        }
        }
    }

    Answerer answerer_;
    QTcpServer server_;
    std::vector<Received> received_;
    std::vector<QPointer<QTcpSocket>> sockets_; // of received_, one each
};

} // namespace support
