// Reading the album data file through a large buffer of our own: the index scan, the
// identity comparisons and the record reader all go through it, so that a lookup that seeks
// from record to record in file order reads the file once instead of once per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace albumdb {

// A line as stored, split into its text and its line end. A line end of carriage return and
// line feed (files carried over from the original system) counts as a plain line end.
struct Line {
    std::string_view text; // without the line end
    bool ended = false;    // false for a last line that the end of the file cuts off
};

// Splits a raw line (line end included, when it has one) into text and line end.
Line split_line(std::string_view raw);

// What a "%d" scan of the play order met.
enum class Scan { Number, NotANumber, End };

class StreamReader {
  public:
    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
    static constexpr long BLOCK_SIZE = 4096;

    // Reads `file` (which may be null: then it reads as an empty file). The stream's own
    // position is set by seek(); nothing is assumed about where another user left it.
    explicit StreamReader(std::FILE* file);

    // Moves to byte `offset` of the file. A seek inside the bytes already buffered costs no
    // read of the file.
    void seek(long offset);
    // The file offset of the next byte to be read.
    long position() const { return base_ + static_cast<long>(pos_); }

    // Calls `visit(chunk, offset_of_chunk)` for every buffered piece of the file from the
    // current position to its end.
    template <typename Visit> void for_each_chunk(Visit&& visit) {
        while (fill()) {
            visit(std::string_view(buffer_.get() + pos_, len_ - pos_), position());
            pos_ = len_;
        }
    }

    // The bytes buffered from the current position on (reading more when none are left);
    // empty at the end of the file. Valid until the next call on the reader.
    std::string_view buffered() {
        return fill() ? std::string_view(buffer_.get() + pos_, len_ - pos_) : std::string_view();
    }

    // Reads one whole line, whatever its length, line end included when it has one. Returns
    // false at the end of the file. The view stays valid until the next call on the reader.
    bool raw_line(std::string_view& raw);
    // The same, split into text and line end.
    bool line(Line& out);

    // A "%d" scan: passes over white space (line ends included), takes an optional sign and
    // the digits after it. Values beyond the range of a 32-bit integer are held at its ends.
    Scan scan_int(std::int32_t& value);

  private:
    // Makes sure at least one unread byte is buffered; false at the end of the file.
    bool fill();
    int peek();

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    long base_ = 0;         // file offset of buffer_[0]
    std::size_t len_ = 0;   // bytes in the buffer
    std::size_t pos_ = 0;   // next byte to read
    bool at_end_ = false;   // the last read of the file met its end
    std::string assembled_; // a line that runs across a buffer refill
};

} // namespace albumdb
