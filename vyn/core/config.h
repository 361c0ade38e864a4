#pragma once

// Limits and switches of the runtime, each with its reason.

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

// An error's call stack keeps at most this many frames, innermost first: enough to see
// how the call got there, and bounded, so a runaway recursion's error stays cheap.
inline constexpr unsigned kVynTraceFrames = 64;
