// Scripts that once crashed the host: deep data on an ordinary thread, destructors
// that keep their object, errors that fail again while being reported.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"

namespace {

// Compiles and runs main on a new thread with the platform's default stack (8 MB), as
// an embedding host would; returns what the script printed, error text included.
std::u16string runOnThread(const VynChar* source) {
    std::u16string out;
    std::thread worker([&] {
        VynStringPrinter printer;
        VynVirtualMachine vm(&printer);
        if (vm.compileText(source)) (void)vm.execute(u"main", 0, nullptr);
        out = printer.c_str();
    });
    worker.join();
    return out;
}

TEST(ReliabilityDeepData, ReleasingALongChainTakesBoundedStack) {
    const std::u16string out = runOnThread(
        u"class Node { public: var next; Node(n) { next = n; } };\n"
        u"int main() { var head = null; int i;\n"
        u"  for (i = 0; i < 300000; i++) head = new Node(head);\n"
        u"  head = null; print(\"released\\n\");\n"
        u"  var v = null; for (i = 0; i < 300000; i++) { var w = [0]; w[0] = v; v = w; }\n"
        u"  v = null; print(\"vectors released\\n\"); return 0; }\n");
    EXPECT_EQ(out, u"released\nvectors released\n");
}

TEST(ReliabilityDeepData, ComparingTooDeepIsACatchableStackOverflow) {
    const std::u16string out = runOnThread(
        u"int main() { var a = null; var b = null; int i;\n"
        u"  for (i = 0; i < 300000; i++) { var v = [0, 0]; v[0] = a; a = v; var w = [0, 0];"
        u" w[0] = b; b = w; }\n"
        u"  try { print(a == b, \"\\n\"); } catch (e) { print(\"equal: \", e, \"\\n\"); }\n"
        u"  try { print(a < b, \"\\n\"); } catch (e) { print(\"order: \", e, \"\\n\"); }\n"
        u"  var s = [1, [2, [3]]]; var t = [1, [2, [3]]]; print(s == t, \"\\n\");\n"
        u"  return 0; }\n");
    EXPECT_EQ(out, u"equal: stack overflow\norder: stack overflow\n1\n");
}

TEST(ReliabilityDeepData, LiveCountReturnsAfterAnExecution) {
    std::thread worker([] {
        VynStringPrinter printer;
        VynVirtualMachine vm(&printer);
        ASSERT_TRUE(vm.compileText(
            u"class P { public: var v; P() { v = [\"a\", \"b\"]; } };\n"
            u"int main() { var x = [0, 0]; x[0] = new P(); x[1] = new P(); string s = \"t\";"
            u" s = s + s; return 0; }\n"));
        // The first run makes the runtime's lazily built names.
        ASSERT_TRUE(vm.execute(u"main", 0, nullptr));
        const int64_t before = VynRefObject::liveCount();
        ASSERT_TRUE(vm.execute(u"main", 0, nullptr));
        EXPECT_EQ(VynRefObject::liveCount(), before);
    });
    worker.join();
}

bool reinitNative(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    vm->reinit();
    sp -= nargs;
    *sp = VynValue(1);
    return true;
}

TEST(ReliabilityHostMisuse, ReinitDuringAnExecutionWaitsForItsEnd) {
    VynStringPrinter printer;
    VynVirtualMachine vm(&printer);
    ASSERT_TRUE(vm.registerNativeFunction(u"reinit", reinitNative));
    ASSERT_TRUE(vm.compileText(u"int g = 5; int helper() { return 7; }\n"
                               u"int main() { reinit(); print(\"g=\", g, \" \", helper(), \"\\n\");"
                               u" return 0; }\n"));
    ASSERT_TRUE(vm.execute(u"main", 0, nullptr));
    EXPECT_EQ(std::u16string(printer.c_str()), u"g=5 7\n");
    // Done once the execution ended: the script's globals are gone, the library is back.
    EXPECT_EQ(vm.symbols().find(u"g"), nullptr);
    EXPECT_NE(vm.symbols().find(u"print"), nullptr);
}

// A long native: runs until the execution is cancelled or stopped.
bool spinNative(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    while (!vm->interpreter()->isCancelled()) {
    }
    sp -= nargs;
    *sp = VynValue(1);
    return true;
}

TEST(ReliabilityLimits, EachLimitStopsTheScriptAndTheMachineRunsOnAfterwards) {
    VynStringPrinter printer;
    VynVirtualMachine vm(&printer);
    ASSERT_TRUE(vm.registerNativeFunction(u"spin", spinNative));
    ASSERT_TRUE(vm.compileText(u"int loop() { int i = 0; try { while (1) i++; } catch (e) { "
                               u"print(\"caught\"); } return 0; }\n"
                               u"int grow() { string s = \"x\"; while (1) s = s + s; return 0; }\n"
                               u"int rec(int n) { return rec(n + 1); }\n"
                               u"int recurse() { return rec(0); }\n"
                               u"int waits() { spin(); print(\"after spin\"); return 0; }\n"
                               u"int ok() { return 42; }\n"));
    struct Case {
        const VynChar* function;
        VynVirtualMachine::Limits limits;
        const VynChar* message;
    } cases[] = {
        {u"loop", {0, 1000000, 0, 0}, u"instruction limit exceeded"},
        {u"loop", {0, 0, 100, 0}, u"time limit exceeded"},
        {u"waits", {0, 0, 100, 0}, u"time limit exceeded"},
        {u"grow", {0, 0, 0, 4 << 20}, u"out of memory"},
        {u"recurse", {1000, 0, 0, 0}, u"stack overflow"},
    };
    for (const Case& c : cases) {
        printer.clear();
        vm.setLimits(c.limits);
        EXPECT_FALSE(vm.execute(c.function, 0, nullptr));
        EXPECT_EQ(std::u16string(printer.c_str()).substr(0, std::u16string(c.message).size()),
                  c.message)
            << VynString(c.function).a_str();
        vm.setLimits(VynVirtualMachine::Limits());
        ASSERT_TRUE(vm.execute(u"ok", 0, nullptr));
        EXPECT_EQ(vm.getResult().asInt(), 42);
    }
}

// Every cap from a few hundred bytes up is reached somewhere in this script, also while
// a function called for the first time gets its translation: each run ends with its
// output or with "out of memory", and the machine runs on afterwards.
TEST(ReliabilityLimits, TheMemoryCapReachedAtAnyPointOfACallFailsTheCall) {
    VynStringPrinter printer;
    VynVirtualMachine vm(&printer);
    ASSERT_TRUE(vm.compileText(u"int f(int a) { return a + 1; }\n"
                               u"string g(string s) { s += \"tail\"; return s; }\n"
                               u"int h(int n) { return n > 0 ? h(n - 1) + f(n) : 0; }\n"
                               u"int main() { var v = newvector(6); v[0] = f(1);\n"
                               u"  v[1] = g(\"head\"); v[2] = h(5); print(v[0], v[1], v[2]);\n"
                               u"  return 0; }\n"
                               u"int ok() { return 42; }\n"));
    for (uint64_t cap = 64; cap <= 4096; cap += 8) {
        printer.clear();
        VynVirtualMachine::Limits limits;
        limits.maxMemory = cap;
        vm.setLimits(limits);
        const bool ran = vm.execute(u"main", 0, nullptr);
        const std::u16string out(printer.c_str());
        // A print stopped half-way leaves what it had written before the message.
        const size_t message = out.find(u"out of memory");
        if (ran)
            EXPECT_EQ(out, u"2headtail20") << cap;
        else
            EXPECT_TRUE(message != std::u16string::npos &&
                        std::u16string(u"2headtail20").starts_with(out.substr(0, message)))
                << cap << " " << VynString(out.c_str()).a_str();
        vm.setLimits(VynVirtualMachine::Limits());
        ASSERT_TRUE(vm.execute(u"ok", 0, nullptr)) << cap;
        EXPECT_EQ(vm.getResult().asInt(), 42);
    }
}

// Objects with destructors die at every point of filling up to the cap, while a send
// returns and while values are overwritten: a destructor's run never ends the process,
// each run ends with its output (a destructor the cap stopped is not counted) or with
// "out of memory", and the machine runs on.
TEST(ReliabilityLimits, ObjectsDyingAtTheMemoryCapNeverEndTheProcess) {
    VynStringPrinter printer;
    VynVirtualMachine vm(&printer);
    ASSERT_TRUE(vm.compileText(
        u"int dead = 0; var holder = null;\n"
        u"class P { public: int v; P(int x) { v = x; }\n"
        u"  ~P() { dead++; }\n"
        u"  int drop() { holder = null; return v; } };\n"
        u"int main() { int s = 0; dead = 0;\n"
        u"  for (int i = 0; i < 4; i++) { holder = new P(i); s += holder->drop(); }\n"
        u"  var p = new P(7); p = new P(8); p = null;\n"
        u"  print(s, \" \", dead); return 0; }\n"
        u"int ok() { return 42; }\n"));
    for (uint64_t cap = 64; cap <= 3072; cap += 8) {
        printer.clear();
        VynVirtualMachine::Limits limits;
        limits.maxMemory = cap;
        vm.setLimits(limits);
        const bool ran = vm.execute(u"main", 0, nullptr);
        const std::u16string out(printer.c_str());
        // A destructor stopped by the cap fails silently, as every destructor error.
        if (ran)
            EXPECT_TRUE(out == u"6 6" || out == u"6 5" || out == u"6 4") << cap;
        else
            EXPECT_NE(out.find(u"out of memory"), std::u16string::npos) << cap;
        vm.setLimits(VynVirtualMachine::Limits());
        ASSERT_TRUE(vm.execute(u"ok", 0, nullptr)) << cap;
    }
}

TEST(ReliabilityLimits, TheMemoryCapReachedWhileObjectsDieLeavesTheRunStanding) {
    // Each object dies when the send to it ends (its method dropped the last holder) and
    // runs a script destructor, in both interpreters: wherever the cap stops the run,
    // the release goes on and the machine runs on.
    VynStringPrinter printer;
    VynVirtualMachine vm(&printer);
    ASSERT_TRUE(vm.compileText(
        u"int runs = 0;\nvar holder;\n"
        u"class D { public: int v; D(int x) { v = x; } ~D() { runs++; }\n"
        u"  int drop() { holder = null; return v; } };\n"
        u"int main() { for (int i = 0; i < 20; i++) { holder = new D(i); holder->drop(); }\n"
        u"  return runs; }\n"
        u"int ok() { return 42; }\n"));
    for (bool reference : {false, true}) {
        vm.setReferenceInterpreter(reference);
        for (uint64_t cap = 64; cap <= 2048; cap += 8) {
            VynVirtualMachine::Limits limits;
            limits.maxMemory = cap;
            vm.setLimits(limits);
            (void)vm.execute(u"main", 0, nullptr);
            vm.setLimits(VynVirtualMachine::Limits());
            ASSERT_TRUE(vm.execute(u"ok", 0, nullptr)) << cap << " " << reference;
            EXPECT_EQ(vm.getResult().asInt(), 42);
        }
    }
}

} // namespace
