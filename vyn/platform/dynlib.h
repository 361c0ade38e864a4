#pragma once

#include "vyn/platform/export.h"

// Shared libraries: loaded with every symbol resolved at once and kept local to the
// library, so two modules may export the same names.

// A handle for the library at a UTF-8 path (or a name the loader searches), or null.
VYN_API void* vynLoadLibrary(const char* path) noexcept;
// The address of an exported symbol, or null.
VYN_API void* vynLibrarySymbol(void* library, const char* name) noexcept;
VYN_API void vynFreeLibrary(void* library) noexcept;
