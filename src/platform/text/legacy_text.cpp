#include "platform/text/legacy_text.h"

#include <QStringDecoder>

QString utf8_or(QByteArrayView bytes, LegacyDecoder legacy) {
    // A stateless decoder takes the text as a whole: a sequence cut at its end is an error, not
    // a start kept back for bytes to come.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? legacy(bytes) : text;
}
