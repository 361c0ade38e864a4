// Console natives: the machine's printer and its current input source.
//
// print writes through the machine's printer, so its output goes wherever the host
// sent the machine's output (a console, a string, a callback, a window); gets and
// getc without a stream read the machine's current input, not stdin.

#include <cstdio>

#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/host/input.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

namespace {

// One value on the printer, numbers by their own conversion and everything else by
// its string form, or "(TYPE:address)" when it has none.
void printValue(IVynPrinter& out, VynInterpreter* interp, VynValue& v) {
    switch (v.getType()) {
    case VVT_SBYTE:
    case VVT_SHORT:
    case VVT_INT:
        out.print(u"%d", v.asInt());
        return;
    case VVT_BYTE:
    case VVT_USHORT:
    case VVT_UINT:
        out.print(u"%u", v.asUInt());
        return;
    case VVT_INTPTR:
        out.print(u"%p", reinterpret_cast<void*>(v.asIntPtr()));
        return;
    case VVT_LONG:
        out.print(u"%lld", static_cast<long long>(v.asLong()));
        return;
    case VVT_ULONG:
        out.print(u"%llu", static_cast<unsigned long long>(v.asULong()));
        return;
    case VVT_FLOAT:
    case VVT_DOUBLE:
        out.print(u"%g", v.asDouble());
        return;
    default:
        break;
    }
    const VynString* text = nullptr;
    if (interp != nullptr)
        text = interp->getStringFromValue(interp->callerClass(), v);
    else if (vynIsStringArg(v))
        text = v.asString();
    if (text != nullptr)
        out.print(u"%s", text->c_str());
    else
        out.print(u"(%s:%p)", getValueTypeName(v.getType(), false), v.ptr());
}

IVynInput* currentInput(VynVirtualMachine* vm) {
    return vm != nullptr ? vm->getCurrentInput() : nullptr;
}

} // namespace

bool VynDefaultFunctions::Vyn_print(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (vm == nullptr) return false;
    VynInterpreter* interp = args.interpreter();
    for (int i = 1; i <= args.count(); ++i) {
        // A copy: an object's string method runs on the stack, which may grow and move
        // the arguments.
        VynValue v = args[i];
        printValue(vm->printer(), interp, v);
    }
    return args.setResult(VynValue());
}

bool VynDefaultFunctions::Vyn_gets(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    IVynInput* in = currentInput(vm);
    VynString line = in != nullptr ? in->getString() : VynString();
    return args.setResult(VynValue(line));
}

bool VynDefaultFunctions::Vyn_getc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (args.count() >= 1) {
        if (!vynIsFileArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
        return args.setResult(VynValue(std::getc(args[1].asFile())));
    }
    IVynInput* in = currentInput(vm);
    return args.setResult(VynValue(in != nullptr ? in->getChar() : kVynNoInput));
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kConsoleNatives[] = {
    vynNative<&F::Vyn_print, 0, kVynAnyCount>(u"print"),
    // gets ignores its arguments, however many there are.
    vynNative<&F::Vyn_gets, 0, kVynAnyCount>(u"gets"),
    vynNative<&F::Vyn_getc, 0, 1>(u"getc"),
};

} // namespace

std::span<const VynNativeDef> vynConsoleNatives() {
    return kConsoleNatives;
}
