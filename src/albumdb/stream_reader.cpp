/*
 * Serves seeks, line reads and integer scans of one stdio stream from a single buffer. seek()
 * places the read position, and the reads pull further bytes through fill(), which reads only once
 * the buffered ones are used up. buffer_ holds the file from base_ on, and the stream itself
 * stands at base_ + len_, so moving it elsewhere would break later refills. Nothing is read before
 * the first seek.
 */
#include "albumdb/stream_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace albumdb {

namespace {

// The white space of a "%d" scan in the C locale.
constexpr bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

} // namespace

Line split_line(std::string_view raw) {
    Line line{raw, false};
    if (!raw.empty() && raw.back() == '\n') {
        line.ended = true;
        raw.remove_suffix(1);
        // The carriage return goes only together with a line feed: "ab\r\n" gives "ab", ended,
        // while a last line "ab\r" keeps all three bytes.
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        line.text = raw;
    }
    return line;
}

// base_ starts at -1 so that the first seek always positions the stream.
StreamReader::StreamReader(std::FILE* file)
    : file_(file), buffer_(std::make_unique<char[]>(BUFFER_SIZE)), base_(-1) {}

void StreamReader::seek(long offset) {
    if (offset < 0) {
        offset = 0;
    }
    // An offset just past the last buffered byte counts as inside: pos_ becomes len_ and the next
    // fill() reads on from there.
    if (base_ >= 0 && offset >= base_ && offset <= base_ + static_cast<long>(len_)) {
        pos_ = static_cast<std::size_t>(offset - base_);
        return;
    }
    // A little way ahead, as when a lookup goes from record to record: read on.
    const long end = base_ + static_cast<long>(len_);
    if (base_ >= 0 && offset > end && offset - end < static_cast<long>(BUFFER_SIZE)) {
        pos_ = len_;
        if (fill() && offset <= base_ + static_cast<long>(len_)) {
            pos_ = static_cast<std::size_t>(offset - base_);
            return;
        }
    }
    // Elsewhere: the stream is moved to the start of a block, which it reaches without
    // reading, and the bytes before the offset are passed over in the buffer.
    const long start = offset - offset % BLOCK_SIZE;
    if (file_ != nullptr) {
        std::fseek(file_, start, SEEK_SET);
    }
    base_ = start;
    len_ = pos_ = 0;
    at_end_ = false;
    fill();
    // Offset 10000 gives start 8192 and pos_ 1808. When the file ends sooner, pos_ stops at len_.
    pos_ = std::min(len_, static_cast<std::size_t>(offset - start));
}

bool StreamReader::fill() {
    if (pos_ < len_) {
        return true;
    }
    if (file_ == nullptr || at_end_ || base_ < 0) {
        return false;
    }
    // The old length is added before len_ is overwritten, so position() is the same before and
    // after a refill.
    base_ += static_cast<long>(len_);
    pos_ = 0;
    len_ = std::fread(buffer_.get(), 1, BUFFER_SIZE, file_);
    if (len_ == 0) {
        at_end_ = true;
    }
    return len_ > 0;
}

int StreamReader::peek() {
    // The cast keeps a byte 0xFF apart from EOF.
    return fill() ? static_cast<unsigned char>(buffer_[pos_]) : EOF;
}

bool StreamReader::raw_line(std::string_view& raw) {
    if (!fill()) {
        return false;
    }
    const char* start = buffer_.get() + pos_;
    std::size_t available = len_ - pos_;
    if (const void* end = std::memchr(start, '\n', available)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1;
        raw = std::string_view(start, length);
        pos_ += length;
        return true;
    }
    // The line runs past the buffered bytes: gather it whole.
    assembled_.assign(start, available);
    // fill() overwrites the buffer, so the line's start had to be copied out before this lets it
    // read.
    pos_ = len_;
    while (fill()) {
        start = buffer_.get() + pos_;
        available = len_ - pos_;
        const void* end = std::memchr(start, '\n', available);
        const std::size_t length =
            end == nullptr ? available
                           : static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1;
        assembled_.append(start, length);
        pos_ += length;
        if (end != nullptr) {
            break;
        }
    }
    raw = assembled_;
    return true;
}

bool StreamReader::line(Line& out) {
    std::string_view raw;
    if (!raw_line(raw)) {
        return false;
    }
    out = split_line(raw);
    return true;
}

// `value` is set only for Scan::Number. A sign with no digit after it is still consumed.
Scan StreamReader::scan_int(std::int32_t& value) {
    int c = peek();
    while (c != EOF && is_space(c)) {
        ++pos_;
        c = peek();
    }
    if (c == EOF) {
        return Scan::End;
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++pos_;
        c = peek();
    }
    if (!is_digit(c)) {
        return Scan::NotANumber;
    }
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    while (is_digit(c)) {
        // Holding the magnitude at 2147483648 keeps a long run of digits from overflowing. With a
        // minus sign that is the lowest value; without one it becomes 2147483647.
        magnitude = std::min(limit, magnitude * 10 + (c - '0'));
        ++pos_;
        c = peek();
    }
    const std::int64_t signed_value = negative ? -magnitude : std::min(magnitude, limit - 1);
    value = static_cast<std::int32_t>(signed_value);
    return Scan::Number;
}

} // namespace albumdb
