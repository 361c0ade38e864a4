// The counts of the conversion and container natives, and the natives that call back
// into scripts as a host sees them: a cancel or a break request arriving while qsort
// or foreach runs.

#include <gtest/gtest.h>

#include <string>

#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/text.h"

namespace {

struct Counts {
    const VynChar* name;
    int min;
    int max;
};

// The accepted argument counts of the library's table.
const Counts kCounts[] = {
    {u"newvector", 0, 2},
    {u"newstring", 1, kVynAnyCount},
    {u"newbuffer", 1, 2},
    {u"newcbuffer", 1, 2},
    {u"newobject", 1, kVynAnyCount},
    {u"newdict", 0, 1},
    {u"clone", 1, 1},
    {u"bool", 1, 1},
    {u"sbyte", 1, 1},
    {u"byte", 1, 1},
    {u"short", 1, 1},
    {u"ushort", 1, 1},
    {u"int", 1, 1},
    {u"uint", 1, 1},
    {u"long", 1, 1},
    {u"ulong", 1, 1},
    {u"intptr", 1, 1},
    {u"float", 1, 1},
    {u"double", 1, 1},
    {u"string", 1, 1},
    {u"buffer", 1, 1},
    {u"charbuffer", 1, 1},
    {u"vector", 1, 1},
    {u"dictionary", 1, 1},
    {u"gettypename", 1, 2},
    {u"gettype", 1, 1},
    {u"getclassname", 1, 1},
    {u"getclass", 1, 1},
    {u"dynamic_cast", 2, 2},
    {u"getsymbol", 1, 2},
    {u"size", 1, 1},
    {u"shrink", 1, 1},
    {u"Vec", 0, kVynAnyCount},
    {u"T", 0, kVynAnyCount},
    {u"vecsize", 1, 1},
    {u"vclear", 1, 1},
    {u"vinsert", 3, 4},
    {u"verase", 1, 3},
    {u"vslice", 1, 3},
    {u"vswap", 3, 3},
    {u"vmove", 3, 3},
    {u"find", 2, 3},
    {u"rfind", 2, 3},
    {u"qsort", 1, 2},
    {u"foreach", 2, kVynAnyCount},
    {u"dictcontains", 2, 2},
    {u"dicterase", 2, 2},
    {u"dictclear", 1, 1},
    {u"dictgetkeys", 1, 1},
    {u"dictgetvalues", 1, 1},
};

TEST(NativesContainer, EveryNativeAcceptsItsCounts) {
    for (const Counts& c : kCounts) {
        SCOPED_TRACE(vynToUtf8(c.name));
        const VynNativeDef* def = vynFindNative(c.name);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->minArgs, c.min);
        EXPECT_EQ(def->maxArgs, c.max);
    }
    // One native under two names.
    EXPECT_EQ(vynFindNative(u"Vec")->function, vynFindNative(u"T")->function);
}

// --- callbacks and the host ---------------------------------------------------------------

int gTicks = 0;
int gCancelAt = 0;

// tick(): counts the comparator's calls and cancels the run at the chosen one.
bool nativeTick(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    if (++gTicks == gCancelAt) vm->cancel();
    sp -= nargs;
    *sp = VynValue(gTicks);
    return true;
}

const VynChar* kScript = uR"(
    int cmp(x, y) { tick(); return x - y; }
    int each(i, x) { tick(); return 1; }
    var numbers(int n) {
        var v = newvector(n);
        int i;
        for (i = 0; i < n; i++) v[i] = (i * 7919) % n;
        return v;
    }
    int sortMany() { qsort(numbers(100000), cmp); return 1; }
    int sortFew() { qsort(numbers(2000), cmp); return 1; }
    int walkMany() { foreach(numbers(100000), each); return 1; }
)";

class NativesCallbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vm.registerNativeFunction(u"tick", nativeTick));
        ASSERT_TRUE(vm.compileText(kScript)) << vynToUtf8(printer.text().c_str());
        gTicks = 0;
    }

    VynStringPrinter printer;
    VynVirtualMachine vm{&printer};
};

TEST_F(NativesCallbacks, CancelStopsQsortBetweenComparatorCalls) {
    gCancelAt = 1000;
    // A cancelled run ends as if every active call had returned.
    EXPECT_TRUE(vm.execute(u"sortMany", 0, nullptr));
    EXPECT_EQ(gTicks, 1000);
}

TEST_F(NativesCallbacks, CancelStopsForeachBetweenCalls) {
    gCancelAt = 500;
    EXPECT_TRUE(vm.execute(u"walkMany", 0, nullptr));
    EXPECT_EQ(gTicks, 500);
}

int gBreakPolls = 0;
int gWaitTicks = -1;

// Asks for one break, once the comparator has been called ten times.
bool breakAfterTenCalls(VynVirtualMachine*) {
    ++gBreakPolls;
    return gTicks >= 10 && gWaitTicks < 0;
}

// The first single-step wait records how far the sort had come, then resumes.
bool recordWait(VynVirtualMachine*) {
    if (gWaitTicks < 0) gWaitTicks = gTicks;
    return false;
}

TEST_F(NativesCallbacks, BreakRequestIsSeenInsideTheComparator) {
    gCancelAt = 0;
    gBreakPolls = 0;
    gWaitTicks = -1;
    vm.setBreakRequestProc(breakAfterTenCalls);
    vm.setDbgWaitProc(recordWait);
    EXPECT_TRUE(vm.execute(u"sortFew", 0, nullptr));
    vm.setBreakRequestProc(nullptr);
    vm.setDbgWaitProc(nullptr);
    EXPECT_GT(gBreakPolls, 0);
    // Stepping began during the sort, right after the tenth comparator call.
    EXPECT_GE(gWaitTicks, 10);
    EXPECT_LT(gWaitTicks, 12);
}

} // namespace
