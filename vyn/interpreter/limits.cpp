/*
 * A helper thread sleeps until the end time or the destructor's signal, and only the timeout stops
 * the interpreter.
 */
#include "vyn/interpreter/limits.h"

#include <chrono>

#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"

VynDeadline::VynDeadline(VynInterpreter& interp, uint64_t milliseconds) {
    if (milliseconds == 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    _watch = std::thread([this, &interp, end] {
        std::unique_lock<std::mutex> guard(_lock);
        // The predicate ignores spurious wakes and catches a _done set before the wait began.
        if (!_wake.wait_until(guard, end, [this] { return _done; }))
            interp.stopForLimit(kVynMsgTimeLimit);
    });
}

VynDeadline::~VynDeadline() {
    if (!_watch.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _done = true;
    }
    _wake.notify_one();
    // Joined with _lock released, since the thread must retake it to leave wait_until.
    _watch.join();
}
