// A file descriptor that closes itself: std::unique_ptr over a descriptor number, -1 for none.
#pragma once

#include <cstddef>
#include <memory>
#include <unistd.h>

struct DescriptorCloser {
    // The descriptor as unique_ptr holds it: -1 (or nullptr) is none.
    struct pointer {
        int fd = -1;
        pointer() = default;
        pointer(std::nullptr_t) {}
        pointer(int descriptor) : fd(descriptor < 0 ? -1 : descriptor) {}
        explicit operator bool() const { return fd >= 0; }
        friend bool operator==(pointer, pointer) = default;
    };
    void operator()(pointer descriptor) const { ::close(descriptor.fd); }
};

using UniqueFd = std::unique_ptr<int, DescriptorCloser>;
