// The execution half of the machine's entry points and the machine members that drive
// the running interpreter (the machine's layer lies below the interpreter's, so they
// are defined here).

#include <new>

#include "vyn/core/class.h"
#include "vyn/core/config.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/debugger.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/platform/ffi_call.h"
#include "vyn/platform/winmsg.h"

bool VynVirtualMachine::execute(const VynChar* name, int argc, const VynChar** argv, bool trace,
                                IVynPrinter* printer, IVynPrinter* debugPrinter) {
    if (name == nullptr) return false;
    IVynPrinter& out = printer != nullptr ? *printer : *_printer;
    // The foreign calls of the run share one installation of the fault guard.
    VynForeignGuardHold foreignGuard;
    VynInterpreter interp(*this);
    VynInterpreter* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(_interpreterLock);
        previous = _interpreter;
        _interpreter = &interp;
    }
    interp.setAllowBreakRequest(_breakRequestProc != nullptr);
    VynDebugger tracer(*this, debugPrinter != nullptr ? debugPrinter : _printer);
    tracer.setTraceOnStart(trace);
    interp.setDebugger(&tracer);

    bool ok = interp.execute(name, argc, argv);

    _result.dispose();
    if (interp.stack().size() != 0) _result = *interp.sp();
    if (!ok && !interp.errors().empty()) out.print(u"%s", interp.errors().c_str());
    _errorTrace = ok ? VynString() : interp.formatErrorTrace();
    // Values still on the stack die while the interpreter can run their destructors.
    interp.stack().clear();
    interp.setDebugger(nullptr);
    {
        std::lock_guard<std::mutex> lock(_interpreterLock);
        _interpreter = previous;
    }
    if (_interpreter == nullptr && _reinitPending) reinit();
    return ok;
}

void VynVirtualMachine::cancel() {
    std::lock_guard<std::mutex> lock(_interpreterLock);
    if (_interpreter != nullptr) _interpreter->cancel();
}

bool VynVirtualMachine::invoke(VynValue& result, const VynChar* name, VynVector* args) {
    return _interpreter != nullptr && _interpreter->invoke(result, name, args);
}

bool VynVirtualMachine::invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                                     VynVector* args) {
    return _interpreter != nullptr && _interpreter->invokeMember(result, obj, name, args);
}

bool VynVirtualMachine::invokeStatic(VynValue& result, VynClass* cls, const VynChar* name,
                                     VynVector* args) {
    return _interpreter != nullptr && _interpreter->invokeStatic(result, cls, name, args);
}

// The method is sent with no arguments; result and errors are ignored, and the stack pointer comes
// back where it was. The send runs on a scratch stack of its own: the object dies while a slot of
// the value stack is being released, and growing that stack now would move the slot.
void VynVirtualMachine::_sendToDyingObject(VynObject* obj, const VynChar* name) {
    VynInterpreter* interp = _interpreter;
    if (interp == nullptr || obj == nullptr) return;
    // The scratch stack is the runtime's, not the destructor's: it is made past a
    // memory cap (an object dies inside a release, which must not throw).
    VynVector scratch = [] {
        const VynMemoryCapPause pause;
        return VynVector(8);
    }();
    scratch.addRef();
    // An owning "this": whatever the destructor stores it into owns it too.
    scratch.push_back(VynValue(obj));
    ValPtr& sp = interp->sp();
    ValPtr saved = sp;
    sp = ValPtr(scratch, 0);
    // A failing destructor hands its error to the frame the object died in; that
    // frame's exception slot is put back afterwards.
    VynProcInfo* frame = interp->getProcInfo();
    bool keepSlot = frame != nullptr && frame->hasExceptionSlot();
    VynValue exception = keepSlot ? frame->exceptionSlot() : VynValue();
    int32_t count = obj->getRefCnt();
    obj->setRefCnt(kVynDyingObjectCount);
    // A destructor's errors go nowhere, an allocation it could not make included.
    try {
        (void)interp->send(0, name, nullptr);
    } catch (const std::bad_alloc&) {
    }
    sp = saved;
    scratch.clear();
    // Counts the destructor left behind (it stored "this" somewhere) stay with it.
    obj->setRefCnt(count + (obj->getRefCnt() - kVynDyingObjectCount));
    if (keepSlot) frame->exceptionSlot() = exception;
}

// --- debugger hooks that involve the interpreter ------------------------------------------

VynBreakRequestProc VynVirtualMachine::setBreakRequestProc(VynBreakRequestProc proc) {
    VynBreakRequestProc previous = _breakRequestProc;
    _breakRequestProc = proc;
    if (_interpreter != nullptr) _interpreter->setAllowBreakRequest(proc != nullptr);
    return previous;
}

void VynVirtualMachine::setDbgWindow(VynHWND window) {
    _dbgWindow = window;
    if (_interpreter != nullptr) _interpreter->setAllowBreakRequest(window != nullptr);
}

bool VynVirtualMachine::_adoptSourceName(VynString* name) {
    if (name->getRefCnt() <= 0 || _currentSource != name->c_str()) return false;
    name->addRef();
    VynString* older = _otherSourceName;
    _otherSourceName = _currentSourceName;
    _currentSourceName = name;
    if (older != nullptr) older->release();
    return true;
}

bool VynVirtualMachine::notifySourceLineChanged(VynString* name, int32_t line) {
    if (name == nullptr || (name != _currentSourceName && name != _otherSourceName)) {
        _forgetSourceName();
        // A string nobody counts belongs to C++ code: it is not kept.
        if (name != nullptr && name->getRefCnt() > 0) {
            name->addRef();
            _currentSourceName = name;
        }
    }
    return notifySourceLineChanged(name != nullptr ? name->c_str() : u"", line);
}

bool VynVirtualMachine::notifySourceLineChanged(const VynChar* source, int32_t line) {
    _inDbg = true;
    if (source == nullptr) source = u"";
    if (_currentSource != source) {
        _currentSource = source;
        // A text from elsewhere: the kept names no longer tell the current source (but
        // for the one it was just copied from).
        if (_currentSourceName != nullptr && _currentSourceName->c_str() != source) {
            _forgetSourceName();
        } else if (_otherSourceName != nullptr) {
            VynString* other = _otherSourceName;
            _otherSourceName = nullptr;
            other->release();
        }
    }
    _currentLine = line;
    bool result = false;
    if (_lineChangedProc != nullptr)
        result = _lineChangedProc(this, _currentSource.a_str(), line);
    else if (_dbgWindow != nullptr)
        result = SendMessageW(_dbgWindow, getLineChangedMsg(), reinterpret_cast<VynWPARAM>(this),
                              line) == static_cast<VynLRESULT>(getLineChangedMsg());
    // This hook can start stepping but never ends it.
    if (!result) result = _interpreter != nullptr && _interpreter->isStepping();
    _inDbg = false;
    return result;
}
