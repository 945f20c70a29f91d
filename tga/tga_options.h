// The settings the codec runs under (vector width, a second thread for big
// images) and the processor's vector level for its loops.
#ifndef PIXQUILL_TGA_OPTIONS_H
#define PIXQUILL_TGA_OPTIONS_H

#include <stdint.h>

namespace tga_detail {

// Vector units the loops may use, each level including the ones below it
// (the levels of base/simd.h; the AVX-512 level runs the AVX2 forms).
enum VectorLevel { VEC_PLAIN = 0, VEC_SSE2 = 1, VEC_SSSE3 = 2, VEC_AVX2 = 3 };

// The best level of this processor for these loops.
int cpu_vector_level();

// The settings the codec runs under. The bytes of every file and image are
// the same for any settings; only the speed and the code path change.
struct CodecOptions {
    int vector_level = VEC_AVX2;  // the widest level the loops use (below the processor's best)
    unsigned threads = 0;         // 1: one thread; 0 (or more): a second one for big images
    // Images of at least this many bytes (as RGBA) are read with a second
    // thread, and files of at least write_thread_bytes written with one,
    // where the process may run on two processors.
    uint64_t read_thread_bytes = uint64_t(16) << 20;
    uint64_t write_thread_bytes = uint64_t(4) << 20;
};

// The settings of this thread's codec calls: the defaults above unless a
// UseCodecOptions of this thread says otherwise.
const CodecOptions &codec_options();

// While it lives, this thread's codec calls run under options (the codec's
// own helper threads run under their caller's). For tests and for callers
// with settings of their own.
class UseCodecOptions {
public:
    explicit UseCodecOptions(const CodecOptions &options);
    ~UseCodecOptions();
    UseCodecOptions(const UseCodecOptions &) = delete;
    UseCodecOptions &operator=(const UseCodecOptions &) = delete;

private:
    CodecOptions own_;
    const CodecOptions *saved_;
};

// The level the loops use now: the options' level, at most the processor's.
int vector_level();

// Whether reading an image of `bytes` bytes (as RGBA), or writing a file of
// `bytes` bytes, gets a second thread under this thread's options.
bool second_thread_reading(uint64_t bytes);
bool second_thread_writing(uint64_t bytes);

}  // namespace tga_detail

#endif
