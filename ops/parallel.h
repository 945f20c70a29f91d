// Data-parallel loops for the image kernels. The work of one loop starts and
// ends inside the call, so callers on the toolkit's event thread stay the
// only thread between calls.
#pragma once

#include <cstddef>
#include <functional>

// Runs task(k, worker) for every k in [0, tasks), spread over at most
// `workers` threads (the caller's included); worker is in [0, workers) and no
// two tasks run at once with the same worker number, so it can pick a
// per-thread scratch area. Returns when every task has finished. When a
// thread cannot be started its share runs on the others.
void parallel_for(size_t tasks, unsigned workers,
                  const std::function<void(size_t task, unsigned worker)> &task);
