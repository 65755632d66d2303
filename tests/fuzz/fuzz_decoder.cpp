// Fuzzes the decoding of a rip's audio files: the input is written to a file, which goes through
// DecodedFile as a rip's file does (libFLAC for FLAC, libmpg123 for MP3, FFmpeg's module for
// everything else).
// Whatever the file holds, its decoder reads and seeks within its buffers and gives samples of
// a CD or a reason.
#include "platform/mci/cdio/decoded_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// No input decodes to more than this much sound here (a minute), however long it says it is.
constexpr std::int64_t MOST_SAMPLES = 60 * CD_RATE;
constexpr std::int64_t CHUNK_SAMPLES = 4096;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The file that the decoders open: in memory, rewritten for every input.
const std::string& input_file() {
    static const std::string path = [] {
        const int fd = ::memfd_create("fuzz-input", 0);
        require(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    const int fd = std::stoi(input_file().substr(input_file().rfind('/') + 1));
    require(::ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        require(put > 0);
        done += static_cast<std::size_t>(put);
    }
}

// Reads up to `most` samples: how many were read, until the end or a failure. Each read has a
// buffer of just the size asked for, so that a write past it is caught.
std::int64_t read_some(DecodedFile& file, std::int64_t most) {
    std::int64_t total = 0;
    std::string why;
    while (total < most) {
        const std::int64_t asked = std::min(CHUNK_SAMPLES, most - total);
        std::vector<unsigned char> buffer(static_cast<std::size_t>(asked * SAMPLE_BYTES));
        const std::int64_t got = file.read(buffer.data(), asked, why);
        require(got >= -1 && got <= asked);
        if (got == -1) {
            require(!why.empty());
            break;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(data, size);
    DecodedFile file;
    std::string why;
    if (!file.open(input_file(), why)) {
        require(!why.empty());
        return 0;
    }
    const std::int64_t declared = file.declared_samples();
    require(declared >= -1);
    const std::int64_t read = read_some(file, MOST_SAMPLES);
    // Back to a place the input names (within what was read, or past it), and on from there.
    const std::int64_t target = size == 0 ? 0 : static_cast<std::int64_t>(data[size - 1]) * 97;
    if (file.seek(std::min(target, read), why)) {
        read_some(file, CHUNK_SAMPLES);
    }
    return 0;
}
