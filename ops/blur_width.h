// The byte primitives of the blur sweeps for one vector width, included by
// ops/blur_bytes.cpp once per width inside that width's target region (see
// base/simd.h). In here V is the width's operations and `narrower` the
// namespace of the next narrower form, which takes the rest of a row. No
// include guard: each inclusion defines these in a namespace of its own.
//
// Before each inclusion: PIXQUILL_WIDTH names the width's namespace of
// base/simd.h (w16, w32, w64), PIXQUILL_NARROWER the namespace of the forms
// that take the rest; both are undefined again at the end.

namespace PIXQUILL_WIDTH {
using simd::PIXQUILL_WIDTH::V;
namespace narrower = PIXQUILL_NARROWER;

// The blur of complemented bytes. For x = 255 - v the rounded-up average
// avg(X, Y) is the complement of (x + y) / 2 rounded down, so with T =
// avg(P, Q), the complement of t = (p + q) / 2, the result t / 2 + c / 2 is
// the complement of avg(T, C) plus 1 when T and C are both even: five byte
// operations, no widening, no shifts.
inline V::T blur(V::T p, V::T c, V::T q) {
    const V::T t = V::avg_8(p, q);
    return V::add_8(V::avg_8(t, c), V::andnot(V::or_(t, c), V::set1_8(1)));
}

void blur_bytes(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                unsigned char *out, size_t n) {
    size_t k = 0;
    for (; k + V::bytes <= n; k += V::bytes)
        V::store(out + k, blur(V::load(left + k), V::load(centre + k), V::load(right + k)));
    narrower::blur_bytes(left + k, centre + k, right + k, out + k, n - k);
}

// Both halves of a pass over one stretch of a row, in one loop:
// hnext = blur(in - 4, in, in + 4), then hcur = blur(vprev, hcur, hnext).
void blur_pass(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur, unsigned char *hnext,
               size_t n) {
    // the neighbours one pixel away; an index k - 4 would wrap for k == 0
    const unsigned char *left = in - 4, *right = in + 4;
    size_t k = 0;
    for (; k + V::bytes <= n; k += V::bytes) {
        const V::T h = blur(V::load(left + k), V::load(in + k), V::load(right + k));
        V::store(hnext + k, h);
        V::store(hcur + k, blur(V::load(vprev + k), V::load(hcur + k), h));
    }
    narrower::blur_pass(in + k, vprev + k, hcur + k, hnext + k, n - k);
}

void invert(const unsigned char *src, unsigned char *dst, size_t n) {
    const V::T ones = V::set1_8(-1);
    size_t k = 0;
    for (; k + V::bytes <= n; k += V::bytes) V::store(dst + k, V::xor_(V::load(src + k), ones));
    narrower::invert(src + k, dst + k, n - k);
}

// invert with streaming stores from 32 bytes on: the bytes go to memory
// without the cache lines of dst being read first.
void invert_to_memory(const unsigned char *src, unsigned char *dst, size_t n) {
    const size_t head = (V::bytes - reinterpret_cast<uintptr_t>(dst) % V::bytes) % V::bytes;
    if (V::bytes < 32 || n < head + 2 * V::bytes) return invert(src, dst, n);
    const V::T ones = V::set1_8(-1);
    narrower::invert(src, dst, head);
    size_t k = head;
    for (; k + V::bytes <= n; k += V::bytes) V::stream(dst + k, V::xor_(V::load(src + k), ones));
    narrower::invert(src + k, dst + k, n - k);
    _mm_sfence();  // ordered before whatever tells others the row is done
}

const BytePrimitives primitives{blur_bytes, blur_pass, invert, invert_to_memory};

}  // namespace PIXQUILL_WIDTH

#undef PIXQUILL_WIDTH
#undef PIXQUILL_NARROWER
