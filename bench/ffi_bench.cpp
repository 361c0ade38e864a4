// Foreign calls: the guarded call of the C library's abs on its own, and CallLibFunc of
// abs from a script loop (interpreter, argument words, guard and call together). The
// same script loop against Python's ctypes is bench/workloads/ffi_abs.*, run side by
// side by bench/compare.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/dynlib.h"
#include "vyn/platform/ffi_call.h"

namespace {

void* libcAbs() {
    return vynLibrarySymbol(vynSystemLibrary(VynSystemLibrary::kKernel), "abs");
}

// The platform's guarded call alone: libffi, the signal handlers put in and taken out.
void GuardedCallOfAbs(benchmark::State& state) {
    void* fn = libcAbs();
    VynForeignArg arg = VynForeignArg::ofWord(static_cast<uintptr_t>(-5));
    uintptr_t result = 0;
    for (auto _ : state) {
        vynForeignCall(fn, &arg, 1, result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GuardedCallOfAbs);

// A script loop of 100,000 calls, and the same loop without the call for its overhead.
void scriptLoop(benchmark::State& state, const VynChar* source) {
    constexpr int kCalls = 100000;
    VynDummyPrinter quiet;
    VynVirtualMachine vm(&quiet);
    if (!vm.compileText(source)) {
        state.SkipWithError("the benchmark script does not compile");
        return;
    }
    for (auto _ : state) {
        if (!vm.execute(u"run", 0, nullptr)) {
            state.SkipWithError("the benchmark script failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void CallLibFuncOfAbsFromScript(benchmark::State& state) {
    scriptLoop(state, u"run() {\n"
                      u"    auto abs = GetKernel32Func(\"abs\");\n"
                      u"    long s = 0;\n"
                      u"    for (int i = 0; i < 100000; i++) s += CallLibFunc(abs, -i);\n"
                      u"    return s;\n"
                      u"}\n");
}
BENCHMARK(CallLibFuncOfAbsFromScript)->Unit(benchmark::kMillisecond);

void ScriptLoopWithoutTheCall(benchmark::State& state) {
    scriptLoop(state, u"run() {\n"
                      u"    long s = 0;\n"
                      u"    for (int i = 0; i < 100000; i++) s += -i;\n"
                      u"    return s;\n"
                      u"}\n");
}
BENCHMARK(ScriptLoopWithoutTheCall)->Unit(benchmark::kMillisecond);

} // namespace
