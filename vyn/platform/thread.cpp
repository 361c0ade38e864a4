/*
 * Runs a function to completion on a thread with a chosen stack size, and edits the process
 * environment.
 */
#include "vyn/platform/thread.h"

#include <pthread.h>
#include <stdlib.h>

namespace {

struct ThreadCall {
    void (*fn)(void*);
    void* arg;
};

void* threadMain(void* p) {
    auto* call = static_cast<ThreadCall*>(p);
    call->fn(call->arg);
    return nullptr;
}

} // namespace

bool vynRunWithStack(std::size_t stackBytes, void (*fn)(void*), void* arg) noexcept {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (pthread_attr_setstacksize(&attr, stackBytes) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
    // The new thread reads this local through a pointer; it stays valid because the join below
    // holds this frame until that thread ends.
    ThreadCall call{fn, arg};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

bool vynSetEnv(const char* name, const char* value) noexcept {
    if (name == nullptr || *name == 0) return false;
    // The 1 makes setenv replace an existing value.
    return (value == nullptr ? unsetenv(name) : setenv(name, value, 1)) == 0;
}
