#pragma once

// Inline fast paths of the plain interpreter loop: the int operands of the common
// instructions. Each gives exactly the result of the general handler (the int
// written in place into the left slot, its type and flags kept, as the handler's store
// keeps them) and declines every other case, which the general handler then takes,
// errors included (a zero divisor is reported there).

#include <cstdint>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/value.h"

// Overwriting or disposing v gives up nothing that could die, so no destructor (and
// no script code) runs inside an inline instruction.
inline bool vynQuietOverwrite(const VynValue& v) {
    if (!v.isRefCounted()) return true;
    if (v.getType() == VVT_STRONGOBJECT) return false;
    return v.ptr() == nullptr || static_cast<const VynRefObject*>(v.ptr())->getRefCnt() > 1;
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
