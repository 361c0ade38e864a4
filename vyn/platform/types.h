#pragma once

#include <cstdint>

#include "vyn/platform/export.h"

// Text inside the runtime is UTF-16, one code unit per VynChar; surrogate pairs are
// never decoded by the containers.
using VynChar = char16_t;

class VynVirtualMachine;
class ValPtr;

// Every native function (runtime library, native classes, host functions, native
// modules) has this signature: the arguments and the result slot are on the
// interpreter's value stack, sp designating the top.
using VynNativeFunction = bool (*)(VynVirtualMachine* vm, int nargs, ValPtr& sp);
