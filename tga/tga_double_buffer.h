// Two blocks in turn: a second thread fills one while the calling thread
// writes the other, so that making the bytes hides behind writing them.
#ifndef PIXQUILL_TGA_DOUBLE_BUFFER_H
#define PIXQUILL_TGA_DOUBLE_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tga_detail {

enum class DoubleBufferResult { kNoThread, kWritten, kFailed };

// fill(block, &last) fills a block and returns its bytes, last telling that
// nothing follows; write(block, bytes) writes them and returns false on a
// failure, which stops the filling. The blocks are filled in turn from the
// first. kNoThread: no thread could start and nothing was filled.
template <class Fill, class Write>
DoubleBufferResult write_double_buffered(uint8_t *first, uint8_t *second, Fill fill, Write write) {
    struct Slot {
        uint8_t *p;
        size_t bytes = 0;
        bool ready = false, last = false;
    } slots[2] = {{first}, {second}};
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread filler;
    try {
        filler = std::thread([&] {
            for (int k = 0;; k ^= 1) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return stop || !slots[k].ready; });
                    if (stop) return;
                }
                bool last = false;
                const size_t bytes = fill(slots[k].p, &last);
                {
                    std::lock_guard<std::mutex> lock(m);
                    slots[k].bytes = bytes;
                    slots[k].last = last;
                    slots[k].ready = true;
                }
                cv.notify_all();
                if (last) return;
            }
        });
    } catch (...) {
        return DoubleBufferResult::kNoThread;
    }
    bool ok = true;
    for (int k = 0;; k ^= 1) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return slots[k].ready; });
            slot = slots[k];
        }
        ok = write(slot.p, slot.bytes);
        {
            std::lock_guard<std::mutex> lock(m);
            slots[k].ready = false;
            stop = !ok;
        }
        cv.notify_all();
        if (!ok || slot.last) break;
    }
    filler.join();
    return ok ? DoubleBufferResult::kWritten : DoubleBufferResult::kFailed;
}

}  // namespace tga_detail

#endif
