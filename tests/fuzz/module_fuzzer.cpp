// libFuzzer target over module and single-value reading: each input is read as a module
// file into a fresh machine, whose main (when the input defines one) then runs for a
// bounded number of instructions, and read again as a single value. Any crash, hang,
// leak or sanitizer report is a finding. Built and run by scripts/fuzz-modules.sh.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "modules/module_test_support.h"

namespace {

int gPolls = 0;

bool stopAfterAWhile(VynVirtualMachine* vm) {
    if (++gPolls > 2000) vm->cancel();
    return false;
}

std::FILE* open(const uint8_t* data, size_t size) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return nullptr;
    if (size != 0) std::fwrite(data, 1, size, f);
    std::rewind(f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        vyn_module_test::Machine m;
        if (std::FILE* f = open(data, size)) {
            (void)m.vm.readModule(f);
            std::fclose(f);
        }
        m.vm.setBreakRequestProc(stopAfterAWhile);
        gPolls = 0;
        (void)m.run();
    }
    {
        vyn_module_test::Machine m;
        if (std::FILE* f = open(data, size)) {
            VynValue v;
            VynDictionaryIO io(m.vm);
            (void)io.readSingleValue(f, v);
            std::fclose(f);
            // The value's own cycles go with it.
            m.vm.symbols()[u"__fuzz_value"]->setValue(std::move(v));
        }
    }
    return 0;
}
