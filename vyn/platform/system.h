#pragma once

// Process services of the platform layer for the runtime library: clocks and calendar
// time, the environment, error numbers and their texts, the locale and the command
// processor. Narrow text is UTF-8 throughout.

#include <cstdint>
#include <string>
#include <vector>

#include "vyn/platform/types.h"

// --- time ---------------------------------------------------------------------------

// Seconds since 1970-01-01 UTC.
VYN_API int64_t vynTimeNow();
// Processor time of the process in milliseconds (wraps at 32 bits), from the clock's
// real rate.
VYN_API uint32_t vynProcessTimeMs();

// The local calendar time of t: seconds, minutes, hours, day of month, month (0..11),
// years since 1900, day of week (0 Sunday), day of year, daylight-saving flag. False
// when t cannot be converted (fields untouched then).
VYN_API bool vynLocalTime(int64_t t, int fields[9]);
// The fixed-width local time text of t ("Thu Jan  1 00:00:00 1970\n"); false when t
// cannot be converted.
VYN_API bool vynTimeText(int64_t t, std::string& text);

// --- environment --------------------------------------------------------------------

// Every entry of the process environment, as "name=value" texts.
VYN_API std::vector<std::string> vynEnvironmentEntries();

// --- error numbers ------------------------------------------------------------------

// The number of error codes the system has texts for: every code from 0 up to one
// below this count is known.
VYN_API int vynErrorCount();
// (The text of a code is vynSystemErrorText, vyn/platform/syserror.h.)

// --- locale -------------------------------------------------------------------------

// The categories scripts name, numbered as the literals LC_ALL .. LC_TIME are.
inline constexpr int kVynLocaleAll = 0;
inline constexpr int kVynLocaleTime = 5;

// Sets (locale non-null) or queries (null) the process locale of a category; answers
// the locale's name, or false when the category is unknown or the request fails. The
// threads that compile or run scripts keep their own "C" locale meanwhile, so numbers
// are unaffected there.
VYN_API bool vynSetLocale(int category, const char* locale, std::string& answer);

// --- commands -----------------------------------------------------------------------

// Runs a command with "/bin/sh -c" after flushing every output stream, and waits for
// it. Answers the command's exit status (128 plus the signal number when a signal
// ended it), or -1 when the shell could not be run.
VYN_API int vynRunCommand(const char* command);
