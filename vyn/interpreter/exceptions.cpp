// Run-time errors and exceptions: how an error value is stored and worded, the
// handler records of TRY, and the unwinding step of the interpreter loop.

#include <utility>

#include "vyn/core/class.h"
#include "vyn/core/config.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"

namespace {

// The language's name of a type where it has one, else the value model's short name.
const VynChar* typeName(unsigned t) {
    const VynChar* name =
        t < 224 ? VynVirtualMachine::getTypeNameFromVType(static_cast<VynValueType>(t)) : nullptr;
    return name != nullptr ? name : getValueTypeName(static_cast<VynValueType>(t), false);
}

VynClass* expectedClass(const VynValue& v) {
    const VynVector* desc = v.getStrongObjDesc();
    return desc != nullptr && desc->size() > 1 ? (*desc)[1].asClass() : nullptr;
}

} // namespace

// --- handler records ----------------------------------------------------------------------

void VynProcInfo::pushErrorHandler(unsigned offset, const ValPtr& sp, unsigned savedDepth) {
    _ehStack = new VynErrorHandler{offset, sp, _ehStack, savedDepth};
}

bool VynProcInfo::popErrorHandler() {
    VynErrorHandler* h = _ehStack;
    if (h == nullptr) return false;
    _ehStack = h->next;
    delete h;
    return true;
}

// --- instructions ---------------------------------------------------------------------------

// The exception being handled when the TRY starts (null outside a catch block) is
// saved, so that the TRY's own catch block hands it back when it ends: a rethrow
// after a nested try statement rethrows the right exception.
bool VynInterpreter::_OP_TRY(unsigned&, unsigned offset) {
    if (_procInfo == nullptr) return true;
    _savedExceptions.push_back(_procInfo->hasExceptionSlot() ? _procInfo->exceptionSlot()
                                                             : VynValue());
    _procInfo->pushErrorHandler(offset, _sp, _savedExceptions.size());
    return true;
}

bool VynInterpreter::_OP_ENDTRY(unsigned& ip, unsigned offset) {
    if (_procInfo != nullptr) {
        VynErrorHandler* h = _procInfo->getEHStack();
        if (h != nullptr && h->savedDepth != 0) cutSavedExceptions(h->savedDepth - 1);
        (void)_procInfo->popErrorHandler();
    }
    ip = offset;
    return true;
}

void VynInterpreter::cutSavedExceptions(unsigned depth) {
    while (_savedExceptions.size() > depth)
        _savedExceptions.pop_back();
}

bool VynInterpreter::_OP_THROW(unsigned&, unsigned) {
    // A copy: storing the error may write the slot the thrown value lives in.
    VynValue thrown = *_sp;
    return returnError(thrown);
}

bool VynInterpreter::_OP_ENDCATCH(unsigned&, unsigned) {
    if (_procInfo == nullptr || !_procInfo->hasExceptionSlot()) return true;
    VynValue& slot = _procInfo->exceptionSlot();
    // The exception its TRY saved, unless the code is not the compiler's.
    if (_savedExceptions.size() <= _procInfo->savedBase())
        slot.dispose();
    else
        restoreSavedException(slot);
    return true;
}

void VynInterpreter::restoreSavedException(VynValue& slot) {
    unsigned n = _savedExceptions.size();
    if (n == 0) {
        slot.dispose();
        return;
    }
    VynValue saved = std::move(_savedExceptions[n - 1]);
    _savedExceptions.pop_back();
    slot = std::move(saved);
}

// --- unwinding ------------------------------------------------------------------------------

bool VynInterpreter::processException(unsigned& ip, bool& error) {
    VynProcInfo* frame = _procInfo;
    if (frame == nullptr) return false;
    VynErrorHandler* h = frame->getEHStack();
    if (h == nullptr) {
        // The error travels to the caller, whose failing instruction unwinds in turn.
        VynProcInfo* caller = frame->getCaller();
        if (caller != nullptr && caller->hasExceptionSlot() && frame->hasExceptionSlot())
            caller->exceptionSlot() = frame->exceptionSlot();
        return false;
    }
    ip = h->offset;
    // Exceptions saved by try statements the error left behind are done with; the one
    // this TRY saved waits for its catch block to end.
    cutSavedExceptions(h->savedDepth);
    int keep = h->sp.current();
    _sp = h->sp;
    cutStack(keep);
    _sp = h->sp;
    (void)frame->popErrorHandler();
    error = false;
    return true;
}

// --- the call stack of an error -------------------------------------------------------------

namespace {

// The source a procedure's line records name: the literal its first NEWLINE takes.
const VynChar* procSource(const VynVector* proc) {
    VynProcView view(const_cast<VynVector*>(proc));
    const uint8_t* code = view.getCode();
    uint32_t size = view.getCodeSize();
    if (code == nullptr) return nullptr;
    uint32_t literal = 0;
    VynInstruction in;
    for (uint32_t ip = 0; vynDecode(code, size, ip, in); ip = in.next) {
        if (in.code == static_cast<uint8_t>(VynOpCode::LIT)) literal = in.operand;
        if (in.code == static_cast<uint8_t>(VynOpCode::NEWLINE)) {
            if (literal >= proc->size()) return nullptr;
            const VynValue& v = (*proc)[literal];
            const VynString* s =
                v.getType() == VVT_STRING || v.getType() == VVT_STRINGREF ? v.asString() : nullptr;
            return s != nullptr ? s->c_str() : nullptr;
        }
    }
    return nullptr;
}

} // namespace

void VynInterpreter::captureErrorTrace() {
    _errorTrace.clear();
    _errorTraceTruncated = false;
    for (VynProcInfo* f = _procInfo; f != nullptr; f = f->getParent()) {
        if (_errorTrace.size() == kVynTraceFrames) {
            _errorTraceTruncated = true;
            break;
        }
        _errorTrace.push_back({VynValue(f->getProc(), true), f->getLine()});
    }
}

VynString VynInterpreter::formatErrorTrace() const {
    VynString text;
    for (const TraceRecord& r : _errorTrace) {
        const VynVector* proc = r.proc.asVector();
        if (proc == nullptr) continue;
        VynProcView view(const_cast<VynVector*>(proc));
        const VynChar* name = view.getName();
        VynClass* cls = view.getClass();
        VynString who = cls != nullptr ? VynString::format(u"%s::%s", cls->nameText(),
                                                           name != nullptr ? name : u"")
                                       : VynString(name != nullptr ? name : u"");
        const VynChar* source = procSource(proc);
        if (source != nullptr && r.line > 0)
            text += VynString::format(u"  at %s, \"%s\" line %d\n", who.c_str(), source, r.line);
        else
            text += VynString::format(u"  at %s\n", who.c_str());
    }
    if (_errorTraceTruncated) text += u"  ...\n";
    return text;
}

// --- reporting --------------------------------------------------------------------------------

bool VynInterpreter::returnError(const VynValue& errorIn) {
    // Reporting never fails for want of memory.
    VynMemoryCapPause pause;
    // The error may live in a slot written below.
    VynValue error = errorIn;
    if (_procInfo != nullptr && _procInfo->hasExceptionSlot()) _procInfo->exceptionSlot() = error;
    // The text of an object comes from its string method, which may fail in turn: an
    // error raised while an error is being worded takes the exception slot but is not
    // worded again (that could go on without end), and the original error's text stays.
    if (_wordingError) return false;
    captureErrorTrace();
    _wordingError = true;
    VynValue text;
    const bool worded = doStrCast(text, error) && text.asString() != nullptr;
    _wordingError = false;
    if (worded) {
        _errors = *text.asString();
    } else {
        _errors = VynString::format(kVynFmtUnwordedError, getValueTypeName(error.getType(), false),
                                    error.ptr());
    }
    _errors += u'\n';
    return false;
}

bool VynInterpreter::returnError(const VynChar* message, const VynChar* context) {
    VynMemoryCapPause pause;
    if (message == nullptr) message = u"";
    VynString text = context != nullptr && context[0] != 0
                         ? VynString::format(kVynFmtErrorContext, context, message)
                         : VynString(message);
    if (_vm.getCurrentLine() > 0)
        text += VynString::format(kVynFmtErrorLine, _vm.getCurrentSource().c_str(),
                                  _vm.getCurrentLine());
    return returnError(VynValue(text));
}

bool VynInterpreter::badType(VynValueType actual, VynValueType expected) {
    VynString text =
        VynString::format(kVynFmtInvalidValueType, typeName(actual), typeName(expected));
    return returnError(text.c_str(), nullptr);
}

bool VynInterpreter::badType(const VynValue& actual, const VynValue& expected) {
    VynClass* cls = expectedClass(expected);
    if (cls == nullptr) return badType(actual.getType(), expected.getType());
    VynObject* obj = actual.asObject();
    VynString text;
    if (obj != nullptr) {
        VynClass* own = obj->getClass();
        text = VynString::format(kVynFmtInvalidObjectType, typeName(actual.getType()),
                                 own != nullptr ? own->nameText() : u"", cls->nameText());
    } else {
        text = VynString::format(kVynFmtInvalidValueForClass, typeName(actual.getType()),
                                 cls->nameText());
    }
    return returnError(text.c_str(), nullptr);
}

bool VynInterpreter::noMethod(const VynChar* name) {
    return returnError(kVynMsgNoMethodForName, name);
}
