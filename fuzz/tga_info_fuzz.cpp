// Feeds arbitrary bytes to the header call from memory, from a stream and
// from a file. Whatever the bytes, the three agree; it accepts exactly what
// the reader accepts (memory permitting) with the reader's error code;
// "complete" is the reader's lack of a truncation warning; every stored pixel
// it hands out lies inside the bytes, at the offset it says; and the
// offsets and counts it reports stay inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"
#include "tga/tga_info.h"

namespace {

struct Span {
    const uint8_t *data;
    size_t size;
    uint64_t pixels = 0;
    uint64_t entries = 0;
};

void visit(void *context, const unsigned char *stored, size_t count, int kind, uint64_t offset) {
    Span &s = *static_cast<Span *>(context);
    CHECK(offset <= s.size);
    // the colour map's entries come first, and lie inside the bytes
    if (kind == TGA_VISIT_MAP) {
        CHECK(s.pixels == 0);
        CHECK(s.size >= 18 && offset + count * ((s.data[7] + 7) / 8) <= s.size);
        s.entries += count;
    } else {
        s.pixels += count;
    }
    (void)stored;
}

// The same visit when the stored bytes are the file's own (from memory).
void visit_memory(void *context, const unsigned char *stored, size_t count, int run, uint64_t offset) {
    Span &s = *static_cast<Span *>(context);
    CHECK(stored == s.data + offset);
    visit(context, stored, count, run, offset);
}

std::string memory_file(const uint8_t *data, size_t size) {
    static int fd = -1;
    if (fd < 0) fd = memfd_create("tga-info-fuzz", 0);
    CHECK(fd >= 0);
    CHECK(ftruncate(fd, 0) == 0);
    CHECK(pwrite(fd, data, size, 0) == ssize_t(size));
    return "/proc/self/fd/" + std::to_string(fd);
}

bool same(const TgaInfo &a, const TgaInfo &b) {
    return a.width == b.width && a.height == b.height && a.image_type == b.image_type && a.depth == b.depth &&
           a.descriptor == b.descriptor && a.id_present == b.id_present && a.data_offset == b.data_offset &&
           a.data_end == b.data_end && a.file_size == b.file_size && a.pixels_present == b.pixels_present &&
           a.complete == b.complete && a.row_crossings == b.row_crossings && a.unaccounted == b.unaccounted &&
           a.meta.has_footer == b.meta.has_footer && a.meta.has_extension == b.meta.has_extension &&
           a.developer_tags == b.developer_tags && std::memcmp(a.id, b.id, a.id_present) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    TgaInfo mem, file, stream;
    Span s_mem{data, size}, s_file{data, size}, s_stream{data, size};
    const int ok = tga_info_memory(data, size, &mem, visit_memory, &s_mem);
    const int error = tga_error_code();
    const std::string path = memory_file(data, size);
    CHECK(tga_info(path.c_str(), &file, visit, &s_file) == ok);
    if (!ok) CHECK(tga_error_code() == error);
    if (ok) {
        CHECK(same(mem, file));
        CHECK(s_mem.pixels == s_file.pixels);
        CHECK(s_mem.entries == s_file.entries);
        CHECK(s_mem.entries == (mem.map_type != 0 && mem.entry_size != 0 ? mem.map_length : 0));
        CHECK(mem.data_end <= size && mem.file_size == size && mem.data_offset <= mem.data_end);
        CHECK(mem.pixels_present <= uint64_t(mem.width) * mem.height);
        CHECK(mem.complete == (mem.pixels_present == uint64_t(mem.width) * mem.height) || mem.image_type >= 9);
        CHECK(mem.unaccounted <= size - mem.data_end);
        CHECK(s_mem.pixels >= mem.pixels_present || mem.image_type >= 9);
    }
    // a stream without an image ID cut short says the same
    std::FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : nullptr;
    if (f) {
        const int stream_ok = tga_info_stream(f, &stream, visit, &s_stream);
        std::fclose(f);
        if (ok && mem.id_present == mem.id_length) {
            CHECK(stream_ok);
            CHECK(same(mem, stream));
        }
    }
    // the reader accepts the same files, and warns exactly when data is missing
    int w = 0, h = 0;
    unsigned char *img = tga_read_memory(data, size, &w, &h, TGA_RGBA32, 0);
    if (img) {
        CHECK(ok);
        CHECK((tga_warning_code() == TGA_WARN_TRUNCATED) == !mem.complete);
        buffer_free(img);
    } else if (tga_error_code() != TGA_ERR_NO_MEMORY) {
        CHECK(!ok && tga_error_code() == error);
    }
    return 0;
}
