// The bytes of one input for a reader that parses as it goes: a file image
// in memory, or a stream read in blocks. A bounded stream (a pipe, or a
// descriptor that the next reader goes on with) is never read past what the
// reader says the data holds at least, so that what follows the image stays
// in the stream; any other stream is read ahead a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class ByteSource {
public:
    ByteSource(const unsigned char *data, size_t size);
    ByteSource(std::FILE *stream, bool bounded);

    // The next byte, or -1 at the end of the data (or on a read error).
    // at_least: how many bytes the data holds at least from here on, this
    // one included, as the format tells it; a bounded stream reads no more
    // at once.
    int get(uint64_t at_least = 1) {
        if (pos_ == end_ && !fill(at_least)) return -1;
        ++taken_;
        return *pos_++;
    }

    // Copies n bytes to out; the count copied, below n only at the end of
    // the data or on an error. Reads nothing past them from a bounded stream.
    size_t read(unsigned char *out, size_t n);

    // The bytes left from here when they can be known without reading them
    // (memory; a stream that seeks, such as a regular file).
    bool left(uint64_t &bytes);

    // The bytes taken so far.
    uint64_t taken() const { return taken_; }

    bool failed() const { return failed_; }

private:
    bool fill(uint64_t at_least);

    const unsigned char *pos_ = nullptr, *end_ = nullptr;
    std::FILE *stream_ = nullptr;
    bool bounded_ = false;
    bool failed_ = false;
    bool ended_ = false;
    uint64_t taken_ = 0;
    std::vector<unsigned char> block_;
};
