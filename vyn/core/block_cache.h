#pragma once

// Freed heap blocks of a few size classes, kept per thread for the next request of the
// same class instead of a trip through the heap each time (payload blocks, the storage
// of small vectors). Not while a memory cap counts the heap (a kept block would count
// as used, one handed out again not at all), and not in sanitizer builds, which must
// see every use after free.

#include "vyn/core/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define VYN_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYN_BLOCK_CACHE 0
#endif
#endif
#ifndef VYN_BLOCK_CACHE
#define VYN_BLOCK_CACHE 1
#endif

// One thread's lists. Constant-initialised and trivially destructible, so that a
// thread_local of it costs no guard on the hot paths; its owner gives the blocks back
// at thread exit (releaseAll) from an object that keep's arrangeReturn makes.
template <unsigned Classes, unsigned MaxWaiting> struct VynBlockCache {
    struct Free {
        Free* next;
    };
    Free* heads[Classes] = {};
    unsigned waiting[Classes] = {};
    bool returnsAtExit = false;

    // A kept block of class k (below Classes), or null.
    void* take(unsigned k) noexcept {
        Free* b = heads[k];
        if (b == nullptr || vynMemoryCapped()) return nullptr;
        heads[k] = b->next;
        --waiting[k];
        return b;
    }

    // Keeps block p of class k; false when it goes back to the heap. The thread's
    // first kept block calls arrangeReturn.
    bool keep(unsigned k, void* p, void (*arrangeReturn)()) noexcept {
        if (vynMemoryCapped() || waiting[k] >= MaxWaiting) return false;
        if (!returnsAtExit) {
            arrangeReturn();
            returnsAtExit = true;
        }
        auto* b = static_cast<Free*>(p);
        b->next = heads[k];
        heads[k] = b;
        ++waiting[k];
        return true;
    }

    void releaseAll() noexcept {
        for (unsigned k = 0; k < Classes; ++k) {
            while (Free* b = heads[k]) {
                heads[k] = b->next;
                freemem(b);
            }
            waiting[k] = 0;
        }
    }
};
