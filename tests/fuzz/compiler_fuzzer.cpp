// libFuzzer target over the compiler: each input is source text (preprocessor
// included) compiled into a fresh restricted machine whose includes are served from
// memory (the name "self" serves the input itself, so includes nest and recurse); when
// the text compiles and defines main, main runs under tight resource limits. Any
// crash, hang, leak or sanitizer report is a finding. Built and run by scripts/fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

thread_local const std::u16string* tInput = nullptr;

bool serve(VynVirtualMachine*, const VynChar* name, VynString& text) {
    const std::u16string n(name);
    if (n == u"self" && tInput != nullptr) {
        text = tInput->c_str();
        return true;
    }
    if (n == u"lib.vyn") {
        text = u"#define LIB 1\nint libf(int x) { return x * 2; }\n";
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string source = vynFromUtf8(bytes.c_str());
    tInput = &source;
    VynDummyPrinter quiet;
    VynVirtualMachine vm(&quiet);
    vm.setRestricted(true);
    vm.setIncludeProc(serve);
    VynVirtualMachine::Limits limits;
    limits.maxDepth = 200;
    limits.maxInstructions = 200000;
    limits.maxMemory = 64u << 20;
    limits.timeoutMs = 2000;
    vm.setLimits(limits);
    if (vm.compileText(source.c_str()) && vm.symbols().find(u"main") != nullptr)
        (void)vm.execute(u"main", 0, nullptr);
    tInput = nullptr;
    return 0;
}
