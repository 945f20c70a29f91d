// Helpers of the codec tests: TGA files built in code (tga_bytes.h), a temporary folder,
// whole-file reads and writes, and the reference conversions written out
// plainly from the format's rules.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tga/tga.h"
#include "tga/tga_kernels.h"
#include "temp_dir.h"
#include "tga_bytes.h"

inline bool write_bytes(const std::string &path, const Bytes &b) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

inline Bytes read_bytes(const std::string &path) {
    Bytes b;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// trunc((c / 255) * (a / 255) * 255) in double precision.
inline uint8_t ref_premultiply(unsigned c, unsigned a) {
    return uint8_t((double(c) / 255) * (double(a) / 255) * 255);
}

// The writers' single-precision division by alpha of one colour byte.
inline uint8_t ref_unpremultiply(unsigned c, unsigned a) {
    float cf = float(c) / 255.0f;
    const float af = float(a) / 255.0f;
    if (af > 0.0001f) cf = cf / af;
    return uint8_t(cf > 1.0f ? 255.0f : cf * 255.0f);
}

// A 5-bit field widened: trunc(v * 8.2258f).
inline uint8_t ref_widen5(unsigned v) { return uint8_t(double(8.2258f) * v); }

// The vector levels the codec's pixel loops can run at on this processor,
// the plain loops first; and the cap on them for the life of an object.
inline std::vector<int> vector_levels() {
    std::vector<int> levels;
    for (int l = tga_detail::VEC_PLAIN; l <= tga_detail::cpu_vector_level(); ++l) levels.push_back(l);
    return levels;
}

inline const char *level_name(int level) {
    static const char *const names[] = {"plain", "sse2", "ssse3", "avx2"};
    return names[level];
}

class UseVectorLevel {
public:
    explicit UseVectorLevel(int level) { tga_detail::set_vector_limit(level); }
    ~UseVectorLevel() { tga_detail::set_vector_limit(tga_detail::VEC_AVX2); }
    UseVectorLevel(const UseVectorLevel &) = delete;
    UseVectorLevel &operator=(const UseVectorLevel &) = delete;
};
