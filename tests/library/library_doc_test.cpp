// docs/library.md against the registration tables: every registered native name has
// an entry, every entry names a registered native, and the documented argument count
// of every native with a table row is the row's accepted range; the RegEx method table
// names exactly the class's methods. Entries are headings
// "### `name`" (several names may share one heading) followed by a line
// "Arguments: N", "N to M", "N or more" or "any".

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/host/machine.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/text.h"

namespace {

// Compares docs/library.md with the registered natives and the RegEx class, in both directions.
// readDoc() scans the document once for the suite into a LibraryDoc that the fixture's tests share
// and only read; it collects format problems instead of failing, and EveryEntryIsWellFormed
// reports them. parseRange() turns a written count into an ArgRange, and describe() does the
// reverse for failure messages. The RegEx table has a reader of its own, methodTable(), whose
// names are compared with the class on a new machine.
struct ArgRange {
    int min;
    int max; // kVynAnyCount when unbounded
    bool operator==(const ArgRange&) const = default;
};

std::string describe(const ArgRange& r) {
    // Tested first because max is then a marker and not a count: {0, kVynAnyCount} gives "any",
    // {1, kVynAnyCount} gives "1 or more".
    if (r.max == kVynAnyCount) return r.min == 0 ? "any" : std::to_string(r.min) + " or more";
    if (r.min == r.max) return std::to_string(r.min);
    return std::to_string(r.min) + " to " + std::to_string(r.max);
}

// A count as the entries write it; nullopt for anything else.
std::optional<ArgRange> parseRange(const std::string& text) {
    std::smatch m;
    if (text == "any") return ArgRange{0, kVynAnyCount};
    // regex_match has to cover the whole text, so "1 to" or a count with a trailing word matches
    // none of the patterns.
    if (std::regex_match(text, m, std::regex(R"((\d+))"))) {
        int n = std::stoi(m[1]);
        return ArgRange{n, n};
    }
    if (std::regex_match(text, m, std::regex(R"((\d+) to (\d+))")))
        return ArgRange{std::stoi(m[1]), std::stoi(m[2])};
    if (std::regex_match(text, m, std::regex(R"((\d+) or more)")))
        return ArgRange{std::stoi(m[1]), kVynAnyCount};
    return std::nullopt;
}

// args stays empty when the count is missing or unreadable; argText keeps the wording for the
// message, and argLines tells a missing line (0) from a repeated one (2).
struct Entry {
    int line = 0;
    std::optional<ArgRange> args;
    int argLines = 0;
    std::string argText;
};

struct LibraryDoc {
    std::map<std::string, Entry> entries;
    std::vector<std::string> problems;
};

// Reads the native entries: the "###" headings of the document and their
// "Arguments:" lines.
LibraryDoc readDoc(const char* path) {
    LibraryDoc doc;
    std::ifstream in(path);
    if (!in) {
        doc.problems.push_back(std::string("cannot read ") + path);
        return doc;
    }
    const std::regex name("`([^`]+)`");
    std::vector<std::string> current;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A heading of any level ends the entry before it, so an Arguments line further down is
        // not credited to the wrong name. This comes before the next test, which fills current
        // again.
        if (line.rfind("#", 0) == 0) current.clear();
        if (line.rfind("### ", 0) == 0) {
            for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
                std::string n = (*it)[1];
                // A repeated name is reported here, and both entries then count into the same
                // Entry, with the later line number.
                if (doc.entries.count(n) != 0)
                    doc.problems.push_back(n + ": second entry at line " + std::to_string(number));
                doc.entries[n].line = number;
                current.push_back(n);
            }
            if (current.empty())
                doc.problems.push_back("heading without a name at line " + std::to_string(number));
            continue;
        }
        const std::string prefix = "Arguments: ";
        // Arguments lines outside a native's entry are skipped.
        if (line.rfind(prefix, 0) != 0 || current.empty()) continue;
        std::string text = line.substr(prefix.size());
        // Names that share a heading get the same count.
        for (const std::string& n : current) {
            Entry& e = doc.entries[n];
            ++e.argLines;
            e.argText = text;
            e.args = parseRange(text);
        }
    }
    return doc;
}

std::string utf8(const VynChar* s) {
    return vynToUtf8(s);
}

class LibraryDocTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { doc = new LibraryDoc(readDoc(VYN_LIBRARY_DOC)); }
    static void TearDownTestSuite() {
        delete doc;
        doc = nullptr;
    }
    static LibraryDoc* doc;
};
LibraryDoc* LibraryDocTest::doc = nullptr;

TEST_F(LibraryDocTest, EveryEntryIsWellFormed) {
    for (const std::string& p : doc->problems)
        ADD_FAILURE() << p;
    for (const auto& [name, e] : doc->entries) {
        EXPECT_EQ(e.argLines, 1) << name << " (line " << e.line << ") needs one Arguments line";
        EXPECT_TRUE(e.args.has_value())
            << name << " (line " << e.line << "): unreadable count \"" << e.argText << "\"";
    }
}

TEST_F(LibraryDocTest, DocumentsExactlyTheRegisteredNames) {
    std::set<std::string> registered;
    for (const VynChar* n : vynNativeOrder())
        registered.insert(utf8(n));
    // Has to change with each native added or removed. The set drops duplicates, so a name listed
    // twice does not raise the number.
    EXPECT_EQ(registered.size(), 132u);
    for (const std::string& n : registered)
        EXPECT_EQ(doc->entries.count(n), 1u) << n << " has no entry in docs/library.md";
    for (const auto& [name, e] : doc->entries)
        EXPECT_EQ(registered.count(name), 1u)
            << name << " (line " << e.line << ") is not a registered native";
}

TEST_F(LibraryDocTest, DocumentedCountsMatchTheTableRows) {
    int checked = 0;
    for (const VynChar* n : vynNativeOrder()) {
        const VynNativeDef* def = vynFindNative(n);
        if (def == nullptr) continue; // its family is not built yet
        std::string name = utf8(n);
        auto it = doc->entries.find(name);
        if (it == doc->entries.end() || !it->second.args) continue; // reported above
        ArgRange row{def->minArgs, def->maxArgs};
        EXPECT_EQ(*it->second.args, row)
            << name << " (line " << it->second.line << "): documented \""
            << describe(*it->second.args) << "\", registered \"" << describe(row) << "\"";
        ++checked;
    }
    // Guards against a test that passes because each name was skipped.
    EXPECT_GT(checked, 0);
}

// The method names in the first column of the table under a "## " heading.
std::set<std::string> methodTable(const char* path, const std::string& heading) {
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    // Matches a backticked name directly after the opening bar, so names in later columns and rows
    // without one are left out.
    const std::regex row(R"(^\| `([^`]+)`)");
    while (std::getline(in, line)) {
        // The heading must match exactly, and the next "## " heading ends the section; a "### "
        // line does not start with "## ", so it stays inside.
        if (line.rfind("## ", 0) == 0) inSection = line == heading;
        std::smatch m;
        if (inSection && std::regex_search(line, m, row)) names.insert(m[1]);
    }
    return names;
}

TEST(LibraryDocClasses, RegExTableNamesEveryMethod) {
    VynVirtualMachine vm;
    VynDictionaryEntry* e = vm.classes().find(u"RegEx");
    ASSERT_NE(e, nullptr);
    VynClass* cls = e->getValue().asClass();
    ASSERT_NE(cls, nullptr);
    std::set<std::string> methods;
    for (VynDictionaryEntry* m = cls->funcMembers().getFirst(); m != nullptr; m = m->getNext())
        methods.insert(utf8(m->getKey()->c_str()));
    // Set equality fails for an undocumented method as well as for a documented one that does not
    // exist.
    EXPECT_EQ(methodTable(VYN_LIBRARY_DOC, "## The class RegEx"), methods);
}

TEST(LibraryDocParse, ReadsTheCountWording) {
    EXPECT_EQ(parseRange("1"), (ArgRange{1, 1}));
    EXPECT_EQ(parseRange("0 to 2"), (ArgRange{0, 2}));
    EXPECT_EQ(parseRange("1 or more"), (ArgRange{1, kVynAnyCount}));
    EXPECT_EQ(parseRange("any"), (ArgRange{0, kVynAnyCount}));
    EXPECT_FALSE(parseRange("one").has_value());
    EXPECT_FALSE(parseRange("1 to").has_value());
}

} // namespace
