/*
 * Builds narrow copies of a wide path and mode for fopen and turns each failure, exceptions
 * included, into a null stream.
 */
#include "vyn/host/stream_open.h"

#include <string>

#include "vyn/platform/text.h"

std::FILE* vynOpenStream(const VynChar* path, const VynChar* mode) {
    if (path == nullptr || path[0] == 0 || mode == nullptr || mode[0] == 0) return nullptr;
    try {
        std::string narrowPath = vynToUtf8(path);
        std::string narrowMode;
        for (const VynChar* m = mode; *m != 0; ++m) {
            if (*m == u't') continue;
            // Mode letters are ASCII; anything else cannot name a valid mode.
            if (*m >= 0x80) return nullptr;
            narrowMode += static_cast<char>(*m);
        }
        // A mode of nothing but 't', such as "t", passes the first check yet ends up empty here.
        if (narrowMode.empty()) return nullptr;
        return std::fopen(narrowPath.c_str(), narrowMode.c_str());
    } catch (...) {
        // Building the strings can throw, for example when memory runs out; callers only need to
        // test for null.
        return nullptr;
    }
}
