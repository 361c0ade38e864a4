// The call stack a machine keeps of the error that ended its last execution.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vyn/host/machine.h"
#include "vyn/host/printer.h"

namespace {

// Copies the text into a string of its own, so the comparisons below are by content and not by
// pointer.
std::u16string traceOf(VynVirtualMachine& vm) {
    return vm.getErrorTrace().c_str();
}

TEST(ErrorTrace, InnermostFirstWithTheLineOfEachCall) {
    VynStringPrinter out;
    VynVirtualMachine vm(&out);
    vm.setGenerateLineInfo(true);
    ASSERT_TRUE(vm.compileText(u"inner(x) {\n"
                               u"    return x / 0;\n"
                               u"}\n"
                               u"middle(x) { return inner(x); }\n"
                               u"outer() {\n"
                               u"    return middle(1);\n"
                               u"}\n"
                               u"fine() { return 1; }\n"));
    EXPECT_FALSE(vm.execute(u"outer", 0, nullptr));
    EXPECT_EQ(traceOf(vm), u"  at inner, \"\" line 2\n"
                           u"  at middle, \"\" line 4\n"
                           u"  at outer, \"\" line 6\n");
    // A successful run leaves no trace behind.
    EXPECT_TRUE(vm.execute(u"fine", 0, nullptr));
    EXPECT_EQ(traceOf(vm), u"");
}

// The functions sit on different script lines, yet an entry carries neither source name nor line.
TEST(ErrorTrace, WithoutLineInformationNamesTheFunctionsOnly) {
    VynVirtualMachine vm;
    vm.setGenerateLineInfo(false);
    ASSERT_TRUE(vm.compileText(u"f() { throw 1; }\ng() { f(); }\n"));
    EXPECT_FALSE(vm.execute(u"g", 0, nullptr));
    EXPECT_EQ(traceOf(vm), u"  at f\n  at g\n");
}

TEST(ErrorTrace, ARunawayRecursionKeepsABoundedTrace) {
    VynVirtualMachine vm;
    // down(500) to down(0) make 501 nested calls, 502 with start, when the throw comes.
    ASSERT_TRUE(vm.compileText(u"down(n) { if (n == 0) throw \"bottom\"; return down(n - 1); }\n"));
    VynStringPrinter err;
    ASSERT_TRUE(vm.compileText(u"start() { return down(500); }\n"));
    EXPECT_FALSE(vm.execute(u"start", 0, nullptr, false, &err));
    std::u16string trace = traceOf(vm);
    // The marker is six characters long; on a shorter trace the subtraction would wrap and substr
    // would throw.
    EXPECT_EQ(trace.substr(trace.size() - 6), u"  ...\n");
    // 64 call lines plus the ellipsis line.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), u'\n'), 65);
}

} // namespace
