#include "ops/parallel.h"

#include "ops/kernel_options.h"

#include <atomic>

#if defined(__linux__)
#include <sched.h>
#endif
#include <exception>
#include <thread>
#include <vector>

namespace {

// The processors this process may run on (a process pinned to two of them
// gets two threads), or every processor the system reports.
unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

unsigned KernelOptions::thread_count() const {
    unsigned n = threads;
    if (n == 0) n = usable_processors();
    return n == 0 ? 1 : n;
}

void parallel_for(size_t tasks, unsigned workers,
                  const std::function<void(size_t, unsigned)> &task) {
    if (workers > tasks) workers = unsigned(tasks);
    if (workers <= 1) {
        for (size_t k = 0; k < tasks; ++k) task(k, 0);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&](unsigned worker) {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(k, worker);
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers - 1);
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(run, t);
    } catch (const std::exception &) {
        // fewer threads: the tasks are taken from a shared counter anyway
    }
    run(0);
    for (std::thread &t : threads) t.join();
}
