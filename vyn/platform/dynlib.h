#pragma once

// Shared libraries: loaded with every symbol resolved at once and kept local to the
// library, so two modules may export the same names. A failing load or lookup sets the
// calling thread's last error (syserror.h): the loader's errno, or ENOENT for a
// library and ENOSYS for a function that is not there.

// A handle for the library at a UTF-8 path (or a name the loader searches), or null.
void* vynLoadLibrary(const char* path) noexcept;
// The address of an exported symbol, or null.
void* vynLibrarySymbol(void* library, const char* name) noexcept;
// False when the loader refused to release the handle.
bool vynFreeLibrary(void* library) noexcept;

// The libraries that stand for the system libraries scripts ask for by name: the C
// library for the kernel, the runtime library itself for the user interface (it
// exports the window-message functions under their usual names). The graphics, shell
// and component libraries do not exist here.
enum class VynSystemLibrary { kUser, kKernel, kGdi, kShell, kOle };

// The handle of a system library, loaded on first use and kept until the runtime
// library is unloaded; null, with the last error set, for one this platform lacks.
void* vynSystemLibrary(VynSystemLibrary which) noexcept;
