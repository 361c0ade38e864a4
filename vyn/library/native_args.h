#pragma once

// Conventions shared by every native of the runtime library
//
// A native finds its n arguments on the interpreter's value stack: with sp the stack
// pointer handed in (it points at the last argument), argument i (from 1) is the slot
// sp - n + i and the result slot is sp - n, where the function itself was. A native
// that succeeds stores its result there and moves sp down to it; a native that fails
// reports through the interpreter (returnError, badType) and returns false, storing
// no result.
//
// Each family file lists its natives in a constexpr table of VynNativeDef rows (name,
// function, accepted argument counts). The function entered into the machine is not
// the body itself but vynCheckedNative<body, min, max>, which rejects a wrong count
// with "too few arguments" / "too many arguments" before the body runs, so the counts
// are stated once, in the table, and checked in one place. Two rows naming the same
// body with the same counts share one entry point (aliases stay the same function).
//
// Bodies read their arguments through VynNativeArgs, which never reads outside the
// stack: an argument past the ones given reads as null, so even a body called
// directly with a wrong count fails with a type error instead of crashing.

#include <cstdint>
#include <new>

#include "vyn/core/memory.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/platform/types.h"

class VynInterpreter;

// An upper bound of "any number of arguments".
inline constexpr int kVynAnyCount = -1;

struct VynNativeDef {
    const VynChar* name;
    VynNativeFunction function;
    int minArgs;
    // kVynAnyCount when there is no upper bound.
    int maxArgs;
    // The native reaches outside the process (runs commands, reads or changes the
    // environment), so a profile for untrusted scripts can leave it out.
    bool reachesOutside = false;
};

// Checks the argument count and that the stack holds the arguments and the result
// slot; false after reporting why not.
bool vynCheckArgCount(VynVirtualMachine* vm, int nargs, ValPtr& sp, int minArgs, int maxArgs);

template <VynNativeFunction Body, int MinArgs, int MaxArgs>
bool vynCheckedNative(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    if (!vynCheckArgCount(vm, nargs, sp, MinArgs, MaxArgs)) return false;
    // The only C++ exception that leaves a native is the memory cap's, which the
    // interpreter reports as "out of memory"; other heap exhaustion ends the process as
    // it does in the containers, anything else (a host callback throwing) fails the call.
    try {
        return Body(vm, nargs, sp);
    } catch (const VynOutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        errorExit(1);
    } catch (...) {
        return false;
    }
}

// A table row whose function checks the counts and then runs Body.
template <VynNativeFunction Body, int MinArgs, int MaxArgs>
constexpr VynNativeDef vynNative(const VynChar* name) {
    static_assert(MinArgs >= 0 && (MaxArgs == kVynAnyCount || MaxArgs >= MinArgs));
    return VynNativeDef{name, &vynCheckedNative<Body, MinArgs, MaxArgs>, MinArgs, MaxArgs};
}

// The same for a native that reaches outside the process.
template <VynNativeFunction Body, int MinArgs, int MaxArgs>
constexpr VynNativeDef vynOutsideNative(const VynChar* name) {
    VynNativeDef def = vynNative<Body, MinArgs, MaxArgs>(name);
    def.reachesOutside = true;
    return def;
}

// --- argument types -----------------------------------------------------------------
// Tested on the type byte; a container or string whose payload is null counts as a
// wrong type.

inline bool vynIsStringArg(const VynValue& v) {
    return (v.getType() == VVT_STRING || v.getType() == VVT_STRINGREF) && v.ptr() != nullptr;
}
// The string of a string argument, or null when the value is not one.
inline VynString* vynStringArg(const VynValue& v) {
    return vynIsStringArg(v) ? v.asString() : nullptr;
}
inline bool vynIsBufferArg(const VynValue& v) {
    return (v.getType() == VVT_BUFFER || v.getType() == VVT_BUFFERREF) && v.ptr() != nullptr;
}
inline bool vynIsCharBufferArg(const VynValue& v) {
    return (v.getType() == VVT_CHARBUFFER || v.getType() == VVT_CHARBUFFERREF) &&
           v.ptr() != nullptr;
}
inline bool vynIsDictionaryArg(const VynValue& v) {
    return (v.getType() == VVT_DICTIONARY || v.getType() == VVT_DICTIONARYREF) &&
           v.ptr() != nullptr;
}
inline bool vynIsClassArg(const VynValue& v) {
    return v.getType() == VVT_CLASS || v.getType() == VVT_CLASSREF;
}
// VVT_VECTOR, VVT_BYTECODE, VVT_LOCALVARINFO and their references.
inline bool vynIsVectorArg(const VynValue& v) {
    return vyn_type::isVectorLike(v.getType()) && v.ptr() != nullptr;
}
inline bool vynIsIntegerArg(const VynValue& v) {
    return vyn_type::isIntegral(v.getType());
}
inline bool vynIsNumberArg(const VynValue& v) {
    return vyn_type::isNumber(v.getType());
}
// A stream value holding a stream the library still has open (see
// stream_table.h); a closed or foreign pointer is not one.
bool vynIsFileArg(const VynValue& v);

// --- the arguments of one call ------------------------------------------------------

class VynNativeArgs {
  public:
    VynNativeArgs(VynVirtualMachine* vm, int nargs, ValPtr& sp) : _vm(vm), _nargs(nargs), _sp(sp) {}

    VynNativeArgs(const VynNativeArgs&) = delete;
    VynNativeArgs& operator=(const VynNativeArgs&) = delete;

    VynVirtualMachine* vm() const { return _vm; }
    // The running interpreter, or null when the native runs outside an execution.
    VynInterpreter* interpreter() const;
    int count() const { return _nargs; }

    // Argument i, counted from 1. Outside the arguments given (or the stack) a
    // detached null slot, so a stray read sees null and a stray write lands nowhere.
    // The reference is valid until the stack grows (a callback into script code).
    VynValue& operator[](int i) const;

    // Stores v in the result slot and moves sp there; true.
    bool setResult(VynValue v);

    // Report an error through the interpreter; always false.
    bool fail(const VynChar* message, const VynChar* context = nullptr) const;
    bool badType(VynValueType found, VynValueType expected) const;

  private:
    VynVirtualMachine* _vm;
    int _nargs;
    ValPtr& _sp;
};

// Reports message through vm's interpreter (when one runs); always false.
bool vynNativeError(VynVirtualMachine* vm, const VynChar* message,
                    const VynChar* context = nullptr);

// --- containers ---------------------------------------------------------------------

// The most elements a vector, and the most units a buffer or character buffer, that a
// native creates or grows to: positions are 32-bit signed numbers.
inline constexpr uint64_t kVynMaxElements = 0x7FFFFFFF;

// A vector the editing natives may change: VVT_VECTOR or its reference. Procedures and
// their local variable information stay as the compiler made them, so a running
// procedure keeps its code.
inline bool vynIsPlainVectorArg(const VynValue& v) {
    return (v.getType() == VVT_VECTOR || v.getType() == VVT_VECTORREF) && v.ptr() != nullptr;
}
// A number, or null (which reads as 0): what position and count arguments accept.
inline bool vynIsNumericArg(const VynValue& v) {
    return vyn_type::isNumber(v.getType()) || v.getType() == VVT_NULL;
}
// A numeric argument as a 64-bit number: unsigned types keep their full range.
inline int64_t vynWideArg(const VynValue& v) {
    if (v.getType() == VVT_NULL) return 0;
    return v.isUIntType() ? static_cast<int64_t>(v.asULong() > INT64_MAX ? INT64_MAX : v.asULong())
                          : v.asLong();
}
// A flag argument: null and numbers converting to 0 are false, any other value true.
inline bool vynFlagArg(const VynValue& v) {
    if (v.getType() == VVT_NULL) return false;
    if (vyn_type::isNumber(v.getType())) return v.asLong() != 0;
    return true;
}
