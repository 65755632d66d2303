#include "platform/text/legacy_text.h"

#include <QStringDecoder>

namespace {

// Strictest first: each code page reads much of the text of those after it as its own.
// Big5 takes GB2312's byte pairs (both bytes 0xA1 to 0xFE) for other Chinese characters, and
// GB18030 as a whole takes nearly every pair of Big5 and Shift-JIS; GB2312 refuses Big5's
// second bytes below 0xA1 and Shift-JIS's kana (first byte 0x82, 0x83), Big5 refuses the kana.
constexpr const char* EAST_ASIAN[] = {"GB2312", "Big5", "Shift_JIS", "GB18030"};

bool ascii_letter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A Latin-1 text read in an East Asian code page decodes without error when each accented
// letter is followed by a letter, the two bytes making one character: the result shows an
// ideograph or a kana inside a Latin word ("Bj\u9c0ek" for "Björk"), the accented letter and
// the one after it lost. Genuine East Asian text has its characters in runs, touching a Latin
// letter at most at a few word edges: a reading where half its characters beyond ASCII touch a
// Latin letter is taken for such a misreading. Characters no code page assigns (a private use
// area, the replacement character) are never text.
bool reads_as_text(const QString& text) {
    qsizetype wide = 0;
    qsizetype touching = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            continue;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned ||
            c == QChar::ReplacementCharacter) {
            return false;
        }
        ++wide;
        if ((i > 0 && ascii_letter(text[i - 1])) ||
            (i + 1 < text.size() && ascii_letter(text[i + 1]))) {
            ++touching;
        }
    }
    return 2 * touching < wide;
}

} // namespace

QString utf8_or(QByteArrayView bytes, LegacyDecoder legacy) {
    // A stateless decoder takes the text as a whole: a sequence cut at its end is an error, not
    // a start kept back for bytes to come.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? legacy(bytes) : text;
}

QString utf8_east_asian_or(QByteArrayView bytes, LegacyDecoder legacy) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    for (const char* name : EAST_ASIAN) {
        QStringDecoder decoder(name, QStringDecoder::Flag::Stateless);
        if (!decoder.isValid()) {
            continue; // a Qt built without ICU knows none of them
        }
        text = decoder.decode(bytes);
        if (!decoder.hasError() && reads_as_text(text)) {
            return text;
        }
    }
    return legacy(bytes);
}
