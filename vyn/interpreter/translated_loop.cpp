// The translated loop: runs a procedure's cells (translation.h) with computed goto.
// A sequence cell's body is made from its instruction list in cells.def: the inline
// form of each instruction in order (fast_paths.h), each with its decline conditions.
// Where a single cell's instruction declines, the handler runs it (exactly as the byte
// loop would run it next); where an instruction of a fused cell declines, the ones
// before it have taken effect and the group goes on in its single cells. Slow steps
// are the only place where natives, hooks, destructors and code changes can happen:
// the cancel flag, the hooks and the translation's validity are tested after each of
// them, and the cancel flag on backward jumps.
//
// The loop keeps the stack's top, size and limit, the frame's temporaries and the
// procedure's literals in locals (bounds included), taken again after every slow step
// and written back before one.

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/config.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/fast_paths.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/translation.h"

namespace {

// What the loop keeps in locals while cells run.
struct Regs {
    VynValue* base;
    int32_t top;
    uint32_t size;      // of the stack: slots above it are not in use yet
    uint32_t pushLimit; // a PUSH must stay below it (capacity and the stack's limit)
    VynValue* tmps;     // temporary 0, and how many lie inside the frame and the stack
    uint32_t ntmps;
    const VynValue* lits; // the procedure vector, and its size
    uint32_t nlits;
    VynProcInfo* frame;
    VynVirtualMachine* vm;
    const VynInterpreter* interp;
};

enum class Step : uint8_t { Go, Jump, Decline };

// An instruction's inline form; next is the instruction after it in the cell (NOP at
// the end), which decides the typed PUSH of a declaration and the LIT of a line.
template <VynOpCode Op, VynOpCode Next>
[[gnu::always_inline]] inline Step step(Regs& r, uint32_t x) {
    using enum VynOpCode;
    VynValue& t = r.base[r.top];
    if constexpr (Op == PUSH && Next == TSET) {
        // PUSH !t of a number type (its typed null owns nothing) over a quiet slot.
        const uint32_t slot = static_cast<uint32_t>(r.top) + 1;
        if (!vyn_type::isNumber(x) || slot >= r.pushLimit) return Step::Decline;
        VynValue& v = r.base[slot];
        if (slot < r.size) {
            if (!vynQuietOverwrite(v)) return Step::Decline;
            if (v.getType() >= 128) v.dispose();
        } else {
            r.size = slot + 1;
        }
        v.setExtType(static_cast<uint16_t>(x | (VVF_TYPED << 8)));
        v.setIntPayload(0);
        r.top = static_cast<int32_t>(slot);
        return Step::Go;
    } else if constexpr (Op == PUSH) {
        // Within the capacity (growing the storage, and the stack's limit, are the
        // handler's); the new slot keeps what it held, as ++sp leaves it.
        const uint32_t slot = static_cast<uint32_t>(r.top) + 1;
        if (slot >= r.pushLimit) return Step::Decline;
        if (slot >= r.size) r.size = slot + 1;
        r.top = static_cast<int32_t>(slot);
        return Step::Go;
    } else if constexpr (Op == POP) {
        if (r.top < 2 || !vynQuietOverwrite(t)) return Step::Decline;
        vynDispose(t);
        --r.top;
        return Step::Go;
    } else if constexpr (Op == POPC) {
        return vynFoldIntoLower(r.base, r.top, r.frame->frameTop()) ? Step::Go : Step::Decline;
    } else if constexpr (Op == ADD || Op == SUB || Op == MUL || Op == DIV || Op == REM ||
                         Op == BAND || Op == BOR || Op == XOR || Op == LT || Op == LE ||
                         Op == EQ || Op == NE || Op == GE || Op == GT) {
        if (r.top < 2 || !vynIntBinary(Op, r.base[r.top - 1], t)) return Step::Decline;
        --r.top;
        return Step::Go;
    } else if constexpr (Op == INC || Op == PINC) {
        return vynIntStep(true, t) ? Step::Go : Step::Decline;
    } else if constexpr (Op == DEC || Op == PDEC) {
        return vynIntStep(false, t) ? Step::Go : Step::Decline;
    } else if constexpr (Op == LIT && Next == NEWLINE) {
        return vynLoadLineSource(t, r.lits, r.nlits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == LIT) {
        return vynLoadLiteral(t, r.lits, r.nlits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == NEWLINE) {
        // The line recorded with two stores when nothing listens and the name is the
        // current source's (the handler decides everything else).
        if (r.top < 2 || t.getType() != VVT_STRING ||
            !r.vm->recordSourceLine(t.asString(), static_cast<int32_t>(x), r.interp))
            return Step::Decline;
        r.frame->noteLine(static_cast<int32_t>(x));
        --r.top;
        return Step::Go;
    } else if constexpr (Op == TREF) {
        return vynLoadTemporary(t, r.tmps, r.ntmps, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == AREF) {
        return vynLoadArgument(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == REF) {
        return vynLoadGlobal(t, r.lits, r.nlits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == TSET) {
        return vynStoreTemporary(t, r.tmps, r.ntmps, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == MREF) {
        return vynLoadMember(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == MSET) {
        return vynStoreMember(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == STOS) {
        if (!vynQuietOverwrite(r.frame->tosTmp())) return Step::Decline;
        r.frame->tosTmp() = t;
        return Step::Go;
    } else if constexpr (Op == LDTOS) {
        if (!vynQuietOverwrite(t)) return Step::Decline;
        t = r.frame->tosTmp();
        return Step::Go;
    } else if constexpr (Op == BR) {
        static_assert(Next == NOP, "a jump ends its cell");
        return Step::Jump;
    } else if constexpr (Op == BRT || Op == BRF) {
        static_assert(Next == NOP, "a jump ends its cell");
        if (t.getType() != VVT_INT) return Step::Decline;
        return (t.intPayload() != 0) == (Op == BRT) ? Step::Jump : Step::Go;
    } else {
        static_assert(Op == NOP, "an instruction without an inline form in cells.def");
        return Step::Decline;
    }
}

// A sequence cell's outcome: the index of the declining instruction, or one of these.
constexpr unsigned kDone = 100;
constexpr unsigned kJumped = 101;

template <VynOpCode... Ops>
constexpr VynOpCode firstOf() {
    if constexpr (sizeof...(Ops) == 0)
        return VynOpCode::NOP;
    else
        return [](VynOpCode first, auto...) { return first; }(Ops...);
}

template <unsigned K, VynOpCode Op, VynOpCode... Rest>
[[gnu::always_inline]] inline unsigned runSequence(Regs& r, const uint32_t* x) {
    const Step s = step<Op, firstOf<Rest...>()>(r, x[K]);
    if (s == Step::Decline) return K;
    if constexpr (sizeof...(Rest) == 0)
        return s == Step::Jump ? kJumped : kDone;
    else
        return runSequence<K + 1, Rest...>(r, x);
}

} // namespace

VynInterpreter::TranslatedExit
VynInterpreter::runTranslated(const VynBuffer& code, const VynTranslation& tr, LoopState& s) {
    using enum VynOpCode;
    static const void* const kLabels[] = {
#define VYN_SPECIAL_CELL(name, ...) &&L_##name,
#define VYN_CELL(name, ...) &&L_##name,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
    };
    const VynCell* const cells = tr.cells();
    const VynCell* c = cells + tr.cellAt(s.ip);
    // The last instruction run before the current cell, for the operators that ask
    // (_lastOpCode): the cell before in the sequence, unless the loop landed on this
    // one from a jump, a slow step or the call's start.
    const VynCell* landed = c;
    unsigned landedOp = _lastOpCode;
    VynVector* stk = _sp.getVector();
    Regs r{};
    r.frame = _procInfo;
    r.vm = &_vm;
    r.interp = this;
    r.top = _sp.current();
    // The instruction a slow step runs, and where the cell's own instructions end.
    uint8_t op = 0;
    uint32_t operand = 0;
    uint32_t nextIp = 0;
    unsigned slowIp = 0;
    unsigned declined = 0;
    uint64_t ticks = _ticks;
    if (r.top < 1 || static_cast<uint32_t>(r.top) >= stk->size()) return TranslatedExit::Bridge;

    // The stack, the frame's temporaries and the literals, taken again after a slow step
    // (which may move or resize them) and after a TSPACE.
#define REFRESH()                                                                                  \
    do {                                                                                           \
        r.base = stk->data();                                                                      \
        r.size = stk->size();                                                                      \
        r.pushLimit = std::min<uint32_t>(stk->capacity(), kVynMaxStackSlots);                      \
        VynVector* fv = r.frame->fp().getVector();                                                 \
        const int64_t first = static_cast<int64_t>(r.frame->fp().current()) + 1;                   \
        const int64_t bound =                                                                      \
            fv == nullptr ? 0 : std::min<int64_t>(r.frame->frameTop(), fv->size());               \
        r.tmps = first >= 0 && bound > first ? fv->data() + first : nullptr;                       \
        r.ntmps = r.tmps != nullptr ? static_cast<uint32_t>(bound - first) : 0;                    \
        const VynVector* proc = r.frame->getProc();                                                \
        r.lits = proc != nullptr ? proc->data() : nullptr;                                         \
        r.nlits = proc != nullptr ? proc->size() : 0;                                              \
    } while (0)
    // The stack as the handlers see it.
#define SYNC()                                                                                     \
    do {                                                                                           \
        (void)stk->extendWithinCapacity(r.size);                                                   \
        _sp = ValPtr(stk, r.top);                                                                  \
    } while (0)
#define PREVIOUS_OP() (landed == c ? landedOp : c[-1].lastOp)
        // The instruction budget, counted as the byte loop counts it: a cell runs only when
        // all its instructions fit in what is left, else the byte loop takes the cell.
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        if (ticks <= c->count) goto budget;                                                        \
        ticks -= c->count;                                                                         \
        goto* kLabels[static_cast<unsigned>(c->kind)];                                             \
    } while (0)
#define LEAVE(how)                                                                                 \
    do {                                                                                           \
        _ticks = ticks;                                                                            \
        return TranslatedExit::how;                                                                \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        ++c;                                                                                       \
        DISPATCH();                                                                                \
    } while (0)
#define JUMP() goto jump
        // A single cell's instruction declines: its handler runs it.
#define DECLINE(k)                                                                                 \
    do {                                                                                           \
        declined = (k);                                                                            \
        if (c->alt == kVynNoCell) goto single;                                                     \
        goto fused;                                                                                \
    } while (0)
#define T r.base[r.top]

    REFRESH();
    DISPATCH();

// --- the sequence cells ------------------------------------------------------------------
#define VYN_SPECIAL_CELL(name, ...)
#define VYN_CELL(name, ...)                                                                        \
    L_##name : {                                                                                   \
        const unsigned k = runSequence<0, __VA_ARGS__>(r, c->x);                                   \
        if (k == kDone) NEXT();                                                                    \
        if (k == kJumped) JUMP();                                                                  \
        DECLINE(k);                                                                                \
    }
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL

// --- the special cells -------------------------------------------------------------------
L_SLOW:
    goto single;
L_IGNORE:
    NEXT();
L_END:
    // Running off the code is the byte loop's to count and report.
    ticks += c->count;
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    s.ip = c->offset;
    LEAVE(Bridge);
L_RESUME:
    landedOp = c->lastOp;
    c = cells + c->jump;
    landed = c;
    DISPATCH();
L_PUSHT:
    if (step<PUSH, TSET>(r, c->x[0]) == Step::Decline) DECLINE(0);
    NEXT();

// LIT k; PREF through propertyLoadFromLiteral, which declines with nothing changed.
#define PROPERTY_FROM_LITERAL(k)                                                                   \
    do {                                                                                           \
        if (c->x[k] >= r.nlits) DECLINE(k);                                                        \
        SYNC();                                                                                    \
        if (!propertyLoadFromLiteral(r.lits[c->x[k]])) DECLINE(k);                                 \
        r.top = _sp.current();                                                                     \
    } while (0)
L_PUSH_LIT_PREF:
    if (step<PUSH, NOP>(r, 0) == Step::Decline) DECLINE(0);
    PROPERTY_FROM_LITERAL(1);
    NEXT();
L_LIT_PREF:
    PROPERTY_FROM_LITERAL(0);
    NEXT();
#undef PROPERTY_FROM_LITERAL

L_RETURN : {
    // Nothing to restore and the result already of the declared type: the handler would
    // only say so.
    VynProcInfo& frame = *r.frame;
    if (frame.hasExceptionSlot() && frame.exceptionSlot().getType() != VVT_NULL) DECLINE(0);
    const uint32_t t = c->x[0];
    if (t != 0 && (t == VVT_STRONGOBJECT || T.getType() != t)) DECLINE(0);
    _lastOpCode = c->lastOp;
    SYNC();
    s.result = true;
    s.ip = c->next;
    LEAVE(Ended);
}
L_TSPACE : {
    // The prologue's reservation: every slot it opens gives up nothing that could die.
    const uint32_t n = c->x[0];
    if (n > kVynMaxStackSlots || static_cast<uint64_t>(r.top) + n >= r.pushLimit) DECLINE(0);
    for (uint32_t i = 1; i <= n; ++i)
        if (r.top + i < r.size && !vynQuietOverwrite(r.base[r.top + i])) DECLINE(0);
    for (uint32_t i = 0; i < n; ++i) {
        ++r.top;
        if (static_cast<uint32_t>(r.top) >= r.size) r.size = static_cast<uint32_t>(r.top) + 1;
        vynDispose(T);
    }
    r.frame->frameTop() += static_cast<int>(n);
    (void)stk->extendWithinCapacity(r.size);
    REFRESH();
    NEXT();
}

// --- the ways out of the cells -------------------------------------------------------------
jump : {
    const uint32_t target = c->jump;
    if (target == kVynNoCell) {
        // Into the middle of an instruction: the byte loop decides what that means.
        _lastOpCode = c->lastOp;
        SYNC();
        s.ip = c->x[c->count - 1];
        LEAVE(Bridge);
    }
    const VynCell* to = cells + target;
    const bool backward = to->offset <= c->offset;
    landedOp = c->lastOp;
    c = to;
    landed = c;
    if (backward && isCancelled()) {
        _lastOpCode = landedOp;
        SYNC();
        s.ip = c->offset;
        LEAVE(Ended);
    }
    DISPATCH();
}

budget:
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    s.ip = c->offset;
    LEAVE(Bridge);

fused : {
    // Instruction `declined` of the group runs in its single cell, after the ones before
    // it; the instructions from it on have not been counted.
    ticks += c->count - declined;
    const VynCell* alt = cells + c->alt + declined;
    if (declined == 0) {
        landedOp = PREVIOUS_OP();
        landed = alt;
    }
    c = alt;
    DISPATCH();
}

single:
    op = c->op;
    operand = c->x[0];
    nextIp = c->next;
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    slowIp = nextIp;
    s.error = false;
    _ticks = ticks;
    {
        const bool more = dispatch(op, slowIp, operand, s);
        ticks = _ticks;
        if (!more) {
            s.ip = slowIp;
            LEAVE(Ended);
        }
    }
    // After a slow step that did not end the call (s.error says whether it failed).
    {
        unsigned ip = slowIp;
        s.ip = ip;
        if (observing()) LEAVE(Observe);
        if (isCancelled()) LEAVE(Ended);
        if (s.error) {
            bool raised = true;
            // Unwinding releases values, whose destructors run script code.
            _ticks = ticks;
            const bool handled = processException(ip, raised);
            ticks = _ticks;
            if (!handled) {
                s.error = false;
                s.result = false;
                LEAVE(Ended);
            }
            s.error = raised;
            s.ip = ip;
            // Giving up the cut values may have run destructors.
            if (isCancelled()) LEAVE(Ended);
        }
        if (!tr.validFor(code)) LEAVE(Stale);
        stk = _sp.getVector();
        r.top = _sp.current();
        if (r.top < 1 || static_cast<uint32_t>(r.top) >= stk->size()) LEAVE(Bridge);
        const uint32_t at = tr.cellAt(ip);
        if (at == kVynNoCell) LEAVE(Bridge);
        REFRESH();
        c = cells + at;
        landed = c;
        landedOp = _lastOpCode;
        DISPATCH();
    }
#undef T
#undef DECLINE
#undef JUMP
#undef NEXT
#undef DISPATCH
#undef LEAVE
#undef PREVIOUS_OP
#undef SYNC
#undef REFRESH
}
