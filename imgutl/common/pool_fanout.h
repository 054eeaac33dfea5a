/* Pool items that queue each other: the caller queues a few, and each item
   that starts queues a few more, so that the wake-ups of the pool's threads
   spread over the threads already running (the band pool, the shared row
   walk). */
#pragma once

#include <stdint.h>

#include <mutex>

#include "rudari.h"

namespace zzv {

/* Items each starting item queues, and the caller first. */
constexpr int32_t kPoolFanOut = 2;

/* Queues up to kPoolFanOut items (item, context) out of `unqueued` while
   work is left, with `lock` released meanwhile. An item the pool refuses
   leaves its work to the items already running (and to the caller), and no
   item is queued after it. */
inline void QueuePoolItems(int32_t &unqueued, bool workLeft, KrnWorkItem item, void *context,
                           std::unique_lock<std::mutex> &lock) {
    int32_t k = workLeft ? (unqueued < kPoolFanOut ? unqueued : kPoolFanOut) : 0;
    if (k <= 0) return;
    unqueued -= k;
    lock.unlock();
    bool refused = false;
    for (; k > 0 && !refused; --k) refused = VXThreadPool::QueueUserWorkItem(item, context, 0) != 1;
    lock.lock();
    if (refused) unqueued = 0;
}

}  // namespace zzv
