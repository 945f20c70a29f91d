/*
 * Routes file names through one process-wide style function, or leaves them unchanged without one.
 */
#include "base/shown_name.h"

#include <atomic>

namespace {

std::atomic<NameStyle> g_style{nullptr};

}  // namespace

NameStyle set_name_style(NameStyle style) { return g_style.exchange(style); }

std::string shown_name(const std::string &name) {
    // Loaded once, so the null test and the call use the same pointer.
    const NameStyle style = g_style.load(std::memory_order_relaxed);
    return style ? style(name) : name;
}

std::string shown_name_quoted(const std::string &name) {
    const std::string shown = shown_name(name);
    return shown == name ? "'" + name + "'" : shown;
}
