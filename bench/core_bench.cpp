// Micro-benchmarks of the value model and the containers every subsystem uses.
//
// Each benchmark reports "allocs/iter": heap allocations made through operator new or
// malloc per iteration, counted by the replacements below. Copying and assigning a
// number value must show 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

namespace {
// Counts for the whole process. Constant initialisation makes it usable by allocations that happen
// before main, and relaxed order is enough because no other data depends on it.
std::atomic<long> gAllocations{0};
}

// The glibc allocator under its internal names. The replacements below need them, since calling
// malloc from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

// Goes to __libc_malloc directly, because passing through the malloc below would count one new
// twice. A request for zero bytes asks for one, as operator new must not return null.
void* operator new(size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Both forms of delete release through the allocator that operator new took the block from; the
// sized form has no use for the size.
void operator delete(void* p) noexcept {
    __libc_free(p);
}
void operator delete(void* p, size_t) noexcept {
    __libc_free(p);
}

// The containers allocate through malloc (allocmem); count those too.
extern "C" void* malloc(size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

namespace {

// Construct it after the set-up and just before the loop: the allocations counted are those
// between its construction and its destruction at the end of the function.
class AllocationCounter {
  public:
    explicit AllocationCounter(benchmark::State& state)
        : _state(state), _start(gAllocations.load()) {}
    ~AllocationCounter() {
        // kAvgIterations divides by the iteration count, so 3000 allocations over 1000 iterations
        // show as 3.
        _state.counters["allocs/iter"] = benchmark::Counter(
            static_cast<double>(gAllocations.load() - _start), benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& _state;
    long _start;
};

void ValueCopyNumber(benchmark::State& state) {
    VynValue source(3.25);
    AllocationCounter count(state);
    for (auto _ : state) {
        VynValue copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(ValueCopyNumber);

void ValueAssignNumber(benchmark::State& state) {
    VynValue source(42);
    VynValue target(7);
    AllocationCounter count(state);
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(ValueAssignNumber);

void ValueTypedAssignNumber(benchmark::State& state) {
    VynValue source(42);
    // The target is typed as double while the source is built from an int, so assign() is timed
    // across two number types.
    VynValue target(VVT_DOUBLE, VVF_TYPED);
    AllocationCounter count(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.assign(source));
    }
}
BENCHMARK(ValueTypedAssignNumber);

void ValueCopyString(benchmark::State& state) {
    VynValue source(VynString(u"shared text"));
    AllocationCounter count(state);
    for (auto _ : state) {
        VynValue copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(ValueCopyString);

void VectorPushBack(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    AllocationCounter count(state);
    for (auto _ : state) {
        // A new vector each time, so that growth from empty is part of both the time and the
        // allocation count.
        VynVector v;
        for (int i = 0; i < n; ++i)
            v.push_back(VynValue(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VectorPushBack)->Arg(1000);

// The names run from symbol_0 to symbol_(n-1), all distinct.
std::vector<VynString> makeKeys(int n) {
    std::vector<VynString> keys;
    for (int i = 0; i < n; ++i)
        keys.push_back(VynString::format(u"symbol_%d", i));
    return keys;
}

// Fills the dictionary through operator[] and then looks the keys up in turn.
void DictionaryLookupPresent(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::vector<VynString> keys = makeKeys(n);
    VynDictionary dict;
    for (auto& k : keys)
        dict[k];
    int i = 0;
    AllocationCounter count(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dict.find(keys[i]));
        // Wraps by comparison, which keeps a division out of the timed loop; n must be at least 1.
        if (++i == n) i = 0;
    }
}
BENCHMARK(DictionaryLookupPresent)->Arg(1000);

void DictionaryLookupMissing(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::vector<VynString> keys = makeKeys(n);
    VynDictionary dict;
    for (auto& k : keys)
        dict[k];
    // Shares the prefix of the stored keys but equals none of them, since those end in digits.
    VynString missing(u"symbol_missing");
    AllocationCounter count(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(dict.find(missing));
}
BENCHMARK(DictionaryLookupMissing)->Arg(1000);

void FormatNumber(benchmark::State& state) {
    double x = 1234.5678;
    AllocationCounter count(state);
    for (auto _ : state) {
        // The string is built and destroyed within the iteration, so whatever format allocates is
        // counted each time.
        VynString s = VynString::format(u"%g", x);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(FormatNumber);

} // namespace
