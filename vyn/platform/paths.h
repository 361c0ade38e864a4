#pragma once

// File-system services of the platform layer for the path utilities and the scanner:
// the working directory, the kind of a path and environment variables. Paths are wide
// inside the runtime and UTF-8 on the file system.

#include <string>

#include "vyn/platform/types.h"

enum class VynPathKind { kMissing, kFile, kDirectory };

// The process's working directory; empty when it cannot be determined.
std::u16string vynGetWorkingDir();
// Makes dir the working directory; false on failure (nothing changes then).
bool vynSetWorkingDir(const VynChar* dir);
// What a path names; kFile stands for everything that is not a directory.
VynPathKind vynGetPathKind(const VynChar* path);
// True when path names a regular file (not a device, pipe or socket, whose reading
// may never end).
bool vynIsRegularFile(const VynChar* path);
// The value of an environment variable; false when it is not set.
bool vynGetEnvironment(const char* name, std::u16string& value);
// Sets an environment variable (UTF-8 value), or removes it for a null value.
bool vynSetEnvironment(const char* name, const char* value);
