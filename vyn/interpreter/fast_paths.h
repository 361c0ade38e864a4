#pragma once

// The inline forms of the common instructions, the primitives of the translated loop's
// cells (translated_loop.cpp). Each gives exactly the result of the instruction's
// handler (an int written in place into the left slot keeps its type and flags, as the
// handler's store keeps them) and declines, changing nothing, every other case, which
// the handler then takes, errors included (a zero divisor is reported there).

#include <algorithm>
#include <cstdint>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/interpreter.h"

// Overwriting or disposing v gives up nothing that could die, so no destructor (and
// no script code) runs inside an inline instruction.
inline bool vynQuietOverwrite(const VynValue& v) {
    if (!v.isRefCounted()) return true;
    if (v.getType() == VVT_STRONGOBJECT) return false;
    return v.ptr() == nullptr || static_cast<const VynRefObject*>(v.ptr())->getRefCnt() > 1;
}

// v.dispose(), inline for a value that owns nothing.
inline void vynDispose(VynValue& v) {
    if (v.isRefCounted())
        v.dispose();
    else
        v = VynValue();
}

// L op R for two ints into L; false when the general handler must decide.
inline bool vynIntBinary(VynOpCode op, VynValue& l, const VynValue& r) {
    if (l.getType() != VVT_INT || r.getType() != VVT_INT) return false;
    const int32_t a = l.intPayload();
    const int32_t b = r.intPayload();
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    int32_t x = 0;
    switch (op) {
    case VynOpCode::ADD:
        x = static_cast<int32_t>(ua + ub);
        break;
    case VynOpCode::SUB:
        x = static_cast<int32_t>(ua - ub);
        break;
    case VynOpCode::MUL:
        x = static_cast<int32_t>(ua * ub);
        break;
    case VynOpCode::DIV:
        if (b == 0) return false;
        // The most negative int by -1 wraps to itself, as in the general path.
        x = b == -1 ? static_cast<int32_t>(0u - ua) : a / b;
        break;
    case VynOpCode::REM:
        if (b == 0) return false;
        x = b == -1 ? 0 : a % b;
        break;
    case VynOpCode::BAND:
        x = static_cast<int32_t>(ua & ub);
        break;
    case VynOpCode::BOR:
        x = static_cast<int32_t>(ua | ub);
        break;
    case VynOpCode::XOR:
        x = static_cast<int32_t>(ua ^ ub);
        break;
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
        return false;
    }
    l.setIntPayload(x);
    return true;
}

// INC, DEC, PINC, PDEC of an int: by one, wrapping; false for any other type.
inline bool vynIntStep(bool up, VynValue& v) {
    if (v.getType() != VVT_INT) return false;
    const uint32_t u = static_cast<uint32_t>(v.intPayload());
    v.setIntPayload(static_cast<int32_t>(up ? u + 1u : u - 1u));
    return true;
}

// --- loads and stores ------------------------------------------------------------------

// t = src, inline where t is quiet and holds a count while src owns nothing: t gives up
// its count (never the last one) and takes src's type and payload, keeping its flags,
// as operator= does.
inline void vynOverwrite(VynValue& t, const VynValue& src) {
    if (!t.isRefCounted() || t.getType() == VVT_STRONGOBJECT || src.isRefCounted()) {
        t = src;
        return;
    }
    const unsigned char flags = t.getFlags();
    if (t.ptr() != nullptr) static_cast<VynRefObject*>(t.ptr())->release();
    VynValue::rawcopy(t, src);
    t.setFlags(flags);
}

// LIT of a literal that owns nothing (a counted one is cloned by the handler).
inline bool vynLoadLiteral(VynValue& t, const VynProcInfo& frame, uint32_t n) {
    if (!vynQuietOverwrite(t)) return false;
    const VynVector* proc = frame.getProc();
    if (proc == nullptr || n >= proc->size()) return false;
    const VynValue& literal = (*proc)[n];
    if (literal.isRefCounted()) return false;
    vynOverwrite(t, literal);
    return true;
}

// LIT of the source name of a line triple: the NEWLINE that follows only reads it, so
// it is shared instead of cloned, which keeps the line bookkeeping off the heap.
inline bool vynLoadLineSource(VynValue& t, const VynProcInfo& frame, uint32_t n) {
    if (!vynQuietOverwrite(t)) return false;
    const VynVector* proc = frame.getProc();
    if (proc == nullptr || n >= proc->size()) return false;
    const VynValue& literal = (*proc)[n];
    if (literal.getType() != VVT_STRING) return false;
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
    if (t.isRefCounted() && t.ptr() != nullptr) static_cast<VynRefObject*>(t.ptr())->release();
    VynValue::rawcopy(t, literal);
    return true;
}

// Temporary n of the frame, or null when it does not lie below the first expression
// slot and inside the stack.
inline VynValue* vynTemporary(VynProcInfo& frame, uint32_t n) {
    const VynVector* temps = frame.fp().getVector();
    if (temps == nullptr) return nullptr;
    // One unsigned comparison: a negative slot wraps beyond every bound.
    const uint64_t slot = static_cast<uint64_t>(static_cast<int64_t>(frame.fp().current()) + 1 + n);
    const int64_t bound = std::min<int64_t>(frame.frameTop(), temps->size());
    if (bound <= 0 || slot >= static_cast<uint64_t>(bound)) return nullptr;
    return &frame.fp()[static_cast<int>(n) + 1];
}

inline bool vynLoadTemporary(VynValue& t, VynProcInfo& frame, uint32_t n) {
    if (!vynQuietOverwrite(t)) return false;
    const VynValue* source = vynTemporary(frame, n);
    if (source == nullptr) return false;
    t.setFlags(0);
    vynOverwrite(t, *source);
    return true;
}

inline bool vynLoadArgument(VynValue& t, VynProcInfo& frame, uint32_t n) {
    if (!vynQuietOverwrite(t) || n >= static_cast<uint32_t>(frame.getNargs())) return false;
    t.setFlags(0);
    vynOverwrite(t, frame.bp()[static_cast<int>(n) + 1]);
    return true;
}

// t = src for a quiet t and a counted src that is no strong object (a global
// function, say): the counted copy of operator=, inline.
[[gnu::always_inline]] inline void vynCopyCounted(VynValue& t, const VynValue& src) {
    void* p = src.ptr();
    if (p != nullptr) {
        if (p == t.ptr()) return;
        static_cast<VynRefObject*>(p)->addRef();
    }
    unsigned char flags = t.getFlags();
    if (t.getType() == VVT_NULL && (flags & VVF_TYPED) == 0)
        flags = static_cast<unsigned char>(flags | (src.getFlags() & VVF_TYPED));
    if (t.isRefCounted() && t.ptr() != nullptr) static_cast<VynRefObject*>(t.ptr())->release();
    VynValue::rawcopy(t, src);
    t.setFlags(flags);
}

[[gnu::always_inline]] inline bool vynLoadGlobal(VynValue& t, const VynProcInfo& frame,
                                                 uint32_t n) {
    if (!vynQuietOverwrite(t)) return false;
    const VynVector* proc = frame.getProc();
    if (proc == nullptr || n >= proc->size()) return false;
    const VynDictionaryEntry* e = (*proc)[n].asVar();
    if (e == nullptr) return false;
    t.setFlags(0);
    const VynValue& v = e->getValue();
    if (v.isRefCounted() && v.getType() != VVT_STRONGOBJECT)
        vynCopyCounted(t, v);
    else
        vynOverwrite(t, v);
    return true;
}

// TSET of a number into a temporary of the same type: a plain copy (conversions are
// the handler's).
inline bool vynStoreTemporary(const VynValue& t, VynProcInfo& frame, uint32_t n) {
    VynValue* tmp = vynTemporary(frame, n);
    if (tmp == nullptr || tmp->getType() != t.getType() || !t.isNumber()) return false;
    *tmp = t;
    return true;
}

// Data member n of the current object (argument 0), or null for every case the
// handlers report.
inline VynValue* vynCurrentMember(VynProcInfo& frame, uint32_t n) {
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

inline bool vynLoadMember(VynValue& t, VynProcInfo& frame, uint32_t n) {
    const VynValue* member = vynCurrentMember(frame, n);
    if (member == nullptr || !vynQuietOverwrite(t)) return false;
    t.setFlags(0);
    vynOverwrite(t, *member);
    return true;
}

inline bool vynStoreMember(const VynValue& t, VynProcInfo& frame, uint32_t n) {
    VynValue* member = vynCurrentMember(frame, n);
    if (member == nullptr || member->getType() != t.getType() || !t.isNumber()) return false;
    *member = t;
    return true;
}

// POPC: folds the top into the slot below when the top lies above the frame's first
// expression slot (nothing to do otherwise); both must give up nothing that could die.
inline bool vynFoldIntoLower(VynValue* base, int32_t& top, int floor) {
    if (top <= floor) return true;
    if (top < 2 || !vynQuietOverwrite(base[top - 1]) || !vynQuietOverwrite(base[top])) return false;
    base[top - 1] = base[top];
    vynDispose(base[top]);
    --top;
    return true;
}
