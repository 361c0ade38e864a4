// String natives: measuring, comparing, searching, splitting and editing strings.
//
// They are thin layers over the VynString operations. The editing natives (strerase,
// strinsert, strreplace, strupr, strlwr) change the argument's string object in place
// and return that same object, so every variable sharing the string sees the change;
// substr and strsplit make new strings.
//
// Positions, counts, characters and flags must be numbers (null reads as 0): a string
// or container in their place is refused with "invalid argument type" instead of being
// read as the bits of a pointer. Positions convert to unsigned and counts to int, as
// the value conversions do, so a negative position lies beyond every end.
//
// Searching (strfind, strreplace) is linear in the text: see VynString::find.

#include <cstdint>

#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

namespace {

// The string of argument i, or null when it is not a string.
VynString* stringArg(const VynNativeArgs& args, int i) {
    return vynStringArg(args[i]);
}

// The string object itself as a result, whatever reference form the argument had.
bool sameString(VynNativeArgs& args, VynString* s) {
    return args.setResult(VynValue(s));
}

// A position (unsigned) from argument i; false after reporting a non-number.
bool positionArg(VynNativeArgs& args, int i, unsigned& out) {
    const VynValue& v = args[i];
    if (!vynIsNumericArg(v)) return args.fail(kVynMsgInvalidArgumentType);
    out = v.getType() == VVT_NULL ? 0 : v.asUInt();
    return true;
}

// A count (int) from argument i, def when absent; false after reporting a non-number.
bool countArg(VynNativeArgs& args, int i, int32_t def, int32_t& out) {
    if (args.count() < i) {
        out = def;
        return true;
    }
    const VynValue& v = args[i];
    if (!vynIsNumericArg(v)) return args.fail(kVynMsgInvalidArgumentType);
    out = v.getType() == VVT_NULL ? 0 : v.asInt();
    return true;
}

// The text, position and count (default -1: to the end) of substr and strerase.
bool rangeArgs(VynNativeArgs& args, VynString*& text, unsigned& pos, int32_t& count) {
    text = stringArg(args, 1);
    if (text == nullptr) return args.fail(kVynMsgStringExpected);
    return positionArg(args, 2, pos) && countArg(args, 3, -1, count);
}

// A flag from argument i: false when absent (null and numbers converting to 0 are
// false, any other value true).
bool flagArg(const VynNativeArgs& args, int i) {
    return args.count() >= i && vynFlagArg(args[i]);
}

// The length of text after every occurrence of what became with; occurrences are
// counted only when a growing replacement could pass the longest string.
uint64_t replacedLength(const VynString& text, const VynString& what, const VynString& with) {
    const uint64_t n = text.length();
    const uint64_t wn = what.length();
    const uint64_t rn = with.length();
    if (wn == 0 || rn <= wn || n + n / wn * (rn - wn) <= kVynMaxStringLength) return n;
    uint64_t hits = 0;
    for (int32_t at = text.find(what, 0); at >= 0;
         at = text.find(what, static_cast<unsigned>(at + wn)))
        ++hits;
    return n + hits * (rn - wn);
}

// A character code from a number argument (its low 16 bits).
VynChar charOf(const VynValue& v) {
    return static_cast<VynChar>(v.asInt() & 0xFFFF);
}

// strcmp and stricmp: both arguments must be strings.
bool compareStrings(VynVirtualMachine* vm, int nargs, ValPtr& sp, bool ignoreCase) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* a = stringArg(args, 1);
    VynString* b = stringArg(args, 2);
    if (a == nullptr || b == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    return args.setResult(VynValue(ignoreCase ? a->icompare(*b) : a->compare(*b)));
}

} // namespace

// --- measuring and comparing -----------------------------------------------------------

bool VynDefaultFunctions::Vyn_strlen(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* s = stringArg(args, 1);
    if (s == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    return args.setResult(VynValue(s->length()));
}

bool VynDefaultFunctions::Vyn_strcmp(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return compareStrings(vm, nargs, sp, false);
}

bool VynDefaultFunctions::Vyn_stricmp(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return compareStrings(vm, nargs, sp, true);
}

// --- searching and splitting -----------------------------------------------------------

bool VynDefaultFunctions::Vyn_strsplit(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    VynString* delimiters = stringArg(args, 2);
    if (text == nullptr || delimiters == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    const bool keepEmpty = flagArg(args, 3);
    const bool keepDelimiters = flagArg(args, 4);
    auto* pieces = new VynVector();
    VynValue result(pieces);
    // A cancelled script stops the split of a long text where it is.
    VynInterpreter* interp = args.interpreter();
    auto goOn = [](void* context) { return !static_cast<VynInterpreter*>(context)->isCancelled(); };
    (void)text->split(*pieces, *delimiters, keepEmpty, keepDelimiters,
                      interp != nullptr ? +goOn : nullptr, interp);
    pieces->shrink();
    return args.setResult(std::move(result));
}

bool VynDefaultFunctions::Vyn_strfind(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    if (text == nullptr) return args.fail(kVynMsgStringExpected);
    VynString* pattern = stringArg(args, 2);
    // Otherwise a character code; zero is never part of a text.
    const VynValue& ch = args[2];
    if (pattern == nullptr && (!vynIsNumberArg(ch) || charOf(ch) == 0))
        return args.fail(kVynMsgStringOrCharExpected);
    unsigned from = 0;
    if (args.count() >= 3 && !positionArg(args, 3, from)) return false;
    const int32_t at =
        pattern != nullptr ? text->find(*pattern, from) : text->find(charOf(ch), from);
    return args.setResult(VynValue(at));
}

// --- extracting and editing ------------------------------------------------------------

bool VynDefaultFunctions::Vyn_substr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = nullptr;
    unsigned pos = 0;
    int32_t count = -1;
    if (!rangeArgs(args, text, pos, count)) return false;
    return args.setResult(VynValue(new VynString(text->substr(pos, count))));
}

bool VynDefaultFunctions::Vyn_strerase(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = nullptr;
    unsigned pos = 0;
    int32_t count = -1;
    if (!rangeArgs(args, text, pos, count)) return false;
    text->erase(pos, count);
    return sameString(args, text);
}

bool VynDefaultFunctions::Vyn_strinsert(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    if (text == nullptr) return args.fail(kVynMsgStringExpected);
    unsigned pos = 0;
    if (!positionArg(args, 2, pos)) return false;
    if (VynString* s = stringArg(args, 3)) {
        // A count belongs to the character form only.
        if (args.count() > 3) return args.fail(kVynMsgTooManyArguments);
        if (uint64_t{text->length()} + s->length() > kVynMaxStringLength)
            return args.fail(kVynMsgInvalidArgumentValue);
        text->insert(pos, *s);
        return sameString(args, text);
    }
    const VynValue& ch = args[3];
    if (!vynIsNumberArg(ch)) return args.fail(kVynMsgInvalidArgumentType);
    unsigned count = 1;
    if (args.count() >= 4 && !positionArg(args, 4, count)) return false;
    // A negative count converts to about four billion: refused, like any count that
    // would make the text longer than a string can be.
    if (uint64_t{text->length()} + count > kVynMaxStringLength)
        return args.fail(kVynMsgInvalidArgumentValue);
    text->insert(pos, charOf(ch), count);
    return sameString(args, text);
}

bool VynDefaultFunctions::Vyn_strreplace(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    if (text == nullptr) return args.fail(kVynMsgStringExpected);
    if (VynString* what = stringArg(args, 2)) {
        VynString* with = stringArg(args, 3);
        if (with == nullptr) return args.fail(kVynMsgStringExpected);
        if (replacedLength(*text, *what, *with) > kVynMaxStringLength)
            return args.fail(kVynMsgResultTooLong);
        text->replace(*what, *with);
        return sameString(args, text);
    }
    if (!vynIsNumberArg(args[2]) || !vynIsNumberArg(args[3]))
        return args.fail(kVynMsgInvalidArgumentType);
    text->replace(charOf(args[2]), charOf(args[3]));
    return sameString(args, text);
}

bool VynDefaultFunctions::Vyn_struplow(VynVirtualMachine* vm, int nargs, ValPtr& sp, bool upper) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    if (text == nullptr) return args.fail(kVynMsgStringExpected);
    if (upper)
        text->upper();
    else
        text->lower();
    return sameString(args, text);
}

bool VynDefaultFunctions::Vyn_strupr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return Vyn_struplow(vm, nargs, sp, true);
}

bool VynDefaultFunctions::Vyn_strlwr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return Vyn_struplow(vm, nargs, sp, false);
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kStringNatives[] = {
    vynNative<&F::Vyn_strlen, 1, 1>(u"strlen"),
    vynNative<&F::Vyn_strcmp, 2, 2>(u"strcmp"),
    vynNative<&F::Vyn_stricmp, 2, 2>(u"stricmp"),
    vynNative<&F::Vyn_strsplit, 2, 4>(u"strsplit"),
    vynNative<&F::Vyn_strfind, 2, 3>(u"strfind"),
    vynNative<&F::Vyn_strerase, 2, 3>(u"strerase"),
    vynNative<&F::Vyn_strinsert, 3, 4>(u"strinsert"),
    vynNative<&F::Vyn_strreplace, 3, 3>(u"strreplace"),
    vynNative<&F::Vyn_substr, 2, 3>(u"substr"),
    vynNative<&F::Vyn_strupr, 1, 1>(u"strupr"),
    vynNative<&F::Vyn_strlwr, 1, 1>(u"strlwr"),
};

} // namespace

std::span<const VynNativeDef> vynStringNatives() {
    return kStringNatives;
}
