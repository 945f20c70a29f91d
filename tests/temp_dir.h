// A fresh temporary folder for a test, removed with everything in it at the
// end (a folder the test made read-only is made writable first).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    // under $TMPDIR where that is set
    TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "pixquill-test-XXXXXX").string();
        if (mkdtemp(&pattern[0])) path_ = pattern;
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        if (path_.empty()) return;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of name inside the folder.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string operator/(const std::string &name) const { return file(name); }
    // Every entry of the folder but . and ..
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(path_, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }

private:
    std::string path_;
};
