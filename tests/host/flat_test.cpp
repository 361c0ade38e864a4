// The flat interface: every function's answer to null pointers, and the behaviour it
// forwards.
#include "vyn/host/flat.h" // first: the header compiles on its own as C++

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// The printer callback receives nothing but the text, so the output has to collect in a global. It
// accumulates across calls; a test clears it before checking what a run printed.
std::string gCaptured;
void capture(const char* text) {
    gCaptured += text;
}

// A compiled text; 1 when it compiled.
int compile(VynVirtualMachine* vm, const char* text) {
    return Vyn_CompileTextA(vm, text, 0, 0, nullptr, nullptr);
}

// Runs the global function name without arguments: its int result, or -1 when the
// run failed.
int run(VynVirtualMachine* vm, const char* name) {
    // The result is read only after a successful run. A script function returning -1 would look
    // like a failed run, so the functions run through here return zero or more.
    return Vyn_ExecuteA(vm, name, 0, nullptr, 0, nullptr, nullptr) == 1 ? Vyn_GetIntResult(vm) : -1;
}

int gBreakPolls = 0;
// Stands with breakTwo as a pair of hooks told apart by address when a setter answers the previous
// one. The counter makes their bodies differ, so a linker that folds identical functions can't
// merge them.
bool breakOne(VynVirtualMachine*) {
    ++gBreakPolls;
    return false;
}
bool breakTwo(VynVirtualMachine*) {
    return false;
}

} // namespace

// The answer for a null object depends on the kind of result: 0 for a status or size, a null
// pointer for an object or text, and a value outside the normal range where 0 would be a valid
// answer.
TEST(FlatInterface, NullObjectsDoNothing) {
    const VynChar* wargv[] = {u"a"};
    const char* argv[] = {"a"};
    uint32_t pixels[4];
    // Machine functions.
    EXPECT_EQ(Vyn_ReleaseVM(nullptr), 0);
    EXPECT_EQ(Vyn_Reinit(nullptr), 0);
    EXPECT_EQ(Vyn_CompileTextW(nullptr, u"int f() {}", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_CompileTextA(nullptr, "int f() {}", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_CompileFileW(nullptr, u"x.vyn", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_CompileFileA(nullptr, "x.vyn", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_ExecuteW(nullptr, u"main", 1, wargv, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_ExecuteA(nullptr, "main", 1, argv, 0, nullptr, nullptr), 0);
    // INT_MIN rather than 0, because 0 is an ordinary result of a script function.
    EXPECT_EQ(Vyn_GetIntResult(nullptr), INT_MIN);
    EXPECT_EQ(Vyn_ReadModuleW(nullptr, u"x.vmod"), 0);
    EXPECT_EQ(Vyn_ReadModuleA(nullptr, "x.vmod"), 0);
    EXPECT_EQ(Vyn_WriteModuleW(nullptr, u"x.vmod"), 0);
    EXPECT_EQ(Vyn_WriteModuleA(nullptr, "x.vmod"), 0);
    EXPECT_EQ(Vyn_Cancel(nullptr), 0);
    EXPECT_EQ(Vyn_SetGenerateLineInfo(nullptr, 1), 0);
    EXPECT_EQ(Vyn_SetGenerateLocalVarInfo(nullptr, 1), 0);
    EXPECT_EQ(Vyn_GetGenerateLineInfo(nullptr), 0);
    EXPECT_EQ(Vyn_GetGenerateLocalVarInfo(nullptr), 0);
    EXPECT_EQ(Vyn_AddPredefinedSymbolW(nullptr, u"X", u"1"), 0);
    EXPECT_EQ(Vyn_AddPredefinedSymbolA(nullptr, "X", "1"), 0);
    EXPECT_EQ(Vyn_RemovePredefinedSymbolW(nullptr, u"X"), 0);
    EXPECT_EQ(Vyn_RemovePredefinedSymbolA(nullptr, "X"), 0);
    EXPECT_EQ(Vyn_ClearPredefinedSymbols(nullptr), 0);
    EXPECT_EQ(Vyn_GetCurrentLine(nullptr), -1);
    EXPECT_EQ(Vyn_GetCurrentSourceW(nullptr), nullptr);
    EXPECT_EQ(Vyn_GetCurrentSourceA(nullptr), nullptr);
    EXPECT_EQ(Vyn_GetErrorTraceW(nullptr), nullptr);
    EXPECT_EQ(Vyn_GetErrorTraceA(nullptr), nullptr);
    EXPECT_EQ(Vyn_SetCurrentInput(nullptr, nullptr), nullptr);
    EXPECT_EQ(Vyn_GetCurrentInput(nullptr), nullptr);
    EXPECT_EQ(Vyn_SetLineChangedProc(nullptr, nullptr), nullptr);
    EXPECT_EQ(Vyn_SetBreakRequestProc(nullptr, breakOne), nullptr);
    EXPECT_EQ(Vyn_SetDbgWaitProc(nullptr, nullptr), nullptr);
    EXPECT_EQ(Vyn_SetDbgWindow(nullptr, nullptr), 0);
    // Printers, inputs, canvases.
    EXPECT_EQ(Vyn_CreateCallbackPrinter(nullptr), nullptr);
    EXPECT_EQ(Vyn_ReleasePrinter(nullptr), 0);
    EXPECT_EQ(Vyn_ReleaseInput(nullptr), 0);
    EXPECT_EQ(Vyn_SetWinInputCharW(nullptr, u'x'), 0);
    EXPECT_EQ(Vyn_SetWinInputCharA(nullptr, 'x'), 0);
    EXPECT_EQ(Vyn_SetWinInputStringW(nullptr, u"x"), 0);
    EXPECT_EQ(Vyn_SetWinInputStringA(nullptr, "x"), 0);
    EXPECT_EQ(Vyn_DestroyConsoleCanvas(nullptr), 0);
    EXPECT_EQ(Vyn_GetConsoleCanvasWidth(nullptr), 0);
    EXPECT_EQ(Vyn_GetConsoleCanvasHeight(nullptr), 0);
    // The same value marks a position outside a real canvas, as EnvironmentAndCanvas checks.
    EXPECT_EQ(Vyn_GetConsoleCanvasPixel(nullptr, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Vyn_CopyConsoleCanvasPixels(nullptr, pixels, 4), 0u);
    EXPECT_EQ(Vyn_DestroyHostWindow(nullptr), 0);
    EXPECT_EQ(Vyn_CreateHostWindow(nullptr, nullptr), nullptr);
    // Null texts count as empty ones.
    EXPECT_EQ(Vyn_SetEnvA(nullptr, "x"), 0);
    EXPECT_STREQ(Vyn_GetEnvA(nullptr), "");
    // gtest's string comparison has no char16_t form, so wide texts are checked by their first
    // unit. This also requires a non-null pointer, even for a null name.
    EXPECT_EQ(Vyn_GetEnvW(nullptr)[0], 0);
}

TEST(FlatInterface, NullTextsAndArgumentsOfAMachine) {
    VynVirtualMachine* vm = Vyn_CreateVM(nullptr);
    ASSERT_NE(vm, nullptr);
    // A null text compiles as an empty one.
    EXPECT_EQ(Vyn_CompileTextW(vm, nullptr, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Vyn_CompileTextA(vm, nullptr, 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(Vyn_CompileTextA(vm, "int n(string a, string b) { return strlen(a) + strlen(b); }", 0,
                               0, nullptr, nullptr),
              1);
    // Null argument texts are empty strings; argc 0 or less passes none.
    const char* argv[] = {"abc", nullptr};
    EXPECT_EQ(Vyn_ExecuteA(vm, "n", 2, argv, 0, nullptr, nullptr), 1);
    // strlen("abc") + strlen("") = 3 + 0, so the null second argument arrived as an empty string
    // and didn't fail the call.
    EXPECT_EQ(Vyn_GetIntResult(vm), 3);
    // A positive count without an array fails the call, unlike a null entry inside an array.
    EXPECT_EQ(Vyn_ExecuteA(vm, "n", 2, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_ExecuteA(vm, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vyn_ReadModuleA(vm, nullptr), 0);
    EXPECT_EQ(Vyn_GetCurrentSourceW(vm)[0], 0);
    EXPECT_STREQ(Vyn_GetCurrentSourceA(vm), "");
    EXPECT_EQ(Vyn_AddPredefinedSymbolA(vm, "BARE", nullptr), 1);
    EXPECT_EQ(Vyn_RemovePredefinedSymbolA(vm, "BARE"), 1);
    // The symbol went with the previous call, so a removal answers 1 only when there was something
    // to remove.
    EXPECT_EQ(Vyn_RemovePredefinedSymbolA(vm, "BARE"), 0);
    EXPECT_EQ(Vyn_ReleaseVM(vm), 1);
}

TEST(FlatInterface, ForwardsToTheMachine) {
    gCaptured.clear();
    // The machine is created on this printer and the test releases the machine first, then the
    // printer; keep that order at the end.
    IVynPrinter* printer = Vyn_CreateCallbackPrinter(capture);
    VynVirtualMachine* vm = Vyn_CreateVM(printer);
    ASSERT_EQ(
        Vyn_CompileTextW(vm, u"int seven() { print(\"hi\"); return 7; }", 0, 0, nullptr, nullptr),
        1);
    EXPECT_EQ(Vyn_ExecuteW(vm, u"seven", 0, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Vyn_GetIntResult(vm), 7);
    EXPECT_EQ(gCaptured, "hi");
    // After a successful run the trace is an empty text, not a null pointer.
    EXPECT_STREQ(Vyn_GetErrorTraceA(vm), "");
    // The trace of a failed run.
    ASSERT_EQ(
        Vyn_CompileTextA(vm, "inner() { throw 1; }\nouter() { inner(); }", 0, 0, nullptr, nullptr),
        1);
    // Nothing catches the thrown 1, so it leaves both functions and the run answers 0. The trace
    // then lists the innermost function first.
    EXPECT_EQ(Vyn_ExecuteA(vm, "outer", 0, nullptr, 0, nullptr, nullptr), 0);
    // A machine of the flat interface compiles without line information by default.
    EXPECT_STREQ(Vyn_GetErrorTraceA(vm), "  at inner\n  at outer\n");
    EXPECT_EQ(Vyn_GetErrorTraceW(vm)[0], u' ');
    gCaptured.clear();
    // The hooks answer the previous hook.
    EXPECT_EQ(Vyn_SetBreakRequestProc(vm, breakOne), nullptr);
    // Installing breakOne, breakTwo and null in turn answers null, breakOne and breakTwo: each
    // call returns what the one before it set. No script runs meanwhile, so neither hook is polled
    // here.
    EXPECT_EQ(Vyn_SetBreakRequestProc(vm, breakTwo), breakOne);
    EXPECT_EQ(Vyn_SetBreakRequestProc(vm, nullptr), breakTwo);
    // Options.
    EXPECT_EQ(Vyn_SetGenerateLineInfo(vm, 5), 1);
    EXPECT_EQ(Vyn_GetGenerateLineInfo(vm), 1);
    // Inputs: the depositing functions take window-message inputs only.
    IVynInput* win = Vyn_CreateWinMsgInput(nullptr);
    IVynInput* callback = Vyn_CreateCallbackInput(nullptr, nullptr);
    EXPECT_EQ(Vyn_SetWinInputStringA(win, "line"), 1);
    EXPECT_EQ(Vyn_SetWinInputCharA(callback, 'x'), 0);
    // A machine has an input before any is set. Setting null later brings this same object back,
    // which is why its pointer is kept for comparison.
    IVynInput* standard = Vyn_GetCurrentInput(vm);
    EXPECT_NE(standard, nullptr);
    EXPECT_EQ(Vyn_SetCurrentInput(vm, win), standard);
    EXPECT_EQ(Vyn_GetCurrentInput(vm), win);
    EXPECT_EQ(Vyn_SetCurrentInput(vm, nullptr), win);
    EXPECT_EQ(Vyn_GetCurrentInput(vm), standard);
    // By now the machine is back on its standard input, so it no longer refers to the one being
    // released.
    EXPECT_EQ(Vyn_ReleaseInput(win), 1);
    EXPECT_EQ(Vyn_ReleaseInput(callback), 1);
    // Message identifiers are registered ones.
    EXPECT_GE(Vyn_GetPrintStringMsg(), 0xC000u);
    EXPECT_NE(Vyn_GetCharInputMsg(), Vyn_GetStringInputMsg());
    EXPECT_EQ(Vyn_ReleaseVM(vm), 1);
    EXPECT_EQ(Vyn_ReleasePrinter(printer), 1);
}

TEST(FlatInterface, EnvironmentAndCanvas) {
    EXPECT_EQ(Vyn_SetEnvA("VYN_FLAT_ONE", "first"), 1);
    EXPECT_EQ(Vyn_SetEnvW(u"VYN_FLAT_TWO", u"second"), 1);
    // Names set through the narrow function are read through the wide one and the reverse, so both
    // forms must work on the same environment.
    EXPECT_EQ(std::u16string(Vyn_GetEnvW(u"VYN_FLAT_ONE")), u"first");
    EXPECT_EQ(std::u16string(Vyn_GetEnvW(u"VYN_FLAT_TWO")), u"second");
    EXPECT_STREQ(Vyn_GetEnvA("VYN_FLAT_TWO"), "second");
    // An empty value removes the variable.
    EXPECT_EQ(Vyn_SetEnvA("VYN_FLAT_ONE", ""), 1);
    // A removed variable reads as an empty text, so the getter can't tell a missing variable from
    // an empty one.
    EXPECT_STREQ(Vyn_GetEnvA("VYN_FLAT_ONE"), "");
    // So does a null one.
    EXPECT_EQ(Vyn_SetEnvW(u"VYN_FLAT_TWO", nullptr), 1);
    EXPECT_EQ(Vyn_GetEnvW(u"VYN_FLAT_TWO")[0], 0);

    VynConsoleCanvas* canvas = Vyn_CreateConsoleCanvas(4, 3);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(Vyn_CreateConsoleCanvas(4, 3), nullptr); // one per process
    EXPECT_EQ(Vyn_GetConsoleCanvasWidth(canvas), 4);
    EXPECT_EQ(Vyn_GetConsoleCanvasHeight(canvas), 3);
    EXPECT_EQ(Vyn_GetConsoleCanvasPixel(canvas, 1, 1), 0u);
    // Columns run from 0 to 3 in a canvas 4 wide, so x = 4 is the first one outside.
    EXPECT_EQ(Vyn_GetConsoleCanvasPixel(canvas, 4, 0), 0xFFFFFFFFu);
    uint32_t pixels[20];
    // The count is the smaller of canvas and buffer: 4 * 3 = 12 pixels, although there is room for
    // 20.
    EXPECT_EQ(Vyn_CopyConsoleCanvasPixels(canvas, pixels, 20), 12u);
    EXPECT_EQ(Vyn_DestroyConsoleCanvas(canvas), 1);
    // Tried after the first canvas is destroyed, so the limit of one per process can't be the
    // reason for the null; the zero width is.
    EXPECT_EQ(Vyn_CreateConsoleCanvas(0, 3), nullptr);
}

namespace {

// Counts polls from the hooks and from the debug window alike, so a test resets it before each run
// and reads one total.
int gPolls = 0;
VynHWND gWindow = nullptr;

// Answers its first poll by removing itself.
bool pollOnce(VynVirtualMachine* vm) {
    ++gPolls;
    Vyn_SetBreakRequestProc(vm, nullptr);
    return false;
}

// Answers its first poll by handing over to the debug window gWindow.
bool pollThenWindow(VynVirtualMachine* vm) {
    ++gPolls;
    Vyn_SetBreakRequestProc(vm, nullptr);
    // The window has to exist before the run starts, because the hook only passes on the handle
    // stored in gWindow.
    Vyn_SetDbgWindow(vm, gWindow);
    return false;
}

// A debug window that takes itself away at its first break request.
VynLRESULT windowOnce(VynHWND, VynUINT msg, VynWPARAM wParam, VynLPARAM, void*) {
    // Other messages reach this procedure too and must not count as polls. A break request carries
    // the machine in wParam, which lets the procedure detach itself without a global.
    if (msg == Vyn_GetBreakRequestMsg()) {
        ++gPolls;
        Vyn_SetDbgWindow(reinterpret_cast<VynVirtualMachine*>(wParam), nullptr);
    }
    return 0;
}

} // namespace

TEST(FlatInterface, HooksRemovedDuringARunStopThePolling) {
    VynVirtualMachine* vm = Vyn_CreateVM(nullptr);
    ASSERT_EQ(compile(vm, "int f() { int i = 0; while (i < 50) i++; return i; }"), 1);
    gPolls = 0;
    Vyn_SetBreakRequestProc(vm, pollOnce);
    EXPECT_EQ(run(vm, "f"), 50);
    // The loop makes 50 rounds, yet the count stays at 1 because the hook removed itself on its
    // first call.
    EXPECT_EQ(gPolls, 1);
    // The same for a debug window installed and removed during the run.
    gPolls = 0;
    gWindow = Vyn_CreateHostWindow(windowOnce, nullptr);
    Vyn_SetBreakRequestProc(vm, pollThenWindow);
    EXPECT_EQ(run(vm, "f"), 50);
    // One poll by pollThenWindow and one by windowOnce. A higher count would mean that a removed
    // hook or window was still being asked.
    EXPECT_EQ(gPolls, 2);
    EXPECT_EQ(Vyn_DestroyHostWindow(gWindow), 1);
    Vyn_ReleaseVM(vm);
}

TEST(FlatInterface, DepositedCharactersAndTexts) {
    VynVirtualMachine* vm = Vyn_CreateVM(nullptr);
    ASSERT_EQ(compile(vm, "int c() { return getc(); }\nint n() { return strlen(gets()); }\n"
                          "int e() { return gets() == \"h\\u00E9\"; }"),
              1);
    IVynInput* in = Vyn_CreateWinMsgInput(nullptr);
    Vyn_SetCurrentInput(vm, in);
    EXPECT_EQ(run(vm, "c"), 0); // nothing deposited yet
    // A narrow character is zero-extended, a wide one kept whole.
    EXPECT_EQ(Vyn_SetWinInputCharA(in, '\xE9'), 1);
    EXPECT_EQ(run(vm, "c"), 0xE9);
    EXPECT_EQ(Vyn_SetWinInputCharW(in, u'\xFFE9'), 1);
    EXPECT_EQ(run(vm, "c"), 0xFFE9);
    // A narrow text is converted from UTF-8; a null one deposits the empty text.
    EXPECT_EQ(Vyn_SetWinInputStringA(in, "h\xC3\xA9"), 1);
    EXPECT_EQ(run(vm, "n"), 2);
    EXPECT_EQ(run(vm, "e"), 1);
    EXPECT_EQ(Vyn_SetWinInputStringW(in, nullptr), 1);
    EXPECT_EQ(run(vm, "n"), 0);
    // The input is detached before its release, so the machine doesn't keep a pointer to it.
    Vyn_SetCurrentInput(vm, nullptr);
    Vyn_ReleaseInput(in);
    Vyn_ReleaseVM(vm);
}

TEST(FlatInterface, ModulesReinitAndPredefinedSymbols) {
    const std::string path = ::testing::TempDir() + "vyn_flat_test.vmod";
    // Widens byte by byte, which gives the right path only while it is plain ASCII.
    const std::u16string widePath(path.begin(), path.end());
    VynVirtualMachine* vm = Vyn_CreateVM(nullptr);
    EXPECT_EQ(Vyn_AddPredefinedSymbolA(vm, "FLAT_SYM", nullptr), 1);
    // The result tells which branch was compiled: 6 with the symbol defined, 0 without it.
    const char* text =
        "#ifdef FLAT_SYM\nint f() { return 6; }\n#else\nint f() { return 0; }\n#endif";
    ASSERT_EQ(compile(vm, text), 1);
    EXPECT_EQ(Vyn_WriteModuleA(vm, path.c_str()), 1);
    // Reinit forgets what was compiled and keeps the predefined symbols.
    EXPECT_EQ(Vyn_Reinit(vm), 1);
    EXPECT_EQ(run(vm, "f"), -1);
    // The module was written through the narrow function and is read through the wide one. f
    // returns 6 again although nothing was compiled since Reinit, so the code came from the file.
    EXPECT_EQ(Vyn_ReadModuleW(vm, widePath.c_str()), 1);
    EXPECT_EQ(run(vm, "f"), 6);
    ASSERT_EQ(Vyn_Reinit(vm), 1);
    ASSERT_EQ(compile(vm, text), 1);
    // Still 6 after two Reinits, so the symbol survived both; only the explicit clear below turns
    // the answer to 0.
    EXPECT_EQ(run(vm, "f"), 6);
    EXPECT_EQ(Vyn_ClearPredefinedSymbols(vm), 1);
    ASSERT_EQ(Vyn_Reinit(vm), 1);
    ASSERT_EQ(compile(vm, text), 1);
    EXPECT_EQ(run(vm, "f"), 0);
    // A file that is not there.
    EXPECT_EQ(Vyn_ReadModuleA(vm, (path + ".missing").c_str()), 0);
    Vyn_ReleaseVM(vm);
    std::remove(path.c_str());
}

// That these calls compile is part of the test: the parameter must take arrays of mutable and of
// constant pointers without a cast. The texts have lengths 4, 2 and 3, so a result left over from
// the previous call would be noticed.
TEST(FlatInterface, ArgumentArraysOfAnyConstness) {
    VynVirtualMachine* vm = Vyn_CreateVM(nullptr);
    ASSERT_EQ(compile(vm, "int n(string a) { return strlen(a); }"), 1);
    VynChar wideText[] = u"abcd";
    VynChar* wideArgs[] = {wideText};
    const VynChar* const fixedArgs[] = {u"ab"};
    char narrowText[] = "abc";
    char* narrowArgs[] = {narrowText};
    EXPECT_EQ(Vyn_ExecuteW(vm, u"n", 1, wideArgs, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Vyn_GetIntResult(vm), 4);
    EXPECT_EQ(Vyn_ExecuteW(vm, u"n", 1, fixedArgs, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Vyn_GetIntResult(vm), 2);
    EXPECT_EQ(Vyn_ExecuteA(vm, "n", 1, narrowArgs, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Vyn_GetIntResult(vm), 3);
    // A count below 1 passes none of the array.
    EXPECT_EQ(Vyn_ExecuteW(vm, u"n", -1, fixedArgs, 0, nullptr, nullptr), 0);
    Vyn_ReleaseVM(vm);
}
