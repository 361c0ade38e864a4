// Compiling is robust to any input: truncated and mutated sources (fixed seed, bounded
// count) must neither crash nor hang, and leave nothing behind that a sanitizer sees.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "compiler_test_support.h"

namespace {

// Starting points for the mutations and truncations below, spread over functions, statements,
// classes, operators, literals and preprocessor lines. Sources are picked by a random number
// modulo the size of this table, so adding or removing an entry changes the whole run for the same
// seed.
const char* const kCorpus[] = {
    "int main(string a) { print(a); return 0; }",
    "f(a,b,c) { var x; x = a, b ? c : a || b && c | a ^ b & c == a < b << c + a * -b++; }",
    "f(a) { a[1] += 2; a.p -= 3; a[0] = a.q = 1; ++a; a--; return !~+*&a; }",
    "f(x) { if (x) x = 1; else x = 2; while (x) { if (x) break; continue; } do x--; while (x); }",
    "f(x) { for (int i = 0; i < 3; i++) continue; for (;;) { break; } }",
    "f(x) { switch (x) { case 1: print(1); case 2: print(2); break; default: print(3); } }",
    "f() { try { throw 5; } catch (e) { throw; } }",
    "int k() { int n = 2.5; static int s = 3; s++; string t; vector v; dictionary d; return n; }",
    "class A { int x = 5; A(v) { x = v; } ~A() { x = 0; } get() { return x; }"
    " operator+(b) { return x + b; } operator++() { x++; } static int n = 1; private: int y; };"
    " class B : A { int z; ~B() {} }; main() { var o = new A(1); o->get(); B b; A c(2); return "
    "o->(A::get)(); }",
    "class P; class P { public: P() {} operator int() { return 1; } operator[]=(i, v) {} operator "
    "R-(b) {} };"
    " P::m(a; t) { t = self; return P::m; }",
    "var g = [1, \"a\", [2]], h = {a: 1, \"b c\": 2,}; f() { return #(1 + 2 * 3) + litexp(4) + g; "
    "}",
    "#define N 3\n#if N > 2\nf() { return N; }\n#else\ng() {}\n#endif\n",
    "f() { var fn = function int (x) { return x * 2; }; return fn(2) + ::print; }",
    "int f(int a = 1, b = \"s\", ...) { auto q = a; return q; } void g() { return; }",
};

// Pieces to insert into sources or string together. Many open something without closing it, such
// as a comment, a quote, a raw string or an #if, which makes the rest of the text part of an
// unfinished construct. Words that end in a space do not fuse with the text behind them.
const char* const kFragments[] = {
    "{",       "}",      "(",         ")",        "[",       "]",        ";",       ",",
    ":",       "::",     "->",        "++",       "--",      "=",        "+=",      "~=",
    "?",       "...",    "\"",        "'",        "#",       "#(",       "0x",      "1e",
    "/*",      "//",     "class ",    "operator", "case ",   "default",  "switch",  "try ",
    "catch ",  "new ",   "delete ",   "static ",  "var ",    "int ",     "auto ",   "function ",
    "return ", "break;", "continue;", "~",        "#if 1\n", "#endif\n", "#else\n", "this",
    "self",    "R\"x(",  ")x\"",      "\\\n",     "\n",      "A::",      "null",    "void ",
};

// Applies one to four random edits to a copy of the source, each working on the result of the one
// before. The text may become empty on the way, so edits that index into it or take a modulus of
// its size check for that first.
std::string mutate(const std::string& base, std::mt19937& rng) {
    std::string s = base;
    std::uniform_int_distribution<int> kind(0, 5);
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        // The position may equal the size, which is valid for insert and erase and means the end
        // of the text. It is never larger, so resize() below can only shorten.
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (kind(rng)) {
        case 0:
            s.resize(pos);
            break; // truncate
        case 1:
            // Removes up to eight characters; erase() stops at the end of the text if fewer are
            // left.
            if (!s.empty()) s.erase(pos, 1 + rng() % 8);
            break;
        case 2:
            s.insert(pos, kFragments[rng() % (sizeof(kFragments) / sizeof(kFragments[0]))]);
            break;
        case 3:
            // Both indexes may be the same, which leaves the text as it is.
            if (s.size() > 1) std::swap(s[rng() % s.size()], s[rng() % s.size()]);
            break;
        case 4:
            // Gives a printable ASCII character, code 32 to 126.
            if (!s.empty()) s[rng() % s.size()] = static_cast<char>(32 + rng() % 95);
            break;
        default: {
            size_t from = s.empty() ? 0 : rng() % s.size();
            // Repeats up to 23 characters of the text elsewhere. substr() returns a copy, so
            // inserting it into the same string is fine.
            s.insert(pos, s.substr(from, rng() % 24));
            break;
        }
        }
    }
    return s;
}

class Fuzz : public vyn_test::CompilerFixture {};

TEST_F(Fuzz, MutatedSourcesCompileWithoutHarm) {
    std::mt19937 rng(20240611u);
    const auto start = std::chrono::steady_clock::now();
    const size_t corpus = sizeof(kCorpus) / sizeof(kCorpus[0]);
    int compiled = 0;
    for (int i = 0; i < 1500; ++i) {
        // A bound on the work, not a test of speed: slow sanitizer builds simply try
        // fewer sources.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(6)) break;
        std::string source = mutate(kCorpus[rng() % corpus], rng);
        SCOPED_TRACE(source);
        VynStringPrinter out;
        // Each source gets its own machine, so the outcome does not depend on the sources before
        // it.
        VynVirtualMachine machine(&out);
        machine.registerNativeFunction(u"print", vyn_test::nativeNop);
        std::u16string text = vyn_test::wide(source.c_str());
        {
            VynCompiler c(machine, &out);
            // The two low bits of i run through all four combinations of the debug settings: 0
            // neither, 1 lines, 2 local variables, 3 both.
            c.setGenerateLineInfo((i & 1) != 0);
            c.setGenerateLocalVarInfo((i & 2) != 0);
            // The result is ignored, since a mutated source may compile or fail.
            c.compile(text.c_str(), u"fuzz");
        }
        // Every eighth source also goes through the other two entry points, on a machine that
        // already holds whatever compile() entered.
        if (i % 8 == 0) {
            VynCompiler c(machine, &out);
            VynVector* p = c.compileFunction(text.c_str(), u"a, b", u"int", u"fuzz", nullptr);
            if (p != nullptr) {
                // The procedure is handed to a value that ends with this block, so it is not left
                // behind for a leak checker.
                VynValue holder(p, true);
            }
            VynValue v;
            c.litExpr(text.c_str(), v, u"fuzz");
        }
        ++compiled;
    }
    // Guards against a run in which the time limit leaves almost nothing tested. Sources that
    // failed to compile count too.
    EXPECT_GT(compiled, 50);
}

// Unlike the test above, all sources share the fixture's machine, so later ones meet names that
// earlier ones entered.
TEST_F(Fuzz, TokenSoupCompilesWithoutHarm) {
    std::mt19937 rng(7u);
    const size_t fragments = sizeof(kFragments) / sizeof(kFragments[0]);
    const char* const words[] = {
        "a", "f", "A", "int", "string", "x1", "0",  "1.5",  "\"s\"", "'c'", "+",   "-",    "*",
        "/", "<", ">", "&&",  "||",     "!",  "if", "else", "while", "do",  "for", "throw"};
    const size_t wordCount = sizeof(words) / sizeof(words[0]);
    for (int i = 0; i < 400; ++i) {
        std::string source;
        int n = 1 + static_cast<int>(rng() % 60);
        for (int k = 0; k < n; ++k) {
            source += (rng() % 2 == 0) ? kFragments[rng() % fragments] : words[rng() % wordCount];
            source += ' ';
        }
        SCOPED_TRACE(source);
        std::u16string text = vyn_test::wide(source.c_str());
        VynCompiler c(vm, &printer);
        c.compile(text.c_str(), u"soup");
        // The messages are not looked at and would pile up over the loop.
        printer.clear();
        if (i % 50 == 49) {
            // The cycles have to be broken while the table still leads to the classes; after
            // clear() they could no longer be reached from it.
            breakClassCycles();
            vm.classes().clear();
        }
    }
}

TEST_F(Fuzz, EveryTruncationOfTheCorpusCompiles) {
    for (const char* source : kCorpus) {
        std::string s(source);
        // Cuts at lengths 0, 3, 6 and so on, so the full text is included only if its length is a
        // multiple of three. All cuts of one source share the machine, and a class is met again
        // with its earlier definition in place.
        for (size_t n = 0; n <= s.size(); n += 3) {
            std::u16string text = vyn_test::wide(s.substr(0, n).c_str());
            SCOPED_TRACE(s.substr(0, n));
            VynCompiler c(vm, &printer);
            c.compile(text.c_str(), u"cut");
            printer.clear();
        }
        // Empties the machine before the next source, breaking the class cycles before the tables
        // are cleared.
        breakClassCycles();
        vm.symbols().clear();
        vm.classes().clear();
    }
}

} // namespace
