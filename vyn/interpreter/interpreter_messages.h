#pragma once

// Run-time messages of the interpreter's guards and limits, exactly as scripts see them.

#include "vyn/platform/types.h"

inline constexpr const VynChar* kVynMsgStackOverflow = u"stack overflow";
