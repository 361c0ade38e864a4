#pragma once

// The size the heap really gave a block, for the accounting of script memory.

#include <cstddef>

#include "vyn/platform/export.h"

// The usable size of a block from malloc or realloc (0 for null).
std::size_t vynHeapBlockSize(void* p) noexcept;
