// Searching generated text for typical patterns, every match from the start to the
// end (search, then next() until it fails). Throughput is in characters of text per
// second: the text is ASCII, one character per byte of its narrow form. The second
// argument switches the start-position filter, to show what it saves.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "vyn/core/string.h"
#include "vyn/library/regex.h"

namespace {

std::u16string number(unsigned n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Lines of words, numbers and the odd mail address, the same for every run.
const std::u16string& generatedText(size_t length) {
    static std::map<size_t, std::u16string> cache;
    std::u16string& text = cache[length];
    if (!text.empty()) return text;
    static const char16_t* const kWords[] = {
        u"the",    u"quick",   u"brown",  u"fox",    u"jumps", u"over",   u"lazy",  u"dog",
        u"and",    u"runs",    u"far",    u"away",   u"from",  u"a",      u"cat",   u"who",
        u"sleeps", u"under",   u"the",    u"warm",   u"sun",   u"while",  u"birds", u"sing",
        u"in",     u"silence", u"of",     u"spring", u"whisk", u"market", u"value", u"report",
        u"table",  u"data",    u"system", u"queue",
    };
    std::mt19937 random(7);
    size_t column = 0;
    while (text.size() < length) {
        unsigned pick = random() % 100;
        if (pick < 4) {
            text += number(random() % 100000);
        } else if (pick < 5) {
            text += u"user";
            text += number(random() % 1000);
            text += u"@example";
        } else if (pick < 6) {
            text += u"whisky";
        } else {
            text += kWords[random() % std::size(kWords)];
        }
        column += 7;
        if (column > 72) {
            text += u'\n';
            column = 0;
        } else {
            text += u' ';
        }
    }
    text.resize(length);
    return text;
}

void searchAll(benchmark::State& state, const char16_t* pattern) {
    const size_t length = static_cast<size_t>(state.range(0));
    VynString subject(generatedText(length).c_str());
    VynRegEx re;
    if (!re.compile(VynString(pattern), 0)) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    re.program()->setPrefilterEnabled(state.range(1) != 0);
    uint64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (bool found = re.search(subject, 0, -1); found; found = re.next())
            ++matches;
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    state.counters["matches"] = static_cast<double>(matches);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t prefilter : {1, 0})
        for (int64_t mib : {1, 4})
            b->Args({mib << 20, prefilter});
    b->ArgNames({"chars", "prefilter"})->Unit(benchmark::kMillisecond);
}

// The costly kind: every start position in a long run of "a" scans the rest of the
// run before the search gives up, so the time grows with the square of the run.
void repetitionScansFar(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    VynString subject(std::u16string(length, u'a').c_str());
    VynRegEx re;
    re.compile(VynString(u"a*b"), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(re.search(subject, 0, -1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

BENCHMARK(repetitionScansFar)->Arg(4 << 10)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(searchAll, literal_word, u"whisky")->Apply(sizes);
BENCHMARK_CAPTURE(searchAll, class_repetition, u"[0-9]+")->Apply(sizes);
BENCHMARK_CAPTURE(searchAll, alternation, u"cat|dog|bird")->Apply(sizes);
BENCHMARK_CAPTURE(searchAll, capture_group, u"(\\w+)@(\\w+)")->Apply(sizes);

} // namespace
