#pragma once

// File-system services of the platform layer for the path utilities and the scanner:
// the working directory, the kind of a path and environment variables. Paths are wide
// inside the runtime and UTF-8 on the file system.

#include <string>

#include "vyn/platform/types.h"

enum class VynPathKind { kMissing, kFile, kDirectory };

// The process's working directory; empty when it cannot be determined.
VYN_API std::u16string vynGetWorkingDir();
// Makes dir the working directory; false on failure (nothing changes then).
VYN_API bool vynSetWorkingDir(const VynChar* dir);
// What a path names; kFile stands for everything that is not a directory.
VYN_API VynPathKind vynGetPathKind(const VynChar* path);
// The value of an environment variable; false when it is not set.
VYN_API bool vynGetEnvironment(const char* name, std::u16string& value);
// Sets an environment variable (UTF-8 value), or removes it for a null value.
VYN_API bool vynSetEnvironment(const char* name, const char* value);
