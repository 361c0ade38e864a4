#pragma once

// The terminal behind the process's standard output: what stands in for the console
// screen buffer and its cursor.

// True when standard output is a terminal.
bool vynStdoutIsTerminal() noexcept;

// Clears the terminal on standard output, moves the cursor home and shows or hides it.
// Nothing happens when standard output is not a terminal, so redirected output stays
// free of control sequences; true when the sequences were written.
bool vynTerminalClear(bool showCursor) noexcept;
