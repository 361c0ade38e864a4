// The restricted profile: every withheld native is absent from a restricted machine,
// none can be reached indirectly, and the file system stays closed to the compiler
// unless the host serves an include.

#include <gtest/gtest.h>

#include <string>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/library/default_functions.h"

namespace {

std::u16string run(VynVirtualMachine& vm, VynStringPrinter& out, const std::u16string& source) {
    out.clear();
    if (vm.compileText(source.c_str())) (void)vm.execute(u"main", 0, nullptr);
    return out.c_str();
}

TEST(RestrictedProfile, EveryWithheldNativeIsAbsentAndUnreachable) {
    VynStringPrinter out;
    VynVirtualMachine open(&out);
    VynVirtualMachine vm(&out);
    vm.setRestricted(true);
    ASSERT_TRUE(vm.isRestricted());
    for (const VynChar* name : VynDefaultFunctions::restrictedNames()) {
        const std::u16string n(name);
        const std::string label = VynString(name).a_str();
        EXPECT_EQ(vm.symbols().find(name), nullptr) << label;
        // Named in source: the ordinary compile error.
        EXPECT_NE(run(vm, out, u"int main() { " + n + u"(); return 0; }").find(u"not defined"),
                  std::u16string::npos)
            << label;
        // By name at run time: looked up, called, compiled.
        EXPECT_EQ(run(vm, out,
                      u"int main() { print(getsymbol(\"" + n +
                          u"\") == null, \" \");"
                          u" try { call(\"" +
                          n +
                          u"\"); print(\"called\"); } catch (e) {"
                          u" print(\"refused \"); }"
                          u" print(compile(\"int h() { return " +
                          n + u"(); }\") == 0); return 0; }")
                      .substr(0, 10),
                  u"1 refused ")
            << label;
        // Withheld from the machine, not from the library: an open machine has what
        // its families define.
        EXPECT_EQ(vm.symbols().find(name), nullptr) << label;
    }
    // Rebuilding the tables keeps them out; leaving the profile brings them back.
    vm.reinit();
    for (const VynChar* name : VynDefaultFunctions::restrictedNames())
        EXPECT_EQ(vm.symbols().find(name), nullptr) << VynString(name).a_str();
    vm.setRestricted(false);
    for (const VynChar* name : VynDefaultFunctions::restrictedNames())
        EXPECT_EQ(vm.symbols().find(name) != nullptr, open.symbols().find(name) != nullptr)
            << VynString(name).a_str();
    EXPECT_NE(vm.symbols().find(u"print"), nullptr);
}

bool serve(VynVirtualMachine*, const VynChar* name, VynString& text) {
    if (std::u16string(name) != u"served.vyn") return false;
    text = u"int served() { return 7; }\n";
    return true;
}

TEST(RestrictedProfile, IncludesComeOnlyFromTheHost) {
    VynStringPrinter out;
    VynVirtualMachine vm(&out);
    vm.setRestricted(true);
    EXPECT_FALSE(vm.compileText(u"#include \"/etc/hostname\"\nint main() { return 0; }\n"));
    EXPECT_NE(std::u16string(out.c_str()).find(u"file not found"), std::u16string::npos);
    EXPECT_FALSE(vm.compileText(u"#use \"x.vmd\"\n"));
    EXPECT_FALSE(vm.compileText(u"#import \"libc.so.6\"\n"));
    vm.setIncludeProc(serve);
    ASSERT_TRUE(vm.compileText(u"#include \"served.vyn\"\nint main() { return served(); }\n"));
    ASSERT_TRUE(vm.execute(u"main", 0, nullptr));
    EXPECT_EQ(vm.getResult().asInt(), 7);
}

} // namespace
