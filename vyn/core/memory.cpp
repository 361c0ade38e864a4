#include "vyn/core/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vyn/core/config.h"

#include "vyn/platform/heap.h"

namespace vyn_memory {
VYN_HOT_THREAD_LOCAL uint64_t tCap = 0;
} // namespace vyn_memory

namespace {

using vyn_memory::tCap;

// The bytes counted against the cap (vyn_memory::tCap) and whether it is paused.
// Without a cap nothing is counted: the common case costs one test.
VYN_HOT_THREAD_LOCAL int64_t tUsed = 0;
VYN_HOT_THREAD_LOCAL bool tPaused = false;
// Room beyond the cap after a refusal, so that the script's catch block can report and
// free what it holds: an eighth of the cap, within these bounds. It ends once the use
// is back under the cap by the room's size: a refused allocation may leave the use just
// below the cap, and the catch block's first small allocations must not end the room
// before it needs it.
VYN_HOT_THREAD_LOCAL uint64_t tGrace = 0;
constexpr uint64_t kMinGrace = 4 * 1024;
constexpr uint64_t kMaxGrace = 1024 * 1024;

// Would growing by more bytes (beyond what is freed first) pass the cap? A refusal
// opens the grace room.
bool overCap(std::size_t more, std::size_t freed) {
    if (tPaused) return false;
    const int64_t after = tUsed - static_cast<int64_t>(freed) + static_cast<int64_t>(more);
    if (after <= 0 || static_cast<uint64_t>(after) <= tCap) {
        if (after <= 0 || static_cast<uint64_t>(after) + tGrace <= tCap) tGrace = 0;
        return false;
    }
    if (static_cast<uint64_t>(after) <= tCap + tGrace) return false;
    if (tGrace == 0) tGrace = std::clamp(tCap / 8, kMinGrace, kMaxGrace);
    return true;
}

} // namespace

void* allocmem(std::size_t size) {
    if (size == 0) size = 1;
    if (tCap == 0) {
        void* p = std::malloc(size);
        if (p == nullptr) errorExit(1);
        return p;
    }
    if (overCap(size, 0)) throw VynOutOfMemory();
    void* p = std::malloc(size);
    if (p == nullptr) throw VynOutOfMemory();
    tUsed += static_cast<int64_t>(vynHeapBlockSize(p));
    return p;
}

void* reallocmem(void* p, std::size_t size) {
    // A first allocation (containers grow from null) is a plain one: the heap's
    // reallocation entry costs more for the same result.
    if (p == nullptr) return allocmem(size);
    if (size == 0) size = 1;
    if (tCap == 0) {
        void* q = std::realloc(p, size);
        if (q == nullptr) errorExit(1);
        return q;
    }
    const std::size_t old = vynHeapBlockSize(p);
    if (overCap(size, old)) throw VynOutOfMemory();
    void* q = std::realloc(p, size);
    if (q == nullptr) throw VynOutOfMemory();
    tUsed += static_cast<int64_t>(vynHeapBlockSize(q)) - static_cast<int64_t>(old);
    return q;
}

void freemem(void* p) {
    if (tCap != 0) tUsed -= static_cast<int64_t>(vynHeapBlockSize(p));
    std::free(p);
}

VynChar* dupstr(const VynChar* s) {
    if (s == nullptr) return nullptr;
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    auto* copy = static_cast<VynChar*>(allocmem((n + 1) * sizeof(VynChar)));
    std::memcpy(copy, s, (n + 1) * sizeof(VynChar));
    return copy;
}

void* movemem(void* dst, const void* src, std::size_t n) {
    if (n != 0 && dst != src) std::memmove(dst, src, n);
    return dst;
}

void errorExit(int status) {
    std::_Exit(status);
}

VynMemoryCap::VynMemoryCap(uint64_t bytes) {
    if (bytes == 0) return;
    _set = true;
    _savedCap = tCap;
    _savedUsed = tUsed;
    tCap = bytes;
    tUsed = 0;
    tGrace = 0;
}

VynMemoryCap::~VynMemoryCap() {
    if (!_set) return;
    // What the capped run kept counts against the outer cap.
    const int64_t kept = tUsed;
    tCap = _savedCap;
    tUsed = _savedCap != 0 ? _savedUsed + kept : 0;
    tGrace = 0;
}

VynMemoryCapPause::VynMemoryCapPause() : _wasPaused(tPaused) {
    tPaused = true;
}

VynMemoryCapPause::~VynMemoryCapPause() {
    tPaused = _wasPaused;
}
