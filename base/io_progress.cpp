// The progress hook of long reads and writes.
#include "base/io_progress.h"

#include <atomic>
#include <thread>

namespace {
IoProgressHook hook = nullptr;
void *hook_context = nullptr;
std::thread::id hook_thread;
}  // namespace

extern "C" {

void set_io_progress_hook(IoProgressHook h, void *context) {
    hook = h;
    hook_context = context;
    hook_thread = std::this_thread::get_id();
}

void report_io_progress(double done) {
    if (hook && std::this_thread::get_id() == hook_thread) hook(hook_context, done);
}

}  // extern "C"
