#pragma once

// The calling thread's native stack, for the interpreter's depth guard: script
// recursion is native recursion, so a call is refused before the stack runs out.

#include <cstddef>
#include <cstdint>

// The lowest and the highest address of the calling thread's stack; false when the
// system does not say.
bool vynThreadStackBounds(uintptr_t& low, uintptr_t& high) noexcept;

// An address inside the caller's current stack frame.
inline uintptr_t vynCurrentStackAddress() noexcept {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}
