// Operators: arithmetic, bitwise, shifts, increments, logical not, comparisons and
// jumps, with the promotion of operand types and the dispatch of operators applied to
// objects to the operator methods of their class.
//
// The expression stack works as an accumulator: a binary operator folds the two top
// slots (L below, R on top) into L and moves the stack pointer down; R's slot keeps
// its content above the top. Numeric results are written in place, so no numeric
// operation touches the heap.

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vyn/core/class.h"
#include "vyn/core/cycle_guard.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/numeric.h"
#include "vyn/interpreter/runtime_messages.h"

namespace {

bool isObjectType(unsigned t) {
    return t == VVT_OBJECT || t == VVT_OBJECTREF || t == VVT_STRONGOBJECT;
}

bool isStringType(unsigned t) {
    return t == VVT_STRING || t == VVT_STRINGREF;
}

// The operator methods of the binary operators, by instruction.
struct VynOperatorMethods {
    const VynChar* left;
    const VynChar* right;
};

VynOperatorMethods binaryMethods(VynOpCode op) {
    switch (op) {
    case VynOpCode::ADD:
        return {u"OP_ADD", u"OP_ADD_R"};
    case VynOpCode::SUB:
        return {u"OP_SUB", u"OP_SUB_R"};
    case VynOpCode::MUL:
        return {u"OP_MUL", u"OP_MUL_R"};
    case VynOpCode::DIV:
        return {u"OP_DIV", u"OP_DIV_R"};
    case VynOpCode::REM:
        return {u"OP_REM", u"OP_REM_R"};
    case VynOpCode::BAND:
        return {u"OP_BAND", u"OP_BAND_R"};
    case VynOpCode::BOR:
        return {u"OP_BOR", u"OP_BOR_R"};
    case VynOpCode::XOR:
        return {u"OP_XOR", u"OP_XOR_R"};
    case VynOpCode::SHL:
        return {u"OP_SHL", u"OP_SHL_R"};
    default:
        return {u"OP_SHR", u"OP_SHR_R"};
    }
}

bool isBitwise(VynOpCode op) {
    return op == VynOpCode::BAND || op == VynOpCode::BOR || op == VynOpCode::XOR;
}

// Integer arithmetic wrapping in the width of T. Division truncates toward zero and the
// remainder takes the sign of the dividend; the quotient of the most negative value by
// -1 wraps to itself (remainder 0) instead of trapping. False for a zero divisor.
template <typename T> bool integerArith(VynOpCode op, T a, T b, T& r) {
    using U = std::make_unsigned_t<T>;
    const U ua = static_cast<U>(a);
    const U ub = static_cast<U>(b);
    switch (op) {
    case VynOpCode::ADD:
        r = static_cast<T>(static_cast<U>(ua + ub));
        return true;
    case VynOpCode::SUB:
        r = static_cast<T>(static_cast<U>(ua - ub));
        return true;
    case VynOpCode::MUL:
        r = static_cast<T>(static_cast<U>(ua * ub));
        return true;
    case VynOpCode::DIV:
        if (b == 0) return false;
        if constexpr (std::is_signed_v<T>) {
            if (b == -1) {
                r = static_cast<T>(static_cast<U>(U{0} - ua));
                return true;
            }
        }
        r = static_cast<T>(a / b);
        return true;
    case VynOpCode::REM:
        if (b == 0) return false;
        if constexpr (std::is_signed_v<T>) {
            if (b == -1) {
                r = 0;
                return true;
            }
        }
        r = static_cast<T>(a % b);
        return true;
    case VynOpCode::BAND:
        r = static_cast<T>(ua & ub);
        return true;
    case VynOpCode::BOR:
        r = static_cast<T>(ua | ub);
        return true;
    default:
        r = static_cast<T>(ua ^ ub);
        return true;
    }
}

// Floating point arithmetic; division by zero follows IEEE arithmetic and the
// remainder is fmod.
template <typename F> F realArith(VynOpCode op, F a, F b) {
    switch (op) {
    case VynOpCode::ADD:
        return a + b;
    case VynOpCode::SUB:
        return a - b;
    case VynOpCode::MUL:
        return a * b;
    case VynOpCode::DIV:
        return a / b;
    default:
        return std::fmod(a, b);
    }
}

// Shifts in the width of T (32 bits and less: the count modulo 32 on the value
// widened to 32 bits, bits beyond the width lost; 64 bits: the low eight bits of the
// count, 64 or more shifting everything out).
template <typename T> T shiftValue(bool left, T v, int32_t count) {
    if constexpr (sizeof(T) <= 4) {
        using W = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
        const unsigned n = static_cast<unsigned>(count) & 31u;
        const W w = static_cast<W>(v);
        if (left) return static_cast<T>(static_cast<uint32_t>(w) << n);
        return static_cast<T>(w >> n);
    } else {
        const unsigned n = static_cast<unsigned>(count) & 0xFFu;
        if (n >= 64) {
            if (!left && v < 0) return static_cast<T>(-1);
            return 0;
        }
        if (left) return static_cast<T>(static_cast<uint64_t>(v) << n);
        return static_cast<T>(v >> n);
    }
}

template <typename T> int orderOf(T x, T y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Truth of a jump condition: integers are true when non-zero (the 64-bit ones in all
// their bits), reals unless equal to 0.0 (NaN is true), a strong object when it holds
// an object, anything else when its payload is non-null.
bool jumpTruth(const VynValue& v) {
    const unsigned t = v.getType();
    if (vyn_type::isIntegral(t)) {
        if (t == VVT_INTPTR || t == VVT_LONG || t == VVT_ULONG) return v.asULong() != 0;
        return v.asInt() != 0;
    }
    if (t == VVT_FLOAT || t == VVT_DOUBLE) return !(static_cast<double>(v) == 0.0);
    if (t == VVT_STRONGOBJECT) return v.asObject() != nullptr;
    return v.rawBits() != 0;
}

// Sign-safe negation of a comparison result.
int32_t negateOrder(int32_t r) {
    return r == INT32_MIN ? INT32_MAX : -r;
}

// A null container, string, object and so on counts as VVT_NULL when compared.
unsigned effectiveCode(const VynValue& v) {
    const unsigned t = v.getType();
    return t > 108 && v.isNull() ? 0u : t;
}

// Exchanges two stack slots bitwise; counts do not move.
void swapSlots(VynValue& a, VynValue& b) {
    VynValue tmp(std::move(a));
    a = std::move(b);
    b = std::move(tmp);
}

} // namespace

// --- type checks ------------------------------------------------------------------------

bool VynInterpreter::checkType(const VynValue& v, VynValueType t) {
    const unsigned vt = v.getType();
    bool ok = vt == t || vyn_type::baseType(vt) == t;
    if (!ok) {
        switch (t) {
        case VVT_OBJECT:
            ok = vt == VVT_STRONGOBJECT;
            break;
        case VVT_NUMBER:
            ok = vyn_type::isNumber(vt);
            break;
        case VVT_INTNUMBER:
        case VVT_INTEGRALTYPE:
            ok = vyn_type::isIntegral(vt);
            break;
        case VVT_UINTNUMBER:
            ok = (vt & 0x41) == 0x41;
            break;
        case VVT_PTRTYPE:
            ok = vt == VVT_NULL || (vt >= VVT_INT && vt <= VVT_ULONG);
            break;
        case VVT_REALNUMBER:
            ok = vyn_type::isReal(vt);
            break;
        case VVT_REFCNTTYPE:
            ok = vyn_type::isRefCounted(vt);
            break;
        case VVT_REFERENCE:
            ok = vyn_type::isReference(vt);
            break;
        default:
            break;
        }
    }
    if (ok) return true;
    return badType(v.getType(), t);
}

// --- binary arithmetic and bitwise operators ----------------------------------------------

bool VynInterpreter::binaryOperator(VynOpCode op) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& r = *_sp;
    VynValue& l = _sp[-1];
    const unsigned lt = l.getType();
    const unsigned rt = r.getType();

    // A zero integer divisor is refused before any operator method is considered.
    if ((op == VynOpCode::DIV || op == VynOpCode::REM) && vyn_type::isIntegral(rt) &&
        r.asULong() == 0)
        return returnError(kVynMsgDivideByZero, nullptr);

    const VynOperatorMethods methods = binaryMethods(op);
    if (!isObjectType(lt) && isObjectType(rt)) {
        swapSlots(l, r);
        return send(1, methods.right, nullptr);
    }
    unsigned promoted = VVT_NULL;
    if (lt != VVT_NULL && rt != VVT_NULL) {
        if (isObjectType(lt)) return send(1, methods.left, nullptr);
        promoted = lt > rt ? lt : rt;
        if (promoted < VVT_INT) promoted = VVT_INT;
        if (promoted == VVT_INTPTR) promoted = kVynIntPtrDomain;
    }

    const bool bitwise = isBitwise(op);
    switch (promoted) {
    case VVT_INT: {
        int32_t x;
        if (!integerArith(op, l.asInt(), r.asInt(), x))
            return returnError(kVynMsgDivideByZero, nullptr);
        l = VynValue(x);
        break;
    }
    case VVT_UINT: {
        uint32_t x;
        if (!integerArith(op, l.asUInt(), r.asUInt(), x))
            return returnError(kVynMsgDivideByZero, nullptr);
        l = VynValue(x);
        break;
    }
    case VVT_LONG: {
        int64_t x;
        if (!integerArith(op, l.asLong(), r.asLong(), x))
            return returnError(kVynMsgDivideByZero, nullptr);
        l = VynValue(static_cast<long long>(x));
        break;
    }
    case VVT_ULONG: {
        uint64_t x;
        if (!integerArith(op, l.asULong(), r.asULong(), x))
            return returnError(kVynMsgDivideByZero, nullptr);
        l = VynValue(static_cast<unsigned long long>(x));
        break;
    }
    case VVT_FLOAT:
        if (bitwise) return badType(VVT_FLOAT, VVT_INTEGRALTYPE);
        l = VynValue(realArith(op, static_cast<float>(l), static_cast<float>(r)));
        break;
    case VVT_DOUBLE:
        if (bitwise) return badType(VVT_DOUBLE, VVT_INTEGRALTYPE);
        l = VynValue(realArith(op, static_cast<double>(l), static_cast<double>(r)));
        break;
    case VVT_STRING:
    case VVT_STRINGREF:
        if (op == VynOpCode::ADD) return concatenate();
        [[fallthrough]];
    default:
        return badType(static_cast<VynValueType>(promoted),
                       bitwise ? VVT_INTEGRALTYPE : VVT_NUMBER);
    }
    --_sp;
    return true;
}

// L + R where one of them is a string; the other may be a string or an integer, which
// stands for the one character of that code.
bool VynInterpreter::concatenate() {
    VynValue& r = *_sp;
    VynValue& l = _sp[-1];
    // The new string is owned before it grows: growing may fail for want of memory.
    VynValue result;
    if (isStringType(l.getType())) {
        VynString* ls = l.asString();
        if (ls == nullptr) return returnError(kVynMsgLeftStringNull, nullptr);
        if (isStringType(r.getType())) {
            VynString* rs = r.asString();
            if (rs == nullptr) return returnError(kVynMsgRightStringNull, nullptr);
            result = VynValue(new VynString(*ls, *rs));
        } else {
            if (!r.isIntegralType()) return badType(r.getType(), VVT_STRING);
            result = VynValue(new VynString(*ls));
            *result.asString() += static_cast<VynChar>(r.asInt());
        }
    } else {
        if (!l.isIntegralType()) return badType(l.getType(), VVT_STRING);
        VynString* rs = r.asString();
        if (rs == nullptr) return returnError(kVynMsgRightStringNull, nullptr);
        const VynChar first[2] = {static_cast<VynChar>(l.asInt()), 0};
        result = VynValue(new VynString(first));
        *result.asString() += *rs;
    }
    l = std::move(result);
    --_sp;
    return true;
}

// L + R into L's own string where no one can tell the difference: L's slot is the
// string's only owner, or its one other owner is the temporary that the next
// instruction (TSET, at next) overwrites with the result, as `s += t` and `s = s + t`
// compile. Then a string built piece by piece grows in place instead of being copied
// whole at every step. Only unobserved: a trace between the two instructions would
// show the temporary. False, with nothing changed, where the ordinary path must run.
bool VynInterpreter::appendInPlace(unsigned next) {
    if (_sp.current() < 1) return false;
    VynValue& l = _sp[-1];
    const VynValue& r = *_sp;
    if (l.getType() != VVT_STRING || l.ptr() == nullptr) return false;
    const unsigned rt = r.getType();
    if (isStringType(rt) ? r.ptr() == nullptr : !vyn_type::isIntegral(rt)) return false;
    VynString* ls = l.asString();
    const int32_t owners = ls->getRefCnt();
    if (owners != 1 && (owners != 2 || !storesBackNext(next, l, r))) return false;
    if (isStringType(rt)) {
        const VynString* rs = r.asString();
        ls->append(rs->c_str(), rs->length());
    } else {
        *ls += static_cast<VynChar>(r.asInt());
    }
    // As a new string value would: no flags.
    l.setFlags(0);
    --_sp;
    return true;
}

// Whether the instruction at next stores the top into a temporary, other than the
// operand slots l and r, that holds l's string.
bool VynInterpreter::storesBackNext(unsigned next, const VynValue& l, const VynValue& r) {
    if (observing() || _procInfo == nullptr) return false;
    VynProcInfo& frame = *_procInfo;
    VynInstruction ins;
    const auto* code = static_cast<const unsigned char*>(frame);
    if (code == nullptr || !vynDecode(code, frame.codeSize(), next, ins)) return false;
    if (ins.code != static_cast<uint8_t>(VynOpCode::TSET)) return false;
    const int64_t slot = static_cast<int64_t>(frame.fp().current()) + 1 + ins.operand;
    if (ins.operand >= static_cast<unsigned>(INT32_MAX) || slot >= frame.frameTop()) return false;
    const VynValue& tmp = frame.fp()[static_cast<int>(ins.operand) + 1];
    return &tmp != &l && &tmp != &r && tmp.getType() == VVT_STRING && tmp.ptr() == l.ptr();
}

// --- shifts ----------------------------------------------------------------------------

bool VynInterpreter::shiftOperator(VynOpCode op) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& r = *_sp;
    VynValue& l = _sp[-1];
    const VynOperatorMethods methods = binaryMethods(op);
    if (isObjectType(l.getType())) return send(1, methods.left, nullptr);
    if (isObjectType(r.getType())) {
        swapSlots(l, r);
        return send(1, methods.right, nullptr);
    }
    if (!r.isIntegralType()) return badType(r.getType(), VVT_INTEGRALTYPE);
    const int32_t count = r.asInt();
    const bool left = op == VynOpCode::SHL;
    // An intptr shifts in the pointer-sized domain and yields its type.
    const unsigned lt = l.getType() == VVT_INTPTR ? kVynIntPtrDomain : l.getType();
    switch (lt) {
    case VVT_SBYTE:
        l = VynValue(shiftValue<int8_t>(left, static_cast<int8_t>(l), count));
        break;
    case VVT_BYTE:
        l = VynValue(shiftValue<uint8_t>(left, static_cast<uint8_t>(l), count));
        break;
    case VVT_SHORT:
        l = VynValue(shiftValue<int16_t>(left, static_cast<int16_t>(l), count));
        break;
    case VVT_USHORT:
        l = VynValue(shiftValue<uint16_t>(left, static_cast<uint16_t>(l), count));
        break;
    case VVT_INT:
        l = VynValue(shiftValue<int32_t>(left, l.asInt(), count));
        break;
    case VVT_UINT:
        l = VynValue(shiftValue<uint32_t>(left, l.asUInt(), count));
        break;
    case VVT_LONG:
        l = VynValue(static_cast<long long>(shiftValue<int64_t>(left, l.asLong(), count)));
        break;
    case VVT_ULONG:
        l = VynValue(
            static_cast<unsigned long long>(shiftValue<uint64_t>(left, l.asULong(), count)));
        break;
    default:
        return badType(l.getType(), VVT_INTEGRALTYPE);
    }
    --_sp;
    return true;
}

// --- unary operators --------------------------------------------------------------------

namespace {

// A narrow integer loaded straight from a literal keeps its width under NEG, PLUS and
// BNOT, so that a negative literal of a narrow type keeps that type.
bool isNarrowInteger(unsigned t) {
    return t == VVT_SBYTE || t == VVT_BYTE || t == VVT_SHORT || t == VVT_USHORT;
}

} // namespace

bool VynInterpreter::_OP_NEG(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& v = *_sp;
    const bool fromLiteral = _lastOpCode == static_cast<unsigned>(VynOpCode::LIT);
    const unsigned char flags = v.getFlags();
    switch (v.getType()) {
    case VVT_SBYTE:
    case VVT_BYTE:
    case VVT_SHORT:
    case VVT_USHORT:
        if (!fromLiteral) {
            v = VynValue(static_cast<int32_t>(0u - static_cast<uint32_t>(v.asInt())));
            break;
        }
        switch (v.getType()) {
        case VVT_SBYTE:
            v = VynValue(static_cast<signed char>(0u - static_cast<uint8_t>(v)));
            break;
        case VVT_BYTE:
            v = VynValue(static_cast<unsigned char>(0u - static_cast<uint8_t>(v)));
            break;
        case VVT_SHORT:
            v = VynValue(static_cast<short>(0u - static_cast<uint16_t>(v)));
            break;
        default:
            v = VynValue(static_cast<unsigned short>(0u - static_cast<uint16_t>(v)));
            break;
        }
        break;
    case VVT_INT:
        v = VynValue(static_cast<int32_t>(0u - v.asUInt()));
        break;
    case VVT_UINT:
        v = VynValue(0u - v.asUInt());
        break;
    case VVT_INTPTR:
        v = VynValue(static_cast<long long>(0ull - v.asULong()), true);
        break;
    case VVT_LONG:
        v = VynValue(static_cast<long long>(0ull - v.asULong()));
        break;
    case VVT_ULONG:
        v = VynValue(static_cast<unsigned long long>(0ull - v.asULong()));
        break;
    case VVT_FLOAT:
        v = VynValue(-static_cast<float>(v));
        break;
    case VVT_DOUBLE:
        v = VynValue(-static_cast<double>(v));
        break;
    case VVT_OBJECT:
    case VVT_OBJECTREF:
    case VVT_STRONGOBJECT:
        return send(0, u"OP_NEG", nullptr);
    default:
        return badType(v.getType(), VVT_NUMBER);
    }
    v.setFlags(flags);
    return true;
}

bool VynInterpreter::_OP_PLUS(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& v = *_sp;
    const unsigned t = v.getType();
    if (isNarrowInteger(t)) {
        if (_lastOpCode != static_cast<unsigned>(VynOpCode::LIT)) {
            const unsigned char flags = v.getFlags();
            v = VynValue(v.asInt());
            v.setFlags(flags);
        }
        return true;
    }
    if (vyn_type::isNumber(t)) return true;
    if (isObjectType(t)) return send(0, u"OP_PLUS", nullptr);
    return badType(v.getType(), VVT_NUMBER);
}

bool VynInterpreter::_OP_BNOT(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& v = *_sp;
    const bool fromLiteral = _lastOpCode == static_cast<unsigned>(VynOpCode::LIT);
    const unsigned char flags = v.getFlags();
    switch (v.getType()) {
    case VVT_SBYTE:
        v = fromLiteral ? VynValue(static_cast<signed char>(~static_cast<uint8_t>(v)))
                        : VynValue(~v.asInt());
        break;
    case VVT_BYTE:
        v = fromLiteral ? VynValue(static_cast<unsigned char>(~static_cast<uint8_t>(v)))
                        : VynValue(~v.asInt());
        break;
    case VVT_SHORT:
        v = fromLiteral ? VynValue(static_cast<short>(~static_cast<uint16_t>(v)))
                        : VynValue(~v.asInt());
        break;
    case VVT_USHORT:
        v = fromLiteral ? VynValue(static_cast<unsigned short>(~static_cast<uint16_t>(v)))
                        : VynValue(~v.asInt());
        break;
    case VVT_INT:
        v = VynValue(~v.asInt());
        break;
    case VVT_UINT:
        v = VynValue(~v.asUInt());
        break;
    case VVT_INTPTR:
        v = VynValue(static_cast<long long>(~v.asLong()), true);
        break;
    case VVT_LONG:
        v = VynValue(static_cast<long long>(~v.asLong()));
        break;
    case VVT_ULONG:
        v = VynValue(static_cast<unsigned long long>(~v.asULong()));
        break;
    case VVT_OBJECT:
    case VVT_OBJECTREF:
    case VVT_STRONGOBJECT:
        return send(0, u"OP_BNOT", nullptr);
    default:
        return badType(v.getType(), VVT_INTEGRALTYPE);
    }
    v.setFlags(flags);
    return true;
}

// INC, DEC, PINC and PDEC: by one in place, wrapping in the value's width and keeping
// its type and flags.
bool VynInterpreter::stepOperator(VynOpCode op) {
    VynValue& v = *_sp;
    const bool up = op == VynOpCode::INC || op == VynOpCode::PINC;
    const unsigned char flags = v.getFlags();
    const uint64_t one = up ? 1u : ~uint64_t{0};
    switch (v.getType()) {
    case VVT_SBYTE:
        v = VynValue(static_cast<signed char>(static_cast<uint8_t>(v) + one));
        break;
    case VVT_BYTE:
        v = VynValue(static_cast<unsigned char>(static_cast<uint8_t>(v) + one));
        break;
    case VVT_SHORT:
        v = VynValue(static_cast<short>(static_cast<uint16_t>(v) + one));
        break;
    case VVT_USHORT:
        v = VynValue(static_cast<unsigned short>(static_cast<uint16_t>(v) + one));
        break;
    case VVT_INT:
        v = VynValue(static_cast<int32_t>(static_cast<uint32_t>(v.asUInt() + one)));
        break;
    case VVT_UINT:
        v = VynValue(static_cast<uint32_t>(v.asUInt() + one));
        break;
    case VVT_INTPTR:
        v = VynValue(static_cast<long long>(v.asULong() + one), true);
        break;
    case VVT_LONG:
        v = VynValue(static_cast<long long>(v.asULong() + one));
        break;
    case VVT_ULONG:
        v = VynValue(static_cast<unsigned long long>(v.asULong() + one));
        break;
    case VVT_FLOAT:
        v = VynValue(static_cast<float>(v) + (up ? 1.0f : -1.0f));
        break;
    case VVT_DOUBLE:
        v = VynValue(static_cast<double>(v) + (up ? 1.0 : -1.0));
        break;
    case VVT_OBJECT:
    case VVT_OBJECTREF:
    case VVT_STRONGOBJECT: {
        const VynChar* name = op == VynOpCode::INC    ? u"OP_INC"
                              : op == VynOpCode::DEC  ? u"OP_DEC"
                              : op == VynOpCode::PINC ? u"OP_PINC"
                                                      : u"OP_PDEC";
        return send(0, name, nullptr);
    }
    default:
        return badType(v.getType(), VVT_NUMBER);
    }
    v.setFlags(flags);
    return true;
}

bool VynInterpreter::_OP_INC(unsigned& /*ip*/, unsigned /*operand*/) {
    return stepOperator(VynOpCode::INC);
}
bool VynInterpreter::_OP_DEC(unsigned& /*ip*/, unsigned /*operand*/) {
    return stepOperator(VynOpCode::DEC);
}
bool VynInterpreter::_OP_PINC(unsigned& /*ip*/, unsigned /*operand*/) {
    return stepOperator(VynOpCode::PINC);
}
bool VynInterpreter::_OP_PDEC(unsigned& /*ip*/, unsigned /*operand*/) {
    return stepOperator(VynOpCode::PDEC);
}

// An object operand whose class has "OP_NOT" is replaced by that method's result;
// anything else becomes the int 1 when it counts as zero, else 0.
bool VynInterpreter::_OP_NOT(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& v = *_sp;
    const unsigned t = v.getType();
    bool zero;
    if (isObjectType(t)) {
        VynObject* obj = v.asObject();
        if (obj != nullptr && findMethod(v, u"OP_NOT") != nullptr)
            return send(0, u"OP_NOT", nullptr);
        zero = obj == nullptr;
    } else if (t == VVT_LONG || t == VVT_ULONG || t == VVT_INTPTR) {
        zero = v.asULong() == 0;
    } else if (t == VVT_FLOAT || t == VVT_DOUBLE) {
        zero = static_cast<double>(v) == 0.0;
    } else if (t >= 128) {
        // Pointers are tested in all their bits, not only the low 32.
        zero = v.rawBits() == 0;
    } else {
        zero = v.asInt() == 0;
    }
    v = VynValue(zero ? 1 : 0);
    return true;
}

// --- jumps ------------------------------------------------------------------------------

bool VynInterpreter::_OP_BR(unsigned& ip, unsigned operand) {
    ip = operand;
    return true;
}

bool VynInterpreter::_OP_BRF(unsigned& ip, unsigned operand) {
    if (!jumpTruth(*_sp)) ip = operand;
    return true;
}

bool VynInterpreter::_OP_BRT(unsigned& ip, unsigned operand) {
    if (jumpTruth(*_sp)) ip = operand;
    return true;
}

// --- comparisons ------------------------------------------------------------------------

// Sends name with one argument to the object at sp - 1 (exchanging the slots first when
// the object is on top) and checks that the result is an int; negate turns the order
// of a right-hand "compare" around.
bool VynInterpreter::sendOrderMethod(const VynChar* name, bool objectOnTop, bool negate) {
    if (objectOnTop) swapSlots(_sp[-1], *_sp);
    if (!send(1, name, nullptr)) return false;
    VynValue& result = *_sp;
    if (result.getType() != VVT_INT) return badType(result.getType(), VVT_INT);
    if (negate) result = VynValue(negateOrder(result.asInt()));
    return true;
}

bool VynInterpreter::doCompare(VynClass* callerClass) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& r = *_sp;
    VynValue& l = _sp[-1];
    const unsigned le = effectiveCode(l);
    const unsigned re = effectiveCode(r);
    VynObject* lo = isObjectType(l.getType()) ? l.asObject() : nullptr;
    VynObject* ro = isObjectType(r.getType()) ? r.asObject() : nullptr;

    static const VynString kCompare(u"compare");
    auto hasCompare = [&](VynObject* obj) {
        VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
        if (cls == nullptr) return false;
        VynDictionaryEntry* e = cls->findMember(callerClass, kCompare, true, false);
        return e != nullptr && e->getSymbolType() == VST_METHOD;
    };
    if (hasCompare(lo)) return sendOrderMethod(u"compare", false, false);
    if (hasCompare(ro)) return sendOrderMethod(u"compare", true, true);

    int result = 0;
    if (le != VVT_NULL && re != VVT_NULL && (le > re ? le : re) <= VVT_DOUBLE) {
        unsigned promoted = le > re ? le : re;
        if (promoted < VVT_INT) promoted = VVT_INT;
        if (promoted == VVT_INTPTR) promoted = kVynIntPtrDomain;
        switch (promoted) {
        case VVT_UINT:
            result = orderOf(l.asUInt(), r.asUInt());
            break;
        case VVT_LONG:
            result = orderOf(l.asLong(), r.asLong());
            break;
        case VVT_ULONG:
            result = orderOf(l.asULong(), r.asULong());
            break;
        case VVT_FLOAT:
        case VVT_DOUBLE: {
            const double x = static_cast<double>(l);
            const double y = static_cast<double>(r);
            result = x < y ? -1 : (x > y ? 1 : 0);
            break;
        }
        default:
            result = orderOf(l.asInt(), r.asInt());
            break;
        }
    } else if (le == VVT_NULL || re == VVT_NULL) {
        result = orderOf(le, re);
    } else {
        const unsigned lb = vyn_type::baseType(le);
        const unsigned rb = vyn_type::baseType(re);
        switch (lb) {
        case VVT_STRING:
        case VVT_BUFFER:
        case VVT_CHARBUFFER:
            if (rb != lb)
                return badType(static_cast<VynValueType>(re), static_cast<VynValueType>(le));
            result = l.compare(r);
            break;
        case VVT_VECTOR: {
            if (rb != VVT_VECTOR)
                return badType(static_cast<VynValueType>(re), static_cast<VynValueType>(le));
            const VynVector* a = l.asVector();
            const VynVector* b = r.asVector();
            if (a == b || (a != nullptr && b != nullptr && *a == *b))
                result = 0;
            else
                result = orderOf(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
            break;
        }
        case VVT_DICTIONARY:
            if (rb != VVT_DICTIONARY)
                return badType(static_cast<VynValueType>(re), static_cast<VynValueType>(le));
            result =
                orderOf(reinterpret_cast<uintptr_t>(l.ptr()), reinterpret_cast<uintptr_t>(r.ptr()));
            break;
        default:
            if (lo != nullptr && ro != nullptr) {
                result = orderOf(reinterpret_cast<uintptr_t>(lo), reinterpret_cast<uintptr_t>(ro));
                break;
            }
            return badType(static_cast<VynValueType>(re), static_cast<VynValueType>(le));
        }
    }
    if (VynDeepWalk::overflowed()) return returnError(kVynMsgStackOverflow, nullptr);
    l = VynValue(result);
    --_sp;
    return true;
}

bool VynInterpreter::doEquals(VynClass* callerClass) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& r = *_sp;
    VynValue& l = _sp[-1];
    const unsigned lt = l.getType();
    const unsigned rt = r.getType();
    // A null payload counts as null only against null.
    const bool lNull = lt == VVT_NULL || (lt > 108 && l.isNull());
    const bool rNull = rt == VVT_NULL || (rt > 108 && r.isNull());
    const unsigned le = lt > 108 && l.isNull() && rNull ? 0u : lt;
    const unsigned re = rt > 108 && r.isNull() && lNull ? 0u : rt;

    auto finish = [&](bool equal) {
        // Containers nested too deep to compare give no answer.
        if (VynDeepWalk::overflowed()) return returnError(kVynMsgStackOverflow, nullptr);
        l = VynValue(equal ? 1 : 0);
        --_sp;
        return true;
    };

    if (le > 108 && le == re && l.ptr() == r.ptr()) return finish(true);
    if (le <= 108 && re <= 108) {
        if (le == re) return finish(le == VVT_NULL || l == r);
        if (le >= 64 && re >= 64) {
            // The operand of the lower code is converted to the higher one.
            if (le < re) return finish(vynNumberCast(l, static_cast<VynValueType>(re)) == r);
            return finish(l == vynNumberCast(r, static_cast<VynValueType>(le)));
        }
        return finish(false);
    }

    VynObject* lo = isObjectType(lt) ? l.asObject() : nullptr;
    VynObject* ro = isObjectType(rt) ? r.asObject() : nullptr;
    static const VynString kEquals(u"equals");
    auto hasEquals = [&](VynObject* obj) {
        VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
        if (cls == nullptr) return false;
        VynDictionaryEntry* e = cls->findMember(callerClass, kEquals, true, false);
        return e != nullptr && e->getSymbolType() == VST_METHOD;
    };
    if (hasEquals(lo)) return sendOrderMethod(u"equals", false, false);
    if (hasEquals(ro)) return sendOrderMethod(u"equals", true, false);
    if (le > 108 && le == re && !isObjectType(rt)) return finish(l == r);
    if (lo != nullptr || ro != nullptr) {
        if (!doCompare(callerClass)) return false;
        VynValue& result = *_sp;
        result = VynValue(result.asInt() == 0 ? 1 : 0);
        return true;
    }
    // Values of different kinds that are both present are never equal; comparing a
    // number with the low bits of a pointer would make them so by accident.
    if (le != VVT_NULL && re != VVT_NULL && vyn_type::baseType(le) != vyn_type::baseType(re))
        return finish(false);
    return finish(l.compare(r) == 0);
}

bool VynInterpreter::orderOperator(VynOpCode relation) {
    if (!doCompare(callerClass())) return false;
    VynValue& v = *_sp;
    const int32_t r = v.asInt();
    bool holds;
    switch (relation) {
    case VynOpCode::LT:
        holds = r < 0;
        break;
    case VynOpCode::LE:
        holds = r <= 0;
        break;
    case VynOpCode::GT:
        holds = r > 0;
        break;
    default:
        holds = r >= 0;
        break;
    }
    v = VynValue(holds ? 1 : 0);
    return true;
}

bool VynInterpreter::_OP_LT(unsigned& /*ip*/, unsigned /*operand*/) {
    return orderOperator(VynOpCode::LT);
}
bool VynInterpreter::_OP_LE(unsigned& /*ip*/, unsigned /*operand*/) {
    return orderOperator(VynOpCode::LE);
}
bool VynInterpreter::_OP_GT(unsigned& /*ip*/, unsigned /*operand*/) {
    return orderOperator(VynOpCode::GT);
}
bool VynInterpreter::_OP_GE(unsigned& /*ip*/, unsigned /*operand*/) {
    return orderOperator(VynOpCode::GE);
}

bool VynInterpreter::_OP_EQ(unsigned& /*ip*/, unsigned /*operand*/) {
    return doEquals(callerClass());
}

bool VynInterpreter::_OP_NE(unsigned& /*ip*/, unsigned /*operand*/) {
    if (!doEquals(callerClass())) return false;
    VynValue& v = *_sp;
    v = VynValue(v.asInt() == 0 ? 1 : 0);
    return true;
}

// --- handlers of the binary instructions ----------------------------------------------------

bool VynInterpreter::_OP_ADD(unsigned& ip, unsigned /*operand*/) {
    if (appendInPlace(ip)) return true;
    return binaryOperator(VynOpCode::ADD);
}
bool VynInterpreter::_OP_SUB(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::SUB);
}
bool VynInterpreter::_OP_MUL(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::MUL);
}
bool VynInterpreter::_OP_DIV(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::DIV);
}
bool VynInterpreter::_OP_REM(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::REM);
}
bool VynInterpreter::_OP_BAND(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::BAND);
}
bool VynInterpreter::_OP_BOR(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::BOR);
}
bool VynInterpreter::_OP_XOR(unsigned& /*ip*/, unsigned /*operand*/) {
    return binaryOperator(VynOpCode::XOR);
}
bool VynInterpreter::_OP_SHL(unsigned& /*ip*/, unsigned /*operand*/) {
    return shiftOperator(VynOpCode::SHL);
}
bool VynInterpreter::_OP_SHR(unsigned& /*ip*/, unsigned /*operand*/) {
    return shiftOperator(VynOpCode::SHR);
}
