#pragma once

// Run-time messages of the interpreter's guards and limits, exactly as scripts see them.

#include "vyn/platform/types.h"

inline constexpr const VynChar* kVynMsgStackOverflow = u"stack overflow";
// The resource limits a host sets on a machine.
inline constexpr const VynChar* kVynMsgInstructionLimit = u"instruction limit exceeded";
inline constexpr const VynChar* kVynMsgTimeLimit = u"time limit exceeded";
inline constexpr const VynChar* kVynMsgOutOfMemory = u"out of memory";
