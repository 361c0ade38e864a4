/*
 * Converts wide paths to UTF-8 for the POSIX calls and converts results back. Failures come back
 * as an empty string, false or kMissing, and null or empty paths are turned down before any system
 * call.
 */
#include "vyn/platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "vyn/platform/text.h"

std::u16string vynGetWorkingDir() {
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return vynFromUtf8(buf.c_str());
        // Only ERANGE, a buffer too small, is worth another try. The size doubles from 256 bytes,
        // and the last attempt is made with 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

bool vynSetWorkingDir(const VynChar* dir) {
    if (dir == nullptr || dir[0] == 0) return false;
    return ::chdir(vynToUtf8(dir).c_str()) == 0;
}

VynPathKind vynGetPathKind(const VynChar* path) {
    if (path == nullptr || path[0] == 0) return VynPathKind::kMissing;
    struct stat st;
    if (::stat(vynToUtf8(path).c_str(), &st) != 0) return VynPathKind::kMissing;
    return S_ISDIR(st.st_mode) ? VynPathKind::kDirectory : VynPathKind::kFile;
}

bool vynIsRegularFile(const VynChar* path) {
    if (path == nullptr || path[0] == 0) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return ::stat(vynToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool vynGetEnvironment(const char* name, std::u16string& value) {
    const char* v = name != nullptr ? std::getenv(name) : nullptr;
    if (v == nullptr) return false;
    value = vynFromUtf8(v);
    return true;
}

bool vynSetEnvironment(const char* name, const char* value) {
    if (name == nullptr || name[0] == 0) return false;
    // An empty value still sets the variable; only null removes it.
    return value != nullptr ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
}
