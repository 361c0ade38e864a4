// Foreign calls through libffi, guarded by temporary signal handlers that jump back
// into the call when the callee faults.

#include "vyn/platform/ffi_call.h"

#include <ffi.h>
#include <setjmp.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "vyn/platform/syserror.h"

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr unsigned kSignalCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

// One guarded call of a thread; calls may nest when a callee calls back into the
// runtime, which calls out again.
struct GuardFrame {
    sigjmp_buf env;
    GuardFrame* outer;
};

// The innermost guarded call of this thread. Initial-exec storage: the handler reads it
// without calling into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* tActiveGuard = nullptr;

std::mutex gInstallLock;
// Guarded calls running, plus threads whose hold keeps the handlers in place.
unsigned gActiveCalls = 0;

// The current thread's holds (see VynForeignGuardHold) and whether one of its calls
// installed the handlers for them.
__attribute__((tls_model("initial-exec"))) thread_local unsigned tHolds = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool tHoldInstalled = false;
// The handlers found when the guard was installed; written only while the guard's own
// handlers are not in place.
struct sigaction gPrevious[kSignalCount];

int signalSlot(int sig) {
    for (unsigned i = 0; i < kSignalCount; ++i)
        if (kGuardedSignals[i] == sig) return static_cast<int>(i);
    return -1;
}

void onFault(int sig, siginfo_t* info, void* context) {
    if (GuardFrame* frame = tActiveGuard) siglongjmp(frame->env, 1);

    // Not a guarded call of this thread: the handler that was there before decides.
    int slot = signalSlot(sig);
    if (slot < 0) return;
    const struct sigaction& previous = gPrevious[slot];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // An ignored signal that was sent stays ignored; a fault an instruction caused
    // would only come back, so it takes the default action.
    if (previous.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) return;
    // The default action: reset it and let the fault happen again (a signal that was
    // sent rather than caused by an instruction is raised again).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool isGuardHandler(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == &onFault;
}

void enterGuard() {
    std::lock_guard<std::mutex> lock(gInstallLock);
    if (gActiveCalls++ != 0) return;
    struct sigaction guard = {};
    guard.sa_sigaction = &onFault;
    // Not blocked while it runs: the jump back leaves the thread's signal mask as the
    // call found it without saving and restoring the mask on every call.
    guard.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    for (unsigned i = 0; i < kSignalCount; ++i)
        sigaction(kGuardedSignals[i], &guard, &gPrevious[i]);
}

void leaveGuard() {
    std::lock_guard<std::mutex> lock(gInstallLock);
    if (--gActiveCalls != 0) return;
    for (unsigned i = 0; i < kSignalCount; ++i) {
        struct sigaction current = {};
        sigaction(kGuardedSignals[i], &gPrevious[i], &current);
        // Someone installed a handler of their own during the call: it stays.
        if (!isGuardHandler(current)) sigaction(kGuardedSignals[i], &current, nullptr);
    }
}

ffi_type* typeOf(const VynForeignArg& a) {
    switch (a.kind) {
    case VynForeignArg::kFloat:
        return &ffi_type_float;
    case VynForeignArg::kDouble:
        return &ffi_type_double;
    case VynForeignArg::kWord:
        break;
    }
    return &ffi_type_pointer;
}

const void* valueOf(const VynForeignArg& a) {
    switch (a.kind) {
    case VynForeignArg::kFloat:
        return &a.f;
    case VynForeignArg::kDouble:
        return &a.d;
    case VynForeignArg::kWord:
        break;
    }
    return &a.word;
}

constexpr unsigned kInlineArgs = 16;

// Call interfaces of the calls whose arguments are all words, prepared once: most calls
// are such calls.
struct WordInterfaces {
    ffi_type* types[kInlineArgs];
    ffi_cif cif[kInlineArgs + 1];
    bool ready[kInlineArgs + 1];

    WordInterfaces() {
        for (ffi_type*& t : types)
            t = &ffi_type_pointer;
        for (unsigned n = 0; n <= kInlineArgs; ++n)
            ready[n] =
                ffi_prep_cif(&cif[n], FFI_DEFAULT_ABI, n, &ffi_type_pointer, types) == FFI_OK;
    }
};

const ffi_cif* wordInterface(const VynForeignArg* args, unsigned n) {
    if (n > kInlineArgs) return nullptr;
    for (unsigned i = 0; i < n; ++i)
        if (args[i].kind != VynForeignArg::kWord) return nullptr;
    static const WordInterfaces interfaces;
    return interfaces.ready[n] ? &interfaces.cif[n] : nullptr;
}

struct PreparedCall {
    ffi_cif* cif;
    void* fn;
    void** values;
    ffi_arg returned;
};

// No local of its own: a fault leaves this frame without its epilogue, so nothing of
// it may need tidying (a sanitizer's marks around a local, for one).
void runPrepared(void* context) {
    auto* call = static_cast<PreparedCall*>(context);
    ffi_call(call->cif, FFI_FN(call->fn), &call->returned, call->values);
}

struct MoveRequest {
    void* dst;
    const void* src;
    std::size_t n;
};

void runMove(void* context) {
    auto* move = static_cast<MoveRequest*>(context);
    std::memmove(move->dst, move->src, move->n);
}

} // namespace

VynForeignOutcome vynRunGuarded(void (*body)(void*), void* context) noexcept {
    if (body == nullptr) return VynForeignOutcome::kFault;
    GuardFrame frame;
    frame.outer = tActiveGuard;
    volatile VynForeignOutcome outcome = VynForeignOutcome::kReturned;
    // Under a hold the handlers stay in place from the thread's first call to the end
    // of the hold: two system calls per signal and a lock saved on every call.
    const bool held = tHolds != 0;
    if (!held) {
        enterGuard();
    } else if (!tHoldInstalled) {
        enterGuard();
        tHoldInstalled = true;
    }
    errno = static_cast<int>(vynLastError());
    if (sigsetjmp(frame.env, 0) == 0) {
        tActiveGuard = &frame;
        try {
            body(context);
        } catch (...) {
            outcome = VynForeignOutcome::kException;
        }
    } else {
        outcome = VynForeignOutcome::kFault;
    }
    tActiveGuard = frame.outer;
    // A call that did not return tells why through the last error.
    vynSetLastError(outcome == VynForeignOutcome::kReturned ? static_cast<uint32_t>(errno)
                                                            : static_cast<uint32_t>(EFAULT));
    if (!held) leaveGuard();
    return outcome;
}

VynForeignOutcome vynForeignCall(void* fn, const VynForeignArg* args, unsigned n,
                                 uintptr_t& result) noexcept {
    result = 0;
    if (fn == nullptr || (n != 0 && args == nullptr)) {
        vynSetLastError(EFAULT);
        return VynForeignOutcome::kFault;
    }

    // Most calls have few arguments: no heap work for them.
    ffi_type* inlineTypes[kInlineArgs];
    void* inlineValues[kInlineArgs];
    std::vector<ffi_type*> manyTypes;
    std::vector<void*> manyValues;
    ffi_type** types = inlineTypes;
    void** values = inlineValues;
    try {
        if (n > kInlineArgs) {
            manyTypes.resize(n);
            manyValues.resize(n);
            types = manyTypes.data();
            values = manyValues.data();
        }
    } catch (...) {
        return VynForeignOutcome::kFault;
    }
    for (unsigned i = 0; i < n; ++i)
        values[i] = const_cast<void*>(valueOf(args[i]));
    ffi_cif prepared;
    const ffi_cif* cif = wordInterface(args, n);
    if (cif == nullptr) {
        for (unsigned i = 0; i < n; ++i)
            types[i] = typeOf(args[i]);
        if (ffi_prep_cif(&prepared, FFI_DEFAULT_ABI, n, &ffi_type_pointer, types) != FFI_OK) {
            vynSetLastError(EINVAL);
            return VynForeignOutcome::kFault;
        }
        cif = &prepared;
    }
    PreparedCall call{const_cast<ffi_cif*>(cif), fn, values, 0};
    VynForeignOutcome outcome = vynRunGuarded(&runPrepared, &call);
    // ffi_arg is at least as wide as a pointer: the whole return register.
    if (outcome == VynForeignOutcome::kReturned) result = static_cast<uintptr_t>(call.returned);
    return outcome;
}

bool vynGuardedMove(void* dst, const void* src, std::size_t n) noexcept {
    if (n == 0 || dst == src) return true;
    // No address is null: refused without a call the compiler may assume never happens.
    if (dst == nullptr || src == nullptr) {
        vynSetLastError(EFAULT);
        return false;
    }
    MoveRequest move{dst, src, n};
    return vynRunGuarded(&runMove, &move) == VynForeignOutcome::kReturned;
}

VynForeignGuardHold::VynForeignGuardHold() noexcept {
    ++tHolds;
}

VynForeignGuardHold::~VynForeignGuardHold() {
    if (--tHolds != 0 || !tHoldInstalled) return;
    tHoldInstalled = false;
    leaveGuard();
}

unsigned vynForeignCallsActive() noexcept {
    std::lock_guard<std::mutex> lock(gInstallLock);
    return gActiveCalls;
}
