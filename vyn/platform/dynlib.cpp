#include "vyn/platform/dynlib.h"

#include <dlfcn.h>

void* vynLoadLibrary(const char* path) noexcept {
    if (path == nullptr || *path == 0) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* vynLibrarySymbol(void* library, const char* name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void vynFreeLibrary(void* library) noexcept {
    if (library != nullptr) dlclose(library);
}
