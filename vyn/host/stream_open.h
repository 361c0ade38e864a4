#pragma once

#include <cstdio>

#include "vyn/platform/types.h"

// Opens the file at path (wide; handed to the file system as UTF-8) with mode. The mode
// passes unchanged except that a text-mode 't' is dropped, since streams here never
// translate line ends. Null for a null or empty path or mode, or a failed open.
std::FILE* vynOpenStream(const VynChar* path, const VynChar* mode);
