#pragma once

// Limits and switches of the runtime, each with its reason.

// The value payload is eight bytes wide on every build, so a 64-bit integer, a double
// and a pointer all fit without a second allocation.
inline constexpr unsigned kVynPayloadSize = 8;
