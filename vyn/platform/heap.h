#pragma once

// The size the heap really gave a block, for the accounting of script memory, and
// blocks the program keeps unowned on purpose.

#include <cstddef>

#include "vyn/platform/export.h"

// The usable size of a block from malloc or realloc (0 for null).
std::size_t vynHeapBlockSize(void* p) noexcept;

// Tells a leak checker that the block at p is kept without an owner on purpose (a
// payload a script turned into a bare reference, alive until a DELETE of it). Does
// nothing unless the build has a leak checker.
void vynHeapKeepsUnowned(const void* p) noexcept;

// At least n zeroed bytes straight from the system, outside the heap, for a large
// table that is replaced as it doubles: giving one back leaves no hole in the heap, and
// costs the heap no reorganising of its small free blocks. Null when refused.
void* vynMapZeroed(std::size_t n) noexcept;
// Gives back what vynMapZeroed(n) returned (null does nothing).
void vynUnmap(void* p, std::size_t n) noexcept;
