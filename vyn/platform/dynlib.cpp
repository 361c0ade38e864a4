/*
 * Wraps dlopen, dlsym and dlclose and turns failed loads and lookups into the thread's last error.
 * A library opened by path belongs to the caller, who closes it. System libraries instead come
 * from one table, built on first use, which fills its slots on demand under a mutex and closes
 * them in its destructor. A handle from that table must not be passed to vynFreeLibrary, because
 * the table keeps returning it.
 */
#include "vyn/platform/dynlib.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

#include "vyn/platform/syserror.h"

namespace {

// Relies on the caller having zeroed errno before dlopen; otherwise an old error would be reported
// as the reason. If errno is still 0, the fallback is stored.
void setLastErrorOr(int fallback) {
    vynSetLastError(static_cast<uint32_t>(errno != 0 ? errno : fallback));
}

// The handles of the system libraries, released when the runtime library unloads.
class SystemLibraries {
  public:
    ~SystemLibraries() {
        for (void*& h : _handles)
            if (h != nullptr) dlclose(h);
    }

    void* get(VynSystemLibrary which) {
        std::lock_guard<std::mutex> lock(_lock);
        void*& handle = _handles[static_cast<int>(which)];
        // A failed load leaves the slot null, so the next request tries again and sets the last
        // error again.
        if (handle == nullptr) handle = load(which);
        return handle;
    }

  private:
    static void* load(VynSystemLibrary which) {
        errno = 0;
        void* h = nullptr;
        switch (which) {
        case VynSystemLibrary::kKernel:
            h = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
            break;
        case VynSystemLibrary::kUser:
            h = self();
            break;
        case VynSystemLibrary::kGdi:
        case VynSystemLibrary::kShell:
        case VynSystemLibrary::kOle:
            vynSetLastError(ENOENT);
            return nullptr;
        }
        if (h == nullptr) setLastErrorOr(ENOENT);
        return h;
    }

    // The object this code is linked into: the runtime's shared library, or the
    // program itself when it links the runtime statically.
    static void* self() {
        Dl_info info = {};
        if (dladdr(reinterpret_cast<void*>(&vynSystemLibrary), &info) != 0 &&
            info.dli_fname != nullptr) {
            // RTLD_NOLOAD yields a handle only for an object already in the process and adds a
            // reference, which the destructor's dlclose gives back. If that fails, the main
            // program's handle is used.
            if (void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) return h;
        }
        return dlopen(nullptr, RTLD_NOW);
    }

    std::mutex _lock;
    // Indexed by the enumerator's value, kUser at 0 to kOle at 4, so a new enumerator needs a
    // larger array.
    void* _handles[5] = {};
};

SystemLibraries& systemLibraries() {
    static SystemLibraries libraries;
    return libraries;
}

} // namespace

void* vynLoadLibrary(const char* path) noexcept {
    if (path == nullptr || *path == 0) {
        vynSetLastError(ENOENT);
        return nullptr;
    }
    errno = 0;
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) setLastErrorOr(ENOENT);
    return h;
}

void* vynLibrarySymbol(void* library, const char* name) noexcept {
    if (library == nullptr || name == nullptr) {
        vynSetLastError(ENOSYS);
        return nullptr;
    }
    dlerror();
    void* p = dlsym(library, name);
    // The loader says nothing through errno here.
    if (p == nullptr) vynSetLastError(ENOSYS);
    return p;
}

bool vynFreeLibrary(void* library) noexcept {
    if (library == nullptr) return false;
    if (dlclose(library) != 0) {
        vynSetLastError(EINVAL);
        return false;
    }
    return true;
}

void* vynSystemLibrary(VynSystemLibrary which) noexcept {
    // Locking a std::mutex may throw, and an exception leaving a noexcept function would end the
    // process.
    try {
        return systemLibraries().get(which);
    } catch (...) {
        return nullptr;
    }
}
