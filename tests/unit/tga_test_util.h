// Helpers of the codec tests: TGA files built in code (tga_bytes.h), a temporary folder,
// whole-file reads and writes; the plain conversions of the format are in
// ops/reference/reference.h.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ops/reference/reference.h"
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

inline const char *level_name(int level) {
    static const char *const names[] = {"plain", "sse2", "ssse3", "avx2"};
    return names[level];
}

// The vector levels the codec's pixel loops can run at on this processor,
// the plain loops first; and the cap on them for the life of an object.
inline std::vector<int> vector_levels() {
    std::vector<int> levels;
    for (int l = tga_detail::VEC_PLAIN; l <= tga_detail::cpu_vector_level(); ++l) levels.push_back(l);
    // said once per test program, for scripts/test.sh to collect
    static const bool said = [] {
        std::string ran, not_run;
        for (int l = tga_detail::VEC_PLAIN; l <= tga_detail::VEC_AVX2; ++l)
            (l <= tga_detail::cpu_vector_level() ? ran : not_run) += std::string(" ") + level_name(l);
        std::printf("vector levels of the codec's pixel loops tested:%s%s%s\n", ran.c_str(),
                    not_run.empty() ? "" : "; not tested, this processor lacks them:", not_run.c_str());
        return true;
    }();
    (void)said;
    return levels;
}

// This thread's codec calls at most at the vector level while it lives.
class UseVectorLevel {
public:
    explicit UseVectorLevel(int level) : use_(options(level)) {}

private:
    static tga_detail::CodecOptions options(int level) {
        tga_detail::CodecOptions o;
        o.vector_level = level;
        return o;
    }
    tga_detail::UseCodecOptions use_;
};
