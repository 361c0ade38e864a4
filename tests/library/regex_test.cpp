/*
 * Compiles small patterns, runs them over short subjects and compares the outcome with expected
 * values, from error messages through searching, listing and replacing to copying and stack
 * limits. Tables drive many of the checks: str() turns a row into strings, a fresh VynRegEx
 * compiles and runs it, and the state it keeps is read back through getPosition(), the captures
 * and formatGroups(). Compiling comes first, then a search or match, since the captures describe
 * the last attempt. One table of searches serves two tests, once for its expected values and once
 * to compare runs with and without the start-position filter.
 */
#include "vyn/library/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/platform/text.h"

namespace {

constexpr unsigned kI = kVynRegExIgnoreCase;
constexpr unsigned kM = kVynRegExMultiline;
// Global makes getMatches(), getMatchPositions() and strReplace() go on after the first match. The
// getSubExpressions() overload that takes a text walks all matches without it.
constexpr unsigned kG = kVynRegExGlobal;

// Table rows are UTF-8 while expected positions count UTF-16 units. The ideographic space in one
// search row takes three bytes, yet its match runs from 1 to 2.
VynString str(const char* utf8) {
    return VynString(utf8);
}
std::string utf8(const VynString& s) {
    return vynToUtf8(s.c_str());
}

// Group dictionaries as "pos:text" joined by "|", an unset group as "-".
std::string formatGroups(const VynVector& groups) {
    std::string out;
    for (unsigned i = 0; i < groups.size(); ++i) {
        VynDictionary* d = groups[i].asDictionary();
        // Written before the kind of entry is known, so unset and malformed entries keep their
        // place and the n-th field is still group n.
        if (i != 0) out += "|";
        // An entry that is no dictionary becomes "?", which no expected string contains, so the
        // comparison fails instead of the test reading through a null pointer.
        if (d == nullptr) {
            out += "?";
            continue;
        }
        int pos = d->find(u"pos")->getValue().asInt();
        if (pos < 0) {
            out += "-";
            // An unset group must carry an empty text too, or a stale capture could hide behind
            // the negative position.
            EXPECT_EQ(d->find(u"text")->getValue().asString()->length(), 0u);
            continue;
        }
        out += std::to_string(pos) + ":" + utf8(*d->find(u"text")->getValue().asString());
    }
    return out;
}

std::string lastGroups(VynRegEx& re) {
    VynVector groups;
    // The count equals the size only because the vector is new: results are appended to whatever a
    // vector already holds.
    unsigned n = re.getSubExpressions(groups);
    EXPECT_EQ(n, groups.size());
    return formatGroups(groups);
}

// --- compile errors ---------------------------------------------------------------------

struct ErrorCase {
    const char* pattern;
    // The expected text doubles as the expected outcome, so success needs no field of its own.
    const char* message; // "" when the pattern compiles
};

// An atom is required at the start, after "|", after "(" and after "^", which is why "^" alone
// fails while "^$" compiles. At such a place "*", ")" or "|" is taken as a literal; elsewhere a
// second quantifier is left over, so "a**" ends in "unexpected character" and, inside a group, in
// "expected paren". Repeat counts pass with seven digits and overflow with eight.
const ErrorCase kErrorCases[] = {
    {"", "character expected"},
    {"a|", "character expected"},
    {"(", "character expected"},
    {"^", "character expected"},
    {"\\", "character expected"},
    {"a\\", "character expected"},
    {"[ab", "character expected"},
    {"[\\", "character expected"},
    {"[!-]", "character expected"}, // "]" is the high bound, then the class is open
    {"[]", "empty class"},
    {"[^]", "empty class"},
    {"[z-a]", "invalid range"},
    {"[a-]", "invalid range"}, // a..] with ']' below 'a'
    {"[a-\\n]", "invalid range"},
    {"[\\d-z]", "cannot use character classes in ranges"},
    {"[\\W-", "cannot use character classes in ranges"},
    {"[a-", "letter expected"},
    {"[a-\\", "letter expected"},
    {"[a-\x01]", "letter expected"},
    {"a{", "number expected"},
    {"a{x}", "number expected"},
    {"a{,3}", "number expected"},
    {"a{2x}", ", or } expected"},
    {"a{2", ", or } expected"},
    {"a{2,x}", "expected paren"},
    {"a{2,", "expected paren"},
    {"a{2,3", "expected paren"},
    {"(a", "expected paren"},
    {"(?=a)", "expected paren"},
    {"(?", "expected paren"},
    {"()", "expected paren"}, // ")" is a literal member, then the group is open
    {"(a**)", "expected paren"},
    {"a{12345678}", "overflow in numeric constant"},
    {"a{123456789}", "overflow in numeric constant"},
    {"a{1,12345678}", "overflow in numeric constant"},
    {"a)", "unexpected character"},
    {"a**", "unexpected character"},
    {"a*+", "unexpected character"},
    {"a{2}+", "unexpected character"},
    // Compiles: characters that stand where an atom is expected are literals.
    {"a{1234567}", ""},
    {")a", ""},
    {"*a", ""},
    {"|a", ""},
    {"a||b", ""},
    {"a*?", ""},
    {"a*{2}", ""},
    {"[-a]", ""},
    {"[a-z-]", ""},
    {"[\\n-a]", ""},
    {"[\\b]", ""},
    {"a{5,2}", ""},
    {"^$", ""},
};

TEST(RegExCompile, ErrorMessages) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.pattern);
        VynRegEx re;
        bool ok = re.compile(str(c.pattern), 0);
        EXPECT_EQ(ok, c.message[0] == 0);
        // A failed compile must leave the object without a usable program as well as return false,
        // and a successful one must leave the error text empty.
        EXPECT_EQ(re.isCompiled(), ok);
        EXPECT_EQ(utf8(re.getError()), c.message);
    }
}

TEST(RegExCompile, NestingIsBoundedAndReportedAsAnError) {
    // The limit itself, the first depth past it, and a depth that would exhaust the stack if the
    // parser descended before it checked.
    for (int depth : {kVynRegExMaxNesting, kVynRegExMaxNesting + 1, 100000}) {
        SCOPED_TRACE(depth);
        std::u16string p(static_cast<size_t>(depth), u'(');
        p += u'a';
        p += std::u16string(static_cast<size_t>(depth), u')');
        VynRegEx re;
        bool ok = re.compile(VynString(p.c_str()), 0);
        EXPECT_EQ(ok, depth <= kVynRegExMaxNesting);
        if (ok) {
            EXPECT_TRUE(re.match(VynString(u"a")));
            // The count includes group 0, the whole match, hence one more than the number of
            // parentheses.
            EXPECT_EQ(re.program()->groupCount(), static_cast<unsigned>(depth) + 1);
        } else {
            EXPECT_EQ(utf8(re.getError()), "groups nested too deeply");
        }
    }
}

TEST(RegExCompile, AlternativesNestToTheRightWithoutStack) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"a|b|c"), 0));
    const VynRegExProgram& p = *re.program();
    // Nodes refer to each other by index, not by pointer, so each step down the tree goes through
    // node(). The shape checked here is group 0 over (a, (b, c)), with b as the right branch of
    // the first alternation.
    const VynRegExNode& root = p.node(static_cast<size_t>(p.root()));
    EXPECT_EQ(root.kind, VRX_GROUP);
    EXPECT_EQ(root.b, 0);
    const VynRegExNode& first = p.node(static_cast<size_t>(root.a));
    ASSERT_EQ(first.kind, VRX_ALTERNATION);
    // A literal node uses its character code as its kind, so no separate field is compared.
    EXPECT_EQ(p.node(static_cast<size_t>(first.a)).kind, 'a');
    const VynRegExNode& second = p.node(static_cast<size_t>(first.b));
    ASSERT_EQ(second.kind, VRX_ALTERNATION);
    EXPECT_EQ(p.node(static_cast<size_t>(second.a)).kind, 'b');
    EXPECT_EQ(p.node(static_cast<size_t>(second.b)).kind, 'c');
    // The node array starts at twice the pattern length.
    EXPECT_GE(p.nodeCount(), 6u);

    // A long list of alternatives compiles and matches its last word.
    std::u16string many;
    // Each "x|" adds one level on the right side of the tree, so handling that side by recursion
    // would go 200,000 calls deep.
    for (int i = 0; i < 200000; ++i)
        many += u"x|";
    many += u"word";
    ASSERT_TRUE(re.compile(VynString(many.c_str()), 0));
    EXPECT_TRUE(re.search(VynString(u"a word"), 0, -1));
    // In "a word" the match covers 2 to 6, and the position is the index behind it.
    EXPECT_EQ(re.getPosition(), 6u);
}

TEST(RegExCompile, QuantifierBoundsKeepTheirLow16Bits) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"a{65537}"), 0)); // 65537 & 0xFFFF == 1
    EXPECT_TRUE(re.match(VynString(u"a")));
    VynVector out;
    ASSERT_TRUE(re.compile(VynString(u"a{0,65535}"), kG)); // 65535 is unbounded
    std::u16string many(70000, u'a');
    // Unbounded still means at most 65,536 iterations per match, so the global walk needs a second
    // match for the remaining 4,464 characters.
    EXPECT_EQ(re.getMatchPositions(VynString(many.c_str()), out), 2u);
    EXPECT_EQ(out[0].asVector()->operator[](1).asUInt(), 65536u);
    EXPECT_EQ(out[1].asVector()->operator[](1).asUInt(), 70000u - 65536u);
}

// --- searching ------------------------------------------------------------------------

struct SearchCase {
    const char* pattern;
    unsigned flags;
    const char* subject;
    // Start and the two match columns are all offsets into the whole subject. "^a" on "baa" from 1
    // therefore expects 1 to 2, not 0 to 1.
    unsigned start;
    // Counts characters from start, and -1 reaches to the end of the subject. "b$" on "abc" with a
    // len of 2 matches because "$" holds at index 2, the end of the range, though "c" still
    // follows there.
    int len;
    int matchStart; // -1: no match
    int matchEnd;
    // Written as formatGroups() prints it, with group 0 first.
    const char* groups; // "" to skip the group check
};

// In "a*ab" on "aaab" the star takes one "a" from 0, sees its follower "a" at 1 and stops; "b"
// then fails at 2. From 1 it takes one "a" again, and "a" at 2 and "b" at 3 complete the match 1
// to 4. In "a*a" on "a" the star uses up the only letter, so nothing is left for the follower. In
// "(?:b|(a))(c)" on "bc" group 1 is skipped, so the cursor never reaches group 2 and both stay
// unset although "c" matched.
const SearchCase kSearchCases[] = {
    // The repetition stops after the first count where its follower matches.
    {"a*ab", 0, "aaab", 0, -1, 1, 4, "1:aab"},
    {"a*a", 0, "a", 0, -1, -1, -1, ""},
    {"a*a", 0, "aa", 0, -1, 0, 2, ""},
    {".*x", 0, "axbx", 0, -1, 0, 2, ""},
    {"a+b", 0, "xaab", 0, -1, 1, 4, ""},
    {"a{2,3}", 0, "aaaa", 0, -1, 0, 3, ""},
    // A follower that may match nothing is not tested: it would stop every count.
    {"a*b*", 0, "aab", 0, -1, 0, 3, ""},
    {"a+b?", 0, "aab", 0, -1, 0, 3, ""},
    // The follower test records the group, with its own follower ("b") in force.
    {"a+(b+)bc", 0, "abbc", 0, -1, 0, 4, "0:abbc|1:b"},
    {"a{2}", 0, "a", 0, -1, -1, -1, ""},
    {"a{5,2}", 0, "aaaaaa", 0, -1, -1, -1, ""},
    {"a*?", 0, "aa?", 0, -1, 0, 3, ""},
    {"a*{2}", 0, "aa{2}", 0, -1, 0, 5, ""},
    // An alternative that matched is never retried.
    {"(?:a|ab)c", 0, "abc", 0, -1, -1, -1, ""},
    {"(?:ab|a)c", 0, "abc", 0, -1, 0, 3, ""},
    {"cat|dog|bird", 0, "a bird", 0, -1, 2, 6, ""},
    {"|a", 0, "x|a", 0, -1, 1, 3, ""},
    // Empty ranges never match, even for a pattern that can match nothing.
    {"x*", 0, "", 0, -1, -1, -1, ""},
    {"x*", 0, "b", 0, -1, 0, 0, "0:"},
    {"x*", 0, "bb", 1, 0, -1, -1, ""},
    // The capture cursor: groups are recorded only in number order.
    {"(?:b|(a))(c)", 0, "bc", 0, -1, 0, 2, "0:bc|-|-"},
    {"(?:b|(a))(c)", 0, "ac", 0, -1, 0, 2, "0:ac|0:a|1:c"},
    {"(a)*", 0, "aa", 0, -1, 0, 2, "0:aa|0:a"},
    {"(a)?b", 0, "b", 0, -1, 0, 1, "0:b|-"},
    {"(\\w+)@(\\w+)", 0, "mail bob@host now", 0, -1, 5, 13, "5:bob@host|5:bob|9:host"},
    {"(a)|b", 0, "b", 0, -1, 0, 1, "0:b|-"},
    {"((a)(b))", 0, "xab", 0, -1, 1, 3, "1:ab|1:ab|1:a|2:b"},
    // Anchors refer to the searched range.
    {"^a", 0, "baa", 0, -1, -1, -1, ""},
    {"^a", 0, "baa", 1, -1, 1, 2, ""},
    {"b$", 0, "abc", 0, 2, 1, 2, ""},
    {"b$", 0, "abc", 0, -1, -1, -1, ""},
    {"^b", kM, "a\nb", 0, -1, 2, 3, ""},
    {"^b", 0, "a\nb", 0, -1, -1, -1, ""},
    {"a$", kM, "a\nb", 0, -1, 0, 1, ""},
    {"a$", 0, "a\nb", 0, -1, -1, -1, ""},
    {"x^", 0, "x^", 0, -1, 0, 2, ""},
    // Literal characters may match beyond the window; "." and classes may not.
    {"ab", 0, "xab", 0, 2, 1, 3, ""},
    {"a.", 0, "xab", 0, 2, -1, -1, ""},
    {"a[b]", 0, "xab", 0, 2, -1, -1, ""},
    {"a\\w", 0, "xab", 0, 2, -1, -1, ""},
    {"b", 0, "xab", 0, 2, -1, -1, ""},
    // Classes and escapes.
    {"[a-c]+", 0, "xxabcd", 0, -1, 2, 5, ""},
    {"[^a-c]", 0, "abd", 0, -1, 2, 3, ""},
    {"[-a]+", 0, "x-a-", 0, -1, 1, 4, ""},
    {"[a-z-]+", 0, "A-b-C", 0, -1, 1, 4, ""},
    {"[\\d_]+", 0, "ab1_2c", 0, -1, 2, 5, ""},
    {"[\\b]", 0, "ab", 0, -1, 1, 2, ""},
    {"[\\n-\\r]", 0, "a\tb\rc", 0, -1, 3, 4, ""},
    {"\\d+", 0, "ab123c", 0, -1, 2, 5, ""},
    {"\\D+", 0, "12ab3", 0, -1, 2, 4, ""},
    {"\\s", 0, "ab\tc", 0, -1, 2, 3, ""},
    {"\\S+", 0, "  ab ", 0, -1, 2, 4, ""},
    {"\\w+", 0, "..a_1..", 0, -1, 2, 5, ""},
    {"\\W", 0, "a_1.", 0, -1, 3, 4, ""},
    {"\\x+", 0, "xyBEEFz", 0, -1, 2, 6, ""},
    {"\\p", 0, "ab!", 0, -1, 2, 3, ""},
    {"\\u\\l", 0, "abCdE", 0, -1, 2, 4, ""},
    {"\\c", 0, "ab\x01", 0, -1, 2, 3, ""},
    {"\\q\\.", 0, "aq.", 0, -1, 1, 3, ""},
    {"\\t\\n", 0, "a\t\n", 0, -1, 1, 3, ""},
    // Ignoring case.
    {"ABC", kI, "xabc", 0, -1, 1, 4, ""},
    {"abc", 0, "xABC", 0, -1, -1, -1, ""},
    {"[A-Z]+", kI, "12abc", 0, -1, 2, 5, ""},
    {"[0-Z]+", kI, "!aZ_", 0, -1, 1, 3, ""}, // "_" is no letter: compared with "Z" as it is
    {"[^a]", kI, "AAb", 0, -1, 2, 3, ""},
    // Letters of every script.
    {"\\a+", 0, "1αβγ1", 0, -1, 1, 4, ""},
    {"\\w+", 0, " été_1 ", 0, -1, 1, 6, ""},
    {"\\u", 0, "aБ", 0, -1, 1, 2, ""},
    {"\\l", 0, "Бб", 0, -1, 1, 2, ""},
    {"\\s", 0,
     "a\xe3\x80\x80"
     "b",
     0, -1, 1, 2, ""},
    {"ä", kI, "xÄ", 0, -1, 1, 2, ""},
    {"[а-я]+", kI, "xЖУК", 0, -1, 1, 4, ""},
    // A repetition of something empty ends at once instead of counting to 65,536,
    // but the count still decides at the end of the range.
    {"(?:(?:a*)*)*b", 0, "xxxb", 0, -1, 3, 4, ""},
    {"(?:a*){3}", 0, "b", 0, -1, 0, 0, ""},
    {"(a*)*b", 0, "aab", 0, -1, 0, 3, "0:aab|0:aa"},
};

TEST(RegExSearch, Table) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(std::string(c.pattern) + " in \"" + c.subject + "\" from " +
                     std::to_string(c.start) + " len " + std::to_string(c.len));
        VynRegEx re;
        ASSERT_TRUE(re.compile(str(c.pattern), c.flags)) << utf8(re.getError());
        bool found = re.search(str(c.subject), c.start, c.len);
        ASSERT_EQ(found, c.matchStart >= 0);
        // The remaining columns describe a match, so rows that expect none end here.
        if (!found) continue;
        EXPECT_EQ(re.getPosition(), static_cast<unsigned>(c.matchEnd));
        const VynRegExCapture& whole = re.program()->capture(0);
        EXPECT_EQ(whole.start, c.matchStart);
        // A capture stores its start and length; the sum must agree with the position the object
        // reports, as the two are read from different places.
        EXPECT_EQ(whole.start + whole.length, c.matchEnd);
        if (c.groups[0] != 0) {
            EXPECT_EQ(lastGroups(re), c.groups);
        }
    }
}

TEST(RegExSearch, PrefilterNeverChangesAResult) {
    // The same table with every start position tried.
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.pattern);
        VynRegEx plain;
        VynRegEx filtered;
        ASSERT_TRUE(plain.compile(str(c.pattern), c.flags));
        ASSERT_TRUE(filtered.compile(str(c.pattern), c.flags));
        // Only one object is switched over, and after compiling, because the setting lives in the
        // program. The other keeps the default.
        plain.program()->setPrefilterEnabled(false);
        EXPECT_EQ(plain.search(str(c.subject), c.start, c.len),
                  filtered.search(str(c.subject), c.start, c.len));
        // Compared for failing rows too: position and groups after a failed search must not depend
        // on which start positions were tried.
        EXPECT_EQ(plain.getPosition(), filtered.getPosition());
        EXPECT_EQ(lastGroups(plain), lastGroups(filtered));
    }
}

TEST(RegExSearch, FailedAttemptsResetTheGroupsTheyEntered) {
    // Every attempt of the walked-off end enters group 1 before failing (in the
    // second case only where "\b" holds), which resets it: no group is left over.
    const char* cases[][2] = {
        {"(a)b", "ab x"},
        {"\\b(a)", "a bb"},
        {"(?:x|(y))z", "yz qq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        // With the filter on, start positions that cannot begin a match may be skipped without
        // entering a group, so the groups must end up unset by either route.
        for (bool prefilter : {true, false}) {
            VynRegEx re;
            ASSERT_TRUE(re.compile(str(c[0]), 0));
            re.program()->setPrefilterEnabled(prefilter);
            ASSERT_TRUE(re.search(str(c[1]), 0, -1));
            // The first match has been consumed, so this walks the rest of the subject without
            // success. In "ab x" it goes on from index 2, where neither " " nor "x" can begin
            // "(a)b".
            EXPECT_FALSE(re.next());
            EXPECT_EQ(lastGroups(re), "-|-");
        }
    }
}

struct MatchCase {
    const char* pattern;
    unsigned flags;
    const char* subject;
    bool matches;
};

// Unlike search(), match() tries index 0 only, but it may leave text over: "abc" matches "abcd".
// "a*ab" fails on "aaab" here because the match that search() finds begins at 1. An empty subject
// is tried as well, so "x*" matches "" although a search of an empty range finds nothing.
const MatchCase kMatchCases[] = {
    {"a*ab", 0, "aaab", false},  {"abc", 0, "abcd", true}, {"b", 0, "ab", false},
    {"x*", 0, "", true},         {"$", 0, "", true},       {"\\b", 0, "", false},
    {"(?:a*){3}", 0, "", false}, // the count is checked once the range is used up
    {"A", kI, "a", true},        {"^a$", 0, "a", true},    {"a$", kM, "a\nb", true},
};

TEST(RegExMatch, AnchorsAtTheFirstCharacter) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.subject + "\"");
        VynRegEx re;
        ASSERT_TRUE(re.compile(str(c.pattern), c.flags));
        EXPECT_EQ(re.match(str(c.subject)), c.matches);
        VynString subject = str(c.subject);
        // Position and window are both set to the length of the text whether or not the pattern
        // matched; the position is not the end of the match.
        EXPECT_EQ(re.getPosition(), subject.length());
        EXPECT_EQ(re.getWindow(), static_cast<int32_t>(subject.length()));
    }
}

TEST(RegExMatch, WordBoundaryIsAWhiteSpaceEdge) {
    struct Case {
        const char* subject;
        const char* boundaries; // '1' where \b holds at that position
    };
    // The rows follow one rule: "\b" holds at both ends of the range, and elsewhere where the
    // character at the position and the one after it differ in being white space. In "ab cd" index
    // 1 holds ("b" then space) and index 2 holds (space then "c"), while 3 does not ("c" then
    // "d"). The last character before the end does not hold, as index 4 shows.
    const Case cases[] = {
        {"ab cd", "111001"},
        {" a", "101"},
        {"a", "11"},
        {"a  b", "10101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        VynString subject = str(c.subject);
        for (const char* pattern : {"\\b", "\\B"}) {
            VynRegEx re;
            ASSERT_TRUE(re.compile(str(pattern), 0));
            VynRegExProgram& p = *re.program();
            p.setSubject(subject.c_str(), subject.length());
            std::string got;
            for (unsigned pos = 0; pos <= subject.length(); ++pos) {
                // matchAt() tries one position and returns a negative value on failure. A search
                // would move on to a later position and hide which one held.
                bool holds = p.matchAt(0, subject.length(), pos) >= 0;
                // For "\B" the result is inverted, so both patterns must build the same string of
                // boundaries.
                got += (holds == (pattern[1] == 'b')) ? '1' : '0';
            }
            EXPECT_EQ(got, c.boundaries) << pattern;
        }
    }
}

TEST(RegExMatch, EscapesClassifyAsThePlatformDoes) {
    struct Escape {
        char16_t letter;
        // A plain function pointer is enough, since the lambda for "w" captures nothing and
        // converts to one.
        bool (*test)(VynChar);
    };
    const Escape escapes[] = {
        {u'a', vynIsAlpha},
        {u'c', vynIsCntrl},
        {u'd', vynIsDigit},
        {u'l', vynIsLower},
        {u'p', vynIsPunct},
        {u's', vynIsSpace},
        {u'u', vynIsUpper},
        {u'x', vynIsXDigit},
        {u'w', [](VynChar c) { return vynIsAlnum(c) || c == u'_'; }},
    };
    for (const Escape& e : escapes) {
        for (bool negated : {false, true}) {
            if (negated && (e.letter == u'l' || e.letter == u'u'))
                continue; // \L and \U are plain letters
            // The negated form is the capital letter, 0x20 below the small one: "d" is 0x64 and
            // "D" is 0x44.
            const char16_t pattern[] = {
                u'\\', negated ? static_cast<char16_t>(e.letter - 0x20) : e.letter, 0};
            VynRegEx re;
            ASSERT_TRUE(re.compile(VynString(pattern), 0));
            // Starts at 1 because a zero would make the subject empty. Each code up to 0x2FF is
            // tried, then every seventh below 0x3100 to keep the number of matches down.
            for (unsigned c = 1; c < 0x3100; c += (c < 0x300 ? 1 : 7)) {
                const char16_t subject[] = {static_cast<char16_t>(c), 0};
                // Comparing with "!= negated" flips the expected answer for the capital letter, so
                // one table row covers both forms.
                EXPECT_EQ(re.match(VynString(subject)), e.test(static_cast<VynChar>(c)) != negated)
                    << "\\" << static_cast<char>(pattern[1]) << " on U+" << std::hex << c;
            }
        }
    }
}

TEST(RegExMatch, RepetitionStopsAfter65536Iterations) {
    std::u16string many(70000, u'a');
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"a*"), 0));
    ASSERT_TRUE(re.match(VynString(many.c_str())));
    // The match still succeeds; it just ends there and leaves 4,464 of the 70,000 characters
    // unused.
    EXPECT_EQ(re.program()->capture(0).length, 65536);
}

// --- the object's operations ------------------------------------------------------------

TEST(RegExObject, NextWalksTheMatchesOfTheRange) {
    struct Case {
        const char* pattern;
        const char* subject;
        unsigned start;
        int len;
        std::vector<int> ends; // position behind each match
    };
    // After an empty match the walk moves on by one character, so "x*" on "ab" ends at 0 and 1,
    // and nothing is found in the empty range at 2. Each step begins a new range, which lets "^\d"
    // match at 1 and 2 as well. With start 2 and len 2 the range is 2 to 4, so the digit at 4 is
    // not reached.
    const Case cases[] = {
        {"\\d+", "a1b22c333", 0, -1, {2, 5, 9}},
        {"\\d", "1a2b3", 1, -1, {3, 5}},
        {"\\d", "1a2b3", 0, 3, {1, 3}},
        {"\\d", "1a2b3", 2, 2, {3}},
        {"x*", "ab", 0, -1, {0, 1}},
        {"^\\d", "123", 0, -1, {1, 2, 3}},
        {"z", "abc", 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.subject);
        VynRegEx re;
        ASSERT_TRUE(re.compile(str(c.pattern), 0));
        std::vector<int> ends;
        for (bool found = re.search(str(c.subject), c.start, c.len); found; found = re.next())
            ends.push_back(static_cast<int>(re.getPosition()));
        EXPECT_EQ(ends, c.ends);
        // Asking again after the last match must keep failing and not start over.
        EXPECT_FALSE(re.next());
    }
    VynRegEx fresh;
    ASSERT_TRUE(fresh.compile(VynString(u"a"), 0));
    // Compiling alone sets no range, so there is nothing to walk yet.
    EXPECT_FALSE(fresh.next());
}

TEST(RegExObject, PropertiesSetTheRangeOfNext) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"\\d"), 0));
    re.setText(VynString(u"1a2b3c4"));
    EXPECT_EQ(re.getWindow(), -1);
    // As a stored window, -1 means that no range is set, whereas as the len argument of search()
    // it means up to the end.
    EXPECT_FALSE(re.next());
    // Either order: the range is len characters from pos.
    re.setWindow(3);
    // The range is now 3 to 6 and holds "b3c". The digit at 4 is found, leaving the position at 5,
    // and the "4" at index 6 lies outside.
    re.setPosition(3);
    ASSERT_TRUE(re.next());
    EXPECT_EQ(re.getPosition(), 5u);
    EXPECT_FALSE(re.next());
    re.setPosition(0);
    re.setWindow(1);
    ASSERT_TRUE(re.next());
    EXPECT_EQ(re.getPosition(), 1u);
    EXPECT_FALSE(re.next());
}

TEST(RegExObject, MatchListsAndPositions) {
    struct Case {
        const char* pattern;
        unsigned flags;
        const char* subject;
        unsigned start;
        int len;
        const char* matches;   // joined by ","
        // Offsets count from start, not from the beginning of the subject: from 2 in "a12b345" the
        // match "345" at index 4 is listed as 2:3.
        const char* positions; // offset:length joined by ","
    };
    const Case cases[] = {
        {"\\d+", kG, "a12b345", 0, -1, "12,345", "1:2,4:3"},
        {"\\d+", 0, "a12b345", 0, -1, "12", "1:2"},
        {"\\d+", kG, "a12b345", 2, -1, "2,345", "0:1,2:3"},
        {"\\d+", kG, "a12b345", 1, 2, "12", "0:2"},
        {"\\d+", kG, "a12b345", 0, 0, "", ""},
        {"\\d+", kG, "a12b345", 7, -1, "", ""},
        {"^a", kG, "aaa", 0, -1, "a,a,a", "0:1,1:1,2:1"},
        {"x*", kG, "ab", 0, -1, ",", "0:0,1:0"},
        {"a|b", kG, "xab", 0, -1, "a,b", "1:1,2:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.subject);
        VynRegEx re;
        ASSERT_TRUE(re.compile(str(c.pattern), c.flags));
        VynVector out;
        out.push_back(VynValue(7)); // appended to, never cleared
        unsigned n = re.getMatches(str(c.subject), out, c.start, c.len);
        // Checked before the loop, which begins at 1 to skip the value put in beforehand.
        ASSERT_EQ(out.size(), n + 1);
        std::string got;
        for (unsigned i = 1; i < out.size(); ++i) {
            ASSERT_EQ(out[i].getType(), VVT_STRING);
            if (i > 1) got += ',';
            got += utf8(*out[i].asString());
        }
        EXPECT_EQ(got, c.matches);
        VynVector pos;
        n = re.getMatchPositions(str(c.subject), pos, c.start, c.len);
        ASSERT_EQ(pos.size(), n);
        got.clear();
        for (unsigned i = 0; i < pos.size(); ++i) {
            VynVector* pair = pos[i].asVector();
            ASSERT_NE(pair, nullptr);
            ASSERT_EQ(pair->size(), 2u);
            // Listed matches exist, so their positions are unsigned; the group dictionaries use a
            // signed type because an unset group needs a negative one.
            EXPECT_EQ((*pair)[0].getType(), VVT_UINT);
            EXPECT_EQ((*pair)[1].getType(), VVT_UINT);
            if (i > 0) got += ',';
            got += std::to_string((*pair)[0].asUInt()) + ":" + std::to_string((*pair)[1].asUInt());
        }
        EXPECT_EQ(got, c.positions);
    }
}

TEST(RegExObject, SubExpressionsOfEveryMatch) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"(\\d)(x)?"), 0)); // not global: all matches anyway
    VynVector out;
    EXPECT_EQ(re.getSubExpressions(VynString(u"a1b2xc3"), out, 0, -1), 3u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(formatGroups(*out[0].asVector()), "1:1|1:1|-");
    // The optional group takes part in this match only, so it has a position here and prints as
    // "-" in the other two.
    EXPECT_EQ(formatGroups(*out[1].asVector()), "3:2x|3:2|4:x");
    EXPECT_EQ(formatGroups(*out[2].asVector()), "6:3|6:3|-");
    // A capture of an earlier match is not reported for a later one.
    ASSERT_TRUE(re.compile(VynString(u"(?:x|(y))z"), 0));
    out.clear();
    // The second match goes through "x" and never enters group 1, so the "y" recorded for the
    // first one has to be cleared in between.
    EXPECT_EQ(re.getSubExpressions(VynString(u"yz xz"), out, 0, -1), 2u);
    EXPECT_EQ(formatGroups(*out[0].asVector()), "0:yz|0:y");
    EXPECT_EQ(formatGroups(*out[1].asVector()), "3:xz|-");
    // Dictionaries hold "text" then "pos".
    VynDictionary* d = (*out[0].asVector())[0].asDictionary();
    // The order of insertion is part of the result, as a script that iterates over the dictionary
    // sees it.
    EXPECT_EQ(utf8(*d->getFirst()->getKey()), "text");
    EXPECT_EQ(utf8(*d->getLast()->getKey()), "pos");
    EXPECT_EQ(d->getLast()->getValue().getType(), VVT_INT);
}

TEST(RegExObject, CapturesNeverOutliveTheirText) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"(?:b|(a))c"), 0));
    ASSERT_TRUE(re.search(VynString(u"xxxxac"), 0, -1));
    EXPECT_EQ(lastGroups(re), "4:ac|4:a");
    // The next subject is shorter; group 1 of the old text must not show through.
    ASSERT_TRUE(re.search(VynString(u"bc"), 0, -1));
    // The old capture began at 4, but this text has only two characters, so a leftover would point
    // past its end.
    EXPECT_EQ(lastGroups(re), "0:bc|-");
    EXPECT_FALSE(re.search(VynString(u"q"), 0, -1));
    // A search that fails clears group 0 as well, not just the numbered groups.
    EXPECT_EQ(lastGroups(re), "-|-");
}

struct ReplaceCase {
    const char* pattern;
    unsigned flags;
    const char* text;
    const char* replacement;
    const char* result;
    unsigned count;
};

// Two digits form one reference only if that group exists: with ten groups "$10" is "j", while
// "$11" is "a" followed by "1". With one group "$9" inserts nothing, and "$01" is the whole match
// and a "1". For "xaya" by "[$`]" the output grows from "x" to "x[x]", then to "x[x]y", and that
// whole string goes into the second pair of brackets. "x*" matches emptily before each character
// of "abc" but not at the end, hence three replacements.
const ReplaceCase kReplaceCases[] = {
    {".", kG, "ab", "[$&]", "[a][b]", 2},
    {".", kG, "ab", "[$0]", "[a][b]", 2},
    {"a", 0, "a", "$$", "$", 1},
    {"(a)(b)", 0, "ab", "$1", "a", 1},
    {"(a)(b)", 0, "ab", "$2$1", "ba", 1},
    {"(a)", 0, "a", "$12", "a2", 1},
    {"(a)", 0, "a", "$9", "", 1},
    {"(a)", 0, "a", "$95", "5", 1},
    {"(a)", 0, "a", "$01", "a1", 1},
    {"(a)", 0, "a", "$99999999999999", "9999999999999", 1},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 0, "abcdefghij", "$10$11", "ja1", 1},
    {"a", 0, "xab", "[$`]", "x[x]b", 1},
    // The output built so far: under global the earlier replacements are part of it.
    {"a", kG, "xaya", "[$`]", "x[x]y[x[x]y]", 2},
    {"a", kG, "aa", "$`$`", "", 2},
    {"b", kG, "abcb", "<$`>", "a<a>c<a<a>c>", 2},
    {"a", 0, "xab", "[$']", "x[b]b", 1},
    {"a", 0, "ba", "$x$", "b$x$", 1},
    {"a", 0, "aaa", "-", "-aa", 1},
    {"a", kG, "aaa", "-", "---", 3},
    {"x*", kG, "abc", "-", "-a-b-c", 3},
    {"z", kG, "abc", "-", "abc", 0},
    {"(a)|b", kG, "ab", "[$1]", "[a][]", 2},
    {"b", kG, "abc", "", "ac", 1},
    {"abc", 0, "abc", "", "", 1},
};

TEST(RegExReplace, Table) {
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text + " by " + c.replacement);
        VynRegEx re;
        ASSERT_TRUE(re.compile(str(c.pattern), c.flags));
        VynString text = str(c.text);
        // replace() returns the result and leaves its argument alone, so it has to run before
        // strReplace(), which overwrites the text.
        EXPECT_EQ(utf8(re.replace(text, str(c.replacement))), c.result);
        EXPECT_EQ(utf8(text), c.text);
        EXPECT_EQ(re.strReplace(text, str(c.replacement)), c.count);
        EXPECT_EQ(utf8(text), c.result);
    }
}

TEST(RegExReplace, ResultPastTheLongestStringIsRefused) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"a"), kG));
    // Every match doubles the output: forty matches would need a trillion characters.
    std::u16string forty(40, u'a');
    VynString text(forty.c_str());
    // Each match turns n characters of output into 2n + 1, the old output plus "x" and a copy: 1,
    // 3, 7 and so on. A refused replacement returns 0 and must leave the text as it was.
    EXPECT_EQ(re.strReplace(text, VynString(u"x$`")), 0u);
    EXPECT_TRUE(re.resultTooLong());
    EXPECT_EQ(utf8(text), std::string(40, 'a'));
    EXPECT_EQ(re.strReplace(text, VynString(u"x")), 40u);
    // The mark describes the last replacement only, so one that succeeds clears it.
    EXPECT_FALSE(re.resultTooLong());
}

TEST(RegExReplace, ReplacementMayBeTheTextItself) {
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(u"b"), kG));
    VynString text(u"abcb");
    // Both arguments are the same object, so the replacement has to stay readable until the result
    // is complete. Each "b" of "abcb" becomes "abcb", giving "a" + "abcb" + "c" + "abcb".
    EXPECT_EQ(re.strReplace(text, text), 2u);
    EXPECT_EQ(utf8(text), "aabcbcabcb");
}

TEST(RegExObject, LifecycleWithoutAndWithAProgram) {
    VynRegEx re;
    VynVector out;
    VynString text(u"abc");
    // Without a program the calls below report failure, zero or the unchanged text instead of
    // crashing.
    EXPECT_FALSE(re.setFlags(kG));
    EXPECT_EQ(re.getFlags(), 0u);
    EXPECT_FALSE(re.match(text));
    EXPECT_FALSE(re.search(text, 0, -1));
    EXPECT_EQ(re.getMatches(text, out, 0, -1), 0u);
    EXPECT_EQ(re.getSubExpressions(out), 0u);
    EXPECT_EQ(re.strReplace(text, VynString(u"x")), 0u);
    EXPECT_EQ(utf8(re.replace(text, VynString(u"x"))), "abc");
    EXPECT_EQ(re.getWindow(), -1);

    EXPECT_FALSE(re.compile(VynString(u"(a"), kG));
    EXPECT_EQ(utf8(re.getError()), "expected paren");
    // The flags passed to compile() are kept even though the pattern was refused.
    EXPECT_EQ(re.getFlags(), kG);
    EXPECT_FALSE(re.search(text, 0, -1));
    ASSERT_TRUE(re.compile(VynString(u"B"), 0));
    EXPECT_TRUE(re.getError().empty());
    EXPECT_FALSE(re.search(text, 0, -1));
    // Flags change matching at once.
    EXPECT_TRUE(re.setFlags(kI));
    EXPECT_TRUE(re.search(text, 0, -1));
    EXPECT_EQ(re.getPosition(), 2u);
}

TEST(RegExObject, CopiesAreIndependent) {
    VynRegEx a;
    ASSERT_TRUE(a.compile(VynString(u"b+"), kI));
    ASSERT_TRUE(a.search(VynString(u"abbc"), 0, -1));
    // A copy takes over pattern and flags and gets a program of its own, but neither the text nor
    // the range of the search, so next() has nothing to walk.
    VynRegEx b(a);
    EXPECT_NE(b.program(), a.program());
    EXPECT_EQ(b.getFlags(), kI);
    EXPECT_TRUE(b.getText().empty());
    EXPECT_FALSE(b.next());
    EXPECT_TRUE(b.search(VynString(u"xB"), 0, -1));
    // The position of the match in "abbc", 1 to 3; the search made with the copy must not have
    // moved it.
    EXPECT_EQ(a.getPosition(), 3u);

    // Same pattern: the program is kept and takes the flags.
    VynRegEx c;
    ASSERT_TRUE(c.compile(VynString(u"b+"), 0));
    // Remembered so that the assignment can be shown to reuse this program rather than build
    // another.
    VynRegExProgram* kept = c.program();
    c = a;
    EXPECT_EQ(c.program(), kept);
    EXPECT_EQ(c.program()->flags(), kI);
    EXPECT_EQ(c.getWindow(), -1);
    EXPECT_TRUE(c.getText().empty());
    // Another pattern is compiled; an empty one leaves no program.
    VynRegEx d;
    ASSERT_TRUE(d.compile(VynString(u"x"), 0));
    d = a;
    EXPECT_TRUE(d.search(VynString(u"B"), 0, -1));
    VynRegEx empty;
    d = empty;
    EXPECT_FALSE(d.isCompiled());
    VynRegEx& alias = d;
    // Assigning an object to itself, through a reference, while it has no program.
    d = alias;
    EXPECT_FALSE(d.isCompiled());
    { VynRegEx gone(a); }
    // The copy made in the block is gone by now, so this fails if destroying it took the
    // original's program along.
    EXPECT_TRUE(a.search(VynString(u"b"), 0, -1));
}

// --- limits -----------------------------------------------------------------------------

TEST(RegExLimits, NoPatternOrSubjectExhaustsTheStack) {
    // A long chain of repetitions tests each follower in turn: too deep for one
    // attempt, so it fails instead of overflowing.
    std::u16string chain;
    for (int i = 0; i < 20000; ++i)
        chain += u"a+";
    std::u16string subject(20000, u'a');
    VynRegEx re;
    ASSERT_TRUE(re.compile(VynString(chain.c_str()), 0));
    // Running too deep is reported as an ordinary "not found", although the subject has an "a" for
    // each of the 20,000 repetitions.
    EXPECT_FALSE(re.search(VynString(subject.c_str()), 0, -1));
    // A short chain is fine.
    ASSERT_TRUE(re.compile(VynString(u"a+a+a+a+a+a+a+a+a+a+"), 0));
    EXPECT_TRUE(re.match(VynString(subject.c_str())));

    // The deepest nesting allowed, repeated, on a long subject.
    std::u16string nested;
    for (int i = 0; i < kVynRegExMaxNesting; ++i)
        nested += u"(?:";
    nested += u"a|b";
    for (int i = 0; i < kVynRegExMaxNesting; ++i)
        nested += u")*";
    ASSERT_TRUE(re.compile(VynString(nested.c_str()), 0));
    std::u16string ab;
    for (int i = 0; i < 5000; ++i)
        ab += u"ab";
    // Each of the 10,000 characters is reached through the full depth of nested repetitions.
    EXPECT_TRUE(re.match(VynString(ab.c_str())));

    // The length of the subject never adds depth.
    ASSERT_TRUE(re.compile(VynString(u"(?:(a)|b)*c"), 0));
    std::u16string lots;
    // This makes 60,000 iterations, which stays below the limit of 65,536, so the repetition can
    // still reach the "c".
    for (int i = 0; i < 30000; ++i)
        lots += u"ab";
    lots += u"c";
    ASSERT_TRUE(re.match(VynString(lots.c_str())));
    // 30,000 pairs and the final "c" give 60,001, so the match covers the whole subject.
    EXPECT_EQ(re.program()->capture(0).length, 60001);
}

} // namespace
