// Files dropped on the main window: the drag-and-drop events the main window
// takes, the text/uri-list they carry, and the load that follows.
#include <FL/Fl.H>
#include <sys/stat.h>

#include <string>

#include "app/commands.h"
#include "view/image_view.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 && (lo = hex_digit(s[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The path of one uri-list entry: a file: URI without its host, or a plain
// path; empty for another scheme. Still percent-encoded.
std::string entry_path(const std::string &entry) {
    if (entry.compare(0, 5, "file:") != 0) return entry[0] == '/' ? entry : std::string();
    std::string rest = entry.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);  // file://host/path: the host is this machine
        if (slash == std::string::npos) return std::string();
        rest = rest.substr(slash);
    }
    return rest;
}

// The first entry of the list, before decoding.
std::string first_entry(const char *uri_list) {
    std::string text = uri_list ? uri_list : "";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::string path = entry_path(line);
        if (!path.empty()) return path;
    }
    return std::string();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string pending;  // the dropped file, loaded once the drop's events are over

// The view is looked up when the load runs: it may be gone by then.
void load_pending(void *) {
    std::string name;
    name.swap(pending);
    ImageView *view = main_window && main_window->children() > 0 ? dynamic_cast<ImageView *>(main_window->child(0)) : nullptr;
    if (view && !name.empty()) load_dropped_file(view, name.c_str());
}

}  // namespace

std::string dropped_file(const char *uri_list) {
    std::string name = percent_decoded(first_entry(uri_list));
    // no file's name holds a NUL byte: cut there it would name another file
    if (name.find('\0') != std::string::npos) return std::string();
    return name;
}

int drop_event(Fl_Window &window, int event) {
    switch (event) {
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE:
        // while a dialog is open the main window takes nothing
        if (Fl::modal() != nullptr && Fl::modal() != &window) return 0;
        Fl::belowmouse(&window);  // the drop's text comes to the widget below the mouse
        return 1;
    case FL_DND_LEAVE:
        return 1;
    case FL_PASTE: {
        ImageView *view = window.children() > 0 ? dynamic_cast<ImageView *>(window.child(0)) : nullptr;
        std::string name = dropped_file(Fl::event_text());
        // a toolkit may have decoded the list already: a name that only
        // exists as it came is taken as it came
        std::string raw = first_entry(Fl::event_text());
        if (!exists(name) && exists(raw)) name = raw;
        if (view == nullptr || name.empty()) return 1;
        // the load (and any question it asks) runs after the drop is answered
        pending = name;
        Fl::remove_timeout(load_pending);
        Fl::add_timeout(0.0, load_pending);
        return 1;
    }
    default:
        return 0;
    }
}
