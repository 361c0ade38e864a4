#include "vyn/platform/terminal.h"

#include <unistd.h>

#include <cstdio>

bool vynStdoutIsTerminal() noexcept {
    return isatty(fileno(stdout)) == 1;
}

bool vynTerminalClear(bool showCursor) noexcept {
    if (!vynStdoutIsTerminal()) return false;
    // Through the stdout stream, so the sequences fall in place among the script's
    // own output, which goes the same way.
    std::fputs(showCursor ? "\x1b[2J\x1b[H\x1b[?25h" : "\x1b[2J\x1b[H\x1b[?25l", stdout);
    std::fflush(stdout);
    return true;
}
