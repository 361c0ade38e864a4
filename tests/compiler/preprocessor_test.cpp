/*
 * Compiles small sources and checks what the preprocessor directives leave behind: which globals
 * exist, what values they hold and what was printed. Directive results are made visible through
 * #defvar, whose globals stay in the machine's symbol table after the compiler is gone. The first
 * tests compile text from memory and cover conditionals, definitions and operand errors.
 * IncludeTest then builds a scratch directory for each test, to check how included files are
 * found, how deep they may nest and that the working directory is restored. The last test bounds
 * the number of includes in one compilation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyn/compiler/compiler.h"
#include "vyn/compiler/paths.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/host/stream_open.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/text.h"

namespace {

namespace fs = std::filesystem;

std::u16string wide(const std::string& s) {
    return vynFromUtf8(s.c_str());
}
std::string narrow(const VynChar* s) {
    return vynToUtf8(s);
}

// One compilation on a fresh machine, with everything printed kept.
struct Compilation {
    // The machine belongs to this struct and not to the compile call, so the symbols can be
    // inspected after the compiler has been destroyed.
    VynVirtualMachine vm;
    VynStringPrinter out;
    bool ok = false;

    std::string output() const { return narrow(out.c_str()); }
    // Presence alone is tested, whatever kind of symbol it is or value it holds.
    bool has(const char16_t* name) { return vm.symbols().find(name) != nullptr; }
    // The value of a global made by #defvar (VVT_VOID when there is none).
    VynValue value(const char16_t* name) {
        VynDictionaryEntry* e = vm.symbols().find(name);
        // The void type keeps a missing symbol apart from one that exists and holds null.
        return e != nullptr ? e->getValue() : VynValue(VVT_VOID, VVF_NONE);
    }
};

// The result, the messages and the symbols are all left in c; use a new Compilation for each
// source, or symbols of an earlier one would still be there.
void compileText(Compilation& c, const char16_t* text) {
    VynCompiler compiler(c.vm, &c.out);
    c.ok = compiler.compile(text, u"t");
}

// The path given here is also the source name, so it is what __FILE__ yields in the main file. The
// opened stream is handed to compile and not touched again here.
void compileFile(Compilation& c, const fs::path& file) {
    VynCompiler compiler(c.vm, &c.out);
    std::u16string name = wide(file.string());
    c.ok = compiler.compile(vynOpenStream(name.c_str(), u"rt"), name.c_str());
}

// The string defined is read letter by letter: u"ab" means that a and b exist and that c and d do
// not, and u"" means that none of the four does. A row without a message demands empty output and
// success; a row with one demands failure.
struct ConditionalCase {
    const char16_t* source;
    const char16_t* defined; // which of a, b, c, d end up defined
    const char* message;     // an expected message, or null for none
};

TEST(Preprocessor, Conditionals) {
    // A directive does not need a line of its own, so most rows put a whole conditional on one
    // line. The first true branch wins and later ones are skipped even when true: with conditions
    // 0, 0, 2, 1 only c is defined, as 2 counts as true. A second #else is reported, yet the text
    // after it is compiled, so b exists in both rows that have one. Running out of source while
    // skipping is an error; running out inside an active branch is not.
    const ConditionalCase cases[] = {
        {u"#if 1\n#defvar a 1\n#endif", u"a", nullptr},
        {u"#if 0\n#defvar a 1\n#endif", u"", nullptr},
        {u"#if 0 #defvar a 1 #elif 1 #defvar b 1 #else #defvar c 1 #endif", u"b", nullptr},
        {u"#if 1 #defvar a 1 #elif 1 #defvar b 1 #else #defvar c 1 #endif", u"a", nullptr},
        {u"#if 0 #defvar a 1 #elif 0 #defvar b 1 #else #defvar c 1 #endif", u"c", nullptr},
        {u"#if 0 #defvar a 1 #elif 0 #defvar b 1 #elif 2 #defvar c 1 #elif 1 #defvar d 1 #endif",
         u"c", nullptr},
        {u"#if 1 #defvar a 1 #else #defvar b 1 #endif", u"a", nullptr},
        // Nested: an inactive inner conditional in active code, and conditionals that
        // are skipped entirely.
        {u"#if 1 #if 0 #defvar a 1 #else #defvar b 1 #endif #endif", u"b", nullptr},
        {u"#if 0 #if 1 #defvar a 1 #else #defvar b 1 #endif #elif 1 #defvar c 1 #endif", u"c",
         nullptr},
        {u"#if 0 #if 1 #elif 1 #defvar a 1 #endif #else #defvar d 1 #endif", u"d", nullptr},
        {u"#if 1 #if 1 #defvar a 1 #elif 1 #defvar b 1 #endif #else #defvar c 1 #endif", u"a",
         nullptr},
        {u"#ifdef VVT_INT #defvar a 1 #endif", u"a", nullptr},
        {u"#ifdef WIN32 #defvar a 1 #endif #ifdef LINUX #defvar b 1 #endif", u"ab", nullptr},
        {u"#ifndef NOPE #defvar a 1 #else #defvar b 1 #endif", u"a", nullptr},
        {u"#define N 2\n#ifdef N #defvar a 1 #endif #undef N #ifdef N #defvar b 1 #endif", u"a",
         nullptr},
        {u"#if defined X #defvar a 1 #elif defined(true) #defvar b 1 #endif", u"b", nullptr},
        // Misplaced directives.
        {u"#else", u"", "--> unexpected #else directive \n"},
        {u"#elif 1", u"", "--> unexpected #elif directive \n"},
        {u"#endif", u"", "--> unexpected #endif directive \n"},
        {u"#if 1 #else #defvar a 1 #else #defvar b 1 #endif", u"b",
         "--> unexpected #else directive \n"},
        {u"#if 0 #else #defvar a 1 #else #defvar b 1 #endif", u"ab",
         "--> unexpected #else directive \n"},
        {u"#if 0 #else #elif 1 #endif", u"", "--> unexpected #elif directive \n"},
        {u"#if 0\n#defvar a 1\n", u"", "--> unexpected EOF \n"},
        {u"#if 1 #defvar a 1", u"a", nullptr}, // an open conditional is not reported
        {u"#foo", u"", "--> undefined preprocessor symbol \n"},
        {u"# 5", u"", "--> expected '<ident>', found '<long>' \n"},
    };
    for (const ConditionalCase& c : cases) {
        // A fresh machine for each row, because a symbol left by one row would spoil the check of
        // the next.
        Compilation comp;
        compileText(comp, c.source);
        std::string what = narrow(c.source);
        // The loop runs over a std::u16string, as looping over the literal itself would also visit
        // its terminating zero.
        for (char16_t name : std::u16string(u"abcd")) {
            bool expected = std::u16string(c.defined).find(name) != std::u16string::npos;
            const char16_t symbol[2] = {name, 0};
            EXPECT_EQ(comp.has(symbol), expected) << what << " symbol " << narrow(symbol) << "\n"
                                                  << comp.output();
        }
        // A rejected row must both print its message and fail. A good row is held to completely
        // empty output, so that an unexpected warning shows up too.
        if (c.message != nullptr) {
            EXPECT_NE(comp.output().find(c.message), std::string::npos) << what << "\n"
                                                                        << comp.output();
            EXPECT_FALSE(comp.ok) << what;
        } else {
            EXPECT_EQ(comp.output(), "") << what;
            EXPECT_TRUE(comp.ok) << what;
        }
    }
}

TEST(Preprocessor, DefinitionPrecedence) {
    Compilation c;
    // #literal gives way to an existing definition, so first is still 3; #deflit replaces it and
    // second is 5. M was unknown, so there #literal takes effect and third is 7. #define N N + 1
    // is evaluated at once with the old N, 5 + 1 = 6, rather than referring to itself. After
    // #undef the name is free again, and #literal can set it to 9.
    compileText(c, u"#define N 3\n#literal N 5\n#defvar first N\n"
                   u"#deflit N 5\n#defvar second N\n"
                   u"#literal M 7 #defvar third M\n"
                   u"#define N N + 1 #defvar fourth N\n"
                   u"#undef N #literal N 9 #defvar fifth N\n");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_EQ(c.value(u"first").asInt(), 3);
    EXPECT_EQ(c.value(u"second").asInt(), 5);
    EXPECT_EQ(c.value(u"third").asInt(), 7);
    EXPECT_EQ(c.value(u"fourth").asInt(), 6);
    EXPECT_EQ(c.value(u"fifth").asInt(), 9);
    // #defvar creates a real global variable in the symbol table, unlike the definitions above,
    // which the compiler substitutes.
    EXPECT_EQ(c.vm.symbols().find(u"first")->getSymbolType(), VST_VARIABLE);
}

TEST(Preprocessor, DefinitionsFeedCode) {
    Compilation c;
    // The first N is replaced by 3 while x is compiled. The later #undef and #defvar must not
    // reach back and change it.
    compileText(c, u"#define N 3\nint x = N;\n#undef N\n#defvar N 4\nint f() { return N; }\n");
    EXPECT_TRUE(c.ok) << c.output();
    // The test only compiles, yet x already holds its initial value.
    EXPECT_EQ(c.value(u"x").asInt(), 3);
    // After #undef, N is an ordinary name again: here the global #defvar made, which
    // the function body refers to.
    EXPECT_EQ(c.value(u"N").asInt(), 4);
    EXPECT_EQ(c.vm.symbols().find(u"f")->getSymbolType(), VST_FUNCTION);
}

TEST(Preprocessor, DirectiveOperandErrors) {
    struct Case {
        const char16_t* source;
        const char* message;
    };
    // #define needs a value, because its operand is a literal expression; a bare "#define X" fails
    // with the evaluator's message. A missing file is reported under the name as written in the
    // directive. #use and #import each have a message of their own, and #include without an
    // operand has one as well, instead of the general complaint about an unexpected token.
    const Case cases[] = {
        {u"#define", "--> expected '<ident>', found '<eof>' \n"},
        {u"#define 5 5", "--> expected '<ident>', found '<long>' \n"},
        {u"#define X", "--> literal expected \n"},
        {u"#ifdef 1", "--> expected '<ident>', found '<long>' \n"},
        {u"#include", "--> include file name expected \n"},
        {u"#include <a.h", "--> expected '>', found '<eof>' \n"},
        {u"#include \"no such file.h\"", "no such file.h --> file not found \n"},
        {u"#include <no/such.h>", "no/such.h --> file not found \n"},
        {u"#use \"no such module.vmod\"", "--> library import failed \n"},
        {u"#use 5", "--> expected '<string>', found '<long>' \n"},
        {u"#import \"/no/such/libmodule.so\"", "--> native module import failed \n"},
        {u"#import", "--> expected '<string>', found '<eof>' \n"},
        {u"#nosuchdirective", "--> undefined preprocessor symbol \n"},
        {u"#if 1.0e999 #endif", "--> real literal out of range \n"},
    };
    for (const Case& c : cases) {
        Compilation comp;
        compileText(comp, c.source);
        EXPECT_FALSE(comp.ok) << narrow(c.source);
        EXPECT_NE(comp.output().find(c.message), std::string::npos) << narrow(c.source) << "\n"
                                                                    << comp.output();
    }
}

TEST(Preprocessor, ScanningErrorInAConditionIsReportedOnce) {
    Compilation c;
    compileText(c, u"#if 1.0e999\n#defvar a 1\n#endif\n#defvar b 1\n");
    std::string out = c.output();
    // The search for a second occurrence starts one character after the first, so it cannot find
    // the same text again.
    size_t first = out.find("real literal out of range");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("real literal out of range", first + 1), std::string::npos) << out;
    // The failed condition counts as false, and its #endif still matches.
    EXPECT_FALSE(c.has(u"a"));
    EXPECT_TRUE(c.has(u"b"));
    // If the failed #if had not been counted as open, its #endif would be reported as unexpected
    // and the word would appear here.
    EXPECT_EQ(out.find("#endif"), std::string::npos) << out;
}

TEST(Preprocessor, EndSource) {
    Compilation c;
    // The text after #endsrc could not be compiled, so success shows that it was not looked at.
    compileText(c, u"#defvar a 1\n#endsrc\nthis is not code at all }}}");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_TRUE(c.has(u"a"));
}

TEST(Preprocessor, PredefinedSymbols) {
    Compilation c;
    // Predefined symbols belong to the machine and must be added before compiling. MODE carries a
    // string, which #defvar then copies into a; FLAG has a null value, and its mere existence
    // satisfies #ifdef.
    c.vm.addPredefinedSymbol(u"MODE", u"fast");
    c.vm.addPredefinedSymbol(u"FLAG", nullptr);
    compileText(c, u"#ifdef FLAG #defvar a MODE #endif");
    EXPECT_TRUE(c.ok) << c.output();
    ASSERT_NE(c.value(u"a").asString(), nullptr);
    EXPECT_EQ(std::u16string(c.value(u"a").asString()->c_str()), u"fast");
}

// --- #include --------------------------------------------------------------------

class IncludeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _saved = fs::current_path();
        // The test's name is part of the directory name, so two tests in one run do not share
        // files.
        _root =
            fs::temp_directory_path() /
            ("vyn_include_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name.
        fs::remove_all(_root);
        fs::create_directories(_root / "sub");
        fs::create_directories(_root / "lib");
        std::u16string value;
        // The variable is removed for the test, since a value set by the person running it could
        // make a file be found that the test expects to be missing. _hadInc records whether it
        // existed at all.
        _hadInc = vynGetEnvironment("VYNINC", value);
        _savedInc = vynToUtf8(value.c_str());
        vynSetEnvironment("VYNINC", nullptr);
    }
    void TearDown() override {
        // Leave the scratch directory before deleting it: PathUtilities makes it the current
        // directory, and the process must not be left in one that no longer exists.
        fs::current_path(_saved);
        fs::remove_all(_root);
        // A variable that was not set before goes back to being unset, instead of being set to an
        // empty value.
        vynSetEnvironment("VYNINC", _hadInc ? _savedInc.c_str() : nullptr);
    }
    // The path is relative to _root, whatever the working directory is. The directory must exist
    // already, because an ofstream does not create one. The temporary stream is closed at the end
    // of the statement, so the text is on disk before a compilation starts.
    void write(const fs::path& file, const std::string& text) {
        std::ofstream(_root / file) << text;
    }

    fs::path _root, _saved;
    bool _hadInc = false;
    std::string _savedInc;
};

TEST_F(IncludeTest, FindsFilesBesideTheIncluder) {
    write("main.vyn", "#include \"sub/a.h\"\n#defvar afterA __FILE__\n");
    // b.h is named without sub/, so it is found only if the search starts from the directory of
    // a.h and not from that of main.vyn.
    write("sub/a.h", "#include \"b.h\"\n#defvar inA __FILE__\n");
    write("sub/b.h", "#defvar inB __LINE__\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_EQ(c.value(u"inB").asInt(), 1);
    // In an included file __FILE__ is the name as written in the #include. Back in the main file
    // it is again the path passed to compile, which shows that the name is restored.
    EXPECT_EQ(std::u16string(c.value(u"inA").asString()->c_str()), u"sub/a.h");
    EXPECT_EQ(std::u16string(c.value(u"afterA").asString()->c_str()),
              wide((_root / "main.vyn").string()));
    // Every scanner gave back the working directory it found.
    EXPECT_EQ(fs::current_path(), _saved);
}

TEST_F(IncludeTest, QuotedNamesSearchTheDirectoryList) {
    // sub/a.h is read with sub as working directory; top.h lies in the main file's
    // directory, which only the directory list knows.
    write("main.vyn", "#include \"sub/a.h\"\n");
    write("sub/a.h", "#include \"top.h\"\n#include <top.h>\n");
    write("top.h", "#defvar top 1\n");
    Compilation c;
    // Success is not expected here: the second #include in sub/a.h is meant to fail.
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.has(u"top"));
    // The angle form does not use the list.
    EXPECT_NE(c.output().find("top.h --> file not found"), std::string::npos) << c.output();
}

TEST_F(IncludeTest, VynincIsSearchedLast) {
    write("main.vyn", "#include <util.h>\n#include \"util2.h\"\n");
    write("lib/util.h", "#defvar util 1\n");
    write("lib/util2.h", "#defvar util2 2\n");
    // Entries are separated by colons, and one that does not exist is passed over. Both the angle
    // form and the quoted form fall back to this list.
    vynSetEnvironment("VYNINC", ("/nonexistent:" + (_root / "lib").string()).c_str());
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_EQ(c.value(u"util").asInt(), 1);
    EXPECT_EQ(c.value(u"util2").asInt(), 2);
}

TEST_F(IncludeTest, AngleNamesJoinTokens) {
    // The scanner splits sub/x1.h into names and special characters, and the directive has to put
    // the pieces together again up to the closing angle bracket.
    write("main.vyn", "#include <sub/x1.h>\n");
    write("sub/x1.h", "#defvar x 1\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_TRUE(c.has(u"x"));
}

TEST_F(IncludeTest, RecursionIsBounded) {
    // A file that includes itself would go on without end; the depth limit turns that into a
    // message.
    write("main.vyn", "#include \"main.vyn\"\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.output().find("#include nested too deeply"), std::string::npos) << c.output();
    // The compilation breaks off many levels deep, and the working directory must still be unwound
    // to the starting one.
    EXPECT_EQ(fs::current_path(), _saved);
}

TEST_F(IncludeTest, DirectivesDoNotRunPastTheEndOfAnIncludedFile) {
    // The conditional and the definition at the end of inc.h see the end of that file.
    write("main.vyn", "#include \"inc.h\"\n#defvar after 1\n");
    // The skipping must stop at the end of inc.h. If it ran on into main.vyn, it would swallow the
    // definition of after.
    write("inc.h", "#if 0\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_NE(c.output().find("--> unexpected EOF"), std::string::npos) << c.output();
    EXPECT_TRUE(c.has(u"after"));

    // There is no line feed after X, so the directive looks for its operand right at the end of
    // the file. It must not take the next words of main2.vyn for it.
    write("inc2.h", "#define X");
    write("main2.vyn", "#include \"inc2.h\"\n#defvar after2 1\n");
    Compilation d;
    compileFile(d, _root / "main2.vyn");
    EXPECT_NE(d.output().find("--> literal expected"), std::string::npos) << d.output();
    EXPECT_TRUE(d.has(u"after2"));
}

TEST_F(IncludeTest, ConditionalsMaySpanFiles) {
    // open.h leaves an active #if open, and the #else and #endif of the includer complete it:
    // skipped is compiled, taken is not. This differs from an inactive branch, which may not run
    // past the end of its file.
    write("main.vyn", "#include \"open.h\"\n#defvar skipped 1\n#else\n#defvar taken 1\n#endif\n");
    write("open.h", "#if 1\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_TRUE(c.has(u"skipped"));
    EXPECT_FALSE(c.has(u"taken"));
}

TEST_F(IncludeTest, EndSourceInAnIncludedFileEndsOnlyThatFile) {
    write("main.vyn", "#include \"inc.h\"\n#defvar after 1\n");
    // The name never stands after #endsrc and must not be defined, while the includer carries on
    // with after.
    write("inc.h", "#defvar before 1\n#endsrc\n#defvar never 1\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_TRUE(c.ok) << c.output();
    EXPECT_TRUE(c.has(u"before"));
    EXPECT_FALSE(c.has(u"never"));
    EXPECT_TRUE(c.has(u"after"));
}

TEST_F(IncludeTest, DirectoriesAreNotFiles) {
    // The name sub exists but is a directory. Checking for existence would not be enough, since on
    // Linux fopen can open a directory for reading.
    write("main.vyn", "#include \"sub\"\n");
    Compilation c;
    compileFile(c, _root / "main.vyn");
    EXPECT_NE(c.output().find("sub --> file not found"), std::string::npos) << c.output();
}

// --- path utilities ------------------------------------------------------------------

TEST_F(IncludeTest, PathUtilities) {
    fs::current_path(_root);
    // The root is read back from the system because the temporary directory may be reached through
    // a symbolic link, and its resolved spelling then differs from _root.
    std::u16string root = wide(fs::current_path().string());
    // Neither a nor b exists below the root, so the path is shortened by its text alone, without
    // asking the file system.
    EXPECT_EQ(std::u16string(getFullPath(u"sub/../a/./b")), root + u"/a/b");
    EXPECT_EQ(std::u16string(getFullPath(u"/x//y/")), u"/x/y");
    EXPECT_EQ(std::u16string(getFullPath(u"/..")), u"/");
    EXPECT_EQ(getFullPath(u""), nullptr);
    // The second argument drops the trailing slash. The root directory keeps its slash in both
    // forms, as nothing would remain without it.
    EXPECT_EQ(std::u16string(getFileDir(u"sub/f", false)), root + u"/sub/");
    EXPECT_EQ(std::u16string(getFileDir(u"sub/f", true)), root + u"/sub");
    EXPECT_EQ(std::u16string(getFileDir(u"/f", true)), u"/");
    EXPECT_EQ(std::u16string(getFileDir(u"/f", false)), u"/");
    EXPECT_EQ(getFileDir(nullptr, true), nullptr);
    // The directory part alone is longer than kVynMaxPath, and the answer is null instead of a
    // shortened path.
    std::u16string tooLong(kVynMaxPath, u'a');
    EXPECT_EQ(getFileDir((u"/" + tooLong + u"/f").c_str(), true), nullptr);

    write("lib/here.h", "");
    // The second entry ends with a slash and must not produce a double one; in the searchDir call
    // below the slash is missing and has to be added.
    EXPECT_EQ(
        std::u16string(searchDirList((u"/nonexistent:" + root + u"/lib/").c_str(), u"here.h")),
        root + u"/lib/here.h");
    EXPECT_EQ(searchDirList(u"/nonexistent", u"here.h"), nullptr);
    EXPECT_EQ(std::u16string(searchDir((root + u"/lib").c_str(), u"here.h")),
              root + u"/lib/here.h");
    vynSetEnvironment("VYNINC", (_root / "lib").string().c_str());
    EXPECT_EQ(std::u16string(searchEnv(u"VYNINC", u"here.h")), root + u"/lib/here.h");
    EXPECT_EQ(searchEnv(u"VYNINC", u"missing.h"), nullptr);
    // An unset variable gives the same null as a file that is not in the list.
    EXPECT_EQ(searchEnv(u"VYN_SURELY_UNSET", u"missing.h"), nullptr);
    // The working directory comes first.
    write("here.h", "");
    // lib/here.h still exists and was the answer a few lines earlier, so only the search order can
    // explain the new result.
    EXPECT_EQ(std::u16string(searchEnv(u"VYNINC", u"here.h")), root + u"/here.h");
}

} // namespace

namespace {

// Answers an include request with empty text and reports success, whatever name is asked for. No
// files are needed, and only the number of requests matters.
bool serveEmpty(VynVirtualMachine*, const VynChar*, VynString& text) {
    text = u"";
    return true;
}

// Builds n include lines one after another, followed by a small main. Each include ends before the
// next begins, so the nesting stays at one level and the depth limit plays no part.
std::u16string includes(int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i)
        s += u"#include \"part.vyn\"\n";
    return s + u"int main() { return 0; }\n";
}

} // namespace

// A compilation reads a bounded number of included sources, so that a file including
// itself several times cannot make it read an exponential amount of text.
TEST(Preprocessor, IncludedSourcesAreCountedPerCompilation) {
    // Tests both sides of the limit: exactly kVynMaxIncludes sources must pass, and one more must
    // fail with the message.
    for (int n : {kVynMaxIncludes, kVynMaxIncludes + 1}) {
        // The printer is declared before the machine that holds its address, so it is destroyed
        // after it.
        VynStringPrinter out;
        VynVirtualMachine vm(&out);
        vm.setIncludeProc(serveEmpty);
        const bool ok = vm.compileText(includes(n).c_str());
        const bool reported =
            std::u16string(out.c_str()).find(u"too many #include files") != std::u16string::npos;
        EXPECT_EQ(ok, n <= kVynMaxIncludes) << n;
        EXPECT_EQ(reported, n > kVynMaxIncludes) << n;
    }
}
