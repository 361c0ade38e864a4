// The interpreter loop, its frames and the pseudo-instructions. Instruction semantics
// live in the files by topic named in interpreter.h.

#include "vyn/interpreter/interpreter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/config.h"
#include "vyn/core/cycle_guard.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/debugger.h"
#include "vyn/interpreter/fast_paths.h"
#include "vyn/interpreter/limits.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/interpreter/translation.h"
#include "vyn/platform/stack.h"
#include "vyn/platform/text.h"

namespace {

// The longest instruction: escape byte, code byte and a four-byte operand.
constexpr uint32_t kMaxInstructionSize = 6;

using OpHandler = VynInterpreter::OpHandler;

constexpr std::array<OpHandler, kVynDispatchCount> makeDispatchTable() {
    std::array<OpHandler, kVynDispatchCount> t{};
#define VYN_OPCODE(code, name, kind, trace)                                                        \
    if ((code) < kVynDispatchCount) t[(code) % kVynDispatchCount] = &VynInterpreter::_OP_##name;
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE
    return t;
}

// Holds a count on a payload that already has an owner, so that it outlives a call
// even when the script drops the last other owner meanwhile. A payload nobody counts
// belongs to a C++ caller and is left alone (a count taken and given back would
// delete it).
class PayloadHold {
  public:
    explicit PayloadHold(VynRefObject* p) : _p(p != nullptr && p->getRefCnt() > 0 ? p : nullptr) {
        if (_p != nullptr) _p->addRef();
    }
    ~PayloadHold() {
        if (_p != nullptr) _p->release();
    }
    PayloadHold(const PayloadHold&) = delete;
    PayloadHold& operator=(const PayloadHold&) = delete;

  private:
    VynRefObject* _p;
};

} // namespace

const std::array<VynInterpreter::OpHandler, kVynDispatchCount> VynInterpreter::opFuncTable =
    makeDispatchTable();

// --- frames ---------------------------------------------------------------------------

VynProcInfo::VynProcInfo(VynInterpreter& interp, VynVector* proc, int nargs, ValPtr bp, ValPtr fp,
                         bool detached)
    : _interp(interp), _proc(proc), _bp(bp), _fp(fp), _nargs(nargs), _frameTop(fp.current() + 1),
      _detached(detached) {}

VynValue& VynProcInfo::operator[](unsigned i) {
    return (*_proc)[i];
}

const VynValue& VynProcInfo::operator[](unsigned i) const {
    return (*_proc)[i];
}

unsigned VynProcInfo::procSize() const {
    return _proc != nullptr ? _proc->size() : 0;
}

// --- construction -----------------------------------------------------------------------

VynInterpreter::VynInterpreter(VynVirtualMachine& vm)
    : _stack(32), _sp(_stack, 0), _savedExceptions(2), _classes(vm.classes()),
      _symbols(vm.symbols()), _printer(vm.printer()), _vm(vm) {
    // The stacks are parts of the interpreter: a value that takes one must never free it.
    _stack.addRef();
    _savedExceptions.addRef();
    _stack.push_back(VynValue());
    _errors.addRef();
    uintptr_t low = 0;
    uintptr_t high = 0;
    if (vynThreadStackBounds(low, high)) {
        uintptr_t reserve = std::clamp<uintptr_t>((high - low) / 4, kVynMinNativeStackReserve,
                                                  kVynMaxNativeStackReserve);
        _stackLimit = low + reserve;
    }
}

VynInterpreter::~VynInterpreter() {
    setDebugger(nullptr);
    // Frames belong to the calls that run them; none is active once the interpreter dies.
    _procInfo = nullptr;
    _stack.clear();
    _savedExceptions.clear();
    _errors.clear();
}

void VynInterpreter::reset() {
    _stack.clear();
    _stack.push_back(VynValue());
    _sp = ValPtr(_stack, 0);
    _errors.clear();
    _savedExceptions.clear();
    _wordingError = false;
    _stop.store(0, std::memory_order_relaxed);
    _limitReported = false;
}

VynClass* VynInterpreter::callerClass() const {
    return _procInfo != nullptr ? _procInfo->getClass() : nullptr;
}

// --- execution --------------------------------------------------------------------------

bool VynInterpreter::execute(const VynChar* name, int argc, const VynChar** argv) {
    VynCLocaleGuard locale;
    reset();
    if (name == nullptr) return false;
    const VynVirtualMachine::Limits& limits = _vm.getLimits();
    _maxDepth = limits.maxDepth;
    _ticks = limits.maxInstructions != 0 ? limits.maxInstructions : UINT64_MAX;
    VynDeadline deadline(*this, limits.timeoutMs);
    VynMemoryCap cap(limits.maxMemory);
    try {
        return run(name, argc, argv);
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
}

bool VynInterpreter::run(const VynChar* name, int argc, const VynChar** argv) {
    VynDictionaryEntry* e = _symbols.find(name);
    if (e == nullptr) return false;
    if (argc < 0 || (argc > 0 && argv == nullptr)) argc = 0;
    for (int i = 0; i < argc; ++i)
        _stack.push_back(VynValue(VynString(argv[i] != nullptr ? argv[i] : u"")));
    _sp = ValPtr(_stack, static_cast<int32_t>(_stack.size()) - 1);
    // A copy keeps the function alive even if the script redefines its own symbol.
    VynValue fn = e->getValue();
    switch (fn.getType()) {
    case VVT_CODE:
        return callNative(fn.asNative(), argc);
    case VVT_BYTECODE:
    case VVT_BYTECODEREF:
        return call(argc, fn.asVector());
    default:
        return false;
    }
}

bool VynInterpreter::depthAllowsCall() const {
    bool overflow =
        _stackLimit != 0 ? vynCurrentStackAddress() < _stackLimit : _depth >= kVynFallbackCallDepth;
    if (_maxDepth != 0 && _depth >= _maxDepth) overflow = true;
    return !overflow;
}

bool VynInterpreter::checkStackDepth() {
    if (depthAllowsCall()) return true;
    return returnError(kVynMsgStackOverflow, nullptr);
}

bool VynInterpreter::callNative(VynNativeFunction fn, int nargs) {
    if (!checkStackDepth()) return false;
    ++_depth;
    bool r = false;
    try {
        r = fn(&_vm, nargs, _sp);
    } catch (const std::bad_alloc&) {
        r = outOfMemory();
    }
    --_depth;
    // A native that cloned or compared containers nested too deep has no valid result.
    if (VynDeepWalk::overflowed()) return returnError(kVynMsgStackOverflow, nullptr);
    return r;
}

// --- resource limits -------------------------------------------------------------------

void VynInterpreter::stopForLimit(const VynChar* message) {
    const VynChar* none = nullptr;
    // The first limit reached is the one reported.
    _limitMessage.compare_exchange_strong(none, message, std::memory_order_release);
    _stop.fetch_or(kStopLimit, std::memory_order_release);
}

void VynInterpreter::budgetSpent() {
    // Every further instruction is refused, so nothing more runs.
    _ticks = 1;
    stopForLimit(kVynMsgInstructionLimit);
}

bool VynInterpreter::stoppedResult() {
    if ((_stop.load(std::memory_order_acquire) & kStopLimit) == 0) return true;
    if (_limitReported) return false;
    _limitReported = true;
    const VynChar* message = _limitMessage.load(std::memory_order_acquire);
    return returnError(message != nullptr ? message : kVynMsgTimeLimit, nullptr);
}

bool VynInterpreter::outOfMemory() {
    return returnError(kVynMsgOutOfMemory, nullptr);
}

// The observed loop: break polling, tracing and stepping around every instruction.
template <>
bool VynInterpreter::runLoop<true>(const VynBuffer& code, LoopState& s, const VynTranslation*) {
    while (!isCancelled()) {
        if (!observing()) return false;
        if (--_ticks == 0) {
            budgetSpent();
            continue;
        }
        if (_allowBreakRequest && !_stepping) _stepping = _vm.breakRequest();
        if (s.error) {
            if (!processException(s.ip, s.error)) {
                s.result = false;
                return true;
            }
            continue;
        }
        if (_tracing || _stepping) observe(s.ip, code.data());
        uint8_t op = 0;
        uint32_t operand = 0;
        if (!fetch(code, s.ip, op, operand)) {
            s.error = !returnError(kVynMsgCodeOffsetOutOfRange, kVynCtxInterpret);
            continue;
        }
        if (!dispatch(op, s.ip, operand, s)) return true;
    }
    return true;
}

// The byte loop: the cancel flag is its only per-instruction test, every instruction
// runs through its handler. The loop hands over when observing() turned on, and, given
// a translation, where one of its cells starts.
template <>
bool VynInterpreter::runLoop<false>(const VynBuffer& code, LoopState& s,
                                    const VynTranslation* cells) {
    // Natives may replace the buffer's storage: re-read after every handler call.
    const uint8_t* bytes = code.data();
    uint32_t size = bytes != nullptr ? code.size() : 0;
    // Below this offset a whole instruction fits before the end: no further checks.
    uint32_t fastEnd = size >= kMaxInstructionSize ? size - kMaxInstructionSize + 1 : 0;
    // Locals whose address is never taken stay in registers; the handlers get copies.
    unsigned ip = s.ip;
    bool error = s.error;
    bool ended = true;
    s.atCell = false;
    // The budget is counted in a register and handed back around every handler call.
    uint64_t ticks = _ticks;
    while (!isCancelled()) {
        if (error) {
            unsigned handlerIp = ip;
            bool raised = error;
            const bool handled = processException(handlerIp, raised, ticks);
            if (!handled) {
                s.result = false;
                break;
            }
            ip = handlerIp;
            error = raised;
            continue;
        }
        if (--ticks == 0) [[unlikely]] {
            budgetSpent();
            ticks = _ticks;
            continue;
        }
        uint8_t op = 0;
        uint32_t operand = 0;
        if (ip < fastEnd) {
            op = vynDecodeAt(bytes, ip, operand);
        } else {
            unsigned next = ip;
            if (!fetch(code, next, op, operand)) {
                error = !returnError(kVynMsgCodeOffsetOutOfRange, kVynCtxInterpret);
                continue;
            }
            ip = next;
        }
        unsigned handlerIp = ip;
        s.error = error;
        _ticks = ticks;
        bool more = dispatch(op, handlerIp, operand, s);
        ticks = _ticks;
        ip = handlerIp;
        error = s.error;
        if (!more) break;
        bytes = code.data();
        size = bytes != nullptr ? code.size() : 0;
        fastEnd = size >= kMaxInstructionSize ? size - kMaxInstructionSize + 1 : 0;
        if (observing()) {
            ended = false;
            break;
        }
        if (cells != nullptr && !error && cells->cellAt(ip) != kVynNoCell &&
            cells->validFor(code)) {
            s.atCell = true;
            ended = false;
            break;
        }
    }
    _ticks = ticks;
    s.ip = ip;
    s.error = error;
    return ended;
}

[[gnu::always_inline]] inline VynInterpreter::TranslatedExit
VynInterpreter::runCells(const VynBuffer& code, const VynTranslation& tr, LoopState& s) {
    // The cell frames the loop makes lie above base; it returns once they are gone.
    const unsigned base = _cellFrames;
    for (;;) {
        try {
            TranslatedExit exit = runTranslated(code, tr, s, base);
            while (exit == TranslatedExit::Call) {
                s.error = !callFromCell(_cellCall.nargs, _cellCall.callee, _cellCall.slot);
                s.resume = true;
                exit = runTranslated(code, tr, s, base);
            }
            return exit;
        } catch (const std::bad_alloc&) {
            if (_cellFrames == base) throw;
            // As callFromCell reports an allocation that failed inside its call: the
            // call fails in the caller, which goes on after it.
            CellFrame& cf = cellFrame(_cellFrames - 1);
            LoopState& caller = *cf.callerState;
            const unsigned next = static_cast<const VynCell*>(cf.callerCell)->nextOffset();
            const unsigned callCode = cf.callCode;
            unwindCellFrame(cf);
            (void)outOfMemory();
            _lastOpCode = callCode;
            caller.resume = true;
            caller.ip = next;
            caller.error = true;
        } catch (...) {
            while (_cellFrames > base)
                unwindCellFrame(cellFrame(_cellFrames - 1));
            throw;
        }
    }
}

// The first stretch of translated code inline, the rest (hand-overs to the byte loop
// and back) out of line.
[[gnu::always_inline]] inline bool VynInterpreter::runUnobserved(VynBuffer& code, LoopState& s) {
    VynTranslation* tr = _vm.getReferenceInterpreter() ? nullptr : vynTranslationOf(code);
    if (tr == nullptr) return runLoop<false>(code, s);
    // A change of the code during the call may replace the buffer's translation: this
    // call keeps its own until it leaves it.
    tr->addRef();
    const TranslatedExit exit = !s.error && tr->cellAt(s.ip) != kVynNoCell ? runCells(code, *tr, s)
                                                                           : TranslatedExit::Bridge;
    const bool ended = exit == TranslatedExit::Ended || continueUnobserved(code, s, *tr, exit);
    tr->release();
    return ended;
}

bool VynInterpreter::continueUnobserved(VynBuffer& code, LoopState& s, const VynTranslation& tr,
                                        TranslatedExit exit) {
    for (;;) {
        if (exit == TranslatedExit::Ended) return true;
        if (exit == TranslatedExit::Observe) return false;
        if (exit == TranslatedExit::Stale) return runLoop<false>(code, s);
        if (runLoop<false>(code, s, &tr)) return true;
        if (!s.atCell) return false;
        exit = !s.error && tr.cellAt(s.ip) != kVynNoCell ? runCells(code, tr, s)
                                                         : TranslatedExit::Bridge;
    }
}

// --- stack shape after a call ---------------------------------------------------------------

[[gnu::always_inline]] inline void VynInterpreter::cutStackBody(int f) {
    VynVector& stack = currentStack();
    // From the top down, values that give up nothing that could die have their count
    // dropped in place and leave the vector at once.
    VynValue* data = stack.data();
    int64_t size = stack.size();
    const int64_t keep = static_cast<int64_t>(f) + 1;
    int64_t k = size;
    for (; k > keep; --k) {
        VynValue& v = data[k - 1];
        if (v.isRefCounted()) {
            if (!vynQuietOverwrite(v)) break;
            if (v.ptr() != nullptr) static_cast<VynRefObject*>(v.ptr())->release();
        }
        // Null bits, without a null value's construction and destruction.
        v.setExtType(0);
        v.setIntPayload(0);
    }
    if (k < size) stack.dropNullTail(static_cast<unsigned>(k));
    // The rest one value at a time, each with the vector consistent, since a dying
    // object's destructor runs script code meanwhile.
    while (static_cast<int>(stack.size()) > f + 1)
        stack.pop_back();
}

[[gnu::always_inline]] inline bool VynInterpreter::collapseBody(int f) {
    int top = _sp.current();
    VynVector& stack = currentStack();
    if (top < f) {
        _sp = ValPtr(stack, f);
        return false;
    }
    if (top > f) {
        VynValue* data = stack.data();
        VynValue& slot = data[f];
        // The result moves down bitwise where slot f gives up nothing that could die:
        // what the counted copy and the release of the top slot come to. A strong
        // object is copied, as its copy takes a descriptor of its own.
        if (static_cast<uint32_t>(top) < stack.size() && data[top].getType() != VVT_STRONGOBJECT &&
            vynQuietOverwrite(slot)) {
            if (slot.isRefCounted() && slot.ptr() != nullptr)
                static_cast<VynRefObject*>(slot.ptr())->release();
            VynValue::rawcopy(slot, data[top]);
            data[top].setExtType(0);
            data[top].setIntPayload(0);
        } else {
            VynValue result = *_sp;
            _sp = ValPtr(stack, f);
            *_sp = std::move(result);
        }
    }
    cutStackBody(f);
    _sp = ValPtr(stack, f);
    return true;
}

void VynInterpreter::cutStack(int f) {
    cutStackBody(f);
}

bool VynInterpreter::collapseTo(int f) {
    return collapseBody(f);
}

[[gnu::always_inline]] inline bool
VynInterpreter::markPlainArguments(int nargs, const VynVector& description) {
    const int declared = static_cast<int>(description.size());
    VynVector& stack = *_sp.getVector();
    const int first = _sp.current() - nargs + 1;
    if (nargs < declared || first < 0 || _sp.current() >= static_cast<int>(stack.size()))
        return false;
    VynValue* args = stack.data() + first;
    const VynValue* params = description.data();
    for (int i = 0; i < declared; ++i) {
        const VynValue& d = params[i];
        if (!d.isTyped()) continue;
        VynValue& a = args[i];
        const unsigned at = a.getType();
        if (at != d.getType() || at == VVT_STRONGOBJECT || at == VVT_VOID) return false;
        a.setFlags(static_cast<unsigned char>(a.getFlags() | VVF_TYPED));
    }
    return true;
}

// call()'s body, inlined into callFromCell: a script level that calls from a cell
// keeps one native frame, callFromCell's (the translated loop returns for the call).
[[gnu::always_inline]] inline bool VynInterpreter::callProc(int nargs, VynVector* proc) {
    if (proc == nullptr) return returnError(kVynMsgNoBytecode, kVynCtxInterpret);
    // Compiled procedures always have this shape; anything else is refused rather than
    // run on guesses.
    VynVector* description = nullptr;
    VynBuffer* codeBuffer = nullptr;
    if (proc->size() > kVynProcSelf) {
        const VynValue* parts = proc->data();
        if (parts[kVynProcParams].getType() == VVT_VECTOR)
            description = parts[kVynProcParams].asVector();
        codeBuffer = parts[kVynProcCode].asBuffer();
    }
    if (description == nullptr || codeBuffer == nullptr)
        return returnError(kVynMsgMalformedProcedure, kVynCtxInterpret);
    if (nargs < 0 || _sp.current() - nargs < 0) return returnError(kVynMsgStackCorrupted, nullptr);
    if (!checkStackDepth()) return false;

    PayloadHold holdProc(proc);
    PayloadHold holdCode(codeBuffer);
    ValPtr argp;
    if (markPlainArguments(nargs, *description)) {
        argp = ValPtr(_sp.getVector(), _sp.current() - nargs);
    } else {
        argp = _sp;
        argp -= nargs - 1;
        if (!handleCallArguments(nargs, static_cast<int>(description->size()), argp, description))
            return false;
    }

    ++_depth;
    VynProcInfo frame(*this, proc, nargs, argp, _sp, false);
    enterProc(frame);
    LoopState state;
    try {
        // Each loop runs until the call ends or a hook change hands the call to the other.
        while (!(observing() ? runLoop<true>(*codeBuffer, state)
                             : runUnobserved(*codeBuffer, state))) {
        }
    } catch (...) {
        // An allocation outside the handlers (the procedure's translation under the
        // memory cap) fails the call: the frame leaves the chain before it goes, so the
        // caller's frame is never taken for one of its own.
        leaveProc();
        --_depth;
        throw;
    }
    // A cancelled call ends as if it had returned; one stopped by a limit fails.
    if (isCancelled()) state.result = stoppedResult();
    leaveProc();
    --_depth;
    return state.result;
}

bool VynInterpreter::call(int nargs, VynVector* proc) {
    return callProc(nargs, proc);
}

namespace {

// A PayloadHold kept in a cell frame: the payload it counts, or null.
VynRefObject* holdPayload(VynRefObject* p) {
    if (p == nullptr || p->getRefCnt() <= 0) return nullptr;
    p->addRef();
    return p;
}

void releaseHold(VynRefObject*& p) {
    if (p != nullptr) p->release();
    p = nullptr;
}

} // namespace

VynInterpreter::CellFrame* VynInterpreter::enterCellFrame(int nargs, VynVector* proc, int f,
                                                          unsigned code) {
    // Without a depth limit the native stack's guard alone bounds the nesting, which
    // calls without native frames would never reach: those stay native.
    if (_maxDepth == 0 || observing() || _vm.getReferenceInterpreter()) return nullptr;
    if (proc == nullptr || proc->size() <= kVynProcSelf) return nullptr;
    const VynValue* parts = proc->data();
    if (parts[kVynProcParams].getType() != VVT_VECTOR) return nullptr;
    VynVector* description = parts[kVynProcParams].asVector();
    VynBuffer* codeBuffer = parts[kVynProcCode].asBuffer();
    if (description == nullptr || codeBuffer == nullptr) return nullptr;
    auto* tr = static_cast<VynTranslation*>(codeBuffer->attachment());
    if (tr == nullptr || !tr->validFor(*codeBuffer) || tr->cellAt(0) == kVynNoCell) return nullptr;
    if (nargs < 0 || _sp.current() - nargs < 0 || !depthAllowsCall()) return nullptr;
    if (_cellFrames == _cellFrameChunks.size() * kCellFrameChunk) {
        try {
            _cellFrameChunks.push_back(std::make_unique<CellFrame[]>(kCellFrameChunk));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (!markPlainArguments(nargs, *description)) return nullptr;
    CellFrame& cf = cellFrame(_cellFrames++);
    // callFromCell's count on the function and callProc's on its procedure (the same).
    cf.holdFunction = holdPayload(proc);
    cf.holdProc = cf.holdFunction;
    if (cf.holdProc != nullptr) proc->addRef();
    cf.holdCode = holdPayload(codeBuffer);
    ++_depth;
    auto* frame = new (cf.storage)
        VynProcInfo(*this, proc, nargs, ValPtr(_sp.getVector(), _sp.current() - nargs), _sp, false);
    enterProc(*frame);
    cf.state = LoopState{};
    cf.code = codeBuffer;
    tr->addRef();
    cf.tr = tr;
    cf.slot = f;
    cf.callCode = code;
    return &cf;
}

void VynInterpreter::unwindCellFrame(CellFrame& cf) {
    if (cf.tr != nullptr) {
        cf.tr->release();
        cf.tr = nullptr;
    }
    leaveProc();
    --_depth;
    cf.frame().~VynProcInfo();
    releaseHold(cf.holdCode);
    releaseHold(cf.holdProc);
    releaseHold(cf.holdFunction);
    --_cellFrames;
}

bool VynInterpreter::leaveCellFrame(CellFrame& cf) {
    // runUnobserved lets its translation go, then callProc ends the call.
    if (cf.tr != nullptr) {
        cf.tr->release();
        cf.tr = nullptr;
    }
    bool r = cf.state.result;
    if (isCancelled()) r = stoppedResult();
    leaveProc();
    --_depth;
    cf.frame().~VynProcInfo();
    releaseHold(cf.holdCode);
    releaseHold(cf.holdProc);
    // callFromCell's steps after callProc.
    bool threw = false;
    try {
        if (!collapseBody(cf.slot)) r = returnError(kVynMsgStackCorrupted, nullptr);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    releaseHold(cf.holdFunction);
    if (threw) r = outOfMemory();
    --_cellFrames;
    _lastOpCode = cf.callCode;
    if (r && currentStack().size() > kVynMaxStackSlots)
        r = returnError(kVynMsgStackOverflow, nullptr);
    return r;
}

bool VynInterpreter::finishCellFrame(CellFrame& cf, TranslatedExit exit) {
    // What callProc's loop does after runUnobserved left its translated loop so.
    try {
        bool ended = continueUnobserved(*cf.code, cf.state, *cf.tr, exit);
        cf.tr->release();
        cf.tr = nullptr;
        while (!ended)
            ended =
                observing() ? runLoop<true>(*cf.code, cf.state) : runUnobserved(*cf.code, cf.state);
    } catch (const std::bad_alloc&) {
        const unsigned callCode = cf.callCode;
        unwindCellFrame(cf);
        const bool r = outOfMemory();
        _lastOpCode = callCode;
        return r;
    } catch (...) {
        unwindCellFrame(cf);
        throw;
    }
    return leaveCellFrame(cf);
}

bool VynInterpreter::callFromCell(int nargs, VynVector* proc, int f) {
    // What CALL does for a script function, with dispatch's error handling around it.
    bool r = false;
    try {
        // The count the handler's own copy of the function value would hold.
        PayloadHold hold(proc);
        r = callProc(nargs, proc);
        if (!collapseBody(f)) r = returnError(kVynMsgStackCorrupted, nullptr);
    } catch (const std::bad_alloc&) {
        r = outOfMemory();
    }
    // CALL, or the SEND whose method this is.
    _lastOpCode = _cellCall.code;
    if (r && currentStack().size() > kVynMaxStackSlots)
        r = returnError(kVynMsgStackOverflow, nullptr);
    return r;
}

bool VynInterpreter::dispatch(uint8_t op, unsigned& ip, uint32_t operand, LoopState& s) {
    // A reservation beyond the stack's limit would exhaust the heap in one step.
    if (op == static_cast<uint8_t>(VynOpCode::TSPACE) && operand > kVynMaxStackSlots) {
        s.error = !returnError(kVynMsgStackOverflow, nullptr);
        return true;
    }
    bool r = false;
    try {
        r = op < kVynDispatchCount ? (this->*opFuncTable[op])(ip, operand)
                                   : pseudoInstruction(op, ip, operand);
    } catch (const std::bad_alloc&) {
        r = outOfMemory();
    }
    _lastOpCode = op;
    if (op == static_cast<uint8_t>(VynOpCode::RETURN)) {
        s.result = r;
        return false;
    }
    s.error = !r;
    if (!s.error && currentStack().size() > kVynMaxStackSlots)
        s.error = !returnError(kVynMsgStackOverflow, nullptr);
    return true;
}

bool VynInterpreter::fetch(const VynBuffer& code, unsigned& ip, uint8_t& op,
                           uint32_t& operand) const {
    // Natives may replace the buffer's storage, so data and size are read afresh; the
    // unchecked decoder runs only where a whole instruction fits before the end.
    const unsigned char* bytes = code.data();
    uint32_t size = code.size();
    if (bytes != nullptr && ip < size && size - ip >= kMaxInstructionSize) {
        op = vynDecodeAt(bytes, ip, operand);
        return true;
    }
    VynInstruction ins;
    if (!vynDecode(bytes, size, ip, ins)) return false;
    op = ins.code;
    operand = ins.operand;
    ip = ins.next;
    return true;
}

void VynInterpreter::observe(unsigned ip, const unsigned char* code) {
    traceStep(ip, code);
    if (_stepping) _stepping = _vm.dbgWait();
}

inline void VynInterpreter::enterProc(VynProcInfo& frame) {
    frame.savedBase() = _savedExceptions.size();
    frame.setParent(_procInfo);
    _procInfo = &frame;
    if (_tracing || _stepping) tellDebuggerFrame();
}

inline void VynInterpreter::leaveProc() {
    VynProcInfo* frame = _procInfo;
    if (frame == nullptr) return;
    if (_savedExceptions.size() > frame->savedBase()) cutSavedExceptions(frame->savedBase());
    _procInfo = frame->getParent();
    frame->setParent(nullptr);
    if (_tracing || _stepping) tellDebuggerFrame();
}

// The codes from 252 up are handled by the loop itself; every other code above the
// dispatch table is accepted and ignored.
bool VynInterpreter::pseudoInstruction(unsigned code, unsigned& ip, unsigned operand) {
    switch (code) {
    case static_cast<unsigned>(VynOpCode::TRON):
        return _OP_TRON(ip, operand);
    case static_cast<unsigned>(VynOpCode::TROFF):
        return _OP_TROFF(ip, operand);
    case static_cast<unsigned>(VynOpCode::TRSTEP):
        return _OP_TRSTEP(ip, operand);
    case static_cast<unsigned>(VynOpCode::NEWLINE):
        return _OP_NEWLINE(ip, operand);
    default:
        return true;
    }
}

// --- instructions handled here ---------------------------------------------------------------

bool VynInterpreter::_OP_NOP(unsigned&, unsigned) {
    return true;
}

bool VynInterpreter::_OP_TRON(unsigned&, unsigned) {
    if (_debugger == nullptr) return true;
    bool wasObserved = _tracing || _stepping;
    _tracing = true;
    if (!wasObserved) tellDebuggerFrame();
    return true;
}

bool VynInterpreter::_OP_TROFF(unsigned&, unsigned) {
    _tracing = false;
    return true;
}

bool VynInterpreter::_OP_TRSTEP(unsigned&, unsigned) {
    if (_debugger == nullptr) return true;
    bool wasObserved = _tracing || _stepping;
    _stepping = true;
    if (!wasObserved) tellDebuggerFrame();
    return true;
}

bool VynInterpreter::_OP_NEWLINE(unsigned&, unsigned line) {
    const VynValue& top = *_sp;
    if (top.getType() == VVT_STRING || top.getType() == VVT_STRINGREF) {
        if (_procInfo != nullptr) _procInfo->noteLine(static_cast<int32_t>(line));
        _stepping = _vm.notifySourceLineChanged(top.asString(), static_cast<int32_t>(line));
    }
    // The bottom slot is never left, whatever the code says.
    if (_sp.current() > 0) --_sp;
    return true;
}

// --- the tracer ----------------------------------------------------------------------------

void VynInterpreter::setDebugger(VynDebugger* d) {
    if (d == _debugger) return;
    if (_debugger != nullptr) {
        _debugger->setInterpreter(nullptr);
        _debugger->setCurrentProc(nullptr);
        _tracing = false;
    }
    _debugger = d;
    if (d != nullptr) {
        d->setInterpreter(this);
        d->setCurrentProc(nullptr);
        _tracing = d->getTraceOnStart();
    }
}

void VynInterpreter::tellDebuggerFrame() {
    if (_debugger != nullptr) _debugger->setCurrentProc(_procInfo);
}

void VynInterpreter::traceStep(unsigned ip, const unsigned char* code) {
    if (_debugger == nullptr || _procInfo == nullptr) return;
    if (_debugger->getCurrentProc() != _procInfo) _debugger->setCurrentProc(_procInfo);
    // The tracer bounds its reads by the frame's code; code that is no longer the
    // procedure's own (a store replaced element 0) is not shown.
    if (static_cast<unsigned char*>(*_procInfo) != code) return;
    _debugger->traceInstruction(_sp, _procInfo->bp(), _procInfo->fp(), code, ip);
}
