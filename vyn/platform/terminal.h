#pragma once

// The terminal behind the process's standard output: what stands in for the console
// screen buffer and its cursor.

#include "vyn/platform/export.h"

// True when standard output is a terminal.
VYN_API bool vynStdoutIsTerminal() noexcept;

// Clears the terminal on standard output, moves the cursor home and shows or hides it.
// Nothing happens when standard output is not a terminal, so redirected output stays
// free of control sequences; true when the sequences were written.
VYN_API bool vynTerminalClear(bool showCursor) noexcept;
