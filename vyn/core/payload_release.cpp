// The end of reference-counted payloads: bounded-depth destruction and the count of
// live payloads.

#include <vector>

#include "vyn/core/config.h"
#include "vyn/core/memory.h"
#include "vyn/core/value.h"

namespace {

VYN_HOT_THREAD_LOCAL int64_t tLive = 0;
// Destructions in progress on this thread's native stack, and the payloads waiting
// for the outermost one to finish (tPending of them, so that the common case never
// reaches the list).
VYN_HOT_THREAD_LOCAL unsigned tDestroying = 0;
VYN_HOT_THREAD_LOCAL bool tPending = false;

std::vector<VynRefObject*>& pendingDestructions() {
    thread_local std::vector<VynRefObject*> pending;
    return pending;
}

} // namespace

// Only payloads on the heap are counted: a payload that is a static, a local or a
// member lives and dies with its owner and is no candidate for a leak.
void* VynRefObject::operator new(std::size_t size) {
    void* p = allocmem(size);
    ++tLive;
    return p;
}

void VynRefObject::operator delete(void* p) noexcept {
    if (p != nullptr) --tLive;
    freemem(p);
}

VynRefObject::VynRefObject() = default;

VynRefObject::VynRefObject(const VynRefObject&) : _refCnt(0) {}

VynRefObject::~VynRefObject() = default;

int64_t VynRefObject::liveCount() {
    return tLive;
}

void VynRefObject::destroy(VynRefObject* p) {
    if (tDestroying >= kVynMaxNestedDestructions) {
        pendingDestructions().push_back(p);
        tPending = true;
        return;
    }
    ++tDestroying;
    p->lastReleased();
    if (tDestroying == 1 && tPending) {
        // The outermost destruction: whatever waited dies now, each with the full depth
        // available again.
        std::vector<VynRefObject*>& pending = pendingDestructions();
        while (!pending.empty()) {
            VynRefObject* next = pending.back();
            pending.pop_back();
            next->lastReleased();
        }
        tPending = false;
    }
    --tDestroying;
}
