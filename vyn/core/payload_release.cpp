// The end of reference-counted payloads: bounded-depth destruction and the count of
// live payloads.

#include <vector>

#include "vyn/core/block_cache.h"
#include "vyn/core/config.h"
#include "vyn/core/memory.h"
#include "vyn/core/value.h"

namespace {

VYN_HOT_THREAD_LOCAL int64_t tLive = 0;
// Destructions in progress on this thread's native stack, and the payloads waiting
// for the outermost one to finish (tPending tells whether any wait, so that the
// common case never reaches the list).
VYN_HOT_THREAD_LOCAL unsigned tDestroying = 0;
VYN_HOT_THREAD_LOCAL bool tPending = false;

std::vector<VynRefObject*>& pendingDestructions() {
    thread_local std::vector<VynRefObject*> pending;
    return pending;
}

} // namespace

// Blocks of freed small payloads (objects, strings, vectors and their kin are made and
// dropped by the million) are kept per thread and per size for the next payload of
// that size.
namespace {

#if VYN_BLOCK_CACHE
// Eight sizes, 24 to 136 bytes in steps of 16: the sizes the heap's smallest chunks
// give anyway, so rounding a request up to its class changes no accounting. At most
// 256 blocks of each size wait.
constexpr std::size_t kBlockClasses = 8;
VYN_HOT_THREAD_LOCAL VynBlockCache<kBlockClasses, 256> tBlocks;

struct PayloadBlocksReturn {
    ~PayloadBlocksReturn() { tBlocks.releaseAll(); }
};

void arrangePayloadBlocksReturn() {
    thread_local PayloadBlocksReturn atExit;
    (void)atExit;
}

// The size class of a payload size; kBlockClasses when too large to keep.
std::size_t blockClass(std::size_t size) {
    return size <= 24 ? 0 : (size + 7) / 16 - 1;
}

std::size_t classSize(std::size_t k) {
    return 16 * k + 24;
}
#endif

} // namespace

// Only payloads on the heap are counted: a payload that is a static, a local or a
// member lives and dies with its owner and is no candidate for a leak.
void* VynRefObject::operator new(std::size_t size) {
#if VYN_BLOCK_CACHE
    const std::size_t k = blockClass(size);
    if (k < kBlockClasses) {
        if (void* b = tBlocks.take(static_cast<unsigned>(k))) {
            ++tLive;
            return b;
        }
        // Every block of a class has the class's full size (also one made under a
        // cap), so any payload of the class can take it later.
        size = classSize(k);
    }
#endif
    void* p = allocmem(size);
    ++tLive;
    return p;
}

void VynRefObject::operator delete(void* p, std::size_t size) noexcept {
    if (p == nullptr) return;
    --tLive;
#if VYN_BLOCK_CACHE
    const std::size_t k = blockClass(size);
    if (k < kBlockClasses && tBlocks.keep(static_cast<unsigned>(k), p, &arrangePayloadBlocksReturn))
        return;
#else
    (void)size;
#endif
    freemem(p);
}

VynRefObject::VynRefObject() = default;

VynRefObject::VynRefObject(const VynRefObject&) : _refCnt(0) {}

VynRefObject::~VynRefObject() = default;

bool vynNoPayloadDying() noexcept {
    return tDestroying == 0;
}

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
