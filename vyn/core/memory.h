#pragma once

#include <cstddef>

#include "vyn/platform/types.h"

// Process-wide memory helpers used by every container. Heap exhaustion is not
// recoverable here: the process ends with exit status 1 and prints nothing.

VYN_API void* allocmem(std::size_t size);
VYN_API void* reallocmem(void* p, std::size_t size);
VYN_API void freemem(void* p);
// A heap copy of a zero-terminated text (null gives null).
VYN_API VynChar* dupstr(const VynChar* s);
// Moves n bytes between possibly overlapping areas; nothing when n is 0 or dst == src.
VYN_API void* movemem(void* dst, const void* src, std::size_t n);
[[noreturn]] VYN_API void errorExit(int status);
