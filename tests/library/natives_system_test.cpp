// What a host sees of the string and system natives: which of them reach outside the
// process, and a cancel from another thread ending a script that loops over the long
// string natives on multi-megabyte texts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/text.h"

namespace {

TEST(NativesSystem, OnlyEnvironmentAndCommandNativesReachOutside) {
    const std::set<std::u16string> outside = {u"getenv", u"setenv", u"system"};
    for (auto family : {vynStringNatives(), vynMathNatives(), vynSystemNatives()}) {
        for (const VynNativeDef& def : family) {
            SCOPED_TRACE(vynToUtf8(def.name));
            EXPECT_EQ(def.reachesOutside, outside.count(def.name) == 1);
        }
    }
    for (const std::u16string& name : outside) {
        const VynNativeDef* def = vynFindNative(name.c_str());
        ASSERT_NE(def, nullptr);
        EXPECT_TRUE(def->reachesOutside);
    }
}

std::atomic<bool> gLooping{false};

bool markLooping(VynVirtualMachine*, int nargs, ValPtr& sp) {
    gLooping.store(true);
    sp -= nargs;
    *sp = VynValue();
    return true;
}

// Each script builds a text of about four million characters and then calls one of
// the long natives on it forever; the host's cancel must end the run.
TEST(NativesSystem, CancelEndsLoopsOverLongStringNatives) {
    const char* loops[] = {
        "while (1) { strsplit(big, \" \"); }",
        "while (1) { strfind(big, \"abcx\"); }",
        "while (1) { strreplace(clone, \"ab\", \"ab\"); }",
        "while (1) { strupr(clone); }",
    };
    int index = 0;
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        VynStringPrinter out;
        VynVirtualMachine vm(&out);
        ASSERT_TRUE(vm.registerNativeFunction(u"looping", markLooping));
        std::string source = "int main() {\n"
                             "    string big = \"abc abc \";\n"
                             "    for (int i = 0; i < 19; i++) big = big + big;\n"
                             "    string clone = substr(big, 0);\n"
                             "    looping();\n    " +
                             std::string(loop) + "\n    return 1;\n}\n";
        ASSERT_TRUE(vm.compileText(VynString(source.c_str()).c_str())) << vynToUtf8(out.c_str());

        gLooping.store(false);
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread canceller([&] {
            while (!gLooping.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cancelledAt = std::chrono::steady_clock::now();
            vm.cancel();
        });
        EXPECT_TRUE(vm.execute(u"main", 0, nullptr));
        const auto stopped = std::chrono::steady_clock::now();
        canceller.join();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(stopped - cancelledAt).count();
        RecordProperty("cancel_latency_ms_" + std::to_string(index++), static_cast<int>(ms));
    }
}

} // namespace
