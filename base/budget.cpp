// The memory budget: how much the process may still allocate, from the
// machine's available memory, the cgroup's limit and the resource limits, or
// from a limit the user set; checked before every image-sized allocation so
// that a refusal comes at once instead of the out-of-memory killer later.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <atomic>

#include "base/error.h"
#include "base/budget.h"

namespace {

uint64_t set_limit = 0;
const char *set_source = nullptr;

// Reads at most size - 1 bytes of a small file into buf, zero-terminated.
bool read_small_file(const char *path, char *buf, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n <= 0) break;
        used += size_t(n);
    }
    close(fd);
    buf[used] = '\0';
    return used > 0;
}

// The number after "key" in a /proc file of "Key:   value kB" lines, in
// bytes; false when the key is not there.
bool proc_field_kib(const char *text, const char *key, uint64_t &bytes) {
    const size_t n = std::strlen(key);
    for (const char *line = text; line && *line; line = std::strchr(line, '\n'), line = line ? line + 1 : nullptr) {
        if (std::strncmp(line, key, n) != 0) continue;
        bytes = std::strtoull(line + n, nullptr, 10) * 1024;
        return true;
    }
    return false;
}

// The number of a "key value" line of a cgroup's memory.stat; false when
// the key is not there.
bool stat_field(const char *text, const char *key, uint64_t &value) {
    const size_t n = std::strlen(key);
    for (const char *line = text; line && *line; line = std::strchr(line, '\n'), line = line ? line + 1 : nullptr) {
        if (std::strncmp(line, key, n) != 0 || line[n] != ' ') continue;
        value = std::strtoull(line + n + 1, nullptr, 10);
        return true;
    }
    return false;
}

struct Budget {
    uint64_t bytes = UINT64_MAX;
    const char *source = "no limit";
    void lower(uint64_t b, const char *s) {
        if (b < bytes) {
            bytes = b;
            source = s;
        }
    }
};

// What the memory limit leaves in the cgroup at path (relative to the
// hierarchy's root) and every cgroup above it: memory.max less
// memory.current in the unified hierarchy, memory.limit_in_bytes less
// memory.usage_in_bytes in the older memory controller, the usage less the
// inactive file pages of memory.stat (inactive_key).
void cgroup_limits_from(Budget &budget, const char *root, const char *path, size_t path_len, const char *max_file,
                        const char *current_file, const char *inactive_key) {
    char dir[1024];
    const size_t root_len = std::strlen(root);
    if (root_len + path_len + 1 >= sizeof dir) return;
    std::memcpy(dir, root, root_len);
    std::memcpy(dir + root_len, path, path_len);
    dir[root_len + path_len] = '\0';
    for (;;) {
        char file[1100], value[64];
        std::snprintf(file, sizeof file, "%s/%s", dir, max_file);
        if (read_small_file(file, value, sizeof value) && value[0] >= '0' && value[0] <= '9') {
            const uint64_t max = std::strtoull(value, nullptr, 10);
            std::snprintf(file, sizeof file, "%s/%s", dir, current_file);
            uint64_t current = 0;
            if (read_small_file(file, value, sizeof value)) current = std::strtoull(value, nullptr, 10);
            // file pages on the inactive list are what the kernel drops
            // first when the cgroup needs memory: not counted as used, as
            // the kernel's and container tools' working set does
            std::snprintf(file, sizeof file, "%s/memory.stat", dir);
            char stat[16384];
            uint64_t inactive = 0;
            if (read_small_file(file, stat, sizeof stat) && stat_field(stat, inactive_key, inactive))
                current = current > inactive ? current - inactive : 0;
            budget.lower(max > current ? max - current : 0, "the cgroup's memory limit");
        }
        if (std::strlen(dir) <= root_len) break;
        char *slash = std::strrchr(dir, '/');
        if (!slash || size_t(slash - dir) < root_len) break;
        *slash = '\0';
    }
}

void cgroup_limits(Budget &budget) {
    char text[4096];
    if (!read_small_file("/proc/self/cgroup", text, sizeof text)) return;
    for (const char *line = text; *line;) {
        const char *end = std::strchr(line, '\n');
        const size_t len = end ? size_t(end - line) : std::strlen(line);
        // "hierarchy:controllers:path"
        const char *c1 = static_cast<const char *>(std::memchr(line, ':', len));
        const char *c2 = c1 ? static_cast<const char *>(std::memchr(c1 + 1, ':', len - size_t(c1 + 1 - line))) : nullptr;
        if (c2) {
            const char *path = c2 + 1;
            const size_t path_len = len - size_t(path - line);
            const std::string_view controllers(c1 + 1, size_t(c2 - c1 - 1));
            if (controllers.empty() && c1 - line == 1 && line[0] == '0') {
                for (const char *root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                    char probe[64];
                    std::snprintf(probe, sizeof probe, "%s/cgroup.controllers", root);
                    if (access(probe, F_OK) != 0) continue;
                    cgroup_limits_from(budget, root, path, path_len, "memory.max", "memory.current", "inactive_file");
                    break;
                }
            } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                       controllers.find(",memory") != std::string_view::npos) {
                cgroup_limits_from(budget, "/sys/fs/cgroup/memory", path, path_len, "memory.limit_in_bytes",
                                   "memory.usage_in_bytes", "total_inactive_file");
            }
        }
        if (!end) break;
        line = end + 1;
    }
}

// What a resource limit leaves beyond what the process uses (a field of
// /proc/self/status).
void rlimit_left(Budget &budget, int resource, const char *status, const char *field, const char *name) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    uint64_t used = 0;
    if (status) proc_field_kib(status, field, used);
    const uint64_t limit = uint64_t(rl.rlim_cur);
    budget.lower(limit > used ? limit - used : 0, name);
}

// The limit the user set (0: none), and its name.
uint64_t user_limit(const char *&source) {
    if (set_limit != 0) {
        source = set_source;
        return set_limit;
    }
    uint64_t limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (!env || !parse_size(env, &limit)) return 0;
    source = "PIXQUILL_MEMORY_LIMIT";
    return limit;
}

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

// Below this a need is not checked against the machine's own limits, whose
// files cost more to read than such a block is worth.
constexpr uint64_t kSmallNeed = uint64_t(1) << 20;

Budget current_budget() {
    Budget budget;
    const char *source = nullptr;
    const uint64_t limit = user_limit(source);
    if (limit != 0) {
        const uint64_t live = alloc_live_bytes();
        budget.lower(limit > live ? limit - live : 0, source);
        return budget;
    }
    char text[8192];
    uint64_t available = 0;
    if (read_small_file("/proc/meminfo", text, sizeof text) && proc_field_kib(text, "MemAvailable:", available))
        budget.lower(available, "the machine's available memory");
    cgroup_limits(budget);
    const bool have_status = read_small_file("/proc/self/status", text, sizeof text);
    rlimit_left(budget, RLIMIT_AS, have_status ? text : nullptr, "VmSize:", "RLIMIT_AS");
    rlimit_left(budget, RLIMIT_DATA, have_status ? text : nullptr, "VmData:", "RLIMIT_DATA");
    return budget;
}

}  // namespace

extern "C" {

void memory_held_grows(size_t bytes) {
    const size_t now = live_bytes.fetch_add(bytes) + bytes;
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void memory_held_shrinks(size_t bytes) {
    size_t live = live_bytes.load();
    while (!live_bytes.compare_exchange_weak(live, live > bytes ? live - bytes : 0)) {
    }
}

size_t alloc_live_bytes(void) { return live_bytes.load(); }

size_t alloc_peak_bytes(void) { return peak_bytes.load(); }

void alloc_reset_peak_bytes(void) { peak_bytes.store(live_bytes.load()); }

uint64_t memory_available(const char **source) {
    const Budget b = current_budget();
    if (source) *source = b.source;
    return b.bytes;
}

int memory_check(uint64_t need) {
    clear_error_detail();
    const char *source = nullptr;
    if (need < kSmallNeed && user_limit(source) == 0) return 1;
    const Budget b = current_budget();
    if (need <= b.bytes) return 1;
    char needed[32], available[32];
    format_size(need, needed, sizeof needed);
    format_size(b.bytes, available, sizeof available);
    if (std::strcmp(needed, available) == 0) {
        // the two round to one figure: then the bytes, so that the need
        // never reads as no more than what is there
        std::snprintf(needed, sizeof needed, "%llu bytes", static_cast<unsigned long long>(need));
        std::snprintf(available, sizeof available, "%llu bytes", static_cast<unsigned long long>(b.bytes));
    }
    set_error_detail("needs %s, only %s available (%s)", needed, available, b.source);
    tga_last_error = TGA_ERR_NO_MEMORY;
    return 0;
}

void set_memory_limit(uint64_t bytes, const char *source) {
    set_limit = bytes;
    set_source = source ? source : "the memory limit";
}

int parse_size(const char *text, uint64_t *bytes) {
    if (!text || *text < '0' || *text > '9') return 0;
    uint64_t v = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned d = unsigned(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    unsigned shift = 0;
    switch (*p) {
    case '\0': break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: return 0;
    }
    if (*p != '\0' && p[1] != '\0') return 0;
    if (v == 0 || v > (UINT64_MAX >> shift)) return 0;
    *bytes = v << shift;
    return 1;
}

void format_size(uint64_t bytes, char *text, size_t size) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        std::snprintf(text, size, "%llu byte%s", static_cast<unsigned long long>(bytes), bytes == 1 ? "" : "s");
        return;
    }
    double v = double(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    std::snprintf(text, size, "%.1f %s", v, units[u]);
}

}  // extern "C"
