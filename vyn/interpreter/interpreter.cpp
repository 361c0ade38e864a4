// The interpreter loop, its frames and the pseudo-instructions. Instruction semantics
// live in the files by topic named in interpreter.h.

#include "vyn/interpreter/interpreter.h"

#include <algorithm>
#include <array>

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

VynProcInfo::~VynProcInfo() {
    while (popErrorHandler()) {
    }
    delete _parent;
}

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

bool VynInterpreter::checkStackDepth() {
    bool overflow =
        _stackLimit != 0 ? vynCurrentStackAddress() < _stackLimit : _depth >= kVynFallbackCallDepth;
    if (_maxDepth != 0 && _depth >= _maxDepth) overflow = true;
    if (!overflow) return true;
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

// --- the plain loop's inline instructions --------------------------------------------

namespace {

// The instruction at ip is NEWLINE (escape 0xC0, low bits 0x3F).
bool newlineAt(const uint8_t* bytes, uint32_t size, unsigned ip) {
    return ip + 1 < size && bytes[ip] == kVynEscapeMask &&
           (bytes[ip + 1] & kVynCodeMask) == kVynCodeMask;
}

} // namespace

// LIT, REF, AREF and TREF into t, as their handlers load (a literal of an owning type
// only as the source name of a NEWLINE at next); false when the handler must run.
[[gnu::always_inline]] inline bool VynInterpreter::fastLoad(uint8_t op, uint32_t operand,
                                                            VynValue& t, VynProcInfo& frame,
                                                            const uint8_t* bytes, uint32_t size,
                                                            unsigned next) {
    if (!vynQuietOverwrite(t)) return false;
    const VynValue* source = nullptr;
    switch (static_cast<VynOpCode>(op)) {
    case VynOpCode::LIT: {
        const VynVector* proc = frame.getProc();
        if (proc == nullptr || operand >= proc->size()) return false;
        const VynValue& literal = (*proc)[operand];
        if (!literal.isRefCounted()) {
            t = literal;
            return true;
        }
        // The source name of line information is only read by NEWLINE: sharing it
        // instead of cloning it keeps the line bookkeeping off the heap.
        if (literal.getType() != VVT_STRING || !newlineAt(bytes, size, next)) return false;
        t = literal;
        t.setFlags(literal.getFlags());
        return true;
    }
    case VynOpCode::REF: {
        const VynVector* proc = frame.getProc();
        if (proc == nullptr || operand >= proc->size()) return false;
        const VynDictionaryEntry* e = (*proc)[operand].asVar();
        if (e == nullptr) return false;
        source = &e->getValue();
        break;
    }
    case VynOpCode::AREF:
        if (operand >= static_cast<unsigned>(frame.getNargs())) return false;
        source = &frame.bp()[static_cast<int>(operand) + 1];
        break;
    case VynOpCode::TREF: {
        const VynVector* temps = frame.fp().getVector();
        const int64_t slot = static_cast<int64_t>(frame.fp().current()) + 1 + operand;
        if (operand >= static_cast<unsigned>(INT32_MAX) || slot < 0 || slot >= frame.frameTop() ||
            temps == nullptr || slot >= static_cast<int64_t>(temps->size()))
            return false;
        source = &frame.fp()[static_cast<int>(operand) + 1];
        break;
    }
    default:
        return false;
    }
    t.setFlags(0);
    t = *source;
    return true;
}

// Int arithmetic and comparisons, jumps on ints, loads and stores of numbers and the
// slot instructions, each exactly as its handler does it; anything else, and every
// case a handler would report, is declined.
[[gnu::always_inline]] inline bool VynInterpreter::fastStep(uint8_t& op, unsigned& ip,
                                                            uint32_t operand, const uint8_t* bytes,
                                                            uint32_t size) {
    VynVector& stack = *_sp.getVector();
    const int32_t top = _sp.current();
    if (top < 1 || static_cast<uint32_t>(top) >= stack.size()) return false;
    VynValue& t = stack.data()[top];
    VynProcInfo& frame = *_procInfo;
    switch (static_cast<VynOpCode>(op)) {
    case VynOpCode::NOP:
    case VynOpCode::SWITCH:
        return true;
    case VynOpCode::BR:
        ip = operand;
        return true;
    case VynOpCode::BRF:
    case VynOpCode::BRT:
        if (t.getType() != VVT_INT) return false;
        if ((t.intPayload() != 0) == (op == static_cast<uint8_t>(VynOpCode::BRT))) ip = operand;
        return true;
    case VynOpCode::PUSH:
        // Growing past the capacity, and the stack's limit, are left to the handler.
        if (operand != 0 || static_cast<uint32_t>(top) + 1 >= stack.capacity() ||
            static_cast<uint32_t>(top) + 1 >= kVynMaxStackSlots)
            return false;
        ++_sp;
        // A load into the new slot nearly always follows: it runs in the same round.
        if (ip + 1 < size && (bytes[ip] >> 6) == 1) {
            const uint8_t next = bytes[ip] & kVynCodeMask;
            unsigned after = ip + 2;
            if ((next == static_cast<uint8_t>(VynOpCode::LIT) ||
                 next == static_cast<uint8_t>(VynOpCode::TREF) ||
                 next == static_cast<uint8_t>(VynOpCode::AREF) ||
                 next == static_cast<uint8_t>(VynOpCode::REF)) &&
                fastLoad(next, bytes[ip + 1], stack.data()[top + 1], frame, bytes, size, after)) {
                ip = after;
                op = next;
            }
        }
        return true;
    case VynOpCode::POP:
        if (!vynQuietOverwrite(t)) return false;
        t.dispose();
        --_sp;
        return true;
    case VynOpCode::POPC:
        if (top <= frame.frameTop()) return true;
        if (!vynQuietOverwrite(stack.data()[top - 1]) || !vynQuietOverwrite(t)) return false;
        stack.data()[top - 1] = t;
        t.dispose();
        --_sp;
        return true;
    case VynOpCode::ADD:
    case VynOpCode::SUB:
    case VynOpCode::MUL:
    case VynOpCode::DIV:
    case VynOpCode::REM:
    case VynOpCode::BAND:
    case VynOpCode::BOR:
    case VynOpCode::XOR:
    case VynOpCode::LT:
    case VynOpCode::LE:
    case VynOpCode::EQ:
    case VynOpCode::NE:
    case VynOpCode::GE:
    case VynOpCode::GT:
        if (!vynIntBinary(static_cast<VynOpCode>(op), stack.data()[top - 1], t)) return false;
        --_sp;
        // A comparison nearly always feeds the conditional jump that follows (written in
        // its four-byte form): it runs in the same round.
        if (op >= static_cast<uint8_t>(VynOpCode::LT) && ip < size && size - ip >= 5 &&
            (bytes[ip] == (0xC0 | static_cast<uint8_t>(VynOpCode::BRT)) ||
             bytes[ip] == (0xC0 | static_cast<uint8_t>(VynOpCode::BRF)))) {
            const bool jumpIfTrue = bytes[ip] == (0xC0 | static_cast<uint8_t>(VynOpCode::BRT));
            const uint32_t target = static_cast<uint32_t>(bytes[ip + 1]) |
                                    static_cast<uint32_t>(bytes[ip + 2]) << 8 |
                                    static_cast<uint32_t>(bytes[ip + 3]) << 16 |
                                    static_cast<uint32_t>(bytes[ip + 4]) << 24;
            op = bytes[ip] & kVynCodeMask;
            ip = (stack.data()[top - 1].intPayload() != 0) == jumpIfTrue ? target : ip + 5;
        }
        return true;
    case VynOpCode::INC:
    case VynOpCode::PINC:
        return vynIntStep(true, t);
    case VynOpCode::DEC:
    case VynOpCode::PDEC:
        return vynIntStep(false, t);
    case VynOpCode::LIT: {
        if (fastLoad(op, operand, t, frame, bytes, size, ip)) return true;
        // A property name read by the PREF that follows.
        const VynVector* proc = frame.getProc();
        if (proc == nullptr || operand >= proc->size() || !vynQuietOverwrite(t)) return false;
        if (ip < size && bytes[ip] == static_cast<uint8_t>(VynOpCode::PREF) &&
            propertyLoadFromLiteral((*proc)[operand])) {
            ip += 1;
            op = static_cast<uint8_t>(VynOpCode::PREF);
            return true;
        }
        return false;
    }
    case VynOpCode::REF:
    case VynOpCode::AREF:
        return fastLoad(op, operand, t, frame, bytes, size, ip);
    case VynOpCode::TREF:
        return fastLoad(op, operand, t, frame, bytes, size, ip);
    case VynOpCode::TSET: {
        const VynVector* temps = frame.fp().getVector();
        const int64_t slot = static_cast<int64_t>(frame.fp().current()) + 1 + operand;
        if (operand >= static_cast<unsigned>(INT32_MAX) || slot < 0 || slot >= frame.frameTop() ||
            temps == nullptr || slot >= static_cast<int64_t>(temps->size()))
            return false;
        VynValue& tmp = frame.fp()[static_cast<int>(operand) + 1];
        // A store of the same number type is a plain copy; conversions are the handler's.
        if (tmp.getType() != t.getType() || !t.isNumber()) return false;
        tmp = t;
        return true;
    }
    case VynOpCode::MREF:
    case VynOpCode::MSET: {
        // The current object is argument 0; every case the handler reports is declined.
        if (frame.getNargs() < 1) return false;
        const VynValue& self = frame.bp()[1];
        const unsigned selfType = self.getType();
        if (selfType != VVT_OBJECT && selfType != VVT_OBJECTREF && selfType != VVT_STRONGOBJECT)
            return false;
        const VynObject* obj = self.asObject();
        VynVector* data = obj != nullptr ? obj->getMemberData() : nullptr;
        if (data == nullptr || operand >= data->size()) return false;
        VynValue& member = (*data)[operand];
        if (op == static_cast<uint8_t>(VynOpCode::MSET)) {
            if (member.getType() != t.getType() || !t.isNumber()) return false;
            member = t;
            return true;
        }
        if (!vynQuietOverwrite(t)) return false;
        t.setFlags(0);
        t = member;
        return true;
    }
    case VynOpCode::STOS:
        if (!vynQuietOverwrite(frame.tosTmp())) return false;
        frame.tosTmp() = t;
        return true;
    case VynOpCode::LDTOS:
        if (!vynQuietOverwrite(t)) return false;
        t = frame.tosTmp();
        return true;
    default:
        return false;
    }
}

// The observed loop: break polling, tracing and stepping around every instruction.
template <> bool VynInterpreter::runLoop<true>(const VynBuffer& code, LoopState& s) {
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

// The plain loop: the cancel flag is its only per-instruction test. Instructions that
// can change the hooks go through dispatch(), after which the loop hands over when
// observing() turned on.
template <> bool VynInterpreter::runLoop<false>(const VynBuffer& code, LoopState& s) {
    // Natives may replace the buffer's storage: re-read after every handler call.
    const uint8_t* bytes = code.data();
    uint32_t size = bytes != nullptr ? code.size() : 0;
    // Below this offset a whole instruction fits before the end: no further checks.
    uint32_t fastEnd = size >= kMaxInstructionSize ? size - kMaxInstructionSize + 1 : 0;
    // Locals whose address is never taken stay in registers; the handlers get copies.
    unsigned ip = s.ip;
    bool error = s.error;
    bool ended = true;
    // The budget is counted in a register and handed back around every handler call.
    uint64_t ticks = _ticks;
    while (!isCancelled()) {
        if (error) {
            unsigned handlerIp = ip;
            bool raised = error;
            // Unwinding releases values, whose destructors run script code.
            _ticks = ticks;
            const bool handled = processException(handlerIp, raised);
            ticks = _ticks;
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
            // A whole instruction fits before the end: no further checks.
            const uint8_t b = bytes[ip];
            op = b & kVynCodeMask;
            const unsigned selector = b >> 6;
            if (selector == 0) {
                ip += 1;
            } else if (selector == 1 && op != 0) {
                operand = bytes[ip + 1];
                ip += 2;
            } else {
                op = vynDecodeAt(bytes, ip, operand);
            }
        } else if (ip < size && (bytes[ip] >> 6) == 0) {
            // Near the end (a closing RETURN): the short forms, checked against the size.
            op = bytes[ip] & kVynCodeMask;
            ip += 1;
        } else if (size - ip >= 2 && ip < size && (bytes[ip] >> 6) == 1 &&
                   (bytes[ip] & kVynCodeMask) != 0) {
            op = bytes[ip] & kVynCodeMask;
            operand = bytes[ip + 1];
            ip += 2;
        } else {
            unsigned next = ip;
            uint8_t fetched = 0;
            uint32_t fetchedOperand = 0;
            if (!fetch(code, next, fetched, fetchedOperand)) {
                error = !returnError(kVynMsgCodeOffsetOutOfRange, kVynCtxInterpret);
                continue;
            }
            ip = next;
            op = fetched;
            operand = fetchedOperand;
        }
        if (fastStep(op, ip, operand, bytes, size)) {
            _lastOpCode = op;
            continue;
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
    }
    _ticks = ticks;
    s.ip = ip;
    s.error = error;
    return ended;
}

bool VynInterpreter::call(int nargs, VynVector* proc) {
    if (proc == nullptr) return returnError(kVynMsgNoBytecode, kVynCtxInterpret);
    // Compiled procedures always have this shape; anything else is refused rather than
    // run on guesses.
    VynProcView view(proc);
    VynVector* description =
        proc->size() > kVynProcSelf ? (*proc)[kVynProcParams].asVector() : nullptr;
    VynBuffer* codeBuffer = view.getCodeBuffer();
    if (description == nullptr || codeBuffer == nullptr ||
        (*proc)[kVynProcParams].getType() != VVT_VECTOR)
        return returnError(kVynMsgMalformedProcedure, kVynCtxInterpret);
    if (nargs < 0 || _sp.current() - nargs < 0) return returnError(kVynMsgStackCorrupted, nullptr);
    if (!checkStackDepth()) return false;

    PayloadHold holdProc(proc);
    PayloadHold holdCode(codeBuffer);
    ValPtr argp = _sp;
    argp -= nargs - 1;
    if (!handleCallArguments(nargs, static_cast<int>(description->size()), argp, description))
        return false;

    ++_depth;
    VynProcInfo frame(*this, proc, nargs, argp, _sp, false);
    enterProc(frame);
    LoopState state;
    // Each loop runs until the call ends or a hook change hands the call to the other.
    while (
        !(observing() ? runLoop<true>(*codeBuffer, state) : runLoop<false>(*codeBuffer, state))) {
    }
    // A cancelled call ends as if it had returned; one stopped by a limit fails.
    if (isCancelled()) state.result = stoppedResult();
    leaveProc();
    --_depth;
    return state.result;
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

void VynInterpreter::enterProc(VynProcInfo& frame) {
    frame.savedBase() = _savedExceptions.size();
    frame.setParent(_procInfo);
    _procInfo = &frame;
    if (_tracing || _stepping) tellDebuggerFrame();
}

void VynInterpreter::leaveProc() {
    VynProcInfo* frame = _procInfo;
    if (frame == nullptr) return;
    cutSavedExceptions(frame->savedBase());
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
        const VynString* s = top.asString();
        const VynChar* text = s != nullptr ? s->c_str() : u"";
        if (_procInfo != nullptr) _procInfo->noteLine(static_cast<int32_t>(line));
        _stepping = _vm.notifySourceLineChanged(text, static_cast<int32_t>(line));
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
