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

} // namespace
