/*
 * Reports the calling thread's stack as a range from its lowest address to one past its highest,
 * leaving both outputs untouched on failure.
 */
#include "vyn/platform/stack.h"

#include <pthread.h>

bool vynThreadStackBounds(uintptr_t& low, uintptr_t& high) noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* addr = nullptr;
    size_t size = 0;
    bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size != 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    low = reinterpret_cast<uintptr_t>(addr);
    high = low + size;
    return true;
}
