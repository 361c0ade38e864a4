// Compile messages: one table of short sources, one per message family, and the stop
// after ten errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "compiler_test_support.h"

namespace {

using vyn_test::CompilerFixture;

// The messages of a printer text: each report is "--> message \nin ...".
std::vector<std::string> messageList(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find("--> ", at)) != std::string::npos) {
        size_t end = text.find(" \nin ", at);
        // An arrow with no " \nin " behind it is not a complete report. Stopping here also keeps
        // npos out of the length computed on the next line.
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + 4, end - at - 4));
        // The search goes on from the end of this message, so reports come out in the order they
        // were printed.
        at = end;
    }
    return out;
}

// One row of the table. Most rows give just the source and the message and leave the flag at its
// default.
struct ErrorCase {
    const char* source;
    const char* message; // the first message reported, unless anywhere is set
    bool anywhere = false;
};

// Each source has to make compile() return false, and its message has to match in full,
// punctuation included. The text after the mistake can cause further reports, which is why a row
// pins down the first message and not the whole list. A message that starts with "warning:" can
// still belong to a failing source: the row that defines static x twice is expected to fail, while
// a repeated plain member, tested further down, is not.
const ErrorCase kErrors[] = {
    // Tokens and literals: the scanner's message is printed as it stands.
    {"f(x) { x = 09; }", "invalid number literal"},
    {"f(x) { x = 'ab'; }", "closing single quote expected"},
    {"f(x) { x = 1e39f; }", "real literal out of range"},
    {"f(x) { x = 300l1; }", "integer literal out of range"},
    {"f(x) { x = (1; }", "expected ')', found ';'"},
    {"f(x) { x = x[1; }", "expected ']', found ';'"},
    {"f(x) { x = x ? 1 ; }", "expected ':', found ';'"},
    {"f(x) { x->; }", "expected '<ident>', found ';'"},
    {"f(x) { x.1; }", "expected '<ident>', found '<long>'"},
    {"f(x) { x = x->m; }", "expected '(', found ';'"},

    // Expressions.
    {"f() { 5 = 1; }", "lvalue expected"},
    {"f() { f() = 1; }", "lvalue expected"},
    {"f(p, x) { *p = x; }", "lvalue expected"},
    {"f() { ++5; }", "lvalue expected"},
    {"f(x) { x = \"abc\"[0]; }", "Indexed access to literals not allowed"},
    {"f(x) { x = ); }", "primary expression expected"},
    {"f() { throw; }", "primary expression expected"},
    {"f() { y = 1; }", "variable y not defined"},
    {"f() { y->m(); }", "VynCompiler::_codeMethodCall : no 'this' reference found", true},
    {"class A { int x; }; f() { return A::y; }", "not a class member"},
    {"class A { public: int x; }; f() { return A::x; }", "not a static class member"},
    {"class A { public: m() {} }; f() { A::m(); }",
     "invalid non-virtual member call, use obj->(class::member)() notation"},
    {"f() { new Q(); }", "undefined class"},
    {"f() { return Q::x; }", "undefined class"},

    // Statements.
    {"f() { {", "unexpected EOF in block"},
    {"f(a) { var a; }", "Argument of name 'a' already defined"},
    {"f() { var a; var a; }", "Local variable of name 'a' already defined"},
    {"f() { int x; { int x; } }", "Local variable of name 'x' already defined"},
    {"f() { static s; var s; }", "Static variable of name 's' already defined"},
    {"f() { auto a; }", "Variables of 'auto' type must be initialized."},
    {"f() { static auto a; }", "Variables of 'auto' type must be initialized."},
    {"f() { static int s = \"x\"; }", "Type mismatch: s(INT) = (STRING)."},
    {"g() { static int n = g(); }", "literal expected"},
    {"f(x) { switch (x) { print(1); } }", "'case' or 'default' expected"},
    {"f(x) { switch (x) { default: default: } }", "multiple 'default' branches not allowed"},
    {"f() { break; }", "break outside of loop found"},
    {"f(x) { switch (x) { case 1: continue; } }", "continue outside of loop found"},
    {"int f() { return; }", "return value expected"},
    {"void f() { return 1; }", "return value not allowed"},
    {"f(x) { if x; }", "expected '(', found '<ident>'"},
    {"f(x) { do x; x; }", "expected 'while', found '<ident>'"},
    {"f() { try {} f(); }", "expected 'catch', found '<ident>'"},
    {"f() { function 1; }", "expected '<ident>', found '<long>'"},

    // Declarations.
    {"+", "declaration expected"},
    {"int x +", "declaration of function or variable expected"},
    {"auto f() {}", "return type 'auto' not allowed"},
    {"auto x;", "'auto' variables must be initialized"},
    {"int f; int f() {}", "illegal redefinition to function"},
    {"int x; int x;", "Illegal redefinition of global symbol 'x'."},
    {"var 5;", "expected '<ident>', found '<long>'"},
    {"int x = 1 2;", "expected ';', found '<long>'"},
    {"int x = \"s\";", "Type mismatch: x(INT) = (STRING)."},
    {"class A {}; A::~B() {}", "illegal destructor definition"},
    {"class A {}; A::5", "expected '<ident>', found '<long>'"},
    {"f(a, ..., b) {}", "Ellipse (...) must be last argument."},
    {"f(a, a) {}", "Duplicated identifier 'a' found."},
    {"f(int a = \"s\") {}", "Type mismatch: a(INT) = (STRING)."},
    {"f(a b) {}", "expected ')', found '<ident>'"},
    {"f() { return Undefined::x; }", "undefined class"},
    {"Undefined::f() {}", "undefined class"},

    // Classes, members, operators.
    {"class B : B {}", "class can't be its own base"},
    {"class C : Undefined {}", "undefined class"},
    {"class X {}; class Y {}; class A : X {}; class A : Y {}",
     "illegal redefinition of base class"},
    {"class A {", "unexpected EOF"},
    {"class 5 {}", "expected '<ident>', found '<long>'"},
    {"class A int", "expected '{', found '<ident>'"},
    {"class A { + };", "member declaration expected"},
    {"class A { dtor(x) {} };", "Destructor can't have arguments."},
    {"class A {}; int A::operator int() {}", "illegal type before conversion operator"},
    {"class A { operator==(b) {} };", "invalid operator definition"},
    {"class A { operator Q+(b) {} };", "invalid operator prefix"},
    {"class A { operator R!(b) {} };", "invalid operator token behind prefix"},
    {"class A { static operator+(b) {} };", "static operators not allowed"},
    {"class A { ~B(); };", "destructor declaration expected"},
    {"class A { static ~A(); };", "destructor can't be static"},
    {"class A { static A(); };", "constructor can't be static"},
    {"class A { private: ~A(); };", "destructor must be public"},
    {"class A { null ~A(); };", "destructor can't return a value"},
    {"class A { var A(); };", "constructor can't return a value"},
    {"class A { static null x; };", "unexpected null-keyword before class variable declaration"},
    {"class A { null x; };", "unexpected null-keyword before member variable declaration"},
    {"class A { int x; }; class B : A {}; class A { int y; };",
     "classes already used as base must not define new member variables"},
    {"class A { static x = 1; static x = 2; };", "warning: redefinition of static data member"},
    {"class A { int x; static x; };", "illegal redefinition to static data member"},
    {"class A { static x; int x; };", "illegal redefinition to data member"},
    {"class A { int x = \"s\"; };", "Type mismatch: x(INT) = (STRING)."},
    {"class A { public x; };", "expected ':', found '<ident>'"},
    {"class A { int x }", "expected ';', found '}'"},
};

// CompilerFixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base. gtest builds a new fixture for each row, hence a new
// machine, and the many rows that declare a class A or a function f do not meet each other's
// definitions.
class Errors : public CompilerFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Errors, Reported) {
    const ErrorCase& c = GetParam();
    EXPECT_FALSE(compile(c.source)) << c.source;
    std::vector<std::string> list = messageList(messages());
    // This has to be an ASSERT: front() below is undefined on an empty vector, and a source that
    // failed without a report must end the test here.
    ASSERT_FALSE(list.empty()) << c.source;
    if (c.anywhere) {
        // For rows where other reports may come before the expected one. The entries are
        // std::string, so the search compares text and not pointers.
        EXPECT_NE(std::find(list.begin(), list.end(), c.message), list.end()) << c.source << "\n"
                                                                              << messages();
    } else {
        EXPECT_EQ(list.front(), c.message) << c.source << "\n" << messages();
    }
}

// Shown by gtest for a failing case.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.source;
}

// gtest numbers the cases by their place in the table, so a row added in the middle shifts the
// numbers of all rows after it. Those numbers matter when a single case is picked with a filter.
INSTANTIATE_TEST_SUITE_P(Compile, Errors, ::testing::ValuesIn(kErrors));

using CompileErrors = CompilerFixture;

// --- the formatted text: message, source name, line, position and the line itself ----

TEST_F(CompileErrors, FullTextOfAStatementError) {
    // The position is a column counted from 1, just behind the offending word: in "  break;" the
    // word fills columns 3 to 7, so 8 is reported. The source line is then repeated alone, without
    // its neighbours, and an empty line closes the report.
    EXPECT_FALSE(compile("f() {\n  break;\n}"));
    EXPECT_EQ(messages(), "--> break outside of loop found \nin test line 2 pos 8 \n  break;\n\n");
}

TEST_F(CompileErrors, FullTextOfAnExpectedToken) {
    // The unexpected token is the 2 in column 11, and the report gives 12, the column behind it.
    EXPECT_FALSE(compile("int x = 1 2;"));
    EXPECT_EQ(messages(),
              "--> expected ';', found '<long>' \nin test line 1 pos 12 \nint x = 1 2;\n\n");
}

TEST_F(CompileErrors, FullTextOfAnUndefinedName) {
    EXPECT_FALSE(compile("f() {\n\n  return nothing;\n}"));
    EXPECT_EQ(messages(),
              "--> variable nothing not defined \nin test line 3 pos 17 \n  return nothing;\n\n");
}

TEST_F(CompileErrors, FullTextOfAScannerError) {
    // Errors from the scanner are laid out like those from the parser. The literal 09 fills
    // columns 12 and 13, so the position is 14.
    EXPECT_FALSE(compile("f(x) { x = 09; }"));
    EXPECT_EQ(messages(),
              "--> invalid number literal \nin test line 1 pos 14 \nf(x) { x = 09; }\n\n");
}

// --- the stop after ten errors -----------------------------------------------------------

TEST_F(CompileErrors, StopsAfterTenErrorsAtADeclarationBoundary) {
    // Each "+" is a declaration error of its own. There are twelve, two more than the limit, so
    // the list stops at ten and f is never reached.
    EXPECT_FALSE(compile("+ + + + + + + + + + + + f() {}"));
    EXPECT_EQ(messageList(messages()).size(), 10u);
    // The declaration after the tenth error is not compiled.
    EXPECT_EQ(vm.symbols().find(u"f"), nullptr);
}

// Here the limit is met within one function. The body uses thirty undefined names, y0 to y29, yet
// ten reports come out, so the rest of the body is not worked through, and g behind it is not
// entered either.
TEST_F(CompileErrors, StopsInsideABodyOnceTenErrorsAreCounted) {
    std::string source = "f() {";
    for (int i = 0; i < 30; ++i)
        source += " y" + std::to_string(i) + ";";
    source += " } g() {}";
    EXPECT_FALSE(compile(source.c_str()));
    EXPECT_EQ(messageList(messages()).size(), 10u);
    EXPECT_EQ(vm.symbols().find(u"g"), nullptr);
}

// The counterpart just below the limit: after nine errors the compiler still takes up the next
// declaration and enters f, although compile() returns false for the source as a whole.
TEST_F(CompileErrors, NineErrorsDoNotStopTheCompilation) {
    EXPECT_FALSE(compile("+ + + + + + + + + f() {}"));
    EXPECT_EQ(messageList(messages()).size(), 9u);
    EXPECT_NE(vm.symbols().find(u"f"), nullptr);
}

// A single error is far from the limit of ten, yet f is missing here, while in the test above a
// function directly after nine errors is entered. The global variable between them makes the
// difference, and the stop adds no report of its own.
TEST_F(CompileErrors, AGlobalVariableAfterAnErrorEndsTheCompilation) {
    EXPECT_FALSE(compile("+ int x; f() {}"));
    EXPECT_EQ(messageList(messages()).size(), 1u);
    EXPECT_EQ(vm.symbols().find(u"f"), nullptr);
}

// --- what an error leaves in the machine ---------------------------------------------

TEST_F(CompileErrors, AFunctionWithErrorsIsNotEntered) {
    // Functions are entered one by one, not as a group at the end: good stays in the machine even
    // though the compilation it belongs to fails.
    EXPECT_FALSE(compile("good() { return 1; } bad() { return nothing; }"));
    EXPECT_NE(procedure("good"), nullptr);
    EXPECT_EQ(procedure("bad"), nullptr);
}

TEST_F(CompileErrors, ARedefinedGlobalKeepsItsValue) {
    // The first compilation has to succeed, or the check at the end would say nothing about the
    // second one. Both run on the same machine.
    ASSERT_TRUE(compile("f() { return 1; }"));
    EXPECT_FALSE(compile("int f = 3;"));
    // procedure() returns null unless the entry holds bytecode, so this fails if f were removed
    // and also if it were overwritten with 3.
    EXPECT_NE(procedure("f"), nullptr);
}

TEST_F(CompileErrors, WarningsAboutDataMembersAreNotCounted) {
    // The message is printed, but compile() still returns true, so printed text alone does not
    // mean that a compilation failed.
    EXPECT_TRUE(compile("class A { int x; int x; };"));
    EXPECT_EQ(messageList(messages()),
              std::vector<std::string>{"warning: redefinition of data member"});
}

TEST_F(CompileErrors, NullSourcesAreRefused) {
    VynCompiler c(vm, &printer);
    // The casts choose between the overloads for text and for a file, since a bare nullptr would
    // fit both.
    EXPECT_FALSE(c.compile(static_cast<const VynChar*>(nullptr), u"x"));
    EXPECT_FALSE(c.compile(static_cast<std::FILE*>(nullptr), u"x"));
    EXPECT_EQ(c.compileFunction(nullptr, u"", u"", u"", nullptr), nullptr);
    VynValue v;
    EXPECT_FALSE(c.litExpr(nullptr, v, u""));
    // These lines carry no arrow, so messageList() would find nothing and the raw text is
    // compared. The printer is not cleared between the calls, so the four lines stand in call
    // order; compileFunction() and litExpr() report a null source with the same words as
    // compile().
    EXPECT_EQ(messages(), "VynCompiler::compile(const VynChar* src) invalid source\n"
                          "VynCompiler::compile(FILE* fp) invalid file handle\n"
                          "VynCompiler::compile(const VynChar* src) invalid source\n"
                          "VynCompiler::compile(const VynChar* src) invalid source\n");
}

TEST_F(CompileErrors, CompileFunctionRefusesBadTypesAndTrailingText) {
    VynCompiler c(vm, &printer);
    EXPECT_EQ(c.compileFunction(u"return 1;", u"", u"foo", u"fn", nullptr), nullptr);
    EXPECT_EQ(messageList(messages()), std::vector<std::string>{"invalid typename foo"});
    // Only the fixture's compile() clears the printer. With a compiler used directly, the first
    // message would still be there and the check for a non-empty list below would pass by itself.
    printer.clear();
    // The text closes a brace it did not open and then starts a function g. It must be refused as
    // a whole, with no g left among the symbols.
    EXPECT_EQ(c.compileFunction(u"return 1; } g() {", u"", u"", u"fn", nullptr), nullptr);
    EXPECT_FALSE(messageList(messages()).empty());
    EXPECT_EQ(vm.symbols().find(u"g"), nullptr);
}

TEST_F(CompileErrors, LitExprWantsTheEndAfterTheExpression) {
    VynCompiler c(vm, &printer);
    VynValue v;
    // The 1 is a complete expression, so the error is about the 2 that follows it.
    EXPECT_FALSE(c.litExpr(u"1 2", v, u""));
    EXPECT_EQ(messageList(messages()),
              std::vector<std::string>{"expected '<eof>', found '<long>'"});
}

TEST_F(CompileErrors, DeepNestingIsReportedNotFollowed) {
    // The parentheses balance, 5000 on each side, so the depth is the one thing wrong with the
    // source.
    std::string source =
        "f() { return " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; }";
    EXPECT_FALSE(compile(source.c_str()));
    std::vector<std::string> list = messageList(messages());
    ASSERT_FALSE(list.empty());
    // Only the first message is fixed. What else is reported once the compiler gives up on the
    // nesting is left open.
    EXPECT_EQ(list.front(), "nesting too deep");
}

} // namespace
