#pragma once

// The inline forms of the common instructions, the primitives of the translated loop's
// cells (translated_loop.cpp). Each gives exactly the result of the instruction's
// handler (a binary operator's result replaces the left slot without flags, as the
// handler's new value does, so the typed mark of a typed function's result or a static
// local goes; INC and DEC keep the slot's flags, as their handler does) and declines,
// changing nothing, every other case, which the handler then takes, errors included (a
// zero divisor is reported there).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/class.h"
#include "vyn/core/cycle_guard.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/interpreter.h"

// The cells are one function: every primitive is expanded in place, and the rare
// halves of the primitives are calls, which keeps that function small enough to build.
// Clang (the fuzzing build) takes many minutes over it expanded so, and the sanitizer
// build would give it a native stack frame of about 100 KB (slots that sanitized code
// does not share), which the nesting of calls cannot afford: there the compiler
// chooses.
#if defined(__clang__) || defined(__SANITIZE_ADDRESS__)
#define VYN_FAST_PATH inline
#else
#define VYN_FAST_PATH [[gnu::always_inline]] inline
#endif
#define VYN_SLOW_PATH [[gnu::noinline, gnu::cold]] inline

// Overwriting or disposing v gives up nothing that could die, so no destructor (and
// no script code) runs inside an inline instruction.
VYN_FAST_PATH bool vynQuietOverwrite(const VynValue& v) {
    if (!v.isRefCounted()) return true;
    if (v.getType() == VVT_STRONGOBJECT) return false;
    return v.ptr() == nullptr || static_cast<const VynRefObject*>(v.ptr())->getRefCnt() > 1;
}

// v.dispose(), inline for a value that owns nothing.
VYN_FAST_PATH void vynDispose(VynValue& v) {
    if (v.getType() >= 128) {
        v.dispose();
    } else {
        v.setExtType(0);
        v.setIntPayload(0);
    }
}

// a op b for the arithmetic and bitwise operators in T (int32_t or int64_t), wrapping
// as the handler's integer arithmetic does (the most negative value by -1 wraps to
// itself); false for a zero divisor, which the handler reports, and any other operator.
template <class T> VYN_FAST_PATH bool vynIntegerArith(VynOpCode op, T a, T b, T& x) {
    using U = std::make_unsigned_t<T>;
    const U ua = static_cast<U>(a);
    const U ub = static_cast<U>(b);
    switch (op) {
    case VynOpCode::ADD:
        x = static_cast<T>(static_cast<U>(ua + ub));
        return true;
    case VynOpCode::SUB:
        x = static_cast<T>(static_cast<U>(ua - ub));
        return true;
    case VynOpCode::MUL:
        x = static_cast<T>(static_cast<U>(ua * ub));
        return true;
    case VynOpCode::DIV:
        if (b == 0) return false;
        x = b == -1 ? static_cast<T>(static_cast<U>(U{0} - ua)) : static_cast<T>(a / b);
        return true;
    case VynOpCode::REM:
        if (b == 0) return false;
        x = b == -1 ? T{0} : static_cast<T>(a % b);
        return true;
    case VynOpCode::BAND:
        x = static_cast<T>(ua & ub);
        return true;
    case VynOpCode::BOR:
        x = static_cast<T>(ua | ub);
        return true;
    case VynOpCode::XOR:
        x = static_cast<T>(ua ^ ub);
        return true;
    default:
        return false;
    }
}

// L op R for the arithmetic and bitwise operators where a long meets a long or an int:
// the handler's long arithmetic into L, which becomes a long without flags (the
// handler stores a new value); false for every other case (comparisons included).
VYN_SLOW_PATH bool vynLongBinary(VynOpCode op, VynValue& l, const VynValue& r) {
    const unsigned lt = l.getType();
    const unsigned rt = r.getType();
    if ((lt != VVT_LONG && lt != VVT_INT) || (rt != VVT_LONG && rt != VVT_INT) ||
        (lt != VVT_LONG && rt != VVT_LONG))
        return false;
    const auto wide = [](const VynValue& v) {
        if (v.getType() == VVT_INT) return static_cast<int64_t>(v.intPayload());
        int64_t x = 0;
        std::memcpy(&x, v.v_ptr(), sizeof x);
        return x;
    };
    int64_t x = 0;
    if (!vynIntegerArith<int64_t>(op, wide(l), wide(r), x)) return false;
    l.setExtType(VVT_LONG);
    std::memcpy(l.v_ptr(), &x, sizeof x);
    return true;
}

// L op R on the values a and b of two ints (or narrower ints): the handler's int
// arithmetic or comparison, its result a new int in L (no flags); false for a zero
// divisor and the other operators.
VYN_FAST_PATH bool vynIntOperation(VynOpCode op, VynValue& l, int32_t a, int32_t b) {
    int32_t x = 0;
    switch (op) {
    case VynOpCode::LT:
        x = a < b;
        break;
    case VynOpCode::LE:
        x = a <= b;
        break;
    case VynOpCode::GT:
        x = a > b;
        break;
    case VynOpCode::GE:
        x = a >= b;
        break;
    case VynOpCode::EQ:
        x = a == b;
        break;
    case VynOpCode::NE:
        x = a != b;
        break;
    default:
        if (!vynIntegerArith<int32_t>(op, a, b, x)) return false;
        break;
    }
    l.setExtType(VVT_INT);
    l.setIntPayload(x);
    return true;
}

// L op R for two ints into L; false when the general handler must decide.
VYN_FAST_PATH bool vynIntBinary(VynOpCode op, VynValue& l, const VynValue& r) {
    if (l.getType() != VVT_INT || r.getType() != VVT_INT) return false;
    return vynIntOperation(op, l, l.intPayload(), r.intPayload());
}

// --- reals and mixed operands ----------------------------------------------------------
//
// Where one operand is a double the handler promotes both to double (an integer
// converts exactly). A comparison leaves an int 0 or 1 in L, its order taken as the
// handler takes it: "<" is x < y, "<=" is "not x > y" (so NaN compares as equal to
// everything under <=, >= but not ==). L takes the result as a new value: no flags.

// The value of a double.
VYN_FAST_PATH double vynRealOf(const VynValue& v) {
    double d;
    std::memcpy(&d, v.v_ptr(), sizeof d);
    return d;
}

// L becomes the double x, without flags.
VYN_FAST_PATH void vynSetReal(VynValue& l, double x) {
    std::memcpy(l.v_ptr(), &x, sizeof x);
    l.setExtType(VVT_DOUBLE);
}

// L becomes the int x, without flags.
VYN_FAST_PATH void vynSetInt(VynValue& l, int32_t x) {
    l.setIntPayload(x);
    l.setExtType(VVT_INT);
}

// L op R on two doubles, as the handler computes it; false for the bitwise operators
// (refused there).
VYN_FAST_PATH bool vynRealOperation(VynOpCode op, VynValue& l, double a, double b) {
    switch (op) {
    case VynOpCode::ADD:
        vynSetReal(l, a + b);
        return true;
    case VynOpCode::SUB:
        vynSetReal(l, a - b);
        return true;
    case VynOpCode::MUL:
        vynSetReal(l, a * b);
        return true;
    case VynOpCode::DIV:
        vynSetReal(l, a / b);
        return true;
    case VynOpCode::REM:
        vynSetReal(l, std::fmod(a, b));
        return true;
    case VynOpCode::LT:
        vynSetInt(l, a < b);
        return true;
    case VynOpCode::LE:
        vynSetInt(l, !(a > b));
        return true;
    case VynOpCode::GT:
        vynSetInt(l, a > b);
        return true;
    case VynOpCode::GE:
        vynSetInt(l, !(a < b));
        return true;
    case VynOpCode::EQ:
        vynSetInt(l, a == b);
        return true;
    case VynOpCode::NE:
        vynSetInt(l, !(a == b));
        return true;
    default:
        return false;
    }
}

// The ints narrower than int (and int): the handler computes with any two of them as
// ints. Two different narrow types compare for equality after a conversion into the
// wider one (a byte 255 equals an sbyte -1), so they are left to it.
VYN_FAST_PATH bool vynIsSmallInt(unsigned t) {
    return t == VVT_INT || t == VVT_USHORT || t == VVT_SHORT || t == VVT_BYTE || t == VVT_SBYTE;
}

// The payload's member of type T (whatever the bytes above it).
template <class T> VYN_FAST_PATH int32_t vynPayloadAs(const VynValue& v) {
    T x;
    std::memcpy(&x, v.v_ptr(), sizeof x);
    return x;
}

// The value of one of those.
VYN_FAST_PATH int32_t vynSmallIntOf(const VynValue& v) {
    switch (v.getType()) {
    case VVT_USHORT:
        return vynPayloadAs<uint16_t>(v);
    case VVT_SHORT:
        return vynPayloadAs<int16_t>(v);
    case VVT_BYTE:
        return vynPayloadAs<uint8_t>(v);
    case VVT_SBYTE:
        return vynPayloadAs<int8_t>(v);
    default:
        return v.intPayload();
    }
}

// L op R for the mixed operands of the common numeric cases: an int or narrower with a
// double, and an int with a narrower int. False, with nothing
// changed, where the handler decides (zero divisors, other types).
VYN_SLOW_PATH bool vynMixedBinary(VynOpCode op, VynValue& l, const VynValue& r) {
    const unsigned lt = l.getType();
    const unsigned rt = r.getType();
    const bool lSmall = vynIsSmallInt(lt);
    const bool rSmall = vynIsSmallInt(rt);
    if (lSmall && rSmall) {
        if (lt != rt && lt != VVT_INT && rt != VVT_INT) return false;
    } else if (lt == VVT_DOUBLE && rSmall) {
        if ((op == VynOpCode::DIV || op == VynOpCode::REM) && vynSmallIntOf(r) == 0) return false;
        return vynRealOperation(op, l, vynRealOf(l), vynSmallIntOf(r));
    } else if (lSmall && rt == VVT_DOUBLE) {
        return vynRealOperation(op, l, vynSmallIntOf(l), vynRealOf(r));
    } else {
        return false;
    }
    return vynIntOperation(op, l, vynSmallIntOf(l), vynSmallIntOf(r));
}

// L op R where the int form declined: two doubles and an int with a character code
// inline, the other mixes above.
VYN_FAST_PATH bool vynNumberBinary(VynOpCode op, VynValue& l, const VynValue& r) {
    if (l.getType() == VVT_DOUBLE && r.getType() == VVT_DOUBLE)
        return vynRealOperation(op, l, vynRealOf(l), vynRealOf(r));
    // An int with a character code (a string's element).
    if (l.getType() == VVT_INT && r.getType() == VVT_USHORT)
        return vynIntOperation(op, l, l.intPayload(), vynSmallIntOf(r));
    return vynMixedBinary(op, l, r);
}

// The first byte of an EQ or NE (without operand).
VYN_FAST_PATH bool vynIsEquality(uint8_t code) {
    return code == static_cast<uint8_t>(VynOpCode::EQ) ||
           code == static_cast<uint8_t>(VynOpCode::NE);
}

// Where EQ or NE next compares left with a string literal, the literal is shared, not
// cloned: with a string, the comparison looks at the text (or the identity) and runs
// no script code that could be handed the literal itself.
VYN_FAST_PATH bool vynComparesOnly(const VynValue& left) {
    return left.getType() == VVT_STRING;
}

// INC, DEC, PINC, PDEC of an int: by one, wrapping; false for any other type.
VYN_FAST_PATH bool vynIntStep(bool up, VynValue& v) {
    if (v.getType() != VVT_INT) return false;
    const uint32_t u = static_cast<uint32_t>(v.intPayload());
    v.setIntPayload(static_cast<int32_t>(up ? u + 1u : u - 1u));
    return true;
}

// --- loads and stores ------------------------------------------------------------------

VYN_SLOW_PATH void vynAssign(VynValue& t, const VynValue& src) {
    t = src;
}

// True when t owns nothing and src is uncounted: a copy moves no count. One test where
// neither is a pointer.
VYN_FAST_PATH bool vynNoCountMoves(unsigned tt, unsigned st) {
    return (tt | st) < 128 || (tt < 128 && !vyn_type::isRefCounted(st));
}

// t = src (operator=, which keeps t's flags) where vynNoCountMoves holds.
VYN_FAST_PATH void vynCopyInPlace(VynValue& t, const VynValue& src) {
    unsigned flags = t.getFlags();
    if (t.getType() == VVT_NULL && (flags & VVF_TYPED) == 0) flags |= src.getFlags() & VVF_TYPED;
    VynValue::rawcopy(t, src);
    t.setFlags(static_cast<unsigned char>(flags));
}

// t = src (operator=, which keeps t's flags), in place where no count moves.
VYN_FAST_PATH void vynCopy(VynValue& t, const VynValue& src) {
    if (vynNoCountMoves(t.getType(), src.getType())) {
        vynCopyInPlace(t, src);
        return;
    }
    vynAssign(t, src);
}

// One count of p given up that is known not to be its last (its holder was quiet).
VYN_FAST_PATH void vynDropCount(void* p) {
    auto* o = static_cast<VynRefObject*>(p);
    o->setRefCnt(o->getRefCnt() - 1);
}

// EQ, or NE (negate), of two strings into L: the handler's answer (the same string or
// the same text; a string without text equals only another such) as a new int, where L
// gives up nothing that could die and no deep walk left the mark that the handler
// would report; false, with nothing changed, otherwise.
VYN_SLOW_PATH bool vynStringEquality(bool negate, VynValue& l, const VynValue& r) {
    if (l.getType() != VVT_STRING || r.getType() != VVT_STRING || !vynQuietOverwrite(l) ||
        VynDeepWalk::marked())
        return false;
    const bool equal = l.ptr() == r.ptr() || (l.ptr() != nullptr && r.ptr() != nullptr && l == r);
    if (l.ptr() != nullptr) vynDropCount(l.ptr());
    l.setExtType(VVT_INT);
    l.setIntPayload(equal != negate ? 1 : 0);
    return true;
}

// t = src, inline where t is quiet and holds a count while src owns nothing: t gives up
// its count (never the last one) and takes src's type and payload, keeping its flags,
// as operator= does.
VYN_FAST_PATH void vynOverwrite(VynValue& t, const VynValue& src) {
    if (!t.isRefCounted() || t.getType() == VVT_STRONGOBJECT || src.isRefCounted()) {
        vynCopy(t, src);
        return;
    }
    const unsigned char flags = t.getFlags();
    if (t.ptr() != nullptr) vynDropCount(t.ptr());
    VynValue::rawcopy(t, src);
    t.setFlags(flags);
}

// t = src for a quiet t and a counted src that is no strong object (an object, a
// string, a global function): the counted copy of operator=, inline.
VYN_FAST_PATH void vynCopyCounted(VynValue& t, const VynValue& src) {
    void* p = src.ptr();
    if (p != nullptr) {
        if (p == t.ptr()) return;
        static_cast<VynRefObject*>(p)->addRef();
    }
    unsigned char flags = t.getFlags();
    if (t.getType() == VVT_NULL && (flags & VVF_TYPED) == 0)
        flags = static_cast<unsigned char>(flags | (src.getFlags() & VVF_TYPED));
    if (t.isRefCounted() && t.ptr() != nullptr) vynDropCount(t.ptr());
    VynValue::rawcopy(t, src);
    t.setFlags(flags);
}

// vynLoadInto where a count moves (objects loaded over objects: common enough not to
// be built as a cold path).
[[gnu::noinline]] inline bool vynLoadIntoCounted(VynValue& t, const VynValue& src) {
    if (!vynQuietOverwrite(t)) return false;
    t.setFlags(0);
    if (src.isRefCounted() && src.getType() != VVT_STRONGOBJECT)
        vynCopyCounted(t, src);
    else
        vynOverwrite(t, src);
    return true;
}

// A load's store into the top slot: t.setFlags(0), then t = src; false, with nothing
// changed, when t holds what overwriting could give up for good.
VYN_FAST_PATH bool vynLoadInto(VynValue& t, const VynValue& src) {
    const unsigned tt = t.getType();
    if (vynNoCountMoves(tt, src.getType())) {
        // What operator= leaves: the flags cleared, but for the typed bit a null takes.
        const unsigned char flags = tt == VVT_NULL ? (src.getFlags() & VVF_TYPED) : 0;
        VynValue::rawcopy(t, src);
        t.setFlags(flags);
        return true;
    }
    return vynLoadIntoCounted(t, src);
}

// The primitives below see the procedure's literals and the frame's temporaries as
// arrays; the translated loop runs them only while every operand of its cells lies
// inside (a slot beyond is the handler's, which reports it).

// LIT over a slot that holds a pointer.
VYN_SLOW_PATH bool vynLoadLiteralOverCount(VynValue& t, const VynValue& literal) {
    if (!vynQuietOverwrite(t)) return false;
    vynOverwrite(t, literal);
    return true;
}

// LIT of a literal that owns nothing (a counted one is cloned by the handler).
VYN_FAST_PATH bool vynLoadLiteral(VynValue& t, const VynValue* lits, uint32_t n) {
    const VynValue& literal = lits[n];
    if (!vynNoCountMoves(t.getType(), literal.getType())) {
        if (literal.isRefCounted()) return false;
        return vynLoadLiteralOverCount(t, literal);
    }
    // t owns nothing: operator= in place.
    vynCopyInPlace(t, literal);
    return true;
}

// vynLoadLineSource in full.
VYN_SLOW_PATH bool vynLoadLineSourceSlow(VynValue& t, const VynValue& literal) {
    if (literal.getType() != VVT_STRING || !vynQuietOverwrite(t)) return false;
    // A slot that holds this very literal already stays as it is: the copy would give
    // up one count of the string and take another.
    if (t.getType() == VVT_STRING && t.ptr() == literal.ptr() && t.getFlags() == literal.getFlags())
        return true;
    auto* text = static_cast<VynRefObject*>(literal.ptr());
    if (text == nullptr || text == t.ptr()) {
        t = literal;
        t.setFlags(literal.getFlags());
        return true;
    }
    // The copy inline: t gives up its count (never the last one, t being quiet), takes
    // one of the string, and all of the literal's bits, flags included.
    text->addRef();
    if (t.isRefCounted() && t.ptr() != nullptr) vynDropCount(t.ptr());
    VynValue::rawcopy(t, literal);
    return true;
}

// LIT of the source name of a line triple: the NEWLINE that follows only reads it, so
// it is shared instead of cloned, which keeps the line bookkeeping off the heap.
VYN_FAST_PATH bool vynLoadLineSource(VynValue& t, const VynValue* lits, uint32_t n) {
    const VynValue& literal = lits[n];
    // The common case: a slot that owns nothing takes the name and a count of it.
    if (literal.getType() == VVT_STRING && literal.ptr() != nullptr && t.getType() < 128 &&
        literal.ptr() != t.ptr()) {
        static_cast<VynRefObject*>(literal.ptr())->addRef();
        VynValue::rawcopy(t, literal);
        return true;
    }
    return vynLoadLineSourceSlow(t, literal);
}

// The same for a frame's procedure vector, its bound checked.
VYN_FAST_PATH bool vynLoadLineSource(VynValue& t, const VynProcInfo& frame, uint32_t n) {
    const VynVector* proc = frame.getProc();
    return proc != nullptr && n < proc->size() && vynLoadLineSource(t, proc->data(), n);
}

VYN_FAST_PATH bool vynLoadTemporary(VynValue& t, const VynValue* tmps, uint32_t n) {
    return vynLoadInto(t, tmps[n]);
}

VYN_FAST_PATH bool vynLoadArgument(VynValue& t, VynProcInfo& frame, uint32_t n) {
    if (n >= static_cast<uint32_t>(frame.getNargs())) return false;
    return vynLoadInto(t, frame.bp()[static_cast<int>(n) + 1]);
}

VYN_FAST_PATH bool vynLoadGlobal(VynValue& t, const VynValue* lits, uint32_t n) {
    const VynDictionaryEntry* e = lits[n].asVar();
    if (e == nullptr) return false;
    const VynValue& v = e->getValue();
    if (v.isRefCounted() && v.getType() != VVT_STRONGOBJECT) {
        if (!vynQuietOverwrite(t)) return false;
        t.setFlags(0);
        vynCopyCounted(t, v);
        return true;
    }
    return vynLoadInto(t, v);
}

// Giving up v's last count runs no script code and no native: v is a string, or an
// object of a class without a destructor or native notification whose member data
// hold nothing counted (element 0, the class, stays alive through another owner).
VYN_SLOW_PATH bool vynQuietDeath(const VynValue& v) {
    if (v.getType() == VVT_STRING) return true;
    if (v.getType() != VVT_OBJECT) return false;
    const auto* obj = static_cast<const VynObject*>(v.ptr());
    const VynClass* cls = obj->getClass();
    if (cls == nullptr || cls->getNotifyProc() != nullptr || cls->getRefCnt() < 2 ||
        cls->hasDestructor())
        return false;
    const VynVector& data = *obj->getMemberData();
    for (unsigned i = 1; i < data.size(); ++i)
        if (data[i].isRefCounted()) return false;
    return true;
}

// TSET of a counted value (no strong object) that the handler's typed store copies
// with operator= (an untyped temporary, or one of the value's own type), where what
// the temporary held stays alive or dies quietly (vynQuietDeath; an object of link's
// machine without hooks goes through vynReleaseQuietly).
VYN_SLOW_PATH bool vynStoreCountedTemporary(const VynValue& t, VynValue& tmp,
                                            const VynRuntimeLink& link) {
    const unsigned st = t.getType();
    const unsigned tt = tmp.getType();
    if (!vyn_type::isRefCounted(st) || st == VVT_STRONGOBJECT || tt == VVT_STRONGOBJECT ||
        (tmp.isTyped() && tt != VVT_NULL && tt != VVT_AUTO && tt != st))
        return false;
    if (!vynQuietOverwrite(tmp)) {
        // The old object's last count: nothing runs at its death, so the order of its
        // release and the store is not seen.
        if (tt == VVT_OBJECT && vynReleaseQuietly(static_cast<VynObject*>(tmp.ptr()), link)) {
            const unsigned char flags = tmp.getFlags();
            if (t.ptr() != nullptr) static_cast<VynRefObject*>(t.ptr())->addRef();
            VynValue::rawcopy(tmp, t);
            tmp.setFlags(flags);
            return true;
        }
        if (!vynQuietDeath(tmp)) return false;
    }
    tmp = t;
    return true;
}

// TSET into a temporary: a number by the handler's typed store, which converts into a
// declared number type and copies into anything else (a temporary that owns nothing),
// or a counted value (vynStoreCountedTemporary); a store it refuses is the handler's
// to report.
VYN_FAST_PATH bool vynStoreTemporary(const VynValue& t, VynValue* tmps, uint32_t n,
                                     const VynRuntimeLink& link) {
    if (!t.isNumber()) return vynStoreCountedTemporary(t, tmps[n], link);
    VynValue& tmp = tmps[n];
    if (tmp.getType() == t.getType()) {
        // operator= between numbers of one type: the payload, the flags kept.
        std::memcpy(tmp.v_ptr(), t.v_ptr(), sizeof(uint64_t));
        return true;
    }
    return tmp.getType() < 128 && tmp.assign(t);
}

// --- elements ---------------------------------------------------------------------------
//
// VREF and VSET of a vector or string element by an int index. The container's slot
// gives up its count of the container (never the last: the slot is quiet), as the
// handler's store of the result over it does.

VYN_FAST_PATH bool vynIsVectorValue(unsigned t) {
    return t == VVT_VECTOR || t == VVT_VECTORREF;
}

// The index as the handler takes it: an int below n (a negative one is out of range).
VYN_FAST_PATH bool vynIndexBelow(const VynValue& index, unsigned n, unsigned& i) {
    if (index.getType() != VVT_INT) return false;
    const auto u = static_cast<uint64_t>(static_cast<int64_t>(index.intPayload()));
    if (u >= n) return false;
    i = static_cast<unsigned>(u);
    return true;
}

// c i -> c[i] for a vector element (a strong object, which gets a descriptor of its
// own, and the vector as its own element are the handler's).
VYN_FAST_PATH bool vynLoadVectorElement(VynValue& c, const VynValue& index) {
    const VynVector* v = c.asVector();
    unsigned i = 0;
    if (v == nullptr || !vynIndexBelow(index, v->size(), i) || !vynQuietOverwrite(c)) return false;
    const VynValue& e = (*v)[i];
    void* p = e.ptr();
    if (&e == &c || e.getType() == VVT_STRONGOBJECT || (e.isRefCounted() && p == c.ptr()))
        return false;
    if (e.isRefCounted() && p != nullptr) static_cast<VynRefObject*>(p)->addRef();
    if (c.isRefCounted()) vynDropCount(c.ptr());
    VynValue::rawcopy(c, e);
    c.setFlags(0);
    return true;
}

// c i -> c[i] for a string's character (its code as a ushort, no flags).
VYN_FAST_PATH bool vynLoadCharacter(VynValue& c, const VynValue& index) {
    const VynString* s = static_cast<const VynString*>(c.ptr());
    unsigned i = 0;
    if (s == nullptr || !vynIndexBelow(index, s->length(), i) || !vynQuietOverwrite(c))
        return false;
    const VynChar ch = (*s)[i];
    if (c.isRefCounted()) vynDropCount(c.ptr());
    c.setExtType(VVT_USHORT);
    c.setIntPayload(ch);
    return true;
}

// VREF: c (below the top) takes c[i] (the top); false, with nothing changed, for
// every other case.
VYN_FAST_PATH bool vynLoadElement(VynValue& c, const VynValue& index) {
    const unsigned ct = c.getType();
    if (ct == VVT_STRING || ct == VVT_STRINGREF) return vynLoadCharacter(c, index);
    if (vynIsVectorValue(ct)) return vynLoadVectorElement(c, index);
    return false;
}

// VSET of a number (or an uncounted value) into a vector element: c i v -> v, the
// element taking v as operator= gives it (its flags kept), the container's slot
// taking v with its own flags kept.
VYN_FAST_PATH bool vynStoreElement(VynValue& c, const VynValue& index, const VynValue& value) {
    if (!vynIsVectorValue(c.getType()) || value.getType() >= 128) return false;
    VynVector* v = c.asVector();
    unsigned i = 0;
    if (v == nullptr || !vynIndexBelow(index, v->size(), i) || !vynQuietOverwrite(c)) return false;
    VynValue& e = (*v)[i];
    // (An element that is one of the operand slots is the handler's.)
    if ((&e >= &c && &e <= &value) || !vynQuietOverwrite(e)) return false;
    vynOverwrite(e, value);
    const unsigned char flags = c.getFlags();
    if (c.isRefCounted()) vynDropCount(c.ptr());
    VynValue::rawcopy(c, value);
    c.setFlags(flags);
    return true;
}

// Data member n of the current object (argument 0), or null for every case the
// handlers report.
VYN_FAST_PATH VynValue* vynCurrentMember(VynProcInfo& frame, uint32_t n) {
    if (frame.getNargs() < 1) return nullptr;
    const VynValue& self = frame.bp()[1];
    const unsigned selfType = self.getType();
    if (selfType != VVT_OBJECT && selfType != VVT_OBJECTREF && selfType != VVT_STRONGOBJECT)
        return nullptr;
    const VynObject* obj = self.asObject();
    VynVector* data = obj != nullptr ? obj->getMemberData() : nullptr;
    if (data == nullptr || n >= data->size()) return nullptr;
    return &(*data)[n];
}

VYN_FAST_PATH bool vynLoadMember(VynValue& t, VynProcInfo& frame, uint32_t n) {
    const VynValue* member = vynCurrentMember(frame, n);
    return member != nullptr && vynLoadInto(t, *member);
}

VYN_FAST_PATH bool vynStoreMember(const VynValue& t, VynProcInfo& frame, uint32_t n) {
    VynValue* member = vynCurrentMember(frame, n);
    if (member == nullptr || member->getType() != t.getType() || !t.isNumber()) return false;
    std::memcpy(member->v_ptr(), t.v_ptr(), sizeof(uint64_t));
    return true;
}

// POPC: folds the top into the slot below when the top lies above the frame's first
// expression slot (nothing to do otherwise); both must give up nothing that could die.
// base is the stack's first slot, sp its top.
VYN_FAST_PATH bool vynFoldIntoLower(const VynValue* base, VynValue*& sp, int floor) {
    const int64_t top = sp - base;
    if (top <= floor) return true;
    if (top < 2 || !vynQuietOverwrite(sp[-1]) || !vynQuietOverwrite(*sp)) return false;
    vynCopy(sp[-1], *sp);
    vynDispose(*sp);
    --sp;
    return true;
}
