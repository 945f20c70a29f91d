// The byte primitives of the blur sweeps and their choice of vector unit.
#include "ops/blur_bytes.h"

#include <cstdint>

#include "base/simd.h"

namespace {

// The plain forms, which also take the bytes past the last whole vector.
namespace plain {

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

inline unsigned char blur_complement(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>(255 - blur(255 - p, 255 - c, 255 - q));
}

void blur_bytes(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                unsigned char *out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = blur_complement(left[k], centre[k], right[k]);
}

void blur_pass(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur, unsigned char *hnext,
               size_t n) {
    const unsigned char *left = in - 4, *right = in + 4;
    for (size_t k = 0; k < n; ++k) {
        hnext[k] = blur_complement(left[k], in[k], right[k]);
        hcur[k] = blur_complement(vprev[k], hcur[k], hnext[k]);
    }
}

void invert(const unsigned char *src, unsigned char *dst, size_t n) {
    for (size_t k = 0; k < n; ++k) dst[k] = static_cast<unsigned char>(~src[k]);
}

const BytePrimitives primitives{blur_bytes, blur_pass, invert, invert};

}  // namespace plain

#if PIXQUILL_SIMD_X86
#define PIXQUILL_WIDTH w16
#define PIXQUILL_NARROWER plain
#include "ops/blur_width.h"
#endif

#if PIXQUILL_SIMD_WIDE
PIXQUILL_SIMD_W32_BEGIN
#define PIXQUILL_WIDTH w32
#define PIXQUILL_NARROWER w16
#include "ops/blur_width.h"
PIXQUILL_SIMD_W32_END

// 64 bytes at once where the processor has AVX-512 (BW): half the
// instructions of AVX2 (a fifth faster measured on a processor that splits
// them into two 32-byte halves).
PIXQUILL_SIMD_W64_BEGIN
#define PIXQUILL_WIDTH w64
#define PIXQUILL_NARROWER w32
#include "ops/blur_width.h"
PIXQUILL_SIMD_W64_END
#endif

}  // namespace

const BytePrimitives &byte_primitives(unsigned vector_bytes) {
    // the 16-byte forms need SSE2 only
    return *simd::pick(simd::level_for_bytes(vector_bytes), &plain::primitives, PIXQUILL_SIMD_16(&w16::primitives),
                       nullptr, PIXQUILL_SIMD_32(&w32::primitives), PIXQUILL_SIMD_32(&w64::primitives));
}
