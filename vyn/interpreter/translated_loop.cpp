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
    VynValue* sp;         // the top slot
    VynValue* low;        // the stack's third slot: below it, nothing is popped inline
    VynValue* end;        // the slot after the last in use (the stack's size)
    VynValue* limit;      // a PUSH needs sp below it (the capacity and the stack's limit)
    VynValue* fence;      // the lower of end and limit + 1: a PUSH to below it needs nothing more
    VynValue* tmps;       // temporary 0
    VynValue* frameEnd;   // the slot after the last temporary (null without temporaries)
    const VynValue* lits; // the procedure vector
    VynProcInfo* frame;
    VynVirtualMachine* vm;
    const VynInterpreter* interp;
    // The names a NEWLINE records by identity (takeLineSources).
    const void* lineSource;
    const void* otherLineSource;
    VynValue* base() const { return low - 2; }
    VYN_FAST_PATH bool isLineSource(const void* name) const {
        return name == lineSource || name == otherLineSource;
    }
};

// Where no name is recorded by identity, a pointer that no string has.
const char kNoLineSource = 0;

// The machine's quietLineSources, kNoLineSource for null.
struct LineSources {
    const void* name;
    const void* other;
};
VYN_FAST_PATH LineSources lineSourcesOf(const VynVirtualMachine& vm, const VynInterpreter* interp) {
    const VynVirtualMachine::QuietLineSources names = vm.quietLineSources(interp);
    return {names.name != nullptr ? static_cast<const void*>(names.name) : &kNoLineSource,
            names.other != nullptr ? static_cast<const void*>(names.other) : &kNoLineSource};
}
VYN_FAST_PATH void takeLineSources(Regs& r) {
    const LineSources names = lineSourcesOf(*r.vm, r.interp);
    r.lineSource = names.name;
    r.otherLineSource = names.other;
}

// NEWLINE of another name than those: the machine decides, and may keep the name as one
// of the current source's from now on (the names given back). Nothing of the loop's
// registers is handed over, so that they stay in registers.
struct LineRecord {
    bool recorded;
    LineSources names;
};
VYN_SLOW_PATH LineRecord recordLineOf(VynVirtualMachine* vm, const VynInterpreter* interp,
                                      VynString* name, int32_t line) {
    const bool recorded = vm->recordSourceLine(name, line, interp);
    return {recorded, lineSourcesOf(*vm, interp)};
}

// The lower of end and limit + 1 (no std::min: its reference to a temporary costs a
// stack slot of its own at every PUSH in the sanitizer build).
VYN_FAST_PATH VynValue* fenceOf(const Regs& r) {
    return r.end < r.limit + 1 ? r.end : r.limit + 1;
}

enum class Step : uint8_t { Go, Jump, Decline };

// An instruction's inline form; next is the instruction after it in the cell (NOP at
// the end), which decides the typed PUSH of a declaration and the LIT of a line. Depth
// is how many slots the cell's instructions before it have pushed (less those they
// popped): the loop keeps the top at the stack's second slot or above, so at a depth
// of 1 or more the top lies above the second slot and can be popped.
template <VynOpCode Op, VynOpCode Next, int Depth> VYN_FAST_PATH Step step(Regs& r, uint32_t x) {
    constexpr bool poppable = Depth >= 1;
    using enum VynOpCode;
    VynValue& t = *r.sp;
    if constexpr (Op == PUSH && Next == TSET) {
        // PUSH !t of a number type (its typed null owns nothing) over a quiet slot.
        if (!vyn_type::isNumber(x)) return Step::Decline;
        VynValue* n = r.sp + 1;
        if (n >= r.fence) {
            if (r.sp >= r.limit) return Step::Decline;
            // A slot at the end within the limit (n <= limit): the new end is the lower
            // of end and limit + 1.
            r.end = n + 1;
            r.fence = r.end;
        } else {
            if (!vynQuietOverwrite(*n)) return Step::Decline;
            if (n->getType() >= 128) n->dispose();
        }
        n->setExtType(static_cast<uint16_t>(x | (VVF_TYPED << 8)));
        n->setIntPayload(0);
        r.sp = n;
        return Step::Go;
    } else if constexpr (Op == PUSH) {
        // Within the capacity (growing the storage, and the stack's limit, are the
        // handler's); the new slot keeps what it held, as ++sp leaves it.
        VynValue* n = r.sp + 1;
        if (n >= r.fence) {
            if (r.sp >= r.limit) return Step::Decline;
            // A slot at the end within the limit (n <= limit): the new end is the lower
            // of end and limit + 1.
            r.end = n + 1;
            r.fence = r.end;
        }
        r.sp = n;
        return Step::Go;
    } else if constexpr (Op == POP) {
        if ((!poppable && r.sp < r.low) || !vynQuietOverwrite(t)) return Step::Decline;
        vynDispose(t);
        --r.sp;
        return Step::Go;
    } else if constexpr (Op == POPC) {
        return vynFoldIntoLower(r.base(), r.sp, r.frame->frameTop()) ? Step::Go : Step::Decline;
    } else if constexpr (Op == ADD || Op == SUB || Op == MUL || Op == DIV || Op == REM ||
                         Op == BAND || Op == BOR || Op == XOR || Op == LT || Op == LE || Op == EQ ||
                         Op == NE || Op == GE || Op == GT) {
        if (!poppable && r.sp < r.low) return Step::Decline;
        if (!vynIntBinary(Op, r.sp[-1], t) && !vynNumberBinary(Op, r.sp[-1], t))
            return Step::Decline;
        --r.sp;
        return Step::Go;
    } else if constexpr (Op == VREF) {
        if ((!poppable && r.sp < r.low) || !vynLoadElement(r.sp[-1], t)) return Step::Decline;
        --r.sp;
        return Step::Go;
    } else if constexpr (Op == VSET) {
        // Two slots popped: the top lies above the third slot after two pushes.
        if ((Depth < 2 && r.sp <= r.low) || !vynStoreElement(r.sp[-2], r.sp[-1], t))
            return Step::Decline;
        r.sp -= 2;
        return Step::Go;
    } else if constexpr (Op == INC || Op == PINC) {
        return vynIntStep(true, t) ? Step::Go : Step::Decline;
    } else if constexpr (Op == DEC || Op == PDEC) {
        return vynIntStep(false, t) ? Step::Go : Step::Decline;
    } else if constexpr (Op == LIT && Next == NEWLINE) {
        return vynLoadLineSource(t, r.lits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == LIT) {
        return vynLoadLiteral(t, r.lits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == NEWLINE) {
        // The line recorded with two stores when nothing listens and the name is the
        // current source's, known by identity (the handler decides everything else).
        if ((!poppable && r.sp < r.low) || t.getType() != VVT_STRING) return Step::Decline;
        const auto line = static_cast<int32_t>(x);
        if (r.isLineSource(t.ptr())) {
            r.vm->recordQuietLine(line);
        } else {
            const LineRecord record =
                recordLineOf(r.vm, r.interp, static_cast<VynString*>(t.ptr()), line);
            r.lineSource = record.names.name;
            r.otherLineSource = record.names.other;
            if (!record.recorded) return Step::Decline;
        }
        r.frame->noteLine(line);
        --r.sp;
        return Step::Go;
    } else if constexpr (Op == TREF) {
        return vynLoadTemporary(t, r.tmps, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == AREF) {
        return vynLoadArgument(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == REF) {
        return vynLoadGlobal(t, r.lits, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == TSET) {
        return vynStoreTemporary(t, r.tmps, x, *r.vm) ? Step::Go : Step::Decline;
    } else if constexpr (Op == MREF) {
        return vynLoadMember(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == MSET) {
        return vynStoreMember(t, *r.frame, x) ? Step::Go : Step::Decline;
    } else if constexpr (Op == STOS) {
        if (!vynQuietOverwrite(r.frame->tosTmp())) return Step::Decline;
        vynCopy(r.frame->tosTmp(), t);
        return Step::Go;
    } else if constexpr (Op == LDTOS) {
        if (!vynQuietOverwrite(t)) return Step::Decline;
        vynCopy(t, r.frame->tosTmp());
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

// The operators vynLongBinary works out.
constexpr bool isLongOperator(uint8_t code) {
    using enum VynOpCode;
    switch (static_cast<VynOpCode>(code)) {
    case ADD:
    case SUB:
    case MUL:
    case DIV:
    case REM:
    case BAND:
    case BOR:
    case XOR:
        return true;
    default:
        return false;
    }
}

template <class... Ops> constexpr unsigned countOf(Ops...) {
    return sizeof...(Ops);
}

// A sequence cell's outcome: the index of the declining instruction, or one of these.
constexpr unsigned kDone = 100;
constexpr unsigned kJumped = 101;

template <VynOpCode... Ops> constexpr VynOpCode firstOf() {
    if constexpr (sizeof...(Ops) == 0)
        return VynOpCode::NOP;
    else
        return [](VynOpCode first, auto...) { return first; }(Ops...);
}

// How an instruction moves the top, at least: +1, -1 or 0 (POPC pops one or none).
constexpr int depthChange(VynOpCode op) {
    using enum VynOpCode;
    switch (op) {
    case PUSH:
        return 1;
    case POP:
    case ADD:
    case SUB:
    case MUL:
    case DIV:
    case REM:
    case BAND:
    case BOR:
    case XOR:
    case LT:
    case LE:
    case EQ:
    case NE:
    case GE:
    case GT:
    case NEWLINE:
    case POPC:
    case VREF:
        return -1;
    case VSET:
        return -2;
    default:
        return 0;
    }
}

template <unsigned K, int Depth, VynOpCode Op, VynOpCode... Rest>
VYN_FAST_PATH unsigned runSequence(Regs& r, const uint32_t* x);

// A statement's line and the load and PUSH; load after it, at K: PUSH; LIT name;
// NEWLINE; L1; PUSH; L2 (L1 and L2 a TREF or a LIT). The second PUSH reopens the slot
// that held the name, and L2 overwrites it: where that slot owns nothing and lies
// above the temporaries, the name is not copied into it and L2 leaves there what it
// would leave over the name (the name's count given up again, its flags kept by a
// LIT). Where an instruction before L2 declines, or L2 is no such overwrite, the name
// is first put in place as the LIT would have put it.
template <VynOpCode Op, VynOpCode... Rest> constexpr bool startsLinePrefix() {
    using enum VynOpCode;
    if constexpr (Op != PUSH || sizeof...(Rest) < 5) {
        return false;
    } else {
        constexpr VynOpCode ops[] = {Rest...};
        return ops[0] == LIT && ops[1] == NEWLINE && (ops[2] == TREF || ops[2] == LIT) &&
               ops[3] == PUSH && (ops[4] == TREF || ops[4] == LIT);
    }
}

template <unsigned K, int Depth, VynOpCode Lit, VynOpCode Newline, VynOpCode L1, VynOpCode Push,
          VynOpCode L2, VynOpCode... Tail>
VYN_FAST_PATH unsigned runLinePrefix(Regs& r, const uint32_t* x) {
    using enum VynOpCode;
    if (step<PUSH, LIT, Depth>(r, 0) == Step::Decline) return K;
    VynValue& slot = *r.sp;
    const VynValue& name = r.lits[x[K + 1]];
    if (name.getType() != VVT_STRING || !r.isLineSource(name.ptr()) || slot.getType() >= 128 ||
        &slot < r.frameEnd)
        return runSequence<K + 1, Depth + 1, LIT, NEWLINE, L1, PUSH, L2, Tail...>(r, x);
    // What the LIT leaves: the name's bits, and a count of it.
    const auto place = [&] {
        static_cast<VynRefObject*>(name.ptr())->addRef();
        VynValue::rawcopy(slot, name);
    };
    // NEWLINE of the name, the current source's.
    r.vm->recordQuietLine(static_cast<int32_t>(x[K + 2]));
    r.frame->noteLine(static_cast<int32_t>(x[K + 2]));
    --r.sp;
    if (step<L1, PUSH, Depth>(r, x[K + 3]) == Step::Decline) {
        place();
        return K + 3;
    }
    if (step<PUSH, L2, Depth>(r, 0) == Step::Decline) {
        place();
        return K + 4;
    }
    // L2 over the name: the name gives up the count it took, and the slot takes the
    // value with the name's flags (LIT) or none (TREF).
    const VynValue& src = L2 == LIT ? r.lits[x[K + 5]] : r.tmps[x[K + 5]];
    if (src.isRefCounted()) {
        place();
        return runSequence<K + 5, Depth + 1, L2, Tail...>(r, x);
    }
    VynValue::rawcopy(slot, src);
    slot.setFlags(L2 == LIT ? name.getFlags() : 0);
    if constexpr (sizeof...(Tail) == 0)
        return kDone;
    else
        return runSequence<K + 6, Depth + 1, Tail...>(r, x);
}

template <unsigned K, int Depth, VynOpCode Op, VynOpCode... Rest>
VYN_FAST_PATH unsigned runSequence(Regs& r, const uint32_t* x) {
    if constexpr (startsLinePrefix<Op, Rest...>()) {
        return runLinePrefix<K, Depth, Rest...>(r, x);
    } else {
        const Step s = step<Op, firstOf<Rest...>(), Depth>(r, x[K]);
        if (s == Step::Decline) return K;
        if constexpr (sizeof...(Rest) == 0)
            return s == Step::Jump ? kJumped : kDone;
        else
            return runSequence<K + 1, Depth + depthChange(Op), Rest...>(r, x);
    }
}

// What the LIT of a shared name literal (vynLoadLineSource) leaves in t, inline where t
// owns nothing, holds another string that stays alive (an earlier name) or holds the
// literal already; false, with nothing changed, for the rest.
VYN_FAST_PATH bool shareNameLiteral(VynValue& t, const VynValue& literal) {
    void* text = literal.ptr();
    if (literal.getType() != VVT_STRING || text == nullptr) return false;
    const unsigned tt = t.getType();
    if (tt == VVT_STRING && t.ptr() == text) return t.getFlags() == literal.getFlags();
    if (tt >= 128 && (tt != VVT_STRING || t.ptr() == nullptr ||
                      static_cast<const VynRefObject*>(t.ptr())->getRefCnt() < 2))
        return false;
    if (tt < 128 && t.ptr() == text) return false;
    static_cast<VynRefObject*>(text)->addRef();
    if (tt >= 128) vynDropCount(t.ptr());
    VynValue::rawcopy(t, literal);
    return true;
}

// LIT name; PREF of a plain object whose data member the site knows, with the
// procedure's literals proven in range and the top above the stack's second slot:
// what propertyLoadFromLiteral does, inline. The name's slot takes the literal itself
// (LIT's copy, less the clone; after an earlier round it holds it already), the
// object's slot the member's value. False, with nothing changed, for anything else.
VYN_FAST_PATH bool knownPropertyFromLiteral(Regs& r, const VynMemberSite& site, uint32_t n) {
    VynValue& slot = *r.sp;
    VynValue& target = r.sp[-1];
    if (target.getType() != VVT_OBJECT || site.index < 0 || !vynQuietOverwrite(target))
        return false;
    const auto* obj = static_cast<const VynObject*>(target.ptr());
    const VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    const VynValue& name = r.lits[n];
    if (cls == nullptr || name.getType() != VVT_STRING || name.ptr() == nullptr ||
        site.find(cls, r.lits[kVynProcClass].asClass(), *name.asString()) == nullptr)
        return false;
    const VynVector& data = *obj->getMemberData();
    const auto index = static_cast<unsigned>(site.index);
    if (index >= data.size()) return false;
    if (!shareNameLiteral(slot, name) && !vynLoadLineSource(slot, r.lits, n)) return false;
    target.setFlags(0);
    vynOverwrite(target, data[index]);
    --r.sp;
    return true;
}

// The script method a site knows for SEND n, with its receiver a plain object and its
// designator a name whose slot does not hold the name's last count (what prepareSend
// finds), or null.
VYN_FAST_PATH VynVector* knownMethod(const Regs& r, const VynMemberSite& site, uint32_t n) {
    if (n < 1 || static_cast<int64_t>(n) > r.sp - r.base()) return nullptr;
    const VynValue& receiver = *(r.sp - static_cast<int64_t>(n));
    const VynValue& designator = (&receiver)[1];
    if (receiver.getType() != VVT_OBJECT || designator.getType() != VVT_STRING ||
        !vynQuietOverwrite(designator))
        return nullptr;
    const auto* obj = static_cast<const VynObject*>(receiver.ptr());
    const VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    const auto* name = static_cast<const VynString*>(designator.ptr());
    if (cls == nullptr || name == nullptr) return nullptr;
    const VynDictionaryEntry* e = site.find(cls, r.frame->getClass(), *name);
    if (e == nullptr) return nullptr;
    const VynValue& method = e->getValue();
    if ((method.getType() != VVT_BYTECODE && method.getType() != VVT_BYTECODEREF) ||
        method.ptr() == nullptr)
        return nullptr;
    return static_cast<VynVector*>(method.ptr());
}

// What the SEND handler makes of the designator slot of a send knownMethod answered:
// the object, with the slot's flags (the name's count given up is not its last).
VYN_FAST_PATH void designatorTakesObject(Regs& r, uint32_t n) {
    VynValue& receiver = *(r.sp - static_cast<int64_t>(n));
    VynValue& designator = (&receiver)[1];
    const unsigned char flags = designator.getFlags();
    vynDropCount(designator.ptr());
    VynValue::rawcopy(designator, receiver);
    static_cast<VynRefObject*>(receiver.ptr())->addRef();
    designator.setFlags(flags);
}

// PSET of a counted value (no strong object) into a data member that the handler's
// typed store replaces with operator= (an untyped member, or one of the value's own
// type), where what the member held stays alive or dies quietly (vynQuietDeath); the
// object's slot takes the value as the handler's copy gives it.
VYN_SLOW_PATH bool storeCountedMember(VynValue& slot, VynValue& target, const VynValue& value) {
    const unsigned st = value.getType();
    const unsigned tt = slot.getType();
    if (st == VVT_STRONGOBJECT || tt == VVT_STRONGOBJECT ||
        (slot.isTyped() && tt != VVT_NULL && tt != VVT_AUTO && tt != st))
        return false;
    if (!vynQuietOverwrite(slot) && !vynQuietDeath(slot)) return false;
    slot = value;
    vynCopyCounted(target, value);
    return true;
}

// PSET into a data member the site knows, of a plain object whose slot does not hold
// its last count, with the top at the stack's fourth slot or above: a number into a
// number (or null) member, as propertyStoreQuiet stores it, or a counted value
// (storeCountedMember), inline. False, with nothing changed, for anything else.
VYN_FAST_PATH bool knownPropertyStore(Regs& r, const VynMemberSite& site) {
    if (r.sp - r.base() < 3 || site.index < 0) return false;
    const VynValue& value = *r.sp;
    const VynValue& name = r.sp[-1];
    VynValue& target = r.sp[-2];
    if ((!value.isNumber() && !value.isRefCounted()) || target.getType() != VVT_OBJECT ||
        name.getType() != VVT_STRING || name.ptr() == nullptr || !vynQuietOverwrite(target))
        return false;
    const auto* obj = static_cast<const VynObject*>(target.ptr());
    const VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    if (cls == nullptr || site.find(cls, r.frame->getClass(), *name.asString()) == nullptr)
        return false;
    VynVector& data = *obj->getMemberData();
    const auto index = static_cast<unsigned>(site.index);
    if (index >= data.size()) return false;
    VynValue& slot = data[index];
    if (value.isRefCounted()) {
        if (!storeCountedMember(slot, target, value)) return false;
        r.sp -= 2;
        return true;
    }
    if (slot.getType() == value.getType()) {
        // The typed store between numbers of one type: the payload, the flags kept.
        std::memcpy(slot.v_ptr(), value.v_ptr(), sizeof(uint64_t));
    } else if ((!slot.isNumber() && slot.getType() != VVT_NULL) || !slot.assign(value)) {
        return false;
    }
    vynOverwrite(target, value);
    r.sp -= 2;
    return true;
}

} // namespace

VynInterpreter::TranslatedExit VynInterpreter::runTranslated(const VynBuffer& code,
                                                             const VynTranslation& tr, LoopState& s,
                                                             unsigned base) {
    using enum VynOpCode;
    static const void* const kLabels[] = {
#define VYN_SPECIAL_CELL(name, ...) &&L_##name,
#define VYN_CELL(name, ...) &&L_##name,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
    };
    // While an operand of the cells lies beyond the frame or the procedure, every
    // instruction of a sequence cell runs through its handler.
    static const void* const kLabelsUnproven[] = {
#define VYN_SPECIAL_CELL(name, ...) &&L_##name,
#define VYN_CELL(name, ...) countOf(__VA_ARGS__) == 1 ? &&L_SLOW : &&L_SPLIT,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
    };
    // With an instruction budget every cell is counted before it runs (L_COUNT). A
    // budget of 2^62 instructions or more cannot run out, and goes uncounted.
    static const void* const kLabelsCounted[] = {
#define VYN_SPECIAL_CELL(name, ...) &&L_COUNT,
#define VYN_CELL(name, ...) &&L_COUNT,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
    };
    constexpr uint64_t kUncounted = uint64_t{1} << 62;
    // The call whose cells run: the loop's own, or the top cell frame's.
    const VynBuffer* codep = &code;
    const VynTranslation* trp = &tr;
    LoopState* st = &s;
    if (_cellFrames > base) {
        CellFrame& top = cellFrame(_cellFrames - 1);
        codep = top.code;
        trp = top.tr;
        st = &top.state;
    }
    const VynCell* cells = trp->cells();
    const VynCell* c = st->resume ? cells : cells + trp->cellAt(st->ip);
    // The last instruction run before the current cell, for the operators that ask
    // (_lastOpCode): the cell before in the sequence, unless the loop landed on this
    // one from a jump, a slow step or the call's start.
    const VynCell* landed = c;
    unsigned landedOp = _lastOpCode;
    VynVector* stk = _sp.getVector();
    const void* const* cellLabels = kLabels;
    const void* const* labels = kLabels;
    bool counted = true;
    Regs r{};
    r.frame = _procInfo;
    CellFrame* called = nullptr;
    r.vm = &_vm;
    r.interp = this;
    // The instruction a slow step runs, and where the cell's own instructions end.
    uint8_t op = 0;
    uint32_t operand = 0;
    uint32_t nextIp = 0;
    unsigned slowIp = 0;
    unsigned declined = 0;
    uint64_t ticks = _ticks;
    // The stack, the frame's temporaries and the literals, taken again after a slow step
    // (which may move or resize them) and after a TSPACE.
    uint64_t ntmps = 0;
    uint64_t nlits = 0;
    // The label table for the frame's temporaries and literals (ntmps, nlits).
#define CHOOSE_LABELS()                                                                            \
    do {                                                                                           \
        cellLabels = ntmps >= trp->temporariesNeeded() && nlits >= trp->literalsNeeded()           \
                         ? kLabels                                                                 \
                         : kLabelsUnproven;                                                        \
        labels = counted ? kLabelsCounted : cellLabels;                                            \
    } while (0)
    // The frame's temporaries, from fp + 1 up to the frame's top (within the stack's size:
    // that of the loop's end where fp's vector is the loop's stack).
#define TAKE_TEMPORARIES()                                                                         \
    do {                                                                                           \
        VynVector* fv = r.frame->fp().getVector();                                                 \
        const int64_t first = static_cast<int64_t>(r.frame->fp().current()) + 1;                   \
        const int64_t fsize = fv == stk ? r.end - r.base() : fv != nullptr ? fv->size() : 0;       \
        const int64_t bound = fv == nullptr ? 0 : std::min<int64_t>(r.frame->frameTop(), fsize);   \
        if (first >= 0 && bound > first) {                                                         \
            r.tmps = (fv == stk ? r.base() : fv->data()) + first;                                  \
            ntmps = static_cast<uint64_t>(bound - first);                                          \
            r.frameEnd = r.tmps + ntmps;                                                           \
        } else {                                                                                   \
            r.tmps = nullptr;                                                                      \
            ntmps = 0;                                                                             \
            r.frameEnd = nullptr;                                                                  \
        }                                                                                          \
    } while (0)
#define REFRESH()                                                                                  \
    do {                                                                                           \
        VynValue* base = stk->data();                                                              \
        r.sp = base + _sp.current();                                                               \
        r.low = base + 2;                                                                          \
        r.end = base + stk->size();                                                                \
        r.limit = base + std::min<uint32_t>(stk->capacity(), kVynMaxStackSlots) - 1;               \
        r.fence = fenceOf(r);                                                                      \
        TAKE_TEMPORARIES();                                                                        \
        const VynVector* proc = r.frame->getProc();                                                \
        r.lits = proc != nullptr ? proc->data() : nullptr;                                         \
        nlits = proc != nullptr ? proc->size() : 0;                                                \
        counted = ticks < kUncounted;                                                              \
        CHOOSE_LABELS();                                                                           \
    } while (0)
    // The stack as the handlers see it.
#define SYNC()                                                                                     \
    do {                                                                                           \
        (void)stk->extendWithinCapacity(static_cast<unsigned>(r.end - r.base()));                  \
        _sp = ValPtr(stk, static_cast<int32_t>(r.sp - r.base()));                                  \
    } while (0)
#define PREVIOUS_OP() (landed == c ? landedOp : c[-1].lastOp)
#define DISPATCH() goto* labels[static_cast<unsigned>(c->kind)]
    // Out of the cells: out of the loop, or out of the top cell frame's call.
    TranslatedExit exitHow = TranslatedExit::Ended;
#define LEAVE(how)                                                                                 \
    do {                                                                                           \
        exitHow = TranslatedExit::how;                                                             \
        goto leave;                                                                                \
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
#define T (*r.sp)

    if (st->resume) {
        // Back from a call made for a CALL cell: on as after its slow step.
        st->resume = false;
        slowIp = st->ip;
        goto stepped;
    }
    if (_sp.current() < 1 || static_cast<uint32_t>(_sp.current()) >= stk->size())
        return TranslatedExit::Bridge;
    REFRESH();
    takeLineSources(r);
    DISPATCH();

// --- the sequence cells ------------------------------------------------------------------
#define VYN_SPECIAL_CELL(name, ...)
#define VYN_CELL(name, ...)                                                                        \
    L_##name : {                                                                                   \
        const unsigned k = runSequence<0, 0, __VA_ARGS__>(r, c->x);                                \
        if (k == kDone) NEXT();                                                                    \
        if (k == kJumped) JUMP();                                                                  \
        DECLINE(k);                                                                                \
    }
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL

// --- the special cells -------------------------------------------------------------------
// The instruction budget, counted as the byte loop counts it: a cell runs only when
// all its instructions fit in what is left, else the byte loop takes the cell.
L_COUNT:
    if (ticks <= c->count) goto budget;
    ticks -= c->count;
    goto* cellLabels[static_cast<unsigned>(c->kind)];
L_SLOW:
    goto single;
L_SPLIT:
    declined = 0;
    goto fused;
L_IGNORE:
    NEXT();
L_END:
    // Running off the code is the byte loop's to count and report.
    if (counted) ticks += c->count;
L_EXIT:
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    st->ip = c->offset;
    LEAVE(Bridge);
L_RESUME:
    landedOp = c->lastOp;
    c = cells + c->jump;
    landed = c;
    DISPATCH();
L_PUSHT:
    if (step<PUSH, TSET, 0>(r, c->x[0]) == Step::Decline) DECLINE(0);
    NEXT();

    // After a handler's quiet form that moved the top (and no more): the top again,
    // or the byte loop where it left the loop's lowest slot.
#define RETAKE_TOP()                                                                               \
    do {                                                                                           \
        if (_sp.current() < 1) {                                                                   \
            _lastOpCode = c->lastOp;                                                               \
            st->ip = c->nextOffset();                                                              \
            LEAVE(Bridge);                                                                         \
        }                                                                                          \
        r.sp = r.base() + _sp.current();                                                           \
        r.end = r.base() + stk->size();                                                            \
        r.fence = fenceOf(r);                                                                      \
    } while (0)
// LIT k; PREF through propertyLoadFromLiteral, which declines with nothing changed.
#define PROPERTY_FROM_LITERAL(k)                                                                   \
    do {                                                                                           \
        SYNC();                                                                                    \
        if (!propertyLoadFromLiteral(c->x[k], &trp->site(c->x[3]))) DECLINE(k);                    \
        RETAKE_TOP();                                                                              \
    } while (0)
L_PUSH_LIT_PREF:
    if (step<PUSH, NOP, 0>(r, 0) == Step::Decline) DECLINE(0);
    if (cellLabels == kLabels && knownPropertyFromLiteral(r, trp->site(c->x[3]), c->x[1])) NEXT();
    PROPERTY_FROM_LITERAL(1);
    NEXT();
L_LIT_PREF:
    if (cellLabels == kLabels && r.sp >= r.low &&
        knownPropertyFromLiteral(r, trp->site(c->x[3]), c->x[0]))
        NEXT();
    PROPERTY_FROM_LITERAL(0);
    NEXT();
#undef PROPERTY_FROM_LITERAL

// --- objects, sends and properties by name ------------------------------------------------
L_LIT_NEW:
    // The LIT's class goes straight into the object NEW makes of it.
    SYNC();
    if (!newObjectFromLiteral(T, c->x[0])) DECLINE(0);
    NEXT();
L_SEND : {
    // A script method the site knows is handed over like a CALL cell's callee (the
    // object's slot takes the result); anything else is the handler's, with the site.
    VynMemberSite& site = trp->site(c->x[3]);
    VynVector* method = knownMethod(r, site, c->x[0]);
    SYNC();
    if (method != nullptr)
        designatorTakesObject(r, c->x[0]);
    else
        method = prepareSend(site, static_cast<int>(c->x[0]));
    if (method != nullptr) {
        _lastOpCode = PREVIOUS_OP();
        const int slot = static_cast<int32_t>(r.sp - r.base()) - static_cast<int32_t>(c->x[0]);
        called = enterCellFrame(static_cast<int>(c->x[0]), method, slot,
                                static_cast<unsigned>(VynOpCode::SEND));
        if (called != nullptr) goto callee;
        _cellCall.callee = method;
        _cellCall.nargs = static_cast<int>(c->x[0]);
        _cellCall.slot = static_cast<int32_t>(r.sp - r.base()) - static_cast<int32_t>(c->x[0]);
        _cellCall.code = static_cast<unsigned>(VynOpCode::SEND);
        st->ip = c->nextOffset();
        LEAVE(Call);
    }
    _sendSite = &site;
    goto single;
}
L_PREF:
    SYNC();
    if (!propertyLoadQuiet(trp->site(c->x[3]))) DECLINE(0);
    RETAKE_TOP();
    NEXT();
L_PSET:
    if (knownPropertyStore(r, trp->site(c->x[3]))) NEXT();
    SYNC();
    if (!propertyStoreQuiet(trp->site(c->x[3]))) DECLINE(0);
    RETAKE_TOP();
    NEXT();
    // The name of a later SEND or PSET: the literal itself, which only that reads.
    // With the literals proven in range, the common cases inline (shareNameLiteral).
#define NAME_FROM_LITERAL(n)                                                                       \
    ((cellLabels == kLabels && shareNameLiteral(T, r.lits[n])) || loadNameLiteral(T, n))
L_LIT_NAME:
    if (!NAME_FROM_LITERAL(c->x[0])) DECLINE(0);
    NEXT();
L_PUSH_LIT_NAME:
    if (step<PUSH, NOP, 0>(r, 0) == Step::Decline) DECLINE(0);
    if (!NAME_FROM_LITERAL(c->x[1])) DECLINE(1);
    NEXT();
    // A string literal the next EQ or NE only compares (the LIT handler's rule; the top
    // lies at the second slot or above, so the left operand is there).
L_LIT_COMPARED:
    if (!vynComparesOnly(r.sp[-1]) || !loadNameLiteral(T, c->x[0])) DECLINE(0);
    NEXT();
L_PUSH_LIT_COMPARED:
    if (step<PUSH, NOP, 0>(r, 0) == Step::Decline) DECLINE(0);
    if (!vynComparesOnly(r.sp[-1]) || !loadNameLiteral(T, c->x[1])) DECLINE(1);
    NEXT();
#undef NAME_FROM_LITERAL

L_RETURN : {
    // Nothing to restore and the result already of the declared type: the handler would
    // only say so.
    VynProcInfo& frame = *r.frame;
    if (frame.hasExceptionSlot() && frame.exceptionSlot().getType() != VVT_NULL) DECLINE(0);
    const uint32_t t = c->x[0];
    const unsigned tt = T.getType();
    // The handler keeps null for a type of a counted payload and a native function for
    // a function type (and back) as they are; a conversion is its own.
    if (t != 0 && tt != t &&
        (t == VVT_STRONGOBJECT ||
         !((tt == VVT_NULL && t >= 109) || (tt == VVT_CODE && t == VVT_BYTECODE) ||
           (tt == VVT_BYTECODE && t == VVT_CODE))))
        DECLINE(0);
    _lastOpCode = c->lastOp;
    SYNC();
    st->result = true;
    st->ip = c->nextOffset();
    LEAVE(Ended);
}
L_CALL : {
    // A script function's own value as callee; every other callee is the handler's.
    // callFromCell makes the handler's and dispatch's steps and the loop goes on as
    // after a slow step. Beyond a shallow nesting the loop hands the call to its caller
    // (runCells) instead, so that a deep recursion keeps no frame of this loop on the
    // native stack.
    const uint32_t n = c->x[0];
    const int64_t f = (r.sp - r.base()) - static_cast<int64_t>(n);
    if (f < 0 || r.base()[f].getType() != VVT_BYTECODE || r.base()[f].ptr() == nullptr) DECLINE(0);
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    called = enterCellFrame(static_cast<int>(n), r.base()[f].asVector(), static_cast<int>(f),
                            static_cast<unsigned>(VynOpCode::CALL));
    if (called != nullptr) goto callee;
    if (_depth < kVynNestedCellCalls) {
        _ticks = ticks;
        st->error = !callFromCell(static_cast<int>(n), r.base()[f].asVector(), static_cast<int>(f));
        ticks = _ticks;
        slowIp = c->nextOffset();
        goto stepped;
    }
    _cellCall.callee = r.base()[f].asVector();
    _cellCall.nargs = static_cast<int>(n);
    _cellCall.slot = static_cast<int>(f);
    _cellCall.code = static_cast<unsigned>(VynOpCode::CALL);
    st->ip = c->nextOffset();
    LEAVE(Call);
}
L_TSPACE : {
    // The prologue's reservation: every slot it opens gives up nothing that could die.
    const uint32_t n = c->x[0];
    if (n > kVynMaxStackSlots || r.limit - r.sp <= static_cast<int64_t>(n) - 1) DECLINE(0);
    for (uint32_t i = 1; i <= n; ++i)
        if (r.sp + i < r.end && !vynQuietOverwrite(r.sp[i])) DECLINE(0);
    for (uint32_t i = 0; i < n; ++i) {
        ++r.sp;
        if (r.sp >= r.end) r.end = r.sp + 1;
        vynDispose(T);
    }
    // Only the frame's temporaries changed.
    r.frame->frameTop() += static_cast<int>(n);
    TAKE_TEMPORARIES();
    CHOOSE_LABELS();
    NEXT();
}

// --- calls in cell frames ------------------------------------------------------------------
callee:
    // The callee's cells from its first; where they stop is the call's own end.
    called->callerCode = codep;
    called->callerTr = trp;
    called->callerState = st;
    called->callerCell = c;
    codep = called->code;
    trp = called->tr;
    st = &called->state;
    cells = trp->cells();
    r.frame = _procInfo;
    if (r.sp < r.base() + 1) LEAVE(Bridge);
    c = cells + trp->cellAt(0);
    landed = c;
    landedOp = _lastOpCode;
    // The stack is as the CALL left it; the new frame has no temporaries before its
    // TSPACE (fp is the top, the frame's top the slot above).
    r.tmps = nullptr;
    r.frameEnd = nullptr;
    ntmps = 0;
    {
        const VynVector* proc = r.frame->getProc();
        r.lits = proc->data();
        nlits = proc->size();
    }
    CHOOSE_LABELS();
    DISPATCH();

leave:
    _ticks = ticks;
    if (_cellFrames == base) return exitHow;
    if (exitHow == TranslatedExit::Call) {
        // A call handed over inside a cell frame is made here.
        st->error = !callFromCell(_cellCall.nargs, _cellCall.callee, _cellCall.slot);
        ticks = _ticks;
        slowIp = st->ip;
        goto stepped;
    }
    {
        // The top cell frame's call ended, or goes on in the other loops until it ends;
        // then its caller goes on as after a slow step.
        CellFrame& cf = cellFrame(_cellFrames - 1);
        const VynBuffer* callerCode = cf.callerCode;
        const VynTranslation* callerTr = cf.callerTr;
        LoopState* callerState = cf.callerState;
        const VynCell* callerCell = static_cast<const VynCell*>(cf.callerCell);
        const bool ok =
            exitHow == TranslatedExit::Ended ? leaveCellFrame(cf) : finishCellFrame(cf, exitHow);
        ticks = _ticks;
        codep = callerCode;
        trp = callerTr;
        st = callerState;
        cells = trp->cells();
        r.frame = _procInfo;
        st->error = !ok;
        slowIp = callerCell->nextOffset();
        goto stepped;
    }

// --- the ways out of the cells -------------------------------------------------------------
jump : {
    const VynCell* to = cells + c->jump;
    const bool backward = c->backward;
    landedOp = c->lastOp;
    c = to;
    landed = c;
    if (backward && isCancelled()) {
        _lastOpCode = landedOp;
        SYNC();
        st->ip = c->offset;
        LEAVE(Ended);
    }
    DISPATCH();
}

budget:
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    st->ip = c->offset;
    LEAVE(Bridge);

fused : {
    // Instruction `declined` of the group runs in its single cell, after the ones before
    // it; the instructions from it on have not been counted.
    if (counted) ticks += c->count - declined;
    const VynCell* alt = cells + c->alt + declined;
    if (declined == 0) {
        landedOp = PREVIOUS_OP();
        landed = alt;
    }
    c = alt;
    DISPATCH();
}

single:
    // Long arithmetic, which the cells leave to the single cell of the operator (one
    // call here instead of a form in every cell), before the handler.
    if (c->count == 1 && isLongOperator(c->op) && r.sp >= r.low &&
        vynLongBinary(static_cast<VynOpCode>(c->op), r.sp[-1], *r.sp)) {
        --r.sp;
        NEXT();
    }
    // The same for EQ and NE of two strings.
    if (c->count == 1 && vynIsEquality(c->op) && r.sp >= r.low &&
        vynStringEquality(c->op == static_cast<uint8_t>(VynOpCode::NE), r.sp[-1], *r.sp)) {
        --r.sp;
        NEXT();
    }
    op = c->op;
    operand = c->x[0];
    nextIp = c->nextOffset();
    _lastOpCode = PREVIOUS_OP();
    SYNC();
    slowIp = nextIp;
    st->error = false;
    _ticks = ticks;
    {
        const bool more = dispatch(op, slowIp, operand, *st);
        ticks = _ticks;
        if (!more) {
            st->ip = slowIp;
            LEAVE(Ended);
        }
    }
    // After a slow step that did not end the call (st->error says whether it failed).
stepped : {
    unsigned ip = slowIp;
    st->ip = ip;
    if (observing()) LEAVE(Observe);
    if (isCancelled()) LEAVE(Ended);
    if (st->error) {
        bool raised = true;
        const bool handled = processException(ip, raised, ticks);
        if (!handled) {
            st->error = false;
            st->result = false;
            LEAVE(Ended);
        }
        st->error = raised;
        st->ip = ip;
        // Giving up the cut values may have run destructors.
        if (isCancelled()) LEAVE(Ended);
    }
    if (!trp->validFor(*codep)) LEAVE(Stale);
    stk = _sp.getVector();
    if (_sp.current() < 1 || static_cast<uint32_t>(_sp.current()) >= stk->size()) LEAVE(Bridge);
    const uint32_t at = trp->cellAt(ip);
    if (at == kVynNoCell) LEAVE(Bridge);
    REFRESH();
    // A slow step (a hook, a nested execution, a line of another name) may have changed
    // the names recorded by identity.
    takeLineSources(r);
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
#undef TAKE_TEMPORARIES
#undef CHOOSE_LABELS
#undef RETAKE_TOP
}
