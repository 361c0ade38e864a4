// Console graphics natives: clearing the console and drawing on its window.
//
// setscrmode clears the terminal behind standard output (and does nothing when output
// is redirected); setpixel and line draw on the process's console canvas, which a host
// creates when it wants the drawings (vyn/platform/canvas.h), and draw nothing without
// one. Coordinates are not type-checked: they are the 16-bit conversions of whatever
// value is given, unsigned for setpixel and signed for line, and the canvas clips
// them. The colour must be an integer.

#include <cstdint>

#include "vyn/core/value.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/canvas.h"
#include "vyn/platform/terminal.h"

namespace {

// The mode that leaves the cursor visible; every other mode hides it.
constexpr int kVisibleCursorMode = 7;

} // namespace

bool VynDefaultFunctions::Vyn_setscrmode(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    int mode = args[1].asInt();
    if (!args.setResult(VynValue(mode))) return false;
    (void)vynTerminalClear(mode == kVisibleCursorMode);
    return true;
}

bool VynDefaultFunctions::Vyn_setpixel(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[3])) return args.fail(kVynMsgInvalidArgumentType);
    auto x = static_cast<unsigned short>(args[1]);
    auto y = static_cast<unsigned short>(args[2]);
    vynConsoleSetPixel(x, y, args[3].asUInt());
    return args.setResult(VynValue());
}

bool VynDefaultFunctions::Vyn_line(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[5])) return args.fail(kVynMsgInvalidArgumentType);
    auto x1 = static_cast<short>(args[1]);
    auto y1 = static_cast<short>(args[2]);
    auto x2 = static_cast<short>(args[3]);
    auto y2 = static_cast<short>(args[4]);
    vynConsoleLine(x1, y1, x2, y2, args[5].asUInt());
    return args.setResult(VynValue());
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kGraphicsNatives[] = {
    vynNative<&F::Vyn_setscrmode, 1, 1>(u"setscrmode"),
    vynNative<&F::Vyn_setpixel, 3, 3>(u"setpixel"),
    vynNative<&F::Vyn_line, 5, 5>(u"line"),
};

} // namespace

std::span<const VynNativeDef> vynGraphicsNatives() {
    return kGraphicsNatives;
}
