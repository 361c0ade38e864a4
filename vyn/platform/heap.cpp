#include "vyn/platform/heap.h"

#include <malloc.h>

std::size_t vynHeapBlockSize(void* p) noexcept {
    return p != nullptr ? malloc_usable_size(p) : 0;
}
