// Randomised patterns and subjects: built from pattern fragments, then mutated
// character by character, with a fixed seed and a fixed number of cases. Every case
// must compile or fail with one of the known messages, leak nothing, and give the
// same results with and without the start-position filter; every reported match and
// group must lie inside its text.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/library/regex.h"
#include "vyn/platform/text.h"

namespace {

// Whole constructs sit beside lone brackets, a bare backslash and a quantifier whose maximum is
// below its minimum, so joining them at random gives patterns that compile as well as patterns
// that fail.
const char16_t* const kFragments[] = {
    u"a",      u"b",     u"c",    u" ",       u".",     u"\\d",  u"\\w",   u"\\s",   u"\\b",
    u"\\B",    u"^",     u"$",    u"(",       u")",     u"(?:",  u"|",     u"*",     u"+",
    u"?",      u"{1,2}", u"{2}",  u"{0,}",    u"{3,1}", u"[ab]", u"[^a]",  u"[a-c]", u"[",
    u"]",      u"\\",    u"-",    u"{",       u"}",     u"\\n",  u"a*",    u"(a|b)", u"(b)?",
    u"[\\d_]", u"\\A",   u"\\W+", u"(?:a*)*", u"[A-Z]", u"x",    u"ab|ba",
};

// The array also counts its terminating zero, so draws use std::size minus one. A zero drawn into
// a pattern would cut it short where c_str() is handed on.
const char16_t kMutations[] = u"ab()[]{}|*+?.^$\\-,:0123456789\nAé";
const char16_t kSubjectChars[] = u"aabbbc  \nAB1_é";

struct Random {
    // Each test builds its own Random and so replays the same sequence. Adding, removing or
    // reordering a draw changes the cases that come after it.
    std::mt19937 engine{20240531u};
    // Returns 0 to n - 1; an n of 0 gives 0 without a draw, as a modulo by zero is undefined.
    unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(engine() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

std::u16string randomPattern(Random& r) {
    std::u16string p;
    unsigned pieces = 1 + r.below(6);
    for (unsigned i = 0; i < pieces; ++i)
        p += kFragments[r.below(std::size(kFragments))];
    unsigned mutations = r.below(3);
    for (unsigned i = 0; i < mutations; ++i) {
        // The index may equal the length, which is a valid place to insert, even in an empty
        // pattern; erasing and overwriting skip it since no character stands there.
        size_t at = r.below(static_cast<unsigned>(p.size()) + 1);
        char16_t c = kMutations[r.below(std::size(kMutations) - 1)];
        switch (r.below(3)) {
        case 0:
            p.insert(p.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
        case 1:
            if (at < p.size()) p.erase(at, 1);
            break;
        default:
            if (at < p.size()) p[at] = c;
            break;
        }
    }
    return p;
}

std::u16string randomSubject(Random& r, unsigned maxLength) {
    std::u16string s;
    unsigned n = r.below(maxLength + 1);
    for (unsigned i = 0; i < n; ++i)
        s += kSubjectChars[r.below(std::size(kSubjectChars) - 1)];
    return s;
}

// Everything an engine reports about its last match, checked for sanity on the way.
std::string describeGroups(VynRegEx& re) {
    VynVector groups;
    re.getSubExpressions(groups);
    const unsigned length = re.getText().length();
    std::string out;
    for (unsigned i = 0; i < groups.size(); ++i) {
        VynDictionary* d = groups[i].asDictionary();
        int pos = d->find(u"pos")->getValue().asInt();
        const VynString* text = d->find(u"text")->getValue().asString();
        // A negative position marks a group without a capture, so there is no slice of the text to
        // compare. The entry still goes into the result, so two engines must also agree on unset
        // groups.
        if (pos >= 0) {
            EXPECT_LE(static_cast<unsigned>(pos) + text->length(), length);
            EXPECT_EQ(std::u16string(text->c_str()),
                      std::u16string(re.getText().c_str() + pos, text->length()));
        }
        out += std::to_string(pos) + ":" + vynToUtf8(text->c_str()) + "|";
    }
    return out;
}

std::string describeStrings(const VynVector& v) {
    std::string out;
    for (unsigned i = 0; i < v.size(); ++i)
        out += vynToUtf8(v[i].asString()->c_str()) + "|";
    return out;
}

std::string context(const std::u16string& pattern, unsigned flags, const std::u16string& subject) {
    return "pattern \"" + vynToUtf8(pattern.c_str()) + "\" flags " + std::to_string(flags) +
           " subject \"" + vynToUtf8(subject.c_str()) + "\"";
}

const std::set<std::string>& knownMessages() {
    // A failing compile looks its message up here and expects a count of 1, so a new or reworded
    // message has to be added to this set.
    static const std::set<std::string> messages = {
        "expected paren",
        "letter expected",
        "character expected",
        "empty class",
        "invalid range",
        "cannot use character classes in ranges",
        "number expected",
        ", or } expected",
        "overflow in numeric constant",
        "unexpected character",
        "groups nested too deeply",
    };
    return messages;
}

TEST(RegExFuzz, FilteredAndPlainSearchesAgree) {
    Random r;
    // Reads the whole match, a group, the output before the match, the text after it and a
    // two-digit reference in one go, so a difference in any of them shows in the result string.
    const VynString replacement(u"[$&|$1|$`|$'|$12]");
    int compiled = 0;
    for (int i = 0; i < 6000; ++i) {
        std::u16string pattern = randomPattern(r);
        std::u16string subject = randomSubject(r, 24);
        unsigned flags = r.below(8);
        SCOPED_TRACE(context(pattern, flags, subject));
        VynRegEx filtered;
        VynRegEx plain;
        bool ok = filtered.compile(VynString(pattern.c_str()), flags);
        ASSERT_EQ(plain.compile(VynString(pattern.c_str()), flags), ok);
        if (!ok) {
            ASSERT_EQ(knownMessages().count(vynToUtf8(filtered.getError().c_str())), 1u);
            continue;
        }
        ++compiled;
        // The switch belongs to the program that compile() built, so it is set after compiling.
        // From here on both objects get the same calls in the same order, as later results depend
        // on the state earlier calls left.
        plain.program()->setPrefilterEnabled(false);
        VynString text(subject.c_str());
        const unsigned length = text.length();
        // Start reaches one past the end, and len runs from -1 to one more than the length: for 5
        // characters, start is 0 to 6 and len is -1 to 6.
        unsigned start = r.below(length + 2);
        int32_t len = static_cast<int32_t>(r.below(length + 3)) - 1;

        EXPECT_EQ(filtered.match(text), plain.match(text));
        EXPECT_EQ(describeGroups(filtered), describeGroups(plain));

        bool found = filtered.search(text, start, len);
        ASSERT_EQ(plain.search(text, start, len), found);
        // The cap ends the loop even if next() stopped advancing; a subject has at most 24
        // characters.
        for (int steps = 0; found && steps < 30; ++steps) {
            EXPECT_EQ(filtered.getPosition(), plain.getPosition());
            EXPECT_LE(filtered.getPosition(), length);
            EXPECT_EQ(describeGroups(filtered), describeGroups(plain));
            found = filtered.next();
            ASSERT_EQ(plain.next(), found);
        }
        // What a failed search leaves behind is visible too.
        EXPECT_EQ(describeGroups(filtered), describeGroups(plain));

        VynVector a;
        VynVector b;
        EXPECT_EQ(filtered.getMatches(text, a, start, len), plain.getMatches(text, b, start, len));
        EXPECT_EQ(describeStrings(a), describeStrings(b));
        a.clear();
        b.clear();
        EXPECT_EQ(filtered.getSubExpressions(text, a, start, len),
                  plain.getSubExpressions(text, b, start, len));
        EXPECT_EQ(a.size(), b.size());

        VynString x(text);
        VynString y(text);
        EXPECT_EQ(filtered.strReplace(x, replacement), plain.strReplace(y, replacement));
        EXPECT_EQ(vynToUtf8(x.c_str()), vynToUtf8(y.c_str()));
    }
    // The generator must mostly produce patterns that compile, or the comparison
    // above proves little.
    EXPECT_GT(compiled, 2500);
}

TEST(RegExFuzz, ArbitraryCharactersNeverCrashTheCompiler) {
    Random r;
    // One object is reused for all patterns, so a compile also runs over what an earlier success
    // or failure left behind.
    VynRegEx re;
    for (int i = 0; i < 3000; ++i) {
        std::u16string pattern;
        unsigned n = 1 + r.below(40);
        // The raw draw gives 1 to 0xFFFF: zero is left out because it would end the string, while
        // unpaired surrogates are included.
        for (unsigned k = 0; k < n; ++k) {
            // Mostly pattern syntax, sometimes any code unit at all.
            pattern += r.chance(80) ? kMutations[r.below(std::size(kMutations) - 1)]
                                    : static_cast<char16_t>(1 + r.below(0xFFFF));
        }
        SCOPED_TRACE(vynToUtf8(pattern.c_str()));
        if (!re.compile(VynString(pattern.c_str()), r.below(8))) {
            ASSERT_EQ(knownMessages().count(vynToUtf8(re.getError().c_str())), 1u);
            continue;
        }
        std::u16string subject = randomSubject(r, 40);
        VynString text(subject.c_str());
        re.search(text, 0, -1);
        // The returned text is dropped; the call is made for the range and text checks inside it.
        describeGroups(re);
        re.strReplace(text, VynString(u"$0$1$2"));
    }
}

} // namespace
