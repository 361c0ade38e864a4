#include "vyn/core/cycle_guard.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "vyn/core/config.h"
#include "vyn/platform/stack.h"

namespace {

struct PairHash {
    std::size_t operator()(const std::pair<const void*, const void*>& p) const {
        const auto a = reinterpret_cast<uintptr_t>(p.first);
        const auto b = reinterpret_cast<uintptr_t>(p.second);
        return std::hash<uintptr_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// Scopes nest strictly; the lookups are hashed so that a walk of depth n costs n, not
// n squared.
thread_local std::unordered_map<const void*, VynRefObject*> tClones;
thread_local std::unordered_set<std::pair<const void*, const void*>, PairHash> tCompares;
VYN_HOT_THREAD_LOCAL bool tOverflowed = false;

// Scopes open on this thread, read without touching the records when none is.
VYN_HOT_THREAD_LOCAL unsigned tOpenClones = 0;
// The lowest address a deep walk may use on this thread; 0 before it is known, 1 when
// the thread does not tell its stack bounds.
VYN_HOT_THREAD_LOCAL uintptr_t tFloor = 0;

uintptr_t findStackFloor() {
    uintptr_t low = 0;
    uintptr_t high = 0;
    if (!vynThreadStackBounds(low, high)) return 1;
    const uintptr_t reserve = std::clamp<uintptr_t>((high - low) / 4, kVynMinNativeStackReserve,
                                                    kVynMaxNativeStackReserve);
    return low + reserve;
}

} // namespace

bool VynDeepWalk::tooDeep() {
    if (tFloor == 0) tFloor = findStackFloor();
    const bool deep = tFloor > 1 ? vynCurrentStackAddress() < tFloor
                                 : tCompares.size() + tClones.size() >= kVynMaxWalkDepth;
    if (deep) tOverflowed = true;
    return deep;
}

bool VynDeepWalk::marked() {
    return tOverflowed;
}

bool VynDeepWalk::overflowed() {
    const bool r = tOverflowed;
    tOverflowed = false;
    return r;
}

VynCloneScope::VynCloneScope(const void* original, VynRefObject* copy) : _original(original) {
    // Nested scopes of one original cannot occur: a second clone of it receives the copy.
    tClones.emplace(original, copy);
    ++tOpenClones;
}

VynCloneScope::~VynCloneScope() {
    tClones.erase(_original);
    --tOpenClones;
}

VynRefObject* VynCloneScope::inProgress(const void* original) {
    if (tOpenClones == 0) return nullptr;
    auto it = tClones.find(original);
    return it != tClones.end() ? it->second : nullptr;
}

VynCompareScope::VynCompareScope(const void* a, const void* b) : _reentered(false), _a(a), _b(b) {
    if (VynDeepWalk::tooDeep() || !tCompares.insert({a, b}).second) _reentered = true;
}

VynCompareScope::~VynCompareScope() {
    if (!_reentered) tCompares.erase({_a, _b});
}
