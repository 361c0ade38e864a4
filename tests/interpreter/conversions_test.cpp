// Conversions: number text in every base, raw buffers, number-to-number casts, the
// text of numbers, and the error texts of impossible conversions.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "interpreter/operator_test_support.h"

using vyn_test::lastError;
using vyn_test::text;
using vyn_test::VynStackHarness;

namespace {

VynValue str(const VynChar* s) {
    return VynValue(VynString(s));
}

} // namespace

// Each row must come back with exactly the requested type, no flags and the given value. The base
// follows the prefix, and the error rows further down use the same function to show where reading
// stops.
TEST(ConversionNumCast, TextToIntegers) {
    struct Case {
        const VynChar* text;
        VynValueType type;
        // Compared through asLong, so a 32-bit unsigned result shows up zero-extended (text "-1"
        // as UINT gives 4294967295), while a ULONG with all bits set shows up as -1.
        int64_t value;
    };
    // A leading 0x means hex, 0b binary and a bare 0 octal, so "017" is 1*8+7 = 15. Leading blanks
    // and a sign are accepted, and empty text counts as 0. Text too large for INT or LONG is
    // clamped to the limit, but SBYTE keeps just the low byte: 300 - 256 = 44.
    const Case cases[] = {
        {u"0x1F", VVT_INT, 31},
        {u"0X1f", VVT_INT, 31},
        {u"017", VVT_INT, 15},
        {u"0b101", VVT_INT, 5},
        {u"0B11", VVT_LONG, 3},
        {u"42", VVT_INT, 42},
        {u"  -42", VVT_INT, -42},
        {u"+7", VVT_SHORT, 7},
        {u"", VVT_INT, 0},
        {u"0", VVT_INT, 0},
        {u"300", VVT_SBYTE, 44},
        {u"-1", VVT_UINT, 4294967295LL},
        {u"99999999999", VVT_INT, INT32_MAX}, // clamped like the library's reader
        {u"-99999999999", VVT_INT, INT32_MIN},
        {u"9223372036854775807", VVT_LONG, INT64_MAX},
        {u"99999999999999999999", VVT_LONG, INT64_MAX},
        {u"-9223372036854775808", VVT_LONG, INT64_MIN},
        {u"0xFFFFFFFFFFFFFFFF", VVT_ULONG, -1},
        {u"0x7FFFFFFFFFFF", VVT_INTPTR, sizeof(void*) == 8 ? 0x7FFFFFFFFFFFLL : INT32_MAX},
    };
    for (const Case& c : cases) {
        // A new harness and an empty result for each row keep an earlier row's value or error from
        // hiding a failure.
        VynStackHarness h;
        VynValue result;
        // The name passed last is used as the prefix of error messages. On failure the row's text
        // is printed by narrowing each 16-bit unit, which is enough because the rows are plain
        // ASCII.
        ASSERT_TRUE(h.in.doNumCast(result, str(c.text), c.type, u"n"))
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(result.getType(), c.type);
        // A cast yields a plain value, so the typed mark of a declared slot must not appear on it.
        EXPECT_EQ(result.getFlags(), 0);
        EXPECT_EQ(result.asLong(), c.value);
    }
}

// The exponent form "1e3" is valid here although the INT target refuses it. One result variable
// serves all three casts, so each cast has to replace both the type and the value left by the one
// before.
TEST(ConversionNumCast, TextToReals) {
    VynStackHarness h;
    VynValue result;
    ASSERT_TRUE(h.in.doNumCast(result, str(u"1e3"), VVT_DOUBLE, u"double"));
    EXPECT_EQ(result.getType(), VVT_DOUBLE);
    EXPECT_DOUBLE_EQ(static_cast<double>(result), 1000.0);
    ASSERT_TRUE(h.in.doNumCast(result, str(u" 2.5"), VVT_FLOAT, u"float"));
    EXPECT_EQ(result.getType(), VVT_FLOAT);
    EXPECT_EQ(static_cast<float>(result), 2.5f);
    // Empty text is zero for reals too, matching the integer rule.
    ASSERT_TRUE(h.in.doNumCast(result, str(u""), VVT_DOUBLE, u"double"));
    EXPECT_EQ(static_cast<double>(result), 0.0);
}

TEST(ConversionNumCast, RealTextIgnoresTheProcessLocale) {
    // A locale with a decimal comma, when the system has one, must not change reading.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null when the locale is not installed. The cast is then still checked, but
    // under the locale that was already active.
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    VynStackHarness h;
    VynValue result;
    // A reader that followed a decimal-comma locale would stop at the point in "0.25" and find
    // unread text after the zero.
    const bool ok = h.in.doNumCast(result, str(u"0.25"), VVT_DOUBLE, u"double");
    // The locale is restored before any assertion, because a failing ASSERT_TRUE leaves the
    // function at once and the changed locale would leak into later tests.
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_TRUE(ok) << switched;
    EXPECT_DOUBLE_EQ(static_cast<double>(result), 0.25);
}

TEST(ConversionNumCast, TextErrors) {
    struct Case {
        const VynChar* text;
        VynValueType type;
        const VynChar* message;
    };
    // "0b" has a prefix but no digits, and "08" fails because the leading 0 selects octal, which
    // has no digit 8. Blanks are skipped in front but not behind, so "5 " fails, and a lone blank
    // is an error although empty text is 0. A target that is no number type gets a different
    // message that does not quote the text.
    const Case cases[] = {
        {u"12abc", VVT_INT, u"n: unable to convert \"12abc\" into number of type INT."},
        {u"1e3", VVT_INT, u"n: unable to convert \"1e3\" into number of type INT."},
        {u"0b", VVT_INT, u"n: unable to convert \"0b\" into number of type INT."},
        {u"08", VVT_INT, u"n: unable to convert \"08\" into number of type INT."},
        {u"5 ", VVT_INT, u"n: unable to convert \"5 \" into number of type INT."},
        {u" ", VVT_INT, u"n: unable to convert \" \" into number of type INT."},
        {u"-", VVT_LONG, u"n: unable to convert \"-\" into number of type LONG."},
        {u"1.5x", VVT_DOUBLE, u"n: unable to convert \"1.5x\" into number of type DOUBLE."},
        {u"5", VVT_STRING, u"n: invalid argument type"},
        {u"5", static_cast<VynValueType>(66), u"n: invalid argument type"},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        VynValue result;
        EXPECT_FALSE(h.in.doNumCast(result, str(c.text), c.type, u"n"));
        EXPECT_EQ(lastError(h.in), c.message);
    }
}

// Between numbers, reals lose their fraction toward zero, so -3.9 becomes -3. Integers keep their
// low bits rather than being clamped as text is: 70000 - 65536 = 4464 for SHORT, and the low 32
// bits of 0x1FFFFFFFF are all ones, which is -1 as INT.
TEST(ConversionNumCast, Numbers) {
    struct Case {
        VynValue v;
        VynValueType type;
        int64_t value;
    };
    const Case cases[] = {
        {VynValue(3.9), VVT_INT, 3},
        {VynValue(-3.9), VVT_INT, -3},
        {VynValue(-1), VVT_UINT, 4294967295LL},
        {VynValue(-1), VVT_INTPTR, -1},
        {VynValue(0x1FFFFFFFFLL), VVT_INT, -1},
        {VynValue(70000), VVT_SHORT, 4464},
        {VynValue(static_cast<unsigned char>(255)), VVT_SBYTE, -1},
        {VynValue(0x12345678LL, true), VVT_LONG, 0x12345678LL},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        VynValue result;
        ASSERT_TRUE(h.in.doNumCast(result, c.v, c.type, u"x"));
        EXPECT_EQ(result.getType(), c.type);
        EXPECT_EQ(result.asLong(), c.value);
    }
    VynStackHarness h;
    VynValue result;
    ASSERT_TRUE(h.in.doNumCast(result, VynValue(7), VVT_DOUBLE, u"double"));
    EXPECT_EQ(result.getType(), VVT_DOUBLE);
    EXPECT_EQ(static_cast<double>(result), 7.0);
    // A number source with a non-number target names both types, whereas a text source with the
    // same target reports just an invalid argument type.
    EXPECT_FALSE(h.in.doNumCast(result, VynValue(7), VVT_STRING, u"string"));
    EXPECT_EQ(lastError(h.in), u"string: unable to convert type INT into number of type STRING.");
}

// Source and result are the same stack slot, so the text must be fully read before the slot is
// overwritten; writing first would destroy the string still being parsed.
TEST(ConversionNumCast, ResultMayBeTheSourceItself) {
    VynStackHarness h;
    h.push(str(u"0x10"));
    ASSERT_TRUE(h.in.doNumCast(h.top(), h.top(), VVT_INT, u"int"));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), 16);
}

TEST(ConversionNumCast, Buffers) {
    // Puts the bytes into a new buffer in the order given, lowest address first. The expected
    // numbers below therefore assume a little-endian machine.
    auto makeBuffer = [](std::initializer_list<unsigned char> bytes) {
        auto* b = new VynBuffer();
        for (unsigned char x : bytes)
            b->push_back(x);
        return VynValue(b);
    };
    VynStackHarness h;
    VynValue result;
    // Read as a little-endian word these bytes are 0x3F800000, the bit pattern of 1.0f. The FLOAT
    // cast reinterprets those bits, and the INT cast returns the same bits as the integer
    // 1065353216.
    const VynValue one = makeBuffer({0x00, 0x00, 0x80, 0x3F});
    ASSERT_TRUE(h.in.doNumCast(result, one, VVT_FLOAT, u"float"));
    EXPECT_EQ(static_cast<float>(result), 1.0f);
    ASSERT_TRUE(h.in.doNumCast(result, one, VVT_INT, u"int"));
    EXPECT_EQ(result.asInt(), 1065353216);
    // A single byte is widened with its sign for INT, so 0xFF gives -1 and not 255.
    ASSERT_TRUE(h.in.doNumCast(result, makeBuffer({0xFF}), VVT_INT, u"int"));
    EXPECT_EQ(result.asInt(), -1);
    // Two bytes combine low byte first: 0x34 + 0x12 * 256 = 0x1234.
    ASSERT_TRUE(h.in.doNumCast(result, makeBuffer({0x34, 0x12}), VVT_UINT, u"uint"));
    EXPECT_EQ(result.asUInt(), 0x1234u);
    double d = 2.5;
    auto* eight = new VynBuffer();
    // The eight bytes are the double's own memory, so DOUBLE must give back 2.5 exactly and LONG
    // must give the raw bits.
    eight->append(&d, 8);
    const VynValue eightValue(eight);
    ASSERT_TRUE(h.in.doNumCast(result, eightValue, VVT_DOUBLE, u"double"));
    EXPECT_EQ(static_cast<double>(result), 2.5);
    int64_t bits;
    // memcpy obtains the bits of the double without reading it through a pointer of another type,
    // which the language does not allow.
    std::memcpy(&bits, &d, 8);
    ASSERT_TRUE(h.in.doNumCast(result, eightValue, VVT_LONG, u"long"));
    EXPECT_EQ(result.asLong(), bits);

    // Buffers of 1, 2, 4 and 8 bytes convert above; three bytes match no number width and are
    // refused instead of being padded.
    EXPECT_FALSE(h.in.doNumCast(result, makeBuffer({1, 2, 3}), VVT_INT, u"int"));
    EXPECT_EQ(lastError(h.in), u"int: invalid buffer size");
}

TEST(ConversionNumCast, OtherValues) {
    struct Case {
        VynValue v;
        const VynChar* message;
    };
    // The second row has type STRING but holds no string. It must fail, unlike an actual empty
    // string, which converts to 0.
    const Case cases[] = {
        {VynValue(), u"int: invalid argument of type NULL."},
        {VynValue(VVT_STRING, VVF_TYPED), u"int: invalid argument of type STRING."},
        {VynValue(VVT_VECTOR, VVF_NONE, true), u"int: invalid argument of type VECTOR."},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        VynValue result;
        EXPECT_FALSE(h.in.doNumCast(result, c.v, VVT_INT, u"int"));
        EXPECT_EQ(lastError(h.in), c.message);
    }
}

TEST(ConversionStrCast, Numbers) {
    struct Case {
        VynValue v;
        const VynChar* text;
    };
    // Character-sized integers print as numbers, not as letters. The value built with the extra
    // true prints as upper-case hex, zero-filled to pointer width: 16 digits with 8-byte pointers,
    // otherwise 8. Reals use short text, so 0.1 stays "0.1", and negative zero keeps its sign.
    const Case cases[] = {
        {VynValue(static_cast<signed char>(-5)), u"-5"},
        {VynValue(-70000), u"-70000"},
        {VynValue(static_cast<unsigned char>(200)), u"200"},
        {VynValue(4000000000u), u"4000000000"},
        {VynValue(255LL, true), sizeof(void*) == 8 ? u"00000000000000FF" : u"000000FF"},
        {VynValue(-5000000000LL), u"-5000000000"},
        {VynValue(18446744073709551615ULL), u"18446744073709551615"},
        {VynValue(0.1), u"0.1"},
        {VynValue(1e20), u"1e+20"},
        {VynValue(2.5f), u"2.5"},
        {VynValue(-0.0), u"-0"},
    };
    for (const Case& c : cases) {
        VynStackHarness h;
        VynValue result;
        ASSERT_TRUE(h.in.doStrCast(result, c.v));
        EXPECT_EQ(result.getType(), VVT_STRING);
        EXPECT_EQ(text(result), c.text);
    }
}

TEST(ConversionStrCast, TextValues) {
    VynStackHarness h;
    VynValue result;
    // The raw pointer is kept to compare identity later, while the value made from it holds the
    // string for the rest of the test.
    auto* s = new VynString(u"abc");
    const VynValue original(s);
    ASSERT_TRUE(h.in.doStrCast(result, original));
    EXPECT_EQ(text(result), u"abc");
    // A copy, not the same string.
    EXPECT_NE(result.asString(), s);

    // Casting a reference must give an ordinary STRING value, so the reference type does not carry
    // over into the result.
    const VynValue ref(s, true);
    ASSERT_TRUE(h.in.doStrCast(result, ref));
    EXPECT_EQ(result.getType(), VVT_STRING);
    EXPECT_EQ(text(result), u"abc");

    const VynValue buffer(new VynCharBuffer(u"chars"));
    ASSERT_TRUE(h.in.doStrCast(result, buffer));
    EXPECT_EQ(text(result), u"chars");
}

TEST(ConversionStrCast, Failures) {
    // The same three sources as in the number cast, but here they share one message with neither a
    // caller's name nor a type name in it.
    const VynValue values[] = {VynValue(), VynValue(VVT_STRING, VVF_TYPED),
                               VynValue(VVT_VECTOR, VVF_NONE, true)};
    for (const VynValue& v : values) {
        VynStackHarness h;
        VynValue result;
        EXPECT_FALSE(h.in.doStrCast(result, v));
        EXPECT_EQ(lastError(h.in), u"invalid argument type");
    }
}

TEST(ConversionStringFromValue, StringsAndOthers) {
    VynStackHarness h;
    auto* s = new VynString(u"held");
    VynValue v(s);
    // The held string itself is returned, not a copy as doStrCast makes, so a change made through
    // this pointer would show in the value.
    EXPECT_EQ(h.in.getStringFromValue(nullptr, v), s);
    VynValue n(42);
    // This call does not format numbers: 42 gives a null pointer, although doStrCast turns
    // integers into text. Callers must check for null.
    EXPECT_EQ(h.in.getStringFromValue(nullptr, n), nullptr);
    VynValue nullString(VVT_STRING, VVF_TYPED);
    EXPECT_EQ(h.in.getStringFromValueExtern(nullString), nullptr);
    VynValue plainObjectLess;
    EXPECT_EQ(h.in.getStringFromValueExtern(plainObjectLess), nullptr);
}

namespace {

// Ends a native method: sp enters at the last argument, moves down by nargs, and the result
// overwrites the slot it lands on. Because sp is a reference, the caller sees the lowered
// position.
bool finish(ValPtr& sp, int nargs, VynValue result) {
    sp -= nargs;
    *sp = std::move(result);
    return true;
}
bool nativeToInt(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(77));
}
bool nativeToText(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(VynString(u"as text")));
}
// A text conversion that answers a number, used to show that such an answer is refused and not
// formatted as "12".
bool nativeNotText(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finish(sp, nargs, VynValue(12));
}
// Fails without touching the stack, which leaves all of the cleanup to the caller.
bool nativeFails(VynVirtualMachine*, int, ValPtr&) {
    return false;
}

// Deriving from the harness makes the language build the machine before these class values and
// destroy it after them, which matters because each class is created with vm.
struct ConversionObjects : VynStackHarness {
    // "int" and "toString" only.
    VynValue textual{new VynClass(vm, VynString(u"Textual"), nullptr)};
    // "string" answering a number.
    VynValue numeric{new VynClass(vm, VynString(u"Numeric"), nullptr)};
    VynValue bare{new VynClass(vm, VynString(u"Bare"), nullptr)};
    VynValue failing{new VynClass(vm, VynString(u"Failing"), nullptr)};

    ConversionObjects() {
        textual.asClass()->addMethod(u"int", nativeToInt, 0);
        textual.asClass()->addMethod(u"toString", nativeToText, 0);
        numeric.asClass()->addMethod(u"string", nativeNotText, 0);
        failing.asClass()->addMethod(u"string", nativeFails, 0);
    }
    // Each call makes a fresh object, so no state is carried from one conversion to the next.
    static VynValue objectOf(const VynValue& cls) { return VynValue(new VynObject(cls.asClass())); }
};

} // namespace

TEST(ConversionObjectsTest, NumberThroughTheConversionMethod) {
    ConversionObjects h;
    h.push(VynValue(1));
    h.push(ConversionObjects::objectOf(h.textual));
    // Taken with the object already pushed: the conversion may use the stack while the method runs
    // but has to return to this depth.
    const int base = h.depth();
    VynValue result;
    ASSERT_TRUE(h.in.doNumCast(result, h.top(), VVT_INT, u"int"));
    EXPECT_EQ(result.getType(), VVT_INT);
    EXPECT_EQ(result.asInt(), 77);
    EXPECT_EQ(h.depth(), base);
    // The value below the object is untouched.
    EXPECT_EQ(h.below(1).asInt(), 1);

    h.push(ConversionObjects::objectOf(h.bare));
    // With no "int" method the cast fails, and the message starts with the class name rather than
    // the name passed to the cast.
    EXPECT_FALSE(h.in.doNumCast(result, h.top(), VVT_INT, u"int"));
    EXPECT_EQ(lastError(h.in), u"Bare: conversion operator int not defined.");
}

TEST(ConversionObjectsTest, ResultInsideTheGrowingStack) {
    // The result slot lies in the stack, which grows while the method runs.
    ConversionObjects h;
    h.push(VynValue());
    const int slot = h.depth();
    h.push(ConversionObjects::objectOf(h.textual));
    // Cutting the capacity down to the current size leaves no spare room, so running the method
    // forces the stack to move to new storage.
    h.in.stack().setCapacity(h.in.stack().size());
    // This reference can dangle once the stack has moved. The conversion must find the slot again
    // before storing, and the final check goes by index for the same reason.
    VynValue& target = h.in.stack()[static_cast<unsigned>(slot)];
    ASSERT_TRUE(h.in.doStrCast(target, h.top()));
    EXPECT_EQ(text(h.in.stack()[static_cast<unsigned>(slot)]), u"as text");
}

TEST(ConversionObjectsTest, TextThroughStringOrToString) {
    ConversionObjects h;
    h.push(ConversionObjects::objectOf(h.textual));
    VynValue result;
    // Textual has no "string" method, so this text can only come from "toString".
    ASSERT_TRUE(h.in.doStrCast(result, h.top()));
    EXPECT_EQ(text(result), u"as text");

    VynValue object = ConversionObjects::objectOf(h.textual);
    VynString* s = h.in.getStringFromValueExtern(object);
    EXPECT_EQ(text(s), u"as text");

    h.push(ConversionObjects::objectOf(h.numeric));
    // The "string" method runs and answers 12, but an answer that is not a string makes the cast
    // fail. The pointer-returning call below reports the same case with null.
    EXPECT_FALSE(h.in.doStrCast(result, h.top()));
    EXPECT_EQ(lastError(h.in), u"invalid argument type");
    VynValue numeric = ConversionObjects::objectOf(h.numeric);
    EXPECT_EQ(h.in.getStringFromValueExtern(numeric), nullptr);

    h.push(ConversionObjects::objectOf(h.failing));
    const int base = h.depth();
    EXPECT_FALSE(h.in.doStrCast(result, h.top()));
    // The native method failed midway through the cast, and the depth must still be what it was
    // before.
    EXPECT_EQ(h.depth(), base);

    h.push(ConversionObjects::objectOf(h.bare));
    // Having neither text method gives the same general message as a wrong answer does; the number
    // cast, by contrast, names the class and the missing operator.
    EXPECT_FALSE(h.in.doStrCast(result, h.top()));
    EXPECT_EQ(lastError(h.in), u"invalid argument type");
}
