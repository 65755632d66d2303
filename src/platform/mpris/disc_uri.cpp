/*
 * Parses a URI and picks the disc's name by scheme, in the local 8-bit encoding.
 */
#include "platform/mpris/mpris.h"

#include <QString>
#include <QUrl>

std::optional<std::string> disc_from_uri(std::string_view uri) {
    const QUrl url(QString::fromLocal8Bit(uri.data(), static_cast<qsizetype>(uri.size())));
    if (url.scheme() == QStringLiteral("cdda")) {
        const QString device =
            url.host().isEmpty() ? url.path() : QStringLiteral("/dev/") + url.host();
        return device.toLocal8Bit().toStdString();
    }
    if (url.scheme() == QStringLiteral("file")) {
        return url.toLocalFile().toLocal8Bit().toStdString();
    }
    return std::nullopt;
}
