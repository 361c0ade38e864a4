#pragma once

// The wall-clock limit of an execution: a watchdog thread that stops the interpreter
// when the time is up, so that a script is stopped wherever it is (in a long native
// too, which tests isCancelled()).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class VynInterpreter;

class VynDeadline {
  public:
    // No thread for a limit of 0.
    VynDeadline(VynInterpreter& interp, uint64_t milliseconds);
    // Ends the watch (the execution is over).
    ~VynDeadline();
    VynDeadline(const VynDeadline&) = delete;
    VynDeadline& operator=(const VynDeadline&) = delete;

  private:
    std::mutex _lock;
    std::condition_variable _wake;
    bool _done = false;
    std::thread _watch;
};
