/*
 * Checks the text that the printf-style formatters append to a std::u16string. Most tests fill a
 * table whose entries call f(), which runs vynFormatV on a fresh string, and then hand the table
 * to check() for comparison. The later tests call vynFormat and vynFormatValue directly, because
 * there the return value and the text already in the output matter too.
 */
#include "vyn/core/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "vyn/core/value.h"

namespace {

// The arguments travel as C varargs, so nothing converts them to what the format expects. The
// cases therefore spell out widths such as int64_t{-1}; a plain -1 under %I64d would be read with
// the wrong size.
std::u16string f(const VynChar* fmt, ...) {
    std::u16string out;
    va_list args;
    va_start(args, fmt);
    vynFormatV(out, fmt, args);
    va_end(args);
    return out;
}

// The got field is computed while the table is initialized, so the formatting calls of a test have
// run before check() starts. A crash inside the formatter therefore shows up without a case name.
struct FormatCase {
    const char* name;
    std::u16string got;
    std::u16string expected;
};

void check(const FormatCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The trace adds the case name to a failure, and EXPECT_EQ lets the loop go on, so one run
        // reports the mismatches of the whole table.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].got, cases[i].expected);
    }
}

// A precision sets the minimum digit count and switches the 0 flag off: %06.3d of 7 first becomes
// 007 and is then padded with three spaces to six characters. Zero padding goes between the sign
// or 0x prefix and the digits, as in -0042 and 0x00ff.
TEST(FormatIntegers, FlagsWidthPrecision) {
    const FormatCase cases[] = {
        {"plain", f(u"%d", 42), u"42"},
        {"i", f(u"%i", -42), u"-42"},
        {"width", f(u"%5d", 42), u"   42"},
        {"left", f(u"%-5d|", 42), u"42   |"},
        {"zeroPad", f(u"%05d", -42), u"-0042"},
        {"zeroIgnoredWithLeft", f(u"%-05d|", 7), u"7    |"},
        {"zeroIgnoredWithPrecision", f(u"%06.3d", 7), u"   007"},
        {"plus", f(u"%+d %+d", 5, -5), u"+5 -5"},
        {"space", f(u"% d", 5), u" 5"},
        {"precision", f(u"%.3d", 7), u"007"},
        {"precisionZeroOfZero", f(u"[%.0d]", 0), u"[]"},
        {"widthAndPrecision", f(u"%8.3d", -7), u"    -007"},
        {"hex", f(u"%x %X", 255, 255), u"ff FF"},
        {"altHex", f(u"%#x %#X %#x", 255, 255, 0), u"0xff 0XFF 0"},
        {"zeroPadAltHex", f(u"%#06x", 255), u"0x00ff"},
        {"octal", f(u"%o %#o %#o", 8, 8, 0), u"10 010 0"},
        {"unsigned", f(u"%u", -1), u"4294967295"},
        {"plusIgnoredUnsigned", f(u"%+u", 3u), u"3"},
        {"intMin", f(u"%d", INT32_MIN), u"-2147483648"},
    };
    check(cases, std::size(cases));
}

// Short prefixes keep the low bits of the argument: 70000 - 65536 = 4464 for h, and 300 - 256 = 44
// for hh. The l prefix means 32 bits even where the platform's long has 64, so callers must pass a
// 32-bit value. The mixed case fails if a 64-bit argument is taken with the wrong size, since the
// values after it would shift.
TEST(FormatIntegers, SizePrefixes) {
    const FormatCase cases[] = {
        {"h", f(u"%hd", 70000), u"4464"},
        {"hh", f(u"%hhd", 300), u"44"},
        {"hu", f(u"%hu", -1), u"65535"},
        {"lIs32Bits", f(u"%ld %lu", int32_t{-5}, uint32_t{4000000000u}), u"-5 4000000000"},
        {"ll", f(u"%lld", INT64_MIN), u"-9223372036854775808"},
        {"llu", f(u"%llu", UINT64_MAX), u"18446744073709551615"},
        {"I64", f(u"%I64d %I64x", int64_t{-1}, uint64_t{0xABCDEF0123ull}), u"-1 abcdef0123"},
        {"I32", f(u"%I32d", int32_t{-3}), u"-3"},
        {"I", f(u"%Id", intptr_t{-2}), u"-2"},
        {"z", f(u"%zu", size_t{12}), u"12"},
        {"j", f(u"%jd", int64_t{1} << 40), u"1099511627776"},
        {"wIgnored", f(u"%wd", 9), u"9"},
        {"mixed", f(u"%lld|%d|%I64u", int64_t{1} << 33, 7, uint64_t{5}), u"8589934592|7|5"},
    };
    check(cases, std::size(cases));
}

// A negative width from an argument means left justification in its absolute value, so -4 acts
// like the flag - with width 4. A negative precision counts as no precision at all.
TEST(FormatStars, WidthAndPrecisionFromArguments) {
    const FormatCase cases[] = {
        {"width", f(u"%*d", 5, 42), u"   42"},
        {"leftWidth", f(u"%-*d|", 4, 1), u"1   |"},
        {"negativeWidth", f(u"%*d|", -4, 1), u"1   |"},
        {"precision", f(u"%.*f", 2, 3.14159), u"3.14"},
        {"negativePrecision", f(u"%.*d", -1, 5), u"5"},
        {"both", f(u"%*.*s|", 6, 2, u"abcdef"), u"    ab|"},
    };
    check(cases, std::size(cases));
}

// The value 2.25 is an exact tie at one decimal and rounds to the even digit, giving +2.2. The L
// prefix still reads a double, so passing a real long double would not match.
TEST(FormatReals, Conversions) {
    const FormatCase cases[] = {
        {"f", f(u"%f", 1.5), u"1.500000"},
        {"e", f(u"%.2e", 12345.678), u"1.23e+04"},
        {"E", f(u"%E", 0.5), u"5.000000E-01"},
        {"g", f(u"%g %g", 100000.0, 1e6), u"100000 1e+06"},
        {"G", f(u"%G", 1e-10), u"1E-10"},
        {"a", f(u"%a", 1.0), u"0x1p+0"},
        {"A", f(u"%A", 1.0), u"0X1P+0"},
        {"F", f(u"%F", INFINITY), u"INF"},
        {"nan", f(u"%f", NAN), u"nan"},
        {"zeroPadded", f(u"%010.3f", -3.14159), u"-00003.142"},
        {"leftPlus", f(u"%-+8.1f|", 2.25), u"+2.2    |"},
        {"alt", f(u"%#.0f", 3.0), u"3."},
        {"longDoubleIsDouble", f(u"%Lf %lf", 2.5, 0.25), u"2.500000 0.250000"},
        {"float", f(u"%.1f", static_cast<double>(2.5f)), u"2.5"},
    };
    check(cases, std::size(cases));
}

// The decimal point stays "." whatever the process locale says.
TEST(FormatReals, DecimalPointIndependentOfLocale) {
    // Copied into a std::string because later setlocale calls may overwrite the buffer that the
    // returned pointer refers to.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
    for (const char* name : locales) {
        // A locale that is not installed is skipped, so on a system without them this test checks
        // less.
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        EXPECT_EQ(f(u"%.2f", 1.25), u"1.25") << name;
    }
    // The locale belongs to the whole process; left changed, it would leak into the tests that run
    // afterwards.
    std::setlocale(LC_ALL, saved.c_str());
}

// Lower-case s takes UTF-16 and upper-case S takes UTF-8, unless a prefix decides: h forces
// narrow, l and w force wide. For narrow text the precision counts UTF-16 units of the result, so
// an emoji needs two; with %.1S it is left out whole rather than cut in half.
TEST(FormatText, WideAndNarrow) {
    const char rawNarrow[3] = {'a', 'b', 'c'}; // not terminated: the precision bounds it
    const VynChar rawWide[2] = {u'x', u'y'};
    const FormatCase cases[] = {
        {"s", f(u"%s", u"wide \u00E9"), u"wide \u00E9"},
        {"S", f(u"%S", "narr\xC3\xA9"), u"narr\u00E9"},
        {"ls", f(u"%ls", u"wide"), u"wide"},
        {"ws", f(u"%ws", u"wide"), u"wide"},
        {"hs", f(u"%hs", "narrow"), u"narrow"},
        {"lS", f(u"%lS", u"wide"), u"wide"},
        {"hS", f(u"%hS", "narrow"), u"narrow"},
        {"nullWide", f(u"%s", static_cast<const VynChar*>(nullptr)), u"(null)"},
        {"nullNarrow", f(u"%S", static_cast<const char*>(nullptr)), u"(null)"},
        {"precision", f(u"%.3s", u"abcdef"), u"abc"},
        {"width", f(u"%6s|%-6s|", u"ab", u"ab"), u"    ab|ab    |"},
        {"zeroFlagPadsWithSpaces", f(u"%05s", u"ab"), u"   ab"},
        {"narrowNonBmp", f(u"%S", "\xF0\x9F\x98\x80"), u"\U0001F600"},
        {"narrowPrecisionKeepsPair", f(u"%.2S", "\xF0\x9F\x98\x80x"), u"\U0001F600"},
        {"narrowPrecisionNeverSplitsPair", f(u"[%.1S]", "\xF0\x9F\x98\x80x"), u"[]"},
        {"narrowInvalid", f(u"%S", "a\xFFz"), u"a\uFFFDz"},
        {"narrowUnterminated", f(u"%.3S", rawNarrow), u"abc"},
        {"wideUnterminated", f(u"%.2s", rawWide), u"xy"},
    };
    check(cases, std::size(cases));
}

// A lone byte 0xC3 is an incomplete UTF-8 sequence and becomes U+FFFD. A zero character adds
// nothing, since a zero unit inside the output would end the text early for C-style readers.
TEST(FormatText, Characters) {
    const FormatCase cases[] = {
        {"c", f(u"%c", u'\u00E9'), u"\u00E9"},
        {"C", f(u"%C", 'A'), u"A"},
        {"lc", f(u"%lc", u'\u0416'), u"\u0416"},
        {"hc", f(u"%hc", 'z'), u"z"},
        {"wC", f(u"%wC", u'\u03B1'), u"\u03B1"},
        {"narrowNonAscii", f(u"%C", static_cast<char>(0xC3)), u"\uFFFD"},
        {"width", f(u"%3c|%-3c|", u'x', u'y'), u"  x|y  |"},
        {"zero", f(u"a%cb", 0), u"ab"},
    };
    check(cases, std::size(cases));
}

TEST(FormatPointers, UpperHexOfPointerWidth) {
    // Two hex digits per byte: 16 on a 64-bit build and 8 on a 32-bit one, so the expected texts
    // are built from this count.
    const size_t digits = sizeof(void*) * 2;
    EXPECT_EQ(f(u"%p", reinterpret_cast<void*>(0xABC123)),
              std::u16string(digits - 6, u'0') + u"ABC123");
    EXPECT_EQ(f(u"%p", static_cast<void*>(nullptr)), std::u16string(digits, u'0'));
    EXPECT_EQ(f(u"%-20p|", static_cast<void*>(nullptr)),
              std::u16string(digits, u'0') + std::u16string(20 - digits, u' ') + u"|");
    EXPECT_EQ(f(u"%20p", static_cast<void*>(nullptr)),
              std::u16string(20 - digits, u' ') + std::u16string(digits, u'0'));
}

TEST(FormatEscapes, PercentCountAndUnknown) {
    // The formatter takes the pointer for %n from the argument list but stores nothing through it.
    // The start value 7 differs from the counts that a storing %n would leave here, 2 and 0, so
    // the final check can tell.
    int count = 7;
    const FormatCase cases[] = {
        {"percent", f(u"100%%"), u"100%"},
        {"countWritesNothing", f(u"ab%ncd", &count), u"abcd"},
        {"countKeepsArgumentsAligned", f(u"%n%d", &count, 5), u"5"},
        {"trailingPercent", f(u"100%"), u"100%"},
        {"trailingFlags", f(u"x%-5"), u"x%-5"},
        {"unknown", f(u"%y|%5q", 1), u"%y|%5q"},
        {"noConversions", f(u"plain text"), u"plain text"},
        {"empty", f(u""), u""},
    };
    check(cases, std::size(cases));
    EXPECT_EQ(count, 7);
}

TEST(FormatResult, CountsAndAppends) {
    std::u16string out = u"pre:";
    // The result counts the units added by this call, 5 for 12-ab, and not the length of the whole
    // string, which is 9. A null format returns -1 and leaves the output as it was.
    EXPECT_EQ(vynFormat(out, u"%d-%s", 12, u"ab"), 5);
    EXPECT_EQ(out, u"pre:12-ab");
    EXPECT_EQ(vynFormat(out, nullptr), -1);
    EXPECT_EQ(out, u"pre:12-ab");
    EXPECT_EQ(vynFormat(out, u""), 0);
    EXPECT_EQ(vynFormat(out, u"%S", "\xF0\x9F\x98\x80"), 2); // characters are code units
}

// Huge widths are clipped instead of exhausting the heap.
TEST(FormatResult, HugeWidthIsClipped) {
    std::u16string out;
    // The width does not fit in 32 bits. The result may hold at most 2097152 units, and the digit
    // must still stand at the end, so clipping shortens the padding and not the value.
    int n = vynFormat(out, u"%999999999999d", 1);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 1 << 21);
    EXPECT_EQ(out.back(), u'1');
}

// The value formatter used by the string formatting constructor copies the text after
// the conversion and never reads memory the value does not own.
TEST(FormatValue, RestOfPieceAndSafety) {
    std::u16string out;
    const std::u16string piece = u"%05.1f rest";
    // 2.25 becomes 002.2, five units, and the copied rest adds five more, hence 10.
    EXPECT_EQ(vynFormatValue(out, piece.data(), piece.size(), VynValue(2.25)), 10);
    EXPECT_EQ(out, u"002.2 rest");
    out.clear();
    const std::u16string noPercent = u"text";
    vynFormatValue(out, noPercent.data(), noPercent.size(), VynValue(1));
    EXPECT_EQ(out, u"text");
    out.clear();
    // The text is bounded by its length, not by a terminator.
    const VynChar bounded[] = {u'%', u'd', u'!', u'!'};
    vynFormatValue(out, bounded, 3, VynValue(4));
    EXPECT_EQ(out, u"4!");
    out.clear();
    // There is a single value and no argument list, so the stars have nothing to read and the
    // value 6 goes to the conversion itself.
    const std::u16string stars = u"%*.*d";
    vynFormatValue(out, stars.data(), stars.size(), VynValue(6));
    EXPECT_EQ(out, u"6");
}

} // namespace
