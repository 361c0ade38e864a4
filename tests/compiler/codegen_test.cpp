// Golden bytecode: for each small source, the exact instructions the compiler writes.
// Jump operands are absolute code offsets; the prologue TSPACE takes five bytes and
// PUSH one, so a body's first instruction is at offset 6.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compiler_test_support.h"

namespace {

using vyn_test::CompilerFixture;
using vyn_test::lines;

// AREF and ASET number the arguments from 0, but in a method 0 is the object and the first
// parameter is 1. TREF and TSET number the temporaries, where 0 is kept for the caught exception,
// so the first local is 1 and TSPACE is one more than the number of locals. LIT and REF index the
// procedure vector, whose literals start at 5.
struct GoldenCase {
    // Also becomes the test's name, with each character that is not a letter or digit turned into
    // an underscore.
    const char* what;
    const char* source;
    const char* function; // a global function or "Class::member"
    // One entry per instruction. AREF, LIT and TSET take two bytes, jumps five, and PUSH, LT or
    // RETURN one, so a jump operand can be checked by adding up. In the conditional case AREF 0
    // sits at 6, BRF at 8, AREF 1 at 13, BR at 15, AREF 2 at 20 and RETURN at 22, hence BRF 20 and
    // BR 22.
    std::vector<std::string> code;
};

// In a && b || c, BRF 15 lands on the BRT, which sees the same false value and falls through to c.
// In the full for loop the test is at 10, the step at 26 and the body at 38: continue jumps to 26,
// the step back to 10, a failed test to 49. In the first switch, BR 48 skips the second case's
// comparison to fall through, and SWITCH 67 names the place where break also goes. SEND counts the
// object as an argument and CALL does not, so o->get() is SEND 1 and a() is CALL 0.
const GoldenCase kGolden[] = {
    {"main calls print",
     "int main(string a) { print(a); return 0; }",
     "main",
     {"TSPACE 1", "PUSH", "REF 5", "PUSH", "AREF 0", "CALL 1", "LIT 6", "RETURN 72"}},

    {"every precedence level",
     "f(a,b,c,d,e,g,h,i,j,k,l,m,n) { var x;"
     " x = a, b ? c : d || e && g | h ^ i & j == k < l << m + n * -a++; }",
     "f",
     {"TSPACE 2", "PUSH",   "AREF 0", "AREF 1",  "BRF 22", "AREF 2",  "BR 76",  "AREF 3",  "BRT 76",
      "AREF 4",   "BRF 76", "AREF 5", "PUSH",    "AREF 6", "PUSH",    "AREF 7", "PUSH",    "AREF 8",
      "PUSH",     "AREF 9", "PUSH",   "AREF 10", "PUSH",   "AREF 11", "PUSH",   "AREF 12", "PUSH",
      "AREF 0",   "STOS",   "PINC",   "ASET 0",  "LDTOS",  "NEG",     "MUL",    "ADD",     "SHL",
      "LT",       "EQ",     "BAND",   "XOR",     "BOR",    "TSET 1",  "RETURN"}},

    {"and binds tighter than or",
     "f(a,b,c) { return a && b || c; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 15", "AREF 1", "BRT 22", "AREF 2", "RETURN"}},

    {"conditional",
     "f(a,b,c) { return a ? b : c; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 20", "AREF 1", "BR 22", "AREF 2", "RETURN"}},

    {"conditional groups to the right",
     "f(a,b,c,d,e) { return a ? b : c ? d : e; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 20", "AREF 1", "BR 36", "AREF 2", "BRF 34", "AREF 3",
      "BR 36", "AREF 4", "RETURN"}},

    {"comparisons and shifts",
     "f(a,b) { return a <= b != a >= b >> a - b / a % b; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "PUSH", "AREF 1", "LE",   "PUSH",   "AREF 0", "PUSH",
      "AREF 1",   "PUSH", "AREF 0", "PUSH", "AREF 1", "PUSH", "AREF 0", "DIV",    "PUSH",
      "AREF 1",   "REM",  "SUB",    "SHR",  "GE",     "NE",   "RETURN"}},

    {"prefix operators",
     "f(a) { return !~+*&a; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "MKREF", "UNREF", "PLUS", "BNOT", "NOT", "RETURN"}},

    {"compound assignment to a subscript and to a property",
     "f(a) { a[1] += 2; a.p -= 3; }",
     "f",
     {"TSPACE 1", "PUSH",  "AREF 0", "PUSH",  "LIT 5",  "DUP2", "VREF",
      "PUSH",     "LIT 6", "ADD",    "VSET",  "AREF 0", "PUSH", "LIT 7",
      "DUP2",     "PREF",  "PUSH",   "LIT 8", "SUB",    "PSET", "RETURN"}},

    {"plain assignment to a subscript and a property",
     "f(a) { a[0] = a.q = 1; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "PUSH", "LIT 5", "PUSH", "AREF 0", "PUSH", "LIT 6", "PUSH",
      "LIT 7", "PSET", "VSET", "RETURN"}},

    {"every compound operator",
     "f() { var x; x *= 1; x /= 1; x %= 1; x &= 1; x |= 1; x ^= 1; x <<= 1; x >>= 1; }",
     "f",
     {"TSPACE 2", "PUSH",   "TREF 1", "PUSH",   "LIT 5",  "MUL",    "TSET 1", "TREF 1", "PUSH",
      "LIT 5",    "DIV",    "TSET 1", "TREF 1", "PUSH",   "LIT 5",  "REM",    "TSET 1", "TREF 1",
      "PUSH",     "LIT 5",  "BAND",   "TSET 1", "TREF 1", "PUSH",   "LIT 5",  "BOR",    "TSET 1",
      "TREF 1",   "PUSH",   "LIT 5",  "XOR",    "TSET 1", "TREF 1", "PUSH",   "LIT 5",  "SHL",
      "TSET 1",   "TREF 1", "PUSH",   "LIT 5",  "SHR",    "TSET 1", "RETURN"}},

    {"post-increment keeps the old value, pre-increment the new one",
     "f() { var x; x++; ++x; x--; --x; }",
     "f",
     {"TSPACE 2", "PUSH", "TREF 1", "STOS", "PINC", "TSET 1", "LDTOS", "TREF 1", "INC", "TSET 1",
      "TREF 1", "STOS", "PDEC", "TSET 1", "LDTOS", "TREF 1", "DEC", "TSET 1", "RETURN"}},

    {"post-increment of a subscript duplicates container and key",
     "f(a, i) { a[i]++; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "PUSH", "AREF 1", "DUP2", "VREF", "STOS", "PINC", "VSET",
      "LDTOS", "RETURN"}},

    {"comma keeps the last value, calls count their arguments",
     "f(a) { a = 1, 2; a(1, 2); a((1, 2)); a(); }",
     "f",
     {"TSPACE 1", "PUSH", "LIT 5", "LIT 6", "ASET 0", "AREF 0", "PUSH", "LIT 5", "PUSH", "LIT 6",
      "CALL 2", "AREF 0", "PUSH", "LIT 5", "LIT 6", "CALL 1", "AREF 0", "CALL 0", "RETURN"}},

    {"if and else",
     "f(x) { if (x) x = 1; else x = 2; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 22", "LIT 5", "ASET 0", "BR 26", "LIT 6", "ASET 0",
      "RETURN"}},

    {"while with break and continue",
     "f(x) { while (x) { if (x) break; continue; } }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 36", "AREF 0", "BRF 25", "BR 36", "BR 6", "POPC", "BR 6",
      "RETURN"}},

    {"do while",
     "f(x) { do x--; while (x); }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "STOS", "PDEC", "ASET 0", "LDTOS", "AREF 0", "POPC", "BRT 6",
      "RETURN"}},

    {"continue in a do loop goes to the condition",
     "f(x) { do { continue; } while (x); }",
     "f",
     {"TSPACE 1", "PUSH", "BR 11", "AREF 0", "POPC", "BRT 6", "RETURN"}},

    {"for with all three parts",
     "f(x) { for (x = 0; x < 3; x++) continue; }",
     "f",
     {"TSPACE 1", "PUSH",   "LIT 5", "ASET 0", "AREF 0", "PUSH",  "LIT 6",
      "LT",       "BRT 38", "BR 49", "AREF 0", "STOS",   "PINC",  "ASET 0",
      "LDTOS",    "BR 10",  "BR 26", "POPC",   "BR 26",  "RETURN"}},

    {"for without parts",
     "f() { for (;;) { break; } }",
     "f",
     {"TSPACE 1", "PUSH", "BR 21", "BR 32", "BR 6", "BR 32", "POPC", "BR 16", "RETURN"}},

    {"switch with fall-through, break and default",
     "f(x) { switch (x) { case 1: print(1); case 2: print(2); break; default: print(3); } }",
     "f",
     {"TSPACE 1", "PUSH",   "AREF 0", "SWITCH 67", "PUSH",  "POP",    "DUP",   "DUP",    "LIT 5",
      "EQ",       "BRF 37", "REF 6",  "PUSH",      "LIT 5", "CALL 1", "BR 48", "POP",    "DUP",
      "DUP",      "LIT 7",  "EQ",     "BRF 60",    "REF 6", "PUSH",   "LIT 7", "CALL 1", "BR 67",
      "REF 6",    "PUSH",   "LIT 8",  "CALL 1",    "POPC",  "RETURN"}},

    {"a default before every case is entered only when no case matches",
     "f(x) { switch (x) { default: print(3); case 1: print(1); } }",
     "f",
     {"TSPACE 1", "PUSH",   "AREF 0", "SWITCH 49", "PUSH",   "BR 31", "REF 5", "PUSH",
      "LIT 6",    "CALL 1", "BR 42",  "POP",       "DUP",    "DUP",   "LIT 7", "EQ",
      "BRF 19",   "REF 5",  "PUSH",   "LIT 7",     "CALL 1", "POPC",  "RETURN"}},

    {"continue in a switch continues the loop",
     "f(x) { while (x) switch (x) { case 1: continue; } }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 44", "AREF 0", "SWITCH 37", "PUSH", "POP", "DUP", "DUP",
      "LIT 5", "EQ", "BRF 37", "BR 6", "POPC", "POPC", "BR 6", "RETURN"}},

    {"try, catch and throw",
     "f() { try { throw 5; } catch (e) { throw; } }",
     "f",
     {"TSPACE 1", "PUSH", "TRY 19", "LIT 5", "THROW", "ENDTRY 23", "TREF 0", "THROW", "ENDCATCH",
      "RETURN"}},

    {"the catch name is temporary 0",
     "f() { var r; try { r = 1; } catch (e) { r = e; } return r; }",
     "f",
     {"TSPACE 2", "PUSH", "TRY 20", "LIT 5", "TSET 1", "ENDTRY 25", "TREF 0", "TSET 1", "ENDCATCH",
      "TREF 1", "RETURN"}},

    {"a typed local stores twice",
     "int f() { int n = 2.5; return n; }",
     "f",
     {"TSPACE 2", "PUSH", "LIT 5", "PUSH 72", "TSET 1", "POP", "TSET 1", "TREF 1", "RETURN 72"}},

    {"typed locals without initializer get defaults",
     "f() { int x, y = 3; string s; var v; }",
     "f",
     {"TSPACE 5", "PUSH", "LIT 5", "PUSH 72", "TSET 1", "POP", "TSET 1", "LIT 6", "PUSH 72",
      "TSET 2", "POP", "TSET 2", "LIT 7", "PUSH 176", "TSET 3", "POP", "TSET 3", "RETURN"}},

    {"constructor syntax calls the type's function",
     "f() { int i(7); }",
     "f",
     {"TSPACE 2", "PUSH", "REF 5", "PUSH", "LIT 6", "CALL 1", "PUSH 72", "TSET 1", "POP", "TSET 1",
      "RETURN"}},

    {"a static local lives in the procedure vector",
     "f() { static int n = 0; n++; return n; }",
     "f",
     {"TSPACE 1", "PUSH", "SREF 5", "STOS", "PINC", "SSET 5", "LDTOS", "SREF 5", "RETURN"}},

    {"void functions return a void value",
     "void f() { return; }",
     "f",
     {"TSPACE 1", "PUSH", "PUSH 1", "RETURN 1"}},

    {"a return that a jump passes over still gets a final return",
     "int f(a) { if (a) return 1; }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "BRF 17", "LIT 5", "RETURN 72", "RETURN 72"}},

    {"an empty block writes NIL, an empty statement nothing",
     "f() { {} ; }",
     "f",
     {"TSPACE 1", "PUSH", "NIL", "RETURN"}},

    {"locals declared in the parameter list",
     "f(a; t1, t2) { t2 = a; }",
     "f",
     {"TSPACE 3", "PUSH", "AREF 0", "TSET 2", "RETURN"}},

    {"self is the running procedure, true a literal",
     "f() { var true; return self(true); }",
     "f",
     {"TSPACE 2", "PUSH", "LIT 4", "PUSH", "LIT 5", "CALL 1", "RETURN"}},

    {"tracing statements",
     "f() { TRON; TROFF; TRSTEP; }",
     "f",
     {"TSPACE 1", "PUSH", "TRON", "TROFF", "TRSTEP", "RETURN"}},

    {"a constructor returns this",
     "class A { int x = 5; A(v) { x = v; } };",
     "A::A",
     {"TSPACE 1", "PUSH", "AREF 1", "MSET 1", "AREF 0", "RETURN"}},

    {"a derived destructor calls the base destructor",
     "class A { int x; }; class B : A { int y; ~B() { y = 1; } };",
     "B::dtor",
     {"TSPACE 1", "PUSH", "LIT 5", "MSET 2", "PUSH", "AREF 0", "PUSH", "LIT 6", "SEND 1",
      "RETURN"}},

    {"an operator function",
     "class A { int x; operator+(b) { return x + b; } };",
     "A::OP_ADD",
     {"TSPACE 1", "PUSH", "MREF 1", "PUSH", "AREF 1", "ADD", "RETURN"}},

    {"new and a method call",
     "class A { A(v) {} get() { return 1; } }; main() { var o = new A(1); o->get(); return o->m(1, "
     "2); }",
     "main",
     {"TSPACE 2", "PUSH",   "LIT 5",  "NEW",  "PUSH",   "LIT 6",  "PUSH",   "LIT 7",
      "SEND 2",   "TSET 1", "TREF 1", "PUSH", "LIT 8",  "SEND 1", "TREF 1", "PUSH",
      "LIT 9",    "PUSH",   "LIT 7",  "PUSH", "LIT 10", "SEND 3", "RETURN"}},

    {"methods of the own class are called on this",
     "class A { static int n; static sf() { return 1; } get() { return 1; } m() { get(); sf(); n = "
     "2; } };",
     "A::m",
     {"TSPACE 1", "PUSH", "AREF 0", "PUSH", "LIT 5", "SEND 1", "REF 6", "CALL 0", "LIT 8", "SET 7",
      "RETURN"}},

    {"a class-typed local without initializer is constructed",
     "class P { P() {} }; f() { P p; }",
     "f",
     {"TSPACE 2", "PUSH", "LIT 5", "NEW", "PUSH", "LIT 6", "SEND 1", "PUSH 161", "TSET 1", "POP",
      "TSET 1", "RETURN"}},

    {"a parenthesised variable is still assignable",
     "f(x) { (x) = 1; }",
     "f",
     {"TSPACE 1", "PUSH", "LIT 5", "ASET 0", "RETURN"}},

    {"a minus sign is an operator, a literal expression is folded",
     "f() { return -5 + #(-5); }",
     "f",
     {"TSPACE 1", "PUSH", "LIT 5", "NEG", "PUSH", "LIT 6", "ADD", "RETURN"}},

    {"a static member function is called through its variable",
     "class A { static sf(a) { return a; } }; f() { return A::sf(2); }",
     "f",
     {"TSPACE 1", "PUSH", "REF 5", "PUSH", "LIT 6", "CALL 1", "RETURN"}},

    {"__func__ names the function being compiled",
     "f() { return __func__; }",
     "f",
     {"TSPACE 1", "PUSH", "LIT 2", "RETURN"}},

    {"a computed method call",
     "class A { get() { return 1; } }; f(o) { return o->(A::get)(); }",
     "f",
     {"TSPACE 1", "PUSH", "AREF 0", "PUSH", "REF 5", "SEND 1", "RETURN"}},
};

// Combines the compiler fixture with a table row as parameter, so each row runs as its own test
// with a new fixture object.
class Golden : public CompilerFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(Golden, Listing) {
    const GoldenCase& c = GetParam();
    // Stops here on a compile error, since there would be no procedure to list, and shows the
    // compiler's messages instead.
    ASSERT_TRUE(compile(c.source)) << messages();
    EXPECT_EQ(listing(c.function), lines(c.code)) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Codegen, Golden, ::testing::ValuesIn(kGolden), [](const auto& info) {
    // Test names may hold just letters, digits and underscores and must be unique, so two
    // descriptions that differ in punctuation alone would clash. "if and else" becomes
    // if_and_else.
    std::string name;
    // The cast matters because isalnum is undefined for negative char values.
    for (const char* p = info.param.what; *p != 0; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// --- procedure layout and the literal pool --------------------------------------------

using Codegen = CompilerFixture;

// Pins the fixed slots of a procedure vector: 0 holds the code, 1 the class, 2 the name, 3 the
// parameters and 4 a reference to the procedure itself. Literals follow from 5.
TEST_F(Codegen, ProcedureLayoutOfMain) {
    ASSERT_TRUE(compile("int main(string a) { print(a); return 0; }")) << messages();
    VynVector* p = procedure("main");
    ASSERT_NE(p, nullptr);
    // Five fixed slots, then the variable print and the integer 0, in the order the source first
    // uses them.
    ASSERT_EQ(p->size(), 7u);
    EXPECT_EQ((*p)[0].getType(), VVT_BUFFER);
    EXPECT_EQ((*p)[0].getFlags() & VVF_STATICLOCALS, 0);
    // A global function has no class; for a method this slot holds the class, as
    // ClassMembersAndProtection checks.
    EXPECT_EQ((*p)[1].getType(), VVT_NULL);
    ASSERT_EQ((*p)[2].getType(), VVT_STRING);
    EXPECT_EQ(vyn_test::narrow((*p)[2].asString()->c_str()), "main");
    EXPECT_EQ((*p)[4].getType(), VVT_BYTECODEREF);
    // The reference leads back to the same vector, which is how self can compile to a plain LIT 4.
    EXPECT_EQ((*p)[4].asVector(), p);
    EXPECT_EQ((*p)[5].getType(), VVT_VAR);
    // The literal points at the symbol's dictionary entry and not at a copy of its value, so a
    // function defined or replaced later is found through it.
    EXPECT_EQ((*p)[5].asVar(), vm.symbols().find(u"print"));
    EXPECT_EQ((*p)[6].getType(), VVT_INT);
    // One parameter: a typed string without default.
    VynVector* params = (*p)[3].asVector();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->size(), 1u);
    EXPECT_EQ((*params)[0].getType(), VVT_STRING);
    // Compared for equality, so no further flag may be set on the parameter.
    EXPECT_EQ((*params)[0].getFlags(), VVF_TYPED | VVF_NODEFAULT);
    // The code buffer is shrunk to its size.
    EXPECT_EQ((*p)[0].asBuffer()->capacity(), (*p)[0].asBuffer()->size());
    EXPECT_EQ(vm.symbols().find(u"main")->getSymbolType(), VST_FUNCTION);
}

TEST_F(Codegen, ParameterDefaultsAreConvertedAtCompileTime) {
    // Covers a parameter without default, a typed one whose default needs converting, an untyped
    // default and a trailing ellipsis.
    ASSERT_TRUE(compile("f(a, int b = 2.5, c = \"x\", ...) { }")) << messages();
    VynVector* params = (*procedure("f"))[3].asVector();
    // The ellipsis adds no element of its own.
    ASSERT_EQ(params->size(), 3u);
    EXPECT_EQ((*params)[0].getType(), VVT_NULL);
    // The flag is what tells a missing default apart from a default that is null, since both have
    // a null value here.
    EXPECT_EQ((*params)[0].getFlags(), VVF_NODEFAULT);
    EXPECT_EQ((*params)[1].getType(), VVT_INT);
    // 2.5 is cut to 2 when the function is compiled, so a call has nothing left to convert.
    EXPECT_EQ((*params)[1].asInt(), 2);
    EXPECT_EQ((*params)[1].getFlags(), VVF_TYPED);
    EXPECT_EQ((*params)[2].getType(), VVT_STRING);
}

TEST_F(Codegen, LiteralPoolSharesWhatMayBeShared) {
    // Each kind of literal appears twice. The local a adds no variable literal, because locals are
    // temporaries and not symbols.
    ASSERT_TRUE(compile(
        "class K {}; f() { print(\"x\"); print(\"x\"); K; K; var a = [1, 2]; a = [1, 2]; }"))
        << messages();
    VynVector* p = procedure("f");
    ASSERT_NE(p, nullptr);
    unsigned vars = 0, strings = 0, classes = 0, vectors = 0;
    // Starts behind the fixed slots; otherwise the function's name in slot 2 would be counted as a
    // second string.
    for (unsigned i = kVynProcFirstLiteral; i < p->size(); ++i) {
        switch ((*p)[i].getType()) {
        case VVT_VAR:
            ++vars;
            break;
        case VVT_STRING:
            ++strings;
            break;
        case VVT_CLASS:
            ++classes;
            break;
        case VVT_VECTOR:
            ++vectors;
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(vars, 1u);    // one VVT_VAR per global
    EXPECT_EQ(strings, 1u); // equal strings share an element
    EXPECT_EQ(classes, 1u); // a class named twice is one literal
    // Each evaluation site needs its own container, since a shared one would let a change made
    // through one literal show up in the other.
    EXPECT_EQ(vectors, 2u); // container literals are never shared
}

TEST_F(Codegen, NullLiteralIsNeverANullFile) {
    // A null FILE default equals null by value; the literal must still be a real null.
    ASSERT_TRUE(compile("f() { FILE fp; return null; }")) << messages();
    VynVector* p = procedure("f");
    std::string code = vynDisassembleProcedure(p);
    // The last LIT belongs to the return statement; the one before it loads the default of fp.
    size_t at = code.rfind("LIT ");
    ASSERT_NE(at, std::string::npos);
    // Skips the four characters of "LIT " and reads the index, stopping at the first character
    // that is not a digit.
    unsigned index = static_cast<unsigned>(std::stoul(code.substr(at + 4)));
    EXPECT_EQ((*p)[index].getType(), VVT_NULL);
}

TEST_F(Codegen, StaticLocalsFlagTheProcedure) {
    // The third argument of compile asks for local-variable information, which the end of this
    // test reads. The three statics take slots 5, 6 and 7 in the order of their declaration.
    ASSERT_TRUE(compile("f() { static int n = 7, m; static s = \"a\"; return n; }", false, true))
        << messages();
    VynVector* p = procedure("f");
    ASSERT_NE(p, nullptr);
    // The mark on the code buffer tells that the procedure has static locals without a search
    // through its slots; main above has it clear.
    EXPECT_NE((*p)[0].getFlags() & VVF_STATICLOCALS, 0);
    EXPECT_EQ((*p)[5].getType(), VVT_INT);
    // The initial value is stored in the slot at compile time, so no instruction is needed to set
    // it on a call.
    EXPECT_EQ((*p)[5].asInt(), 7);
    // A typed static carries both marks: its type is fixed, and the slot is a variable and not a
    // constant.
    EXPECT_EQ((*p)[5].getFlags(), VVF_TYPED | VVF_STATICLOCALS);
    EXPECT_EQ((*p)[6].getType(), VVT_INT);
    // m has no initializer and gets the default of its type, 0.
    EXPECT_EQ((*p)[6].asInt(), 0);
    EXPECT_EQ((*p)[7].getType(), VVT_STRING);
    // The local-variable information ends with the statics dictionary.
    const VynValue& info = (*p)[p->size() - 1];
    ASSERT_EQ(info.getType(), VVT_LOCALVARINFO);
    // The information is a pair: element 0 describes the arguments and element 1 the temporaries.
    VynVector* temps = (*info.asVector())[1].asVector();
    ASSERT_NE(temps, nullptr);
    // When there are statics, their dictionary is the last element, behind the names of the
    // temporaries.
    VynDictionary* statics = (*temps)[temps->size() - 1].asDictionary();
    ASSERT_NE(statics, nullptr);
    ASSERT_NE(statics->find(u"m"), nullptr);
    // The dictionary maps a name to its slot in the procedure vector: n took 5, so m is at 6.
    EXPECT_EQ(statics->find(u"m")->getValue().asInt(), 6);
}

TEST_F(Codegen, LocalVariableInformationNamesArgumentsAndTemporaries) {
    ASSERT_TRUE(compile("f(a, b) { var x; int y; }", false, true)) << messages();
    VynVector* p = procedure("f");
    // The information is appended last, behind the literals, so it is reached from the end of the
    // vector.
    const VynValue& info = (*p)[p->size() - 1];
    ASSERT_EQ(info.getType(), VVT_LOCALVARINFO);
    VynVector* args = (*info.asVector())[0].asVector();
    VynVector* temps = (*info.asVector())[1].asVector();
    ASSERT_EQ(args->size(), 2u);
    EXPECT_EQ(vyn_test::narrow((*args)[1].asString()->c_str()), "b");
    // The exception slot, x and y. Without static locals no dictionary is added, so the size
    // equals the operand of TSPACE.
    ASSERT_EQ(temps->size(), 3u);
    EXPECT_EQ((*temps)[0].getType(), VVT_NULL); // the exception slot
    EXPECT_EQ(vyn_test::narrow((*temps)[2].asString()->c_str()), "y");
}

TEST_F(Codegen, LineInformationOncePerLine) {
    ASSERT_TRUE(compile("f() {\n var a; a = 1; a = 2;\n a = 3;\n}", true)) << messages();
    std::string code = listing("f");
    size_t first = code.find("NEWLINE 2");
    ASSERT_NE(first, std::string::npos) << code;
    // The search starts one character past the first hit, so it finds a repeated marker and not
    // the same one again.
    EXPECT_EQ(code.find("NEWLINE 2", first + 1), std::string::npos) << code;
    EXPECT_NE(code.find("NEWLINE 3"), std::string::npos) << code;
    // Before the first marker the code pushes literal 5, which the last check of this test shows
    // to be the text "test".
    EXPECT_EQ(code.substr(0, code.find("NEWLINE 2")), lines({"TSPACE 2", "PUSH", "PUSH", "LIT 5"}));
    VynVector* p = procedure("f");
    EXPECT_EQ(vyn_test::narrow((*p)[5].asString()->c_str()), "test");
}

TEST_F(Codegen, OperatorNamesAndIncrementAliasing) {
    // The number of parameters helps to choose the name: operator-() without one is OP_NEG, while
    // the golden case operator+(b) is OP_ADD. A leading R selects the reversed form, as R+ gives
    // OP_ADD_R, and L% gives the plain OP_REM.
    ASSERT_TRUE(
        compile("class A { operator R+(b) {} operator-() {} operator*() {} operator++() {}"
                " operator--(int) {} operator[]=(i, v) {} operator[](i) {} operator()() {}"
                " operator.(n) {} operator.=(n, v) {} operator int() { return 1; } operator<<(b) {}"
                " operator L%(b) {} operator!() {} operator~() {} };"))
        << messages();
    VynClass* a = klass("A");
    ASSERT_NE(a, nullptr);
    // A conversion operator is stored under the name of its type, hence the entry int among the
    // OP_ names.
    for (const char16_t* name :
         {u"OP_ADD_R", u"OP_NEG", u"OP_UNREF", u"OP_INC", u"OP_PDEC", u"OP_VSET", u"OP_VREF",
          u"OP_CALL", u"OP_PREF", u"OP_PSET", u"int", u"OP_SHL", u"OP_REM", u"OP_NOT", u"OP_BNOT"})
        EXPECT_NE(a->funcMembers().find(name), nullptr) << vyn_test::narrow(name);
    // The prefix increment also serves postfix use; the postfix decrement has no
    // parameter of its own.
    ASSERT_NE(a->funcMembers().find(u"OP_PINC"), nullptr);
    // Both entries must hold the very same procedure, so the vectors are compared by address.
    EXPECT_EQ(a->funcMembers().find(u"OP_PINC")->getValue().asVector(),
              a->funcMembers().find(u"OP_INC")->getValue().asVector());
    // The sharing works in one direction: declaring the postfix form alone leaves the prefix form
    // undefined.
    EXPECT_EQ(a->funcMembers().find(u"OP_DEC"), nullptr);
    // The int in operator--(int) marks the postfix form and is not kept as a parameter.
    VynVector* pdec = procedure("A::OP_PDEC");
    ASSERT_NE(pdec, nullptr);
    EXPECT_EQ((*pdec)[3].asVector()->size(), 1u); // only "this"
    // The conversion operator returns an int.
    EXPECT_EQ(listing("A::int"), lines({"TSPACE 1", "PUSH", "LIT 5", "RETURN 72"}));
}

TEST_F(Codegen, ClassMembersAndProtection) {
    // One member before any access label, one method and one static after private, to show the
    // default protection of each kind.
    ASSERT_TRUE(compile("class A { int x = 5; get() { return x; } private: static s = 1; };"))
        << messages();
    VynClass* a = klass("A");
    ASSERT_NE(a, nullptr);
    // Counts the data kept in each object, so the static s is left out.
    EXPECT_EQ(a->getDataSize(), 1);
    VynDictionaryEntry* x = a->dataMembers().find(u"x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getSymbolType(), VST_DATAMEMBER);
    // Without a label data members are protected while methods are public, as the check on get
    // shows.
    EXPECT_EQ(x->getValue().getProtection(), VVF_PROTECTED);
    // A data member's value is a vector whose element 1 holds the initial value.
    EXPECT_EQ((*x->getValue().asVector())[1].asInt(), 5);
    VynDictionaryEntry* s = a->dataMembers().find(u"s");
    ASSERT_NE(s, nullptr);
    // A static member has the symbol type of a global variable, not that of a data member.
    EXPECT_EQ(s->getSymbolType(), VST_VARIABLE);
    EXPECT_EQ(s->getValue().getProtection(), VVF_PRIVATE);
    VynDictionaryEntry* get = a->funcMembers().find(u"get");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->getSymbolType(), VST_METHOD);
    EXPECT_EQ(get->getValue().getProtection(), VVF_PUBLIC);
    VynVector* p = get->getValue().asVector();
    // Slot 1 ties the method to its class, the slot that is null for main.
    EXPECT_EQ((*p)[1].asClass(), a);
}

TEST_F(Codegen, FuncIsTheQualifiedNameInAMemberAndEmptyOutside) {
    ASSERT_TRUE(compile("class A { m() { return __func__; } }; var s = __func__;")) << messages();
    VynVector* m = procedure("A::m");
    ASSERT_NE(m, nullptr);
    // Five fixed slots and one literal. A global function's __func__ is LIT 2, the name slot, but
    // the qualified name of a member needs a literal of its own.
    ASSERT_EQ(m->size(), 6u);
    EXPECT_EQ(vyn_test::narrow((*m)[5].asString()->c_str()), "A::m");
    VynDictionaryEntry* s = vm.symbols().find(u"s");
    ASSERT_NE(s, nullptr);
    // Outside a function the name still compiles to a string and not to null or an error.
    ASSERT_EQ(s->getValue().getType(), VVT_STRING);
    EXPECT_EQ(vyn_test::narrow(s->getValue().asString()->c_str()), "");
}

TEST_F(Codegen, DestructorPrototypeDeclaresDtor) {
    // The class declares the destructor without a body, and the entry must exist already under the
    // name dtor, ready for a later definition.
    ASSERT_TRUE(compile("class A { ~A(); };")) << messages();
    VynClass* a = klass("A");
    ASSERT_NE(a, nullptr);
    VynDictionaryEntry* d = a->funcMembers().find(u"dtor");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getSymbolType(), VST_METHOD);
    EXPECT_EQ(d->getValue().getProtection(), VVF_PUBLIC);
}

TEST_F(Codegen, PrototypeThenDefinition) {
    // g is compiled while f is just a prototype.
    ASSERT_TRUE(compile("int f(int a); int g() { return f(2); } int f(int a) { return a; }"))
        << messages();
    EXPECT_NE(procedure("f"), nullptr);
    // The call goes through the symbol f by REF 5, so the definition that follows needs no change
    // to the code of g.
    EXPECT_EQ(listing("g"),
              lines({"TSPACE 1", "PUSH", "REF 5", "PUSH", "LIT 6", "CALL 1", "RETURN 72"}));
}

TEST_F(Codegen, MemberFunctionDefinedOutsideTheClass) {
    // Inside A::get the name v must resolve to the member, as it would within the class body.
    ASSERT_TRUE(compile("class A { int v; }; A::get() { return v; } A::~A() {}")) << messages();
    // MREF 1 is the first data member; in the golden case of a derived class the member added by B
    // is number 2.
    EXPECT_EQ(listing("A::get"), lines({"TSPACE 1", "PUSH", "MREF 1", "RETURN"}));
    // The destructor ~A is looked up as dtor, the same name its prototype gets.
    EXPECT_NE(procedure("A::dtor"), nullptr);
}

TEST_F(Codegen, GlobalVariablesTakeTypedLiteralValues) {
    // Covers a converted value, a folded expression, a variable without initializer and a typed
    // one without initializer.
    ASSERT_TRUE(compile("int n = 2.5; var s = \"a\" + \"b\", t; string u;")) << messages();
    VynDictionaryEntry* n = vm.symbols().find(u"n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getSymbolType(), VST_VARIABLE);
    EXPECT_EQ(n->getValue().getType(), VVT_INT);
    // The type int is applied to the value as well, so 2.5 is stored as 2.
    EXPECT_EQ(n->getValue().asInt(), 2);
    // The sum of two string literals is worked out by the compiler, and the entry holds the joined
    // text.
    EXPECT_EQ(vyn_test::narrow(vm.symbols().find(u"s")->getValue().asString()->c_str()), "ab");
    EXPECT_EQ(vm.symbols().find(u"t")->getValue().getType(), VVT_NULL);
    EXPECT_EQ(vm.symbols().find(u"u")->getValue().getType(), VVT_STRING);
    // u keeps its declared type although no value was given, whereas the untyped t stays null.
    EXPECT_EQ(vm.symbols().find(u"u")->getValue().getFlags(), VVF_TYPED);
}

TEST_F(Codegen, ShowInfoNamesWhatIsCompiled) {
    // A separate compiler on the fixture's machine and printer, so messages() still collects what
    // it prints.
    VynCompiler c(vm, &printer);
    c.setShowInfo(true);
    ASSERT_TRUE(c.compile(u"class A {}; void A::m() {} f() {} class B;", u""));
    // One line per item, in source order. A class without a body is reported as a forward
    // declaration, and a member defined outside its class by its qualified name.
    EXPECT_EQ(messages(),
              "class A\nmember function A::m\nfunction f\nclass B forward declaration\n");
}

TEST_F(Codegen, CompileFunctionBuildsAnAnonymousProcedure) {
    VynCompiler c(vm, &printer);
    // The body, the parameter list and the return type are given as separate texts instead of a
    // whole definition.
    VynVector* p = c.compileFunction(u"return a+b;", u"a, b", u"int", u"fn", nullptr);
    ASSERT_NE(p, nullptr) << messages();
    // Wraps the procedure in a value for the rest of the test, since no symbol refers to it.
    VynValue holder(p, true);
    EXPECT_EQ((*p)[3].asVector()->size(), 2u);
    // The code has the same shape as that of a named function, including the RETURN 72 seen with
    // other functions declared int.
    EXPECT_EQ(vynDisassembleProcedure(p),
              lines({"TSPACE 1", "PUSH", "AREF 0", "PUSH", "AREF 1", "ADD", "RETURN 72"}));
    // The same compiler is used again, so nothing of the first function may carry over: the
    // literal is at 5 once more.
    VynVector* untyped = c.compileFunction(u"return 1;", u"", u"var", u"fn", nullptr);
    ASSERT_NE(untyped, nullptr);
    VynValue holder2(untyped, true);
    // The return type var gives a RETURN without operand, like a function declared without a type.
    EXPECT_EQ(vynDisassembleProcedure(untyped), lines({"TSPACE 1", "PUSH", "LIT 5", "RETURN"}));
}

TEST_F(Codegen, LitExprEvaluatesAText) {
    VynCompiler c(vm, &printer);
    VynValue v;
    // The expression is evaluated directly into v, with no function around it.
    ASSERT_TRUE(c.litExpr(u"1+2", v, u"")) << messages();
    EXPECT_EQ(v.getType(), VVT_INT);
    EXPECT_EQ(v.asInt(), 3);
}

TEST_F(Codegen, CompileFileReadsTheFileAndReportsAMissingOne) {
    // A fixed name in the test directory; the same path serves for the successful and the failing
    // call.
    std::string path = ::testing::TempDir() + "vyn_codegen_test.vyn";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("int twice(int a) { return a * 2; }\n", f);
    // Closing flushes the text, which must be in the file before the compiler opens it.
    std::fclose(f);
    std::u16string widePath = vyn_test::wide(path.c_str());
    EXPECT_TRUE(vm.compileFile(widePath.c_str(), false, false, &printer)) << messages();
    EXPECT_NE(procedure("twice"), nullptr);
    // With the file gone, the second call takes the path for a file that cannot be opened.
    std::remove(path.c_str());
    // Messages accumulate, so the printer is emptied before the exact comparison below.
    printer.clear();
    EXPECT_FALSE(vm.compileFile(widePath.c_str(), false, false, &printer));
    EXPECT_EQ(messages(), "error opening file " + path + "\n");
}

TEST_F(Codegen, DebugCompilationListsEveryProcedure) {
    // This local hides the fixture's listing() for the rest of the test. It receives the
    // disassembly, while messages still go to printer.
    VynStringPrinter listing;
    EXPECT_TRUE(vm.compileText(u"one() { return 1; } two() { return 2; }", false, true, &printer,
                               &listing));
    std::string text = vyn_test::narrow(listing.w_str());
    // The exact layout is left open: it is enough that both names and some code appear.
    EXPECT_NE(text.find("one"), std::string::npos) << text;
    EXPECT_NE(text.find("two"), std::string::npos) << text;
    EXPECT_NE(text.find("RETURN"), std::string::npos) << text;
}

TEST_F(Codegen, EmptyTextCompilesToNothing) {
    // The table already has entries such as print before anything is compiled, so the count is
    // compared with itself and not with zero.
    unsigned before = vm.symbols().count();
    EXPECT_TRUE(compile(""));
    EXPECT_EQ(vm.symbols().count(), before);
}

} // namespace
