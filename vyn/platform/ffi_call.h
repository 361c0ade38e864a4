#pragma once

// Calls into foreign code by address
//
// A foreign call hands every argument over as one pointer-sized integer word, except
// floating-point numbers, which travel as float or double (on x86-64 they go in vector
// registers, where no integer word can reach them). The result is the whole integer
// return register; a function returning a narrower type leaves its upper bits as the
// callee left them, so callers narrow the result themselves.
//
// The call is guarded: a C++ exception thrown through it, or a SIGSEGV, SIGBUS, SIGFPE
// or SIGILL raised on the calling thread while it runs, ends the call with the result
// 0 and the process, the calling thread and the caller's state usable. The guard's
// signal handlers are installed when the first guarded call of the process starts and
// the previous handlers are put back when the last one ends (or the last hold, see
// VynForeignGuardHold); while installed, a fault
// on a thread that is not inside a guarded call goes on to the handler that was there
// before (or the default action). A callee that corrupts memory before it faults, or
// leaves locks taken, is beyond what any guard can repair.

#include <cstddef>
#include <cstdint>

struct VynForeignArg {
    enum Kind : uint8_t { kWord, kFloat, kDouble };
    Kind kind = kWord;
    union {
        uintptr_t word = 0;
        float f;
        double d;
    };

    static VynForeignArg ofWord(uintptr_t w) {
        VynForeignArg a;
        a.word = w;
        return a;
    }
    static VynForeignArg ofFloat(float v) {
        VynForeignArg a;
        a.kind = kFloat;
        a.f = v;
        return a;
    }
    static VynForeignArg ofDouble(double v) {
        VynForeignArg a;
        a.kind = kDouble;
        a.d = v;
        return a;
    }
};

enum class VynForeignOutcome {
    kReturned,
    // A null address, a signal raised by the callee, or arguments the call interface
    // refused.
    kFault,
    kException,
};

// Calls fn with the n arguments; result is 0 unless the function returned. errno is
// set to the calling thread's last error before the call and becomes the last error
// after it, so a function that reports failure through errno is seen by
// vynLastError() (see syserror.h); a call that did not return leaves EFAULT there.
VynForeignOutcome vynForeignCall(void* fn, const VynForeignArg* args, unsigned n,
                                 uintptr_t& result) noexcept;

// Runs body(context) under the same guard. The body must own nothing that needs a
// destructor when it is left by a fault.
VynForeignOutcome vynRunGuarded(void (*body)(void*), void* context) noexcept;

// Copies n bytes between possibly overlapping areas under the guard; false (and the
// last error EFAULT) when an address was not readable or writable.
bool vynGuardedMove(void* dst, const void* src, std::size_t n) noexcept;

// Keeps the guard's handlers in place between the guarded calls of the current thread
// while it lives (a script run makes its foreign calls under one): the first call
// installs them, the end of the outermost hold puts the previous handlers back. A
// handler someone else installs meanwhile takes over the faults of the hold's later
// calls, and stays when the hold ends.
class VynForeignGuardHold {
  public:
    VynForeignGuardHold() noexcept;
    ~VynForeignGuardHold();
    VynForeignGuardHold(const VynForeignGuardHold&) = delete;
    VynForeignGuardHold& operator=(const VynForeignGuardHold&) = delete;
};

// How many guarded calls are running in the process, holds with installed handlers
// counted as one (for tests: 0 means the previous signal handlers are in place).
unsigned vynForeignCallsActive() noexcept;
