/*
 * Reads a file's opening bytes, using the size in a leading ID3v2 tag, when there is one, to jump
 * past it.
 */
#include "platform/mci/cdio/file_head.h"

#include <cstdio>
#include <cstring>

namespace {

// An ID3v2 tag: "ID3", version, flags, and a size of four 7-bit bytes; a footer adds 10 bytes.
constexpr std::size_t ID3_HEADER = 10;
constexpr unsigned char ID3_FOOTER_FLAG = 0x10;

// The size leaves out header and footer: bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the sound
// starts at 267, or at 277 with a footer.
long id3_tag_size(const unsigned char* head) {
    long size = 0;
    for (int i = 6; i < 10; ++i) {
        size = size << 7 | (head[i] & 0x7F);
    }
    return static_cast<long>(ID3_HEADER) + size +
           ((head[5] & ID3_FOOTER_FLAG) != 0 ? static_cast<long>(ID3_HEADER) : 0);
}

} // namespace

std::string head_after_id3_tag(const std::string& path, std::size_t count) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    unsigned char tag[ID3_HEADER] = {};
    // A file shorter than ten bytes counts as untagged and is read from its start.
    const bool tagged =
        std::fread(tag, 1, sizeof tag, file) == sizeof tag && std::memcmp(tag, "ID3", 3) == 0;
    std::string head(count, '\0');
    std::size_t got = 0;
    if (std::fseek(file, tagged ? id3_tag_size(tag) : 0, SEEK_SET) == 0) {
        got = std::fread(head.data(), 1, count, file);
    }
    std::fclose(file);
    head.resize(got);
    return head;
}
