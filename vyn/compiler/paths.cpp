/*
 * Turns names into normalised absolute paths and finds files in directory lists. The work is done
 * on strings held by each call, and the finished path goes through result into one buffer per
 * thread. An argument may therefore itself point into that buffer, since it is read before the
 * final copy overwrites it. searchEnv asks only that a candidate be a file, while the two
 * directory searches also open it, so a file that exists but cannot be read is passed over there.
 */
#include "vyn/compiler/paths.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "vyn/host/stream_open.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/text.h"

namespace {

using Text = std::u16string;

// Copies a result into the calling thread's buffer; null when it does not fit.
const VynChar* result(const Text& path) {
    thread_local VynChar buffer[kVynMaxPath];
    // The comparison leaves room for the terminating zero, so the longest path returned has
    // kVynMaxPath - 1 characters.
    if (path.empty() || path.size() >= kVynMaxPath) return nullptr;
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return buffer;
}

bool isEmpty(const VynChar* s) {
    return s == nullptr || s[0] == 0;
}

// Absolute and lexically normalised: empty and "." segments dropped, ".." removes the
// segment before it (never above the root).
Text fullPath(const VynChar* path) {
    if (isEmpty(path)) return {};
    Text whole;
    if (path[0] != u'/') {
        whole = vynGetWorkingDir();
        if (whole.empty()) return {};
        whole += u'/';
    }
    whole += path;

    Text out;
    std::u16string_view rest(whole);
    while (!rest.empty()) {
        size_t cut = rest.find(u'/');
        std::u16string_view segment = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (segment.empty() || segment == u".") continue;
        if (segment == u"..") {
            // With out at /a/b, a .. segment finds the last separator at index 2 and leaves /a.
            // With out empty nothing is found and it stays empty, so /../a becomes /a.
            size_t last = out.rfind(u'/');
            out.erase(last == Text::npos ? 0 : last);
            continue;
        }
        out += u'/';
        out += segment;
    }
    return out.empty() ? Text(u"/") : out;
}

Text joinPath(std::u16string_view dir, const VynChar* name) {
    Text path(dir);
    if (!path.empty() && path.back() != u'/') path += u'/';
    path += name;
    return path;
}

bool existsAsFile(const Text& path) {
    return vynGetPathKind(path.c_str()) == VynPathKind::kFile;
}

bool canRead(const Text& path) {
    // Directories are turned away first, because opening one for reading can succeed on POSIX
    // systems.
    if (vynGetPathKind(path.c_str()) != VynPathKind::kFile) return false;
    std::FILE* fp = vynOpenStream(path.c_str(), u"r");
    if (fp == nullptr) return false;
    std::fclose(fp);
    return true;
}

} // namespace

const VynChar* getFullPath(const VynChar* path) {
    return result(fullPath(path));
}

const VynChar* getFileDir(const VynChar* path, bool withoutSeparator) {
    Text full = fullPath(path);
    if (full.empty()) return nullptr;
    size_t last = full.rfind(u'/');
    // For a file directly in the root, such as /a, cutting at index 0 would leave an empty text,
    // which result answers with null.
    if (last == 0 || last == Text::npos) return result(u"/");
    full.erase(withoutSeparator ? last : last + 1);
    return result(full);
}

const VynChar* searchEnv(const VynChar* envVar, const VynChar* name) {
    if (isEmpty(name)) return nullptr;
    if (name[0] == u'/') return existsAsFile(name) ? result(fullPath(name)) : nullptr;
    Text here = fullPath(name);
    if (!here.empty() && existsAsFile(here)) return result(here);
    Text dirs;
    if (isEmpty(envVar) || !vynGetEnvironment(vynToUtf8(envVar).c_str(), dirs)) return nullptr;
    std::u16string_view rest(dirs);
    while (!rest.empty()) {
        size_t cut = rest.find(u':');
        std::u16string_view dir = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        // An empty entry is skipped and does not stand for the working directory, which was tried
        // before the list.
        if (dir.empty()) continue;
        Text candidate = joinPath(dir, name);
        if (existsAsFile(candidate)) return result(fullPath(candidate.c_str()));
    }
    return nullptr;
}

const VynChar* searchPath(const VynChar* name) {
    if (const VynChar* found = searchEnv(u"Path", name)) return found;
    return searchEnv(u"PATH", name);
}

const VynChar* searchDirList(const VynChar* dirList, const VynChar* name) {
    if (isEmpty(dirList) || isEmpty(name)) return nullptr;
    std::u16string_view rest(dirList);
    while (!rest.empty()) {
        size_t cut = rest.find(u':');
        std::u16string_view dir = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (dir.empty()) continue;
        Text candidate = joinPath(dir, name);
        // The joined path is returned as built: unlike searchEnv, this resolves no . or ..
        // segments and leaves a relative directory relative.
        if (canRead(candidate)) return result(candidate);
    }
    return nullptr;
}

const VynChar* searchDir(const VynChar* dir, const VynChar* name) {
    if (isEmpty(dir) || isEmpty(name)) return nullptr;
    Text candidate = joinPath(dir, name);
    return canRead(candidate) ? result(candidate) : nullptr;
}
