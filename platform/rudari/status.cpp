/* The status callback: one (callback, user data) pair per thread, so that
   callers on several threads never see, cancel or replace each other's
   callback. A thread starts with none. */
#include "rudari_internal.h"

namespace {

struct StatusPair {
    StatusCallback callback = nullptr;
    void *userData = nullptr;
};

thread_local StatusPair t_status;

}  // namespace

ZZV_API(StatusCallback) KrnGetStatusCallback(void **userData) {
    if (userData) *userData = t_status.userData;
    return t_status.callback;
}

ZZV_API(int32_t) KrnSwapStatusCallback(StatusCallback callback, void *userData, StatusCallback *oldCallback,
                                       void **oldUserData) {
    StatusPair &s = t_status;
    if (oldCallback) *oldCallback = s.callback;
    if (oldUserData) *oldUserData = s.userData;
    s.callback = callback;
    s.userData = userData;
    return ZZV_SUCCESS;
}
