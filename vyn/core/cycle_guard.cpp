#include "vyn/core/cycle_guard.h"

#include <vector>

namespace {

struct CloneRecord {
    const void* original;
    VynRefObject* copy;
};

struct ComparePair {
    const void* a;
    const void* b;
};

// Scopes nest strictly, so both records are stacks; lookups scan them from the top,
// where the most recent (and most likely) entries are.
thread_local std::vector<CloneRecord> tClones;
thread_local std::vector<ComparePair> tCompares;

} // namespace

VynCloneScope::VynCloneScope(const void* original, VynRefObject* copy) {
    tClones.push_back({original, copy});
}

VynCloneScope::~VynCloneScope() {
    tClones.pop_back();
}

VynRefObject* VynCloneScope::inProgress(const void* original) {
    for (auto it = tClones.rbegin(); it != tClones.rend(); ++it)
        if (it->original == original) return it->copy;
    return nullptr;
}

VynCompareScope::VynCompareScope(const void* a, const void* b) : _reentered(false) {
    for (auto it = tCompares.rbegin(); it != tCompares.rend(); ++it) {
        if (it->a == a && it->b == b) {
            _reentered = true;
            return;
        }
    }
    tCompares.push_back({a, b});
}

VynCompareScope::~VynCompareScope() {
    if (!_reentered) tCompares.pop_back();
}
