// Black-and-white dithering: grey conversion and serpentine error diffusion,
// with the working grey values of two rows kept in scratch.
//
// The diffusion is one chain through the whole image: a row runs the other
// way from the row before, so its first pixel waits for that row's last. The
// chain is kept short: along a row only the share passed to the next pixel
// depends on the pixel before, and one table lookup by the working value plus
// that share gives both the quantised value and the next share. On several
// threads each row is split into pieces of columns whose chains run at the
// same time, all but the first from a guess that is then settled (see
// Dither below); the next row's shares and the output pixels follow on every
// piece at once.
#include "ops/to_bw.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// What the chain along a row needs of a pixel, by the working value plus the
// share along the row (-128..383): the value it quantises, saturated to
// 0..255, and where the next pixel looks itself up: the table shifted by the
// share passed along, e * 7 / 16 plus the remainder. The chain is then one
// load per pixel.
struct ChainStep {
    const ChainStep *next;  // index it by the next pixel's working value
    int32_t value;
};

// A working value plus the share along the row lies in -128..383; the table
// saturates it to 0..255 as it quantises.
constexpr int kOffset = 128;
constexpr int kEntries = 512;

// The error of a quantised value: v - 255 for white, v for black.
inline int error_of(int v) { return v >= 128 ? v - 255 : v; }

struct ChainTable {
    ChainStep at[kEntries];

    ChainTable() {
        for (int k = 0; k < kEntries; ++k) {
            int v = k - kOffset;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            int e = error_of(v);
            // integer division truncates toward zero, so the shares of -e are
            // the negatives of the shares of e
            int s7 = e * 7 / 16, s3 = e * 3 / 16, s5 = e * 5 / 16, s1 = e * 1 / 16;
            at[k].next = at + kOffset + s7 + (e - (s7 + s3 + s5 + s1));
            at[k].value = v;
        }
    }
    // Where a pixel with no share from the pixel before looks itself up.
    const ChainStep *start() const { return at + kOffset; }
};

const ChainTable kChain;

// Adds a share to a working grey value, saturating at 0 and 255; what is cut
// off is lost.
inline int add_share(int value, int share) {
    int t = value + share;
    t = t < 0 ? 0 : t;
    return t > 255 ? 255 : t;
}

}  // namespace

// x / 7 equals (x * 9363) >> 16 for every x up to 1785 + 3.
void bw_grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i weights = _mm_setr_epi16(2, 4, 1, 0, 2, 4, 1, 0);
    const __m128i ones = _mm_set1_epi16(1), three = _mm_set1_epi16(3), seventh = _mm_set1_epi16(9363);
    const __m128i zero = _mm_setzero_si128();
    for (; j + 8 <= w; j += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4 + 16));
        __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), weights);
        __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), weights);
        __m128i m2 = _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weights);
        __m128i m3 = _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weights);
        __m128i s0 = _mm_madd_epi16(_mm_packs_epi32(m0, m1), ones);
        __m128i s1 = _mm_madd_epi16(_mm_packs_epi32(m2, m3), ones);
        __m128i g = _mm_mulhi_epu16(_mm_add_epi16(_mm_packs_epi32(s0, s1), three), seventh);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + j), _mm_packus_epi16(g, g));
    }
#endif
    for (; j < w; ++j)
        grey[j] = static_cast<unsigned char>(bw_grey(src[j * 4], src[j * 4 + 1], src[j * 4 + 2]));
}

namespace {

// The scratch of one row: the quantised values, and the shares each pixel
// passes to the next row, to the column before it (left), its own (down) and
// the column after it (right), each array padded by a zero share at both ends.
struct RowShares {
    unsigned char *value;
    int8_t *left, *down, *right;  // index j + 1 for column j
};

// One step of the chain: the pixel with working value v looked up from
// where the pixel before left the chain. The address is the table plus v
// scaled, folded into the loads so that each step waits for one load only.
inline const ChainStep *chain_step(const ChainStep *table, unsigned v, unsigned char &value) {
#if defined(__x86_64__) && defined(__GNUC__)
    const ChainStep *next;
    uint32_t quantised;
    const size_t offset = size_t(v) * sizeof(ChainStep);
    static_assert(sizeof(ChainStep) == 16 && offsetof(ChainStep, value) == 8, "the loads below");
    asm("mov (%2,%3), %0\n\tmovl 8(%2,%3), %1" : "=&r"(next), "=&r"(quantised) : "r"(table), "r"(offset));
    value = static_cast<unsigned char>(quantised);
    return next;
#else
    const ChainStep &c = table[v];
    value = static_cast<unsigned char>(c.value);
    return c.next;
#endif
}

// Column of scan step k of a row w wide.
template <bool left_to_right>
inline size_t column(size_t w, size_t k) {
    return left_to_right ? k : w - 1 - k;
}

// The chain of a row, steps [k0, k1) of its scan order (w >= 2): each pixel
// quantises its working value plus the share along the row from the pixel
// before it, arriving from `table`. The first pixel in scan order is an edge
// column and passes nothing along; neither does the last, whose next step is
// never taken. With `states` each step records where it arrived from, at its
// column. Returns where the step after k1 arrives from.
template <bool left_to_right>
const ChainStep *quantise_chain(const unsigned char *cur, unsigned char *value, size_t w, size_t k0, size_t k1,
                                const ChainStep *table, const ChainStep **states = nullptr) {
    const ptrdiff_t step = left_to_right ? 1 : -1;
    ptrdiff_t j = ptrdiff_t(column<left_to_right>(w, k0));
    size_t k = k0;
    if (k == 0 && k < k1) {
        if (states) states[j] = nullptr;
        value[j] = cur[j];
        table = kChain.start();
        ++k;
        j += step;
    }
    if (states) {
        for (; k < k1; ++k, j += step) {
            states[j] = table;
            table = chain_step(table, cur[j], value[j]);
        }
    } else {
        for (; k < k1; ++k, j += step) table = chain_step(table, cur[j], value[j]);
    }
    return table;
}

// Where step k1 arrives from when the chain is taken up at step k0 >= 1 as
// if no share came along, values discarded.
template <bool left_to_right>
const ChainStep *warm_up(const unsigned char *cur, size_t w, size_t k0, size_t k1) {
    const ChainStep *table = kChain.start();
    unsigned char discard;
    for (size_t k = k0; k < k1; ++k) table = chain_step(table, cur[column<left_to_right>(w, k)], discard);
    return table;
}

// Runs the chain again over steps [k0, k1) from where step k0 truly arrives
// from, until it arrives somewhere a first run recorded in states: from
// there on the first run was right. Returns where step k1 arrives from, or
// null when the first run's end stands.
template <bool left_to_right>
const ChainStep *settle_chain(const unsigned char *cur, unsigned char *value, size_t w, size_t k0, size_t k1,
                              const ChainStep *table, const ChainStep *const *states) {
    for (size_t k = k0; k < k1; ++k) {
        const size_t j = column<left_to_right>(w, k);
        if (states[j] == table) return nullptr;
        table = chain_step(table, cur[j], value[j]);
    }
    return table;
}

// Next-row shares of the quantised values [j0, j1) of interior pixels: e *
// 3/16 behind, e * 5/16 down, e * 1/16 ahead in scan order.
template <bool left_to_right>
void interior_shares(const RowShares &s, size_t j0, size_t j1) {
    int8_t *behind = left_to_right ? s.left : s.right, *ahead = left_to_right ? s.right : s.left;
    size_t j = j0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), low4 = _mm_set1_epi8(0x0f);
    for (; j + 16 <= j1; j += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.value + j));
        __m128i white = _mm_cmplt_epi8(v, zero);  // v >= 128
        // |e| is v for black and 255 - v for white, at most 127; the shares
        // have the sign of e
        __m128i a = _mm_xor_si128(v, white);
        __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
        __m128i m1 = _mm_and_si128(_mm_srli_epi16(a, 4), low4);
        __m128i m3 = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a_lo, _mm_set1_epi16(3)), 4),
                                      _mm_srli_epi16(_mm_mullo_epi16(a_hi, _mm_set1_epi16(3)), 4));
        __m128i m5 = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a_lo, _mm_set1_epi16(5)), 4),
                                      _mm_srli_epi16(_mm_mullo_epi16(a_hi, _mm_set1_epi16(5)), 4));
        auto sign = [&](__m128i m) { return _mm_sub_epi8(_mm_xor_si128(m, white), white); };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(behind + j + 1), sign(m3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s.down + j + 1), sign(m5));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ahead + j + 1), sign(m1));
    }
#endif
    for (; j < j1; ++j) {
        int e = error_of(s.value[j]);
        behind[j + 1] = int8_t(e * 3 / 16);
        s.down[j + 1] = int8_t(e * 5 / 16);
        ahead[j + 1] = int8_t(e * 1 / 16);
    }
}

// An edge column passes its error only to the next row: e - e * 3/8 to the
// diagonal neighbour on the inner side, e * 3/8 straight down.
void edge_shares(const RowShares &s, size_t j, bool inner_is_right) {
    int e = error_of(s.value[j]);
    s.down[j + 1] = int8_t(e * 3 / 8);
    (inner_is_right ? s.right : s.left)[j + 1] = int8_t(e - e * 3 / 8);
    (inner_is_right ? s.left : s.right)[j + 1] = 0;
}

// The shares of the quantised values [j0, j1) of a row w >= 2 wide.
template <bool left_to_right>
void row_shares(const RowShares &s, size_t w, size_t j0, size_t j1) {
    interior_shares<left_to_right>(s, j0 > 1 ? j0 : 1, j1 < w - 1 ? j1 : w - 1);
    if (j0 == 0) edge_shares(s, 0, true);
    if (j1 == w) edge_shares(s, w - 1, false);
}

// Adds a signed share to unsigned bytes, saturating at 0 and 255.
#if defined(__SSE2__)
inline __m128i add_shares(__m128i x, __m128i share) {
    const __m128i zero = _mm_setzero_si128();
    __m128i negative = _mm_cmpgt_epi8(zero, share);
    __m128i up = _mm_andnot_si128(negative, share), down = _mm_and_si128(negative, _mm_sub_epi8(zero, share));
    return _mm_subs_epu8(_mm_adds_epu8(x, up), down);
}
#endif

// Adds the shares of a row to columns [j0, j1) of the next row, each target
// taking them in scan order: left to right from the column before, its own,
// then the column after; right to left the other way round. Each addition
// saturates.
template <bool left_to_right>
void add_to_next_row(const RowShares &s, unsigned char *next, size_t j0, size_t j1) {
    // for column j: first[j], down[j + 1], then[j + 2]
    const int8_t *first = left_to_right ? s.right : s.left + 2;
    const int8_t *then = left_to_right ? s.left + 2 : s.right;
    size_t j = j0;
#if defined(__SSE2__)
    for (; j + 16 <= j1; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + j));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + j)));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.down + j + 1)));
        x = add_shares(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(then + j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(next + j), x);
    }
#endif
    for (; j < j1; ++j)
        next[j] = static_cast<unsigned char>(add_share(add_share(add_share(next[j], first[j]), s.down[j + 1]), then[j]));
}

// Output pixels of quantised values: white (255, 255, 255, 255) from 128 on,
// else black (0, 0, 0, 0).
// The pixels go to memory with streaming stores where out is aligned: the
// result is written once and not read soon, and its cache lines need not be
// read first.
void write_bw(const unsigned char *value, uint32_t *out, size_t w) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const bool aligned = reinterpret_cast<uintptr_t>(out) % 16 == 0;
    for (; j + 16 <= w; j += 16) {
        __m128i white = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(value + j)), zero);
        __m128i lo = _mm_unpacklo_epi8(white, white), hi = _mm_unpackhi_epi8(white, white);
        __m128i *o = reinterpret_cast<__m128i *>(out + j);
        const __m128i v[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                              _mm_unpackhi_epi16(hi, hi)};
        if (aligned) {
            for (int k = 0; k < 4; ++k) _mm_stream_si128(o + k, v[k]);
        } else {
            for (int k = 0; k < 4; ++k) _mm_storeu_si128(o + k, v[k]);
        }
    }
    if (aligned) _mm_sfence();
#endif
    for (; j < w; ++j) out[j] = value[j] >= 128 ? 0xffffffffu : 0u;
}

// Rows at most split between threads: the more pieces, the more of the chain
// is run twice where they meet.
constexpr unsigned kMaxWorkers = 8;

// Steps a piece of a row runs before its own to find where the chain comes
// in: on photographs the chain forgets where it came from within a few dozen
// pixels.
constexpr size_t kWarmUp = 64;

// Rows over which the pieces judge whether to give up their threads (see
// work).
constexpr size_t kSoloWindow = 64;

// Images from this many pixels use every core when the options leave the
// thread count open.
constexpr uint64_t kThreadedPixels = uint64_t(1) << 20;

// Columns every piece of a row has at least when the thread count is the
// default.
constexpr uint32_t kMinPiece = 512;

unsigned bw_workers(uint32_t w, uint32_t h, const KernelOptions &options) {
    // (the counters of the pieces are 32-bit words)
    if (w < 2 || h < 2 || uint64_t(h + 1) * kMaxWorkers > UINT32_MAX) return 1;
    unsigned n = options.threads;
    if (n == 0) {
        n = uint64_t(w) * h >= kThreadedPixels ? options.thread_count() : 1;
        n = n < w / kMinPiece ? n : w / kMinPiece;
    }
    n = n < kMaxWorkers ? n : kMaxWorkers;
    n = n < w ? n : w;
    return n == 0 ? 1 : n;
}

void spin_pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Sleeps while word holds seen (or returns at once); wake_all wakes every
// thread asleep on word. Elsewhere than on Linux a yield stands for both.
void sleep_while(const std::atomic<uint32_t> &word, uint32_t seen) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word");
    syscall(SYS_futex, reinterpret_cast<const uint32_t *>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    (void)word, (void)seen;
    std::this_thread::yield();
#endif
}

void wake_all(std::atomic<uint32_t> &word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

// The dithering of an image at least 2 x 2 on one or more threads, each
// owning one piece of columns in every row. The pieces of a row run their
// chains at the same time: the first in scan order from the row's start, the
// others from a guess, taken up a few steps before the piece as if no share
// came along. Once the piece before has settled, a piece runs its chain again
// from the true way in until it meets its first run, usually within a few
// pixels; from there on the first run was right. When the whole row has
// settled, each thread computes the grey values of its columns of the next
// row, adds the shares to them and writes its output pixels. Every value is
// the serial loop's, so are the bytes.
class Dither {
public:
    Dither(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h, unsigned pieces,
           unsigned char *scratch)
        : src_(src), dst_(dst), w_(w), h_(h), stride_(size_t(w) * 4), pieces_(pieces) {
        unsigned char *p = scratch;
        cur_[0] = p;
        cur_[1] = p + w;
        value_ = p + 2 * size_t(w);
        p += 3 * size_t(w);
        p += (8 - reinterpret_cast<uintptr_t>(p) % 8) % 8;
        states_ = reinterpret_cast<const ChainStep **>(p);
        p += size_t(w) * sizeof(const ChainStep *);
        ends_ = reinterpret_cast<const ChainStep **>(p);
        p += kMaxWorkers * sizeof(const ChainStep *);
        shares_ = reinterpret_cast<int8_t *>(p);
    }

    static uint64_t scratch_bytes(uint32_t w, unsigned pieces) {
        return 3 * uint64_t(w) + 8 + (uint64_t(w) + kMaxWorkers) * sizeof(const ChainStep *) +
               uint64_t(pieces) * 3 * (uint64_t(w) + 2);
    }

    // Every piece needs a thread of its own, all at once: when one cannot be
    // started, the others leave without work and one thread does it all.
    void run() {
        std::atomic<int> go{0};  // 1: work, -1: leave
        std::vector<std::thread> threads;
        try {
            threads.reserve(pieces_ - 1);
            for (unsigned piece = 1; piece < pieces_; ++piece)
                threads.emplace_back([this, &go, piece] {
                    int g;
                    while ((g = go.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
                    if (g > 0) work(piece);
                });
        } catch (const std::exception &) {
            go.store(-1, std::memory_order_release);
            for (std::thread &t : threads) t.join();
            threads.clear();
            pieces_ = 1;
        }
        go.store(1, std::memory_order_release);
        work(0);
        for (std::thread &t : threads) t.join();
    }

private:
    // Waits until counter reaches target: a spin, then asleep until a
    // publication wakes it. The spin adapts: it grows while waits end in it
    // and shrinks while they end asleep, as when the thread waited for
    // shares a processor with it (measured: spinning then made the run ten
    // times slower).
    void wait_for(const std::atomic<uint32_t> &counter, uint64_t target) {
        static thread_local unsigned budget = 1024;
        for (unsigned spins = 0; spins < budget; ++spins) {
            if (counter.load(std::memory_order_acquire) >= target) {
                if (budget < 8192) budget *= 2;
                return;
            }
            spin_pause();
        }
        if (budget > 32) budget /= 2;
        sleeps_.fetch_add(1, std::memory_order_relaxed);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (uint32_t seen; (seen = counter.load(std::memory_order_seq_cst)) < target;) sleep_while(counter, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

    // Sets counter to value (or adds 1) and wakes whoever sleeps.
    void publish(std::atomic<uint32_t> &counter, uint32_t value) {
        counter.store(value, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_all(counter);
    }
    void publish_one_more(std::atomic<uint32_t> &counter) {
        counter.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_all(counter);
    }

    void work(unsigned piece) {
        size_t x0 = size_t(w_) * piece / pieces_, x1 = size_t(w_) * (piece + 1) / pieces_;
        const size_t padded = size_t(w_) + 2;
        int8_t *shares = shares_ + 3 * padded * piece;
        RowShares s{value_, shares, shares + padded, shares + 2 * padded};
        // the padding at both ends stays a zero share
        std::memset(shares, 0, 3 * padded);
        bw_grey_row(src_ + x0 * 4, cur_[0] + x0, x1 - x0);
        publish_one_more(added_);
        bool solo = false;
        uint32_t window_sleeps = 0;  // sleeps_ at the start of the window
        for (size_t y = 0; y < h_; ++y) {
            uint32_t *out = reinterpret_cast<uint32_t *>(dst_ + y * stride_);
            if (!solo) {
                if (piece != 0 && solo_from_.load(std::memory_order_acquire) <= y) {
                    // done with the rows before: their output is written
                    publish_one_more(left_);
                    return;
                }
                // every piece of the row's working values is final
                wait_for(added_, uint64_t(pieces_) * (y + 1));
                if (piece == 0) {
                    if (solo_from_.load(std::memory_order_relaxed) <= y) {
                        // the others still write their output of the row
                        // before from the values this row overwrites
                        wait_for(left_, pieces_ - 1);
                        solo = true;
                        x0 = 0;
                        x1 = w_;
                    } else if (y % kSoloWindow == 0 && y > 0) {
                        // the pieces waited for each other asleep more than
                        // once a row over the last rows (the first rows,
                        // while the threads start, do not count): their
                        // threads share processors. From the next row on
                        // this thread does it all, the others leave when
                        // this row is done.
                        const uint32_t sleeps = sleeps_.load(std::memory_order_relaxed);
                        if (y > kSoloWindow && sleeps - window_sleeps > kSoloWindow && y + 2 < h_)
                            solo_from_.store(uint32_t(y + 1), std::memory_order_relaxed);
                        window_sleeps = sleeps;
                    }
                }
            }
            if (y + 1 == h_) {
                // the last row is only thresholded
                write_bw(cur_[y % 2] + x0, out + x0, x1 - x0);
                break;
            }
            if (y % 2 == 0)
                row<true>(y, piece, x0, x1, s, solo);
            else
                row<false>(y, piece, x0, x1, s, solo);
            write_bw(value_ + x0, out + x0, x1 - x0);
        }
    }

    template <bool left_to_right>
    void row(size_t y, unsigned piece, size_t x0, size_t x1, const RowShares &s, bool solo) {
        const unsigned char *cur = cur_[y % 2];
        const size_t w = w_;
        // place in scan order
        const unsigned order = solo ? 0 : left_to_right ? piece : pieces_ - 1 - piece;
        const size_t k0 = left_to_right ? x0 : w - x1, k1 = left_to_right ? x1 : w - x0;
        const uint64_t base = uint64_t(y) * pieces_;
        // the source pixels of the next row come in while the chain runs
        const unsigned char *next_src = src_ + (y + 1) * stride_ + x0 * 4;
        for (size_t k = 0; k < (x1 - x0) * 4; k += 64) __builtin_prefetch(next_src + k);
        if (order == 0) {
            ends_[0] = quantise_chain<left_to_right>(cur, value_, w, k0, k1, nullptr);
        } else {
            const size_t from = k0 > kWarmUp + 1 ? k0 - kWarmUp : 1;
            const ChainStep *guess = warm_up<left_to_right>(cur, w, from, k0);
            const ChainStep *end = quantise_chain<left_to_right>(cur, value_, w, k0, k1, guess, states_);
            wait_for(settled_, base + order);
            const ChainStep *again = settle_chain<left_to_right>(cur, value_, w, k0, k1, ends_[order - 1], states_);
            ends_[order] = again ? again : end;
        }
        if (!solo) {
            publish(settled_, uint32_t(base + order + 1));
            // the shares reach one column beyond the piece on both sides
            wait_for(settled_, base + pieces_);
        }
        unsigned char *next = cur_[(y + 1) % 2];
        bw_grey_row(next_src, next + x0, x1 - x0);
        row_shares<left_to_right>(s, w, x0 > 0 ? x0 - 1 : 0, x1 < w ? x1 + 1 : w);
        add_to_next_row<left_to_right>(s, next, x0, x1);
        if (!solo) publish_one_more(added_);
    }

    const unsigned char *src_;
    unsigned char *dst_;
    uint32_t w_, h_;
    size_t stride_;
    unsigned pieces_;
    unsigned char *cur_[2];  // the working values of the even rows and of the odd ones
    unsigned char *value_;   // the quantised values of the row
    const ChainStep **states_;  // where each step of a first run arrived from
    const ChainStep **ends_;    // where the chain leaves each piece, in scan order
    int8_t *shares_;            // each piece's shares of its columns and their neighbours
    // pieces whose working values are final, rows in order
    alignas(64) std::atomic<uint32_t> added_{0};
    // pieces settled, rows in order, each row in scan order
    alignas(64) std::atomic<uint32_t> settled_{0};
    // threads asleep in wait_for, and how often one went to sleep
    alignas(64) std::atomic<uint32_t> sleepers_{0};
    std::atomic<uint32_t> sleeps_{0};
    // the row from which the first piece's thread does all (see work)
    std::atomic<uint32_t> solo_from_{UINT32_MAX};
    // the pieces whose threads have left
    std::atomic<uint32_t> left_{0};
};

}  // namespace

uint64_t to_bw_scratch_bytes(uint32_t w, uint32_t h, const KernelOptions &options) {
    if (w == 0 || h == 0) return 0;
    if (w == 1) return 0;
    return Dither::scratch_bytes(w, bw_workers(w, h, options));
}

void to_bw_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h, unsigned char *scratch,
                const KernelOptions &options) {
    if (w == 0 || h == 0) return;
    if (w == 1) {
        // one column: the last-column rule, the diagonal target does not exist
        unsigned char cur = static_cast<unsigned char>(bw_grey(src[0], src[1], src[2]));
        for (size_t i = 0; i < h; ++i) {
            reinterpret_cast<uint32_t *>(dst)[i] = cur >= 128 ? 0xffffffffu : 0u;
            if (i + 1 == h) break;
            const unsigned char *p = src + (i + 1) * 4;
            cur = static_cast<unsigned char>(add_share(int(bw_grey(p[0], p[1], p[2])), error_of(cur) * 3 / 8));
        }
        (void)scratch;
        return;
    }
    if (h == 1) {
        bw_grey_row(src, scratch, w);
        write_bw(scratch, reinterpret_cast<uint32_t *>(dst), w);
        return;
    }
    Dither(src, dst, w, h, bw_workers(w, h, options), scratch).run();
}

bool ImageModel::to_black_white() {
    OpPlan plan;
    plan.line = "Not enough memory to convert the image to black and white!\n";
    plan.result_w = width_;
    plan.result_h = height_;
    plan.scratch_bytes = to_bw_scratch_bytes(width_, height_, kernels);
    // the untouched source is the image for Undo
    return run_operation(plan, [&](OpBuffers &b) {
        to_bw_rgba(pixels_.get(), b.result.get(), width_, height_, b.scratch.get(), kernels);
    });
}
