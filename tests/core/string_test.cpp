/*
 * Checks VynString from construction through comparison, editing, searching, splitting and case
 * mapping to formatting. Most tests walk a table of inputs, apply one operation and compare the
 * result, read back through text(), with a literal. Length is often checked separately, because
 * the string remembers it and it has to stay in step with the terminator. The formatting tests at
 * the end place values in a VynVector and pass them to the constructor through a ValPtr.
 */
#include "vyn/core/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/vector.h"
#include "vyn/platform/text.h"

namespace {

// Reads up to the first zero unit, so it shows what a C-style reader sees and cannot reveal a
// wrong length(); tests that care compare the length as well.
std::u16string text(const VynString& s) {
    return std::u16string(s.c_str());
}

// --- construction and access --------------------------------------------------------

TEST(StringConstruction, FromEachSource) {
    EXPECT_EQ(VynString().length(), 0u);
    EXPECT_EQ(VynString(static_cast<const VynChar*>(nullptr)).length(), 0u);
    EXPECT_EQ(text(VynString(u"abc")), u"abc");
    EXPECT_EQ(text(VynString(u"abcdef", 3)), u"abc");
    EXPECT_EQ(text(VynString("caf\xC3\xA9 \xF0\x9F\x98\x80")), u"caf\u00E9 \U0001F600");
    EXPECT_EQ(text(VynString("bad \xFF")), u"bad \uFFFD");
    EXPECT_EQ(VynString(static_cast<const char*>(nullptr)).length(), 0u);

    VynBuffer bytes;
    // The length 8 covers h, the two bytes of the accented letter, the zero and the four letters
    // behind it, so the zero byte really is inside the buffer.
    bytes.append("h\xC3\xA9\0tail", 8);
    EXPECT_EQ(text(VynString(bytes)), u"h\u00E9"); // stops at the zero byte
    // The buffer holds three bytes and no zero, so the constructor has to stop at the buffer's
    // size.
    VynBuffer unterminated;
    unterminated.append("xyz", 3);
    EXPECT_EQ(text(VynString(unterminated)), u"xyz");

    VynCharBuffer chars(4, 0);
    for (VynChar c : {u'w', u'x', u'y', u'z'})
        chars.push_back(c);
    EXPECT_EQ(text(VynString(chars)), u"wxyz"); // bounded by the size, no terminator needed
}

TEST(StringConstruction, CopyMoveAndClone) {
    VynString a(u"text");
    VynString b(a);
    EXPECT_EQ(b, a);
    // A copy has its own array; a write through one string must not show up in the other.
    EXPECT_TRUE(b.c_str() != a.c_str());
    VynString c(std::move(b));
    EXPECT_EQ(text(c), u"text");
    // A moved-from string is empty and can still be asked for its length.
    EXPECT_EQ(b.length(), 0u);
    VynString* d = a.clone();
    // A clone starts with a reference count of 0, meaning that nobody holds it yet, so the test
    // deletes it directly.
    EXPECT_EQ(d->getRefCnt(), 0);
    EXPECT_EQ(*d, a);
    delete d;
}

TEST(StringAccess, LengthIndexAndNarrowText) {
    VynString s(u"h\u00E9\U0001F600");
    EXPECT_EQ(s.length(), 4u); // the pair counts as two units
    EXPECT_EQ(s[1], u'\u00E9');
    // Indexing returns a reference into the array, so this assignment changes the string itself.
    s[0] = u'H';
    EXPECT_EQ(text(s), u"H\u00E9\U0001F600");
    EXPECT_STREQ(s.a_str(), "H\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_STREQ(VynString().a_str(), "");
    // One scratch buffer: a longer string after a shorter one still converts whole.
    std::string longText(300, 'x');
    VynString big(longText.c_str());
    EXPECT_EQ(std::string(big.a_str()), longText);
    // Half of a surrogate pair has no UTF-8 form and comes out as U+FFFD, the bytes EF BF BD.
    EXPECT_STREQ(VynString(u"\xD800").a_str(), "\xEF\xBF\xBD");
}

// --- comparison ---------------------------------------------------------------------

TEST(StringCompare, OrdinalAndCaseInsensitive) {
    // A null pointer compares as empty text. The U+FFFF row needs units compared as unsigned
    // numbers: read as signed 16-bit values, 0xFFFF would be -1 and sort before a.
    const struct {
        const VynChar* a;
        const VynChar* b;
        int ordinal;
        int noCase;
    } cases[] = {
        {u"abc", u"abd", -1, -1},      {u"abd", u"abc", 1, 1},
        {u"", nullptr, 0, 0},          {u"ABC", u"abc", -1, 0},
        {u"ab", u"abc", -1, -1},       {u"\uFFFF", u"a", 1, 1},
        {u"\u00C9", u"\u00E9", -1, 0}, {u"\u0391\u0392", u"\u03B1\u03B2", -1, 0},
    };
    for (const auto& c : cases) {
        VynString a(c.a), b(c.b);
        EXPECT_EQ(a.compare(b), c.ordinal);
        EXPECT_EQ(a.compare(c.b), c.ordinal);
        EXPECT_EQ(a == b, c.ordinal == 0);
        EXPECT_EQ(a != b, c.ordinal != 0);
        EXPECT_EQ(a < b, c.ordinal < 0);
        // Just the sign of icompare is compared, while compare must return exactly -1, 0 or 1.
        int r = a.icompare(b);
        if (c.noCase != 0 && !vynHasUnicodeCType() && c.a[0] >= 0x80) continue;
        EXPECT_EQ((r > 0) - (r < 0), c.noCase);
    }
}

// --- assignment and appending -------------------------------------------------------

TEST(StringAssign, CopiesAndAliases) {
    VynString s(u"hello");
    s = s;
    EXPECT_EQ(text(s), u"hello");
    // The source lies in the array being replaced, so the old text has to stay readable until the
    // new text has been copied.
    s = s.c_str() + 2; // a text inside the string itself
    EXPECT_EQ(text(s), u"llo");
    // Assigning equal text must keep the same array, so pointers obtained earlier from c_str()
    // remain usable.
    const VynChar* before = s.c_str();
    s = u"llo"; // equal text: no change
    EXPECT_TRUE(s.c_str() == before);
    s = static_cast<const VynChar*>(nullptr);
    EXPECT_EQ(s.length(), 0u);
    VynString t(u"x");
    t = VynString(u"moved");
    EXPECT_EQ(text(t), u"moved");
}

TEST(StringAppend, AllForms) {
    VynString s;
    s += VynString(u"ab");
    EXPECT_EQ(text(s), u"ab");
    // Source and target are the same object: the length to copy must be fixed before the append
    // changes it, or the copy would chase its own end.
    s += s;
    EXPECT_EQ(text(s), u"abab");
    // Null, empty text and a zero unit add nothing. Storing the zero would end the text early and
    // hide whatever is appended later.
    s += static_cast<const VynChar*>(nullptr);
    s += u"";
    s += u'!';
    s += static_cast<VynChar>(0);
    EXPECT_EQ(text(s), u"abab!");
    // The source is the final ! of the string's own array; if the append has to move the array,
    // the piece must still be read from valid memory.
    s += s.c_str() + 4;
    EXPECT_EQ(text(s), u"abab!!");
    EXPECT_EQ(text(VynString(u"a") + VynString(u"b") + u"c" + u'd'), u"abcd");
    EXPECT_EQ(text(u"x" + VynString(u"y")), u"xy");
}

TEST(StringAppend, GrowsInPlaceAndKeepsTheText) {
    // Many appends, some of the string's own text after it moved, stay exact.
    VynString s;
    std::u16string expected;
    for (int i = 0; i < 3000; ++i) {
        // The append takes two units by count; the third, a zero, is there for the std::u16string
        // on the next line, which reads the piece as a terminated text.
        const VynChar piece[3] = {static_cast<VynChar>(u'a' + i % 26), u'-', 0};
        s.append(piece, 2);
        expected += piece;
        // Six times, at 0, 500 and so on up to 2500, the second half of the string is appended to
        // itself. In the first round a- grows to a--, because the half starts at unit 1.
        if (i % 500 == 0) {
            s.append(s.c_str() + s.length() / 2, s.length() - s.length() / 2);
            expected += expected.substr(expected.size() / 2);
        }
    }
    EXPECT_EQ(text(s), expected);
    EXPECT_EQ(s.length(), expected.size());
    // A text cut by a write through the array is appended to where it now ends.
    s.writableData()[3] = 0;
    s += u"!";
    EXPECT_EQ(text(s), expected.substr(0, 3) + u"!");
    EXPECT_EQ(s.length(), 4u);
}

TEST(StringDecimal, LikeTheFormatter) {
    // INT64_MIN is the hard case, because its absolute value does not fit in int64_t and a plain
    // negation would overflow.
    for (int64_t v :
         {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{1234567890123}, INT64_MIN, INT64_MAX}) {
        VynString* s = VynString::decimal(v);
        EXPECT_EQ(text(*s), text(VynString::format(u"%lld", static_cast<long long>(v))));
        delete s;
    }
    // The argument is unsigned, and the 20-digit result shows that the value is not squeezed
    // through a signed type, where it would print as -1.
    VynString* u = VynString::decimal(UINT64_MAX);
    EXPECT_EQ(text(*u), u"18446744073709551615");
    delete u;
}

// --- editing ------------------------------------------------------------------------

TEST(StringEdit, Insert) {
    // A position equal to the length appends, while one past it leaves the text alone: in hello, 5
    // works and 6 does nothing.
    const struct {
        const VynChar* start;
        unsigned pos;
        const VynChar* what;
        const VynChar* expected;
    } cases[] = {
        {u"hello", 5, u"!", u"hello!"}, {u"hello", 6, u"!", u"hello"},
        {u"hello", 0, u">", u">hello"}, {u"hello", 2, u"--", u"he--llo"},
        {u"hello", 1, u"", u"hello"},   {u"", 0, u"new", u"new"},
    };
    for (const auto& c : cases) {
        VynString s(c.start);
        s.insert(c.pos, VynString(c.what));
        EXPECT_EQ(text(s), c.expected);
    }
    VynString s(u"ab");
    s.insert(1, u'-', 3);
    EXPECT_EQ(text(s), u"a---b");
    s.insert(5, u'.', 2);
    EXPECT_EQ(text(s), u"a---b..");
    // The text has 7 units here, so position 8 lies past the end and the call is ignored. The next
    // call inserts zero copies, which changes nothing either.
    s.insert(8, u'x', 1);
    s.insert(0, u'x', 0);
    s.insert(0, static_cast<VynChar>(0), 2); // a zero unit would cut the text
    EXPECT_EQ(text(s), u"a---b..");
    // The inserted text is the string itself, so it must not be read after it has begun to shift.
    s.insert(0, s);
    EXPECT_EQ(text(s), u"a---b..a---b..");
}

// A count of -1 means up to the end, and a count that reaches too far is clipped: 100 units from
// position 3 of hello leave hel. A start at the end of the text erases nothing.
TEST(StringEdit, Erase) {
    const struct {
        const VynChar* start;
        unsigned pos;
        int32_t count;
        const VynChar* expected;
        bool null;
    } cases[] = {
        {u"hello", 1, -1, u"h", false},    {u"hello", 0, 5, u"", true},
        {u"hello", 1, 2, u"hlo", false},   {u"hello", 3, 100, u"hel", false},
        {u"hello", 5, 1, u"hello", false}, {u"hello", 0, 0, u"hello", false},
        {u"", 0, 1, u"", false},
    };
    for (const auto& c : cases) {
        VynString s(c.start);
        s.erase(c.pos, c.count);
        EXPECT_EQ(text(s), c.expected);
        // Erasing everything leaves no array: c_str gives the shared empty text.
        if (c.null) {
            EXPECT_TRUE(s.c_str() == VynString().c_str());
        }
    }
}

// The same conventions as for erasing: -1 takes the rest and an excessive count is clipped. A
// start past the end gives an empty string instead of an error.
TEST(StringEdit, Substr) {
    const struct {
        const VynChar* start;
        unsigned pos;
        int32_t count;
        const VynChar* expected;
    } cases[] = {
        {u"hello", 2, 100, u"llo"},  {u"hello", 9, 1, u""}, {u"hello", 1, 3, u"ell"},
        {u"hello", 0, -1, u"hello"}, {u"hello", 1, 0, u""}, {u"", 0, 3, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(VynString(c.start).substr(c.pos, c.count)), c.expected);
}

// An empty pattern matches at the start position, but just while that lies inside the text: from 2
// it gives 2, from 5 in hello it gives -1. std::u16string would answer 5 there, so the two are not
// interchangeable at the end.
TEST(StringSearch, Find) {
    VynString s(u"hello");
    const struct {
        const VynChar* what;
        unsigned from;
        int32_t expected;
    } cases[] = {
        {u"", 2, 2},        {u"l", 3, 3},  {u"l", 9, -1}, {u"lo", 0, 3},
        {u"hello!", 0, -1}, {u"h", 1, -1}, {u"", 5, -1},  {u"o", 4, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.find(VynString(c.what), c.from), c.expected);
        EXPECT_EQ(s.find(c.what, c.from), c.expected);
        // Patterns of one unit also go through the overload that takes a single unit, which must
        // agree with the text versions.
        if (c.what[0] != 0 && c.what[1] == 0) {
            EXPECT_EQ(s.find(c.what[0], c.from), c.expected);
        }
    }
    EXPECT_EQ(VynString().find(u"", 0), -1);
    // The terminator is not part of the text and cannot be found.
    EXPECT_EQ(s.find(static_cast<VynChar>(0), 0), -1);
}

// Matches are taken from left to right without overlap, and inserted text is not searched again;
// otherwise replacing a by aa would not end. An empty pattern changes nothing.
TEST(StringSearch, Replace) {
    const struct {
        const VynChar* start;
        const VynChar* what;
        const VynChar* with;
        const VynChar* expected;
    } cases[] = {
        {u"aaaa", u"aa", u"b", u"bb"},        {u"aa", u"a", u"aa", u"aaaa"},
        {u"a-b-c", u"-", u"", u"abc"},        {u"abc", u"", u"x", u"abc"},
        {u"abc", u"abc", u"", u""},           {u"xyz", u"q", u"r", u"xyz"},
        {u"one two", u"o", u"0", u"0ne tw0"}, {u"abab", u"ab", u"abab", u"abababab"},
    };
    for (const auto& c : cases) {
        VynString s(c.start);
        s.replace(VynString(c.what), VynString(c.with));
        EXPECT_EQ(text(s), c.expected);
    }
    VynString self(u"abc");
    // The pattern is the very string being rewritten, so its content must stay intact until the
    // search is done.
    self.replace(self, VynString(u"x"));
    EXPECT_EQ(text(self), u"x");
    VynString chars(u"a.b.c");
    chars.replace(u'.', u'/');
    EXPECT_EQ(text(chars), u"a/b/c");
    chars.replace(u'/', static_cast<VynChar>(0)); // would cut the text
    EXPECT_EQ(text(chars), u"a/b/c");
}

// The remembered length follows every change of the text, also the ones made through
// the array handed out for writing.
TEST(StringLength, FollowsWritesThroughTheArray) {
    VynString s(u"hello");
    s[2] = 0; // cuts the text
    EXPECT_EQ(s.length(), 2u);
    EXPECT_EQ(text(s), u"he");
    // The new unit replaces the zero at index 2. The letters behind it from hello must not come
    // back, which is why the result is hey with length 3.
    s += u"y";
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(text(s), u"hey");

    // The array still holds spaces behind the zero written below. A search that ran to the former
    // length would find one, so the lookup of a space has to return -1.
    VynString filled(u"          ");
    VynChar* p = filled.writableData();
    p[0] = u'o';
    p[1] = u'k';
    p[2] = 0;
    EXPECT_EQ(filled.length(), 2u);
    EXPECT_EQ(filled.find(u'k'), 1);
    EXPECT_EQ(filled.find(u' '), -1);

    // The count says five units, but the zero at index 2 ends the text, so the length is 2.
    VynString cut(u"ab\0cd", 5);
    EXPECT_EQ(cut.length(), 2u);
    VynString copy(s);
    VynString moved(std::move(copy));
    EXPECT_EQ(moved.length(), 3u);
    EXPECT_EQ(copy.length(), 0u);
    // The source was changed through writableData(), and the move must carry over the length 2
    // that follows from its zero, not the earlier one.
    moved = std::move(filled);
    EXPECT_EQ(moved.length(), 2u);
    EXPECT_EQ(text(moved), u"ok");
    // Without a count, erase removes everything from the position on: ok becomes o, and three
    // inserted units make it xxxo.
    moved.erase(1);
    moved.insert(0, u'x', 3);
    EXPECT_EQ(moved.length(), 4u);
    moved.clear();
    EXPECT_EQ(moved.length(), 0u);
    EXPECT_EQ(VynString(u"").length(), 0u);
}

// Patterns that make a search by candidates slow (long runs of one unit, repeated
// prefixes) give the same answers as the standard search, on texts long enough that a
// quadratic search would not end within the test's time limit.
TEST(StringSearch, LinearOnRepetitiveTexts) {
    // A naive search compares about 100000 units at nearly each of 2000000 starts, some 200
    // billion steps. The sole b stands at the very end of hay, so the match begins exactly where
    // the run ends, at 2000000.
    const std::u16string run(2000000, u'a');
    const std::u16string needle = std::u16string(100000, u'a') + u'b';
    VynString hay((run + needle).c_str());
    EXPECT_EQ(hay.find(VynString(needle.c_str())), static_cast<int32_t>(run.size()));
    EXPECT_EQ(VynString(run.c_str()).find(VynString(needle.c_str())), -1);
    VynString replaced((run + u"b" + run + u"b").c_str());
    replaced.replace(VynString(needle.c_str()), VynString(u"X"));
    // In both halves the last 100000 a's and the b shrink to one X, leaving 1900000 + 1 units, so
    // 3800002 in total.
    EXPECT_EQ(replaced.length(), 2 * (run.size() - 100000 + 1));

    // Small alphabets, every start position: the same answers as the standard search.
    uint32_t seed = 12345;
    // The fixed seed makes the texts the same in each run, so a failure can be repeated. The upper
    // 16 bits are used because the lowest bit of such a generator just alternates, and next() % 2
    // would then yield nothing but abab.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 300; ++round) {
        std::u16string t, p;
        // Texts have 1 to 400 units and patterns 1 to 12, so a pattern can be longer than its
        // text; the answer is then -1.
        const size_t tn = 1 + next() % 400, pn = 1 + next() % 12;
        for (size_t i = 0; i < tn; ++i)
            t += static_cast<char16_t>(u'a' + next() % 2);
        for (size_t i = 0; i < pn; ++i)
            p += static_cast<char16_t>(u'a' + next() % 2);
        // This local hides the helper text() for the rest of the loop body.
        VynString text(t.c_str());
        VynString pattern(p.c_str());
        // The start moves on by 1 to 7 units at a time and stays below the text's length, where
        // both searches follow the same rules.
        for (size_t from = 0; from < tn; from += 1 + next() % 7) {
            size_t at = t.find(p, from);
            // The standard search reports a miss as npos, which has to be turned into the -1 that
            // find() returns.
            int32_t expected = at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
            ASSERT_EQ(text.find(pattern, static_cast<unsigned>(from)), expected)
                << "round " << round << " from " << from;
        }
    }
}

TEST(StringSplit, ManyDelimiters) {
    VynVector out;
    const VynString delimiters(u"0123456789,;:!?");
    // The digit 1, the semicolon and the question mark cut the text into a, b, c with the CJK
    // character, and d. That character lies far outside the ASCII range of the delimiters and must
    // stay in its piece.
    EXPECT_EQ(VynString(u"a1b;c\u4E2D?d").split(out, delimiters), 4u);
    EXPECT_EQ(text(*out[2].asString()), u"c\u4E2D");
}

// Each expected element is a string, or a delimiter's code when text is null.
struct SplitItem {
    const VynChar* text;
    int code;
};

// Two adjacent delimiters enclose an empty piece, and a delimiter at the end is followed by one;
// keepEmpty decides whether they are stored. An empty source gives no piece at all, even with
// keepEmpty set.
TEST(StringSplit, Pieces) {
    const struct {
        const char* name;
        const VynChar* start;
        const VynChar* delimiters;
        bool keepEmpty, keepDelimiters;
        std::vector<SplitItem> expected;
    } cases[] = {
        {"plain", u"a,b,,c", u",", false, false, {{u"a", 0}, {u"b", 0}, {u"c", 0}}},
        {"keepEmpty", u"a,b,,c", u",", true, false, {{u"a", 0}, {u"b", 0}, {u"", 0}, {u"c", 0}}},
        {"keepDelimiters",
         u"a,b,,c",
         u",",
         true,
         true,
         {{u"a", 0}, {nullptr, 44}, {u"b", 0}, {nullptr, 44}, {u"", 0}, {nullptr, 44}, {u"c", 0}}},
        {"trailingKept", u"a,", u",", true, false, {{u"a", 0}, {u"", 0}}},
        {"trailingDropped", u"a,", u",", false, false, {{u"a", 0}}},
        {"noDelimiter", u"abc", u",", false, false, {{u"abc", 0}}},
        {"leading", u",a", u",", false, false, {{u"a", 0}}},
        {"delimiterSet",
         u"a b;c",
         u" ;",
         false,
         true,
         {{u"a", 0}, {nullptr, ' '}, {u"b", 0}, {nullptr, ';'}, {u"c", 0}}},
        {"onlyDelimiters", u",,", u",", false, false, {}},
        {"empty", u"", u",", true, true, {}},
        {"noDelimiters", u"a,b", u"", false, false, {{u"a,b", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VynVector out;
        out.push_back(VynValue(7)); // split appends after what is there
        unsigned n =
            VynString(c.start).split(out, VynString(c.delimiters), c.keepEmpty, c.keepDelimiters);
        ASSERT_EQ(n, c.expected.size());
        // The result of split counts the new elements alone, so the vector holds one more. ASSERT
        // stops here, because the loop below would otherwise index past the end.
        ASSERT_EQ(out.size(), n + 1);
        for (unsigned i = 0; i < n; ++i) {
            const VynValue& v = out[i + 1];
            if (c.expected[i].text != nullptr) {
                ASSERT_EQ(v.getType(), VVT_STRING);
                EXPECT_EQ(text(*v.asString()), c.expected[i].text);
                // A count of 1 means that the vector's element is the sole holder of the new
                // string, so it goes away together with the vector.
                EXPECT_EQ(v.asString()->getRefCnt(), 1);
            } else {
                // A kept delimiter is stored as an integer with its character code, 44 for a
                // comma, which tells it apart from a string piece.
                ASSERT_EQ(v.getType(), VVT_INT);
                EXPECT_EQ(v.asInt(), c.expected[i].code);
            }
        }
    }
}

// The mappings in the table keep the number of units, so the conversion can work in place. The
// emoji has no case, and its two surrogates must pass through unchanged.
TEST(StringCase, UpperAndLower) {
    if (!vynHasUnicodeCType()) GTEST_SKIP() << "no Unicode ctype locale on this system";
    const struct {
        const VynChar* lower;
        const VynChar* upper;
    } cases[] = {
        {u"abc xyz 123", u"ABC XYZ 123"},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9"},
        {u"\u03B1\u03B2\u03B3", u"\u0391\u0392\u0393"},
        {u"\u043F\u0440\u0438\u0432\u0435\u0442", u"\u041F\u0420\u0418\u0412\u0415\u0422"},
        {u"\U0001F600", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        VynString s(c.lower);
        s.upper();
        EXPECT_EQ(text(s), c.upper);
        s.lower();
        EXPECT_EQ(text(s), c.lower);
        EXPECT_EQ(text(VynString::strupper(c.lower)), c.upper);
        EXPECT_EQ(text(VynString::strlower(c.upper)), c.lower);
    }
    EXPECT_EQ(VynString::strupper(nullptr).length(), 0u);
    VynString empty;
    empty.upper();
    EXPECT_EQ(empty.length(), 0u);
}

// --- formatting ---------------------------------------------------------------------

TEST(StringFormat, StaticFormat) {
    EXPECT_EQ(text(VynString::format(u"%s=%d (%S)", u"x", 42, "n\xC3\xA9")), u"x=42 (n\u00E9)");
    EXPECT_EQ(VynString::format(nullptr).length(), 0u);
    EXPECT_EQ(VynString::format(u"").length(), 0u);
}

// Formats fmt with the values through the formatting constructor.
std::u16string formatValues(const VynChar* fmt, std::initializer_list<VynValue> values) {
    // The leading -1 sits at index 0 and the ValPtr starts at 1. A constructor that ignored the
    // offset would print -1 as the first value.
    VynVector v;
    v.push_back(VynValue(-1)); // the values need not start the vector
    for (const VynValue& x : values)
        v.push_back(x);
    ValPtr p(&v, 1);
    return text(VynString(fmt, static_cast<unsigned>(values.size()), p));
}

VynValue str(const VynChar* s) {
    return VynValue(new VynString(s));
}

// The format is handled in pieces that begin at a percent sign and take one value each. When the
// values have run out or the letter is unknown, the percent sign is dropped and the rest is text:
// a%d b%d with one value gives a1 bd. For a double under %s the precision means significant
// digits, so %.3s of 3.14159 gives 3.14 and not 3.1.
TEST(StringFormatValues, Pieces) {
    VynCharBuffer* chars = new VynCharBuffer(u"cb");
    const struct {
        const char* name;
        std::u16string got;
        std::u16string expected;
    } cases[] = {
        {"widthAndPercent", formatValues(u"x=%5d%%", {VynValue(42)}), u"x=   42%"},
        {"string", formatValues(u"%s!", {str(u"hi")}), u"hi!"},
        {"valuesRunOut", formatValues(u"a%d b%d", {VynValue(1)}), u"a1 bd"},
        {"percentOnly", formatValues(u"100%%", {}), u"100%"},
        {"percentBetween", formatValues(u"%d%%%d", {VynValue(1), VynValue(2)}), u"1%2"},
        {"plainText", formatValues(u"plain", {VynValue(1)}), u"plain"},
        {"empty", formatValues(u"", {VynValue(1)}), u""},
        {"trailingPercent", formatValues(u"ab%", {VynValue(1)}), u"ab"},
        {"starIsText", formatValues(u"%*d|%d", {VynValue(5)}), u"*d|5"},
        {"unknownIsText", formatValues(u"%q%d", {VynValue(3)}), u"q3"},
        {"leftJustified", formatValues(u"%-4d|", {VynValue(7)}), u"7   |"},
        {"long", formatValues(u"%lld", {VynValue(int64_t{1} << 40)}), u"1099511627776"},
        {"longIs32Bits", formatValues(u"%ld", {VynValue((int64_t{1} << 32) + 5)}), u"5"},
        {"I64", formatValues(u"%I64d", {VynValue(int64_t{-3})}), u"-3"},
        {"hex", formatValues(u"%x", {VynValue(255u)}), u"ff"},
        {"byte", formatValues(u"%d", {VynValue(static_cast<unsigned char>(200))}), u"200"},
        {"double", formatValues(u"%.2f", {VynValue(3.14159)}), u"3.14"},
        {"float", formatValues(u"%5.1f|", {VynValue(2.3f)}), u"  2.3|"},
        {"char", formatValues(u"%c%c", {VynValue(65), VynValue(static_cast<unsigned short>(0xE9))}),
         u"A\u00E9"},
        {"narrowConversionOfString", formatValues(u"%S", {str(u"h\u00E9")}), u"h\u00E9"},
        {"charBuffer", formatValues(u"[%s]", {VynValue(chars)}), u"[cb]"},
        {"conversionAtEnd", formatValues(u"%5", {VynValue(42)}), u"%5"},
        // "n" is no conversion here: the piece is text and the value stays unused.
        {"countIsText", formatValues(u"a%nb%d", {VynValue(1)}), u"anb1"},
        // A conversion that does not suit its value uses one that does.
        {"intAsString", formatValues(u"%s", {VynValue(42)}), u"42"},
        {"intAsStringWidth", formatValues(u"%5s", {VynValue(-3)}), u"   -3"},
        {"uintAsString", formatValues(u"%s", {VynValue(4000000000u)}), u"4000000000"},
        {"longAsString", formatValues(u"%s", {VynValue(int64_t{-1} << 40)}), u"-1099511627776"},
        {"doubleAsString", formatValues(u"%.3s", {VynValue(3.14159)}), u"3.14"},
        {"stringAsInt", formatValues(u"%5d|", {str(u"ab")}), u"   ab|"},
        {"stringAsReal", formatValues(u"%f", {str(u"txt")}), u"txt"},
        {"stringAsChar", formatValues(u"%c", {str(u"long")}), u"long"},
        {"doubleAsInt", formatValues(u"%d", {VynValue(3.9)}), u"3"},
        {"intAsReal", formatValues(u"%.1f", {VynValue(2)}), u"2.0"},
        {"nullAsString", formatValues(u"%s", {VynValue()}), u"(null)"},
        {"nullStringAsString", formatValues(u"%s", {VynValue(static_cast<VynString*>(nullptr))}),
         u"(null)"},
        {"nullAsInt", formatValues(u"%d", {VynValue()}), u"0"},
        {"vectorAsString", formatValues(u"<%3s>", {VynValue(new VynVector())}), u"<   >"},
        {"zeroChar", formatValues(u"a%cb", {VynValue(0)}), u"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

// A count beyond what the vector holds uses only the values that exist.
TEST(StringFormatValues, CountBeyondTheVector) {
    VynVector v;
    v.push_back(VynValue(1));
    // The caller claims three values while one exists, so the second and third conversions are
    // treated as if the values had run out. The default ValPtr below refers to no vector and
    // supplies none.
    ValPtr p(&v, 0);
    EXPECT_EQ(text(VynString(u"%d %d %d", 3, p)), u"1 d d");
    ValPtr none;
    EXPECT_EQ(text(VynString(u"%d!", 2, none)), u"d!");
}

// "%p" prints a number's value and any other value's address, never reading it.
TEST(StringFormatValues, Pointers) {
    // Four digits come from the number and zeros fill the rest, up to two digits per byte of a
    // pointer.
    EXPECT_EQ(formatValues(u"%p", {VynValue(0x1234)}),
              std::u16string(sizeof(void*) * 2 - 4, u'0') + u"1234");
    // The same value is used for both texts, since the printed address depends on which string
    // object it refers to, not on the letters in it.
    VynValue s = str(u"abc");
    std::u16string expected = text(VynString::format(u"%p", s.addr()));
    EXPECT_EQ(formatValues(u"%p", {s}), expected);
    EXPECT_EQ(expected.size(), sizeof(void*) * 2);
}

} // namespace
