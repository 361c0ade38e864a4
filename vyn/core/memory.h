#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "vyn/core/config.h"
#include "vyn/platform/types.h"

// Process-wide memory helpers used by every container and by every payload's new and
// delete. Heap exhaustion is not recoverable here: the process ends with exit status 1
// and prints nothing, unless a memory cap is in force on the calling thread.
//
// A cap (VynMemoryCap, set by an execution under a memory limit) counts the bytes the
// heap hands out and takes back on this thread while it lasts. An allocation that
// would pass the cap, or that the heap refuses, throws VynOutOfMemory instead; the
// interpreter catches it at the instruction or native that allocated and reports
// "out of memory", so the host goes on and the script may free data and continue.

VYN_API void* allocmem(std::size_t size);
VYN_API void* reallocmem(void* p, std::size_t size);
VYN_API void freemem(void* p);
// A heap copy of a zero-terminated text (null gives null).
VYN_API VynChar* dupstr(const VynChar* s);
// Moves n bytes between possibly overlapping areas; nothing when n is 0 or dst == src.
VYN_API void* movemem(void* dst, const void* src, std::size_t n);
[[noreturn]] VYN_API void errorExit(int status);
namespace vyn_memory {
// The cap in force on this thread (0: none); memory.cpp alone writes it.
extern VYN_HOT_THREAD_LOCAL uint64_t tCap;
} // namespace vyn_memory

// A memory cap counts this thread's heap now (asked by every payload's new and delete).
inline bool vynMemoryCapped() noexcept {
    return vyn_memory::tCap != 0;
}

class VynOutOfMemory : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "out of memory"; }
};

class VynMemoryCap {
  public:
    // A cap of bytes beyond what is allocated now; 0 sets none (an outer cap stays).
    explicit VynMemoryCap(uint64_t bytes);
    ~VynMemoryCap();
    VynMemoryCap(const VynMemoryCap&) = delete;
    VynMemoryCap& operator=(const VynMemoryCap&) = delete;

  private:
    bool _set = false;
    uint64_t _savedCap = 0;
    int64_t _savedUsed = 0;
};

// Lets allocations past the cap succeed while it lives: reporting an error must not
// fail for want of the few bytes its text takes.
class VynMemoryCapPause {
  public:
    VynMemoryCapPause();
    ~VynMemoryCapPause();
    VynMemoryCapPause(const VynMemoryCapPause&) = delete;
    VynMemoryCapPause& operator=(const VynMemoryCapPause&) = delete;

  private:
    bool _wasPaused;
};
