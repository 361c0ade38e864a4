// Compiler throughput: lines per second compiling a generated program of about
// 200,000 lines of functions, classes, loops and expressions.
//
// With --write-sources DIR the program is written to DIR/program.vyn, together with a
// Lua program of the same shape and size (DIR/program.lua), so the figure can be set
// against `luac5.4 -p DIR/program.lua` (bench/compile_compare does that).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

// 8000 units of 25 lines give the 200,000 lines that both generators write.
constexpr int kUnits = 8000; // each unit is 25 lines of source

// Builds the Vyn source by printing one template per unit with the unit number in every global
// name, so no two units define the same class or function. The count returned through lines starts
// again from zero on each call.
std::string vynProgram(int units, int& lines) {
    std::string s;
    lines = 0;
    // snprintf cuts off text that does not fit, so a longer template must stay below 2048
    // characters once the numbers are filled in.
    char buf[2048];
    for (int u = 0; u < units; ++u) {
        // The template takes the unit number five times, and %% comes out as a single % operator.
        // Case 1 has no break and falls into default, so a remainder of 1 gives s * 3 - 2.
        std::snprintf(buf, sizeof buf,
                      "class Point%d {\n"
                      "    int x;\n"
                      "    int y;\n"
                      "    Point%d(a, b) { x = a; y = b; }\n"
                      "    sum() { return x + y * 2 - (x %% 3); }\n"
                      "};\n"
                      "int f%d(int n) {\n"
                      "    int s = 0;\n"
                      "    int i;\n"
                      "    for (i = 0; i < n; i++) {\n"
                      "        if (i %% 3 == 0) s += i * 2;\n"
                      "        else s -= i / 7;\n"
                      "    }\n"
                      "    while (s > 100) s = s - 100;\n"
                      "    var p = new Point%d(s, n);\n"
                      "    s = s + p->sum();\n"
                      "    switch (s %% 4) {\n"
                      "    case 0: s = s + 1; break;\n"
                      "    case 1: s = s * 3;\n"
                      "    default: s = s - 2;\n"
                      "    }\n"
                      "    string t = \"unit %d\";\n"
                      "    if (s > 10 && n < 5 || s == 3) return s;\n"
                      "    return s + n * (n - 1) / 2;\n"
                      "}\n",
                      u, u, u, u, u);
        s += buf;
        // Must equal the number of newlines in the template above, since the reported rate is
        // computed from this count.
        lines += 25;
    }
    return s;
}

// The Lua counterpart of vynProgram, also 25 lines per unit, the last three being two comments and
// a blank line. Lua's for includes its upper bound, hence n - 1, and the m == 1 branch spells out
// the fall-through of the Vyn switch.
std::string luaProgram(int units) {
    std::string s;
    char buf[2048];
    for (int u = 0; u < units; ++u) {
        std::snprintf(buf, sizeof buf,
                      "Point%d = {}\n"
                      "Point%d.__index = Point%d\n"
                      "function Point%d.new(a, b)\n"
                      "    return setmetatable({x = a, y = b}, Point%d) end\n"
                      "function Point%d:sum() return self.x + self.y * 2 - (self.x %% 3) end\n"
                      "function f%d(n)\n"
                      "    local s = 0\n"
                      "    for i = 0, n - 1 do\n"
                      "        if i %% 3 == 0 then s = s + i * 2\n"
                      "        else s = s - i // 7 end\n"
                      "    end\n"
                      "    while s > 100 do s = s - 100 end\n"
                      "    local p = Point%d.new(s, n)\n"
                      "    s = s + p:sum()\n"
                      "    local m = s %% 4\n"
                      "    if m == 0 then s = s + 1\n"
                      "    elseif m == 1 then s = s * 3; s = s - 2\n"
                      "    else s = s - 2 end\n"
                      "    local t = \"unit %d\"\n"
                      "    if s > 10 and n < 5 or s == 3 then return s end\n"
                      "    return s + n * (n - 1) // 2\n"
                      "end\n"
                      "-- padding to keep the line counts equal\n"
                      "-- (the two programs have the same number of lines)\n"
                      "\n",
                      u, u, u, u, u, u, u, u, u);
        s += buf;
    }
    return s;
}

// Generates and converts the text once, before the loop, so that only the work of the virtual
// machine is timed.
void CompileProgram(benchmark::State& state) {
    int lines = 0;
    std::u16string text = vynFromUtf8(vynProgram(kUnits, lines).c_str());
    VynStringPrinter errors;
    bool ok = true;
    for (auto _ : state) {
        // A new machine for each iteration keeps the definitions of the previous compilation out
        // of the next one. Its construction and destruction are part of the measured time.
        VynVirtualMachine vm(nullptr);
        // The call stands before && ok so that it still runs after an earlier failure, while one
        // failure is enough to keep ok false.
        ok = vm.compileText(text.c_str(), false, false, &errors) && ok;
    }
    if (!ok) state.SkipWithError("the generated program did not compile");
    state.counters["lines"] = lines;
    // The counter is multiplied by the iterations and divided by the elapsed time: 200,000 lines
    // at 50 ms per iteration show as 4,000,000 lines/s.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(CompileProgram)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, and only when there are exactly two
    // of them.
    if (argc == 3 && std::strcmp(argv[1], "--write-sources") == 0) {
        int lines = 0;
        // The directory must exist already, as ofstream creates only the file. The temporary
        // stream is flushed and closed at the end of the statement.
        std::ofstream(std::string(argv[2]) + "/program.vyn") << vynProgram(kUnits, lines);
        std::ofstream(std::string(argv[2]) + "/program.lua") << luaProgram(kUnits);
        std::printf("wrote %d lines to each of %s/program.vyn and %s/program.lua\n", lines, argv[2],
                    argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
