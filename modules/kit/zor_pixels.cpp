// zor_pixels.cpp -- the kit's pixel conversions that every reader and writer of B, G, R files needs: red and blue swapped, SIMD where the processor has it.
#include "zor_decode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define ZOR_PIXELS_SSSE3 1
#endif

namespace zor {

namespace {

void swapRedBlueScalar(uint8_t *out, const uint8_t *in, size_t pixels) {
    for (size_t x = 0; x < pixels; x++, in += 3, out += 3) {
        const uint8_t first = in[0];
        out[1] = in[1];
        out[0] = in[2];
        out[2] = first;
    }
}

void swapRedBlue32Scalar(uint8_t *out, const uint8_t *in, size_t pixels) {
    for (size_t x = 0; x < pixels; x++, in += 4, out += 4) {
        const uint8_t first = in[0], alpha = in[3];
        out[1] = in[1];
        out[0] = in[2];
        out[2] = first;
        out[3] = alpha;
    }
}

#ifdef ZOR_PIXELS_SSSE3
// Masks that pick, for output vector k of a 48-byte block (16 pixels), the
// bytes that come from input vector s; 0x80 selects nothing.  (No byte of
// out[0] comes from v2 or of out[2] from v0.)
struct ShuffleMasks {
    uint8_t mask[3][3][16];
    uint8_t four[16];
    ShuffleMasks() {
        for (int k = 0; k < 3; k++)
            for (int s = 0; s < 3; s++)
                for (int i = 0; i < 16; i++) {
                    const int j = 16 * k + i, source = 3 * (j / 3) + 2 - j % 3;
                    mask[k][s][i] = static_cast<uint8_t>(source / 16 == s ? source % 16 : 0x80);
                }
        for (int i = 0; i < 16; i++) four[i] = static_cast<uint8_t>(i % 4 == 3 ? i : 4 * (i / 4) + 2 - i % 4);
    }
};

const ShuffleMasks &masks() {
    static const ShuffleMasks made;
    return made;
}

// Loads are unaligned and the stack is realigned on entry: a Win32 caller
// promises only 4-byte alignment, and vectors the compiler spills must not fault.
#if defined(__i386__)
#define ZOR_REALIGN __attribute__((force_align_arg_pointer))
#else
#define ZOR_REALIGN
#endif

#define loadMask(m) _mm_loadu_si128(reinterpret_cast<const __m128i *>(m))

__attribute__((target("ssse3"))) ZOR_REALIGN void swapRedBlueShuffle(uint8_t *out, const uint8_t *in, size_t pixels) {
    const ShuffleMasks &m = masks();
    const __m128i m00 = loadMask(m.mask[0][0]), m01 = loadMask(m.mask[0][1]), m10 = loadMask(m.mask[1][0]),
                  m11 = loadMask(m.mask[1][1]), m12 = loadMask(m.mask[1][2]), m21 = loadMask(m.mask[2][1]),
                  m22 = loadMask(m.mask[2][2]);
    size_t x = 0;
    // All three pieces of a block are read before any is written: out may be in.
    for (; x + 16 <= pixels; x += 16) {
        const __m128i *source = reinterpret_cast<const __m128i *>(in + 3 * x);
        const __m128i v0 = _mm_loadu_si128(source), v1 = _mm_loadu_si128(source + 1), v2 = _mm_loadu_si128(source + 2);
        __m128i *target = reinterpret_cast<__m128i *>(out + 3 * x);
        _mm_storeu_si128(target, _mm_or_si128(_mm_shuffle_epi8(v0, m00), _mm_shuffle_epi8(v1, m01)));
        _mm_storeu_si128(target + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m10), _mm_shuffle_epi8(v1, m11)),
                                                  _mm_shuffle_epi8(v2, m12)));
        _mm_storeu_si128(target + 2, _mm_or_si128(_mm_shuffle_epi8(v1, m21), _mm_shuffle_epi8(v2, m22)));
    }
    swapRedBlueScalar(out + 3 * x, in + 3 * x, pixels - x);
}

__attribute__((target("ssse3"))) ZOR_REALIGN void swapRedBlue32Shuffle(uint8_t *out, const uint8_t *in, size_t pixels) {
    const __m128i four = loadMask(masks().four);
    size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_shuffle_epi8(v, four));
    }
    swapRedBlue32Scalar(out + 4 * x, in + 4 * x, pixels - x);
}

#undef loadMask

bool haveShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

} // namespace

void swapRedBlue(uint8_t *out, const uint8_t *in, size_t pixels) {
#ifdef ZOR_PIXELS_SSSE3
    if (haveShuffle()) return swapRedBlueShuffle(out, in, pixels);
#endif
    swapRedBlueScalar(out, in, pixels);
}

void swapRedBlue32(uint8_t *out, const uint8_t *in, size_t pixels) {
#ifdef ZOR_PIXELS_SSSE3
    if (haveShuffle()) return swapRedBlue32Shuffle(out, in, pixels);
#endif
    swapRedBlue32Scalar(out, in, pixels);
}

} // namespace zor
