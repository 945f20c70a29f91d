// The header call: a TGA file described and its pixel data walked in one
// block of memory.
#include "tga/tga_info.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/data_limit.h"
#include "tga/tga_header.h"
#include "tga/tga_internal.h"

namespace {

constexpr size_t kBlockBytes = size_t(64) << 10;
// What a stream keeps of its bytes after the pixel data, for the footer and
// the extension area: the last kTailBytes at least, at most twice that.
constexpr size_t kTailBytes = size_t(1) << 20;
// How far a stream is read past its pixel data for the TGA 2.0 parts.
constexpr uint64_t kMaxTrailing = uint64_t(64) << 20;

// The bytes of a file: in memory, a regular file read at offsets (pread), or
// a stream read once from its start to its end.
struct Input {
    const uint8_t *memory = nullptr;
    int fd = -1;
    std::FILE *stream = nullptr;
    uint64_t size = 0;  // memory and regular files: known from the start
    bool sized = false;
    uint8_t *block = nullptr;  // buffer_alloc, kBlockBytes
    const uint8_t *p = nullptr, *e = nullptr;  // bytes in hand, from offset pos
    uint64_t pos = 0;
    bool ended = false;
    bool io_error = false;
    // a stream's bytes from tail_start on, kept once keep_tail is set
    bool keep_tail = false;
    std::vector<uint8_t> tail;
    uint64_t tail_start = 0;

    ~Input() { buffer_free(block); }

    size_t avail() const { return size_t(e - p); }

    void keep(const uint8_t *bytes, size_t n) {
        if (!keep_tail || n == 0) return;
        tail.insert(tail.end(), bytes, bytes + n);
        if (tail.size() > 2 * kTailBytes) {
            const size_t drop = tail.size() - kTailBytes;
            tail.erase(tail.begin(), tail.begin() + std::ptrdiff_t(drop));
            tail_start += drop;
        }
    }

    // Makes n bytes (at most kBlockBytes) readable at p when the data has
    // them; returns how many are readable.
    size_t ensure(size_t n) {
        if (avail() >= n || memory || ended) return avail();
        const size_t left = avail();
        std::memmove(block, p, left);
        size_t have = left;
        while (have < n) {
            ssize_t got;
            if (fd >= 0) {
                got = pread(fd, block + have, kBlockBytes - have, off_t(pos + have));
                if (got < 0 && errno == EINTR) continue;
            } else {
                got = ssize_t(std::fread(block + have, 1, kBlockBytes - have, stream));
                if (got == 0 && std::ferror(stream)) got = -1;
            }
            if (got <= 0) {
                ended = true;
                io_error = got < 0;
                break;
            }
            p = block;  // keep() counts from the bytes in hand
            e = block + have;
            keep(block + have, size_t(got));
            have += size_t(got);
        }
        p = block;
        e = block + have;
        return have;
    }

    void advance(size_t n) {
        p += n;
        pos += n;
    }

    // Moves n bytes on; returns how many there were.
    uint64_t skip(uint64_t n) {
        if (n <= avail() || memory) {
            const size_t k = size_t(std::min<uint64_t>(n, avail()));
            advance(k);
            return k;
        }
        if (fd >= 0) {
            const uint64_t k = std::min(n, size - std::min(size, pos));
            pos += k;
            p = e = block;
            return k;
        }
        uint64_t done = 0;
        while (done < n) {
            const size_t got = ensure(1);
            if (got == 0) break;
            const size_t k = size_t(std::min<uint64_t>(got, n - done));
            advance(k);
            done += k;
        }
        return done;
    }

    // From here on a stream keeps its bytes (the footer may be among them).
    void start_tail() {
        if (sized) return;
        keep_tail = true;
        tail.assign(p, e);
        tail_start = pos;
    }

    // Copies n bytes (at most kBlockBytes) to out; how many there were.
    size_t read(uint8_t *out, size_t n) {
        const size_t k = std::min(ensure(n), n);
        std::memcpy(out, p, k);
        advance(k);
        return k;
    }

    // Reads to the end, or at most kMaxTrailing bytes further (a stream
    // that goes on for ever is not waited for); the size is then what came.
    void drain() {
        if (sized) return;
        const uint64_t stop = pos + kMaxTrailing;
        while (pos < stop && ensure(1) > 0) advance(avail());
        size = pos;
        sized = true;
    }

    bool read_at(uint64_t offset, void *out, size_t n) {
        if (offset > size || size - offset < n) return false;
        if (memory) {
            std::memcpy(out, memory + offset, n);
            return true;
        }
        if (fd >= 0) {
            size_t done = 0;
            while (done < n) {
                const ssize_t got = pread(fd, static_cast<uint8_t *>(out) + done, n - done, off_t(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                done += size_t(got);
            }
            return true;
        }
        if (offset < tail_start || offset - tail_start > tail.size() || tail.size() - (offset - tail_start) < n)
            return false;
        std::memcpy(out, tail.data() + (offset - tail_start), n);
        return true;
    }
};

int read_at(void *context, uint64_t offset, void *out, size_t n) {
    return static_cast<Input *>(context)->read_at(offset, out, n) ? 1 : 0;
}

unsigned le16(const uint8_t *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

int fail(int code) {
    tga_last_error = code;
    return 0;
}

// The colour map's entries handed to visit, a block at a time; false when
// the data ends before them.
bool visit_map(Input &in, const TgaInfo *info, unsigned entry_bytes, TgaPixelVisitor visit, void *context) {
    uint64_t left = uint64_t(info->map_length) * entry_bytes;
    const size_t chunk = kBlockBytes / entry_bytes * entry_bytes;
    while (left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk));
        if (in.ensure(want) < want) return false;
        visit(context, in.p, want / entry_bytes, TGA_VISIT_MAP, in.pos);
        in.advance(want);
        left -= want;
    }
    return true;
}

// The stored pixels, walked.
void walk_pixels(Input &in, TgaInfo *info, TgaPixelVisitor visit, void *context) {
    const unsigned bpp = tga_pixel_bytes(info->depth);
    const uint64_t total = uint64_t(info->width) * info->height;
    const uint64_t need = total * bpp;
    if (info->image_type < 9) {
        if (in.sized && !visit) {
            const uint64_t present = std::min(need, in.size - std::min(in.size, in.pos));
            info->pixels_present = present / bpp;
            in.skip(present);
        } else {
            uint64_t left = need;
            const size_t chunk = kBlockBytes / bpp * bpp;
            while (left > 0) {
                const size_t want = size_t(std::min<uint64_t>(left, chunk));
                const size_t got = std::min(in.ensure(want), want);
                if (got == 0) break;
                const size_t pixels = got / bpp;
                if (visit && pixels > 0) visit(context, in.p, pixels, TGA_VISIT_PIXELS, in.pos);
                info->pixels_present += pixels;
                in.advance(got);
                left -= got;
                if (got < want) break;
            }
        }
        info->complete = info->pixels_present == total;
        info->data_end = in.pos;
        return;
    }
    uint64_t i = 0;
    const unsigned w = info->width;
    while (i < total) {
        if (in.ensure(1) == 0) break;
        const uint64_t at = in.pos;
        const unsigned header = *in.p;
        in.advance(1);
        const unsigned n = (header & 0x7Fu) + 1;
        const bool run = (header & 0x80u) != 0;
        if (i % w + n > w) {
            if (info->row_crossings++ == 0) info->first_crossing = at;
        }
        const uint64_t placed = std::min<uint64_t>(n, total - i);
        // the bytes of the pixels placed; a raw packet's pixels past the
        // image's end are part of the data but not needed
        const size_t bytes = run ? bpp : size_t(n) * bpp;
        const size_t need = run ? bpp : size_t(placed) * bpp;
        const size_t got = std::min(in.ensure(bytes), bytes);
        if (got < need) {
            const size_t whole = got / bpp;
            if (visit && whole > 0) visit(context, in.p, whole, TGA_VISIT_PIXELS, in.pos);
            if (!run) info->pixels_present += whole;
            in.advance(got);
            break;
        }
        if (visit) visit(context, in.p, size_t(placed), run ? TGA_VISIT_RUN : TGA_VISIT_PIXELS, in.pos);
        info->pixels_present += placed;
        in.advance(got);
        i += n;
    }
    info->complete = i >= total;
    info->data_end = in.pos;
}

// The developer directory: its count and the parts it names.
void read_developer(Input &in, TgaInfo *info, std::vector<std::pair<uint64_t, uint64_t>> &parts) {
    const uint64_t at = info->meta.footer.developer_offset;
    const uint64_t footer_at = in.size - TGA_FOOTER_SIZE;
    uint8_t count[2];
    if (at < 18 || at > footer_at || footer_at - at < 2 || !in.read_at(at, count, 2)) return;
    const unsigned n = le16(count);
    if ((footer_at - at - 2) / 10 < n) return;
    info->developer_read = 1;
    info->developer_tags = n;
    parts.emplace_back(at, at + 2 + uint64_t(n) * 10);
    uint8_t tag[10];
    for (unsigned k = 0; k < n; ++k) {
        if (!in.read_at(at + 2 + uint64_t(k) * 10, tag, 10)) return;
        const uint64_t offset = le32(tag + 2), size = le32(tag + 6);
        if (size > 0) parts.emplace_back(offset, offset + size);
    }
}

// What follows the pixel data: the TGA 2.0 parts, and the bytes no part
// covers.
void read_trailer(Input &in, TgaInfo *info) {
    in.drain();
    info->file_size = in.size;
    tga_read_meta_at(read_at, &in, in.size, &info->meta);
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    const TgaMeta &m = info->meta;
    if (m.has_footer) {
        parts.emplace_back(in.size - TGA_FOOTER_SIZE, in.size);
        if (m.has_extension) {
            const uint64_t e = m.footer.extension_offset;
            parts.emplace_back(e, e + TGA_EXTENSION_SIZE);
            const uint64_t bpp = tga_pixel_bytes(info->depth);
            if (m.has_stamp) {
                const uint64_t s = m.ext.postage_stamp_offset;
                parts.emplace_back(s, s + 2 + uint64_t(m.stamp_width) * m.stamp_height * bpp);
            }
            if (m.ext.scan_line_offset)
                parts.emplace_back(m.ext.scan_line_offset, m.ext.scan_line_offset + 4 * uint64_t(info->height));
            if (m.ext.color_correction_offset)
                parts.emplace_back(m.ext.color_correction_offset, m.ext.color_correction_offset + 2048);
        }
        if (m.footer.developer_offset) read_developer(in, info, parts);
    } else if (in.size >= 16) {
        // a footer's signature, damaged: the words without the rest
        uint8_t last[64];
        const size_t n = size_t(std::min<uint64_t>(in.size, sizeof last));
        if (in.read_at(in.size - n, last, n)) {
            static const char words[] = "TRUEVISION-XFILE";
            const uint8_t *hit = std::search(last, last + n, words, words + 16);
            info->damaged_signature = hit != last + n;
        }
    }
    std::sort(parts.begin(), parts.end());
    uint64_t at = info->data_end;  // the first byte not yet accounted for
    for (const auto &part : parts) {
        if (at >= in.size) break;
        if (part.first > at) {
            const uint64_t gap_end = std::min(part.first, in.size);
            if (info->unaccounted == 0) info->first_unaccounted = at;
            info->unaccounted += gap_end - at;
        }
        at = std::max(at, part.second);
    }
    if (at < in.size) {
        if (info->unaccounted == 0) info->first_unaccounted = at;
        info->unaccounted += in.size - at;
    }
}

int describe(Input &in, TgaInfo *info, TgaPixelVisitor visit, void *context) {
    std::memset(info, 0, sizeof *info);
    clear_error_detail();
    if (!in.memory) {
        in.block = static_cast<uint8_t *>(buffer_alloc(kBlockBytes));
        if (!in.block) return fail(TGA_ERR_NO_MEMORY);
        in.p = in.e = in.block;
    }
    in.start_tail();  // a stream's last bytes may hold a footer, however short it is
    uint8_t h[18];
    if (in.read(h, 18) != 18) return fail(TGA_ERR_HEADER);
    info->id_length = h[0];
    info->map_type = h[1];
    info->image_type = h[2];
    info->first_entry = le16(h + 3);
    info->map_length = le16(h + 5);
    info->entry_size = h[7];
    info->x_origin = le16(h + 8);
    info->y_origin = le16(h + 10);
    info->width = le16(h + 12);
    info->height = le16(h + 14);
    info->depth = h[16];
    info->descriptor = h[17];
    // the reader's checks, in its order
    char detail[160];
    const int problem = tga_header_problem(h, detail, sizeof detail);
    if (problem == TGA_ERR_ZERO_SIZE) return fail(TGA_ERR_ZERO_SIZE);
    info->id_present = unsigned(in.read(info->id, info->id_length));
    if (info->id_present < info->id_length && !in.sized) return fail(TGA_ERR_EOF);
    if (problem != TGA_ERR_NONE) {
        if (*detail) set_error_detail("%s", detail);
        return fail(problem);
    }
    if (info->map_type != 0) {
        const unsigned entry_bytes = (info->entry_size + 7) / 8;
        const uint64_t bytes = uint64_t(info->map_length) * entry_bytes;
        const bool read = visit && entry_bytes != 0 ? visit_map(in, info, entry_bytes, visit, context)
                                                    : in.skip(bytes) == bytes;
        if (!read) return fail(TGA_ERR_COLORMAP_READ);
    }
    info->data_offset = in.pos;
    // as the reader: a file may not declare much more than its data holds
    const unsigned bpp = tga_pixel_bytes(info->depth);
    const bool rle = info->image_type >= 9;
    if (in.sized) {
        const uint64_t left = in.size - std::min(in.size, in.pos);
        if (!data_check(info->width, info->height, bpp * 8, data_most_pixels(left, bpp, rle), left)) return 0;
    }
    walk_pixels(in, info, visit, context);
    if (!in.sized && !info->complete) {
        // a stream that ended: what came is all it holds
        const uint64_t left = info->data_end - info->data_offset;
        if (!data_check(info->width, info->height, bpp * 8, data_most_pixels(left, bpp, rle), left)) return 0;
    }
    read_trailer(in, info);
    if (in.io_error) return fail(TGA_ERR_READ);
    return 1;
}

}  // namespace

extern "C" {

unsigned tga_pixel_bytes(unsigned depth) { return depth == 0 ? 1 : (depth + 7) / 8; }

int tga_info_stream(FILE *stream, TgaInfo *info, TgaPixelVisitor visit, void *context) {
    if (!stream) {
        std::memset(info, 0, sizeof *info);
        return fail(TGA_ERR_OPEN);
    }
    Input in;
    struct stat st;
    const off_t at = fileno(stream) >= 0 ? ftello(stream) : off_t(-1);
    if (at >= 0 && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
        // a regular file is read at the offsets that matter
        in.fd = fileno(stream);
        in.size = uint64_t(st.st_size);
        in.sized = true;
        in.pos = uint64_t(at);
    } else {
        in.stream = stream;
    }
    return describe(in, info, visit, context);
}

int tga_info(const char *path, TgaInfo *info, TgaPixelVisitor visit, void *context) {
    std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::memset(info, 0, sizeof *info);
        if (path) set_error_detail("%s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    const int ok = tga_info_stream(f, info, visit, context);
    std::fclose(f);
    return ok;
}

int tga_info_memory(const void *data, size_t size, TgaInfo *info, TgaPixelVisitor visit, void *context) {
    Input in;
    in.memory = static_cast<const uint8_t *>(data);
    in.size = data ? size : 0;
    in.sized = true;
    in.p = in.memory;
    in.e = in.memory + in.size;
    return describe(in, info, visit, context);
}

}  // extern "C"
