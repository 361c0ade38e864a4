#include "vyn/core/memory.h"

#include <cstdlib>
#include <cstring>

void* allocmem(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) errorExit(1);
    return p;
}

void* reallocmem(void* p, std::size_t size) {
    void* q = std::realloc(p, size == 0 ? 1 : size);
    if (q == nullptr) errorExit(1);
    return q;
}

void freemem(void* p) {
    std::free(p);
}

VynChar* dupstr(const VynChar* s) {
    if (s == nullptr) return nullptr;
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    auto* copy = static_cast<VynChar*>(allocmem((n + 1) * sizeof(VynChar)));
    std::memcpy(copy, s, (n + 1) * sizeof(VynChar));
    return copy;
}

void* movemem(void* dst, const void* src, std::size_t n) {
    if (n != 0 && dst != src) std::memmove(dst, src, n);
    return dst;
}

void errorExit(int status) {
    std::_Exit(status);
}
