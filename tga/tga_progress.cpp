// The codec's progress hook.
#include "tga/tga_progress.h"

#include <atomic>
#include <thread>

namespace {
TgaProgressHook hook = nullptr;
void *hook_context = nullptr;
std::thread::id hook_thread;
}  // namespace

extern "C" {

// Each call replaces hook, context and thread together, so the last thread to call this is the one
// whose reports get through.
void tga_set_progress_hook(TgaProgressHook h, void *context) {
    hook = h;
    hook_context = context;
    hook_thread = std::this_thread::get_id();
}

void tga_report_progress(double done) {
    if (hook && std::this_thread::get_id() == hook_thread) hook(hook_context, done);
}

}  // extern "C"
