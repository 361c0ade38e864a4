// Mathematics natives: the runtime's functions of doubles, and abs in the argument's
// own type.
//
// An argument becomes a double by its value conversion when that gives an ordinary
// number; values without one (strings, objects) convert to the largest finite double,
// and those go through the interpreter's conversion to "double", so a string holding
// a number is accepted and anything else fails with the conversion's message.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vyn/core/value.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

namespace {

// Argument i as a double; false after the conversion reported why not.
bool doubleArg(VynNativeArgs& args, int i, double& out) {
    // A copy: converting an object runs its method on the stack, which may move it.
    const VynValue v = args[i];
    out = v.asDouble();
    if (out != DBL_MAX) return true;
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    VynValue converted;
    if (!interp->doNumCast(converted, v, VVT_DOUBLE, u"double")) return false;
    out = converted.asDouble();
    return true;
}

template <double (*Fn)(double)> bool unary(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    double x = 0;
    if (!doubleArg(args, 1, x)) return false;
    return args.setResult(VynValue(Fn(x)));
}

double sinOf(double x) {
    return std::sin(x);
}
double cosOf(double x) {
    return std::cos(x);
}
double tanOf(double x) {
    return std::tan(x);
}
double atanOf(double x) {
    return std::atan(x);
}
double sqrtOf(double x) {
    return std::sqrt(x);
}
double logOf(double x) {
    return std::log(x);
}
double expOf(double x) {
    return std::exp(x);
}

// The absolute value of a signed integer; the most negative value stays as it is.
template <typename T> T absOf(T v) {
    return v < 0 && v != std::numeric_limits<T>::min() ? static_cast<T>(-v) : v;
}

} // namespace

bool VynDefaultFunctions::Vyn_sin(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&sinOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_cos(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&cosOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_tan(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&tanOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_atan(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&atanOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_sqrt(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&sqrtOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_log(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&logOf>(vm, nargs, sp);
}
bool VynDefaultFunctions::Vyn_exp(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return unary<&expOf>(vm, nargs, sp);
}

bool VynDefaultFunctions::Vyn_pow(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    double x = 0;
    double y = 0;
    // Each conversion works on a copy of its own argument, whichever slot it is in.
    if (!doubleArg(args, 1, x) || !doubleArg(args, 2, y)) return false;
    return args.setResult(VynValue(std::pow(x, y)));
}

bool VynDefaultFunctions::Vyn_abs(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue& v = args[1];
    switch (v.getType()) {
    case VVT_SBYTE:
        return args.setResult(VynValue(absOf(static_cast<signed char>(v))));
    case VVT_SHORT:
        return args.setResult(VynValue(absOf(static_cast<short>(v))));
    case VVT_INT:
        return args.setResult(VynValue(absOf(v.asInt())));
    case VVT_INTPTR:
        // An intptr's arithmetic yields the signed integer of pointer width.
        if constexpr (sizeof(void*) == 8)
            return args.setResult(VynValue(static_cast<long long>(absOf(v.asLong()))));
        else
            return args.setResult(VynValue(absOf(v.asInt())));
    case VVT_LONG:
        return args.setResult(VynValue(static_cast<long long>(absOf(v.asLong()))));
    case VVT_BYTE:
    case VVT_USHORT:
    case VVT_UINT:
    case VVT_ULONG: {
        VynValue same = v;
        same.setFlags(0);
        return args.setResult(std::move(same));
    }
    case VVT_FLOAT:
        return args.setResult(VynValue(std::fabs(static_cast<float>(v))));
    case VVT_DOUBLE:
        return args.setResult(VynValue(std::fabs(v.asDouble())));
    default:
        return args.fail(kVynMsgInvalidArgumentType);
    }
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kMathNatives[] = {
    vynNative<&F::Vyn_sin, 1, 1>(u"sin"),   vynNative<&F::Vyn_cos, 1, 1>(u"cos"),
    vynNative<&F::Vyn_tan, 1, 1>(u"tan"),   vynNative<&F::Vyn_atan, 1, 1>(u"atan"),
    vynNative<&F::Vyn_sqrt, 1, 1>(u"sqrt"), vynNative<&F::Vyn_log, 1, 1>(u"log"),
    vynNative<&F::Vyn_exp, 1, 1>(u"exp"),   vynNative<&F::Vyn_abs, 1, 1>(u"abs"),
    vynNative<&F::Vyn_pow, 2, 2>(u"pow"),
};

} // namespace

std::span<const VynNativeDef> vynMathNatives() {
    return kMathNatives;
}
