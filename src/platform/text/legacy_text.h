// Text whose bytes may be UTF-8 or an older code page: the album file's titles written by the
// original program (code page 850), cue sheets from Windows (Windows-1252), CDDB files
// (Latin-1). Decided once for all of them, for the whole text at once.
#pragma once

#include <QByteArrayView>
#include <QString>

// The decoder of an older code page, which takes any bytes.
using LegacyDecoder = QString (*)(QByteArrayView bytes);

// `bytes` as UTF-8 when they are UTF-8 to their last byte, else through `legacy`. A text that
// ends in a byte that only starts a UTF-8 sequence (0xC2 to 0xF4, as an "é" of Latin-1 does)
// is not UTF-8: read as UTF-8 that byte would be lost.
QString utf8_or(QByteArrayView bytes, LegacyDecoder legacy);

// `bytes` as UTF-8 when they are UTF-8; else in the first of the East Asian code pages that
// reads them cleanly, tried strictest first: GB2312 (the core of GB18030 that simplified
// Chinese texts keep to), Big5, Shift-JIS, then the whole of GB18030; else through `legacy`,
// which takes any bytes. For files that other programs wrote in their user's code page
// without saying which (CDDB files).
QString utf8_east_asian_or(QByteArrayView bytes, LegacyDecoder legacy);
