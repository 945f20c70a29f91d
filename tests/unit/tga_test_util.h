// Helpers of the codec tests: TGA files built in code, a temporary folder,
// whole-file reads and writes, and the reference conversions written out
// plainly from the format's rules.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tga/tga.h"
#include "tga/tga_kernels.h"

using Bytes = std::vector<uint8_t>;

// The fields of a TGA header, with the values of a plain 24-bit image.
struct TgaHeader {
    uint8_t id_length = 0, map_type = 0, image_type = 2;
    uint16_t first_entry = 0, map_length = 0;
    uint8_t entry_size = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24, descriptor = 0;
};

inline void push16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// header + image ID + colour map bytes + pixel data.
inline Bytes tga_file(const TgaHeader &h, const Bytes &map = {}, const Bytes &data = {},
                      const Bytes &id = {}) {
    Bytes b{h.id_length, h.map_type, h.image_type};
    push16(b, h.first_entry);
    push16(b, h.map_length);
    b.push_back(h.entry_size);
    push16(b, 0);
    push16(b, 0);
    push16(b, h.width);
    push16(b, h.height);
    b.push_back(h.depth);
    b.push_back(h.descriptor);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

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

// A fresh folder removed with its files (not sub-folders) at the end.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/tga-test-XXXXXX";
        if (mkdtemp(&t[0])) path_ = t;
    }
    ~TempDir() {
        for (const auto &name : names()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // Every entry of the folder but . and ..
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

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
