// Several passes of the 1-2-1 blur fused into one sweep down the image, over
// column strips that run on every core. Used by smoothing and by both scaling
// directions; not a public interface of the model.
//
// One pass maps its input rows X to output rows: with H the horizontal half
// and V[0] = H[0], V[i] = blur(V[i-1], H[i], H[i+1]) for 1 <= i <= h-2, the
// output is V[1], V[1], V[2], ..., V[h-2], X[h-1]. Output row i needs input
// rows up to i+1 only, so pass k+1 runs one row behind pass k: each pass is a
// stage that keeps three rows (V[i-1], H[i], H[i+1]) and hands every finished
// row straight to the next stage, the last stage to a sink.
//
// Across a row an output column needs the input columns next to it (column 0
// needs columns 0..2), so a strip of columns [x0, x1) starts from its input
// widened by one column per pass on each side (the halo); stage k computes a
// range one column narrower on each side than stage k-1, and the last stage
// yields exactly [x0, x1). Strips are independent and give the same bytes for
// any split, so the thread count never shows in the result.
//
// Inside a sweep every byte is held complemented (255 - v): there the blur
// needs five byte operations instead of eight (see ops/blur_bytes.h). Sources
// complement the rows they hand in and sinks undo it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ops/blur_bytes.h"
#include "ops/kernel_options.h"
#include "ops/progress.h"

// Most passes one sweep fuses: 49 for Scale Down by 50 fit.
constexpr uint32_t kSweepMaxPasses = 64;

// How a fused sweep of `passes` passes over a w x h image is split.
struct SweepPlan {
    uint32_t w = 0, h = 0;
    uint32_t passes = 0;
    uint32_t strip = 0;     // core columns of every strip but the last
    uint32_t strips = 0;    // the last strip takes the rest, at least 2 columns
    unsigned workers = 0;   // threads, each with its own scratch area
    size_t row_bytes = 0;   // one strip row with both halos, rounded up
    BytePrimitives bytes{};  // the vector unit the options chose

    // Bytes of the scratch area of one worker: three rows per stage and the
    // row the source fills.
    uint64_t worker_bytes() const { return uint64_t(3 * passes + 1) * row_bytes; }
    // Bytes that keep the columns around each strip boundary while an
    // in-place sweep overwrites them.
    uint64_t halo_bytes() const {
        return strips < 2 ? 0 : uint64_t(strips - 1) * 2 * passes * 4 * h;
    }
    // Everything a sweep needs besides the image; in_place adds the halos.
    uint64_t scratch_bytes(bool in_place) const {
        if (w == 0 || h == 0) return 0;
        return workers * worker_bytes() + (in_place ? halo_bytes() : 0);
    }
    uint32_t strip_begin(uint32_t k) const { return k * strip; }
    uint32_t strip_end(uint32_t k) const { return k + 1 == strips ? w : (k + 1) * strip; }
};

// Splits a sweep of `passes` passes (at most kSweepMaxPasses) over a w x h image into strips that keep
// their rows in a core's cache, at least one strip per thread (or of the
// options' strip width), on the options' threads and vector unit.
SweepPlan plan_sweep(uint32_t w, uint32_t h, uint32_t passes, const KernelOptions &options);

// Runs task(k, worker) for every strip k of the plan on its worker threads.
void for_each_strip(const SweepPlan &plan, void (*task)(void *, uint32_t, unsigned), void *context);

// One strip of a sweep: its core columns [x0, x1), the columns [s0, s1) its
// rows hold, and the row a source fills when it does not point into an image.
struct StripRows {
    uint32_t x0, x1, s0, s1;
    unsigned char *source_row;
    int64_t cached = -1;  // free for the source: e.g. the last row it filled
};

// The passes of one strip. Source: void(StripRows &, uint32_t r) fills
// rows.source_row with row r over columns [s0, s1), complemented, 4 bytes per
// pixel from s0 on; it may leave a row in place when rows.cached says it is
// the one asked for. Sink: void(StripRows &, uint32_t r, const unsigned char
// *row) takes output row r complemented, columns [x0, x1) valid, row[0] at
// s0. Rows arrive at the sink in order 0..h-1. scratch: the plan's
// worker_bytes.
template <class Source, class Sink>
class StripSweep {
public:
    StripSweep(const SweepPlan &plan, uint32_t k, unsigned char *scratch, Source &source, Sink &sink)
        : w_(plan.w), h_(plan.h), passes_(plan.passes), bytes_(plan.bytes), source_(source), sink_(sink) {
        uint32_t p = passes_;
        rows_.x0 = plan.strip_begin(k);
        rows_.x1 = plan.strip_end(k);
        rows_.s0 = rows_.x0 > p ? rows_.x0 - p : 0;
        rows_.s1 = std::min<uint64_t>(w_, uint64_t(rows_.x1) + p);
        unsigned char *next = scratch;
        rows_.source_row = next;
        next += plan.row_bytes;
        for (uint32_t s = 0; s < passes_ && s < kSweepMaxPasses; ++s) {
            Stage &st = stage_[s];
            uint32_t reach = p - 1 - s;  // halo still needed after this stage
            st.a = rows_.x0 > reach ? rows_.x0 - reach : 0;
            st.b = uint32_t(std::min<uint64_t>(w_, uint64_t(rows_.x1) + reach));
            st.vprev = next;
            st.hcur = next + plan.row_bytes;
            st.hnext = next + 2 * plan.row_bytes;
            next += 3 * plan.row_bytes;
        }
    }

    // Sweeps every row; ends early once the operation is cancelled (looked
    // at every kCheckRows rows).
    static constexpr uint32_t kCheckRows = 64;
    void run() {
        run_reporting(nullptr, [] {});
    }
    // run, and every kCheckRows rows adds them to rows_done (when given)
    // and calls report().
    template <class Report>
    void run_reporting(std::atomic<uint64_t> *rows_done, const Report &report) {
        for (uint32_t r = 0; r < h_; ++r) {
            source_(rows_, r);
            push(0, r, rows_.source_row);
            if ((r + 1) % kCheckRows == 0) {
                if (rows_done) rows_done->fetch_add(kCheckRows, std::memory_order_relaxed);
                report();
                if (progress_cancelled()) return;
            }
        }
    }

private:
    struct Stage {
        uint32_t a, b;  // output columns of this stage
        unsigned char *vprev, *hcur, *hnext;
    };

    unsigned char *at(unsigned char *row, uint32_t col) const { return row + size_t(col - rows_.s0) * 4; }
    const unsigned char *at(const unsigned char *row, uint32_t col) const {
        return row + size_t(col - rows_.s0) * 4;
    }

    // Horizontal half over the stage's columns: column 0 copies the blurred
    // column 1 (rows under three wide are copied), the last column its input.
    void horizontal(const Stage &st, const unsigned char *in, unsigned char *out) const {
        uint32_t lo = std::max<uint32_t>(st.a, 1), hi = std::min<uint32_t>(st.b, w_ - 1);
        if (w_ < 3) lo = hi = 1;
        if (lo < hi) bytes_.blur(at(in, lo - 1), at(in, lo), at(in, lo + 1), at(out, lo), size_t(hi - lo) * 4);
        if (st.a == 0) std::memcpy(at(out, 0), w_ >= 3 ? at(out, 1) : at(in, 0), 4);
        if (st.b == w_ && w_ >= 2) std::memcpy(at(out, w_ - 1), at(in, w_ - 1), 4);
    }

    // Computes H[r] into hnext and V[r-1] over hcur in one sweep across the
    // interior columns; the edge columns of H are completed first, then their
    // vertical blur.
    void vertical_with_horizontal(const Stage &st, const unsigned char *in) const {
        uint32_t lo = std::max<uint32_t>(st.a, 1), hi = std::min<uint32_t>(st.b, w_ - 1);
        if (w_ < 3) lo = hi = 1;
        if (lo < hi) {
            bytes_.pass(at(in, lo), at(st.vprev, lo), at(st.hcur, lo), at(st.hnext, lo), size_t(hi - lo) * 4);
        } else {
            lo = hi = st.a;  // no interior: every column is an edge
        }
        if (st.a == 0) std::memcpy(at(st.hnext, 0), w_ >= 3 ? at(st.hnext, 1) : at(in, 0), 4);
        if (st.b == w_ && w_ >= 2) std::memcpy(at(st.hnext, w_ - 1), at(in, w_ - 1), 4);
        if (st.a < lo)
            bytes_.blur(at(st.vprev, st.a), at(st.hcur, st.a), at(st.hnext, st.a), at(st.hcur, st.a),
                       size_t(lo - st.a) * 4);
        if (hi < st.b)
            bytes_.blur(at(st.vprev, hi), at(st.hcur, hi), at(st.hnext, hi), at(st.hcur, hi), size_t(st.b - hi) * 4);
    }

    void push(uint32_t s, uint32_t r, const unsigned char *in) {
        if (s == passes_) {
            sink_(rows_, r, in);
            return;
        }
        Stage &st = stage_[s];
        if (h_ < 3) {
            horizontal(st, in, st.hcur);
            push(s + 1, r, st.hcur);
            return;
        }
        if (r == 0) {
            horizontal(st, in, st.vprev);  // V[0] = H[0]
            return;
        }
        if (r == 1) {
            horizontal(st, in, st.hcur);
            return;
        }
        vertical_with_horizontal(st, in);  // hnext = H[r], hcur = V[r-1]
        if (r == 2) push(s + 1, 0, st.hcur);  // the top row copies V[1]
        push(s + 1, r - 1, st.hcur);
        std::swap(st.vprev, st.hcur);
        std::swap(st.hcur, st.hnext);
        if (r == h_ - 1) push(s + 1, r, in);  // the bottom row keeps its input
    }

    uint32_t w_, h_, passes_;
    BytePrimitives bytes_;
    Source &source_;
    Sink &sink_;
    StripRows rows_{};
    Stage stage_[kSweepMaxPasses];
};

// Runs a whole sweep: every strip on a worker with its own scratch area
// (scratch holds plan.workers * plan.worker_bytes() bytes). make_source(rows)
// and make_sink(rows) build one source and sink per strip. Once the
// operation is cancelled the strips end within kCheckRows rows, leaving the
// output partly written. With reports, the calling thread reports the share
// of the strips' rows swept (report_progress).
template <class MakeSource, class MakeSink>
void run_sweep(const SweepPlan &plan, unsigned char *scratch, MakeSource make_source, MakeSink make_sink,
               bool reports = false) {
    struct Context {
        const SweepPlan *plan;
        unsigned char *scratch;
        MakeSource *make_source;
        MakeSink *make_sink;
        bool reports;
        std::atomic<uint64_t> rows_done{0};
    } context{&plan, scratch, &make_source, &make_sink, reports};
    for_each_strip(
        plan,
        [](void *p, uint32_t k, unsigned worker) {
            Context &c = *static_cast<Context *>(p);
            if (progress_cancelled()) return;
            auto source = (*c.make_source)(k);
            auto sink = (*c.make_sink)(k);
            unsigned char *area = c.scratch + size_t(c.plan->worker_bytes()) * worker;
            StripSweep<decltype(source), decltype(sink)> sweep(*c.plan, k, area, source, sink);
            if (!c.reports) {
                sweep.run();
                return;
            }
            // worker 0 is the calling thread: it reports as its rows go by
            struct Reporting {
                Context &c;
                unsigned worker;
                uint64_t total;
                void operator()() const {
                    if (worker == 0 && total > 0)
                        report_progress(double(c.rows_done.load(std::memory_order_relaxed)) / double(total));
                }
            } report{c, worker, uint64_t(c.plan->strips) * c.plan->h};
            sweep.run_reporting(&c.rows_done, report);
        },
        &context);
}

// Runs the sweep of the plan in place over pixels (plan.w x plan.h RGBA):
// each strip reads and writes only its own core columns and takes the
// columns beside them from copies saved first. scratch holds
// plan.scratch_bytes(true) bytes.
void sweep_in_place(unsigned char *pixels, const SweepPlan &plan, unsigned char *scratch);
