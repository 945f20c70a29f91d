// The main window's title: which file is open, whether it has unsaved
// changes, the zoom, and the progress of a long operation.
#include <string>

#include "app/commands.h"
#include "view/image_view.h"

namespace {
std::string base_name(const std::string &path) {
    // A name with no slash comes back whole; otherwise what follows the last slash, so "a/b.tga"
    // gives "b.tga".
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string window_title(const ImageView &view, const char *step, int percent) {
    if (!view.has_pixels()) return "pixquill";
    // The path last saved to wins over the one loaded from.
    std::string file = !view.saved_to().empty() ? view.saved_to() : view.loaded_from();
    std::string title = file.empty() ? std::string("untitled") : base_name(file);
    if (view.unsaved_changes()) title += "*";
    Zoom z = view.zoom();
    // Adding half the divisor rounds to the nearest percent: 2/3 gives (200 + 1) / 3 = 67. Equal
    // factors show no zoom.
    if (z.mul != z.div) title += " (" + std::to_string((100 * z.mul + z.div / 2) / z.div) + "%)";
    title += " - pixquill";
    return step ? progress_title(title, step, percent) : title;
}

// Takes the program's name off the end, puts the step there and adds the name back: "a.tga -
// pixquill" at 40 becomes "a.tga - Scale Up 40% - pixquill". The bare title "pixquill" leaves no
// stem, hence no leading dash.
std::string progress_title(const std::string &title, const char *step, int percent) {
    static const std::string suffix = " - pixquill";
    std::string stem = title;
    if (stem.size() >= suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.erase(stem.size() - suffix.size());
    else if (stem == "pixquill")
        stem.clear();
    std::string shown = std::string(step) + " " + std::to_string(percent) + "%";
    return (stem.empty() ? shown : stem + " - " + shown) + suffix;
}

void show_title(const ImageView &view) {
    if (main_window == nullptr) return;
    const std::string title = window_title(view);
    const char *now = main_window->label();
    // An unchanged title is not set again.
    if (now == nullptr || title != now) main_window->copy_label(title.c_str());
}
