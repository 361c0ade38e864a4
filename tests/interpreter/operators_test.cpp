// Operators: promotion of operand types, integer corner cases, shifts, concatenation,
// truth, comparisons across types, and the dispatch of operators to object methods.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "interpreter/operator_test_support.h"
#include "vyn/core/class.h"

using vyn_test::lastError;
using vyn_test::text;
using vyn_test::VynProcBuilder;
using vyn_test::VynStackHarness;

namespace {

// One sample of every number type, chosen so that every sum shows its domain.
struct Sample {
    VynValueType type;
    VynValue value;
};

// The position of a sample is its row and column in kSumType, and the loop bound 11 in the pair
// test counts on it too, so a new sample needs a new row, a new column and a new bound. The second
// argument true makes the -5 an intptr instead of a long.
const Sample kSamples[] = {
    {VVT_SBYTE, VynValue(static_cast<signed char>(-3))},
    {VVT_BYTE, VynValue(static_cast<unsigned char>(200))},
    {VVT_SHORT, VynValue(static_cast<short>(-300))},
    {VVT_USHORT, VynValue(static_cast<unsigned short>(60000))},
    {VVT_INT, VynValue(-70000)},
    {VVT_UINT, VynValue(3000000000u)},
    {VVT_INTPTR, VynValue(-5LL, true)},
    {VVT_LONG, VynValue(5000000000LL)},
    {VVT_ULONG, VynValue(10000000000000000000ULL)},
    {VVT_FLOAT, VynValue(1.5f)},
    {VVT_DOUBLE, VynValue(2.25)},
};

// Both constants that depend on it, and the cases that shift or multiply beyond 32 bits, switch on
// this, so the expectations hold for 32-bit and 64-bit builds alike.
constexpr bool kWidePointers = sizeof(void*) == 8;
// Short aliases keep the 11 by 11 table below readable as a grid.
constexpr VynValueType I = VVT_INT, U = VVT_UINT, L = VVT_LONG, UL = VVT_ULONG, F = VVT_FLOAT,
                       D = VVT_DOUBLE;
// An intptr computes in the pointer-sized domain: a long on a 64-bit build.
constexpr VynValueType P = kWidePointers ? VVT_LONG : VVT_INT;

// The result type of L + R, rows L, columns R, in the order of kSamples. Narrow
// integers become int.
constexpr VynValueType kSumType[11][11] = {
    /* sbyte  */ {I, I, I, I, I, U, P, L, UL, F, D},
    /* byte   */ {I, I, I, I, I, U, P, L, UL, F, D},
    /* short  */ {I, I, I, I, I, U, P, L, UL, F, D},
    /* ushort */ {I, I, I, I, I, U, P, L, UL, F, D},
    /* int    */ {I, I, I, I, I, U, P, L, UL, F, D},
    /* uint   */ {U, U, U, U, U, U, P, L, UL, F, D},
    /* intptr */ {P, P, P, P, P, P, P, L, UL, F, D},
    /* long   */ {L, L, L, L, L, L, L, L, UL, F, D},
    /* ulong  */ {UL, UL, UL, UL, UL, UL, UL, UL, UL, F, D},
    /* float  */ {F, F, F, F, F, F, F, F, F, F, D},
    /* double */ {D, D, D, D, D, D, D, D, D, D, D},
};

// The sum in the domain of the result type, computed independently of the interpreter.
VynValue expectedSum(VynValueType t, const VynValue& a, const VynValue& b) {
    // No case for VVT_INTPTR is needed, because an intptr sum is expected as P, which is VVT_LONG
    // or VVT_INT.
    switch (t) {
    case VVT_INT:
        // Adding as 64-bit values cannot overflow for two operands of at most 32 bits, and the
        // cast through uint32_t then cuts the sum to its low 32 bits. For the samples int and
        // short this gives -70000 + -300 = -70300.
        return VynValue(static_cast<int32_t>(static_cast<uint32_t>(a.asLong() + b.asLong())));
    case VVT_UINT:
        // A negative operand takes part with its sign and the cast reduces the sum modulo 2^32:
        // 3000000000 + -3 gives 2999999997.
        return VynValue(static_cast<uint32_t>(a.asLong() + b.asLong()));
    case VVT_LONG:
        // The addition is done unsigned because signed overflow is undefined in C++; the cast back
        // gives the signed result, as in 5000000000 + -5 = 4999999995.
        return VynValue(static_cast<long long>(a.asULong() + b.asULong()));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(a.asULong() + b.asULong()));
    case VVT_FLOAT:
        // Both operands are converted before the addition, so rounding happens in float and not in
        // double. The bitwise comparison in the test depends on that.
        return VynValue(static_cast<float>(a) + static_cast<float>(b));
    default:
        // Reached for VVT_DOUBLE, the one type in kSumType without its own case.
        return VynValue(static_cast<double>(a) + static_cast<double>(b));
    }
}

} // namespace

// Checks the whole promotion table: for each pair the sum must have the type from kSumType and the
// same bits as expectedSum. Walking both indexes over the full range also covers each pair in both
// operand orders, so an asymmetric promotion would be caught.
TEST(OperatorPromotion, SumOfEveryPairOfNumberTypes) {
    for (unsigned i = 0; i < 11; ++i) {
        for (unsigned j = 0; j < 11; ++j) {
            VynStackHarness h;
            const int before = h.depth();
            // binary pushes the left operand first, so i is the row of kSumType and j the column.
            ASSERT_TRUE(h.binary(VynOpCode::ADD, kSamples[i].value, kSamples[j].value));
            const VynValue& r = h.top();
            SCOPED_TRACE(testing::Message() << "row " << i << " column " << j);
            // The two operands are replaced by one result, so the stack grows by one slot in
            // total.
            EXPECT_EQ(h.depth(), before + 1);
            EXPECT_EQ(r.getType(), kSumType[i][j]);
            // A sum is a plain value and must not inherit flags such as VVF_TYPED from an operand.
            EXPECT_EQ(r.getFlags(), 0);
            const VynValue want = expectedSum(kSumType[i][j], kSamples[i].value, kSamples[j].value);
            // Comparing raw bits demands an exact result for the real types as well, with no
            // tolerance.
            EXPECT_EQ(r.rawBits(), want.rawBits());
        }
    }
}

// Sums, differences and products at the edges of their domain. The results stay on the stack
// between steps, which does no harm because each step pushes its own operands and looks at the top
// alone.
TEST(OperatorPromotion, EdgeSums) {
    VynStackHarness h;
    // In byte arithmetic 200 + 100 would wrap to 44; 300 proves that the bytes were widened to int
    // first.
    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(static_cast<unsigned char>(200)),
                         VynValue(static_cast<unsigned char>(100))));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), 300);

    // The sum stays an int and wraps to the most negative value instead of being widened to a
    // long.
    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(2147483647), VynValue(1)));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), INT32_MIN);

    // The uint operand pulls the int into the unsigned domain, so 1 - 2 becomes 2^32 - 1.
    ASSERT_TRUE(h.binary(VynOpCode::SUB, VynValue(1u), VynValue(2)));
    EXPECT_EQ(h.top().getType(), VVT_UINT);
    EXPECT_EQ(h.top().asUInt(), 4294967295u);

    if constexpr (kWidePointers) {
        // intptr arithmetic is 64-bit here and yields a long.
        ASSERT_TRUE(h.binary(VynOpCode::MUL, VynValue(0x100000000LL, true), VynValue(4LL, true)));
        EXPECT_EQ(h.top().getType(), VVT_LONG);
        EXPECT_EQ(h.top().asLong(), 0x400000000LL);
    }
    // Unlike the product above, these operands fit a pointer of either width, so this check runs
    // on both builds and expects P.
    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(1LL, true), VynValue(2LL, true)));
    EXPECT_EQ(h.top().getType(), P);
    EXPECT_EQ(h.top().asLong(), 3);
}

// Quotients truncate toward zero and a remainder takes the sign of the dividend: -7 / 2 is -3,
// which leaves -1, and 7 rem -2 leaves 1. In the last case -1 becomes 4294967295 in the uint
// domain, which is larger than 4000000000, so the quotient is 0.
TEST(OperatorArithmetic, IntegerDivisionAndRemainder) {
    struct Case {
        VynOpCode op;
        VynValue l, r;
        VynValueType type;
        // Wide enough for the expected value of each row; the type is checked separately, because
        // asLong alone would not tell an int result from a long one.
        int64_t value;
    };
    const Case cases[] = {
        {VynOpCode::DIV, VynValue(7), VynValue(2), VVT_INT, 3},
        {VynOpCode::DIV, VynValue(-7), VynValue(2), VVT_INT, -3},
        {VynOpCode::REM, VynValue(7), VynValue(-2), VVT_INT, 1},
        {VynOpCode::REM, VynValue(-7), VynValue(2), VVT_INT, -1},
        // The most negative value by -1 wraps instead of trapping.
        {VynOpCode::DIV, VynValue(INT32_MIN), VynValue(-1), VVT_INT, INT32_MIN},
        {VynOpCode::REM, VynValue(INT32_MIN), VynValue(-1), VVT_INT, 0},
        {VynOpCode::DIV, VynValue(static_cast<long long>(INT64_MIN)), VynValue(-1LL), VVT_LONG,
         INT64_MIN},
        {VynOpCode::REM, VynValue(static_cast<long long>(INT64_MIN)), VynValue(-1LL), VVT_LONG, 0},
        {VynOpCode::DIV, VynValue(4000000000u), VynValue(-1), VVT_UINT, 0},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        ASSERT_TRUE(h.binary(c.op, c.l, c.r));
        EXPECT_EQ(h.top().getType(), c.type);
        EXPECT_EQ(h.top().asLong(), c.value);
    }
}

TEST(OperatorArithmetic, RealRemainderAndDivision) {
    VynStackHarness h;
    // The int 2 is promoted to double, and 7.5 - 3 * 2 leaves 1.5.
    ASSERT_TRUE(h.binary(VynOpCode::REM, VynValue(7.5), VynValue(2)));
    EXPECT_EQ(h.top().getType(), VVT_DOUBLE);
    EXPECT_DOUBLE_EQ(static_cast<double>(h.top()), 1.5);

    // A real zero divisor follows floating-point rules and yields infinity. Only an integer zero
    // is refused, as ZeroIntegerDivisorIsAnError shows.
    ASSERT_TRUE(h.binary(VynOpCode::DIV, VynValue(5), VynValue(0.0)));
    EXPECT_TRUE(std::isinf(static_cast<double>(h.top())));

    // An int next to a float does not raise the result to double, so the quotient must equal the
    // one computed in float exactly.
    ASSERT_TRUE(h.binary(VynOpCode::DIV, VynValue(1.0f), VynValue(3)));
    EXPECT_EQ(h.top().getType(), VVT_FLOAT);
    EXPECT_EQ(static_cast<float>(h.top()), 1.0f / 3.0f);
}

TEST(OperatorArithmetic, ZeroIntegerDivisorIsAnError) {
    // Zeros of different widths and signedness, including an intptr, so that the check cannot
    // depend on one particular integer type.
    const VynValue divisors[] = {VynValue(0), VynValue(static_cast<signed char>(0)), VynValue(0ULL),
                                 VynValue(0LL, true)};
    for (VynOpCode op : {VynOpCode::DIV, VynOpCode::REM}) {
        for (const VynValue& zero : divisors) {
            VynStackHarness h;
            EXPECT_FALSE(h.binary(op, VynValue(5), zero));
            EXPECT_EQ(lastError(h.in), u"divide 0 error");
        }
    }
    VynStackHarness h;
    // The type of the divisor decides, not the promoted type: 5.0 / 0 is an error although the
    // division itself would be done in double, while 5 / 0.0 in the test above succeeds.
    EXPECT_FALSE(h.binary(VynOpCode::DIV, VynValue(5.0), VynValue(0)));
    EXPECT_EQ(lastError(h.in), u"divide 0 error");
}

// lastError returns the complete error text without its final newline, so each failure gets a
// fresh harness and the expected string can be a single message.
TEST(OperatorArithmetic, NonNumbersAreTypeErrors) {
    VynStackHarness h;
    EXPECT_FALSE(h.binary(VynOpCode::SUB, VynValue(VynString(u"a")), VynValue(1)));
    EXPECT_EQ(lastError(h.in), u"invalid value type string, NUMBER expected");

    VynStackHarness h2;
    // A default-constructed value is null and is not treated as the number 0 in arithmetic.
    EXPECT_FALSE(h2.binary(VynOpCode::ADD, VynValue(), VynValue(1)));
    EXPECT_EQ(lastError(h2.in), u"invalid value type NULL, NUMBER expected");

    VynStackHarness h3;
    // The bitwise operators accept integers only; a double is rejected instead of being truncated.
    EXPECT_FALSE(h3.binary(VynOpCode::BAND, VynValue(1.5), VynValue(1)));
    EXPECT_EQ(lastError(h3.in), u"invalid value type double, INTEGRALTYPE expected");

    // A failed operator leaves both operands in place.
    EXPECT_EQ(h3.top().getType(), VVT_INT);
    // The left operand was pushed first, so it lies one slot below the right one.
    EXPECT_EQ(h3.below(1).getType(), VVT_DOUBLE);
}

TEST(OperatorArithmetic, BitwiseKeepsTheIntegerDomain) {
    VynStackHarness h;
    // The byte is widened to int as in a sum, so 0xF0 | 0x0F is an int 0xFF.
    ASSERT_TRUE(
        h.binary(VynOpCode::BOR, VynValue(static_cast<unsigned char>(0xF0)), VynValue(0x0F)));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), 0xFF);
    // The int 1 is raised to ulong, so all 64 bits survive and just the lowest one is flipped.
    ASSERT_TRUE(h.binary(VynOpCode::XOR, VynValue(~0ULL), VynValue(1)));
    EXPECT_EQ(h.top().getType(), VVT_ULONG);
    EXPECT_EQ(h.top().asULong(), ~1ULL);
}

TEST(OperatorConcatenation, StringsAndCharacters) {
    VynStackHarness h;
    // An integer next to a string is taken as a character code: 67 appends "C", not the digits
    // "67". The next step does the same on the left side with 65 for "A".
    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(VynString(u"ab")), VynValue(67)));
    EXPECT_EQ(h.top().getType(), VVT_STRING);
    EXPECT_EQ(text(h.top()), u"abC");

    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(65), VynValue(VynString(u"bc"))));
    EXPECT_EQ(text(h.top()), u"Abc");

    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(VynString(u"x")), VynValue(VynString(u"yz"))));
    EXPECT_EQ(text(h.top()), u"xyz");
}

TEST(OperatorConcatenation, TheOperandsAreNotChanged) {
    VynStackHarness h;
    auto* left = new VynString(u"ab");
    // keep holds the string through the ADD, so left can still be read after the operands have
    // left the stack.
    VynValue keep(left);
    ASSERT_TRUE(h.binary(VynOpCode::ADD, keep, VynValue(VynString(u"cd"))));
    EXPECT_EQ(text(h.top()), u"abcd");
    // An ADD that appended into the left string itself would show "abcd" here.
    EXPECT_EQ(text(left), u"ab");
}

TEST(OperatorConcatenation, Errors) {
    VynStackHarness h;
    // A real number has no character meaning, so with a string on either side it is a type error.
    // The last case below repeats this with the operands swapped.
    EXPECT_FALSE(h.binary(VynOpCode::ADD, VynValue(1.5), VynValue(VynString(u"a"))));
    EXPECT_EQ(lastError(h.in), u"invalid value type double, string expected");

    VynStackHarness h2;
    // This value has the string type but no string behind it. The type check accepts it, and the
    // separate null check names the side at fault.
    EXPECT_FALSE(
        h2.binary(VynOpCode::ADD, VynValue(VVT_STRING, VVF_TYPED), VynValue(VynString(u"a"))));
    EXPECT_EQ(lastError(h2.in), u"left string operand is NULL");

    VynStackHarness h3;
    EXPECT_FALSE(
        h3.binary(VynOpCode::ADD, VynValue(VynString(u"a")), VynValue(VVT_STRING, VVF_TYPED)));
    EXPECT_EQ(lastError(h3.in), u"right string operand is NULL");

    VynStackHarness h4;
    EXPECT_FALSE(h4.binary(VynOpCode::ADD, VynValue(VynString(u"a")), VynValue(2.0)));
    EXPECT_EQ(lastError(h4.in), u"invalid value type double, string expected");
}

// The left operand alone sets the result type, so a short stays a short and 1 << 16 falls out of
// its 16 bits.
TEST(OperatorShift, WidthsAndCounts) {
    struct Case {
        VynOpCode op;
        VynValue l;
        int32_t count;
        VynValueType type;
        int64_t value;
    };
    // A 32-bit shift uses the count modulo 32: 5 << 32 is 5, and a count of -1 acts as 31, turning
    // 3 into INT32_MIN. A 64-bit shift by 64 or more pushes every bit out, leaving 0, or -1 for a
    // negative SHR; yet the count is first cut to its low 8 bits, so 256 + 3 acts as 3 and 1
    // becomes 8. SHR fills with the sign for signed types and with zeros for unsigned ones.
    const Case cases[] = {
        {VynOpCode::SHL, VynValue(static_cast<short>(1)), 16, VVT_SHORT, 0},
        {VynOpCode::SHL, VynValue(static_cast<short>(1)), 15, VVT_SHORT, INT16_MIN},
        {VynOpCode::SHL, VynValue(5), 32, VVT_INT, 5},
        {VynOpCode::SHL, VynValue(1), 31, VVT_INT, INT32_MIN},
        {VynOpCode::SHL, VynValue(1LL), 64, VVT_LONG, 0},
        {VynOpCode::SHL, VynValue(1LL), 63, VVT_LONG, INT64_MIN},
        {VynOpCode::SHL, VynValue(1LL), 256 + 3, VVT_LONG, 8},
        {VynOpCode::SHR, VynValue(-8), 1, VVT_INT, -4},
        {VynOpCode::SHR, VynValue(0x80000000u), 31, VVT_UINT, 1},
        {VynOpCode::SHR, VynValue(static_cast<signed char>(-128)), 3, VVT_SBYTE, -16},
        {VynOpCode::SHR, VynValue(static_cast<unsigned char>(0x80)), 7, VVT_BYTE, 1},
        {VynOpCode::SHR, VynValue(-1LL), 64, VVT_LONG, -1},
        {VynOpCode::SHR, VynValue(8LL), 100, VVT_LONG, 0},
        {VynOpCode::SHR, VynValue(~0ULL), 63, VVT_ULONG, 1},
        {VynOpCode::SHL, VynValue(3), -1, VVT_INT, INT32_MIN},
        // intptr shifts in the pointer-sized domain.
        {VynOpCode::SHL, VynValue(1LL, true), kWidePointers ? 40 : 20, P,
         kWidePointers ? 1LL << 40 : 1LL << 20},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        ASSERT_TRUE(h.binary(c.op, c.l, VynValue(c.count)));
        // Several rows share an operator, so the count is printed to tell which one failed.
        EXPECT_EQ(h.top().getType(), c.type) << c.count;
        EXPECT_EQ(h.top().asLong(), c.value) << c.count;
    }
}

TEST(OperatorShift, Errors) {
    VynStackHarness h;
    // The first failure comes from the count, the second from the shifted value: both sides must
    // be integers.
    EXPECT_FALSE(h.binary(VynOpCode::SHL, VynValue(1), VynValue(1.0)));
    EXPECT_EQ(lastError(h.in), u"invalid value type double, INTEGRALTYPE expected");
    VynStackHarness h2;
    EXPECT_FALSE(h2.binary(VynOpCode::SHR, VynValue(1.0f), VynValue(1)));
    EXPECT_EQ(lastError(h2.in), u"invalid value type float, INTEGRALTYPE expected");
}

// Types narrower than int become int, and wider ones keep their type. An intptr stays an intptr
// here, whereas a binary operator turns it into P. The most negative values have no positive
// counterpart and wrap to themselves.
TEST(OperatorUnary, NegationKeepsWideTypes) {
    struct Case {
        VynValue v;
        VynValueType type;
        int64_t value;
    };
    const Case cases[] = {
        {VynValue(static_cast<signed char>(5)), VVT_INT, -5},
        {VynValue(static_cast<unsigned short>(7)), VVT_INT, -7},
        {VynValue(INT32_MIN), VVT_INT, INT32_MIN},
        {VynValue(1u), VVT_UINT, 4294967295LL},
        {VynValue(9LL, true), VVT_INTPTR, -9},
        {VynValue(static_cast<long long>(INT64_MIN)), VVT_LONG, INT64_MIN},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        h.push(c.v);
        ASSERT_TRUE(h.op(VynOpCode::NEG));
        EXPECT_EQ(h.top().getType(), c.type);
        EXPECT_EQ(h.top().asLong(), c.value);
    }
    VynStackHarness h;
    h.push(VynValue(0.0));
    ASSERT_TRUE(h.op(VynOpCode::NEG));
    // Negating 0.0 must give -0.0. Computing 0 - x would give +0.0, and an ordinary comparison
    // could not see the difference, hence signbit.
    EXPECT_TRUE(std::signbit(static_cast<double>(h.top())));
    h.push(VynValue(VynString(u"x")));
    EXPECT_FALSE(h.op(VynOpCode::NEG));
    EXPECT_EQ(lastError(h.in), u"invalid value type string, NUMBER expected");
}

TEST(OperatorUnary, ComplementAndPlus) {
    VynStackHarness h;
    h.push(VynValue(5LL, true));
    // ~5 is -6, and like negation the complement leaves an intptr its type.
    ASSERT_TRUE(h.op(VynOpCode::BNOT));
    EXPECT_EQ(h.top().getType(), VVT_INTPTR);
    EXPECT_EQ(h.top().asLong(), -6);

    h.push(VynValue(static_cast<unsigned char>(1)));
    // The byte is widened before its bits are inverted, so the result is -2 and not 254.
    ASSERT_TRUE(h.op(VynOpCode::BNOT));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), -2);

    h.push(VynValue(static_cast<short>(3)));
    // Plus leaves the value alone but still promotes: a short comes back as an int.
    ASSERT_TRUE(h.op(VynOpCode::PLUS));
    EXPECT_EQ(h.top().getType(), VVT_INT);

    h.push(VynValue(1.0));
    EXPECT_FALSE(h.op(VynOpCode::BNOT));
    EXPECT_EQ(lastError(h.in), u"invalid value type double, INTEGRALTYPE expected");
}

// Increments and decrements store back the operand's own type, unlike ADD: a byte 255 becomes 0
// and not an int 256, and an sbyte -128 steps down to 127.
TEST(OperatorUnary, IncrementsWrapInTheirWidth) {
    struct Case {
        VynOpCode op;
        VynValue v;
        int64_t value;
    };
    const Case cases[] = {
        {VynOpCode::INC, VynValue(static_cast<unsigned char>(255)), 0},
        {VynOpCode::DEC, VynValue(static_cast<signed char>(-128)), 127},
        {VynOpCode::PINC, VynValue(INT32_MAX), INT32_MIN},
        {VynOpCode::PDEC, VynValue(0u), 4294967295LL},
        {VynOpCode::INC, VynValue(static_cast<long long>(INT64_MAX)), INT64_MIN},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        h.push(c.v);
        ASSERT_TRUE(h.op(c.op));
        // The expected type is taken from the input itself, since no promotion may happen here.
        EXPECT_EQ(h.top().getType(), c.v.getType());
        EXPECT_EQ(h.top().asLong(), c.value);
    }
    VynStackHarness h;
    h.push(VynValue(1.5));
    // Reals are stepped by one too, so 1.5 becomes 0.5.
    ASSERT_TRUE(h.op(VynOpCode::DEC));
    EXPECT_DOUBLE_EQ(static_cast<double>(h.top()), 0.5);
    h.push(VynValue());
    EXPECT_FALSE(h.op(VynOpCode::INC));
    EXPECT_EQ(lastError(h.in), u"invalid value type NULL, NUMBER expected");
}

TEST(OperatorLogic, NotAndJumpTruth) {
    struct Case {
        VynValue v;
        int notResult;
        bool jumps; // BRF jumps (the value is false)
    };
    // False are numeric zero of either sign, null, and a typed string without an object. NaN is
    // true because it is not equal to zero, and an empty string is true because it exists.
    // 0x100000000 has 32 zero low bits, so a test that looked at just those would wrongly call it
    // false.
    const Case cases[] = {
        {VynValue(0), 1, true},
        {VynValue(2), 0, false},
        {VynValue(0x100000000LL), 0, false},
        {VynValue(kWidePointers ? 0x100000000LL : 0x10000LL, true), 0, false},
        {VynValue(0.0), 1, true},
        {VynValue(-0.0), 1, true},
        {VynValue(std::nan("")), 0, false},
        {VynValue(), 1, true},
        {VynValue(VVT_STRING, VVF_TYPED), 1, true},
        {VynValue(VynString(u"")), 0, false},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        h.push(c.v);
        // The jump handlers are called directly because the harness's op keeps its ip in a local
        // variable, where a changed target could not be seen. The operand 77 is simply a value
        // different from the starting 0.
        unsigned ip = 0;
        ASSERT_TRUE(h.in._OP_BRF(ip, 77));
        EXPECT_EQ(ip == 77, c.jumps);
        ip = 0;
        // BRF and BRT leave the tested value on the stack, so the same value serves both jumps and
        // then NOT.
        ASSERT_TRUE(h.in._OP_BRT(ip, 77));
        EXPECT_EQ(ip == 77, !c.jumps);
        ASSERT_TRUE(h.op(VynOpCode::NOT));
        EXPECT_EQ(h.top().getType(), VVT_INT);
        EXPECT_EQ(h.top().asInt(), c.notResult);
    }
}

TEST(OperatorCompare, AcrossTypes) {
    struct Case {
        VynValue l, r;
        int lt, eq;
    };
    // Numbers are compared in the promoted domain: -1 equals 4294967295u as a uint, but is less
    // than 1LL as a long. 10000000000000000000 would look negative if read as signed and would
    // then be less than 1. Null sorts below the number 0 without being equal to it, yet equals a
    // typed string that has no object.
    const Case cases[] = {
        {VynValue(1), VynValue(1.0), 0, 1},
        {VynValue(-1), VynValue(4294967295u), 0, 1},
        {VynValue(-1), VynValue(1u), 0, 0}, // unsigned domain: -1 is the largest
        {VynValue(-1), VynValue(1LL), 1, 0},
        {VynValue(), VynValue(0), 1, 0},
        {VynValue(), VynValue(VVT_STRING, VVF_TYPED), 0, 1},
        {VynValue(std::nan("")), VynValue(1.0), 0, 0},
        {VynValue(VynString(u"abc")), VynValue(VynString(u"abd")), 1, 0},
        {VynValue(VynString(u"same")), VynValue(VynString(u"same")), 0, 1},
        {VynValue(static_cast<unsigned char>(200)), VynValue(static_cast<signed char>(-1)), 0, 0},
        {VynValue(10000000000000000000ULL), VynValue(1LL), 0, 0},
    };
    for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        VynStackHarness h;
        ASSERT_TRUE(h.binary(VynOpCode::LT, c.l, c.r)) << i;
        EXPECT_EQ(h.top().asInt(), c.lt) << i;
        ASSERT_TRUE(h.binary(VynOpCode::EQ, c.l, c.r)) << i;
        EXPECT_EQ(h.top().getType(), VVT_INT) << i;
        EXPECT_EQ(h.top().asInt(), c.eq) << i;
        ASSERT_TRUE(h.binary(VynOpCode::NE, c.l, c.r)) << i;
        // NE must be the exact opposite of EQ, also for NaN, where EQ gives 0 and NE gives 1.
        EXPECT_EQ(h.top().asInt(), 1 - c.eq) << i;
    }
}

TEST(OperatorCompare, OrderingRelations) {
    struct Case {
        VynOpCode op;
        int l, r, result;
    };
    // Each relation is tried on equal operands as well, which is what separates LT from LE and GT
    // from GE.
    const Case cases[] = {
        {VynOpCode::LT, 1, 2, 1}, {VynOpCode::LT, 2, 2, 0}, {VynOpCode::LE, 2, 2, 1},
        {VynOpCode::LE, 3, 2, 0}, {VynOpCode::GT, 3, 2, 1}, {VynOpCode::GT, 2, 2, 0},
        {VynOpCode::GE, 2, 2, 1}, {VynOpCode::GE, 1, 2, 0},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        const int before = h.depth();
        ASSERT_TRUE(h.binary(c.op, VynValue(c.l), VynValue(c.r)));
        EXPECT_EQ(h.depth(), before + 1);
        EXPECT_EQ(h.top().asInt(), c.result);
    }
}

TEST(OperatorCompare, Containers) {
    auto* a = new VynVector();
    a->push_back(VynValue(1));
    auto* b = new VynVector();
    b->push_back(VynValue(1));
    // The two values hold the vectors for the whole test, so the same pair can be pushed for three
    // comparisons.
    VynValue va(a), vb(b);
    VynStackHarness h;
    // Both LE and GE must hold for two distinct vectors with equal elements. An ordering by
    // address could satisfy just one of them.
    ASSERT_TRUE(h.binary(VynOpCode::LE, va, vb));
    EXPECT_EQ(h.top().asInt(), 1);
    ASSERT_TRUE(h.binary(VynOpCode::GE, va, vb));
    EXPECT_EQ(h.top().asInt(), 1);
    ASSERT_TRUE(h.binary(VynOpCode::EQ, va, vb));
    EXPECT_EQ(h.top().asInt(), 1);

    VynStackHarness h2;
    // The left operand decides what is expected on the right: a string asks for a string, and in
    // the next case an int asks for an int. Ordering does not convert between the two.
    EXPECT_FALSE(h2.binary(VynOpCode::LT, VynValue(VynString(u"a")), VynValue(1)));
    EXPECT_EQ(lastError(h2.in), u"invalid value type int, string expected");
    VynStackHarness h3;
    EXPECT_FALSE(h3.binary(VynOpCode::LT, VynValue(1), VynValue(VynString(u"1"))));
    EXPECT_EQ(lastError(h3.in), u"invalid value type string, int expected");

    // A number never equals a string, whatever the string's address looks like.
    ASSERT_TRUE(h.binary(VynOpCode::EQ, VynValue(1), VynValue(VynString(u"1"))));
    // Equality across these types is a valid question with the answer 0, whereas LT on the same
    // kind of pair is an error.
    EXPECT_EQ(h.top().asInt(), 0);
}

TEST(OperatorCheckType, Categories) {
    struct Case {
        VynValue v;
        VynValueType t;
        bool ok;
    };
    // The categories group several concrete types. An int is a NUMBER but not a UINTNUMBER, and
    // null passes as a PTRTYPE. A value made from a string pointer with the flag true passes both
    // as a STRING and as a REFERENCE, while an ordinary string value is no REFERENCE.
    const Case cases[] = {
        {VynValue(1), VVT_NUMBER, true},
        {VynValue(1.0), VVT_INTNUMBER, false},
        {VynValue(1u), VVT_UINTNUMBER, true},
        {VynValue(1), VVT_UINTNUMBER, false},
        {VynValue(), VVT_PTRTYPE, true},
        {VynValue(static_cast<short>(1)), VVT_PTRTYPE, false},
        {VynValue(2.0f), VVT_REALNUMBER, true},
        {VynValue(VynString(u"s")), VVT_REFCNTTYPE, true},
        {VynValue(new VynString(u"s"), true), VVT_STRING, true},
        {VynValue(new VynString(u"s"), true), VVT_REFERENCE, true},
        {VynValue(VynString(u"s")), VVT_REFERENCE, false},
        {VynValue(1LL, true), VVT_INTEGRALTYPE, true},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        EXPECT_EQ(h.in.checkType(c.v, c.t), c.ok) << c.t;
        // The uncounted strings above belong to no one.
        if (c.v.getType() == VVT_STRINGREF) delete c.v.asString();
    }
    VynStackHarness h;
    // A failed check also writes the error text, and it is the same message that the bitwise and
    // shift operators report.
    EXPECT_FALSE(h.in.checkType(VynValue(1.0), VVT_INTEGRALTYPE));
    EXPECT_EQ(lastError(h.in), u"invalid value type double, INTEGRALTYPE expected");
}

namespace {

// Operator methods of a native class. Each finds the object at sp - nargs + 1 and its
// argument (if any) at sp, and leaves its result in the function slot below.
int gCalls = 0;

// sp is a reference, so lowering it by nargs takes effect for the caller: nargs counts the object
// too, and the result lands in the slot under it. The result is passed by value and is therefore
// computed while sp still points at the argument; reading sp->asInt() after the subtraction would
// pick up the wrong slot.
bool finish(ValPtr& sp, int nargs, VynValue result) {
    ++gCalls;
    sp -= nargs;
    *sp = std::move(result);
    return true;
}

// Each method adds its own thousand to the argument, so a result tells both which method ran and
// which operand it received: 1005 means this one with 5.
bool nativeAdd(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(1000 + sp->asInt()));
}
// Used when the object is the right operand; the argument is then the left one.
bool nativeAddRight(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(2000 + sp->asInt()));
}
bool nativeDiv(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(3000));
}
bool nativeNeg(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(-1));
}
// Returns a string to show that the result of an overloaded NOT need not be an int.
bool nativeNot(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(VynString(u"not")));
}
// The object counts as 10.
bool nativeCompare(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(10 - sp->asInt()));
}
bool nativeEquals(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(sp->asInt() == 10 ? 1 : 0));
}
// Breaks the rule that compare yields an int, to provoke the type error in CompareAndEquals.
bool nativeBadCompare(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(VynString(u"oops")));
}
bool nativeShl(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(4000 + sp->asInt()));
}
bool nativeShlRight(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(5000 + sp->asInt()));
}

// The classes are built from vm, which lives in the base class and so is constructed before them
// and destroyed after them.
struct ObjectHarness : VynStackHarness {
    VynValue numClass{new VynClass(vm, VynString(u"Num"), nullptr)};
    VynValue plainClass{new VynClass(vm, VynString(u"Plain"), nullptr)};
    VynValue oddClass{new VynClass(vm, VynString(u"Odd"), nullptr)};

    ObjectHarness() {
        VynClass& c = *numClass.asClass();
        // The interpreter finds operators by these names. The suffix _R marks the variant for an
        // object on the right side.
        c.addMethod(u"OP_ADD", nativeAdd, 0);
        c.addMethod(u"OP_ADD_R", nativeAddRight, 0);
        c.addMethod(u"OP_DIV", nativeDiv, 0);
        c.addMethod(u"OP_NEG", nativeNeg, 0);
        c.addMethod(u"OP_NOT", nativeNot, 0);
        c.addMethod(u"OP_SHL", nativeShl, 0);
        c.addMethod(u"OP_SHL_R", nativeShlRight, 0);
        c.addMethod(u"compare", nativeCompare, 0);
        c.addMethod(u"equals", nativeEquals, 0);
        oddClass.asClass()->addMethod(u"compare", nativeBadCompare, 0);
        // The counter is global, so it restarts with each harness; calls made by an earlier test
        // would otherwise be counted here.
        gCalls = 0;
    }
    // Each call creates a new object, so two calls give two distinct identities.
    VynValue num() { return VynValue(new VynObject(numClass.asClass())); }
    VynValue plain() { return VynValue(new VynObject(plainClass.asClass())); }
    VynValue odd() { return VynValue(new VynObject(oddClass.asClass())); }
};

} // namespace

TEST(OperatorObjects, ArithmeticCallsTheOperatorMethods) {
    ObjectHarness h;
    const int base = h.depth();
    ASSERT_TRUE(h.binary(VynOpCode::ADD, h.num(), VynValue(5)));
    // The function slot, the object and the argument have collapsed into the single result.
    EXPECT_EQ(h.depth(), base + 1);
    EXPECT_EQ(h.top().asInt(), 1005);

    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(7), h.num()));
    EXPECT_EQ(h.top().asInt(), 2007);

    // Null plus an object asks the object; an object plus null is a type error.
    ASSERT_TRUE(h.binary(VynOpCode::ADD, VynValue(), h.num()));
    // The null reaches OP_ADD_R as its argument and reads as 0, which gives 2000 + 0.
    EXPECT_EQ(h.top().asInt(), 2000);
    EXPECT_FALSE(h.binary(VynOpCode::ADD, h.num(), VynValue()));
    EXPECT_EQ(lastError(h.in), u"invalid value type NULL, NUMBER expected");
}

TEST(OperatorObjects, ZeroDivisorIsRefusedBeforeTheMethod) {
    ObjectHarness h;
    EXPECT_FALSE(h.binary(VynOpCode::DIV, h.num(), VynValue(0)));
    EXPECT_EQ(lastError(h.in), u"divide 0 error");
    // This must be checked before h2 is constructed, because that constructor sets the counter
    // back to 0.
    EXPECT_EQ(gCalls, 0);
    ObjectHarness h2;
    // A real zero is no obstacle, so the division reaches OP_DIV.
    ASSERT_TRUE(h2.binary(VynOpCode::DIV, h2.num(), VynValue(0.0)));
    EXPECT_EQ(h2.top().asInt(), 3000);
}

TEST(OperatorObjects, ShiftsAndUnaryOperators) {
    ObjectHarness h;
    // 4000 + 3 shows OP_SHL with the object on the left; the next step gives 5000 + 2 from
    // OP_SHL_R.
    ASSERT_TRUE(h.binary(VynOpCode::SHL, h.num(), VynValue(3)));
    EXPECT_EQ(h.top().asInt(), 4003);
    ASSERT_TRUE(h.binary(VynOpCode::SHL, VynValue(2), h.num()));
    EXPECT_EQ(h.top().asInt(), 5002);

    h.push(h.num());
    ASSERT_TRUE(h.op(VynOpCode::NEG));
    EXPECT_EQ(h.top().asInt(), -1);

    h.push(h.num());
    ASSERT_TRUE(h.op(VynOpCode::NOT));
    EXPECT_EQ(text(h.top()), u"not");
    // Without "OP_NOT" an existing object is true.
    h.push(h.plain());
    ASSERT_TRUE(h.op(VynOpCode::NOT));
    EXPECT_EQ(h.top().asInt(), 0);

    h.push(h.plain());
    EXPECT_FALSE(h.op(VynOpCode::NEG));
    // The message ends in a space, which lastError keeps because it strips a newline only.
    EXPECT_EQ(lastError(h.in), u"Plain::OP_NEG: no method for name ");
}

TEST(OperatorObjects, CompareAndEquals) {
    ObjectHarness h;
    // compare returns 10 - 3 = 7, and a positive result means that the object is the greater one.
    ASSERT_TRUE(h.binary(VynOpCode::LT, h.num(), VynValue(3)));
    EXPECT_EQ(h.top().asInt(), 0); // 10 < 3
    ASSERT_TRUE(h.binary(VynOpCode::LT, VynValue(3), h.num()));
    EXPECT_EQ(h.top().asInt(), 1); // 3 < 10: the right-hand result is negated
    // Equal values give 0, which negation leaves unchanged, so GE holds.
    ASSERT_TRUE(h.binary(VynOpCode::GE, VynValue(10), h.num()));
    EXPECT_EQ(h.top().asInt(), 1);

    ASSERT_TRUE(h.binary(VynOpCode::EQ, h.num(), VynValue(10)));
    EXPECT_EQ(h.top().asInt(), 1);
    // equals is asked with the object on the right as well; 4 is not 10, so it returns 0, and NE
    // below turns that into 1.
    ASSERT_TRUE(h.binary(VynOpCode::EQ, VynValue(4), h.num()));
    EXPECT_EQ(h.top().asInt(), 0);
    ASSERT_TRUE(h.binary(VynOpCode::NE, VynValue(4), h.num()));
    EXPECT_EQ(h.top().asInt(), 1);

    EXPECT_FALSE(h.binary(VynOpCode::LT, h.odd(), VynValue(1)));
    EXPECT_EQ(lastError(h.in), u"invalid value type string, int expected");
}

TEST(OperatorObjects, ObjectsWithoutMethodsCompareByIdentity) {
    ObjectHarness h;
    const VynValue a = h.plain();
    const VynValue b = h.plain();
    ASSERT_TRUE(h.binary(VynOpCode::EQ, a, a));
    EXPECT_EQ(h.top().asInt(), 1);
    ASSERT_TRUE(h.binary(VynOpCode::EQ, a, b));
    EXPECT_EQ(h.top().asInt(), 0);
    // Which of the two objects sorts first is not fixed, so the test does not expect a particular
    // value. It only requires LT and GT to disagree, as they must for two distinct objects.
    ASSERT_TRUE(h.binary(VynOpCode::LT, a, b));
    const int ab = h.top().asInt();
    ASSERT_TRUE(h.binary(VynOpCode::GT, a, b));
    EXPECT_NE(ab, h.top().asInt());
}

// An sbyte that comes straight from a LIT keeps its type under a unary operator, while the same
// value read back from a temporary is promoted to int, as are the values pushed by hand in the
// tests above.
TEST(OperatorUnary, NarrowLiteralsKeepTheirWidth) {
    struct Case {
        VynOpCode op;
        bool throughVariable;
        VynValueType type;
        int64_t value;
    };
    const Case cases[] = {
        {VynOpCode::NEG, false, VVT_SBYTE, -5},  {VynOpCode::NEG, true, VVT_INT, -5},
        {VynOpCode::BNOT, false, VVT_SBYTE, -6}, {VynOpCode::BNOT, true, VVT_INT, -6},
        {VynOpCode::PLUS, false, VVT_SBYTE, 5},  {VynOpCode::PLUS, true, VVT_INT, 5},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        // Two temporaries instead of the default one, because the variable path stores into
        // temporary 1.
        VynProcBuilder p(2);
        // literal returns the index of the new entry, which is the operand that LIT needs.
        const unsigned five = p.literal(VynValue(static_cast<signed char>(5)));
        p.emit(VynOpCode::LIT, five);
        // Storing and reloading puts a TREF between the literal and the operator.
        if (c.throughVariable) p.emit(VynOpCode::TSET, 1).emit(VynOpCode::TREF, 1);
        p.emit(c.op).emit(VynOpCode::RETURN);
        // p owns the procedure and must stay alive during the call.
        ASSERT_TRUE(h.in.call(0, p.proc())) << vyn_test::errorText(h.in);
        EXPECT_EQ(h.top().getType(), c.type);
        EXPECT_EQ(h.top().asLong(), c.value);
    }
}

TEST(OperatorJumps, ConditionalJumpsKeepTheTestedValue) {
    // if ("" ) r = 1 else r = 2: an empty but existing string is true.
    VynStackHarness h;
    VynProcBuilder p;
    const unsigned empty = p.literal(VynValue(VynString(u"")));
    const unsigned one = p.literal(VynValue(1));
    const unsigned two = p.literal(VynValue(2));
    p.emit(VynOpCode::LIT, empty);
    // The target of the jump is not known yet, so the position is kept and resolved once the first
    // branch has been emitted.
    const uint32_t brf = vynEmitChained(p.code(), VynOpCode::BRF, 0);
    p.emit(VynOpCode::LIT, one).emit(VynOpCode::RETURN);
    // The current code size is where the next instruction will go, so this has to run before the
    // LIT of two. No jump over the second branch is needed, because the first one ends in RETURN.
    vynResolveChain(p.code(), brf, p.code().size());
    p.emit(VynOpCode::LIT, two).emit(VynOpCode::RETURN);
    ASSERT_TRUE(h.in.call(0, p.proc())) << vyn_test::errorText(h.in);
    // Had BRF treated the empty string as false, the procedure would have returned 2.
    EXPECT_EQ(h.top().asInt(), 1);
}
