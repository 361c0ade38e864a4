/*
 * Checks the text layer: conversion between UTF-8 and UTF-16, case mapping, character classes,
 * caseless comparison and the guard that fixes number formatting. Table-driven tests wrap each
 * case in SCOPED_TRACE, so a failed EXPECT names its case and the loop goes on with the next. The
 * length functions get the same input as the converters, which keeps predicted size and produced
 * text in step. Two tests skip themselves without a Unicode ctype locale, and those that change
 * the process locale put it back at the end.
 */
#include "vyn/platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Both strings carry their own length, so a case can hold a zero in the middle: embeddedZero
// passes an explicit 3, because a plain literal would stop after the a.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Well-formed text converts both ways without loss.
const Utf8Case kRoundTrips[] = {
    {"ascii", "hello", u"hello"},
    {"empty", "", u""},
    {"latin", "caf\xC3\xA9", u"caf\u00E9"},
    {"threeByte", "\xE2\x82\xAC 1", u"\u20AC 1"},
    {"greekCyrillic", "\xCE\xB1\xD0\x96", u"\u03B1\u0416"},
    {"nonBmp", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
    {"highestPoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"embeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(TextUtf8, RoundTrips) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vynFromUtf8(c.utf8.data(), c.utf8.size()), c.utf16);
        EXPECT_EQ(vynToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
        // Lengths count code units, not characters: nonBmp is 5 bytes (4 for U+1F600, 1 for the !)
        // but 3 UTF-16 units, since U+1F600 needs a surrogate pair.
        EXPECT_EQ(vynUtf16Length(c.utf8.data(), c.utf8.size()), c.utf16.size());
        EXPECT_EQ(vynUtf8Length(c.utf16.data(), c.utf16.size()), c.utf8.size());
    }
    EXPECT_EQ(vynToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(vynFromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
}

// Ill-formed input decodes to U+FFFD, one per maximal ill-formed subpart, and the
// decoder resumes at the byte that broke a sequence.
TEST(TextUtf8, InvalidInputBecomesReplacement) {
    // The number of U+FFFD depends on where a sequence stops being possible. E2 82 is a valid
    // start of a three-byte character, so cut short it gives one. After E0 the next byte must be
    // A0 to BF, so E0 80 AF breaks at once and gives three. ED A0 and F4 90 break at their second
    // byte in the same way.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string expected;
    } cases[] = {
        {"loneContinuation", "a\x80z", u"a\uFFFDz"},
        {"invalidLead", "\xFF\xFE", u"\uFFFD\uFFFD"},
        {"overlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"aboveMax", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
        {"truncatedBeforeAscii", "\xE2\x82x", u"\uFFFDx"},
        {"truncatedFourByte", "\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vynFromUtf8(c.utf8.data(), c.utf8.size()), c.expected);
        EXPECT_EQ(vynUtf16Length(c.utf8.data(), c.utf8.size()), c.expected.size());
    }
}

TEST(TextUtf8, UnpairedSurrogatesEncodeAsReplacement) {
    // U+FFFD is EF BF BD in UTF-8, so an unpaired unit becomes three bytes: loneHigh is 3 units
    // and 5 bytes. A low surrogate before a high one is no pair and gives two replacements.
    const struct {
        const char* name;
        std::u16string utf16;
        std::string expected;
    } cases[] = {
        {"loneHigh", u"a\xD83Dz", "a\xEF\xBF\xBDz"},
        {"loneLow", u"\xDE00", "\xEF\xBF\xBD"},
        {"highAtEnd", u"x\xD83D", "x\xEF\xBF\xBD"},
        {"reversedPair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vynToUtf8(c.utf16.data(), c.utf16.size()), c.expected);
        EXPECT_EQ(vynUtf8Length(c.utf16.data(), c.utf16.size()), c.expected.size());
    }
}

// A null pointer wins over the length: the 5 must not make the functions read anything.
TEST(TextUtf8, NullCountsAsEmpty) {
    EXPECT_EQ(vynToUtf8(nullptr), "");
    EXPECT_EQ(vynToUtf8(nullptr, 5), "");
    EXPECT_EQ(vynFromUtf8(nullptr), u"");
    EXPECT_EQ(vynFromUtf8(nullptr, 5), u"");
}

// Conversion does not depend on the process locale (the "C" locale knows no UTF-8).
TEST(TextUtf8, IndependentOfProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(vynFromUtf8("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(vynToUtf8(u"\u00E9"), "\xC3\xA9");
    std::setlocale(LC_ALL, saved.c_str());
}

struct CaseMapping {
    const char* name;
    VynChar lower;
    VynChar upper;
};

const CaseMapping kCasePairs[] = {
    {"ascii", u'a', u'A'},
    {"eAcute", u'\u00E9', u'\u00C9'},
    {"greekAlpha", u'\u03B1', u'\u0391'},
    {"greekOmega", u'\u03C9', u'\u03A9'},
    {"cyrillicZhe", u'\u0436', u'\u0416'},
    {"cyrillicYa", u'\u044F', u'\u042F'},
};

TEST(TextCase, MapsLettersOfEveryScript) {
    if (!vynHasUnicodeCType()) GTEST_SKIP() << "no Unicode ctype locale on this system";
    for (const auto& c : kCasePairs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vynToUpper(c.lower), c.upper);
        EXPECT_EQ(vynToLower(c.upper), c.lower);
        EXPECT_TRUE(vynIsAlpha(c.lower));
        EXPECT_TRUE(vynIsLower(c.lower));
        EXPECT_TRUE(vynIsUpper(c.upper));
        EXPECT_FALSE(vynIsUpper(c.lower));
    }
    // CJK ideographs are letters without case.
    EXPECT_TRUE(vynIsAlpha(u'\u4E2D'));
    EXPECT_EQ(vynToUpper(u'\u4E2D'), u'\u4E2D');
}

TEST(TextCase, LeavesNonLettersAndSurrogatesAlone) {
    // Half of a surrogate pair has no case of its own, and mapping it would corrupt the character
    // it belongs to.
    const VynChar units[] = {u'1', u'-', u' ', 0, u'\xD83D', u'\xDE00', u'\uFFFD'};
    for (VynChar c : units) {
        EXPECT_EQ(vynToUpper(c), c);
        EXPECT_EQ(vynToLower(c), c);
    }
    EXPECT_FALSE(vynIsAlpha(u'\xD83D'));
    EXPECT_FALSE(vynIsPrint(u'\xDE00'));
}

TEST(TextClassify, AsciiClasses) {
    const struct {
        VynChar c;
        bool alpha, digit, space, punct, cntrl, print, xdigit;
    } cases[] = {
        {u'a', true, false, false, false, false, true, true},
        {u'Z', true, false, false, false, false, true, false},
        {u'7', false, true, false, false, false, true, true},
        {u' ', false, false, true, false, false, true, false},
        {u'\t', false, false, true, false, true, false, false},
        {u'!', false, false, false, true, false, true, false},
        {u'_', false, false, false, true, false, true, false},
        {0x7F, false, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(vynIsAlpha(c.c), c.alpha);
        EXPECT_EQ(vynIsDigit(c.c), c.digit);
        // The table has no columns for alnum and graph, as both follow from the others. A space
        // prints but is not graphic; a tab is neither.
        EXPECT_EQ(vynIsAlnum(c.c), c.alpha || c.digit);
        EXPECT_EQ(vynIsSpace(c.c), c.space);
        EXPECT_EQ(vynIsPunct(c.c), c.punct);
        EXPECT_EQ(vynIsCntrl(c.c), c.cntrl);
        EXPECT_EQ(vynIsPrint(c.c), c.print);
        EXPECT_EQ(vynIsGraph(c.c), c.print && !c.space);
        EXPECT_EQ(vynIsXDigit(c.c), c.xdigit);
    }
}

TEST(TextClassify, NonAsciiClasses) {
    if (!vynHasUnicodeCType()) GTEST_SKIP() << "no Unicode ctype locale on this system";
    EXPECT_TRUE(vynIsSpace(u'\u2003')); // em space
    EXPECT_TRUE(vynIsPunct(u'\u00BF')); // inverted question mark
    EXPECT_FALSE(vynIsAlpha(u'\u00BF'));
    EXPECT_FALSE(vynIsDigit(u'\u0663'));  // digits are the ASCII ones
    EXPECT_FALSE(vynIsXDigit(u'\uFF21')); // fullwidth A
}

TEST(TextCompareNoCase, SignAndEquality) {
    // Null compares like the empty string: equal to "" and below "a".
    const struct {
        const VynChar* a;
        const VynChar* b;
        int sign;
    } cases[] = {
        {u"ABC", u"abc", 0},
        {u"abc", u"abd", -1},
        {u"abd", u"ABC", 1},
        {u"ab", u"abc", -1},
        {u"", nullptr, 0},
        {nullptr, u"a", -1},
        {u"\u00C9T\u00C9", u"\u00E9t\u00E9", 0},
        {u"\u0416", u"\u0436", 0},
    };
    for (const auto& c : cases) {
        int r = vynCompareNoCase(c.a, c.b);
        // Reduces the result to its sign, so its size is free: 32 gives 1 - 0 = 1, and -7 gives 0
        // - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// Numbers print with "." under the guard even when the process locale uses ",", and
// the previous thread locale comes back afterwards, also across nesting.
TEST(TextLocaleGuard, SwitchesAndRestores) {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // Null means the German locale is not installed. LC_NUMERIC then keeps its setting, and the
    // last check expects a point instead of a comma.
    bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char buf[32];
    {
        VynCLocaleGuard outer;
        {
            VynCLocaleGuard inner;
            std::snprintf(buf, sizeof buf, "%.1f", 2.5);
            EXPECT_STREQ(buf, "2.5");
        }
        // The inner guard is gone here. With the comma locale set, a point shows that it put back
        // the outer guard's locale and not the process one.
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        EXPECT_STREQ(buf, "2.5");
    }
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, haveComma ? "2,5" : "2.5");
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
