// The runtime library's registration, its shared argument conventions, and the file
// and console natives, each called on a live interpreter's stack.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "vyn/compiler/machine_compile.h"
#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/input.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/natives_registry.h"
#include "vyn/library/stream_table.h"
#include "vyn/platform/text.h"

namespace {

std::string utf8(const VynChar* s) {
    return vynToUtf8(s);
}

// The bytes are taken as UTF-8: TextRoundTripsAsUtf8 passes a two-byte letter through here and
// finds the same two bytes in the file.
VynValue str(const char* s) {
    return VynValue(VynString(s));
}

// A value whose type says string but which holds no string. It passes a check of the type tag
// alone, so the type cases use it to prove that natives also look for the string itself.
VynValue nullString() {
    return VynValue(VVT_STRING, VVF_NONE, false);
}

// The value takes over the new buffer; nothing here deletes it. Copies of the value refer to the
// same buffer, which is why the fread test sees the bytes appended through the copy that call()
// put on the stack.
VynValue newBuffer(const std::string& bytes) {
    auto* b = new VynBuffer();
    b->append(bytes.data(), static_cast<unsigned>(bytes.size()));
    return VynValue(b);
}

// The value must hold a buffer. The length comes from size(), not from a terminator, so zero bytes
// inside the contents would be kept.
std::string bufferBytes(const VynValue& v) {
    const VynBuffer* b = v.asBuffer();
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// Reads in binary so that line ends and ill-formed UTF-8 arrive unchanged. A file that can't be
// opened gives an empty string, not a failure. Text still waiting in a C stream's buffer isn't
// seen, so tests close the stream before they compare.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The stream is flushed and closed by its destructor on return, so a
// native may open the file right afterwards.
void writeFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// What one native call left behind, copied out before call() resets the interpreter. The defaults
// describe a failed call, which is what a lookup failure in call() returns.
struct CallResult {
    bool ok = false;
    VynValue value;
    // The error text the call left ("" when it set none).
    std::string error;
    // True when sp ended on the result slot.
    bool spOnResultSlot = false;
};

// The machine under test, with its printer, and the means to run code inside an
// execution so that natives find the machine's interpreter.
class NativesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registering again only overwrites, so this holds whether or not the machine
        // already entered the library.
        VynDefaultFunctions::registerFunctions(&vm);
        // The machine runs functions by name, so the hook has to be in its symbols before
        // inExecution can reach it. A fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(vm.registerNativeFunction(u"__run_test_body", &runBody));
    }

    void TearDown() override {
        // The error_code form of remove doesn't throw. Paths whose file was never created, or that
        // were listed twice, simply find nothing to remove.
        for (const auto& p : _paths) {
            std::error_code ec;
            std::filesystem::remove(p, ec);
        }
    }

    // Runs body inside an execution of the machine.
    void inExecution(const std::function<void(VynInterpreter&)>& body) {
        // The hook is a plain function pointer without a fixture, so the body travels through a
        // static. It points at the caller's object, which outlives the call because execute()
        // returns only after the body has run. Nesting inExecution would not work: the inner call
        // clears the pointer that the outer one set.
        _body = &body;
        // runBody reports success whatever the body found, so a false result here concerns the
        // execution itself. Note that an ASSERT inside a body leaves just the lambda; statements
        // after inExecution in the test still run.
        EXPECT_TRUE(vm.execute(u"__run_test_body", 0, nullptr));
        _body = nullptr;
    }

    // Calls the registered native name with args on the interpreter's stack.
    CallResult call(VynInterpreter& interp, const VynChar* name,
                    std::initializer_list<VynValue> args) {
        CallResult r;
        VynDictionaryEntry* e = vm.symbols().find(name);
        // The type is checked before asNative() because a script or a test can overwrite a
        // native's name with an ordinary value, as RegisteringAgainRestoresOverwrittenNames does.
        if (e == nullptr || e->getValue().getType() != VVT_CODE) {
            ADD_FAILURE() << "no native " << utf8(name);
            return r;
        }
        VynNativeFunction fn = e->getValue().asNative();
        // A fresh stack and error text per call: one null slot at the bottom.
        interp.reset();
        // A reference to the interpreter's own stack pointer, not a copy: the native moves it, and
        // the interpreter's state has to follow.
        ValPtr& sp = interp.sp();
        // Builds the layout a native expects: the callee's slot first, then the arguments in
        // order. With two arguments the null sits at the bottom, the code value above it, and sp
        // ends two slots higher still. The native steps back by its argument count and overwrites
        // the code value with its result.
        ++sp;
        *sp = e->getValue();
        // Remembered before the arguments go on, since this is where sp must stand again after a
        // successful call.
        int32_t slot = sp.current();
        for (const VynValue& a : args) {
            ++sp;
            *sp = a;
        }
        r.ok = fn(&vm, static_cast<int>(args.size()), sp);
        r.spOnResultSlot = sp.current() == slot;
        // Value and error text must be read before the reset below, which clears both. After a
        // failed call the value is merely what sp points at, so tests of failures look at ok and
        // error.
        r.value = *sp;
        r.error = utf8(interp.errors().c_str());
        interp.reset();
        return r;
    }

    // A fresh path in the temporary directory, removed after the test; its name has
    // non-ASCII letters so that UTF-8 file names are exercised too.
    std::filesystem::path tempPath(const char* tag) {
        // The test's name keeps the files of different tests apart; the tag separates several
        // files of one test.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("vyn_natives_\xC3\xB1_") + info->name() + "_" + tag + ".txt";
        auto p = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // A file left by an earlier run, or by an earlier call with the same tag, goes away first.
        // ScriptsUseTheNatives depends on this: it asks for the tag "script" in each round, and
        // its case that expects fopen to answer null follows one that wrote the file.
        std::filesystem::remove(p, ec);
        _paths.push_back(p);
        return p;
    }

    // Passes the path's bytes on as UTF-8, so the non-ASCII letter in the name is decoded here and
    // encoded again when the native opens the file.
    static VynValue pathValue(const std::filesystem::path& p) {
        return VynValue(VynString(p.string().c_str()));
    }

    // Must stay declared before vm: the machine is built with its address, and members are
    // destroyed in reverse order, so the printer is still there while the machine ends.
    VynStringPrinter printer;
    VynVirtualMachine vm{&printer};

  private:
    // Has the signature of a native but ignores its count and stack pointer, because the bodies
    // work on the interpreter directly. The interpreter is fetched here since natives need a
    // running execution to find it.
    static bool runBody(VynVirtualMachine* machine, int, ValPtr&) {
        (*_body)(*machine->interpreter());
        return true;
    }

    // Null outside inExecution, so running the hook by any other way would dereference null.
    static inline const std::function<void(VynInterpreter&)>* _body = nullptr;
    std::vector<std::filesystem::path> _paths;
};

using NativesRegistry = NativesTest;
using NativesIo = NativesTest;
using NativesConsole = NativesTest;
using NativesScript = NativesTest;

// --- registration -----------------------------------------------------------------------

TEST_F(NativesRegistry, SystemVariablesHaveTheirTypesAndValues) {
    struct Case {
        const VynChar* name;
        VynValueType type;
    };
    const Case cases[] = {
        {u"stdin", VVT_FILE},        {u"stdout", VVT_FILE},     {u"stderr", VVT_FILE},
        {u"__OSTYPE__", VVT_STRING}, {u"__UNICODE__", VVT_INT}, {u"__PTRSIZE__", VVT_UINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.name));
        VynDictionaryEntry* e = vm.symbols().find(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getSymbolType(), VST_VARIABLE);
        EXPECT_EQ(e->getValue().getType(), c.type);
    }
    // The script variables wrap the very streams of the test process, so the pointers themselves
    // are compared.
    EXPECT_EQ(vm.symbols().find(u"stdin")->getValue().asFile(), stdin);
    EXPECT_EQ(vm.symbols().find(u"stdout")->getValue().asFile(), stdout);
    EXPECT_EQ(vm.symbols().find(u"stderr")->getValue().asFile(), stderr);
    // Ties this test to a Linux build of the library.
    EXPECT_EQ(utf8(vm.symbols().find(u"__OSTYPE__")->getValue().asString()->c_str()), "LINUX");
    EXPECT_EQ(vm.symbols().find(u"__UNICODE__")->getValue().asInt(), 1);
    EXPECT_EQ(vm.symbols().find(u"__PTRSIZE__")->getValue().asUInt(), sizeof(void*));
}

TEST_F(NativesRegistry, FileAndConsoleNativesAreFunctions) {
    const VynChar* names[] = {u"fopen", u"freopen", u"fclose", u"feof",  u"getc",
                              u"ftell", u"fseek",   u"fflush", u"putc",  u"gets",
                              u"fgets", u"fputs",   u"print",  u"fread", u"fwrite",
                              u"getwc", u"putwc",   u"fgetws", u"fputws"};
    for (const VynChar* name : names) {
        SCOPED_TRACE(utf8(name));
        VynDictionaryEntry* e = vm.symbols().find(name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getSymbolType(), VST_FUNCTION);
        EXPECT_EQ(e->getValue().getType(), VVT_CODE);
        // Comparing the entry's function with the table's shows that the symbol was filled from
        // the row of that name, and not merely with some native.
        EXPECT_EQ(e->getValue().asNative(), vynFindNative(name)->function);
    }
}

TEST_F(NativesRegistry, EveryRowHasOnePlaceInTheOrder) {
    std::set<std::u16string> ordered;
    // insert().second is false for a name that is already in the set, which is how a duplicate in
    // the order shows up.
    for (const VynChar* name : vynNativeOrder())
        EXPECT_TRUE(ordered.insert(name).second) << utf8(name);
    // Has to be changed together with the order list whenever a native is added or removed.
    EXPECT_EQ(ordered.size(), 132u);
    std::set<std::u16string> rows;
    for (auto family : vynNativeFamilies()) {
        for (const VynNativeDef& def : family) {
            EXPECT_TRUE(rows.insert(def.name).second) << "two rows for " << utf8(def.name);
            // A row whose name is absent from the order would be in the table and yet out of reach
            // of scripts, since registration follows the order.
            EXPECT_EQ(ordered.count(def.name), 1u) << utf8(def.name) << " is never registered";
        }
    }
}

TEST_F(NativesRegistry, NamesAreEnteredInTheirOrder) {
    // The library's own names, picked out of the symbols' insertion order.
    std::set<std::u16string> library = {u"stdin",      u"stdout",      u"stderr",
                                        u"__OSTYPE__", u"__UNICODE__", u"__PTRSIZE__"};
    for (auto family : vynNativeFamilies())
        for (const VynNativeDef& def : family)
            library.insert(def.name);
    // The symbols also hold names that aren't the library's, such as the hook entered by SetUp.
    // Filtering them out leaves the relative order of the library's names, which is what is
    // compared.
    std::vector<std::u16string> seen;
    for (VynDictionaryEntry* e = vm.symbols().getFirst(); e != nullptr; e = e->getNext())
        if (library.count(e->getKey()->c_str()) != 0) seen.push_back(e->getKey()->c_str());
    std::vector<std::u16string> expected = {u"stdin",      u"stdout",      u"stderr",
                                            u"__OSTYPE__", u"__UNICODE__", u"__PTRSIZE__"};
    // A name in the order without a row in the families is passed over, matching the filter
    // applied to the symbols above.
    for (const VynChar* name : vynNativeOrder())
        if (library.count(name) != 0) expected.push_back(name);
    EXPECT_EQ(seen, expected);
}

TEST_F(NativesRegistry, RegisteringAgainRestoresOverwrittenNames) {
    // Both names get an int, a type neither has after registration, so the type and text checks
    // below can't pass by accident.
    vm.symbols()[u"fopen"]->setValue(VynValue(5));
    vm.symbols()[u"__OSTYPE__"]->setValue(VynValue(7));
    VynDefaultFunctions::registerFunctions(&vm);
    EXPECT_EQ(vm.symbols().find(u"fopen")->getValue().getType(), VVT_CODE);
    EXPECT_EQ(utf8(vm.symbols().find(u"__OSTYPE__")->getValue().asString()->c_str()), "LINUX");
}

TEST_F(NativesRegistry, RowsOfOneBodyShareTheirEntryPoint) {
    // Aliases are rows naming the same body with the same counts.
    constexpr VynNativeDef a = vynNative<&VynDefaultFunctions::Vyn_print, 0, kVynAnyCount>(u"a");
    constexpr VynNativeDef b = vynNative<&VynDefaultFunctions::Vyn_print, 0, kVynAnyCount>(u"b");
    // The two rows differ in nothing but their names, so equal pointers show that the entry point
    // depends on the body and the counts alone. Comparing with the table's row for print then
    // shows that print is declared with these same counts.
    EXPECT_EQ(a.function, b.function);
    EXPECT_EQ(a.function, vynFindNative(u"print")->function);
    EXPECT_EQ(vynFindNative(u"nosuchnative"), nullptr);
    // A null name is answered like an unknown one instead of being read.
    EXPECT_EQ(vynFindNative(nullptr), nullptr);
}

// --- shared conventions -----------------------------------------------------------------

struct CountCase {
    const VynChar* name;
    int nargs;
    const char* error; // null: the count is accepted
};

// Rejected counts lie just outside the accepted range where they can: fread takes two to four
// arguments, so one and five are tried. A row with a count that the switch in the test below lacks
// ends in its FAIL, so a new count needs a new case there.
const CountCase kCountCases[] = {
    {u"fopen", 1, "too few arguments\n"},
    {u"fopen", 3, "too many arguments\n"},
    {u"freopen", 2, "too few arguments\n"},
    {u"freopen", 4, "too many arguments\n"},
    {u"fclose", 0, "too few arguments\n"},
    {u"fclose", 2, "too many arguments\n"},
    {u"fseek", 2, "too few arguments\n"},
    {u"fseek", 4, "too many arguments\n"},
    {u"putc", 1, "too few arguments\n"},
    {u"fputs", 3, "too many arguments\n"},
    {u"fread", 1, "too few arguments\n"},
    {u"fread", 5, "too many arguments\n"},
    {u"fwrite", 1, "too few arguments\n"},
    {u"fwrite", 5, "too many arguments\n"},
    {u"getc", 2, "too many arguments\n"},
    {u"fgetws", 0, "too few arguments\n"},
    {u"print", 0, nullptr},
    {u"print", 12, nullptr},
    {u"gets", 0, nullptr},
    {u"gets", 7, nullptr},
};

TEST_F(NativesRegistry, ArgumentCountsAreCheckedFirst) {
    inExecution([&](VynInterpreter& interp) {
        // The rows that let gets through would otherwise read from the machine's real input and
        // could wait there. An input without callbacks answers at once with nothing.
        VynCallbackInput silent(nullptr, nullptr);
        vm.setCurrentInput(&silent);
        for (const CountCase& c : kCountCases) {
            SCOPED_TRACE(utf8(c.name) + " with " + std::to_string(c.nargs));
            // Null arguments: a native that accepted the count could only fail on types.
            CallResult r;
            // An initializer list has its length fixed when compiled, so the count from the table
            // has to be turned into a separate call for each length.
            switch (c.nargs) {
            case 0:
                r = call(interp, c.name, {});
                break;
            case 1:
                r = call(interp, c.name, {VynValue()});
                break;
            case 2:
                r = call(interp, c.name, {VynValue(), VynValue()});
                break;
            case 3:
                r = call(interp, c.name, {VynValue(), VynValue(), VynValue()});
                break;
            case 4:
                r = call(interp, c.name, {VynValue(), VynValue(), VynValue(), VynValue()});
                break;
            case 5:
                r = call(interp, c.name,
                         {VynValue(), VynValue(), VynValue(), VynValue(), VynValue()});
                break;
            case 7:
                r = call(interp, c.name,
                         {VynValue(1), VynValue(2), VynValue(3), VynValue(4), VynValue(5),
                          VynValue(6), VynValue(7)});
                break;
            case 12:
                // Twelve empty strings show that print has no upper limit without putting text on
                // the printer.
                r = call(interp, c.name,
                         {str(""), str(""), str(""), str(""), str(""), str(""), str(""), str(""),
                          str(""), str(""), str(""), str("")});
                break;
            default:
                FAIL();
            }
            if (c.error == nullptr) {
                EXPECT_TRUE(r.ok);
                EXPECT_TRUE(r.spOnResultSlot);
            } else {
                EXPECT_FALSE(r.ok);
                // As the arguments are nulls, a native that looked at types first would report a
                // type message here. The count message proves the order of the checks.
                EXPECT_EQ(r.error, c.error);
            }
        }
        // silent is a local of this body, so the machine must let go of it before the body
        // returns.
        vm.setCurrentInput(nullptr);
    });
}

TEST_F(NativesRegistry, AStackTooShallowForTheCountIsRejected) {
    inExecution([&](VynInterpreter& interp) {
        VynNativeFunction fclose = vm.symbols().find(u"fclose")->getValue().asNative();
        interp.reset();
        ValPtr& sp = interp.sp();
        // After the reset the stack holds a single slot, far fewer than the five arguments
        // claimed. The entry point has to notice this before it looks below sp, or it would read
        // outside the stack.
        EXPECT_FALSE(fclose(&vm, 5, sp));
        EXPECT_EQ(utf8(interp.errors().c_str()), "stack corrupted\n");
        EXPECT_FALSE(fclose(&vm, -1, sp));
        // A stack pointer that belongs to no stack at all.
        ValPtr nowhere;
        EXPECT_FALSE(fclose(&vm, 1, nowhere));
        interp.reset();
    });
}

TEST_F(NativesRegistry, NativesOutsideAnExecutionFailQuietly) {
    // A hand-made stack with a result slot at index 0 and one argument at index 1. The machine
    // isn't executing, so there is no interpreter to take an error text, and false is all the
    // caller can learn.
    VynVector stack;
    stack.push_back(VynValue());
    stack.push_back(VynValue(3));
    ValPtr sp(stack, 1);
    EXPECT_FALSE(vm.symbols().find(u"fclose")->getValue().asNative()(&vm, 1, sp));
    EXPECT_FALSE(vm.symbols().find(u"fopen")->getValue().asNative()(&vm, 0, sp));
    // The machine itself may be null; the entry point has to test it before asking it for an
    // interpreter.
    EXPECT_FALSE(vm.symbols().find(u"fclose")->getValue().asNative()(nullptr, 1, sp));
    // Bodies called directly with too few arguments see null, not memory below the stack.
    ValPtr bottom(stack, 0);
    // Calls the body without the registered entry point, and so without its count check. sp stands
    // on index 0, where stepping back for two arguments would leave the stack.
    EXPECT_FALSE(VynDefaultFunctions::Vyn_fputs(&vm, 0, bottom));
}

struct TypeCase {
    const char* label;
    const VynChar* name;
    std::vector<VynValue> args;
    // The text as the interpreter holds it, ending in a newline. A script that catches the error
    // sees it without that newline, as kScriptCases shows.
    const char* error;
};

// A function, not a constant table, so the values are made anew for each use. Rows with several
// arguments spoil one of them and keep the others valid, often with stderr or stdin as a live
// stream, so the message can be put down to that one argument. Three wordings occur: fputs and
// fputws say "invalid argument", fread and fwrite name the expected type, and the rest say
// "invalid argument type".
std::vector<TypeCase> typeCases() {
    // Gives each row a buffer of its own, so no row can affect another through shared contents.
    auto buf = [] { return newBuffer("ab"); };
    return {
        {"fopen path", u"fopen", {VynValue(5), str("r")}, "invalid argument type\n"},
        {"fopen null mode", u"fopen", {str("x"), nullString()}, "invalid argument type\n"},
        {"freopen stream", u"freopen", {str("x"), str("r"), VynValue()}, "invalid argument type\n"},
        {"fclose null", u"fclose", {VynValue()}, "invalid argument type\n"},
        {"fclose int", u"fclose", {VynValue(0)}, "invalid argument type\n"},
        {"feof string", u"feof", {str("f")}, "invalid argument type\n"},
        {"ftell null", u"ftell", {VynValue()}, "invalid argument type\n"},
        {"fgets int", u"fgets", {VynValue(1)}, "invalid argument type\n"},
        {"fgetws null", u"fgetws", {VynValue()}, "invalid argument type\n"},
        {"getwc int", u"getwc", {VynValue(1)}, "invalid argument type\n"},
        {"getc null", u"getc", {VynValue()}, "invalid argument type\n"},
        {"fseek stream",
         u"fseek",
         {VynValue(), VynValue(0), VynValue(0)},
         "invalid argument type\n"},
        {"fseek offset",
         u"fseek",
         {VynValue(stderr), str("1"), VynValue(0)},
         "invalid argument type\n"},
        {"putc character", u"putc", {str("a"), VynValue(stderr)}, "invalid argument type\n"},
        {"putc real", u"putc", {VynValue(65.0), VynValue(stderr)}, "invalid argument type\n"},
        {"putc stream", u"putc", {VynValue(65), VynValue()}, "invalid argument type\n"},
        {"putwc character", u"putwc", {str("a"), VynValue(stderr)}, "invalid argument type\n"},
        {"putwc stream", u"putwc", {VynValue(65), VynValue(3)}, "invalid argument type\n"},
        {"fputs text", u"fputs", {VynValue(5), VynValue(stderr)}, "invalid argument\n"},
        {"fputs null text", u"fputs", {nullString(), VynValue(stderr)}, "invalid argument\n"},
        {"fputs stream", u"fputs", {str("x"), VynValue()}, "invalid argument\n"},
        {"fputws text", u"fputws", {VynValue(), VynValue(stderr)}, "invalid argument\n"},
        {"fputws stream", u"fputws", {str("x"), str("f")}, "invalid argument\n"},
        {"fread stream",
         u"fread",
         {buf(), VynValue()},
         " (FILE expected): invalid argument type\n"},
        {"fread buffer",
         u"fread",
         {str("x"), VynValue(stdin)},
         " (Buffer expected): invalid argument type\n"},
        {"fread count",
         u"fread",
         {buf(), str("3"), VynValue(stdin)},
         " (int expected): invalid argument type\n"},
        {"fread size",
         u"fread",
         {buf(), VynValue(1.0), VynValue(3), VynValue(stdin)},
         " (int expected): invalid argument type\n"},
        {"fwrite stream",
         u"fwrite",
         {buf(), VynValue(2), VynValue(0)},
         " (FILE expected): invalid argument type\n"},
        {"fwrite buffer",
         u"fwrite",
         {VynValue(), VynValue(stderr)},
         " (Buffer expected): invalid argument type\n"},
        {"fwrite count",
         u"fwrite",
         {buf(), VynValue(1.5), VynValue(stderr)},
         " (int expected): invalid argument type\n"},
    };
}

TEST_F(NativesRegistry, WrongArgumentTypesGiveTheirMessages) {
    inExecution([&](VynInterpreter& interp) {
        for (const TypeCase& c : typeCases()) {
            SCOPED_TRACE(c.label);
            CallResult r;
            // Spelled out by length for the same reason as in ArgumentCountsAreCheckedFirst; a row
            // with more than four arguments needs a further case.
            switch (c.args.size()) {
            case 1:
                r = call(interp, c.name, {c.args[0]});
                break;
            case 2:
                r = call(interp, c.name, {c.args[0], c.args[1]});
                break;
            case 3:
                r = call(interp, c.name, {c.args[0], c.args[1], c.args[2]});
                break;
            case 4:
                r = call(interp, c.name, {c.args[0], c.args[1], c.args[2], c.args[3]});
                break;
            default:
                FAIL();
            }
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
        }
    });
}

// --- streams ------------------------------------------------------------------------------

TEST_F(NativesIo, TextRoundTripsAsUtf8) {
    // Holds characters of one to four bytes. The last lies beyond U+FFFF, so it becomes two units
    // inside the string and has to be joined again into one four-byte sequence when written.
    const char* text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC \xF0\x9D\x84\x9E";
    auto p = tempPath("utf8");
    inExecution([&](VynInterpreter& interp) {
        CallResult f = call(interp, u"fopen", {pathValue(p), str("w")});
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.value.getType(), VVT_FILE);
        EXPECT_TRUE(f.spOnResultSlot);
        CallResult put = call(interp, u"fputs", {str(text), f.value});
        EXPECT_TRUE(put.ok);
        EXPECT_EQ(put.value.getType(), VVT_INT);
        EXPECT_EQ(put.value.asInt(), 0);
        EXPECT_TRUE(call(interp, u"fputs", {str("\nsecond"), f.value}).ok);
        CallResult closed = call(interp, u"fclose", {f.value});
        EXPECT_TRUE(closed.ok);
        EXPECT_EQ(closed.value.asInt(), 0);
        // Compared after fclose because the text may sit in the stream's buffer until then.
        EXPECT_EQ(fileBytes(p), std::string(text) + "\nsecond");

        // A text-mode "t" is dropped.
        CallResult g = call(interp, u"fopen", {pathValue(p), str("rt")});
        ASSERT_EQ(g.value.getType(), VVT_FILE);
        CallResult line1 = call(interp, u"fgets", {g.value});
        ASSERT_TRUE(line1.ok);
        ASSERT_EQ(line1.value.getType(), VVT_STRING);
        // The newline that ended the line is consumed but isn't part of the result.
        EXPECT_EQ(utf8(line1.value.asString()->c_str()), text);
        CallResult line2 = call(interp, u"fgets", {g.value});
        EXPECT_EQ(utf8(line2.value.asString()->c_str()), "second");
        // The second line has no newline, so fgets could stop only by meeting the end of the file,
        // and that sets the end mark before any further read is tried.
        EXPECT_NE(call(interp, u"feof", {g.value}).value.asInt(), 0);
        // Reading past the end succeeds with an empty string, the same answer a blank line gives.
        // A caller has to ask feof to tell the two apart.
        CallResult atEnd = call(interp, u"fgets", {g.value});
        EXPECT_TRUE(atEnd.ok);
        ASSERT_EQ(atEnd.value.getType(), VVT_STRING);
        EXPECT_TRUE(atEnd.value.asString()->empty());
        EXPECT_EQ(call(interp, u"fclose", {g.value}).value.asInt(), 0);
    });
}

TEST_F(NativesIo, MissingFileOpensAsNull) {
    auto p = tempPath("missing");
    inExecution([&](VynInterpreter& interp) {
        CallResult f = call(interp, u"fopen", {pathValue(p), str("r")});
        // A file that can't be opened isn't an error of the call: the native succeeds and its
        // result is null, so a script tests the value instead of catching.
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.value.getType(), VVT_NULL);
        EXPECT_TRUE(f.spOnResultSlot);
        // Closing what the failed open gave is a type error, not a crash.
        CallResult c = call(interp, u"fclose", {f.value});
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, "invalid argument type\n");
        // An empty path or an empty mode is treated as a failed open, unlike a null string in the
        // same place, which is a type error.
        EXPECT_EQ(call(interp, u"fopen", {str(""), str("r")}).value.getType(), VVT_NULL);
        EXPECT_EQ(call(interp, u"fopen", {pathValue(p), str("")}).value.getType(), VVT_NULL);
    });
}

TEST_F(NativesIo, ClosedAndNullStreamsAreRejected) {
    auto p = tempPath("closed");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("w+")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
        // The natives that take just a stream. fclose is among them, so closing the same value
        // twice is covered too.
        const VynChar* readers[] = {u"fclose", u"feof",  u"ftell", u"fgets",
                                    u"fgetws", u"getwc", u"getc"};
        for (const VynChar* name : readers) {
            SCOPED_TRACE(utf8(name));
            // f still has the file type and the old pointer; what has changed is that the stream
            // table no longer lists it. The refusal must come from that table, since handing a
            // closed pointer to the C library is undefined.
            CallResult r = call(interp, name, {f});
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "invalid argument type\n");
        }
        EXPECT_EQ(call(interp, u"fputs", {str("x"), f}).error, "invalid argument\n");
        EXPECT_EQ(call(interp, u"putc", {VynValue(65), f}).error, "invalid argument type\n");
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(0), VynValue(0)}).error,
                  "invalid argument type\n");
        EXPECT_EQ(call(interp, u"fwrite", {newBuffer("x"), f}).error,
                  " (FILE expected): invalid argument type\n");
        EXPECT_EQ(call(interp, u"freopen", {pathValue(p), str("r"), f}).error,
                  "invalid argument type\n");
        // A null stream pointer is no stream either.
        VynValue nullFile(static_cast<std::FILE*>(nullptr));
        EXPECT_EQ(call(interp, u"fclose", {nullFile}).error, "invalid argument type\n");
        EXPECT_EQ(call(interp, u"fgets", {nullFile}).error, "invalid argument type\n");
        // fflush of anything but a live stream flushes every output stream.
        CallResult flushed = call(interp, u"fflush", {f});
        EXPECT_TRUE(flushed.ok);
        EXPECT_EQ(flushed.value.asInt(), 0);
    });
}

// A closed stream keeps its record while a machine exists, so no later open can hand
// out its address; the last machine to end frees the records.
TEST(StreamRecords, ClosedStreamsAreKeptUntilTheLastMachineEnds) {
    VynStreamTable& table = VynStreamTable::instance();
    auto path = std::filesystem::temp_directory_path() / "vyn_stream_records.txt";
    {
        // A plain TEST and not the fixture: the fixture's own machine would still be alive at the
        // end and keep the records from being freed. The two nested blocks end inner first, then
        // outer, so the count can be checked after each.
        VynVirtualMachine outer;
        {
            VynVirtualMachine inner;
            std::set<std::FILE*> closed;
            for (int i = 0; i < 20; ++i) {
                std::FILE* f = std::fopen(path.c_str(), "w");
                ASSERT_NE(f, nullptr);
                // The C library may reuse the address of a stream that was really closed. A repeat
                // here would let an old script value reach a new, unrelated file.
                EXPECT_EQ(closed.count(f), 0u);
                table.add(f);
                EXPECT_EQ(table.close(f), 0);
                // Closing takes the stream off the live list while its record stays allocated,
                // which is the state the count of 20 below measures.
                EXPECT_FALSE(table.contains(f));
                closed.insert(f);
            }
            EXPECT_EQ(table.retiredCount(), 20u);
        }
        // Another machine could still hold the old values.
        EXPECT_EQ(table.retiredCount(), 20u);
    }
    EXPECT_EQ(table.retiredCount(), 0u);
    std::filesystem::remove(path);
}

TEST_F(NativesIo, FflushOfZeroFlushesAll) {
    inExecution([&](VynInterpreter& interp) {
        // The int 0 is accepted in place of a stream and flushes everything, as a null pointer
        // does for the C function.
        CallResult r = call(interp, u"fflush", {VynValue(0)});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value.getType(), VVT_INT);
        EXPECT_EQ(r.value.asInt(), 0);
        EXPECT_EQ(call(interp, u"fflush", {VynValue(stderr)}).value.asInt(), 0);
    });
}

TEST_F(NativesIo, StandardStreamsStayOpenAfterFclose) {
    inExecution([&](VynInterpreter& interp) {
        CallResult c = call(interp, u"fclose", {VynValue(stderr)});
        // The call reports success although the stream stays open; the write that follows proves
        // it. The text is empty so that nothing appears on the test's error output.
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.value.asInt(), 0);
        CallResult put = call(interp, u"fputs", {str(""), VynValue(stderr)});
        EXPECT_TRUE(put.ok);
        EXPECT_EQ(put.value.asInt(), 0);
    });
}

TEST_F(NativesIo, BytesPositionsAndSeeking) {
    auto p = tempPath("bytes");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("w+b")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        for (char ch : std::string("abc"))
            EXPECT_EQ(call(interp, u"putc", {VynValue(int(ch)), f}).value.asInt(), ch);
        // putc writes the low byte of the character.
        EXPECT_EQ(call(interp, u"putc", {VynValue(0x164), f}).value.asInt(), 0x64);
        // Three letters and the low byte of 0x164, which is 0x64 or 'd', make four bytes.
        EXPECT_EQ(call(interp, u"ftell", {f}).value.asInt(), 4);
        // In a stream open for update, C requires a positioning call between writing and reading,
        // so this seek is needed even apart from the offset it sets.
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(1), VynValue(0)}).value.asInt(), 0);
        CallResult c = call(interp, u"getc", {f});
        EXPECT_EQ(c.value.getType(), VVT_INT);
        EXPECT_EQ(c.value.asInt(), 'b');
        // Origin 2 counts from the end: one byte back from 4 is offset 3, the 'd'. The next read
        // then meets the end, and it is that read, not the seek, that sets the end mark.
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(-1), VynValue(2)}).value.asInt(), 0);
        EXPECT_EQ(call(interp, u"getc", {f}).value.asInt(), 'd');
        EXPECT_EQ(call(interp, u"getc", {f}).value.asInt(), EOF);
        EXPECT_NE(call(interp, u"feof", {f}).value.asInt(), 0);
        // A bad origin is the runtime's failure, not an error.
        CallResult bad = call(interp, u"fseek", {f, VynValue(0), VynValue(7)});
        // The script gets -1 to test for. Only a wrong argument type makes fseek fail as a call.
        EXPECT_TRUE(bad.ok);
        EXPECT_EQ(bad.value.asInt(), -1);
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
    });
    EXPECT_EQ(fileBytes(p), "abcd");
}

TEST_F(NativesIo, FreadAndFwriteMoveWholeItems) {
    auto p = tempPath("buffers");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("w+b")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        VynValue src = newBuffer("abcdefghij");
        // Without numbers the whole buffer is written. One number is a count of bytes; two are an
        // item size and a count of items, and the result then counts items. The stream comes last
        // in each form.
        CallResult all = call(interp, u"fwrite", {src, f});
        EXPECT_EQ(all.value.getType(), VVT_UINT);
        EXPECT_EQ(all.value.asUInt(), 10u);
        EXPECT_EQ(call(interp, u"fwrite", {src, VynValue(3), f}).value.asUInt(), 3u);
        // At most the whole items the buffer holds: 10 bytes are 3 items of 3.
        EXPECT_EQ(call(interp, u"fwrite", {src, VynValue(3), VynValue(5), f}).value.asUInt(), 3u);
        // A size of zero has to be caught before the buffer's length is divided by it. A negative
        // count, below, likewise writes nothing and isn't an error.
        EXPECT_EQ(call(interp, u"fwrite", {src, VynValue(0), VynValue(5), f}).value.asUInt(), 0u);
        EXPECT_EQ(call(interp, u"fwrite", {src, VynValue(-2), f}).value.asUInt(), 0u);
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(0), VynValue(0)}).value.asInt(), 0);

        VynValue b = newBuffer("");
        EXPECT_EQ(call(interp, u"fread", {b, VynValue(4), f}).value.asUInt(), 4u);
        EXPECT_EQ(bufferBytes(b), "abcd");
        // Behind the contents; 2 items of 4 asked, 6 bytes left: 1 whole item.
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(-6), VynValue(2)}).value.asInt(), 0);
        // The file has 22 bytes: 10, 3 and 9 from the writes above. Six back from the end is
        // offset 16, where "defghi" remains. Eight bytes are asked for, "defg" completes one item
        // and is appended to "abcd", and "hi" is dropped.
        EXPECT_EQ(call(interp, u"fread", {b, VynValue(4), VynValue(2), f}).value.asUInt(), 1u);
        EXPECT_EQ(bufferBytes(b), "abcddefg");
        // Bytes of the partial item are not part of the buffer.
        EXPECT_EQ(b.asBuffer()->data()[8], 0);
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(0), VynValue(0)}).value.asInt(), 0);
        VynValue rest = newBuffer("<");
        // Reads to the end of the file and appends behind the "<" already there, so the result
        // counts the 22 new bytes and not the 23 in the buffer.
        CallResult whole = call(interp, u"fread", {rest, f});
        EXPECT_EQ(whole.value.asUInt(), 22u);
        EXPECT_EQ(bufferBytes(rest), "<abcdefghijabcabcdefghi");
        // A huge count reads what there is and allocates only for that.
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(0), VynValue(0)}).value.asInt(), 0);
        VynValue big = newBuffer("");
        EXPECT_EQ(call(interp, u"fread", {big, VynValue(2147483647), f}).value.asUInt(), 22u);
        EXPECT_EQ(call(interp, u"fseek", {f, VynValue(0), VynValue(0)}).value.asInt(), 0);
        // One item is larger than the file, so no whole item can be read. The product of the two
        // numbers is close to 2 to the 62nd, which doesn't fit in 32 bits.
        EXPECT_EQ(call(interp, u"fread", {big, VynValue(0x7FFFFFFF), VynValue(0x7FFFFFFF), f})
                      .value.asUInt(),
                  0u);
        EXPECT_EQ(call(interp, u"fread", {big, VynValue(-1), f}).value.asUInt(), 0u);
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
    });
    EXPECT_EQ(fileBytes(p), "abcdefghijabcabcdefghi");
}

TEST_F(NativesIo, WideNativesSpeakUtf8) {
    auto p = tempPath("wide");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("w")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        // The last two units are the halves of one character. Neither can be encoded alone, so the
        // first has to be held back until the second arrives, and then the four bytes F0 9D 84 9E
        // are written. Each call still answers with the unit it was given.
        const VynChar units[] = {u'a', 0x20AC, 0xD834, 0xDD1E};
        for (VynChar u : units) {
            CallResult r = call(interp, u"putwc", {VynValue(int(u)), f});
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.value.asInt(), u);
        }
        // Only the low 16 bits count.
        EXPECT_EQ(call(interp, u"putwc", {VynValue(0x10062), f}).value.asInt(), 0x62);
        EXPECT_EQ(
            call(interp, u"fputws", {VynValue(VynString(u"\u00DF\n\u00E7a")), f}).value.asInt(), 0);
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
        // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
        // 'b' and 'a' would otherwise become part of the escapes before them.
        EXPECT_EQ(fileBytes(p), "a\xE2\x82\xAC\xF0\x9D\x84\x9E"
                                "b\xC3\x9F\n\xC3\xA7"
                                "a");

        VynValue g = call(interp, u"fopen", {pathValue(p), str("r")}).value;
        // Reading splits the four-byte character again: two calls return its halves in turn, so
        // the second half has to be kept between them. The newline is returned like any other
        // unit.
        const int expected[] = {'a', 0x20AC, 0xD834, 0xDD1E, 'b', 0xDF, '\n'};
        for (int u : expected)
            EXPECT_EQ(call(interp, u"getwc", {g}).value.asInt(), u);
        CallResult line = call(interp, u"fgetws", {g});
        EXPECT_EQ(line.value.getType(), VVT_STRING);
        EXPECT_EQ(std::u16string(line.value.asString()->c_str()), u"\u00E7a");
        // The wide reader marks the end of the file with 0xFFFF, not with the EOF that getc
        // returns.
        EXPECT_EQ(call(interp, u"getwc", {g}).value.asInt(), 0xFFFF);
        EXPECT_EQ(call(interp, u"fclose", {g}).value.asInt(), 0);
    });
}

TEST_F(NativesIo, WideReadingReplacesIllFormedUtf8) {
    auto p = tempPath("illformed");
    writeFileBytes(p, "\xC3(\xFF\xE2\x82\n\xED\xA0\x80z");
    inExecution([&](VynInterpreter& interp) {
        VynValue g = call(interp, u"fopen", {pathValue(p), str("r")}).value;
        ASSERT_EQ(g.getType(), VVT_FILE);
        CallResult line = call(interp, u"fgetws", {g});
        // Three replacements: C3 is cut short by the parenthesis, FF can't start a sequence, and
        // E2 82 lacks its third byte but counts as one. The characters that interrupt a sequence
        // are kept, so the newline after E2 82 still ends the line.
        EXPECT_EQ(std::u16string(line.value.asString()->c_str()), u"\uFFFD(\uFFFD\uFFFD");
        // An encoded surrogate is ill-formed: one replacement per byte.
        CallResult second = call(interp, u"fgetws", {g});
        EXPECT_EQ(std::u16string(second.value.asString()->c_str()), u"\uFFFD\uFFFD\uFFFDz");
        EXPECT_EQ(call(interp, u"fclose", {g}).value.asInt(), 0);
    });
}

TEST_F(NativesIo, UnpairedSurrogatesAreWrittenAsReplacement) {
    auto p = tempPath("surrogates");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("w")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        // The result is the unit passed in, even though the file receives something else. At this
        // point nothing can be written yet, as the other half might still follow; the 'x' settles
        // that it doesn't.
        EXPECT_EQ(call(interp, u"putwc", {VynValue(0xD800), f}).value.asInt(), 0xD800);
        EXPECT_EQ(call(interp, u"putwc", {VynValue(int('x')), f}).value.asInt(), 'x');
        EXPECT_EQ(call(interp, u"putwc", {VynValue(0xDC00), f}).value.asInt(), 0xDC00);
        // A high half still waiting when the stream closes.
        EXPECT_EQ(call(interp, u"putwc", {VynValue(0xDBFF), f}).value.asInt(), 0xDBFF);
        // Closing must write the replacement for the half still waiting, or the file would end one
        // character early.
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
    });
    EXPECT_EQ(fileBytes(p), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(NativesIo, FreopenRedirectsTheSameStream) {
    auto a = tempPath("a");
    auto b = tempPath("b");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(a), str("w")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        // A request that names no file leaves the stream open.
        EXPECT_EQ(call(interp, u"freopen", {str(""), str("w"), f}).value.getType(), VVT_NULL);
        EXPECT_EQ(call(interp, u"freopen", {pathValue(b), str(""), f}).value.getType(), VVT_NULL);
        // Goes to the first file and so proves that both refused requests left the stream as it
        // was.
        EXPECT_EQ(call(interp, u"fputs", {str("A"), f}).value.asInt(), 0);
        CallResult r = call(interp, u"freopen", {pathValue(b), str("w"), f});
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.value.getType(), VVT_FILE);
        EXPECT_EQ(call(interp, u"fputs", {str("B"), r.value}).value.asInt(), 0);
        // The test goes on with the value freopen returned. The "A" found in the first file also
        // shows that the text pending there was written out before the switch.
        EXPECT_EQ(call(interp, u"fclose", {r.value}).value.asInt(), 0);
    });
    EXPECT_EQ(fileBytes(a), "A");
    EXPECT_EQ(fileBytes(b), "B");
}

TEST_F(NativesIo, FailedFreopenKeepsTheStream) {
    auto a = tempPath("a");
    auto missing = tempPath("missing");
    auto created = tempPath("created");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(a), str("w")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        // The C function closes the old stream even if the new file can't be opened. Here the
        // native has to find out about the failure first, and the write of "still" checks that it
        // did.
        CallResult r = call(interp, u"freopen", {pathValue(missing), str("r"), f});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value.getType(), VVT_NULL);
        // The file could not be opened, so the stream was never given up.
        EXPECT_EQ(call(interp, u"fputs", {str("still"), f}).value.asInt(), 0);
        // An exclusive create reopens onto the new file.
        CallResult x = call(interp, u"freopen", {pathValue(created), str("wx"), f});
        // Mode "wx" refuses a file that exists. tempPath has removed it, and a trial open that
        // created the file and left it behind would make this reopening fail.
        ASSERT_EQ(x.value.getType(), VVT_FILE);
        EXPECT_EQ(call(interp, u"fputs", {str("new"), x.value}).value.asInt(), 0);
        EXPECT_EQ(call(interp, u"fclose", {x.value}).value.asInt(), 0);
    });
    EXPECT_EQ(fileBytes(a), "still");
    EXPECT_EQ(fileBytes(created), "new");
}

// --- console ------------------------------------------------------------------------------

TEST_F(NativesConsole, PrintWritesEachValueThroughThePrinter) {
    inExecution([&](VynInterpreter& interp) {
        CallResult r =
            call(interp, u"print", {VynValue(1), str(" "), VynValue(2.5), str(" "), str("x")});
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.spOnResultSlot);
        // print leaves null as its result, and it still has to step back over all five arguments
        // to put it on the result slot.
        EXPECT_EQ(r.value.getType(), VVT_NULL);
    });
    EXPECT_EQ(utf8(printer.c_str()), "1 2.5 x");
}

struct PrintCase {
    const char* label;
    VynValue value;
    std::string text;
};

TEST_F(NativesConsole, PrintFormatsEveryNumberType) {
    // The casts pick the constructor and with it the value's type. Values are chosen at the edges:
    // 4000000000 would be negative as an int, and the ulong is its type's maximum. An intptr
    // prints in hexadecimal at full pointer width, so with 8-byte pointers 255 is fourteen zeros
    // and FF.
    const PrintCase cases[] = {
        {"sbyte", VynValue(static_cast<signed char>(-5)), "-5"},
        {"byte", VynValue(static_cast<unsigned char>(200)), "200"},
        {"short", VynValue(static_cast<short>(-300)), "-300"},
        {"ushort", VynValue(static_cast<unsigned short>(65535)), "65535"},
        {"int", VynValue(-7), "-7"},
        {"uint", VynValue(4000000000u), "4000000000"},
        {"intptr", VynValue(255, true), std::string(sizeof(void*) * 2 - 2, '0') + "FF"},
        {"long", VynValue(-9000000000LL), "-9000000000"},
        {"ulong", VynValue(18446744073709551615ULL), "18446744073709551615"},
        {"float", VynValue(0.5f), "0.5"},
        {"double", VynValue(1e20), "1e+20"},
        {"string", VynValue(VynString(u"\u00E9t\u00E9")), "\xC3\xA9t\xC3\xA9"},
        {"null", VynValue(), "(NULL:" + std::string(sizeof(void*) * 2, '0') + ")"},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The printer belongs to the fixture and collects text across executions, so the output of
        // the case before must be dropped.
        printer.clear();
        inExecution(
            [&](VynInterpreter& interp) { EXPECT_TRUE(call(interp, u"print", {c.value}).ok); });
        EXPECT_EQ(utf8(printer.c_str()), c.text);
    }
}

TEST_F(NativesConsole, PrintShowsTypeAndAddressOfValuesWithoutText) {
    VynValue v(new VynVector(), false, false);
    inExecution([&](VynInterpreter& interp) { EXPECT_TRUE(call(interp, u"print", {v}).ok); });
    std::string text = utf8(printer.c_str());
    // The address changes from run to run, so the text is checked by its beginning and its length:
    // nine fixed characters and two digits for each byte of a pointer, 25 in all on a 64-bit
    // machine.
    EXPECT_EQ(text.rfind("(VECTOR:", 0), 0u) << text;
    EXPECT_EQ(text.size(), std::string("(VECTOR:)").size() + sizeof(void*) * 2);
}

// Follows the rule for natives: step back over the arguments, put the result on the slot reached,
// return true. With no arguments the slot is where sp already stands.
bool answerText(VynVirtualMachine*, int nargs, ValPtr& sp) {
    sp -= nargs;
    *sp = VynValue(VynString(u"as text"));
    return true;
}

TEST_F(NativesConsole, PrintUsesAnObjectsStringForm) {
    // The classes are held by values declared before the objects, so they are destroyed after the
    // objects that were built from them.
    VynValue textual(new VynClass(vm, VynString(u"Textual"), nullptr));
    textual.asClass()->addMethod(u"toString", answerText, 0);
    VynValue bare(new VynClass(vm, VynString(u"Bare"), nullptr));
    VynValue withText(new VynObject(textual.asClass()));
    VynValue withoutText(new VynObject(bare.asClass()));
    inExecution([&](VynInterpreter& interp) {
        CallResult r = call(interp, u"print", {withText, str("|"), withoutText});
        EXPECT_TRUE(r.ok);
        // Printing the first object runs another native on the same stack while print is still
        // reading its arguments, so sp has to be back in place afterwards. The last object has no
        // toString and falls back to its type and address.
        EXPECT_TRUE(r.spOnResultSlot);
    });
    std::string text = utf8(printer.c_str());
    EXPECT_EQ(text.rfind("as text|(OBJECT:", 0), 0u) << text;
}

// The host's side of a callback input: characters and lines handed out in turn.
struct ScriptedInput {
    static inline std::vector<int> chars;
    static inline std::vector<std::string> lines;
    static inline size_t nextChar = 0;
    static inline size_t nextLine = 0;
    static int getChar() { return nextChar < chars.size() ? chars[nextChar++] : -1; }
    // The pointer stays valid while lines isn't changed, so the list must not be touched during a
    // run. Null says that no line is left.
    static const char* getString() {
        return nextLine < lines.size() ? lines[nextLine++].c_str() : nullptr;
    }
};

TEST_F(NativesConsole, GetsAndGetcReadTheCurrentInput) {
    ScriptedInput::chars = {'x', 0x20AC};
    ScriptedInput::lines = {"l\xC3\xADnea", "second"};
    ScriptedInput::nextChar = 0;
    ScriptedInput::nextLine = 0;
    VynCallbackInput input(&ScriptedInput::getChar, &ScriptedInput::getString);
    vm.setCurrentInput(&input);
    inExecution([&](VynInterpreter& interp) {
        CallResult l1 = call(interp, u"gets", {});
        EXPECT_TRUE(l1.ok);
        EXPECT_TRUE(l1.spOnResultSlot);
        ASSERT_EQ(l1.value.getType(), VVT_STRING);
        EXPECT_EQ(utf8(l1.value.asString()->c_str()), "l\xC3\xADnea");
        // Arguments are ignored.
        CallResult l2 = call(interp, u"gets", {VynValue(1), str("a"), VynValue()});
        EXPECT_TRUE(l2.ok);
        EXPECT_TRUE(l2.spOnResultSlot);
        EXPECT_EQ(utf8(l2.value.asString()->c_str()), "second");
        // The host's null arrives in the script as an empty string, not as a null value or an
        // error.
        CallResult none = call(interp, u"gets", {});
        EXPECT_TRUE(none.value.asString()->empty());

        CallResult c1 = call(interp, u"getc", {});
        EXPECT_EQ(c1.value.getType(), VVT_INT);
        EXPECT_EQ(c1.value.asInt(), 'x');
        // A callback may return more than a byte: the whole unit is passed on, whereas getc on a
        // stream reads single bytes.
        EXPECT_EQ(call(interp, u"getc", {}).value.asInt(), 0x20AC);
    });
    // input is about to go out of scope, so the machine must not keep its address.
    vm.setCurrentInput(nullptr);
}

TEST_F(NativesConsole, GetcWithoutCallbacksAnswersNoInput) {
    VynCallbackInput input(nullptr, nullptr);
    vm.setCurrentInput(&input);
    inExecution([&](VynInterpreter& interp) {
        // With no callback getc answers 0xFFFF, while at the end of a stream, in the next test, it
        // answers EOF.
        EXPECT_EQ(call(interp, u"getc", {}).value.asInt(), 0xFFFF);
        EXPECT_TRUE(call(interp, u"gets", {}).value.asString()->empty());
    });
    vm.setCurrentInput(nullptr);
}

TEST_F(NativesConsole, GetcWithAStreamReadsTheStream) {
    auto p = tempPath("getc");
    writeFileBytes(p, "q");
    inExecution([&](VynInterpreter& interp) {
        VynValue f = call(interp, u"fopen", {pathValue(p), str("r")}).value;
        ASSERT_EQ(f.getType(), VVT_FILE);
        EXPECT_EQ(call(interp, u"getc", {f}).value.asInt(), 'q');
        EXPECT_EQ(call(interp, u"getc", {f}).value.asInt(), EOF);
        EXPECT_EQ(call(interp, u"fclose", {f}).value.asInt(), 0);
    });
}

// --- from scripts -------------------------------------------------------------------------

struct ScriptCase {
    const char* label;
    const char16_t* source;
    // What the script prints; its one argument is the path of a temporary file.
    std::string output;
};

// Doubled backslashes are escapes for the script's compiler, not for this one. In the round trip
// the natives run in the order written, so feof sees the end that the second fgets reached, and
// the third fgets adds an empty text between the last two bars.
const ScriptCase kScriptCases[] = {
    {"print joins its values",
     u"int main(string p) { print(1, \" \", 2.5, \" \", \"x\", \"\\n\"); return 0; }", "1 2.5 x\n"},
    {"system variables",
     u"int main(string p) { print(__OSTYPE__, \" \", __UNICODE__, \" \", __PTRSIZE__); return 0; }",
     "LINUX 1 " + std::to_string(sizeof(void*))},
    {"a file round trip",
     u"int main(string p) {"
     u"  auto f = fopen(p, \"w\"); fputs(\"h\u00E9llo\\nw\u00F6rld\", f); fclose(f);"
     u"  f = fopen(p, \"r\");"
     u"  print(fgets(f), \"|\", fgets(f), \"|\", feof(f) != 0, \"|\", fgets(f), \"|\");"
     u"  return fclose(f); }",
     "h\xC3\xA9llo|w\xC3\xB6rld|1||"},
    {"errors are catchable",
     u"int main(string p) {"
     u"  auto f = fopen(p, \"r\"); if (!f) print(\"null \");"
     u"  try { fclose(f); } catch (e) { print(e, \"/\"); }"
     u"  try { fopen(p); } catch (e) { print(e, \"/\"); }"
     u"  try { fputs(1, stdout); } catch (e) { print(e); }"
     u"  return 0; }",
     "null invalid argument type/too few arguments/invalid argument"},
    {"a closed stream stays closed",
     u"int main(string p) {"
     u"  auto f = fopen(p, \"w\"); fclose(f);"
     u"  try { fputs(\"x\", f); } catch (e) { print(e, \"/\"); }"
     u"  try { fclose(f); } catch (e) { print(e); }"
     u"  return 0; }",
     "invalid argument/invalid argument type"},
};

TEST_F(NativesScript, ScriptsUseTheNatives) {
    for (const ScriptCase& c : kScriptCases) {
        SCOPED_TRACE(c.label);
        // Each case has its own printer and machine, so globals and output can't carry over. From
        // the fixture only tempPath is used. The printer comes first for the same reason as in the
        // fixture: it has to outlive the machine.
        VynStringPrinter out;
        VynVirtualMachine machine(&out);
        VynDefaultFunctions::registerFunctions(&machine);
        ASSERT_TRUE(vynCompileText(machine, c.source, u"test", nullptr)) << utf8(out.c_str());
        // argv holds a pointer into this string, so it must stay alive and unchanged until
        // execute() has returned.
        std::u16string path = vynFromUtf8(tempPath("script").string().c_str());
        const VynChar* argv[] = {path.c_str()};
        EXPECT_TRUE(machine.execute(u"main", 1, argv)) << utf8(out.c_str());
        EXPECT_EQ(utf8(out.c_str()), c.output);
        // Every main returns 0; in the file round trip that is the result of fclose, so this also
        // checks that the close succeeded.
        EXPECT_EQ(machine.getResult().asInt(), 0);
    }
}

} // namespace
