/*
 * Thin wrappers over the C library's allocator query, the leak checker and anonymous memory
 * mappings; mapped blocks never pass through malloc, so they must go back through vynUnmap and not
 * free.
 */
#include "vyn/platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYN_HAVE_LEAK_CHECKER 1
#endif
#endif
#if !defined(VYN_HAVE_LEAK_CHECKER) && defined(__SANITIZE_ADDRESS__)
#define VYN_HAVE_LEAK_CHECKER 1
#endif
#ifdef VYN_HAVE_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

std::size_t vynHeapBlockSize(void* p) noexcept {
    return p != nullptr ? malloc_usable_size(p) : 0;
}

void vynHeapKeepsUnowned(const void* p) noexcept {
#ifdef VYN_HAVE_LEAK_CHECKER
    if (p != nullptr) __lsan_ignore_object(p);
#else
    (void)p;
#endif
}

void* vynMapZeroed(std::size_t n) noexcept {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated here.
    return p != MAP_FAILED ? p : nullptr;
}

void vynUnmap(void* p, std::size_t n) noexcept {
    if (p != nullptr) munmap(p, n);
}
