/* The process-wide status callback: one (callback, user data) pair read and
   replaced under a mutex, so pool threads always see a consistent pair. */
#include <mutex>

#include "rudari_internal.h"

namespace {

struct StatusPair {
    std::mutex mutex;
    StatusCallback callback = nullptr;
    void *userData = nullptr;
};

StatusPair &Status() {
    static StatusPair *pair = new StatusPair;
    return *pair;
}

}  // namespace

ZZV_API(StatusCallback) KrnGetStatusCallback(void **userData) {
    StatusPair &s = Status();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (userData) *userData = s.userData;
    return s.callback;
}

ZZV_API(int32_t) KrnSwapStatusCallback(StatusCallback callback, void *userData, StatusCallback *oldCallback,
                                       void **oldUserData) {
    StatusPair &s = Status();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (oldCallback) *oldCallback = s.callback;
    if (oldUserData) *oldUserData = s.userData;
    s.callback = callback;
    s.userData = userData;
    return ZZV_SUCCESS;
}
