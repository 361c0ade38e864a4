// Console graphics: line calls per second on a 1024x1024 canvas, drawn straight on the
// canvas and called from a script through the line native.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/canvas.h"

namespace {

constexpr int kSide = 1024;

// Deterministic end points spread over the canvas, or reaching past its edges.
struct Ends {
    uint32_t state = 12345;
    int next(int lo, int hi) {
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int>((state >> 8) % static_cast<uint32_t>(hi - lo));
    }
};

void lineOnCanvas(benchmark::State& state, int lo, int hi) {
    VynConsoleCanvas* canvas = vynCreateConsoleCanvas(kSide, kSide);
    Ends ends;
    for (auto _ : state) {
        int x1 = ends.next(lo, hi), y1 = ends.next(lo, hi);
        int x2 = ends.next(lo, hi), y2 = ends.next(lo, hi);
        canvas->line(x1, y1, x2, y2, 0xFFFFFF);
    }
    benchmark::DoNotOptimize(canvas->pixel(0, 0));
    state.SetItemsProcessed(state.iterations());
    vynDestroyConsoleCanvas(canvas);
}

// Lines of 340 pixels on average, all inside.
void CanvasLineInside(benchmark::State& state) {
    lineOnCanvas(state, 0, kSide);
}
BENCHMARK(CanvasLineInside);

// End points up to one canvas beyond each edge: most pixels are clipped.
void CanvasLineClipped(benchmark::State& state) {
    lineOnCanvas(state, -kSide, 2 * kSide);
}
BENCHMARK(CanvasLineClipped);

// Short lines (about 10 pixels): the cost of a call more than of its pixels.
void CanvasLineShort(benchmark::State& state) {
    VynConsoleCanvas* canvas = vynCreateConsoleCanvas(kSide, kSide);
    Ends ends;
    for (auto _ : state) {
        int x = ends.next(0, kSide - 16), y = ends.next(0, kSide - 16);
        canvas->line(x, y, x + 10, y + 3, 0xFFFFFF);
    }
    state.SetItemsProcessed(state.iterations());
    vynDestroyConsoleCanvas(canvas);
}
BENCHMARK(CanvasLineShort);

// The line native called from a script loop: interpreter, argument conversions and
// drawing together. Each run draws 100,000 lines.
void lineFromScript(benchmark::State& state, const VynChar* source) {
    constexpr int kLines = 100000;
    VynConsoleCanvas* canvas = vynCreateConsoleCanvas(kSide, kSide);
    VynDummyPrinter quiet;
    VynVirtualMachine vm(&quiet);
    if (!vm.compileText(source)) {
        state.SkipWithError("the benchmark script does not compile");
        vynDestroyConsoleCanvas(canvas);
        return;
    }
    for (auto _ : state) {
        if (!vm.execute(u"draw", 0, nullptr)) {
            state.SkipWithError("the benchmark script failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    vynDestroyConsoleCanvas(canvas);
}

// Long lines all over the canvas (about 400 pixels each).
void LineNativeFromScript(benchmark::State& state) {
    lineFromScript(state, u"draw() {\n"
                          u"    int i;\n"
                          u"    for (i = 0; i < 100000; i++)\n"
                          u"        line(i % 1024, (i * 7) % 1024, (i * 13) % 1024, (i * 3) % 1024,"
                          u" 0xFFFFFF);\n"
                          u"}\n");
}
BENCHMARK(LineNativeFromScript)->Unit(benchmark::kMillisecond);

// Lines of 10 pixels: mostly the cost of the call.
void LineNativeShortFromScript(benchmark::State& state) {
    lineFromScript(state,
                   u"draw() {\n"
                   u"    int i;\n"
                   u"    for (i = 0; i < 100000; i++)\n"
                   u"        line(i % 1000, i % 997, i % 1000 + 10, i % 997 + 3, 0xFFFFFF);\n"
                   u"}\n");
}
BENCHMARK(LineNativeShortFromScript)->Unit(benchmark::kMillisecond);

// The loop alone, without the call, to set the figures above against.
void EmptyLoopFromScript(benchmark::State& state) {
    lineFromScript(state, u"draw() {\n"
                          u"    int i;\n"
                          u"    for (i = 0; i < 100000; i++)\n"
                          u"        i % 1000 + i % 997 + i % 1000 + 10 + i % 997 + 3;\n"
                          u"}\n");
}
BENCHMARK(EmptyLoopFromScript)->Unit(benchmark::kMillisecond);

} // namespace
