// The translated loop: runs a procedure's cells (translation.h) with computed goto.
// Every cell body is the inline forms of its instructions, in order, each with the
// decline conditions it has in fast_paths.h; where one declines, the handler runs that
// instruction (exactly as the byte loop would run it next), and the loop goes on at
// the cell of the offset the handler left, or hands the call to the byte loop when no
// cell starts there. Slow steps are the only place where natives, hooks, destructors
// and code changes can happen: the cancel flag, the hooks and the translation's
// validity are tested after each of them, and the cancel flag on backward jumps.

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

VynInterpreter::TranslatedExit
VynInterpreter::runTranslated(const VynBuffer& code, const VynTranslation& tr, LoopState& s) {
    static const void* const kLabels[] = {
#define VYN_CELL(name, count, i0, i1, i2, i3, i4) &&L_##name,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
    };
    const VynCell* const cells = tr.cells();
    const VynCell* c = nullptr;
    VynProcInfo& frame = *_procInfo;
    VynVector* stk = _sp.getVector();
    int32_t top = _sp.current();
    VynValue* base = stk->data();
    // The instruction a slow step runs, and where the cell's own instructions end.
    uint8_t op = 0;
    uint32_t operand = 0;
    uint32_t nextIp = 0;
    unsigned slowIp = 0;
    unsigned declined = 0;
    uint64_t ticks = _ticks;
    if (s.resume) {
        // Back from a call made for a CALL cell: on as after its slow step.
        s.resume = false;
        slowIp = s.ip;
        goto stepped;
    }
    c = cells + tr.cellAt(s.ip);
    if (top < 1 || static_cast<uint32_t>(top) >= stk->size()) return TranslatedExit::Bridge;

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
        _lastOpCode = c->lastOp;                                                                   \
        ++c;                                                                                       \
        DISPATCH();                                                                                \
    } while (0)
#define JUMP()                                                                                     \
    do {                                                                                           \
        _lastOpCode = c->lastOp;                                                                   \
        goto jump;                                                                                 \
    } while (0)
#define DECLINE(k)                                                                                 \
    do {                                                                                           \
        declined = (k);                                                                            \
        goto decline;                                                                              \
    } while (0)
        // PUSH 0 within the capacity (growing the storage, and the stack's limit, are the
        // handler's); the new slot keeps what it held, as ++sp leaves it.
#define PUSH_OR_DECLINE(k)                                                                         \
    do {                                                                                           \
        if (static_cast<uint32_t>(top) + 1 >= stk->capacity() ||                                   \
            static_cast<uint32_t>(top) + 1 >= kVynMaxStackSlots)                                   \
            DECLINE(k);                                                                            \
        ++top;                                                                                     \
        (void)stk->extendWithinCapacity(static_cast<uint32_t>(top) + 1);                           \
    } while (0)
#define T base[top]
        // PUSH !t of a number type (its typed null owns nothing) over a quiet slot.
#define PUSH_TYPED_OR_DECLINE(k)                                                                   \
    do {                                                                                           \
        const uint32_t slot = static_cast<uint32_t>(top) + 1;                                      \
        if (!vyn_type::isNumber(c->x[0]) ||                                                        \
            (slot < stk->size() && !vynQuietOverwrite(base[slot])))                                \
            DECLINE(k);                                                                            \
        PUSH_OR_DECLINE(k);                                                                        \
        T = VynValue(static_cast<VynValueType>(c->x[0]), VVF_TYPED);                               \
    } while (0)

    DISPATCH();

// --- single instructions ---------------------------------------------------------------
L_SLOW:
    op = static_cast<uint8_t>(c->x[1]);
    operand = c->x[0];
    nextIp = c->next;
    goto slow;
L_IGNORE:
    NEXT();
L_END:
    // Running off the code is the byte loop's to count and report.
    ticks += c->count;
    _sp = ValPtr(stk, top);
    s.ip = c->offset;
    LEAVE(Bridge);
L_BR:
    JUMP();
L_BRT:
    if (T.getType() != VVT_INT) DECLINE(0);
    if (T.intPayload() != 0) JUMP();
    NEXT();
L_BRF:
    if (T.getType() != VVT_INT) DECLINE(0);
    if (T.intPayload() == 0) JUMP();
    NEXT();
L_PUSH:
    PUSH_OR_DECLINE(0);
    NEXT();
L_PUSHT:
    PUSH_TYPED_OR_DECLINE(0);
    NEXT();
L_POP:
    if (top < 2 || !vynQuietOverwrite(T)) DECLINE(0);
    vynDispose(T);
    --top;
    NEXT();
L_POPC:
    if (!vynFoldIntoLower(base, top, frame.frameTop())) DECLINE(0);
    NEXT();

#define BINARY_CELL(name)                                                                          \
    L_##name : if (top < 2 || !vynIntBinary(VynOpCode::name, base[top - 1], T)) DECLINE(0);        \
    --top;                                                                                         \
    NEXT();
    BINARY_CELL(ADD)
    BINARY_CELL(SUB)
    BINARY_CELL(MUL)
    BINARY_CELL(DIV)
    BINARY_CELL(REM)
    BINARY_CELL(BAND)
    BINARY_CELL(BOR)
    BINARY_CELL(XOR)
    BINARY_CELL(LT)
    BINARY_CELL(LE)
    BINARY_CELL(EQ)
    BINARY_CELL(NE)
    BINARY_CELL(GE)
    BINARY_CELL(GT)
#undef BINARY_CELL

L_INC:
L_PINC:
    if (!vynIntStep(true, T)) DECLINE(0);
    NEXT();
L_DEC:
L_PDEC:
    if (!vynIntStep(false, T)) DECLINE(0);
    NEXT();
    // One primitive on the top slot and operand 0.
#define PRIMITIVE_CELL(name, primitive)                                                            \
    L_##name : if (!primitive(T, frame, c->x[0])) DECLINE(0);                                      \
    NEXT();
    PRIMITIVE_CELL(LIT, vynLoadLiteral)
    PRIMITIVE_CELL(TREF, vynLoadTemporary)
    PRIMITIVE_CELL(AREF, vynLoadArgument)
    PRIMITIVE_CELL(REF, vynLoadGlobal)
    PRIMITIVE_CELL(TSET, vynStoreTemporary)
    PRIMITIVE_CELL(MREF, vynLoadMember)
    PRIMITIVE_CELL(MSET, vynStoreMember)
#undef PRIMITIVE_CELL
L_STOS:
    if (!vynQuietOverwrite(frame.tosTmp())) DECLINE(0);
    frame.tosTmp() = T;
    NEXT();
L_LDTOS:
    if (!vynQuietOverwrite(T)) DECLINE(0);
    T = frame.tosTmp();
    NEXT();

L_RETURN : {
    // Nothing to restore and the result already of the declared type: the handler would
    // only say so.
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
    _sp = ValPtr(stk, top);
    s.result = true;
    s.ip = c->next;
    LEAVE(Ended);
}
L_CALL : {
    // A script function's own value as callee; every other callee is the handler's.
    // callFromCell makes the handler's and dispatch's steps and the loop goes on as
    // after a slow step. Beyond a shallow nesting the loop hands the call to its caller
    // (runCells) instead, so that a deep recursion keeps no frame of this loop on the
    // native stack.
    const uint32_t n = c->x[0];
    const int64_t f = static_cast<int64_t>(top) - n;
    if (f < 0 || base[f].getType() != VVT_BYTECODE || base[f].ptr() == nullptr) DECLINE(0);
    _sp = ValPtr(stk, top);
    if (_depth < kVynNestedCellCalls) {
        _ticks = ticks;
        s.error = !callFromCell(static_cast<int>(n), base[f].asVector(), static_cast<int>(f));
        ticks = _ticks;
        slowIp = c->next;
        goto stepped;
    }
    _cellCall.callee = base[f].asVector();
    _cellCall.nargs = static_cast<int>(n);
    _cellCall.slot = static_cast<int>(f);
    _cellCall.code = static_cast<unsigned>(VynOpCode::CALL);
    s.ip = c->next;
    LEAVE(Call);
}
L_TSPACE : {
    // The prologue's reservation: every slot it opens gives up nothing that could die.
    const uint32_t n = c->x[0];
    if (n > kVynMaxStackSlots || static_cast<uint64_t>(top) + n >= stk->capacity() ||
        static_cast<uint64_t>(top) + n >= kVynMaxStackSlots)
        DECLINE(0);
    const uint32_t size = stk->size();
    for (uint32_t i = 1; i <= n; ++i)
        if (top + i < size && !vynQuietOverwrite(base[top + i])) DECLINE(0);
    for (uint32_t i = 0; i < n; ++i) {
        ++top;
        (void)stk->extendWithinCapacity(static_cast<uint32_t>(top) + 1);
        vynDispose(T);
    }
    frame.frameTop() += static_cast<int>(n);
    NEXT();
}

// --- fused: property reads by a literal name -----------------------------------------------
// LIT k; PREF through propertyLoadFromLiteral, which declines with nothing changed.
#define PROPERTY_FROM_LITERAL(k)                                                                   \
    do {                                                                                           \
        _sp = ValPtr(stk, top);                                                                    \
        if (!propertyLoadFromLiteral(c->x[k], &tr.site(c->x[3]))) DECLINE(k);                      \
        top = _sp.current();                                                                       \
    } while (0)
L_PUSH_LIT_PREF:
    PUSH_OR_DECLINE(0);
    PROPERTY_FROM_LITERAL(1);
    NEXT();
L_LIT_PREF:
    PROPERTY_FROM_LITERAL(0);
    NEXT();
#undef PROPERTY_FROM_LITERAL

// --- objects, sends and properties by name ------------------------------------------------
L_LIT_NEW:
    // The LIT's class goes straight into the object NEW makes of it.
    if (!newObjectFromLiteral(T, c->x[0])) DECLINE(0);
    NEXT();
L_SEND : {
    // A script method the site knows is handed over like a CALL cell's callee (the
    // object's slot takes the result); anything else is the handler's, with the site.
    VynMemberSite& site = tr.site(c->x[3]);
    _sp = ValPtr(stk, top);
    VynVector* method = prepareSend(site, static_cast<int>(c->x[0]));
    if (method != nullptr) {
        _cellCall.callee = method;
        _cellCall.nargs = static_cast<int>(c->x[0]);
        _cellCall.slot = top - static_cast<int32_t>(c->x[0]);
        _cellCall.code = static_cast<unsigned>(VynOpCode::SEND);
        s.ip = c->next;
        LEAVE(Call);
    }
    _sendSite = &site;
    op = static_cast<uint8_t>(VynOpCode::SEND);
    operand = c->x[0];
    nextIp = c->next;
    goto slow;
}
L_PREF:
    _sp = ValPtr(stk, top);
    if (!propertyLoadQuiet(tr.site(c->x[3]))) DECLINE(0);
    top = _sp.current();
    NEXT();
L_PSET:
    _sp = ValPtr(stk, top);
    if (!propertyStoreQuiet(tr.site(c->x[3]))) DECLINE(0);
    top = _sp.current();
    NEXT();
    // The name of a later SEND or PSET: the literal itself, which only that reads.
L_LIT_NAME:
    if (!loadNameLiteral(T, c->x[0])) DECLINE(0);
    NEXT();
L_PUSH_LIT_NAME:
    PUSH_OR_DECLINE(0);
    if (!loadNameLiteral(T, c->x[1])) DECLINE(1);
    NEXT();

// --- fused: statements and the line bookkeeping --------------------------------------
#define STEP_STATEMENT(name, up)                                                                   \
    L_##name : if (!vynLoadTemporary(T, frame, c->x[0])) DECLINE(0);                               \
    if (!vynQuietOverwrite(frame.tosTmp())) DECLINE(1);                                            \
    frame.tosTmp() = T;                                                                            \
    if (!vynIntStep(up, T)) DECLINE(2);                                                            \
    if (!vynStoreTemporary(T, frame, c->x[3])) DECLINE(3);                                         \
    if (!vynQuietOverwrite(T)) DECLINE(4);                                                         \
    T = frame.tosTmp();                                                                            \
    NEXT();
    STEP_STATEMENT(XINC, true)
    STEP_STATEMENT(XDEC, false)
#undef STEP_STATEMENT

L_DECL : {
    PUSH_TYPED_OR_DECLINE(0);
    // TSET n: the declaration's typed store into a temporary that owns nothing.
    VynValue* tmp = vynTemporary(frame, c->x[1]);
    if (tmp == nullptr || (tmp->getType() != VVT_NULL && !tmp->isNumber())) DECLINE(1);
    // What assign does for an untyped or null temporary or one of the same type: a
    // plain copy; a conversion is assign's own.
    if (!tmp->isTyped() || tmp->getType() == VVT_NULL || tmp->getType() == T.getType())
        *tmp = T;
    else if (!tmp->assign(T))
        DECLINE(1);
    // POP
    if (top < 2) DECLINE(2);
    vynDispose(T);
    --top;
    // TSET n: the initial value.
    if (!vynStoreTemporary(T, frame, c->x[3])) DECLINE(3);
    NEXT();
}
L_LINE : {
    PUSH_OR_DECLINE(0);
    if (!vynLoadLineSource(T, frame, c->x[1])) DECLINE(1);
    if (!_vm.recordSourceLine(T.asString(), static_cast<int32_t>(c->x[2]), this)) DECLINE(2);
    frame.noteLine(static_cast<int32_t>(c->x[2]));
    --top;
    NEXT();
}

// --- fused: loads and operators ------------------------------------------------------------
#define LOAD_LIT(k) vynLoadLiteral(T, frame, c->x[k])
#define LOAD_TREF(k) vynLoadTemporary(T, frame, c->x[k])
#define LOAD_AREF(k) vynLoadArgument(T, frame, c->x[k])
#define LOAD_REF(k) vynLoadGlobal(T, frame, c->x[k])
#define COMPARE_BRANCH(load, cmp, branch, jumpIfTrue)                                              \
    L_PUSH_##load##_##cmp##_##branch : PUSH_OR_DECLINE(0);                                         \
    if (!LOAD_##load(1)) DECLINE(1);                                                               \
    if (!vynIntBinary(VynOpCode::cmp, base[top - 1], T)) DECLINE(2);                               \
    --top;                                                                                         \
    if ((T.intPayload() != 0) == (jumpIfTrue)) JUMP();                                             \
    NEXT();                                                                                        \
    L_##cmp##_##branch : if (top < 2 || !vynIntBinary(VynOpCode::cmp, base[top - 1], T))           \
                             DECLINE(0);                                                           \
    --top;                                                                                         \
    if ((T.intPayload() != 0) == (jumpIfTrue)) JUMP();                                             \
    NEXT();
#define COMPARE_CELLS(load)                                                                        \
    COMPARE_BRANCH(load, LT, BRT, true)                                                            \
    COMPARE_BRANCH(load, LT, BRF, false)                                                           \
    COMPARE_BRANCH(load, LE, BRT, true)                                                            \
    COMPARE_BRANCH(load, LE, BRF, false)                                                           \
    COMPARE_BRANCH(load, EQ, BRT, true)                                                            \
    COMPARE_BRANCH(load, EQ, BRF, false)                                                           \
    COMPARE_BRANCH(load, NE, BRT, true)                                                            \
    COMPARE_BRANCH(load, NE, BRF, false)                                                           \
    COMPARE_BRANCH(load, GE, BRT, true)                                                            \
    COMPARE_BRANCH(load, GE, BRF, false)                                                           \
    COMPARE_BRANCH(load, GT, BRT, true)                                                            \
    COMPARE_BRANCH(load, GT, BRF, false)
    // The pair cells (compare and jump) come with the LIT group.
    COMPARE_CELLS(LIT)
#undef COMPARE_BRANCH
#define COMPARE_BRANCH(load, cmp, branch, jumpIfTrue)                                              \
    L_PUSH_##load##_##cmp##_##branch : PUSH_OR_DECLINE(0);                                         \
    if (!LOAD_##load(1)) DECLINE(1);                                                               \
    if (!vynIntBinary(VynOpCode::cmp, base[top - 1], T)) DECLINE(2);                               \
    --top;                                                                                         \
    if ((T.intPayload() != 0) == (jumpIfTrue)) JUMP();                                             \
    NEXT();
    COMPARE_CELLS(TREF)
#undef COMPARE_BRANCH
#undef COMPARE_CELLS

#define LOAD_BINARY(load, name)                                                                    \
    L_PUSH_##load##_##name : PUSH_OR_DECLINE(0);                                                   \
    if (!LOAD_##load(1)) DECLINE(1);                                                               \
    if (!vynIntBinary(VynOpCode::name, base[top - 1], T)) DECLINE(2);                              \
    --top;                                                                                         \
    NEXT();
#define BINARY_CELLS(load)                                                                         \
    LOAD_BINARY(load, ADD)                                                                         \
    LOAD_BINARY(load, SUB)                                                                         \
    LOAD_BINARY(load, MUL)                                                                         \
    LOAD_BINARY(load, DIV)                                                                         \
    LOAD_BINARY(load, REM)                                                                         \
    LOAD_BINARY(load, BAND)                                                                        \
    LOAD_BINARY(load, BOR)                                                                         \
    LOAD_BINARY(load, XOR)                                                                         \
    LOAD_BINARY(load, LT)                                                                          \
    LOAD_BINARY(load, LE)                                                                          \
    LOAD_BINARY(load, EQ)                                                                          \
    LOAD_BINARY(load, NE)                                                                          \
    LOAD_BINARY(load, GE)                                                                          \
    LOAD_BINARY(load, GT)
    BINARY_CELLS(LIT)
    BINARY_CELLS(TREF)
#undef BINARY_CELLS
#undef LOAD_BINARY

#define PUSH_LOAD(load)                                                                            \
    L_PUSH_##load : PUSH_OR_DECLINE(0);                                                            \
    if (!LOAD_##load(1)) DECLINE(1);                                                               \
    NEXT();
    PUSH_LOAD(LIT)
    PUSH_LOAD(TREF)
    PUSH_LOAD(AREF)
    PUSH_LOAD(REF)
#undef PUSH_LOAD

L_POPC_BR:
    if (!vynFoldIntoLower(base, top, frame.frameTop())) DECLINE(0);
    JUMP();
L_TSET_POP:
    if (!vynStoreTemporary(T, frame, c->x[0])) DECLINE(0);
    if (top < 2 || !vynQuietOverwrite(T)) DECLINE(1);
    vynDispose(T);
    --top;
    NEXT();

// --- the ways out of the cells -------------------------------------------------------------
jump : {
    const uint32_t target = c->jump;
    if (target == kVynNoCell) {
        // Into the middle of an instruction: the byte loop decides what that means.
        _sp = ValPtr(stk, top);
        s.ip = c->x[c->count - 1];
        LEAVE(Bridge);
    }
    const bool backward = cells + target <= c;
    c = cells + target;
    if (backward && isCancelled()) {
        _sp = ValPtr(stk, top);
        s.ip = c->offset;
        LEAVE(Ended);
    }
    DISPATCH();
}

budget:
    _sp = ValPtr(stk, top);
    s.ip = c->offset;
    LEAVE(Bridge);

decline : {
    // The declining instruction, decoded again from the cell's start; the ones before
    // it have taken effect.
    const uint8_t* bytes = code.data();
    uint32_t ip = c->offset;
    VynInstruction ins;
    uint8_t previous = 0;
    for (unsigned k = 0;; ++k) {
        (void)vynDecode(bytes, code.size(), ip, ins);
        if (k == declined) break;
        previous = ins.code;
        ip = ins.next;
    }
    if (declined > 0) _lastOpCode = previous;
    // The instructions after the declining one have not run.
    ticks += c->count - declined - 1;
    op = ins.code;
    operand = ins.operand;
    nextIp = ins.next;
    goto slow;
}

slow : {
    _sp = ValPtr(stk, top);
    slowIp = nextIp;
    s.error = false;
    _ticks = ticks;
    const bool more = dispatch(op, slowIp, operand, s);
    ticks = _ticks;
    if (!more) {
        s.ip = slowIp;
        LEAVE(Ended);
    }
}
    // After a slow step that did not end the call (s.error says whether it failed).
stepped : {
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
    top = _sp.current();
    if (top < 1 || static_cast<uint32_t>(top) >= stk->size()) LEAVE(Bridge);
    base = stk->data();
    const uint32_t at = tr.cellAt(ip);
    if (at == kVynNoCell) LEAVE(Bridge);
    c = cells + at;
    DISPATCH();
}
#undef T
#undef PUSH_TYPED_OR_DECLINE
#undef PUSH_OR_DECLINE
#undef DECLINE
#undef JUMP
#undef NEXT
#undef DISPATCH
#undef LEAVE
}
