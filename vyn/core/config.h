#pragma once

// Limits and switches of the runtime, each with its reason.

// The value payload is eight bytes wide on every build, so a 64-bit integer, a double
// and a pointer all fit without a second allocation.
inline constexpr unsigned kVynPayloadSize = 8;

// The console canvas (the pixels setpixel and line draw on). A side is at most what a
// signed 16-bit line coordinate reaches, and the whole canvas at most 16 Mi pixels
// (64 MiB), so a mistyped size is refused instead of exhausting memory.
inline constexpr int kVynCanvasMaxSide = 32767;
inline constexpr long long kVynCanvasMaxPixels = 1LL << 24;
// The size a host's canvas has when it names none.
inline constexpr int kVynCanvasDefaultWidth = 640;
inline constexpr int kVynCanvasDefaultHeight = 480;
