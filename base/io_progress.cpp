// The progress hook of long reads and writes, and the request to stop them.
#include "base/io_progress.h"

#include <atomic>
#include <thread>

namespace {
IoProgressHook hook = nullptr;
void *hook_context = nullptr;
std::thread::id hook_thread;
std::atomic<bool> cancel_requested{false};
}  // namespace

extern "C" {

void set_io_progress_hook(IoProgressHook h, void *context) {
    hook = h;
    hook_context = context;
    hook_thread = std::this_thread::get_id();
}

int report_io_progress(double done) {
    if (hook && std::this_thread::get_id() == hook_thread) hook(hook_context, done);
    return io_cancelled();
}

void set_io_cancelled(int cancelled) { cancel_requested.store(cancelled != 0, std::memory_order_relaxed); }

int io_cancelled(void) { return cancel_requested.load(std::memory_order_relaxed) ? 1 : 0; }

}  // extern "C"
