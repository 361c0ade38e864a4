#pragma once

// The script class "RegEx": regular expressions for scripts, over the engine VynRegEx.
//
// Every "RegEx" object owns at most one engine, kept in the object's native data slot.
// The pattern and the flags also live in two private data members, "_pattern" and
// "_flags", so that a copied object, or one read back from a module file, can rebuild
// an engine of its own from them (see notifyProc). The methods setFlags, compile and
// the constructor keep both copies in step; the properties ("global", "flags", ...)
// change only the engine.
//
// Script methods (arguments in brackets are optional):
//   RegEx([pattern [, flags]])                 the constructor; dtor() frees the engine
//   setFlags(flags)  getFlags()  compile(pattern [, flags])  getError()
//   match(text)  search(text [, start [, len]])  next()
//   getMatches(text, vector [, start [, len]])  getMatchPositions(the same)
//   getSubExpressions(vector)  getSubExpressions(text, vector [, start [, len]])
//   replace(text, replacement)  strReplace(text, replacement), the latter in place
// Calling the object is next() without arguments and search(...) with them. The
// properties are flags, global, ignoreCase, multiline, source, text, pos and len.
// A flag string holds the letters g (global), i (ignoreCase) and m (multiline).

#include <cstdint>

#include "vyn/core/class.h"
#include "vyn/core/string.h"
#include "vyn/platform/types.h"

class VynRegEx;
class VynVirtualMachine;

class Vyn_RegEx {
  public:
    // Builds the class and registers it in vm as "RegEx". False when the machine
    // refuses the registration (the name is taken); the class is then dropped.
    static bool createClass(VynVirtualMachine& vm);

    // Keeps each object's engine in step with its life: a copy and an object read from
    // a module get an engine of their own, built from "_pattern" and "_flags"; a dying
    // object frees its engine.
    static void notifyProc(VynVirtualMachine* vm, VynObject* obj, void** nativeData,
                           _VynObjectNotifyType what);

    // The engine of obj, or null when it has none (never constructed, destroyed, or a
    // failed constructor). Objects of other classes have none either.
    static VynRegEx* engineOf(const VynObject* obj);

    // Indices of "_pattern" and "_flags" in an object's member data; -1 until the
    // class is built.
    static int32_t _idxPattern;
    static int32_t _idxFlags;

    Vyn_RegEx() = delete;
};

// Flag bits of a flag string: "g" 4 (global), "i" 1 (ignoreCase), "m" 2 (multiline);
// other characters are ignored, null or empty gives 0.
unsigned parseRegExFlags(const VynChar* flags);
inline unsigned parseRegExFlags(const VynString* flags) {
    return flags != nullptr ? parseRegExFlags(flags->c_str()) : 0;
}
