/*
 * Loads real shared libraries into a machine and follows their effect on two tables: modules(),
 * keyed by path, and symbols(), where the library's RegisterNativeModule adds its functions. The
 * library paths come in as the macros VYN_TEST_MODULE and VYN_TEST_NO_ENTRY_MODULE.
 */
#include <gtest/gtest.h>

#include <string>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/platform/text.h"

namespace {

std::u16string wide(const char* s) {
    return vynFromUtf8(s);
}

bool hasFunction(VynVirtualMachine& vm, const VynChar* name) {
    // Uses find() because the index operator would insert the very name being tested.
    VynDictionaryEntry* e = vm.symbols().find(VynString(name));
    return e != nullptr && e->getValue().getType() == VVT_CODE;
}

} // namespace

TEST(NativeModules, LoadsOnceAndRegistersItsFunctions) {
    VynVirtualMachine vm(nullptr);
    const std::u16string path = wide(VYN_TEST_MODULE);
    ASSERT_TRUE(vm.loadNativeModule(path.c_str()));
    EXPECT_TRUE(hasFunction(vm, u"moduleAnswer"));
    EXPECT_EQ(vm.modules().count(), 1u);
    // A second load finds the module in the table and loads nothing.
    EXPECT_TRUE(vm.loadNativeModule(path.c_str()));
    EXPECT_EQ(vm.modules().count(), 1u);
    ASSERT_NE(vm.modules().getFirst(), nullptr);
    EXPECT_EQ(vm.modules().getFirst()->getValue().getType(), VVT_INTPTR);
}

TEST(NativeModules, StarStandsForU) {
    VynVirtualMachine vm(nullptr);
    std::string path = VYN_TEST_MODULE;
    // Searching from the end leaves a directory called "module" earlier in the path alone; offset
    // 3 is then the u.
    std::size_t at = path.rfind("module");
    ASSERT_NE(at, std::string::npos);
    path[at + 3] = '*'; // "mod*le"
    ASSERT_TRUE(vm.loadNativeModule(wide(path.c_str()).c_str()));
    // The key is the path after the star was replaced, so both spellings lead to the same entry.
    EXPECT_EQ(std::u16string(vm.modules().getFirst()->getKey()->c_str()), wide(VYN_TEST_MODULE));
}

TEST(NativeModules, Refusals) {
    VynVirtualMachine vm(nullptr);
    EXPECT_FALSE(vm.loadNativeModule(nullptr));
    EXPECT_FALSE(vm.loadNativeModule(u"/nonexistent/libnothing.so"));
    EXPECT_FALSE(vm.loadNativeModule(wide(VYN_TEST_NO_ENTRY_MODULE).c_str()))
        << "no RegisterNativeModule";
    // Even the library that exists but lacks the entry point must leave no entry.
    EXPECT_EQ(vm.modules().count(), 0u);
}

TEST(NativeModules, ReinitReleasesModulesAndTheirFunctions) {
    VynVirtualMachine vm(nullptr);
    ASSERT_TRUE(vm.loadNativeModule(wide(VYN_TEST_MODULE).c_str()));
    vm.reinit();
    EXPECT_EQ(vm.modules().count(), 0u);
    EXPECT_FALSE(hasFunction(vm, u"moduleAnswer"));
    EXPECT_TRUE(hasFunction(vm, u"print")) << "the library is registered again";
}
