// The flat interface: each function checks its pointers, converts narrow text and
// forwards to the class interface. No exception leaves it: heap exhaustion ends the
// process as everywhere in the library, anything else answers like a null argument.

#include "vyn/host/flat.h"

#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/host/input.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/canvas.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/text.h"
#include "vyn/platform/winmsg.h"

namespace {

// Runs body and hands back its result, or fallback when it throws. R is deduced from the fallback
// where that already has the result type, as in guarded(0, ...); a null fallback needs R spelled
// out, because nullptr alone would deduce std::nullptr_t and the body's pointer would not convert
// to it.
template <typename R, typename F> R guarded(R fallback, F body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // Heap exhaustion needs its own handler ahead of the catch-all, which would otherwise turn
        // it into an ordinary fallback answer.
        errorExit(1);
    } catch (...) {
        return fallback;
    }
    // Gives the bad_alloc path a value as well, since control falls out of that handler if
    // errorExit comes back.
    return fallback;
}

// The literal has static storage, so the result is usable for as long as s itself. Null and empty
// text become indistinguishable here; a caller that must tell them apart passes its pointer on
// directly, as Vyn_AddPredefinedSymbolW does with the value.
const VynChar* orEmpty(const VynChar* s) {
    return s != nullptr ? s : u"";
}

// Returns an owning string. The callers that write wide(x).c_str() inside an argument list rely on
// the temporary living until the end of that full expression, so the pointer holds during the call
// and no longer.
std::u16string wide(const char* s) {
    return s != nullptr ? vynFromUtf8(s) : std::u16string();
}

// The VynString here is a temporary that is gone on return, so the text handed out must not depend
// on that object. A host that needs it for longer copies it before asking for another narrow
// string.
const char* narrowResult(const VynChar* s) {
    // The narrow conversion of the strings, valid until the next one.
    return VynString(orEmpty(s)).a_str();
}

int flag(bool b) {
    return b ? 1 : 0;
}

// Common tail of Vyn_ExecuteW and Vyn_ExecuteA, once both have their arguments as wide strings.
// The caller owns args and keeps it alive and unchanged for the whole run, because the machine
// receives pointers into those strings.
int execute(VynVirtualMachine* vm, const VynChar* name, const std::vector<std::u16string>& args,
            int trace, IVynPrinter* printer, IVynPrinter* debugPrinter) {
    // The pointers are collected only from the finished vector: growing args while taking them
    // could move the strings and leave earlier pointers dangling.
    std::vector<const VynChar*> argv;
    for (const std::u16string& a : args)
        argv.push_back(a.c_str());
    // Without arguments the machine gets count 0 and a null array, as data() of an empty vector
    // has no guaranteed value. Two arguments give count 2 and an array of two pointers.
    return flag(vm->execute(orEmpty(name), static_cast<int>(argv.size()),
                            argv.empty() ? nullptr : argv.data(), trace != 0, printer,
                            debugPrinter));
}

// The buffer of Vyn_GetEnvW, valid until its next call.
std::u16string& envBuffer() {
    // One buffer for the whole process, not one per thread, so a call on any thread replaces the
    // text an earlier call returned. It is constructed on first use.
    static std::u16string buffer;
    return buffer;
}

// dynamic_cast of a null pointer gives null, so the single null check in the callers covers both a
// missing input and one of another kind.
VynWinMsgInput* winMsgInput(IVynInput* input) {
    // An input of another kind is refused instead of being taken for one.
    return dynamic_cast<VynWinMsgInput*>(input);
}

} // namespace

extern "C" {

// --- machine lifetime and compilation --------------------------------------------------

VynVirtualMachine* Vyn_CreateVM(IVynPrinter* printer) noexcept {
    // The host owns the new machine and gives it back through Vyn_ReleaseVM. If the constructor
    // throws, the new expression frees the storage before guarded answers null.
    return guarded<VynVirtualMachine*>(nullptr, [&] { return new VynVirtualMachine(printer); });
}

// Only null is recognised as invalid. After the delete the host's pointer is dangling, so each
// machine is released exactly once.
int Vyn_ReleaseVM(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        delete vm;
        return 1;
    });
}

int Vyn_Reinit(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        vm->reinit();
        return 1;
    });
}

// Null text compiles as an empty source. The switches count as on for any nonzero int.
int Vyn_CompileTextW(VynVirtualMachine* vm, const VynChar* text, int showInfo, int debug,
                     IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        return flag(
            vm->compileText(orEmpty(text), showInfo != 0, debug != 0, printer, debugPrinter));
    });
}

int Vyn_CompileTextA(VynVirtualMachine* vm, const char* text, int showInfo, int debug,
                     IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        // The outer guard is there for the conversion in wide; the wide function has a guard of
        // its own. The converted text lives until that call returns.
        return Vyn_CompileTextW(vm, wide(text).c_str(), showInfo, debug, printer, debugPrinter);
    });
}

int Vyn_CompileFileW(VynVirtualMachine* vm, const VynChar* path, int showInfo, int debug,
                     IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        return flag(
            vm->compileFile(orEmpty(path), showInfo != 0, debug != 0, printer, debugPrinter));
    });
}

int Vyn_CompileFileA(VynVirtualMachine* vm, const char* path, int showInfo, int debug,
                     IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        return Vyn_CompileFileW(vm, wide(path).c_str(), showInfo, debug, printer, debugPrinter);
    });
}

// A null argv means no arguments whatever argc says, and so does an argc of zero or less.
int Vyn_ExecuteW(VynVirtualMachine* vm, const VynChar* name, int argc, const VynChar* const* argv,
                 int trace, IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        // A private copy: the script may outlive nothing of the host's texts.
        std::vector<std::u16string> args;
        // A null entry becomes an empty string instead of being skipped, so later arguments keep
        // their positions: argc 3 with "a", null, "b" passes "a", "", "b".
        for (int i = 0; argv != nullptr && i < argc; ++i)
            args.emplace_back(orEmpty(argv[i]));
        return execute(vm, name, args, trace, printer, debugPrinter);
    });
}

int Vyn_ExecuteA(VynVirtualMachine* vm, const char* name, int argc, const char* const* argv,
                 int trace, IVynPrinter* printer, IVynPrinter* debugPrinter) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        std::vector<std::u16string> args;
        for (int i = 0; argv != nullptr && i < argc; ++i)
            args.push_back(wide(argv[i]));
        return execute(vm, wide(name).c_str(), args, trace, printer, debugPrinter);
    });
}

// INT_MIN stands for a missing machine because 0 is an ordinary result; a script that really
// yields INT_MIN looks the same to the host. There is no guard here, as in the other plain
// accessors, so an exception from the call would meet noexcept and end the process.
int Vyn_GetIntResult(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return INT_MIN;
    return static_cast<int>(vm->getResult());
}

int Vyn_ReadModuleW(VynVirtualMachine* vm, const VynChar* path) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->readModule(orEmpty(path))); });
}

// Goes straight to the machine instead of through the wide function, so one guard covers both the
// conversion and the read.
int Vyn_ReadModuleA(VynVirtualMachine* vm, const char* path) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->readModule(wide(path).c_str())); });
}

int Vyn_WriteModuleW(VynVirtualMachine* vm, const VynChar* path) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->writeModule(orEmpty(path))); });
}

int Vyn_WriteModuleA(VynVirtualMachine* vm, const char* path) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->writeModule(wide(path).c_str())); });
}

// Answers 0 with or without a machine, so the result says nothing about whether the request was
// delivered.
int Vyn_Cancel(VynVirtualMachine* vm) noexcept {
    if (vm != nullptr) vm->cancel();
    return 0;
}

// --- options and predefined symbols ----------------------------------------------------

int Vyn_SetGenerateLineInfo(VynVirtualMachine* vm, int on) noexcept {
    // The setters answer 1 for "applied", not the former setting; a host that wants to restore it
    // reads the getter first.
    if (vm == nullptr) return 0;
    vm->setGenerateLineInfo(on != 0);
    return 1;
}

int Vyn_SetGenerateLocalVarInfo(VynVirtualMachine* vm, int on) noexcept {
    if (vm == nullptr) return 0;
    vm->setGenerateLocalVarInfo(on != 0);
    return 1;
}

// 0 means either that the option is off or that there is no machine.
int Vyn_GetGenerateLineInfo(VynVirtualMachine* vm) noexcept {
    return vm != nullptr ? flag(vm->getGenerateLineInfo()) : 0;
}

int Vyn_GetGenerateLocalVarInfo(VynVirtualMachine* vm) noexcept {
    return vm != nullptr ? flag(vm->getGenerateLocalVarInfo()) : 0;
}

int Vyn_AddPredefinedSymbolW(VynVirtualMachine* vm, const VynChar* name,
                             const VynChar* value) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        // The name is normalised but the value is not, so a null value reaches the machine as null
        // and stays distinct from an empty one.
        vm->addPredefinedSymbol(orEmpty(name), value);
        return 1;
    });
}

int Vyn_AddPredefinedSymbolA(VynVirtualMachine* vm, const char* name, const char* value) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        // Named, not a temporary, so that the pointer chosen below stays valid during the call.
        // wide turns null into an empty string, hence the test on value itself: null is passed on
        // as null, "" as a pointer to empty text.
        std::u16string v = wide(value);
        return Vyn_AddPredefinedSymbolW(vm, wide(name).c_str(),
                                        value != nullptr ? v.c_str() : nullptr);
    });
}

int Vyn_RemovePredefinedSymbolW(VynVirtualMachine* vm, const VynChar* name) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->removePredefinedSymbol(orEmpty(name))); });
}

int Vyn_RemovePredefinedSymbolA(VynVirtualMachine* vm, const char* name) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] { return flag(vm->removePredefinedSymbol(wide(name).c_str())); });
}

int Vyn_ClearPredefinedSymbols(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return 0;
    return guarded(0, [&] {
        // Answers 1 even when there was nothing to clear.
        vm->predefines().clear();
        return 1;
    });
}

// --- source position -------------------------------------------------------------------

int Vyn_GetCurrentLine(VynVirtualMachine* vm) noexcept {
    // -1 marks a missing machine.
    return vm != nullptr ? vm->getCurrentLine() : -1;
}

const VynChar* Vyn_GetCurrentSourceW(VynVirtualMachine* vm) noexcept {
    return vm != nullptr ? vm->getCurrentSource().c_str() : nullptr;
}

const char* Vyn_GetCurrentSourceA(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return nullptr;
    // Uses the same kind of narrow conversion as narrowResult, so the host copies this text before
    // it calls Vyn_GetErrorTraceA or another narrow getter.
    return guarded<const char*>(nullptr, [&] { return vm->getCurrentSource().a_str(); });
}

const VynChar* Vyn_GetErrorTraceW(VynVirtualMachine* vm) noexcept {
    return vm != nullptr ? vm->getErrorTrace().c_str() : nullptr;
}

const char* Vyn_GetErrorTraceA(VynVirtualMachine* vm) noexcept {
    if (vm == nullptr) return nullptr;
    return guarded<const char*>(nullptr, [&] { return vm->getErrorTrace().a_str(); });
}

// --- printers and inputs ---------------------------------------------------------------

IVynPrinter* Vyn_CreateConsolePrinter() noexcept {
    return guarded<IVynPrinter*>(nullptr, [] { return new VynFileStreamPrinter(stdout, false); });
}

// A null callback is refused before anything is allocated. Vyn_CreateCallbackInput differs: it
// hands its callbacks on unchecked.
IVynPrinter* Vyn_CreateCallbackPrinter(VynPrinterCallback callback) noexcept {
    if (callback == nullptr) return nullptr;
    return guarded<IVynPrinter*>(nullptr, [&] { return new VynCallbackPrinter(callback); });
}

IVynPrinter* Vyn_CreateWinMsgPrinter(VynHWND window) noexcept {
    return guarded<IVynPrinter*>(nullptr, [&] { return new VynWinMsgPrinter(window); });
}

int Vyn_ReleasePrinter(IVynPrinter* printer) noexcept {
    if (printer == nullptr) return 0;
    // Deletes through the interface, which serves every printer created above as long as
    // IVynPrinter keeps a virtual destructor.
    delete printer;
    return 1;
}

VynUINT Vyn_GetPrintStringMsg() noexcept {
    return vynPrintStringMsg();
}

IVynInput* Vyn_CreateCallbackInput(VynInputCharCallback getChar,
                                   VynInputStringCallback getString) noexcept {
    return guarded<IVynInput*>(nullptr, [&] { return new VynCallbackInput(getChar, getString); });
}

IVynInput* Vyn_CreateWinMsgInput(VynHWND window) noexcept {
    return guarded<IVynInput*>(nullptr, [&] { return new VynWinMsgInput(window); });
}

// Touches no machine. A host that installed this input with Vyn_SetCurrentInput replaces it there
// before releasing it.
int Vyn_ReleaseInput(IVynInput* input) noexcept {
    if (input == nullptr) return 0;
    delete input;
    return 1;
}

int Vyn_SetWinInputCharW(IVynInput* input, VynChar ch) noexcept {
    VynWinMsgInput* in = winMsgInput(input);
    if (in == nullptr) return 0;
    in->setChar(ch);
    return 1;
}

int Vyn_SetWinInputCharA(IVynInput* input, char ch) noexcept {
    VynWinMsgInput* in = winMsgInput(input);
    if (in == nullptr) return 0;
    // The argument type picks the overload: a char goes in unconverted here, while the wide
    // function passes a VynChar.
    in->setChar(ch);
    return 1;
}

int Vyn_SetWinInputStringW(IVynInput* input, const VynChar* text) noexcept {
    VynWinMsgInput* in = winMsgInput(input);
    if (in == nullptr) return 0;
    return guarded(0, [&] {
        in->setString(orEmpty(text));
        return 1;
    });
}

int Vyn_SetWinInputStringA(IVynInput* input, const char* text) noexcept {
    VynWinMsgInput* in = winMsgInput(input);
    if (in == nullptr) return 0;
    return guarded(0, [&] {
        in->setString(text != nullptr ? text : "");
        return 1;
    });
}

VynUINT Vyn_GetCharInputMsg() noexcept {
    return vynCharInputMsg();
}

VynUINT Vyn_GetStringInputMsg() noexcept {
    return vynStringInputMsg();
}

// Null is also the answer for a missing machine, so it does not by itself show that the call took
// effect.
IVynInput* Vyn_SetCurrentInput(VynVirtualMachine* vm, IVynInput* input) noexcept {
    return vm != nullptr ? vm->setCurrentInput(input) : nullptr;
}

IVynInput* Vyn_GetCurrentInput(VynVirtualMachine* vm) noexcept {
    return vm != nullptr ? vm->getCurrentInput() : nullptr;
}

// --- debug hooks -----------------------------------------------------------------------

VynLineChangedProc Vyn_SetLineChangedProc(VynVirtualMachine* vm, VynLineChangedProc proc) noexcept {
    // The procedure goes through unchecked, null included, and the machine's answer comes back as
    // it is.
    return vm != nullptr ? vm->setLineChangedProc(proc) : nullptr;
}

VynBreakRequestProc Vyn_SetBreakRequestProc(VynVirtualMachine* vm,
                                            VynBreakRequestProc proc) noexcept {
    return vm != nullptr ? vm->setBreakRequestProc(proc) : nullptr;
}

VynDbgWaitProc Vyn_SetDbgWaitProc(VynVirtualMachine* vm, VynDbgWaitProc proc) noexcept {
    return vm != nullptr ? vm->setDbgWaitProc(proc) : nullptr;
}

int Vyn_SetDbgWindow(VynVirtualMachine* vm, VynHWND window) noexcept {
    if (vm != nullptr) vm->setDbgWindow(window);
    return 0;
}

VynUINT Vyn_GetLineChangedMsg() noexcept {
    return vynLineChangedMsg();
}

VynUINT Vyn_GetDbgWaitMsg() noexcept {
    return vynDbgWaitMsg();
}

VynUINT Vyn_GetBreakRequestMsg() noexcept {
    return vynBreakRequestMsg();
}

// --- environment -----------------------------------------------------------------------

int Vyn_SetEnvA(const char* name, const char* value) noexcept {
    // Tests the name before any work; Vyn_SetEnvW relies on this to refuse a null or empty name.
    if (name == nullptr || *name == 0) return 0;
    return guarded(0, [&] {
        // An empty value removes the variable, as the platform's putenv does.
        const bool remove = value == nullptr || *value == 0;
        return flag(vynSetEnvironment(name, remove ? nullptr : value));
    });
}

int Vyn_SetEnvW(const VynChar* name, const VynChar* value) noexcept {
    return guarded(0, [&] {
        // Null becomes empty on the way and Vyn_SetEnvA settles both cases: an empty name answers
        // 0, an empty value removes the variable. Both UTF-8 temporaries last until it returns.
        return Vyn_SetEnvA(vynToUtf8(orEmpty(name)).c_str(), vynToUtf8(orEmpty(value)).c_str());
    });
}

const VynChar* Vyn_GetEnvW(const VynChar* name) noexcept {
    return guarded<const VynChar*>(u"", [&] {
        std::u16string& buffer = envBuffer();
        // Clearing on failure keeps the value of an earlier lookup from being returned for a
        // variable that is not found. An unset variable and an empty one therefore both read as
        // "".
        if (!vynGetEnvironment(vynToUtf8(orEmpty(name)).c_str(), buffer)) buffer.clear();
        return buffer.c_str();
    });
}

const char* Vyn_GetEnvA(const char* name) noexcept {
    return guarded<const char*>("", [&] {
        // A local string instead of envBuffer, so a narrow lookup leaves the text last returned by
        // Vyn_GetEnvW intact. It is narrowed before it goes out of scope.
        std::u16string value;
        if (!vynGetEnvironment(name != nullptr ? name : "", value)) value.clear();
        return narrowResult(value.c_str());
    });
}

// --- the console canvas ----------------------------------------------------------------

VynConsoleCanvas* Vyn_CreateConsoleCanvas(int width, int height) noexcept {
    return vynCreateConsoleCanvas(width, height);
}

int Vyn_DestroyConsoleCanvas(VynConsoleCanvas* canvas) noexcept {
    return canvas != nullptr ? flag(vynDestroyConsoleCanvas(canvas)) : 0;
}

int Vyn_GetConsoleCanvasWidth(VynConsoleCanvas* canvas) noexcept {
    return canvas != nullptr ? canvas->width() : 0;
}

int Vyn_GetConsoleCanvasHeight(VynConsoleCanvas* canvas) noexcept {
    return canvas != nullptr ? canvas->height() : 0;
}

uint32_t Vyn_GetConsoleCanvasPixel(VynConsoleCanvas* canvas, int x, int y) noexcept {
    // A missing canvas answers with the reserved kNoPixel and not 0, which could be mistaken for a
    // pixel value.
    return canvas != nullptr ? canvas->pixel(x, y) : VynConsoleCanvas::kNoPixel;
}

size_t Vyn_CopyConsoleCanvasPixels(VynConsoleCanvas* canvas, uint32_t* out, size_t count) noexcept {
    // Both pointers are checked before the copy, so 0 here means nothing was written to out.
    if (canvas == nullptr || out == nullptr) return 0;
    return canvas->copyPixels(out, count);
}

} // extern "C"
