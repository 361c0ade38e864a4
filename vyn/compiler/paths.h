#pragma once

// Path utilities of #include, #use and the scanner's working-directory changes.
//
// Each returns a pointer to a buffer of kVynMaxPath characters owned by the calling
// thread, which the next call of any of them overwrites, or null. A result that would
// not fit the buffer is null as well: a path is never cut short.
//
// Paths are POSIX: the separator is '/', a full path is the absolute, lexically
// normalised path (the file need not exist), and directory lists separate their
// entries with ':'.

#include "vyn/core/config.h"
#include "vyn/platform/types.h"

// The full path of path ("." and ".." resolved, relative paths taken from the working
// directory); null for a null or empty path or when the working directory is unknown.
const VynChar* getFullPath(const VynChar* path);
// The directory part of path's full path: cut after its last separator, or with
// withoutSeparator at it. The root directory is "/" in both forms.
const VynChar* getFileDir(const VynChar* path, bool withoutSeparator);
// Looks for name in the working directory, then in each directory listed by the
// environment variable envVar; the full path of the first existing file, or null.
const VynChar* searchEnv(const VynChar* envVar, const VynChar* name);
// searchEnv with "Path", then with "PATH".
const VynChar* searchPath(const VynChar* name);
// For each directory of dirList in order, the directory joined with name; the first
// such path that can be opened for reading, or null.
const VynChar* searchDirList(const VynChar* dirList, const VynChar* name);
// searchDirList for one directory, which may contain any character.
const VynChar* searchDir(const VynChar* dir, const VynChar* name);
