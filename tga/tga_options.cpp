// The codec's settings of each thread and the processor's vector level.
#include "tga/tga_options.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "base/simd.h"

namespace tga_detail {

int cpu_vector_level() {
    const int level = simd::cpu_level();
    // Levels above VEC_AVX2 are cut to it, so callers need no case for wider units.
    return level < VEC_AVX2 ? level : VEC_AVX2;
}

namespace {

const CodecOptions kDefaultOptions;
// Each new thread starts at the defaults; a helper thread must install its caller's options
// itself.
thread_local const CodecOptions *current_options = &kDefaultOptions;

// The processors this process may run on.
unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
    // May be 0 when the count is unknown, which second_thread treats as one processor.
    return std::thread::hardware_concurrency();
}

}  // namespace

const CodecOptions &codec_options() { return *current_options; }

// Points at the private copy, so the argument may die first; nested objects must end in reverse
// order.
UseCodecOptions::UseCodecOptions(const CodecOptions &options) : own_(options), saved_(current_options) {
    current_options = &own_;
}

UseCodecOptions::~UseCodecOptions() { current_options = saved_; }

int vector_level() { return std::min(cpu_vector_level(), current_options->vector_level); }

namespace {

bool second_thread(uint64_t bytes, uint64_t threshold) {
    // Counted once per process; later affinity changes go unnoticed.
    static const bool two = usable_processors() > 1;
    // At the default read threshold, 2048 x 2048 RGBA (16777216 bytes) just qualifies.
    return current_options->threads != 1 && bytes >= threshold && two;
}

}  // namespace

bool second_thread_reading(uint64_t bytes) { return second_thread(bytes, current_options->read_thread_bytes); }

bool second_thread_writing(uint64_t bytes) { return second_thread(bytes, current_options->write_thread_bytes); }

}  // namespace tga_detail
