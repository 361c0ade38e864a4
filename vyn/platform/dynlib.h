#pragma once

// Shared libraries: loaded with every symbol resolved at once and kept local to the
// library, so two modules may export the same names.

// A handle for the library at a UTF-8 path (or a name the loader searches), or null.
void* vynLoadLibrary(const char* path) noexcept;
// The address of an exported symbol, or null.
void* vynLibrarySymbol(void* library, const char* name) noexcept;
void vynFreeLibrary(void* library) noexcept;
