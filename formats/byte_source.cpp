// Bytes for the readers that parse as they go.
#include "formats/byte_source.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

namespace {

// Both the most one fill asks of the stream and the fixed size of block_.
constexpr size_t kBlockBytes = size_t(64) << 10;

}  // namespace

// ended_ is set from the start, so neither fill nor read turns to the null stream_.
ByteSource::ByteSource(const unsigned char *data, size_t size) : pos_(data), end_(data + size), ended_(true) {}

ByteSource::ByteSource(std::FILE *stream, bool bounded) : stream_(stream), bounded_(bounded), ended_(!stream) {}

// Overwrites block_, so get calls it only once pos_ has reached end_. On a bounded stream an
// at_least of 0 becomes 1, since an fread of 0 bytes would pass for the end; 18 asks for 18 and
// 100000 for 65536.
bool ByteSource::fill(uint64_t at_least) {
    if (ended_) return false;
    const size_t want = bounded_ ? size_t(std::min<uint64_t>(std::max<uint64_t>(at_least, 1), kBlockBytes))
                                 : kBlockBytes;
    block_.resize(kBlockBytes);
    const size_t got = std::fread(block_.data(), 1, want, stream_);
    if (got == 0) {
        ended_ = true;
        failed_ = std::ferror(stream_) != 0;
        return false;
    }
    pos_ = block_.data();
    end_ = pos_ + got;
    return true;
}

size_t ByteSource::read(unsigned char *out, size_t n) {
    size_t done = std::min(n, size_t(end_ - pos_));
    if (done) std::memcpy(out, pos_, done);
    pos_ += done;
    // what is not held comes straight from the stream: never more than asked
    while (done < n && !ended_) {
        const size_t got = std::fread(out + done, 1, n - done, stream_);
        if (got == 0) {
            ended_ = true;
            failed_ = std::ferror(stream_) != 0;
            break;
        }
        done += got;
    }
    taken_ += done;
    return done;
}

bool ByteSource::left(uint64_t &bytes) {
    const uint64_t held = uint64_t(end_ - pos_);
    if (!stream_) {
        bytes = held;
        return true;
    }
    // The stream stands past the bytes still held, so these are added: with 100000 bytes, 65536
    // fetched and 10 taken, 65526 + 34464 = 99990 are left.
    const off_t here = ftello(stream_);
    if (here < 0 || fseeko(stream_, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(stream_);
    // Without its old place the stream would go on from the wrong byte, so this counts as a read
    // failure.
    if (fseeko(stream_, here, SEEK_SET) != 0) {
        failed_ = true;
        return false;
    }
    bytes = held + (end > here ? uint64_t(end - here) : 0);
    return true;
}
