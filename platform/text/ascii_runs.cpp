#include "platform/text/ascii_runs.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/text/over_read.h"

namespace nerlo::ascii_runs {
namespace {

#if defined(__x86_64__)

// True when one of 16 units, read as signed numbers, lies outside 1..0x7F:
// units from 0x8000 up are negative, so the least and the greatest of each pair bound them all.
bool OutsideAscii16(__m128i a, __m128i b) {
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(_mm_min_epi16(a, b), _mm_set1_epi16(1)),
                                         _mm_cmpgt_epi16(_mm_max_epi16(a, b), _mm_set1_epi16(0x7F)));
    return _mm_movemask_epi8(outside) != 0;
}

size_t WidenSse2(const uint8_t* src, size_t n, char16_t* dst) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
    }
    return i;
}

// Reads aligned blocks past the NUL within them (see over_read.h).
NERLO_READS_PAST_NUL size_t NarrowSse2(const char16_t* text, char* dst, size_t room) {
    size_t i = 0;
    for (; i + 16 <= room; i += 16) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        if (OutsideAscii16(a, b)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
    return i;
}

__attribute__((target("avx2"))) size_t WidenAvx2(const uint8_t* src, size_t n, char16_t* dst) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        if (_mm256_movemask_epi8(bytes) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    }
    _mm256_zeroupper();  // before the SSE steps: dirty upper halves would slow every SSE instruction
    return i + WidenSse2(src + i, n - i, dst + i);
}

// 32 units a step from a 64-byte boundary on (two aligned reads on one page);
// 16-unit steps before it and for what the wide steps leave.
NERLO_READS_PAST_NUL __attribute__((target("avx2"))) size_t NarrowAvx2(const char16_t* text, char* dst, size_t room) {
    size_t i = 0;
    if ((reinterpret_cast<uintptr_t>(text) & 63) != 0) {
        i = NarrowSse2(text, dst, room < 16 ? room : 16);
        if (i == 0) return 0;
    }
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i highestAscii = _mm256_set1_epi16(0x7F);
    for (; i + 32 <= room; i += 32) {
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i + 16));
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi16(one, _mm256_min_epi16(a, b)),
                                                _mm256_cmpgt_epi16(_mm256_max_epi16(a, b), highestAscii));
        if (_mm256_movemask_epi8(outside) != 0) break;
        // packus packs within each 128-bit lane; the permute puts the four 8-byte pieces in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    _mm256_zeroupper();
    return i + NarrowSse2(text + i, dst + i, room - i);
}

constexpr Kernels kSse2{"SSE2", &WidenSse2, &NarrowSse2};
constexpr Kernels kAvx2{"AVX2", &WidenAvx2, &NarrowAvx2};

#else

size_t None(const uint8_t*, size_t, char16_t*) {
    return 0;
}
size_t NoneUntilNul(const char16_t*, char*, size_t) {
    return 0;
}
constexpr Kernels kWordAtATime{"none: the converters' word loops", &None, &NoneUntilNul};

#endif

}  // namespace

std::span<const Kernels> Supported() {
#if defined(__x86_64__)
    static const Kernels withAvx2[] = {kAvx2, kSse2};
    static const Kernels withoutAvx2[] = {kSse2};
    __builtin_cpu_init();  // may run before the constructors that would do it
    if (__builtin_cpu_supports("avx2")) return withAvx2;
    return withoutAvx2;
#else
    static const Kernels only[] = {kWordAtATime};
    return only;
#endif
}

}  // namespace nerlo::ascii_runs
