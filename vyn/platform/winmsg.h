#pragma once

// Window messages
//
// A synchronous in-process message channel between the library and a host window. It
// carries the same identifiers, parameters and return conventions as registered window
// messages: a message name registered once gets one identifier (0xC000 and up) for the
// life of the process, and sending a message to a window calls that window's procedure
// on the calling thread and returns its answer.
//
// A window handle is an opaque token, never a pointer to anything the caller may read.
// Every send looks the handle up among the live windows first, so a null, destroyed or
// forged handle is answered with 0 and is never dereferenced.

#include <cstdint>

#include "vyn/platform/types.h"

struct VynHostWindow;
using VynHWND = VynHostWindow*;
using VynUINT = uint32_t;
using VynWPARAM = uintptr_t;
using VynLPARAM = intptr_t;
using VynLRESULT = intptr_t;

// The procedure of a host window; user is the pointer given when the window was made.
using VynWindowProc = VynLRESULT (*)(VynHWND window, VynUINT msg, VynWPARAM wParam,
                                     VynLPARAM lParam, void* user);

// First identifier handed out by RegisterWindowMessageW; identifiers end at 0xFFFF.
inline constexpr VynUINT kVynFirstRegisteredMsg = 0xC000;
inline constexpr VynUINT kVynLastRegisteredMsg = 0xFFFF;

extern "C" {

// The identifier of the message called name: the same for the same name (compared
// exactly, code unit by code unit) for the life of the process; thread-safe. A null or
// empty name, or a name registered after all identifiers are used up, gives 0.
VYN_API VynUINT RegisterWindowMessageW(const VynChar* name) noexcept;

// Calls the procedure of window on the calling thread and returns its answer; 0 for a
// null window or one that is not (or no longer) alive.
VYN_API VynLRESULT SendMessageW(VynHWND window, VynUINT msg, VynWPARAM wParam,
                                VynLPARAM lParam) noexcept;

// Makes a window whose messages go to proc with user; null for a null proc. Handles are
// never reused, so a destroyed handle stays dead.
VYN_API VynHWND Vyn_CreateHostWindow(VynWindowProc proc, void* user) noexcept;

// Destroys a window: 1 when it was alive, 0 otherwise. A send already running inside
// its procedure finishes normally.
VYN_API int Vyn_DestroyHostWindow(VynHWND window) noexcept;

} // extern "C"

// The six messages exchanged by the library and its host, registered when the library
// is loaded in this order. Each accessor works whatever the order of initialisation.
VYN_API VynUINT vynStringInputMsg() noexcept;  // "VynStringInputMsg"
VYN_API VynUINT vynCharInputMsg() noexcept;    // "VynCharInputMsg"
VYN_API VynUINT vynPrintStringMsg() noexcept;  // "VynPrintStringMsg"
VYN_API VynUINT vynBreakRequestMsg() noexcept; // "VynBreakRequestMsg"
VYN_API VynUINT vynDbgWaitMsg() noexcept;      // "VynDbgWaitMsg"
VYN_API VynUINT vynLineChangedMsg() noexcept;  // "VynLineChangedMsg"
