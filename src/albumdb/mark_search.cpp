#include "albumdb/mark_search.h"

#include "albumdb/format.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace albumdb {

namespace {

// The first record mark ("#" or "%") in [p, end), or end, one byte at a time.
const char* next_mark_bytewise(const char* p, const char* end) {
    for (; p < end; ++p) {
        if (*p == albumdb::LIVE_MARK || *p == albumdb::DELETED_MARK) {
            return p;
        }
    }
    return end;
}

#if defined(__x86_64__)
// The same, sixteen bytes at a time (every x86-64 processor has SSE2): the index scan looks
// at every byte of the file, and this keeps it close to the cost of reading the file. Most
// of a file holds no mark, so 64 bytes are passed at a time and only a block with a mark in
// it is looked at closer.
const char* next_mark_sse2(const char* p, const char* end) {
    const __m128i live = _mm_set1_epi8(albumdb::LIVE_MARK);
    const __m128i deleted_mark = _mm_set1_epi8(albumdb::DELETED_MARK);
    const auto marks_in = [&](const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_or_si128(_mm_cmpeq_epi8(bytes, live), _mm_cmpeq_epi8(bytes, deleted_mark));
    };
    for (; end - p >= 64; p += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(marks_in(p), marks_in(p + 16)),
                                         _mm_or_si128(marks_in(p + 32), marks_in(p + 48)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; end - p >= 16; p += 16) {
        if (const int hits = _mm_movemask_epi8(marks_in(p))) {
            return p + __builtin_ctz(static_cast<unsigned>(hits));
        }
    }
    return next_mark_bytewise(p, end);
}

// The same, 32 bytes at a time, where the processor has AVX2.
__attribute__((target("avx2"))) const char* next_mark_avx2(const char* p, const char* end) {
    const __m256i live = _mm256_set1_epi8(albumdb::LIVE_MARK);
    const __m256i deleted_mark = _mm256_set1_epi8(albumdb::DELETED_MARK);
    const auto marks_in = [&](const char* at) __attribute__((target("avx2"))) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return _mm256_or_si256(_mm256_cmpeq_epi8(bytes, live),
                               _mm256_cmpeq_epi8(bytes, deleted_mark));
    };
    for (; end - p >= 128; p += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(marks_in(p), marks_in(p + 32)),
                                            _mm256_or_si256(marks_in(p + 64), marks_in(p + 96)));
        if (_mm256_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; end - p >= 32; p += 32) {
        if (const int hits = _mm256_movemask_epi8(marks_in(p))) {
            return p + __builtin_ctz(static_cast<unsigned>(hits));
        }
    }
    return next_mark_sse2(p, end);
}

// The same, 64 bytes at a time, where the processor has AVX-512BW.
__attribute__((target("avx512bw"))) const char* next_mark_avx512(const char* p, const char* end) {
    const __m512i live = _mm512_set1_epi8(albumdb::LIVE_MARK);
    const __m512i deleted_mark = _mm512_set1_epi8(albumdb::DELETED_MARK);
    const auto marks_in = [&](const char* at) __attribute__((target("avx512bw"))) {
        const __m512i bytes = _mm512_loadu_si512(at);
        return _mm512_cmpeq_epi8_mask(bytes, live) | _mm512_cmpeq_epi8_mask(bytes, deleted_mark);
    };
    for (; end - p >= 256; p += 256) {
        if ((marks_in(p) | marks_in(p + 64) | marks_in(p + 128) | marks_in(p + 192)) != 0) {
            break;
        }
    }
    for (; end - p >= 64; p += 64) {
        if (const __mmask64 hits = marks_in(p)) {
            return p + __builtin_ctzll(hits);
        }
    }
    return next_mark_avx2(p, end);
}

// The widest search the processor can run. Chosen while the program's statics are set up,
// which may come before the compiler's own processor check: it is asked for first.
MarkFinder widest_mark_finder() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) {
        return next_mark_avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return next_mark_avx2;
    }
    return next_mark_sse2;
}

#endif

} // namespace

#if defined(__x86_64__)
const MarkFinder next_mark = widest_mark_finder();
#else
const MarkFinder next_mark = next_mark_bytewise;
#endif

std::size_t identity_line_end(std::string_view chunk, std::size_t i) {
#if defined(__x86_64__)
    if (chunk.size() - i >= 32) {
        const __m128i newline = _mm_set1_epi8('\n');
        const char* at = chunk.data() + i;
        const auto ends_in = [&](const char* from) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        };
        if (const unsigned hits = ends_in(at) | ends_in(at + 16) << 16) {
            return i + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        return chunk.find('\n', i + 32);
    }
#endif
    return chunk.find('\n', i);
}

} // namespace albumdb
