// The foreign call and its guard: arguments and results, every guarded signal and C++
// exceptions, handlers put back after the call or the hold, faults on several threads at
// once, and faults of threads outside any guarded call handed to the handler that was
// there.

#include "vyn/platform/ffi_call.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vyn/platform/dynlib.h"
#include "vyn/platform/syserror.h"

namespace {

using Fn = void*;

// Turns a typed function pointer into the plain address that the foreign call takes. The cast is
// only conditionally supported by C++, but POSIX platforms allow it.
template <typename F> Fn address(F* f) {
    return reinterpret_cast<void*>(f);
}

uintptr_t call(Fn fn, std::vector<VynForeignArg> args, VynForeignOutcome expected) {
    // The odd starting value shows whether the call wrote a result at all: a fault or exception
    // must leave 0, not 12345.
    uintptr_t result = 12345;
    EXPECT_EQ(vynForeignCall(fn, args.data(), static_cast<unsigned>(args.size()), result),
              expected);
    return result;
}

// Each argument gets its own weight, so a swapped or lost one changes the sum. Integer, double and
// float are interleaved because common 64-bit calling conventions pass integers and floating
// values in separate registers.
extern "C" intptr_t mixed(intptr_t a, double b, intptr_t c, float d) {
    return a * 1000 + static_cast<intptr_t>(b * 100) + c * 10 + static_cast<intptr_t>(d * 4);
}

// Twenty words are more than the argument registers hold, so the later ones travel on the stack.
// The last has weight 1000, which exposes a lost or shifted tail: 1 to 19 add up to 190, and 20 *
// 1000 makes 20190.
extern "C" intptr_t sum20(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                          intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10,
                          intptr_t a11, intptr_t a12, intptr_t a13, intptr_t a14, intptr_t a15,
                          intptr_t a16, intptr_t a17, intptr_t a18, intptr_t a19, intptr_t a20) {
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 +
           a17 + a18 + a19 + a20 * 1000;
}

extern "C" intptr_t noArguments() {
    return 77;
}

// The C library's own strlen: the sanitizer's replacement would report the bad address
// instead of letting it fault.
size_t (*libcStrlen())(const char*) {
    void* libc = vynSystemLibrary(VynSystemLibrary::kKernel);
    return reinterpret_cast<size_t (*)(const char*)>(vynLibrarySymbol(libc, "strlen"));
}

// The volatile zero keeps the compiler from working out the division in advance, and the attribute
// keeps the sanitizer from reporting it before the processor does. The test needs a processor that
// traps on integer division by zero, as x86 does.
extern "C" __attribute__((no_sanitize("undefined"))) intptr_t divideByZero(intptr_t a) {
    volatile intptr_t zero = 0;
    return a / zero;
}

extern "C" intptr_t trap() {
    __builtin_trap();
}

// If the signal handler simply returned, raise would return too and the result would be 1. The
// test expects 0, so the guard has to leave the callee from the handler.
extern "C" intptr_t raiseBus() {
    raise(SIGBUS);
    return 1;
}

extern "C" intptr_t throwing() {
    throw std::runtime_error("thrown through the call");
}

extern "C" intptr_t setsErrno() {
    errno = 42;
    return 0;
}

// Calls strlen of address 1 through the guard from inside a guarded call.
extern "C" intptr_t nestedFault() {
    // inner starts at 99 so that the zero written on a fault can be told from an untouched
    // variable. The 7 is returned only when the inner call reported the fault and zeroed its
    // result, and it also shows that the outer call survived.
    VynForeignArg bad = VynForeignArg::ofWord(1);
    uintptr_t inner = 99;
    VynForeignOutcome o = vynForeignCall(address(libcStrlen()), &bad, 1, inner);
    return o == VynForeignOutcome::kFault && inner == 0 ? 7 : -1;
}

TEST(ForeignCall, PassesWordsAndFloatingArgumentsAndReturnsTheRegister) {
    EXPECT_EQ(
        call(address(&mixed),
             {VynForeignArg::ofWord(3), VynForeignArg::ofDouble(0.25),
              VynForeignArg::ofWord(static_cast<uintptr_t>(-2)), VynForeignArg::ofFloat(1.5f)},
             VynForeignOutcome::kReturned),
        static_cast<uintptr_t>(3000 + 25 - 20 + 6));
    std::vector<VynForeignArg> many;
    for (uintptr_t i = 1; i <= 20; ++i)
        many.push_back(VynForeignArg::ofWord(i));
    EXPECT_EQ(call(address(&sum20), many, VynForeignOutcome::kReturned), 20190u);
    EXPECT_EQ(call(address(&noArguments), {}, VynForeignOutcome::kReturned), 77u);
    EXPECT_EQ(call(address(libcStrlen()),
                   {VynForeignArg::ofWord(reinterpret_cast<uintptr_t>("four"))},
                   VynForeignOutcome::kReturned),
              4u);
}

TEST(ForeignCall, NullAddressIsAFaultWithoutACall) {
    // No signal is involved here, yet the outcome and the last error match those of a real fault.
    EXPECT_EQ(call(nullptr, {}, VynForeignOutcome::kFault), 0u);
    EXPECT_EQ(vynLastError(), static_cast<uint32_t>(EFAULT));
}

TEST(ForeignCall, EveryGuardedSignalAndExceptionGivesZero) {
    // Address 1 is not null, so it gets past any null check, but it lies in the first page, which
    // is normally unmapped, and strlen faults on reading it.
    EXPECT_EQ(call(address(libcStrlen()), {VynForeignArg::ofWord(1)}, VynForeignOutcome::kFault),
              0u);
    EXPECT_EQ(vynLastError(), static_cast<uint32_t>(EFAULT));
    EXPECT_EQ(call(address(&divideByZero), {VynForeignArg::ofWord(5)}, VynForeignOutcome::kFault),
              0u);
    EXPECT_EQ(call(address(&trap), {}, VynForeignOutcome::kFault), 0u);
    EXPECT_EQ(call(address(&raiseBus), {}, VynForeignOutcome::kFault), 0u);
    EXPECT_EQ(call(address(&throwing), {}, VynForeignOutcome::kException), 0u);
    // Code that is not code: the bytes of a string.
    static const char notCode[] = "\x00\x00\x00\x00";
    EXPECT_EQ(call(const_cast<char*>(notCode), {}, VynForeignOutcome::kFault), 0u);
    // The thread goes on calling, and a fault from a nested call is its own.
    EXPECT_EQ(call(address(&nestedFault), {}, VynForeignOutcome::kReturned), 7u);
    // An ordinary call after all these failures shows that the thread's guard state was left
    // usable.
    EXPECT_EQ(call(address(&noArguments), {}, VynForeignOutcome::kReturned), 77u);
}

TEST(ForeignCall, ErrnoOfTheCalleeBecomesTheLastError) {
    // Cleared first so that the 42 below can come only from the callee.
    vynSetLastError(0);
    call(address(&setsErrno), {}, VynForeignOutcome::kReturned);
    EXPECT_EQ(vynLastError(), 42u);
    // A callee that leaves errno alone leaves the last error as it was.
    call(address(&noArguments), {}, VynForeignOutcome::kReturned);
    EXPECT_EQ(vynLastError(), 42u);
}

TEST(ForeignCall, GuardedMoveCopiesOrReportsTheFault) {
    char a[8] = "abcdefg";
    // Source and destination overlap. Moving "abcd" one place up gives "aabcdfg", while a plain
    // forward byte copy would smear the first letter into "aaaaafg".
    EXPECT_TRUE(vynGuardedMove(a + 1, a, 4));
    EXPECT_STREQ(a, "aabcdfg");
    // A length of zero succeeds even with null pointers.
    EXPECT_TRUE(vynGuardedMove(nullptr, nullptr, 0));
}

// Does nothing, because the tests only compare its address with the installed handler.
void testHandler(int) {}

TEST(ForeignCall, PreviousHandlersComeBackAfterTheCall) {
    struct sigaction mine = {};
    mine.sa_handler = &testHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGILL, &mine, &saved), 0);
    call(address(&trap), {}, VynForeignOutcome::kFault);
    struct sigaction now = {};
    // With a null new action, sigaction only reads the current one.
    sigaction(SIGILL, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &testHandler);
    EXPECT_EQ(vynForeignCallsActive(), 0u);
    // Signal handlers belong to the whole process, so the test has to put back what it found.
    sigaction(SIGILL, &saved, nullptr);
}

TEST(ForeignCall, FaultsOnSeveralThreadsAtOnce) {
    std::atomic<int> faults{0};
    std::atomic<int> returns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                VynForeignArg bad = VynForeignArg::ofWord(1);
                uintptr_t r = 1;
                // r is shared by both calls of a round: the fault must reset it to 0, even after
                // the 77 of the previous round, and the good call must set it to 77 again. Four
                // threads with 200 rounds give 800 of each.
                if (vynForeignCall(address(libcStrlen()), &bad, 1, r) ==
                        VynForeignOutcome::kFault &&
                    r == 0)
                    ++faults;
                if (vynForeignCall(address(&noArguments), nullptr, 0, r) ==
                        VynForeignOutcome::kReturned &&
                    r == 77)
                    ++returns;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 800);
    EXPECT_EQ(returns.load(), 800);
    EXPECT_EQ(vynForeignCallsActive(), 0u);
}

// A fault of a thread outside any guarded call, while another thread is inside one,
// reaches the handler that was installed before the guard.
sigjmp_buf gOutsideJump;
std::atomic<int> gOutsideCaught{0};
// Returning from a handler for a real fault would run the faulting instruction again, so this one
// jumps back to the sigsetjmp on the same thread.
void outsideHandler(int) {
    ++gOutsideCaught;
    siglongjmp(gOutsideJump, 1);
}

// The two flags hold a guarded call open: gInside tells the test that the callee is running, and
// gHold keeps it there until the test lets go.
std::atomic<bool> gHold{false};
std::atomic<bool> gInside{false};
extern "C" intptr_t waitWhileHeld() {
    gInside = true;
    while (gHold.load())
        std::this_thread::yield();
    return 5;
}

TEST(ForeignCall, FaultsOutsideGuardedCallsGoToThePreviousHandler) {
    struct sigaction mine = {};
    mine.sa_handler = &outsideHandler;
    // sigsetjmp is called with 0 and so does not save the signal mask. Without SA_NODEFER the jump
    // out of the handler would leave SIGSEGV blocked on that thread.
    mine.sa_flags = SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &saved), 0);

    // Set before the thread starts, or the callee could return at once and the guard would be gone
    // before the fault.
    gHold = true;
    std::thread guarded([] {
        uintptr_t r = 0;
        vynForeignCall(address(&waitWhileHeld), nullptr, 0, r);
    });
    // Once the callee runs, the guard's handlers are in place, which is the situation under test.
    while (!gInside.load())
        std::this_thread::yield();
    std::thread outside([] {
        // strlen is called directly here, not through the guard. The first pass gets 0 and faults;
        // the jump comes back with 1, skips the call and ends the thread.
        if (sigsetjmp(gOutsideJump, 0) == 0) libcStrlen()(reinterpret_cast<const char*>(1));
    });
    outside.join();
    // Released only after the faulting thread has ended, so the guarded call spans the whole
    // fault.
    gHold = false;
    guarded.join();
    EXPECT_EQ(gOutsideCaught.load(), 1);
    sigaction(SIGSEGV, &saved, nullptr);
}

// A hold keeps the handlers from its first call to its end, catches faults of every
// call under it, and a sent signal the previous handler ignored stays ignored meanwhile.
TEST(ForeignCall, AHoldKeepsTheHandlersBetweenCallsAndPutsThePreviousOnesBack) {
    struct sigaction mine = {};
    mine.sa_handler = &testHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction savedIll = {};
    ASSERT_EQ(sigaction(SIGILL, &mine, &savedIll), 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction savedFpe = {};
    ASSERT_EQ(sigaction(SIGFPE, &ignore, &savedFpe), 0);
    {
        VynForeignGuardHold hold;
        // Creating the hold does not count as active yet. The first call under it raises the count
        // to 1, and it stays there after that call returns.
        EXPECT_EQ(vynForeignCallsActive(), 0u);
        EXPECT_EQ(call(address(&noArguments), {}, VynForeignOutcome::kReturned), 77u);
        EXPECT_EQ(vynForeignCallsActive(), 1u);
        struct sigaction between = {};
        sigaction(SIGILL, nullptr, &between);
        EXPECT_NE(between.sa_handler, &testHandler);
        // Sent while no guarded call is running. There is nothing to compare afterwards: surviving
        // is the check, as the default action of SIGFPE would end the process.
        raise(SIGFPE);
        for (int i = 0; i < 3; ++i)
            call(address(&trap), {}, VynForeignOutcome::kFault);
        {
            // The end of the inner hold must not take the handlers away from the outer one, so the
            // count is still 1 afterwards. The division is also caught although SIGFPE was ignored
            // before: a fault inside a guarded call belongs to the guard.
            VynForeignGuardHold inner;
            call(address(&divideByZero), {VynForeignArg::ofWord(1)}, VynForeignOutcome::kFault);
        }
        EXPECT_EQ(vynForeignCallsActive(), 1u);
    }
    EXPECT_EQ(vynForeignCallsActive(), 0u);
    struct sigaction now = {};
    sigaction(SIGILL, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &testHandler);
    sigaction(SIGFPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGILL, &savedIll, nullptr);
    sigaction(SIGFPE, &savedFpe, nullptr);
}

} // namespace
