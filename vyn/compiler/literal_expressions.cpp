// Literal expressions: expressions the compiler evaluates itself, at compile time, for
// preprocessor values and conditions, initial values, defaults and the litexp(...)
// and #(...) forms.
//
// Every level evaluates into a dictionary entry given by the caller. A level returns
// false only when the scanner delivered an <error> token where a literal value was
// expected, or when a nested level failed; it then leaves its entry unchanged. Every
// other malformation is reported and counted, and evaluation goes on.
//
// Precedence, lowest first (levels 1..10 group to the left):
//   0 ?:   1 ||   2 &&   3 |   4 ^   5 &   6 == !=   7 < <= > >=   8 << >>
//   9 + -   10 * / %   11 prefix + - ! ~   12 ( ) and literal values

#include "vyn/compiler/compiler.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/compiler/preprocessor_messages.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"

namespace {

// commonType folds both string types into VVT_STRING, so a VVT_STRING result says that one operand
// is text, not which one. Code handling that case asks here about each operand.
bool isString(const VynValue& v) {
    return v.getType() == VVT_STRING || v.getType() == VVT_STRINGREF;
}

// The type two operands compute in; VVT_NULL for none.
VynValueType commonType(const VynValue& a, const VynValue& b) {
    // Null has no common type with anything, so null operands miss the typed cases of
    // arithmeticValue and reach its fallback at the end.
    if (a.getType() == VVT_NULL || b.getType() == VVT_NULL) return VVT_NULL;
    // The operand with the larger enumerator decides, so the order of VynValueType is part of the
    // rule: int with double computes in double. Moving or inserting an enumerator changes results
    // here.
    unsigned t = a.getType() > b.getType() ? a.getType() : b.getType();
    // Tested before the ranges below, so that a string type cannot be taken for a number or a
    // pointer-sized integer by its position in the enum.
    if (t == VVT_STRING || t == VVT_STRINGREF) return VVT_STRING;
    if (t >= VVT_INT && t <= VVT_DOUBLE) return static_cast<VynValueType>(t);
    if (t > VVT_DOUBLE) return VVT_INTPTR;
    return VVT_INT; // small integers compute as int
}

// Comparing instead of subtracting keeps unsigned and extreme operands from wrapping: 1u against
// 2u gives -1, where 1u - 2u would be a huge positive number.
template <typename T> int sign(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Null is less than anything else and equal to null.
int compareValues(const VynValue& a, const VynValue& b) {
    // Null is settled before commonType is asked, since that returns VVT_NULL for it and the
    // switch would compare int readings. So null == 0 is false and null < 0 is true.
    if (a.getType() == VVT_NULL) return b.getType() == VVT_NULL ? 0 : -1;
    if (b.getType() == VVT_NULL) return 1;
    switch (commonType(a, b)) {
    case VVT_UINT:
        return sign(a.asUInt(), b.asUInt());
    case VVT_LONG:
        return sign(a.asLong(), b.asLong());
    case VVT_ULONG:
        return sign(a.asULong(), b.asULong());
    case VVT_FLOAT:
    case VVT_DOUBLE:
        return sign(a.asDouble(), b.asDouble());
    case VVT_STRING:
        // Text order applies only when both sides are strings; a string against a number compares
        // the int readings of both. A null string pointer counts as the empty string.
        if (isString(a) && isString(b)) {
            VynString empty;
            const VynString* sa = a.asString();
            const VynString* sb = b.asString();
            return (sa != nullptr ? *sa : empty).compare(sb != nullptr ? *sb : empty);
        }
        return sign(a.asInt(), b.asInt());
    default:
        return sign(a.asInt(), b.asInt());
    }
}

VynValue makeString(VynString&& s) {
    return VynValue(new VynString(std::move(s)));
}

// The reference points into v's own string or at the shared empty one, so it must not be used
// after v is gone. Callers need no null check.
const VynString& textOf(const VynValue& v) {
    static const VynString kEmpty;
    const VynString* s = v.asString();
    return s != nullptr ? *s : kEmpty;
}

// Integer arithmetic wraps in its width; division and remainder by zero are caught by
// the caller, the smallest value divided by -1 wraps.
template <typename S, typename U> S arithmetic(VynOpCode op, S a, S b) {
    // Signed overflow is undefined in C++, unsigned overflow wraps, so the sums run in U and are
    // cast back. With int32_t, 2147483647 + 1 becomes -2147483648.
    U ua = static_cast<U>(a), ub = static_cast<U>(b);
    switch (op) {
    case VynOpCode::ADD:
        return static_cast<S>(ua + ub);
    case VynOpCode::SUB:
        return static_cast<S>(ua - ub);
    case VynOpCode::MUL:
        return static_cast<S>(ua * ub);
    case VynOpCode::DIV:
        // The smallest value divided by -1 does not fit in S, and the division itself would be
        // undefined. Negating in U gives the same quotient for other values and wraps for that
        // one: -2147483648 / -1 stays -2147483648.
        if constexpr (std::is_signed_v<S>)
            if (b == -1) return static_cast<S>(U(0) - ua);
        return a / b;
    case VynOpCode::REM:
        // Anything modulo -1 is 0, but computing the smallest value % -1 is undefined, so the
        // answer is given without dividing.
        if constexpr (std::is_signed_v<S>)
            if (b == -1) return 0;
        return a % b;
    // Reached with NOP, which arithmeticValue puts in place of a division by zero; the result is
    // then a 0 of type S.
    default:
        return 0;
    }
}

// A zero divisor is not an error for reals: arithmeticValue leaves divideByZero alone and the
// floating-point rules apply, so 1.0 / 0.0 is infinity. fmod takes the sign of the left operand:
// -7.5 % 2.0 is -1.5.
template <typename F> F realArithmetic(VynOpCode op, F a, F b) {
    switch (op) {
    case VynOpCode::ADD:
        return a + b;
    case VynOpCode::SUB:
        return a - b;
    case VynOpCode::MUL:
        return a * b;
    case VynOpCode::DIV:
        return a / b;
    case VynOpCode::REM:
        return std::fmod(a, b);
    default:
        return 0;
    }
}

// + - * / % of two values. divideByZero is set when an integer division or remainder
// had a zero divisor (the result is then 0 of the common type).
VynValue arithmeticValue(VynOpCode op, const VynValue& a, const VynValue& b, bool& divideByZero) {
    VynValueType t = commonType(a, b);
    bool division = op == VynOpCode::DIV || op == VynOpCode::REM;
    // The divisor must be tested in the width the division will use. As a long, 4294967296 is a
    // valid divisor, yet its low 32 bits are all zero and a 32-bit test would reject it.
    bool wide = t == VVT_LONG || t == VVT_ULONG || (t == VVT_INTPTR && sizeof(void*) == 8);
    bool integral = wide || t == VVT_INT || t == VVT_UINT || t == VVT_INTPTR;
    // The flag is only ever set here, not cleared, so the caller must pass it in as false.
    // Swapping the operator for NOP keeps the switch below from executing the division while still
    // choosing the result type.
    if (integral && division && (wide ? b.asULong() == 0 : b.asUInt() == 0)) {
        divideByZero = true;
        op = VynOpCode::NOP;
    }
    switch (t) {
    case VVT_INT:
        return VynValue(arithmetic<int32_t, uint32_t>(op, a.asInt(), b.asInt()));
    case VVT_UINT:
        return VynValue(arithmetic<uint32_t, uint32_t>(op, a.asUInt(), b.asUInt()));
    case VVT_INTPTR:
        // A pointer-sized integer: on a 64-bit build it computes in 64 bits and yields
        // a long, as the interpreter's operators do.
        if constexpr (sizeof(void*) == 8)
            return VynValue(
                static_cast<long long>(arithmetic<int64_t, uint64_t>(op, a.asLong(), b.asLong())));
        else
            return VynValue(arithmetic<int32_t, uint32_t>(op, a.asInt(), b.asInt()), true);
    case VVT_LONG:
        return VynValue(
            static_cast<long long>(arithmetic<int64_t, uint64_t>(op, a.asLong(), b.asLong())));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(
            arithmetic<uint64_t, uint64_t>(op, a.asULong(), b.asULong())));
    case VVT_FLOAT:
        return VynValue(realArithmetic<float>(op, static_cast<float>(a), static_cast<float>(b)));
    case VVT_DOUBLE:
        return VynValue(realArithmetic<double>(op, a.asDouble(), b.asDouble()));
    case VVT_STRING:
        // Addition is the one operator strings have. The others leave the switch and end in the
        // fallback below.
        if (op == VynOpCode::ADD) {
            if (isString(a) && isString(b)) return makeString(textOf(a) + textOf(b));
            // An integer joins a string as one character code, not as digits: "A" + 66 is "AB" and
            // 65 + "B" is "AB". A string plus a real matches none of these forms and falls through
            // to the fallback, which keeps the left operand.
            if (isString(a) && b.isIntegralType())
                return makeString(textOf(a) + static_cast<VynChar>(b.asUInt()));
            if (a.isIntegralType() && isString(b)) {
                VynString s;
                s += static_cast<VynChar>(a.asUInt());
                s += textOf(b);
                return makeString(std::move(s));
            }
        }
        break;
    default:
        break;
    }
    // No common type: + and - keep the left operand, * / % give 0.
    if (op == VynOpCode::ADD || op == VynOpCode::SUB) return VynValue(a);
    // A null divisor also ends here, because null has no common type: 5 / null gives the int 0
    // without setting divideByZero.
    return VynValue(0);
}

VynValue binaryValue(VynOpCode op, const VynValue& a, const VynValue& b, bool& divideByZero) {
    switch (op) {
    case VynOpCode::BOR:
        return VynValue(a.asInt() | b.asInt());
    case VynOpCode::XOR:
        return VynValue(a.asInt() ^ b.asInt());
    case VynOpCode::BAND:
        return VynValue(a.asInt() & b.asInt());
    // All six comparisons go through compareValues, so they agree with each other, and each yields
    // the int 1 or 0.
    case VynOpCode::EQ:
        return VynValue(compareValues(a, b) == 0 ? 1 : 0);
    case VynOpCode::NE:
        return VynValue(compareValues(a, b) != 0 ? 1 : 0);
    case VynOpCode::LT:
        return VynValue(compareValues(a, b) < 0 ? 1 : 0);
    case VynOpCode::LE:
        return VynValue(compareValues(a, b) <= 0 ? 1 : 0);
    case VynOpCode::GT:
        return VynValue(compareValues(a, b) > 0 ? 1 : 0);
    case VynOpCode::GE:
        return VynValue(compareValues(a, b) >= 0 ? 1 : 0);
    // The count is masked to 0..31, since shifting a 32-bit value by 32 or more is undefined: 1 <<
    // 33 acts as 1 << 1 and gives 2. The left operand is shifted as unsigned so that a bit may
    // move into the sign: 1 << 31 is -2147483648.
    case VynOpCode::SHL:
        return VynValue(static_cast<int32_t>(a.asUInt() << (b.asUInt() & 31)));
    // Shifts the signed reading, so the sign is kept: -8 >> 1 is -4.
    case VynOpCode::SHR:
        return VynValue(a.asInt() >> (b.asUInt() & 31));
    case VynOpCode::NOP:
        return VynValue(a);
    default:
        return arithmeticValue(op, a, b, divideByZero);
    }
}

// Unlike binary arithmetic, which raises small integers to int, negation keeps the operand's type
// and wraps within it: a byte 1 becomes 255, and a signed byte -128 stays -128.
VynValue negate(const VynValue& v) {
    switch (v.getType()) {
    case VVT_SBYTE:
        return VynValue(static_cast<signed char>(-static_cast<int>(static_cast<signed char>(v))));
    case VVT_BYTE:
        return VynValue(
            static_cast<unsigned char>(-static_cast<int>(static_cast<unsigned char>(v))));
    case VVT_SHORT:
        return VynValue(static_cast<short>(-static_cast<int>(static_cast<short>(v))));
    case VVT_USHORT:
        return VynValue(
            static_cast<unsigned short>(-static_cast<int>(static_cast<unsigned short>(v))));
    case VVT_UINT:
        // Subtracting from an unsigned zero wraps where negating the smallest signed value would
        // be undefined. The wider cases and the default use the same form.
        return VynValue(0u - v.asUInt());
    case VVT_INTPTR:
        return VynValue(static_cast<long long>(0ull - v.asULong()), true);
    case VVT_LONG:
        return VynValue(static_cast<long long>(0ull - v.asULong()));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(0ull - v.asULong()));
    case VVT_FLOAT:
        return VynValue(-static_cast<float>(v));
    case VVT_DOUBLE:
        return VynValue(-v.asDouble());
    // Plain ints come here, and so do null and strings, which are negated by their int reading.
    default:
        return VynValue(static_cast<int32_t>(0u - v.asUInt()));
    }
}

// The small types are widened to int by ~, so the cast back is what keeps the operand's type: a
// byte 15 becomes 240, not -16. Reals have no case of their own and yield an int, whereas negate
// keeps them real.
VynValue complement(const VynValue& v) {
    switch (v.getType()) {
    case VVT_SBYTE:
        return VynValue(static_cast<signed char>(~static_cast<signed char>(v)));
    case VVT_BYTE:
        return VynValue(static_cast<unsigned char>(~static_cast<unsigned char>(v)));
    case VVT_SHORT:
        return VynValue(static_cast<short>(~static_cast<short>(v)));
    case VVT_USHORT:
        return VynValue(static_cast<unsigned short>(~static_cast<unsigned short>(v)));
    case VVT_UINT:
        return VynValue(~v.asUInt());
    case VVT_INTPTR:
        return VynValue(static_cast<long long>(~v.asULong()), true);
    case VVT_LONG:
        return VynValue(static_cast<long long>(~v.asULong()));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(~v.asULong()));
    default:
        return VynValue(~v.asInt());
    }
}

} // namespace

// Consumes the expected character, or reports its absence and returns normally, so evaluation goes
// on as if it had been there. Callers that need to know compare the error count.
void VynCompiler::_litExpectChar(VynChar ch, int& errors) {
    VynToken t = _get(errors);
    if (t == VTK_SPECIAL && _scanner->getChar() == ch) return;
    // Put back unreported, so that whoever reads next meets the same <error> token and deals with
    // it.
    if (t == VTK_ERROR) {
        _back();
        return;
    }
    _rejectToken(errors, t, VTK_SPECIAL, ch);
}

// lit-expr: lit-expr1 { '?' lit-expr ':' lit-expr }
bool VynCompiler::_doLitExpr(VynToken first, VynDictionaryEntry& result, int& errors) {
    // Parentheses, litexp, vector elements, dictionary values and both branches of ?: recurse
    // through this function, so this one guard covers them all. Prefix operators recurse without
    // coming here and carry their own.
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return false;
    VynDictionaryEntry condition(VynString(u""));
    if (!_doLitExpr1(first, condition, errors)) return false;
    for (;;) {
        // One token of lookahead: a token that is not '?' goes back, because the caller may be
        // waiting for it as a ')', ',' or ':'.
        VynToken t = _get(errors);
        if (t != VTK_SPECIAL || _scanner->getChar() != u'?') {
            _back();
            break;
        }
        VynDictionaryEntry yes(VynString(u"")), no(VynString(u""));
        if (!_doLitExpr(_get(errors), yes, errors)) return false;
        _litExpectChar(u':', errors);
        // The last branch is a full expression and takes any further '?' with it, so the operator
        // groups to the right: 0 ? 1 : 0 ? 2 : 3 reads as 0 ? 1 : (0 ? 2 : 3) and gives 3. A fault
        // in the branch not chosen is still counted, as in 1 ? 2 : 1 / 0.
        if (!_doLitExpr(_get(errors), no, errors)) return false;
        // Both branches are evaluated; the condition picks one.
        condition = condition.getValue().asInt() != 0 ? yes.getValue() : no.getValue();
    }
    // Written once, after everything has succeeded; the false returns above leave the caller's
    // entry as it was.
    result = condition.getValue();
    return true;
}

// Levels 1 to 10 differ only in the number they pass. _doLitBinary uses it to choose its operators
// and to find the next tighter level through _doLitLevel.
bool VynCompiler::_doLitExpr1(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(1, first, result, errors);
}
bool VynCompiler::_doLitExpr2(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(2, first, result, errors);
}
bool VynCompiler::_doLitExpr3(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(3, first, result, errors);
}
bool VynCompiler::_doLitExpr4(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(4, first, result, errors);
}
bool VynCompiler::_doLitExpr5(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(5, first, result, errors);
}
bool VynCompiler::_doLitExpr6(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(6, first, result, errors);
}
bool VynCompiler::_doLitExpr7(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(7, first, result, errors);
}
bool VynCompiler::_doLitExpr8(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(8, first, result, errors);
}
bool VynCompiler::_doLitExpr9(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(9, first, result, errors);
}
bool VynCompiler::_doLitExpr10(VynToken first, VynDictionaryEntry& result, int& errors) {
    return _doLitBinary(10, first, result, errors);
}

// Turns a level number back into its function, closing the loop with _doLitBinary. The binary
// levels ask for at most 10 + 1, so they leave the chain at the prefix operators of level 11,
// which hand over to level 12 themselves.
bool VynCompiler::_doLitLevel(int level, VynToken first, VynDictionaryEntry& result, int& errors) {
    switch (level) {
    case 1:
        return _doLitExpr1(first, result, errors);
    case 2:
        return _doLitExpr2(first, result, errors);
    case 3:
        return _doLitExpr3(first, result, errors);
    case 4:
        return _doLitExpr4(first, result, errors);
    case 5:
        return _doLitExpr5(first, result, errors);
    case 6:
        return _doLitExpr6(first, result, errors);
    case 7:
        return _doLitExpr7(first, result, errors);
    case 8:
        return _doLitExpr8(first, result, errors);
    case 9:
        return _doLitExpr9(first, result, errors);
    case 10:
        return _doLitExpr10(first, result, errors);
    case 11:
        return _doLitExpr11(first, result, errors);
    default:
        return _doLitExpr12(first, result, errors);
    }
}

// lit-exprN: lit-exprN+1 { operator-of-N lit-exprN+1 }. Levels 1 and 2 are '||' and
// '&&'; levels 3..10 are the binary levels of the expression compiler (expr6 .. expr13),
// whose operators come from the same table.
bool VynCompiler::_doLitBinary(int level, VynToken first, VynDictionaryEntry& result, int& errors) {
    VynDictionaryEntry left(VynString(u""));
    // Tighter operators are consumed before this level looks for its own. In 2 + 3 * 4, level 9
    // gets 2, matches '+', and its right operand comes from level 10, which has already made 12 of
    // 3 * 4; the sum is 14.
    if (!_doLitLevel(level + 1, first, left, errors)) return false;
    for (;;) {
        VynToken t = _get(errors);
        VynBinaryOperator op{};
        // The operator table numbers these levels three higher, so '|' at level 3 is 6 there and
        // '*' at level 10 is 13. A token of another level goes back, and the looser levels then
        // test it in turn.
        if (level == 1   ? t != VTK_OR
            : level == 2 ? t != VTK_AND
                         : (op = vynBinaryOperator(t, _scanner->getChar())).level != level + 3) {
            _back();
            break;
        }
        VynDictionaryEntry right(VynString(u""));
        if (!_doLitLevel(level + 1, _get(errors), right, errors)) return false;
        // Both are references into the entries, and a is the value of left itself. The new value
        // must therefore be complete before left is assigned, as it is in both assignments below.
        const VynValue& a = left.getValue();
        const VynValue& b = right.getValue();
        // The result is an operand, not 1 or 0: 5 || 7 is 5 and 5 && 7 is 7. There is no short
        // circuit, since the right side has been evaluated by now, so 1 || 1 / 0 still reports the
        // division.
        if (level <= 2) {
            // a || b is a when a is true, else b; a && b is b when a is true, else a.
            left = VynValue((a.asInt() != 0) == (level == 1) ? a : b);
            continue;
        }
        bool divideByZero = false;
        // Storing the result in left makes the level group to the left: 10 - 4 - 3 becomes 6 - 3
        // and gives 3.
        left = binaryValue(op.op, a, b, divideByZero);
        // Evaluation continues with the 0 that arithmeticValue returned, so 1 / 0 + 5 yields 5 and
        // one counted error.
        if (divideByZero) _error(vyn_msg::kDivideByZero, &errors);
    }
    result = left.getValue();
    return true;
}

// lit-expr11: ('+' | '-' | '!' | '~') lit-expr11 | lit-expr12
bool VynCompiler::_doLitExpr11(VynToken first, VynDictionaryEntry& result, int& errors) {
    // Taken now because reading the operand moves the scanner on. The 0 for other tokens keeps a
    // leftover scanner character from being mistaken for a prefix operator.
    VynChar ch = first == VTK_SPECIAL ? _scanner->getChar() : 0;
    if (ch != u'+' && ch != u'-' && ch != u'!' && ch != u'~')
        return _doLitExpr12(first, result, errors);
    // Entered only once a prefix operator is found, so a plain value uses up no nesting here.
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return false;
    VynDictionaryEntry operand(VynString(u""));
    // Calling itself allows chains such as -!0, which is -1, and binds tighter than any binary
    // operator: -2 + 3 is 1.
    if (!_doLitExpr11(_get(errors), operand, errors)) return false;
    const VynValue& v = operand.getValue();
    switch (ch) {
    case u'!':
        result = VynValue(v.asInt() == 0 ? 1 : 0);
        break;
    case u'+':
        // A number keeps its type and value; anything else, such as a string, is turned into its
        // int reading.
        result = v.isNumber() ? VynValue(v) : VynValue(v.asInt());
        break;
    case u'-':
        result = negate(v);
        break;
    default:
        result = complement(v);
        break;
    }
    return true;
}

// lit-expr12: '(' lit-expr ')' | literal-value
bool VynCompiler::_doLitExpr12(VynToken first, VynDictionaryEntry& result, int& errors) {
    if (first != VTK_SPECIAL || _scanner->getChar() != u'(')
        return _doLiteralValue(first, result, errors);
    VynDictionaryEntry inner(VynString(u""));
    // Starts again at the loosest level, so (1 + 2) * 3 is 9. If the ')' is missing, that is
    // reported and the inner value is still used.
    if (!_doLitExpr(_get(errors), inner, errors)) return false;
    _litExpectChar(u')', errors);
    result = inner.getValue();
    return true;
}

// literal-value: number | string | 'null' | 'defined' ['('] ident [')'] | literal-name
//              | 'litexp' '(' lit-expr ')' | vector | dictionary | function
bool VynCompiler::_doLiteralValue(VynToken first, VynDictionaryEntry& result, int& errors) {
    switch (first) {
    case VTK_LONG:
    case VTK_FLOAT:
        result = _scanner->getNumberValue();
        return true;
    case VTK_STRING:
        result = VynValue(VynString(_scanner->getTokenString()));
        return true;
    case VTK_NULL:
        result = VynValue();
        return true;
    case VTK_ERROR:
        _printErrorToken(errors);
        return false;
    case VTK_LITEXP: {
        _litExpectChar(u'(', errors);
        VynDictionaryEntry inner(VynString(u""));
        if (!_doLitExpr(_get(errors), inner, errors)) return false;
        _litExpectChar(u')', errors);
        result = inner.getValue();
        return true;
    }
    case VTK_FUNCTION:
        return _doLitFunction(result, errors);
    case VTK_IDENT: {
        // Copied before the next _get, which moves the scanner to another token.
        VynString name(_scanner->getTokenString());
        // Checked ahead of the table, so a literal that is itself named defined cannot be read by
        // name.
        if (name == u"defined") {
            VynToken t = _get(errors);
            bool parenthesised = t == VTK_SPECIAL && _scanner->getChar() == u'(';
            if (parenthesised) t = _get(errors);
            // Stays false when no identifier follows, so a malformed test evaluates to 0 after its
            // error.
            bool known = false;
            if (t == VTK_IDENT) {
                // Tests presence, not value: a literal that holds 0 or null is still defined.
                known = _literals.find(VynString(_scanner->getTokenString())) != nullptr;
            } else {
                if (t == VTK_ERROR)
                    _back();
                else
                    _rejectToken(errors, t, VTK_IDENT, 0);
            }
            if (parenthesised) _litExpectChar(u')', errors);
            result = VynValue(known ? 1 : 0);
            return true;
        }
        if (const VynDictionaryEntry* e = _literals.find(name)) {
            result = e->getValue();
            return true;
        }
        // An unknown name stands for null and evaluation carries on, so the rest of the expression
        // is still checked.
        result = VynValue();
        _error(vyn_msg::kLiteralExpected, &errors);
        return true;
    }
    case VTK_SPECIAL:
        if (_scanner->getChar() == u'[') return _doLitVector(result, errors);
        if (_scanner->getChar() == u'{') return _doLitDictionary(result, errors);
        result = VynValue();
        // _require is not given the counter, so the error is added by hand. The list parsers
        // depend on that count to notice a faulty element.
        _require(VTK_IDENT, first, 0);
        ++errors;
        return true;
    default:
        result = VynValue();
        _error(vyn_msg::kLiteralExpected, &errors);
        return true;
    }
}

// The delimited list of a vector or dictionary literal, after its opening bracket:
// elements separated by ',', an optional ',' before close. parse reads one element from
// its first token and says whether the list goes on; a missing separator is reported
// (separatorExpected for a token that is no character) and ends the list. False only
// when an element failed outright.
template <typename ParseElement>
bool VynCompiler::_doLitList(VynChar close, const VynChar* separatorExpected, int& errors,
                             ParseElement&& parse) {
    // An immediate closing bracket is the empty list, and parse is then not called at all.
    VynToken t = _get(errors);
    if (t == VTK_SPECIAL && _scanner->getChar() == close) return true;
    for (;;) {
        switch (parse(t)) {
        case LitElement::kFailed:
            return false;
        // The list ends without looking for its closing bracket; the remaining tokens are left to
        // the caller.
        case LitElement::kLast:
            return true;
        case LitElement::kNext:
            break;
        }
        t = _get(errors);
        if (t == VTK_SPECIAL && _scanner->getChar() == close) return true;
        if (t == VTK_SPECIAL && _scanner->getChar() == u',') {
            // The token after a comma is either the closing bracket, so [1, 2, ] has two elements,
            // or the first token of the next element, passed to parse by the continue. In [1,,2]
            // the second comma is parsed as an element: it is reported, stored as null, and ends
            // the list.
            t = _get(errors);
            if (t == VTK_SPECIAL && _scanner->getChar() == close) return true;
            continue;
        }
        if (t == VTK_SPECIAL) {
            _rejectToken(errors, t, VTK_SPECIAL, u',');
        } else {
            // The token may belong to whatever follows the literal, so it goes back before the
            // report. An <error> token is put back without a message here.
            _back();
            if (t != VTK_ERROR) _error(separatorExpected, &errors);
        }
        // A missing separator is not a failure: the elements read so far make up the literal.
        return true;
    }
}

// vector: '[' [ lit-expr { ',' lit-expr } [','] ] ']'
bool VynCompiler::_doLitVector(VynDictionaryEntry& result, int& errors) {
    // Filled in a local value and moved to the caller's entry at the end, so a failed element
    // leaves result untouched.
    VynValue vector(new VynVector());
    VynVector& elements = *vector.asVector();
    bool ok = _doLitList(u']', vyn_msg::kVectorSeparatorExpected, errors, [&](VynToken t) {
        VynDictionaryEntry element(VynString(u""));
        // _doLitExpr also returns true after errors it has reported, so a rise in the count is the
        // sign of a faulty element. In [1, 1 / 0, 3] the second element is stored as 0 and the
        // list stops there, giving [1, 0].
        int before = errors;
        if (!_doLitExpr(t, element, errors)) return LitElement::kFailed;
        elements.push_back(element.getValue());
        // The literal ends at a faulty element.
        return errors != before ? LitElement::kLast : LitElement::kNext;
    });
    if (!ok) return false;
    result = std::move(vector);
    return true;
}

// dictionary: '{' [ key ':' lit-expr { ',' key ':' lit-expr } [','] ] '}'
bool VynCompiler::_doLitDictionary(VynDictionaryEntry& result, int& errors) {
    VynValue dictionary(new VynDictionary(false));
    VynDictionary& entries = *dictionary.asDictionary();
    bool ok = _doLitList(u'}', vyn_msg::kDictionarySeparatorExpected, errors, [&](VynToken t) {
        // An identifier serves as key by its own text and is not looked up among the literals, so
        // {a: 1} and {"a": 1} have the same key.
        if (t != VTK_IDENT && t != VTK_STRING) {
            if (t == VTK_ERROR)
                _back();
            else
                _rejectToken(errors, t, VTK_STRING, 0);
            // A bad key ends the list but does not fail it; the entries before it are kept.
            return LitElement::kLast;
        }
        // Copied while the scanner still stands on the key; the ':' check reads the next token.
        VynString key(_scanner->getTokenString());
        _litExpectChar(u':', errors);
        VynDictionaryEntry value(VynString(u""));
        int before = errors;
        if (!_doLitExpr(_get(errors), value, errors)) return LitElement::kFailed;
        // A repeated key replaces the earlier value.
        *entries[key] = value.getValue();
        return errors != before ? LitElement::kLast : LitElement::kNext;
    });
    if (!ok) return false;
    result = std::move(dictionary);
    return true;
}

// function: 'function' [ '[' class-name ']' ] [ type-word | 'var' | 'null' ] '(' params ')' body
bool VynCompiler::_doLitFunction(VynDictionaryEntry& result, int& errors) {
    // Null is set first and every path returns true, so a malformed function is a null literal and
    // the surrounding expression goes on.
    result = VynValue();
    VynClass* cls = nullptr;
    VynToken t = _get(errors);
    if (t == VTK_SPECIAL && _scanner->getChar() == u'[') {
        t = _get(errors);
        if (t == VTK_IDENT || t == VTK_STRING) {
            cls = _findClass(VynString(_scanner->getTokenString()), errors);
        } else {
            if (t == VTK_ERROR) {
                _back();
                return true;
            }
            // After something other than a class name, cls stays null and parsing resumes at the
            // ']'.
            _rejectToken(errors, t, VTK_IDENT);
        }
        _litExpectChar(u']', errors);
        t = _get(errors);
    }

    // VVT_NULL stands for no declared result type. It remains when the type is left out, when it
    // is written as 'var' or 'null', and when the name is unknown, which is also reported.
    VynValueType type = VVT_NULL;
    VynClass* resultClass = nullptr;
    // 'function' and 'void' have tokens of their own but are type names here, so they are looked
    // up by their text like an identifier.
    if (t == VTK_IDENT || t == VTK_FUNCTION || t == VTK_VOID) {
        VynString word(_scanner->getTokenString());
        type = _typeFromName(word, &resultClass);
        if (type == VVT_NULL) _errorf(&errors, vyn_msg::kInvalidTypename, word.c_str());
        t = _get(errors);
    } else if (t == VTK_VAR || t == VTK_NULL) {
        t = _get(errors);
    }
    // The opening parenthesis is consumed here, so _codeFunctionBody begins at the first token
    // after it.
    if (t != VTK_SPECIAL || _scanner->getChar() != u'(') {
        if (t == VTK_ERROR)
            _back();
        else
            _rejectToken(errors, t, VTK_SPECIAL, u'(');
        return true;
    }
    VynVector* proc = _codeFunctionBody(VynString(u"<anonymous>"), errors, cls, type, resultClass);
    // Without a procedure, result keeps the null it was given at the start.
    if (proc != nullptr) result = VynValue(proc, true);
    return true;
}
