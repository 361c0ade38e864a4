/*
 * Checks what the compiler's literal-expression evaluator makes of a piece of source text: the
 * type and value of the result, or the message it prints when it refuses. An Evaluation runs one
 * text on a machine of its own and keeps machine, output, value and success flag together for the
 * test to inspect. Tables of source and expected result drive the integer, real, string and error
 * tests, while containers and functions are taken apart by hand. Very deep and random texts at the
 * end check that evaluation comes to a stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>

#include "vyn/bytecode/bytecode.h"
#include "vyn/compiler/compiler.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

std::string narrow(const VynChar* s) {
    return vynToUtf8(s);
}

// Members are destroyed in reverse order, so the value goes before the printer and the machine it
// was made on. Keep vm first if a member is added.
struct Evaluation {
    VynVirtualMachine vm;
    VynStringPrinter out;
    VynValue value;
    bool ok = false;

    // The compiler exists only inside this constructor; what a test needs afterwards must
    // therefore lie in value, out or ok, which belong to the struct.
    explicit Evaluation(const char16_t* text) {
        VynCompiler compiler(vm, &out);
        ok = compiler.litExpr(text, value, u"t");
    }
    std::string output() const { return narrow(out.c_str()); }
};

// The value is compared through asLong, so an unsigned result appears as its positive number:
// -(1u) is listed as 0xFFFFFFFF, not as -1.
struct IntCase {
    const char16_t* text;
    VynValueType type;
    int64_t value;
};

TEST(LiteralExpressions, IntegerResults) {
    // Overflow wraps in 32 bits: 0x7FFFFFFF + 1 gives INT32_MIN, and INT32_MIN / -1 gives
    // INT32_MIN again. A shift count is taken modulo 32, so 1 << 33 shifts by 1 and gives 2. In -1
    // < 1u the left side becomes 4294967295 and the result is 0, while 1l widens both sides and
    // gives 1. Negating the byte 5ul1 stays a byte: 256 - 5 = 251. The || and && operators yield
    // an operand rather than 0 or 1, so 0 || 5 is 5 and 3 && 4 is 4.
    const IntCase cases[] = {
        {u"1 + 2 * 3", VVT_INT, 7},
        {u"(1 + 2) * 3", VVT_INT, 9},
        {u"#(1 + 2 * 3)", VVT_INT, 7},
        {u"litexp(10 - 4 - 3)", VVT_INT, 3},
        {u"1l + 2", VVT_LONG, 3},
        {u"7u / 2", VVT_UINT, 3},
        {u"1ul + 1", VVT_ULONG, 2},
        {u"-7 / 2", VVT_INT, -3},
        {u"-7 % 3", VVT_INT, -1},
        {u"0x7FFFFFFF + 1", VVT_INT, INT32_MIN},
        {u"-2147483647 - 1 - 1", VVT_INT, INT32_MAX},
        {u"(-2147483647 - 1) / -1", VVT_INT, INT32_MIN},
        {u"(-2147483647 - 1) % -1", VVT_INT, 0},
        {u"5ul1 + 5ul1", VVT_INT, 10}, // small integers compute as int
        {u"3 > 2", VVT_INT, 1},
        {u"2 >= 3", VVT_INT, 0},
        {u"2 <= 2", VVT_INT, 1},
        {u"1 < 1", VVT_INT, 0},
        {u"\"abc\" < \"abd\"", VVT_INT, 1},
        {u"\"b\" > \"abc\"", VVT_INT, 1},
        {u"\"x\" == \"x\"", VVT_INT, 1},
        {u"null == null", VVT_INT, 1},
        {u"null < 0", VVT_INT, 1},
        {u"0 > null", VVT_INT, 1},
        {u"null != 0", VVT_INT, 1},
        {u"-1 < 1u", VVT_INT, 0}, // compared as unsigned
        {u"-1 < 1l", VVT_INT, 1},
        {u"1.5 > 1", VVT_INT, 1},
        {u"0 || 5", VVT_INT, 5},
        {u"3 && 0", VVT_INT, 0},
        {u"3 && 4", VVT_INT, 4},
        {u"0 && 4", VVT_INT, 0},
        {u"6 | 3", VVT_INT, 7},
        {u"6 ^ 3", VVT_INT, 5},
        {u"6 & 3", VVT_INT, 2},
        {u"1 << 33", VVT_INT, 2},
        {u"-16 >> 2", VVT_INT, -4},
        {u"1 << 31", VVT_INT, INT32_MIN},
        {u"~0", VVT_INT, -1},
        {u"!0", VVT_INT, 1},
        {u"!\"\"", VVT_INT, 0},
        {u"- -5", VVT_INT, 5},
        {u"-(5ul1)", VVT_BYTE, 251},
        {u"~(5ul1)", VVT_BYTE, 250},
        {u"-(1u)", VVT_UINT, 0xFFFFFFFF},
        {u"+'a'", VVT_INT, 97},
        {u"1 ? 2 : 3", VVT_INT, 2},
        {u"0 ? 2 : 1 ? 3 : 4", VVT_INT, 3},
        {u"1 + 1 == 2 && 3 > 2 ? 10 : 20", VVT_INT, 10},
        {u"VVT_INT", VVT_INT, 72},
        {u"true + false", VVT_INT, 1},
        {u"defined true", VVT_INT, 1},
        {u"defined(true)", VVT_INT, 1},
        {u"defined nothing_here", VVT_INT, 0},
        {u"__LINE__", VVT_INT, 1},
    };
    for (const IntCase& c : cases) {
        Evaluation e(c.text);
        // These are EXPECT checks, so one wrong row does not hide the rows after it; the source
        // text is added to each message because the table has no other row name.
        EXPECT_TRUE(e.ok) << narrow(c.text) << "\n" << e.output();
        EXPECT_EQ(e.value.getType(), c.type) << narrow(c.text);
        EXPECT_EQ(e.value.asLong(), c.value) << narrow(c.text);
    }
}

TEST(LiteralExpressions, RealAndStringResults) {
    struct Case {
        // A non-null string selects the string comparison and real is then ignored; with nullptr
        // the result is compared with real.
        const char16_t* text;
        VynValueType type;
        double real;
        const char16_t* string;
    };
    // A real operand makes the result real, and 1.5f * 2 stays a float. Dividing a real by 0 gives
    // infinity, whereas the integer form 1 / 0 is an error in the Errors test. An integer added to
    // a string counts as a character code: 66 is 'B', so "a" + 66 is "aB", and 65 + "b" is "Ab".
    const Case cases[] = {
        {u"1 + 2.5", VVT_DOUBLE, 3.5, nullptr}, {u"1.5f * 2", VVT_FLOAT, 3.0, nullptr},
        {u"7.5 % 2", VVT_DOUBLE, 1.5, nullptr}, {u"1.0 / 0", VVT_DOUBLE, INFINITY, nullptr},
        {u"-2.5", VVT_DOUBLE, -2.5, nullptr},   {u"\"a\" + \"b\"", VVT_STRING, 0, u"ab"},
        {u"\"a\" + 66", VVT_STRING, 0, u"aB"},  {u"65 + \"b\"", VVT_STRING, 0, u"Ab"},
        {u"\"a\" - 1", VVT_STRING, 0, u"a"}, // no such combination: the left operand
        {u"\"a\" + 1.5", VVT_STRING, 0, u"a"},  {u"1 ? \"x\" : \"y\"", VVT_STRING, 0, u"x"},
        {u"0 || \"z\"", VVT_STRING, 0, u"z"},   {u"\"ab\" \"cd\"", VVT_STRING, 0, u"abcd"},
    };
    for (const Case& c : cases) {
        Evaluation e(c.text);
        EXPECT_TRUE(e.ok) << narrow(c.text) << "\n" << e.output();
        // The type must be right before the value is read as a string or a double, so a mismatch
        // ends the test here.
        ASSERT_EQ(e.value.getType(), c.type) << narrow(c.text);
        if (c.string != nullptr) {
            ASSERT_NE(e.value.asString(), nullptr);
            // Both sides are wrapped in std::u16string to compare the characters; comparing the
            // raw pointers would compare addresses.
            EXPECT_EQ(std::u16string(e.value.asString()->c_str()), std::u16string(c.string))
                << narrow(c.text);
        } else {
            // Exact equality is sound because the listed reals, such as 3.5 and -2.5, have exact
            // binary forms, and infinity equals itself.
            EXPECT_EQ(e.value.asDouble(), c.real) << narrow(c.text);
        }
    }

    // Null behaves differently under the two operators: adding 1 leaves null, while multiplying by
    // 2 gives the integer 0.
    Evaluation n(u"null + 1");
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.value.getType(), VVT_NULL);
    Evaluation z(u"null * 2");
    EXPECT_EQ(z.value.getType(), VVT_INT);
    EXPECT_EQ(z.value.asInt(), 0);
}

TEST(LiteralExpressions, Containers) {
    // The comma before the closing bracket adds no element, so the size is 3 and not 4.
    Evaluation v(u"[1, \"a\", [2], ]");
    ASSERT_TRUE(v.ok) << v.output();
    ASSERT_EQ(v.value.getType(), VVT_VECTOR);
    VynVector* vec = v.value.asVector();
    // The size is asserted first because the lines below index elements 0 to 2.
    ASSERT_EQ(vec->size(), 3u);
    EXPECT_EQ((*vec)[0].asInt(), 1);
    EXPECT_EQ(std::u16string((*vec)[1].asString()->c_str()), u"a");
    ASSERT_EQ((*vec)[2].getType(), VVT_VECTOR);
    EXPECT_EQ((*vec)[2].asVector()->size(), 1u);

    Evaluation empty(u"[]");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value.asVector()->size(), 0u);

    // Keys may be bare names or quoted strings, and a trailing comma is allowed here too. Three
    // pairs leave two entries, since a occurs twice and its second value, 3, wins.
    Evaluation d(u"{a: 1, \"b c\": 2, a: 3,}");
    ASSERT_TRUE(d.ok) << d.output();
    ASSERT_EQ(d.value.getType(), VVT_DICTIONARY);
    VynDictionary* dict = d.value.asDictionary();
    ASSERT_EQ(dict->count(), 2u);
    EXPECT_EQ(std::u16string(dict->getFirst()->getKey()->c_str()), u"a");
    EXPECT_EQ(dict->getFirst()->getValue().asInt(), 3); // a repeated key replaces the value
    EXPECT_EQ(dict->find(u"b c")->getValue().asInt(), 2);

    Evaluation nested(u"{list: [1, {x: 2}], n: null}");
    ASSERT_TRUE(nested.ok) << nested.output();
    EXPECT_EQ(nested.value.asDictionary()->find(u"list")->getValue().asVector()->size(), 2u);
    // A null value is stored as an entry of its own; find must return that entry, not behave as if
    // the key were absent.
    EXPECT_EQ(nested.value.asDictionary()->find(u"n")->getValue().getType(), VVT_NULL);
}

TEST(LiteralExpressions, AnonymousFunction) {
    Evaluation f(u"function int (x) { return x * 2; }");
    ASSERT_TRUE(f.ok) << f.output();
    ASSERT_EQ(f.value.getType(), VVT_BYTECODE);
    // A function literal's value is a bytecode procedure that can be read as a vector. The slot
    // kVynProcParams holds the parameter vector, with one element for x.
    VynVector* proc = f.value.asVector();
    EXPECT_EQ((*proc)[kVynProcParams].asVector()->size(), 1u);
    EXPECT_EQ(std::u16string(VynProcView(proc).getName()), u"<anonymous>");

    Evaluation untyped(u"function var () { return 1; }");
    EXPECT_TRUE(untyped.ok) << untyped.output();
    EXPECT_EQ(untyped.value.getType(), VVT_BYTECODE);

    // The word after function has to be a known type name or var; foo is neither, so the literal
    // fails.
    Evaluation bad(u"function foo (x) { return x; }");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.output().find("--> invalid typename foo \n"), std::string::npos) << bad.output();

    // The name in brackets must belong to an existing class, and the fresh machine knows none
    // called Nope.
    Evaluation noClass(u"function [Nope] (x) { return x; }");
    EXPECT_FALSE(noClass.ok);
    EXPECT_NE(noClass.output().find("--> undefined class \n"), std::string::npos)
        << noClass.output();
}

TEST(LiteralExpressions, Errors) {
    struct Case {
        const char16_t* text;
        const char* message;
    };
    // Two adjacent minus signs scan as one decrement token, so --5 is no literal although "- -5"
    // is 5 in the integer table. Integer tokens are reported as <long> whatever their value type,
    // which is why {a 1} complains about '<long>'. The last row shows that the whole text must be
    // used up: after 1 the evaluator wants <eof> and finds another number.
    const Case cases[] = {
        {u"foo", "--> literal expected \n"},
        {u"--5", "--> literal expected \n"},
        {u"", "--> literal expected \n"},
        {u"class", "--> literal expected \n"},
        {u"1 +", "--> literal expected \n"},
        {u")", "--> expected '<ident>', found ')' \n"},
        {u"[1 2]", "--> ',' or ']' expected \n"},
        {u"[1; 2]", "--> expected ',', found ';' \n"},
        {u"{a 1}", "--> expected ':', found '<long>' \n"},
        {u"{a: 1 b: 2}", "--> ',' or '}' expected \n"},
        {u"{1: 2}", "--> expected '<string>', found '<long>' \n"},
        {u"(1 + 2", "--> expected ')', found '<eof>' \n"},
        {u"litexp 1", "--> expected '(', found '<long>' \n"},
        {u"1 ? 2 3", "--> expected ':', found '<long>' \n"},
        {u"defined", "--> expected '<ident>', found '<eof>' \n"},
        {u"defined(x", "--> expected ')', found '<eof>' \n"},
        {u"function int", "--> expected '(', found '<eof>' \n"},
        {u"1 / 0", "--> divide 0 error \n"},
        {u"1 % 0", "--> divide 0 error \n"},
        {u"1l / 0", "--> divide 0 error \n"},
        {u"1e999", "--> real literal out of range \n"},
        {u"1 2", "--> expected '<eof>', found '<long>' \n"},
    };
    for (const Case& c : cases) {
        Evaluation e(c.text);
        EXPECT_FALSE(e.ok) << narrow(c.text);
        // The message is searched for as a part of the output, because the report may carry more
        // text around it.
        EXPECT_NE(e.output().find(c.message), std::string::npos) << narrow(c.text) << "\n"
                                                                 << e.output();
    }
}

TEST(LiteralExpressions, DeepNestingIsRefused) {
    // One opener for each way to nest: parentheses, vectors, unary operators and dictionaries. The
    // space in "- " matters, since repeated minus signs without it would join into decrement
    // tokens and fail for a different reason.
    for (const char16_t* open : {u"(", u"[", u"- ", u"! ", u"{a:"}) {
        std::u16string text;
        for (int i = 0; i < 100000; ++i)
            text += open;
        text += u"1";
        Evaluation e(text.c_str());
        EXPECT_FALSE(e.ok);
        EXPECT_NE(e.output().find("nesting too deep"), std::string::npos) << narrow(open);
    }
}

} // namespace

namespace {

// Random fragments of directives and literal expressions must never crash or hang the
// scanner, the preprocessor or the evaluator.
TEST(LiteralExpressions, SurviveRandomInput) {
    const char16_t* fragments[] = {
        u"#if ",     u"#ifdef ",   u"#ifndef ", u"#elif ",   u"#else ",    u"#endif ",  u"#define ",
        u"#deflit ", u"#literal ", u"#undef ",  u"#defvar ", u"#include ", u"#endsrc ", u"#use ",
        u"#",        u"#(",        u"litexp",   u"defined",  u"X ",        u"Y ",       u"1",
        u"0",        u"2.5",       u"1e999",    u"\"s\"",    u"'c'",       u"null",     u"(",
        u")",        u"[",         u"]",        u"{",        u"}",         u":",        u",",
        u"?",        u"+",         u"-",        u"*",        u"/",         u"%",        u"<<",
        u">>",       u"<",         u">",        u"==",       u"!",         u"~",        u"&&",
        u"||",       u"&",         u"|",        u"^",        u"\n",        u" ",        u"\\",
        u"'",        u"\"",        u"R\"(",     u"/*",
    };
    // The fixed seed and the plain modulo give the same texts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(4711);
    for (int round = 0; round < 400; ++round) {
        std::u16string text;
        // Between 0 and 39 fragments are joined, so the empty text can occur as well.
        size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i)
            text += fragments[rng() % std::size(fragments)];
        // Either outcome is fine: the round passes when construction and destruction come to an
        // end.
        Evaluation e(text.c_str());
        (void)e.ok;
    }
}

} // namespace
