// Module files: write and read throughput (bytes per second) of a module of 10,000
// procedures, and loading it set against compiling its source.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/platform/text.h"

namespace {

// Also the number of loop steps in source(), each of which adds one procedure.
constexpr int kProcedures = 10000;

// Exactly kProcedures procedures: functions with loops, calls, globals, strings and
// literals, and one class (with one method and a global) per hundred.
const std::u16string& source() {
    // Built on the first call and kept, so the benchmarks share one text and may hold references
    // to it.
    static const std::u16string text = [] {
        std::string s;
        char buf[1024];
        for (int i = 0; i < kProcedures; ++i) {
            // Multiples of 100 are tested first, as they are even too. The odd functions use the
            // global of their hundred: for i = 257, 257 - 57 = 200 names g200, which step 200 has
            // already declared.
            if (i % 100 == 0)
                std::snprintf(buf, sizeof buf,
                              "class C%d { int v; int get() { return v + %d; } };\n"
                              "int g%d = %d;\n",
                              i, i, i, i);
            else if (i % 2 != 0)
                std::snprintf(buf, sizeof buf,
                              "int f%d(int n) { int s = 0; int i; for (i = 0; i < n; i++) "
                              "{ if (i %% 3 == 0) s += i * %d; } return s + g%d; }\n",
                              i, i, i - i % 100);
            else
                std::snprintf(buf, sizeof buf, "string t%d(string a) { return a + \"text %d\"; }\n",
                              i, i);
            s += buf;
        }
        return vynFromUtf8(s.c_str());
    }();
    return text;
}

// Compiles the program and captures its module file as bytes, once per process. Callers get a copy
// of the kept image.
std::vector<unsigned char> moduleImage() {
    static const std::vector<unsigned char> image = [] {
        VynVirtualMachine vm;
        // Line information is switched on in the write and compile benchmarks too, so that all of
        // them handle the same content.
        vm.setGenerateLineInfo(true);
        if (!vm.compileText(source().c_str())) std::abort();
        std::FILE* f = std::tmpfile();
        if (!vm.writeModule(f)) std::abort();
        // The file was empty, so the position after writing is the size of the module. The rewind
        // below is also what C requires between writing a stream and reading it.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::ftell(f)));
        std::rewind(f);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        return bytes;
    }();
    return image;
}

// Compiles once outside the loop; only the rewind, the write and the position query are timed.
void BM_WriteModule(benchmark::State& state) {
    VynVirtualMachine vm;
    vm.setGenerateLineInfo(true);
    if (!vm.compileText(source().c_str())) std::abort();
    std::FILE* f = std::tmpfile();
    long bytes = 0;
    for (auto _ : state) {
        // Each write starts at offset 0 and replaces the previous one, so ftell gives the size of
        // one module and not a growing total.
        std::rewind(f);
        if (!vm.writeModule(f)) std::abort();
        bytes = std::ftell(f);
    }
    std::fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["module_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteModule)->Unit(benchmark::kMillisecond);

// Times readModule alone: creating the machine, rewinding and deleting the machine happen while
// the clock is stopped.
void BM_ReadModule(benchmark::State& state) {
    const std::vector<unsigned char>& image = moduleImage();
    std::FILE* f = std::tmpfile();
    std::fwrite(image.data(), 1, image.size(), f);
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that it can be deleted while timing is paused; a local object would be
        // destroyed at the end of the body, with the clock running.
        auto* vm = new VynVirtualMachine();
        std::rewind(f);
        state.ResumeTiming();
        if (!vm->readModule(f)) std::abort();
        state.PauseTiming();
        delete vm;
        // The clock must be running again when the iteration ends, so every pause has its resume.
        state.ResumeTiming();
    }
    std::fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_ReadModule)->Unit(benchmark::kMillisecond);

// The same program from its source, for comparison with reading its module.
void BM_CompileSource(benchmark::State& state) {
    const std::u16string& text = source();
    for (auto _ : state) {
        state.PauseTiming();
        auto* vm = new VynVirtualMachine();
        vm->setGenerateLineInfo(true);
        state.ResumeTiming();
        if (!vm->compileText(text.c_str())) std::abort();
        state.PauseTiming();
        delete vm;
        state.ResumeTiming();
    }
    // Counts two bytes for each UTF-16 unit of source. The module has another size, so compare the
    // times per iteration with BM_ReadModule, not the byte rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_CompileSource)->Unit(benchmark::kMillisecond);

} // namespace
