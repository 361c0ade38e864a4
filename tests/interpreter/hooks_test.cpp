// The debug and cancellation hooks as the interpreter loop drives them: the break
// request before each instruction and the wait after it, line changes, callbacks
// taking precedence over the debug window, polling switched on by a window installed
// during a run, and the in-hook mark.

#include <gtest/gtest.h>

#include <string>

#include "interpreter/interpreter_test_support.h"
#include "vyn/platform/winmsg.h"

using vyn_interp_test::Asm;
using vyn_interp_test::Machine;
using vyn_interp_test::str;

namespace {

// What the hooks saw, in order: B break poll, W wait, L<line> line change.
std::string gLog;
int gBreakAnswerAt = 0;
int gBreaks = 0;
int gWaitsTrue = 0;
bool gLineAnswer = false;
bool gInDbgSeen = true;
std::string gSource;

void resetLog() {
    gLog.clear();
    gBreakAnswerAt = 0;
    gBreaks = 0;
    gWaitsTrue = 0;
    gLineAnswer = false;
    gInDbgSeen = true;
    gSource.clear();
}

bool breakProc(VynVirtualMachine* vm) {
    gInDbgSeen = gInDbgSeen && vm->isInDbg();
    gLog += 'B';
    return ++gBreaks == gBreakAnswerAt;
}

bool waitProc(VynVirtualMachine* vm) {
    gInDbgSeen = gInDbgSeen && vm->isInDbg();
    gLog += 'W';
    if (gWaitsTrue > 0) {
        --gWaitsTrue;
        return true;
    }
    return false;
}

bool lineProc(VynVirtualMachine* vm, const char* source, int32_t line) {
    gInDbgSeen = gInDbgSeen && vm->isInDbg();
    gLog += "L" + std::to_string(line);
    gSource = source;
    return gLineAnswer;
}

bool otherBreakProc(VynVirtualMachine*) {
    return false;
}

// Five instructions before RETURN: TSPACE, PUSH, three loads.
Asm straightLine() {
    Asm f(u"f");
    f.load(VynValue(1)).load(VynValue(2)).load(VynValue(3)).op(VynOpCode::RETURN);
    return f;
}

// A window that records the messages it gets and answers yes to those in its set.
struct Window {
    std::string log;
    bool yesLine = false;
    bool yesBreak = false;
    bool yesWait = false;
    VynVirtualMachine* lastMachine = nullptr;
    VynLPARAM lastLine = 0;
    VynHWND handle = nullptr;

    Window() { handle = Vyn_CreateHostWindow(proc, this); }
    ~Window() { Vyn_DestroyHostWindow(handle); }

    static VynLRESULT proc(VynHWND, VynUINT msg, VynWPARAM wParam, VynLPARAM lParam, void* user) {
        auto* w = static_cast<Window*>(user);
        w->lastMachine = reinterpret_cast<VynVirtualMachine*>(wParam);
        bool yes = false;
        if (msg == VynVirtualMachine::getLineChangedMsg()) {
            w->log += "L" + std::to_string(lParam);
            w->lastLine = lParam;
            yes = w->yesLine;
        } else if (msg == VynVirtualMachine::getBreakRequestMsg()) {
            w->log += 'B';
            yes = w->yesBreak;
        } else if (msg == VynVirtualMachine::getDbgWaitMsg()) {
            w->log += 'W';
            yes = w->yesWait;
        }
        return yes ? static_cast<VynLRESULT>(msg) : 0;
    }
};

Window* gWindow = nullptr;

bool nativeInstallWindow(VynVirtualMachine* vm, int, ValPtr& sp) {
    vm->setDbgWindow(gWindow->handle);
    *sp = VynValue(0);
    return true;
}

} // namespace

TEST(Hooks, BreakRequestBeforeEachInstructionThenWaitUntilItSaysRun) {
    Machine m;
    resetLog();
    EXPECT_EQ(m.vm.setBreakRequestProc(breakProc), nullptr);
    m.vm.setDbgWaitProc(waitProc);
    gBreakAnswerAt = 3;
    gWaitsTrue = 2;
    Asm f = straightLine();
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    // Polls before instructions 1..3; the third starts stepping, so the wait follows
    // for instructions 3, 4 and 5 until it answers false; polling resumes for RETURN.
    EXPECT_EQ(gLog, "BBBWWWB");
    EXPECT_TRUE(gInDbgSeen);
    EXPECT_FALSE(m.vm.isInDbg());
    EXPECT_EQ(m.vm.getResult().asInt(), 3);
}

TEST(Hooks, WithoutABreakProcedureNothingIsPolled) {
    Machine m;
    resetLog();
    m.vm.setDbgWaitProc(waitProc);
    Asm f = straightLine();
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    EXPECT_EQ(gLog, "");
}

TEST(Hooks, LineChangesRecordThePositionAndMayStartStepping) {
    struct Case {
        bool answer;
        std::string log;
    };
    for (const Case& c : {Case{false, "L3L4"}, Case{true, "L3WL4W"}}) {
        Machine m;
        resetLog();
        gLineAnswer = c.answer;
        m.vm.setLineChangedProc(lineProc);
        m.vm.setDbgWaitProc(waitProc);
        gWaitsTrue = 0;
        Asm f(u"f");
        f.op(VynOpCode::PUSH).load(str(u"a.vyn")).op(VynOpCode::NEWLINE, 3);
        f.op(VynOpCode::PUSH).load(str(u"a.vyn")).op(VynOpCode::NEWLINE, 4);
        f.load(VynValue(1)).op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        ASSERT_TRUE(m.run(u"f"));
        // A true answer steps: the wait comes before the next instruction and ends
        // stepping by answering false.
        EXPECT_EQ(gLog, c.log);
        EXPECT_EQ(gSource, "a.vyn");
        EXPECT_EQ(m.vm.getCurrentLine(), 4);
        EXPECT_EQ(std::u16string(m.vm.getCurrentSource().c_str()), u"a.vyn");
        EXPECT_TRUE(gInDbgSeen);
        EXPECT_EQ(m.vm.getResult().asInt(), 1);
    }
}

TEST(Hooks, NewlineAfterANonStringNotifiesNothingButPops) {
    Machine m;
    resetLog();
    m.vm.setLineChangedProc(lineProc);
    Asm f(u"f");
    f.load(VynValue(9))
        .op(VynOpCode::PUSH)
        .load(VynValue(5))
        .op(VynOpCode::NEWLINE, 3)
        .op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    EXPECT_EQ(gLog, "");
    EXPECT_EQ(m.vm.getCurrentLine(), -1);
    EXPECT_EQ(m.vm.getResult().asInt(), 9);
}

TEST(Hooks, CallbacksTakePrecedenceOverTheWindow) {
    Machine m;
    Window w;
    resetLog();
    w.yesLine = w.yesBreak = w.yesWait = true;
    m.vm.setDbgWindow(w.handle);
    m.vm.setLineChangedProc(lineProc);
    m.vm.setBreakRequestProc(breakProc);
    m.vm.setDbgWaitProc(waitProc);
    Asm f(u"f");
    f.op(VynOpCode::PUSH).load(str(u"a.vyn")).op(VynOpCode::NEWLINE, 3).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    EXPECT_EQ(w.log, "");
    EXPECT_NE(gLog.find("L3"), std::string::npos);
    EXPECT_NE(gLog.find('B'), std::string::npos);
}

TEST(Hooks, TheWindowAnswersWhenNoCallbackIsSet) {
    Machine m;
    Window w;
    w.yesLine = true;
    m.vm.setDbgWindow(w.handle);
    Asm f(u"f");
    f.op(VynOpCode::PUSH)
        .load(str(u"a.vyn"))
        .op(VynOpCode::NEWLINE, 3)
        .load(VynValue(1))
        .op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    // A window alone does not enable break polling at the start of a run; its yes to
    // the line change starts stepping, and its no to the wait ends it.
    EXPECT_EQ(w.log, "L3W");
    EXPECT_EQ(w.lastMachine, &m.vm);
    EXPECT_EQ(w.lastLine, 3);
}

TEST(Hooks, AWindowInstalledDuringARunEnablesPolling) {
    Machine m;
    Window w;
    gWindow = &w;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"install", nativeInstallWindow));
    Asm f(u"f");
    f.op(VynOpCode::REF, f.lit(m.var(u"install"))).op(VynOpCode::CALL, 0);
    f.load(VynValue(1)).load(VynValue(2)).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    // Polled before the two loads and RETURN.
    EXPECT_EQ(w.log, "BBB");
    gWindow = nullptr;
}

namespace {

bool nativeInstallBreakProc(VynVirtualMachine* vm, int, ValPtr& sp) {
    vm->setBreakRequestProc(breakProc);
    *sp = VynValue(0);
    return true;
}

} // namespace

TEST(Hooks, ABreakProcedureInstalledDuringARunEnablesPolling) {
    Machine m;
    resetLog();
    ASSERT_TRUE(m.vm.registerNativeFunction(u"install", nativeInstallBreakProc));
    Asm f(u"f");
    f.op(VynOpCode::REF, f.lit(m.var(u"install"))).op(VynOpCode::CALL, 0);
    f.load(VynValue(1)).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    EXPECT_EQ(gLog, "BB");
}

TEST(Hooks, SettersReturnThePreviousHook) {
    Machine m;
    EXPECT_EQ(m.vm.setBreakRequestProc(breakProc), nullptr);
    EXPECT_EQ(m.vm.setBreakRequestProc(otherBreakProc), breakProc);
    EXPECT_EQ(m.vm.setBreakRequestProc(nullptr), otherBreakProc);
    EXPECT_EQ(m.vm.setDbgWaitProc(waitProc), nullptr);
    EXPECT_EQ(m.vm.setDbgWaitProc(nullptr), waitProc);
    EXPECT_EQ(m.vm.setLineChangedProc(lineProc), nullptr);
    EXPECT_EQ(m.vm.setLineChangedProc(nullptr), lineProc);
}

TEST(Hooks, WithoutHooksEveryAnswerIsNo) {
    Machine m;
    EXPECT_FALSE(m.vm.breakRequest());
    EXPECT_FALSE(m.vm.dbgWait());
    EXPECT_FALSE(m.vm.notifySourceLineChanged(u"x.vyn", 2));
    EXPECT_EQ(m.vm.getCurrentLine(), 2);
    EXPECT_FALSE(m.vm.isInDbg());
}

TEST(Hooks, ATracedExecutionWritesToTheDebugPrinter) {
    Machine m;
    VynStringPrinter trace;
    Asm f = straightLine();
    m.define(u"f", f.value());
    ASSERT_TRUE(m.vm.execute(u"f", 0, nullptr, true, nullptr, &trace));
    std::u16string text = trace.c_str();
    EXPECT_EQ(text.rfind(u"-->current proc ::f, 0 arguments\n", 0), 0u);
    EXPECT_NE(text.find(u"RETURN"), std::u16string::npos);
    EXPECT_EQ(m.printed(), u"");

    // Untraced, nothing is written.
    VynStringPrinter quiet;
    ASSERT_TRUE(m.vm.execute(u"f", 0, nullptr, false, nullptr, &quiet));
    EXPECT_EQ(std::u16string(quiet.c_str()), u"");
}

TEST(Hooks, PollingTurnedOnDeepInARecursionReachesEveryFrameInBothInterpreters) {
    // 300 levels: beyond the nesting where the translated loop hands its calls over.
    int polls[2] = {0, 0};
    for (int reference = 0; reference < 2; ++reference) {
        Machine m;
        resetLog();
        m.vm.setReferenceInterpreter(reference != 0);
        ASSERT_TRUE(m.vm.registerNativeFunction(u"install", nativeInstallBreakProc));
        ASSERT_TRUE(m.vm.compileText(
            u"down(n) { if (n == 0) { install(); return 0; } return down(n - 1) + 1; }\n"
            u"start() { return down(300); }\n"));
        ASSERT_TRUE(m.vm.execute(u"start", 0, nullptr));
        polls[reference] = gBreaks;
    }
    // Every instruction after the install is polled, in every frame it returns through.
    EXPECT_GT(polls[0], 300 * 3);
    EXPECT_EQ(polls[0], polls[1]);
}

TEST(Hooks, TracingTurnedOnDeepInARecursionTracesTheSameInBothInterpreters) {
    // f(n) = n == 0 ? (TRON, 0) : f(n - 1) + 1 from 300 levels up: every level returns
    // through traced code, in whichever form its call ran until then.
    std::u16string traces[2];
    for (int reference = 0; reference < 2; ++reference) {
        Machine m;
        m.vm.setReferenceInterpreter(reference != 0);
        Asm f(u"f");
        f.untypedParam();
        const unsigned zero = f.lit(VynValue(0));
        const unsigned one = f.lit(VynValue(1));
        f.op(VynOpCode::AREF, 0).op(VynOpCode::PUSH).op(VynOpCode::LIT, zero).op(VynOpCode::EQ);
        const uint32_t deeper = f.jump(VynOpCode::BRF);
        f.op(VynOpCode::TRON).op(VynOpCode::LIT, zero).op(VynOpCode::RETURN);
        f.patch(deeper, f.here());
        f.op(VynOpCode::REF, f.lit(m.var(u"f"))).op(VynOpCode::PUSH).op(VynOpCode::AREF, 0);
        f.op(VynOpCode::PUSH).op(VynOpCode::LIT, one).op(VynOpCode::SUB).op(VynOpCode::CALL, 1);
        f.op(VynOpCode::PUSH).op(VynOpCode::LIT, one).op(VynOpCode::ADD).op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        Asm main(u"main");
        main.op(VynOpCode::REF, main.lit(m.var(u"f"))).op(VynOpCode::PUSH);
        main.load(VynValue(300)).op(VynOpCode::CALL, 1).op(VynOpCode::RETURN);
        m.define(u"main", main.value());
        VynStringPrinter trace;
        ASSERT_TRUE(m.vm.execute(u"main", 0, nullptr, false, nullptr, &trace));
        EXPECT_EQ(m.vm.getResult().asInt(), 300);
        // Addresses (16 hexadecimal digits) differ from machine to machine.
        const std::u16string text = trace.c_str();
        for (size_t i = 0; i < text.size();) {
            size_t n = 0;
            while (i + n < text.size() && ((text[i + n] >= u'0' && text[i + n] <= u'9') ||
                                           (text[i + n] >= u'A' && text[i + n] <= u'F')))
                ++n;
            if (n == 16) {
                traces[reference] += u"ADDRESS";
                i += n;
            } else {
                traces[reference].append(text, i, n == 0 ? 1 : n);
                i += n == 0 ? 1 : n;
            }
        }
    }
    // Each level traces at least its ADD and RETURN.
    size_t adds = 0;
    for (size_t at = traces[0].find(u"ADD"); at != std::u16string::npos;
         at = traces[0].find(u"ADD", at + 1))
        ++adds;
    EXPECT_GE(adds, 300u);
    EXPECT_EQ(traces[0], traces[1]);
}

namespace {

bool nativeInstallLineProc(VynVirtualMachine* vm, int, ValPtr& sp) {
    vm->setLineChangedProc(lineProc);
    *sp = VynValue(0);
    return true;
}

} // namespace

TEST(Hooks, ALineProcedureInstalledDuringARunHearsEveryLaterLineOfEveryProcedure) {
    // Lines of two procedures alternate (each procedure holds a name string of its own)
    // before the hook comes, and after it.
    std::string logs[2];
    for (int reference = 0; reference < 2; ++reference) {
        Machine m;
        resetLog();
        m.vm.setReferenceInterpreter(reference != 0);
        m.vm.setGenerateLineInfo(true);
        ASSERT_TRUE(m.vm.registerNativeFunction(u"install", nativeInstallLineProc));
        ASSERT_TRUE(m.vm.compileText(u"g(n) {\n"
                                     u"    return n + 1;\n"
                                     u"}\n"
                                     u"start() {\n"
                                     u"    int s = 0;\n"
                                     u"    for (int i = 0; i < 4; i++) {\n"
                                     u"        s = g(s);\n"
                                     u"        if (i == 1) install();\n"
                                     u"    }\n"
                                     u"    return s;\n"
                                     u"}\n"));
        ASSERT_TRUE(m.vm.execute(u"start", 0, nullptr));
        logs[reference] = gLog;
        EXPECT_EQ(m.vm.getCurrentLine(), 10);
    }
    EXPECT_EQ(logs[0], logs[1]);
    // Two more rounds of the loop body, each with the line of g.
    EXPECT_NE(logs[0].find("L7L2L8L7L2L8"), std::string::npos) << logs[0];
}
