#pragma once

// Limits and switches of the runtime, each with its reason. A header of constants that
// includes nothing, so every layer (platform included) may take it.

// The value payload is eight bytes wide on every build, so a 64-bit integer, a double
// and a pointer all fit without a second allocation.
inline constexpr unsigned kVynPayloadSize = 8;

// Payload destructions nested on the native stack before further ones wait for the
// outermost to finish: a payload's destructor releases what it holds, so a long chain
// (a linked list of a million nodes) would otherwise recurse once per element. Deep
// enough that ordinary structures die in their natural order, shallow enough that a
// chain takes a few hundred kilobytes of stack at most, even in a sanitizer build.
inline constexpr unsigned kVynMaxNestedDestructions = 128;

// Native stack kept free below every depth guard (script calls, deep walks of nested
// containers) for natives, hooks and error reporting: a quarter of the thread's stack,
// within these bounds.
inline constexpr unsigned long kVynMinNativeStackReserve = 32 * 1024;
inline constexpr unsigned long kVynMaxNativeStackReserve = 2 * 1024 * 1024;

// Nesting of a deep walk (equality, ordering, cloning of nested containers) beyond
// which it stops with "stack overflow" even where the thread's stack bounds are not
// known; far deeper than any data a script means to build.
inline constexpr unsigned kVynMaxWalkDepth = 1000000;

// The console canvas (the pixels setpixel and line draw on). A side is at most what a
// signed 16-bit line coordinate reaches, and the whole canvas at most 16 Mi pixels
// (64 MiB), so a mistyped size is refused instead of exhausting memory.
inline constexpr int kVynCanvasMaxSide = 32767;
inline constexpr long long kVynCanvasMaxPixels = 1LL << 24;
// The size a host's canvas has when it names none.
inline constexpr int kVynCanvasDefaultWidth = 640;
inline constexpr int kVynCanvasDefaultHeight = 480;

// While an object is being destroyed (its script destructor running, its class
// notified) its count is held this far from 0, so that no transient copy of "this"
// that hooks and destructors make and drop can bring it to zero and delete it a
// second time.
inline constexpr int kVynDyingObjectCount = 0x40000000;

// --- the interpreter ----------------------------------------------------------------

// Script calls may nest this deep when the thread does not tell its stack bounds (with
// known bounds the native stack reserve above decides); deeper calls fail with
// "stack overflow" instead of crashing.
inline constexpr unsigned kVynFallbackCallDepth = 2000;
// No script needs more value slots than this; a runaway that keeps pushing fails with
// "stack overflow" long before it exhausts the heap.
inline constexpr unsigned kVynMaxStackSlots = 1u << 22;
// An error's call stack keeps at most this many frames, innermost first: enough to see
// how the call got there, and bounded, so a runaway recursion's error stays cheap.
inline constexpr unsigned kVynTraceFrames = 64;

// Nested script calls an execution allows unless the host says otherwise. Script
// recursion is native recursion (some 270 bytes of native stack per level in the
// optimised build, where the translated loop makes the call), so an endless recursion
// stopped here costs about 35 MiB and some 30 ms, while a deliberate recursion
// 100,000 levels deep, with room for the calls around it, still runs.
inline constexpr unsigned kVynDefaultMaxDepth = 102400;
// Up to this nesting a CALL cell makes its call from inside the translated loop, whose
// frame then stays on the native stack (about 190 bytes more per level, and a few
// dozen instructions fewer per call); deeper ones return to the loop's caller first.
inline constexpr unsigned kVynNestedCellCalls = 256;

// Per-thread counters on hot paths (payload accounting, destruction depth): the
// initial-exec model reads them at a fixed offset instead of through a call, which
// matters in a shared library. The runtime is linked at start-up, never loaded late.
#define VYN_HOT_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))

// --- values -------------------------------------------------------------------------

// Conversions run script code that may itself store objects with conversions; a class
// whose conversion returns another object needing the same conversion would recurse
// without end. Past this depth the store is refused.
inline constexpr int kVynMaxConversionDepth = 32;
// A width or numeric precision of the printf formatter beyond this is clipped: padding
// to billions of characters would only exhaust the heap.
inline constexpr int kVynMaxFormatField = 1 << 20;

// --- the compiler -------------------------------------------------------------------

// The top-level loop stops at the first declaration boundary with this many errors.
inline constexpr int kVynMaxCompileErrors = 10;
// Expressions and statements may nest this deep; deeper input is reported instead of
// exhausting the native stack.
inline constexpr int kVynMaxNesting = 200;
// Included files may nest this deep; a deeper #include is an error, so that a file
// including itself ends with a message instead of exhausting streams or the stack.
inline constexpr int kVynMaxIncludeDepth = 64;
// One compilation reads at most this many included sources: a file that includes
// itself several times would otherwise be read a number of times exponential in the
// depth allowed above.
inline constexpr int kVynMaxIncludes = 1024;
// The characters of a path the include search builds (the buffers of
// vyn/compiler/paths.h): longer than any path the system's file calls accept, so a
// longer one is refused rather than cut.
inline constexpr unsigned kVynMaxPath = 4096;

// --- regular expressions ------------------------------------------------------------

// Groups may nest this deep; a deeper pattern is refused when it is compiled, before
// the recursive compiler could exhaust the native stack.
inline constexpr int kVynRegExMaxNesting = 250;
// Nested matcher calls one attempt may make (nesting, repetitions and the follower
// tests they run); an attempt that needs more fails and ends the search.
inline constexpr int kVynRegExMaxDepth = 2000;
