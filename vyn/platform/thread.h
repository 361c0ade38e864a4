#pragma once

#include <cstddef>

#include "vyn/platform/export.h"

// Runs fn(arg) on a new thread with a native stack of stackBytes and waits for it.
// Script recursion is native recursion, so hosts run deep scripts this way. False when
// the thread cannot be created (fn has not run then).
VYN_API bool vynRunWithStack(std::size_t stackBytes, void (*fn)(void*), void* arg) noexcept;

// Sets or removes (value null) an environment variable of the process.
VYN_API bool vynSetEnv(const char* name, const char* value) noexcept;
