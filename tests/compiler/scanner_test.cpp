/*
 * Reads source text token by token and checks what the scanner delivers: token kinds, strings,
 * number types and values, special characters, error reports and positions. Tok describes an
 * expected token, expectTokens compares a whole source with a list of them, and drain only checks
 * that the end is reached. Further tests cover giving tokens back, nested sources and their
 * limits, and the file reader that decodes UTF-8 beneath the scanner. Random and very large inputs
 * close the set.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vyn/compiler/scanner.h"
#include "vyn/platform/text.h"

namespace {

// What one token must look like. Fields left at their defaults are not checked.
struct Tok {
    VynToken token;
    const char16_t* text = nullptr;
    VynValueType type = VVT_NULL; // for numbers
    uint64_t value = 0;           // for <long>
    double real = 0;              // for <float>
    VynChar ch = 0;               // for special characters
};

// These helpers fill Tok by position, so they depend on the order of its fields; inserting a field
// in the middle would shift the values.
Tok id(const char16_t* text) {
    return {VTK_IDENT, text};
}
Tok str(const char16_t* text) {
    return {VTK_STRING, text};
}
// The value is the raw 64-bit number as scanned, before it is narrowed to the type. 0xFFsl1 is
// thus listed as 0xFF with a signed byte type, although its final value is -1.
Tok num(VynValueType type, uint64_t value) {
    return {VTK_LONG, nullptr, type, value};
}
Tok real(VynValueType type, double value) {
    return {VTK_FLOAT, nullptr, type, 0, value};
}
Tok sp(VynChar ch) {
    return {VTK_SPECIAL, nullptr, VVT_NULL, 0, 0, ch};
}
Tok op(VynToken t) {
    return {t};
}

std::string narrow(const std::u16string& s) {
    return vynToUtf8(s.c_str());
}

// Reads every token up to <eof> (bounded, so that a scanner that never ends fails the
// test instead of hanging it).
std::vector<VynToken> drain(VynScanner& s, size_t limit = 100000) {
    // The closing <eof> is part of the result, so a source with one token yields two entries.
    std::vector<VynToken> out;
    int errors = 0;
    for (size_t i = 0; i < limit; ++i) {
        VynToken t = s.getToken(errors);
        out.push_back(t);
        if (t == VTK_EOF) return out;
    }
    ADD_FAILURE() << "no end of source after " << limit << " tokens";
    return out;
}

// Reads one token for each entry and then demands <eof>, so surplus tokens fail as well as missing
// ones. The scanner may be partly read already; the comparison starts at its next token.
void expectTokens(VynScanner& s, const std::vector<Tok>& expected, const std::string& what) {
    int errors = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Tok& e = expected[i];
        VynToken t = s.getToken(errors);
        SCOPED_TRACE(what + ", token " + std::to_string(i));
        // A failed ASSERT leaves only this function, not the calling test. Stopping here avoids a
        // chain of follow-up failures once the tokens are out of step.
        ASSERT_EQ(t, e.token) << narrow(s.getTokenString());
        if (e.text != nullptr) {
            // Both texts are taken as zero-terminated strings, so the comparison ends at the first
            // zero character.
            EXPECT_EQ(std::u16string(s.getTokenString()), std::u16string(e.text));
        }
        if (e.token == VTK_LONG) {
            EXPECT_EQ(s.getNumberType(), e.type);
            // getULLong gives the bits without regard to the type, which is why the type is
            // checked separately.
            EXPECT_EQ(s.getULLong(), e.value);
        }
        if (e.token == VTK_FLOAT) {
            EXPECT_EQ(s.getNumberType(), e.type);
            EXPECT_EQ(s.getDouble(), e.real);
        }
        if (e.token == VTK_SPECIAL) {
            EXPECT_EQ(s.getChar(), e.ch);
        }
    }
    EXPECT_EQ(s.getToken(errors), VTK_EOF) << what;
}

struct TokenCase {
    // The list leaves out <eof>, which expectTokens checks by itself; an empty list therefore
    // means a source without tokens.
    const char16_t* source;
    std::vector<Tok> tokens;
};

// Operators take the longest match: a<<=b holds one operator, while <- is none and falls apart
// into two special characters. A number without a suffix gets the first type it fits: 0x7FFFFFFF
// is an int, 0x80000000 a long and 0xFFFFFFFFFFFFFFFF an unsigned long. A leading 0 means octal,
// so 017 is 15. A real cannot start with its point: .5 is a special character and the integer 5.
TEST(Scanner, TokensOfSources) {
    // A digit after l gives the size in bytes, and u or s the sign. Size 0 picks the smallest type
    // that holds the value: 200l0 is a byte, 300l0 a short, and 200sl0 a short too because a
    // signed byte ends at 127. Hexadecimal digits may fill the sign bit, so 0xC8sl1 is accepted
    // although decimal 200sl1 is an error below. In 10l3 the 3 is no valid size and becomes a
    // number of its own. Strings join across white space, but not across a comment or after a raw
    // string.
    const TokenCase cases[] = {
        {u"", {}},
        {u"a", {id(u"a")}},
        {u"  a_1 $b\t\n", {id(u"a_1"), id(u"$b")}},
        {u"a<<=b", {id(u"a"), op(VTK_SHL_ASSIGN), id(u"b")}},
        {u"a<-b", {id(u"a"), sp(u'<'), sp(u'-'), id(u"b")}},
        {u"a->b", {id(u"a"), op(VTK_ARROW), id(u"b")}},
        {u"#(1+2)",
         {op(VTK_LITEXP), sp(u'('), num(VVT_INT, 1), sp(u'+'), num(VVT_INT, 2), sp(u')')}},
        {u"# x", {sp(u'#'), id(u"x")}},
        {u"<= == != >= << >> && || ++ --",
         {op(VTK_LE), op(VTK_EQ), op(VTK_NE), op(VTK_GE), op(VTK_SHL), op(VTK_SHR), op(VTK_AND),
          op(VTK_OR), op(VTK_INC), op(VTK_DEC)}},
        {u"+= -= *= /= %= &= |= ^= ~= <<= >>= :: -> ...",
         {op(VTK_ADD_ASSIGN), op(VTK_SUB_ASSIGN), op(VTK_MUL_ASSIGN), op(VTK_DIV_ASSIGN),
          op(VTK_REM_ASSIGN), op(VTK_AND_ASSIGN), op(VTK_OR_ASSIGN), op(VTK_XOR_ASSIGN),
          op(VTK_NOT_ASSIGN), op(VTK_SHL_ASSIGN), op(VTK_SHR_ASSIGN), op(VTK_SCOPE), op(VTK_ARROW),
          op(VTK_ELLIPSIS)}},
        {u"! % & * + - . / : < = > ^ | ~ ; ? , ( ) [ ] { }",
         {sp(u'!'), sp(u'%'), sp(u'&'), sp(u'*'), sp(u'+'), sp(u'-'), sp(u'.'), sp(u'/'),
          sp(u':'), sp(u'<'), sp(u'='), sp(u'>'), sp(u'^'), sp(u'|'), sp(u'~'), sp(u';'),
          sp(u'?'), sp(u','), sp(u'('), sp(u')'), sp(u'['), sp(u']'), sp(u'{'), sp(u'}')}},
        {u"class static if else while return for break continue do switch case default new delete",
         {op(VTK_CLASS), op(VTK_STATIC), op(VTK_IF), op(VTK_ELSE), op(VTK_WHILE), op(VTK_RETURN),
          op(VTK_FOR), op(VTK_BREAK), op(VTK_CONTINUE), op(VTK_DO), op(VTK_SWITCH), op(VTK_CASE),
          op(VTK_DEFAULT), op(VTK_NEW), op(VTK_DELETE)}},
        {u"try catch throw var function operator public protected private void null auto litexp "
         u"TRON TROFF TRSTEP",
         {op(VTK_TRY), op(VTK_CATCH), op(VTK_THROW), op(VTK_VAR), op(VTK_FUNCTION),
          op(VTK_OPERATOR), op(VTK_PUBLIC), op(VTK_PROTECTED), op(VTK_PRIVATE), op(VTK_VOID),
          op(VTK_NULL), op(VTK_AUTO), op(VTK_LITEXP), op(VTK_TRON), op(VTK_TROFF), op(VTK_TRSTEP)}},
        // Keywords are case-sensitive; type names and eval are plain identifiers.
        {u"Class int string eval tron",
         {id(u"Class"), id(u"int"), id(u"string"), id(u"eval"), id(u"tron")}},
        // Comments of every kind, and an unterminated one that ends with the source.
        {u"a // x\nb /* y\n */ c @ z\nd #! w\ne /* open",
         {id(u"a"), id(u"b"), id(u"c"), id(u"d"), id(u"e")}},
        {u"/*/ a */ b /**/ c", {id(u"b"), id(u"c")}},
        // A backslash before a line feed is white space; before anything else it is a token.
        {u"a\\\nb \\x", {id(u"a"), id(u"b"), sp(u'\\'), id(u"x")}},
        // Letters of any script.
        {u"gr\u00f6\u00dfe \u00c9t\u00e9 \u03a9mega",
         {id(u"gr\u00f6\u00dfe"), id(u"\u00c9t\u00e9"), id(u"\u03a9mega")}},
        // Integers, their separators and their types.
        {u"0 7 1'000'000 0x7FFFFFFF 0x80000000 0xFFFFFFFFFFFFFFFF 0x1'F 017 0b101 0B1'1",
         {num(VVT_INT, 0), num(VVT_INT, 7), num(VVT_INT, 1000000), num(VVT_INT, 0x7FFFFFFF),
          num(VVT_LONG, 0x80000000), num(VVT_ULONG, 0xFFFFFFFFFFFFFFFF), num(VVT_INT, 31),
          num(VVT_INT, 15), num(VVT_INT, 5), num(VVT_INT, 3)}},
        {u"2147483648 9223372036854775807 9223372036854775808",
         {num(VVT_LONG, 2147483648), num(VVT_LONG, 9223372036854775807),
          num(VVT_ULONG, 9223372036854775808u)}},
        // Suffixes.
        {u"10u 10ul 10ul2 10ull 10s 10sl4 10l 10l1 10ll 10lu 10l4s 10UL 4294967296u 2147483648s",
         {num(VVT_UINT, 10), num(VVT_ULONG, 10), num(VVT_USHORT, 10), num(VVT_ULONG, 10),
          num(VVT_INT, 10), num(VVT_INT, 10), num(VVT_LONG, 10), num(VVT_SBYTE, 10),
          num(VVT_LONG, 10), num(VVT_ULONG, 10), num(VVT_INT, 10), num(VVT_ULONG, 10),
          num(VVT_ULONG, 4294967296), num(VVT_LONG, 2147483648)}},
        {u"300l0 200l0 100sl0 200sl0 0xFFsl1 0xC8sl1 255l1 128l1 40000l2 3000000000l4",
         {num(VVT_SHORT, 300), num(VVT_BYTE, 200), num(VVT_SBYTE, 100), num(VVT_SHORT, 200),
          num(VVT_SBYTE, 0xFF), num(VVT_SBYTE, 0xC8), num(VVT_BYTE, 255), num(VVT_BYTE, 128),
          num(VVT_USHORT, 40000), num(VVT_UINT, 3000000000)}},
        // A suffix letter that does not fit starts the next token.
        {u"10us 10l3", {num(VVT_UINT, 10), id(u"s"), num(VVT_LONG, 10), num(VVT_INT, 3)}},
        // Reals.
        {u"1.5 1.5f 2e3 2E+3 1e-2l .5 1. 1..",
         {real(VVT_DOUBLE, 1.5), real(VVT_FLOAT, 1.5), real(VVT_DOUBLE, 2000),
          real(VVT_DOUBLE, 2000), real(VVT_DOUBLE, 0.01), sp(u'.'), num(VVT_INT, 5),
          real(VVT_DOUBLE, 1), real(VVT_DOUBLE, 1), sp(u'.')}},
        // Character literals.
        {u"'a' '\\x41' '\\n' '\\'' '\\\\' '\\101' '\\0' '\u00e9'",
         {num(VVT_INT, 'a'), num(VVT_INT, 65), num(VVT_INT, 10), num(VVT_INT, '\''),
          num(VVT_INT, '\\'), num(VVT_INT, 65), num(VVT_INT, 0), num(VVT_INT, 0xE9)}},
        // String literals: escapes, joining, and what is not joined.
        {u"\"a\\tb\\\"c\\\\\"", {str(u"a\tb\"c\\")}},
        {u"\"\\a\\b\\f\\n\\r\\t\\v\\q\"", {str(u"\a\b\f\n\r\t\vq")}},
        {u"\"ab\" \n\t \"cd\"", {str(u"abcd")}},
        {u"\"ab\" /* c */ \"cd\"", {str(u"ab"), str(u"cd")}},
        {u"\"ab\" \\\n \"cd\"", {str(u"abcd")}},
        {u"\"a\\0c\"", {str(u"a")}},
        {u"\"\\0b1\"", {str(u"\x01")}},
        {u"\"\\x41\\u00e9\\101z\"", {str(u"A\u00e9Az")}},
        {u"\"line\\\ncontinued\"", {str(u"linecontinued")}},
        {u"\"two\nlines\"", {str(u"two\nlines")}},
        // Every line ends with a line feed, the last one too.
        {u"\"unterminated", {str(u"unterminated\n")}},
        {u"\"\" x", {str(u""), id(u"x")}},
        {u"\"a\" \\x", {str(u"a"), sp(u'\\'), id(u"x")}},
        // Raw strings.
        {u"R\"(a\\n\"b)\"", {str(u"a\\n\"b")}},
        {u"R\"x(a)\"b)x\" R\"(\n)\"", {str(u"a)\"b"), str(u"\n")}},
        {u"R\"(a)\" \"b\"", {str(u"a"), str(u"b")}},
        {u"R Rx R1", {id(u"R"), id(u"Rx"), id(u"R1")}},
        // __LINE__ and __FILE__.
        {u"1.5\n\n__LINE__ __FILE__", {real(VVT_DOUBLE, 1.5), num(VVT_INT, 3), str(u"t")}},
    };
    for (const TokenCase& c : cases) {
        // The name t is not arbitrary: the last row expects __FILE__ to yield it.
        VynScanner s(c.source, u"t");
        expectTokens(s, c.tokens, narrow(c.source));
    }
}

struct ErrorCase {
    const char16_t* source;
    const char16_t* message; // the message part of the report
};

TEST(Scanner, ScanningErrors) {
    // The range rows lie beyond what the suffix allows: 300 against 255, 200 against 127, 70000
    // against 65535 and 5000000000 against 4294967295. 18446744073709551616 is 2 to the power 64,
    // one more than 64 bits hold. 1e39f is too large for a float, though a double could hold it,
    // and 1e400 is too large for a double. A leading 0 announces octal digits, so 09 is malformed.
    const ErrorCase cases[] = {
        {u"..b", u"invalid token .."},
        {u"1''0", u"invalid quoted number literal"},
        {u"300l1", u"integer literal out of range"},
        {u"200sl1", u"integer literal out of range"},
        {u"70000l2", u"integer literal out of range"},
        {u"5000000000l4", u"integer literal out of range"},
        {u"9223372036854775808s", u"integer literal out of range"},
        {u"18446744073709551616", u"integer literal out of range"},
        {u"99999999999999999999999999999999", u"integer literal out of range"},
        {u"1e39f", u"real literal out of range"},
        {u"1e400", u"real literal out of range"},
        {u"1e", u"invalid number literal"},
        {u"09", u"invalid number literal"},
        {u"0b", u"invalid number literal"},
        {u"0b102", u"invalid number literal"},
        {u"0x", u"invalid number literal"},
        {u"0xg", u"invalid number literal"},
        {u"'ab'", u"closing single quote expected"},
        {u"'", u"closing single quote expected"},
        {u"'a", u"closing single quote expected"},
        {u"'\\", u"closing single quote expected"},
        {u"'\\x'", u"number literal expected"},
        {u"'\\1.5'", u"number literal expected"},
        {u"'\\x1234567890123456789'", u"number literal expected"},
        {u"\"\\08\"", u"number literal expected"},
        {u"R\"x a)x\"", u"invalid raw string literal"},
        {u"R\"x", u"invalid raw string literal"},
        {u"R\"(abc", u"unexpected EOF in raw string literal"},
        {u"R\"ab(x)a\"", u"unexpected EOF in raw string literal"},
    };
    for (const ErrorCase& c : cases) {
        VynScanner s(c.source, u"t");
        int errors = 0;
        VynToken t = s.getToken(errors);
        // The error has to be the first token read, so each source begins with its fault.
        ASSERT_EQ(t, VTK_ERROR) << narrow(c.source);
        // The comparison stops before the position number and the echoed line, which differ from
        // row to row; the next test checks a full report.
        std::u16string prefix = std::u16string(u"--> ") + c.message + u" \nin t line 1 pos ";
        EXPECT_EQ(std::u16string(s.getTokenString()).substr(0, prefix.size()), prefix)
            << narrow(c.source);
        // Whatever follows the error, the scanner still comes to an end.
        drain(s);
    }
}

TEST(Scanner, ErrorReportNamesSourceLineAndPosition) {
    VynScanner s(u"x\na..b c\n", u"file.vyn");
    int errors = 0;
    EXPECT_EQ(s.getToken(errors), VTK_IDENT);
    EXPECT_EQ(s.getToken(errors), VTK_IDENT);
    EXPECT_EQ(s.getToken(errors), VTK_ERROR);
    // The position includes the character read ahead: after a and two points the scanner has also
    // taken b, which makes 4. The report repeats the line with its line feed and then adds
    // another.
    EXPECT_EQ(std::u16string(s.getTokenString()),
              u"--> invalid token .. \nin file.vyn line 2 pos 4 \na..b c\n\n");

    // The compiler's own messages take the same form.
    EXPECT_EQ(s.getToken(errors), VTK_IDENT);
    // The percent sign must come through unchanged, so the message may not be treated as a format
    // string. The b has been read by now, and the space behind it is the look-ahead at position 5.
    EXPECT_EQ(s.parseError(u"50% done"), VTK_ERROR);
    EXPECT_EQ(std::u16string(s.getTokenString()),
              u"--> 50% done \nin file.vyn line 2 pos 5 \na..b c\n\n");

    // With no name and nothing read yet, the report still has its full form, with an empty name
    // and zeros.
    VynScanner unnamed(u"", nullptr);
    unnamed.parseError(u"m");
    EXPECT_EQ(std::u16string(unnamed.getTokenString()), u"--> m \nin  line 0 pos 0 \n\n");
}

TEST(Scanner, NumberValuesAndTypedGetters) {
    struct Case {
        const char16_t* source;
        VynValueType type;
        int64_t asLong;
    };
    // Here the value is narrowed to its type: 0xC8sl1 has the bits of 200, which as a signed byte
    // is 200 - 256 = -56. The same digits give different results with another suffix: 0xFFFFFFFFs
    // does not fit an int and becomes the long 4294967295, while 0xFFFFFFFFsl4 is forced into an
    // int and gives -1.
    const Case cases[] = {
        {u"0xFFsl1", VVT_SBYTE, -1},     {u"0xC8sl1", VVT_SBYTE, -56},
        {u"200ul1", VVT_BYTE, 200},      {u"0xFFFFsl2", VVT_SHORT, -1},
        {u"65535l2", VVT_USHORT, 65535}, {u"0xFFFFFFFFs", VVT_LONG, 0xFFFFFFFF},
        {u"0xFFFFFFFFsl4", VVT_INT, -1}, {u"4000000000", VVT_LONG, 4000000000},
        {u"'z'", VVT_INT, 'z'},
    };
    for (const Case& c : cases) {
        VynScanner s(c.source, u"t");
        int errors = 0;
        ASSERT_EQ(s.getToken(errors), VTK_LONG) << narrow(c.source);
        VynValue v = s.getNumberValue();
        EXPECT_EQ(v.getType(), c.type) << narrow(c.source);
        EXPECT_EQ(v.asLong(), c.asLong) << narrow(c.source);
    }

    VynScanner s(u"0x1234567890ABCDEF 2.5f 3.25", u"t");
    int errors = 0;
    ASSERT_EQ(s.getToken(errors), VTK_LONG);
    // The narrow getters cut the number down to its low bits without an error: the last byte is
    // 0xEF, the last two are 0xCDEF, and the signed forms read the same bits as negative numbers.
    EXPECT_EQ(s.getByte(), 0xEF);
    EXPECT_EQ(s.getSByte(), static_cast<int8_t>(0xEF));
    EXPECT_EQ(s.getUShort(), 0xCDEF);
    EXPECT_EQ(s.getShort(), static_cast<int16_t>(0xCDEF));
    EXPECT_EQ(s.getULong(), 0x90ABCDEFu);
    EXPECT_EQ(s.getLong(), static_cast<int32_t>(0x90ABCDEF));
    EXPECT_EQ(s.getULLong(), 0x1234567890ABCDEFull);
    EXPECT_EQ(s.getLLong(), 0x1234567890ABCDEFll);
    ASSERT_EQ(s.getToken(errors), VTK_FLOAT);
    EXPECT_EQ(s.getNumberValue().getType(), VVT_FLOAT);
    EXPECT_EQ(static_cast<float>(s.getNumberValue()), 2.5f);
    ASSERT_EQ(s.getToken(errors), VTK_FLOAT);
    EXPECT_EQ(s.getNumberValue().getType(), VVT_DOUBLE);
    EXPECT_EQ(s.getNumberValue().asDouble(), 3.25);

    // A character literal's character, and none for a numeric escape.
    VynScanner chars(u"'q' '\\x71'", u"t");
    ASSERT_EQ(chars.getToken(errors), VTK_LONG);
    EXPECT_EQ(chars.getChar(), u'q');
    ASSERT_EQ(chars.getToken(errors), VTK_LONG);
    EXPECT_EQ(chars.getChar(), 0);
    EXPECT_EQ(chars.getULLong(), 0x71u);
}

TEST(Scanner, TokenNames) {
    VynScanner s(u"; ", u"t");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_NOTOKEN)), u"<notoken>");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_FLOAT)), u"<float>");
    // The token has a name although the scanner itself reads the word eval as an ordinary
    // identifier.
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_EVAL)), u"eval");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_PRIVATE)), u"private");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_AUTO)), u"auto");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_OR_ASSIGN)), u"|=");
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_LITEXP)), u"litexp");
    // Values just outside the range of tokens, above and below, must give a fixed text and not an
    // access outside the name table.
    EXPECT_EQ(std::u16string(s.getTokenName(static_cast<VynToken>(64))), u"invalid token");
    EXPECT_EQ(std::u16string(s.getTokenName(static_cast<VynToken>(-1))), u"invalid token");
    // Before a special character has been read the name is the general one; afterwards, as the
    // last check shows, it is the character itself.
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_SPECIAL)), u"special character");
    int errors = 0;
    ASSERT_EQ(s.getToken(errors), VTK_SPECIAL);
    EXPECT_EQ(std::u16string(s.getTokenName(VTK_SPECIAL)), u";");
}

TEST(Scanner, PushBackOrders) {
    int errors = 0;
    VynScanner none(u"a", u"t");
    // With no token read there is nothing to give back, and back says so by returning false.
    EXPECT_FALSE(none.back()); // nothing read yet

    // back(false) twice: the tokens come back in reverse order of saving.
    VynScanner s(u"a b c", u"t");
    s.getToken(errors);
    // back(false) puts the current token at the head of the queue. With a queued, giving back b
    // the same way makes the queue b, a, and c follows from the source.
    EXPECT_TRUE(s.back(false));
    // The second argument makes getToken skip the queue; without it this call would just return a
    // again.
    s.getToken(errors, true); // b, read past the queue
    EXPECT_TRUE(s.back(false));
    expectTokens(s, {id(u"b"), id(u"a"), id(u"c")}, "reverse order");

    // Number types come back with their tokens.
    VynScanner r(u"1.5 7", u"t");
    r.getToken(errors);
    r.back(false);
    r.getToken(errors, true);
    // back(true) puts the token behind those already queued, so 1.5 comes first and 7 second. Each
    // must bring its own type and value, because the scanner's current number was overwritten in
    // between.
    r.back(true);
    expectTokens(r, {real(VVT_DOUBLE, 1.5), num(VVT_INT, 7)}, "number values restored");

    // back(false), a fresh read, back(true): the first saved token comes first.
    for (bool included : {false, true}) {
        VynScanner t(included ? u"outer" : u"a b c", u"o");
        // The included text is pushed before anything is read, so outer comes last, after the
        // included source has ended.
        if (included) t.push(u"a b c", u"inc");
        ASSERT_EQ(t.getToken(errors), VTK_IDENT); // a
        t.back(false);
        ASSERT_EQ(t.getToken(errors, true), VTK_IDENT); // b, read past the queue
        EXPECT_EQ(std::u16string(t.getTokenString()), u"b");
        t.back(true);
        if (included)
            expectTokens(t, {id(u"a"), id(u"b"), id(u"c"), id(u"outer")}, "included");
        else
            expectTokens(t, {id(u"a"), id(u"b"), id(u"c")}, "plain");
    }
}

TEST(Scanner, PushBackSurvivesTheEndOfAnIncludedSource) {
    int errors = 0;
    VynScanner s(u"y", u"main");
    s.push(u"x", u"inc");
    ASSERT_EQ(s.getToken(errors), VTK_IDENT); // x, the last token of the include
    s.back(false);
    // The fresh read ends the include; the token it held is still due.
    ASSERT_EQ(s.getToken(errors, true), VTK_IDENT);
    EXPECT_EQ(std::u16string(s.getTokenString()), u"y");
    // x was queued first and y is put behind it, so the original order returns.
    s.back(true);
    expectTokens(s, {id(u"x"), id(u"y")}, "queue moved to the includer");
}

TEST(Scanner, IncludedSourcesReportThemselves) {
    int errors = 0;
    VynScanner s(u"before\n\n\nafter __FILE__", u"main.vyn");
    ASSERT_EQ(s.getToken(errors), VTK_IDENT);
    EXPECT_TRUE(s.push(u"\ninside __FILE__ __LINE__", u"inc.vyn"));
    EXPECT_EQ(s.getIncludeDepth(), 1);
    ASSERT_EQ(s.getToken(errors), VTK_IDENT);
    EXPECT_EQ(std::u16string(s.getSourceName()), u"inc.vyn");
    EXPECT_EQ(s.getLineNumber(), 2);
    // The list runs across the end of the include without an <eof> in between, and __FILE__
    // changes back with it.
    expectTokens(s, {str(u"inc.vyn"), num(VVT_INT, 2), id(u"after"), str(u"main.vyn")}, "include");
    EXPECT_EQ(s.getIncludeDepth(), 0);
    EXPECT_EQ(std::u16string(s.getSourceName()), u"main.vyn");
    EXPECT_EQ(s.getLineNumber(), 4);
}

TEST(Scanner, FunctionNameComesFromTheOutermostScanner) {
    VynScanner s(u"__func__", u"main");
    s.setFunctionName(u"main");
    s.push(u"__func__", u"inc");
    // The first token comes from the included source, which was given no function name itself, and
    // the second from the main one.
    expectTokens(s, {str(u"main"), str(u"main")}, "__func__");
    s.setFunctionName(u"");
    VynScanner empty(u"__func__", u"t");
    expectTokens(empty, {str(u"")}, "outside a function");
}

TEST(Scanner, IncludeDepthIsBounded) {
    VynScanner s(u"", u"main");
    for (int i = 0; i < kVynMaxIncludeDepth; ++i)
        ASSERT_TRUE(s.push(u"x", u"inc"));
    // The stack is full: the push is refused by its return value, and the sources already stacked
    // stay readable.
    EXPECT_FALSE(s.push(u"x", u"inc"));
    // A refused stream is closed by the scanner, like an accepted one.
    EXPECT_FALSE(s.push(std::tmpfile(), u"f"));
    // Each accepted source gives one x, the main source is empty, and a single <eof> closes it
    // all. The refused pushes add nothing.
    EXPECT_EQ(drain(s).size(), static_cast<size_t>(kVynMaxIncludeDepth + 1));
}

TEST(Scanner, EndSourceEndsTheInnermostSource) {
    int errors = 0;
    VynScanner s(u"a b", u"main");
    ASSERT_EQ(s.getToken(errors), VTK_IDENT);
    s.push(u"x y z", u"inc");
    ASSERT_EQ(s.getToken(errors), VTK_IDENT);
    // x is waiting in the queue when the source is ended. It must vanish together with y and z, so
    // that b is the next token.
    s.back();
    s.endSource();
    // Ending the source also replaces the current token, so a caller looking at it sees <eof> and
    // not the old x.
    EXPECT_EQ(s.getCurrentToken(), VTK_EOF);
    expectTokens(s, {id(u"b")}, "after endSource");
}

// --- the file reader ---------------------------------------------------------------

std::FILE* fileWith(const std::string& bytes) {
    // A tmpfile is opened in binary mode, so carriage returns reach the reader unchanged. The
    // rewind is needed because writing leaves the position at the end. The stream is not closed
    // here but passes to whoever reads it.
    std::FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    return fp;
}

// Decodes a whole byte string one character at a time. The loop has a generous bound, so that a
// reader which does not report its end fails the test instead of hanging it.
std::u16string readAll(const std::string& bytes) {
    VynFileCharReader r(fileWith(bytes));
    std::u16string out;
    for (size_t i = 0; i < bytes.size() * 2 + 4; ++i) {
        VynChar c = r.nextChar();
        if (c == VynCharReader::kEnd) return out;
        out += c;
    }
    ADD_FAILURE() << "reader did not end";
    return out;
}

TEST(FileCharReader, DecodesUtf8) {
    struct Case {
        std::string bytes;
        std::u16string chars;
    };
    // A sequence that starts well and breaks off gives one replacement character, as \xEF\xBB
    // does. Bytes that cannot belong together give one each: \xED may not be followed by \xA0, so
    // the three bytes of an encoded surrogate give three. Some literals are split in two because a
    // hexadecimal escape would otherwise swallow the letters a and b after it. The row with a zero
    // byte needs its length, or the string would end there.
    const Case cases[] = {
        {"", u""},
        {"ab", u"ab"},
        {"\xEF\xBB\xBF"
         "ab",
         u"ab"},                       // a leading byte-order mark is skipped
        {"a\xEF\xBB\xBF", u"a\uFEFF"}, // elsewhere it is a character
        {"\xEF\xBB", u"\uFFFD"},       // a cut-off mark is ill-formed
        {"\xEF"
         "a",
         u"\uFFFDa"},
        {"a\r\nb\rc\r", u"a\nb\rc\r"}, // "\r\n" reads as "\n"
        {"\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // a surrogate pair
        {"\xC3", u"\uFFFD"},                 // cut off by the end
        {"\xC3"
         "a",
         u"\uFFFDa"},
        {"\x80\xBF", u"\uFFFD\uFFFD"},           // stray continuation bytes
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xEF\xBF\xBF", u"\uFFFD"}, // U+FFFF would end the source
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAll(c.bytes), c.chars) << c.bytes;
}

// readLine takes plain ASCII runs from its read-ahead block in one piece: it must give
// the lines that the character-by-character reading gives, wherever a block ends.
TEST(FileCharReader, ReadsLinesAsCharactersRead) {
    // One byte fewer than the block, so that the next byte is the last one to fit: in the first
    // split row \r ends the first block and \n begins the second. A change of the reader's block
    // size must be followed here, or the split cases would no longer be split.
    const std::string block(4095, 'x'); // the reader's block holds 4096 bytes
    const std::string cases[] = {
        "",
        "one\ntwo\n",
        "no line feed at the end",
        "\n\n\r\n",
        "a\r\nb\rc\r",
        block + "\r\n" + "next",                  // "\r\n" split by the block's end
        block + "\xC3\xA9" + "after",             // a character split by the block's end
        block + "x" + block + "x" + block + "\n", // one line over several blocks
        std::string("nul\0in\0line\n\0", 13),
        "\xEF\xBB\xBF" + block + "\xF0\x9F\x98\x80\xFF\n",
    };
    for (const std::string& bytes : cases) {
        // The list starts with one empty line, and each line feed opens another. A text ending in
        // a line feed therefore has an empty last line, and an empty file has one line, just as
        // readLine delivers them.
        std::vector<std::u16string> expected(1);
        for (VynChar c : readAll(bytes)) {
            if (c == u'\n')
                expected.emplace_back();
            else
                expected.back() += c;
        }
        VynFileCharReader r(fileWith(bytes));
        std::vector<std::u16string> lines;
        for (;;) {
            VynCharBuffer line(50, 0);
            // readLine returns what ended the line, a line feed or the end mark, and does not
            // store it in the buffer.
            VynChar end = r.readLine(line);
            // The line is kept before the end is tested, since the text after the last line feed
            // arrives together with the end mark. The size is passed because a line may contain
            // zero characters.
            lines.emplace_back(line.data(), line.size());
            if (end == VynCharReader::kEnd) break;
            ASSERT_EQ(end, u'\n');
            // There can be at most one more line than there are bytes, so a larger number means
            // the reader is stuck.
            ASSERT_LT(lines.size(), bytes.size() + 2) << "reader did not end";
        }
        EXPECT_EQ(lines, expected) << bytes.substr(0, 40);
    }
}

TEST(Scanner, ReadsFilesLikeText) {
    std::FILE* fp = fileWith("\xEF\xBB\xBF"
                             "gr\xC3\xB6\xC3\x9F"
                             "e = \"\xE2\x82\xAC\";\r\n// end\r\n");
    VynScanner s(fp, nullptr);
    expectTokens(s, {id(u"gr\u00f6\u00dfe"), sp(u'='), str(u"\u20ac"), sp(u';')}, "file");
    EXPECT_EQ(s.getLineNumber(), 3);

    // A NUL is a special character of its own.
    VynScanner nul(fileWith(std::string("a\0b", 3)), nullptr);
    int errors = 0;
    ASSERT_EQ(nul.getToken(errors), VTK_IDENT);
    ASSERT_EQ(nul.getToken(errors), VTK_SPECIAL);
    EXPECT_EQ(nul.getChar(), 0);
    EXPECT_EQ(std::u16string(nul.getTokenName(VTK_SPECIAL)), u"special character");
    expectTokens(nul, {id(u"b")}, "after NUL");
}

TEST(Scanner, LinesAndPositions) {
    VynScanner s(u"ab cd\n\nef", u"t");
    int errors = 0;
    // Lines are read on demand, so before the first token the number is still 0.
    EXPECT_EQ(s.getLineNumber(), 0);
    s.getToken(errors);
    EXPECT_EQ(s.getLineNumber(), 1);
    EXPECT_EQ(std::u16string(s.getLine()), u"ab cd\n");
    s.getToken(errors);
    EXPECT_EQ(s.getLinePos(), 6u); // the line feed that ended cd waits in the look-ahead
    s.getToken(errors);
    // The empty second line is counted although it holds no token.
    EXPECT_EQ(s.getLineNumber(), 3);
    // The source has no final line feed; the scanner supplies one, so that a line looks the same
    // wherever it stands.
    EXPECT_EQ(std::u16string(s.getLine()), u"ef\n");
}

// Random text must never crash, hang or read out of bounds.
TEST(Scanner, SurvivesRandomInput) {
    std::mt19937 rng(12345);
    // Quotes, backslashes and comment signs are included to leave constructs open. The two
    // surrogates are picked separately, so they will often stand alone.
    const char16_t alphabet[] =
        u"abR_$019xXbBeElLsSuUfF'\"\\\n\t ()[]{}#!@/*+-.<>=&|^~%:;,?\u00e9\xD800\xDC00\uFFFF";
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        size_t n = rng() % 200;
        for (size_t i = 0; i < n; ++i)
            text += alphabet[rng() % (std::size(alphabet) - 1)];
        VynScanner s(text.c_str(), u"r");
        // drain gets a limit that grows with the text, so a scanner that returns tokens without
        // advancing is reported as a failure.
        drain(s, text.size() * 2 + 8);

        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(rng() % 256);
        // Random bytes go through the file reader as well, so ill-formed UTF-8 is decoded and
        // scanned in one pass.
        VynScanner f(fileWith(bytes), u"");
        drain(f, bytes.size() * 2 + 8);
    }
}

TEST(Scanner, HugeInputs) {
    // 5000 digits go far beyond 64 bits and must end in an error token, without wrapping round to
    // a small number.
    std::u16string digits(5000, u'9');
    VynScanner big(digits.c_str(), u"t");
    int errors = 0;
    EXPECT_EQ(big.getToken(errors), VTK_ERROR);

    // The same length after the decimal point is harmless: the value stays near 1.56, so the
    // number is accepted and merely rounded.
    std::u16string reals = u"1." + std::u16string(5000, u'5');
    VynScanner r(reals.c_str(), u"t");
    EXPECT_EQ(r.getToken(errors), VTK_FLOAT);

    std::u16string line(100000, u'x');
    VynScanner l(line.c_str(), u"t");
    ASSERT_EQ(l.getToken(errors), VTK_IDENT);
    // The identifier comes back in full length, so the token buffer has to grow with it and may
    // not cut it off.
    EXPECT_EQ(std::u16string(l.getTokenString()).size(), line.size());
}

} // namespace
