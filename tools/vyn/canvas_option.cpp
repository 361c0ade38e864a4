/*
 * Handles the canvas command line options and the life of the canvas they ask for. Options are
 * parsed into a VynCanvasOption, the canvas is made from that, and at the end it is written as a
 * PNG and destroyed. Errors are printed to standard error, and the caller learns of them from the
 * return value.
 */
#include "tools/vyn/canvas_option.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "vyn/platform/canvas.h"

namespace {

constexpr int kExitCanvasNotSaved = 1;

// A decimal side of at most nine digits (a larger one is out of range anyway); the
// position after it, or null.
const char* parseSide(const char* s, long long& side) {
    side = 0;
    const char* start = s;
    while (*s >= '0' && *s <= '9') {
        // Nine digits keep the product of two sides below 10^18, well inside long long. Leading
        // zeros count as digits too.
        if (s - start == 9) return nullptr;
        side = side * 10 + (*s++ - '0');
    }
    return s == start ? nullptr : s;
}

bool parseSize(const char* text, VynCanvasOption& o) {
    long long w = 0;
    long long h = 0;
    const char* p = parseSide(text, w);
    if (p != nullptr && (*p == 'x' || *p == 'X'))
        p = parseSide(p + 1, h);
    else
        p = nullptr;
    // Trailing text fails as well: 640x480 ends at the zero, while 640x480px stops at the p.
    if (p == nullptr || *p != 0) {
        std::fprintf(stderr, "vyn: --canvas-size needs WIDTHxHEIGHT in pixels, not \"%s\"\n", text);
        return false;
    }
    if (!vynConsoleCanvasSizeValid(w, h)) {
        std::fprintf(stderr,
                     "vyn: canvas size %s is out of range (each side from 1 to %d, at most "
                     "%lld pixels)\n",
                     text, kVynCanvasMaxSide, kVynCanvasMaxPixels);
        return false;
    }
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    o.sizeGiven = true;
    return true;
}

} // namespace

// On Taken, i is left on the value, not past it; on NotCanvas it has not moved.
VynCanvasParse vynParseCanvasOption(int argc, char** argv, int& i, VynCanvasOption& o) {
    const char* a = argv[i];
    bool isPath = std::strcmp(a, "--canvas") == 0;
    if (!isPath && std::strcmp(a, "--canvas-size") != 0) return VynCanvasParse::NotCanvas;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "vyn: option %s needs a value\n", a);
        return VynCanvasParse::Bad;
    }
    const char* value = argv[++i];
    if (!isPath) return parseSize(value, o) ? VynCanvasParse::Taken : VynCanvasParse::Bad;
    if (*value == 0) {
        std::fprintf(stderr, "vyn: --canvas needs a file name\n");
        return VynCanvasParse::Bad;
    }
    // Absolute: compiling works in the script's own directory.
    std::error_code ignored;
    // On failure absolute returns an empty path instead of throwing, and the name is then kept as
    // typed.
    std::filesystem::path path = std::filesystem::absolute(value, ignored);
    o.path = path.empty() ? std::string(value) : path.lexically_normal().string();
    return VynCanvasParse::Taken;
}

bool vynStartCanvas(const VynCanvasOption& o) {
    if (o.path.empty()) {
        if (o.sizeGiven) std::fprintf(stderr, "vyn: --canvas-size needs --canvas FILE\n");
        return !o.sizeGiven;
    }
    if (vynCreateConsoleCanvas(o.width, o.height) != nullptr) return true;
    std::fprintf(stderr, "vyn: cannot make a %dx%d canvas\n", o.width, o.height);
    return false;
}

int vynFinishCanvas(const VynCanvasOption& o, bool ran, int status) {
    VynConsoleCanvas* canvas = vynConsoleCanvas();
    if (o.path.empty() || canvas == nullptr) return status;
    std::string why;
    // If the script did not run, nothing is written, but the canvas is still destroyed.
    bool saved = !ran || canvas->savePng(o.path.c_str(), &why);
    vynDestroyConsoleCanvas(canvas);
    if (saved) return status;
    std::fprintf(stderr, "vyn: cannot write the canvas to %s: %s\n", o.path.c_str(), why.c_str());
    // A failed save changes only status 0, to 1; a script that ended with 3 still reports 3.
    return status == 0 ? kExitCanvasNotSaved : status;
}
