/*
 * Checks window messages: names registered as message identifiers, and host windows that pass
 * SendMessageW on to a callback. A window is created with a procedure and a user pointer, through
 * which the procedure reaches its test's state, so a test can see whether it was called and with
 * what. Destroying a window ends its handle for good, and later sends to it answer 0. Registered
 * names outlive a test, so new ones carry a prefix of their own.
 */
#include "vyn/platform/winmsg.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

struct Recorded {
    int calls = 0;
    VynHWND window = nullptr;
    VynUINT msg = 0;
    VynWPARAM wParam = 0;
    VynLPARAM lParam = 0;
};

VynLRESULT recordingProc(VynHWND window, VynUINT msg, VynWPARAM wParam, VynLPARAM lParam,
                         void* user) {
    auto* rec = static_cast<Recorded*>(user);
    ++rec->calls;
    rec->window = window;
    rec->msg = msg;
    rec->wParam = wParam;
    rec->lParam = lParam;
    // The answer mixes both inputs, which ties it to this call: 0xC123 with -5 gives 0xC11E.
    return static_cast<VynLRESULT>(msg) + lParam;
}

// A procedure that destroys its own window, then sends to it again.
VynLRESULT selfDestroyingProc(VynHWND window, VynUINT msg, VynWPARAM, VynLPARAM, void* user) {
    ++*static_cast<int*>(user);
    if (msg == 1) {
        Vyn_DestroyHostWindow(window);
        // The nested send must answer 0 without a call, which makes the result 100. If it reached
        // this procedure, message 1 would take this branch again and recurse without end.
        return 100 + SendMessageW(window, 1, 0, 0);
    }
    return 7;
}

VynLRESULT throwingProc(VynHWND, VynUINT, VynWPARAM, VynLPARAM, void*) {
    throw std::runtime_error("host failure");
}

} // namespace

TEST(WinMsgRegister, OneIdentifierPerNameFromC000Up) {
    VynUINT a = RegisterWindowMessageW(u"WinMsgTest.First");
    VynUINT b = RegisterWindowMessageW(u"WinMsgTest.Second");
    ASSERT_GE(a, kVynFirstRegisteredMsg);
    // Identifiers are handed out in sequence, so on first registration nothing else may register a
    // new name between the two calls.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(RegisterWindowMessageW(u"WinMsgTest.First"), a);
    EXPECT_EQ(RegisterWindowMessageW(u"WinMsgTest.Second"), b);
    // Names are compared exactly: a different case is a different message.
    VynUINT upper = RegisterWindowMessageW(u"WINMSGTEST.FIRST");
    EXPECT_NE(upper, a);
    EXPECT_NE(upper, b);
    // A name that is a prefix of another is its own message too.
    EXPECT_NE(RegisterWindowMessageW(u"WinMsgTest.Firs"), a);
}

TEST(WinMsgRegister, NullAndEmptyNamesFail) {
    EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

TEST(WinMsgRegister, SixHostMessagesAreRegistered) {
    struct Case {
        const char16_t* name;
        VynUINT (*accessor)() noexcept;
    };
    const Case cases[] = {
        {u"VynStringInputMsg", vynStringInputMsg}, {u"VynCharInputMsg", vynCharInputMsg},
        {u"VynPrintStringMsg", vynPrintStringMsg}, {u"VynBreakRequestMsg", vynBreakRequestMsg},
        {u"VynDbgWaitMsg", vynDbgWaitMsg},         {u"VynLineChangedMsg", vynLineChangedMsg},
    };
    std::set<VynUINT> seen;
    for (const Case& c : cases) {
        VynUINT id = c.accessor();
        EXPECT_GE(id, kVynFirstRegisteredMsg);
        EXPECT_EQ(RegisterWindowMessageW(c.name), id);
        seen.insert(id);
    }
    // A set drops duplicates, so six entries mean six different identifiers.
    EXPECT_EQ(seen.size(), 6u);
    // Registered at load, in order, before this test registered anything new.
    EXPECT_LT(vynLineChangedMsg(), RegisterWindowMessageW(u"WinMsgTest.AfterLoad"));
}

TEST(WinMsgSend, LiveWindowGetsTheMessageOnTheCallingThread) {
    Recorded rec;
    VynHWND window = Vyn_CreateHostWindow(recordingProc, &rec);
    ASSERT_NE(window, nullptr);
    int local = 0;
    // The address of a local travels in wParam, so that type has to hold a full pointer; the -5
    // checks that lParam keeps its sign.
    VynLRESULT answer = SendMessageW(window, 0xC123, reinterpret_cast<VynWPARAM>(&local), -5);
    EXPECT_EQ(answer, 0xC123 - 5);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.window, window);
    EXPECT_EQ(rec.msg, 0xC123u);
    EXPECT_EQ(rec.wParam, reinterpret_cast<VynWPARAM>(&local));
    EXPECT_EQ(rec.lParam, -5);
    EXPECT_EQ(Vyn_DestroyHostWindow(window), 1);
}

TEST(WinMsgSend, DeadNullAndForgedWindowsAnswerZero) {
    Recorded rec;
    VynHWND window = Vyn_CreateHostWindow(recordingProc, &rec);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Vyn_DestroyHostWindow(window), 1);
    EXPECT_EQ(Vyn_DestroyHostWindow(window), 0);

    // A new window never takes over the destroyed handle.
    Recorded other;
    VynHWND next = Vyn_CreateHostWindow(recordingProc, &other);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, window);

    // None of these names a live window: the destroyed handle, null, the address of an unrelated
    // object, and made-up numbers, one of them right beside the live handle.
    const VynHWND dead[] = {
        window,
        nullptr,
        reinterpret_cast<VynHWND>(&rec),
        reinterpret_cast<VynHWND>(uintptr_t(1)),
        reinterpret_cast<VynHWND>(reinterpret_cast<uintptr_t>(next) + 1),
        reinterpret_cast<VynHWND>(~uintptr_t(0)),
    };
    for (VynHWND h : dead) {
        EXPECT_EQ(SendMessageW(h, 0xC000, 1, 1), 0);
        EXPECT_EQ(Vyn_DestroyHostWindow(h), 0);
    }
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(other.calls, 0);
    // Still 1, so no destroy call in the loop reached the live window.
    EXPECT_EQ(Vyn_DestroyHostWindow(next), 1);
}

TEST(WinMsgSend, ProcedureMayDestroyItsOwnWindow) {
    int calls = 0;
    VynHWND window = Vyn_CreateHostWindow(selfDestroyingProc, &calls);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, 2, 0, 0), 7);
    // The nested send to the destroyed window answers 0.
    EXPECT_EQ(SendMessageW(window, 1, 0, 0), 100);
    // Message 2 and the outer message 1 count once each; the nested send adds nothing.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(SendMessageW(window, 2, 0, 0), 0);
}

TEST(WinMsgSend, CreateWithoutProcedureAndThrowingProcedure) {
    EXPECT_EQ(Vyn_CreateHostWindow(nullptr, nullptr), nullptr);
    VynHWND window = Vyn_CreateHostWindow(throwingProc, nullptr);
    ASSERT_NE(window, nullptr);
    // The exception does not leave SendMessageW, which answers 0, and the window survives it:
    // destroying it still returns 1.
    EXPECT_EQ(SendMessageW(window, 1, 0, 0), 0);
    EXPECT_EQ(Vyn_DestroyHostWindow(window), 1);
}
