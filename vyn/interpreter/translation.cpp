// The translator: decodes a procedure's code once and groups the instructions into
// cells (cells.def), following the fusion rules below.

#include "vyn/interpreter/translation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"

namespace {

struct CellPattern {
    VynCellKind kind;
    uint8_t count;
    VynOpCode ops[5];
};

constexpr CellPattern kPatterns[] = {
#define VYN_CELL(name, count, i0, i1, i2, i3, i4)                                                  \
    {VynCellKind::name,                                                                            \
     count,                                                                                        \
     {VynOpCode::i0, VynOpCode::i1, VynOpCode::i2, VynOpCode::i3, VynOpCode::i4}},
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
};

// The cell of one instruction on its own.
VynCellKind singleCell(const VynInstruction& ins) {
    if (ins.code >= kVynDispatchCount)
        return ins.code == static_cast<uint8_t>(VynOpCode::NEWLINE) ||
                       ins.code == static_cast<uint8_t>(VynOpCode::TRON) ||
                       ins.code == static_cast<uint8_t>(VynOpCode::TROFF) ||
                       ins.code == static_cast<uint8_t>(VynOpCode::TRSTEP)
                   ? VynCellKind::SLOW
                   : VynCellKind::IGNORE;
    switch (static_cast<VynOpCode>(ins.code)) {
    case VynOpCode::NOP:
    case VynOpCode::SWITCH:
        return VynCellKind::IGNORE;
    case VynOpCode::PUSH:
        return ins.operand == 0 ? VynCellKind::PUSH : VynCellKind::PUSHT;
#define SINGLE(name)                                                                               \
    case VynOpCode::name:                                                                          \
        return VynCellKind::name;
        SINGLE(BR)
        SINGLE(BRT)
        SINGLE(BRF)
        SINGLE(POP)
        SINGLE(POPC)
        SINGLE(ADD)
        SINGLE(SUB)
        SINGLE(MUL)
        SINGLE(DIV)
        SINGLE(REM)
        SINGLE(BAND)
        SINGLE(BOR)
        SINGLE(XOR)
        SINGLE(LT)
        SINGLE(LE)
        SINGLE(EQ)
        SINGLE(NE)
        SINGLE(GE)
        SINGLE(GT)
        SINGLE(INC)
        SINGLE(DEC)
        SINGLE(PINC)
        SINGLE(PDEC)
        SINGLE(LIT)
        SINGLE(TREF)
        SINGLE(AREF)
        SINGLE(REF)
        SINGLE(TSET)
        SINGLE(MREF)
        SINGLE(MSET)
        SINGLE(STOS)
        SINGLE(LDTOS)
        SINGLE(TSPACE)
        SINGLE(RETURN)
        SINGLE(CALL)
        SINGLE(SEND)
        SINGLE(PREF)
        SINGLE(PSET)
#undef SINGLE
    default:
        return VynCellKind::SLOW;
    }
}

// The cells with a member lookup of their own (its index in x[3]).
bool usesSite(VynCellKind kind) {
    switch (kind) {
    case VynCellKind::SEND:
    case VynCellKind::PREF:
    case VynCellKind::PSET:
    case VynCellKind::LIT_PREF:
    case VynCellKind::PUSH_LIT_PREF:
        return true;
    default:
        return false;
    }
}

bool isJump(uint8_t code) {
    switch (static_cast<VynOpCode>(code)) {
    case VynOpCode::BR:
    case VynOpCode::BRT:
    case VynOpCode::BRF:
    case VynOpCode::TRY:
    case VynOpCode::ENDTRY:
        return true;
    default:
        return false;
    }
}

// How an instruction works on the slots at the top of the stack: how many of them it
// reads or replaces (reads), and how far it moves the top (effect), when it succeeds.
// False for what the walk below does not follow: jumps, returns, handlers, the line
// triple, a collapse that depends on the frame.
bool stackUse(const VynInstruction& ins, int& reads, int& effect) {
    const auto n = static_cast<int>(ins.operand);
    switch (static_cast<VynOpCode>(ins.code)) {
    case VynOpCode::NOP:
    case VynOpCode::SWITCH:
        reads = 0, effect = 0;
        return true;
    case VynOpCode::PUSH:
        reads = 0, effect = 1;
        return true;
    case VynOpCode::NIL:
    case VynOpCode::NOT:
    case VynOpCode::NEG:
    case VynOpCode::BNOT:
    case VynOpCode::PLUS:
    case VynOpCode::INC:
    case VynOpCode::DEC:
    case VynOpCode::PINC:
    case VynOpCode::PDEC:
    case VynOpCode::MKREF:
    case VynOpCode::UNREF:
    case VynOpCode::DELETE:
    case VynOpCode::NEW:
    case VynOpCode::LIT:
    case VynOpCode::REF:
    case VynOpCode::AREF:
    case VynOpCode::TREF:
    case VynOpCode::MREF:
    case VynOpCode::SREF:
    case VynOpCode::LDTOS:
    case VynOpCode::SET:
    case VynOpCode::ASET:
    case VynOpCode::TSET:
    case VynOpCode::MSET:
    case VynOpCode::SSET:
    case VynOpCode::STOS:
        reads = 1, effect = 0;
        return true;
    case VynOpCode::ADD:
    case VynOpCode::SUB:
    case VynOpCode::MUL:
    case VynOpCode::DIV:
    case VynOpCode::REM:
    case VynOpCode::BAND:
    case VynOpCode::BOR:
    case VynOpCode::XOR:
    case VynOpCode::SHL:
    case VynOpCode::SHR:
    case VynOpCode::LT:
    case VynOpCode::LE:
    case VynOpCode::EQ:
    case VynOpCode::NE:
    case VynOpCode::GE:
    case VynOpCode::GT:
    case VynOpCode::VREF:
    case VynOpCode::PREF:
        reads = 2, effect = -1;
        return true;
    case VynOpCode::VSET:
    case VynOpCode::PSET:
        reads = 3, effect = -2;
        return true;
    case VynOpCode::DUP:
        reads = 1, effect = 1;
        return true;
    case VynOpCode::DUP2:
        reads = 2, effect = 2;
        return true;
    case VynOpCode::POP:
        reads = 1, effect = -1;
        return true;
    case VynOpCode::CALL:
    case VynOpCode::SEND:
        if (n < 0 || n > 255) return false;
        reads = n + 1, effect = -n;
        return true;
    default:
        return false;
    }
}

// The LIT instructions whose value only names the method of a later SEND, or the
// property of a later PSET, of the same expression: no instruction in between reads or
// replaces their slot, no jump leads in between, and the SEND replaces the name with
// the object (PSET leaves it above the top, as every handler leaves a used slot). Such
// a LIT may share the literal string instead of cloning it.
std::vector<bool> nameLiterals(const std::vector<VynInstruction>& list,
                               const std::vector<bool>& target) {
    // Argument lists longer than this are left to the cloning LIT.
    constexpr size_t kMaxWalk = 256;
    std::vector<bool> names(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].code != static_cast<uint8_t>(VynOpCode::LIT)) continue;
        int above = 0; // slots between the name and the top
        for (size_t k = i + 1; k < list.size() && k <= i + kMaxWalk; ++k) {
            const VynInstruction& ins = list[k];
            if (target[ins.offset]) break;
            const auto op = static_cast<VynOpCode>(ins.code);
            if ((op == VynOpCode::SEND && ins.operand >= 1 &&
                 above == static_cast<int>(ins.operand) - 1) ||
                (op == VynOpCode::PSET && above == 1)) {
                names[i] = true;
                break;
            }
            int reads = 0;
            int effect = 0;
            if (!stackUse(ins, reads, effect) || reads > above) break;
            above += effect;
        }
    }
    return names;
}

// The operand rules of the fused cells: an opening PUSH is the untyped one (the typed
// one for a declaration), and the statements name one temporary throughout.
bool operandsFit(VynCellKind kind, const VynInstruction* ins) {
    switch (kind) {
    case VynCellKind::DECL:
        return ins[0].operand != 0 && ins[1].operand == ins[3].operand;
    case VynCellKind::XINC:
    case VynCellKind::XDEC:
        return ins[0].operand == ins[3].operand;
    case VynCellKind::PUSH_LIT_NAME:
        // Only where the LIT is a name (see nameLiterals).
        return false;
    default:
        return ins[0].code != static_cast<uint8_t>(VynOpCode::PUSH) || ins[0].operand == 0;
    }
}

} // namespace

VynTranslation::VynTranslation(const VynBuffer& code)
    : _bytes(code.data()), _size(code.size()), _generation(code.generation()) {
    std::vector<VynInstruction> list;
    uint32_t end = 0;
    for (VynInstruction ins; vynDecode(_bytes, _size, end, ins); end = ins.next)
        list.push_back(ins);
    std::vector<bool> target(static_cast<size_t>(_size) + 1, false);
    for (const VynInstruction& ins : list)
        if (isJump(ins.code) && ins.operand <= _size) target[ins.operand] = true;
    const std::vector<bool> names = nameLiterals(list, target);

    _cellAt.assign(static_cast<size_t>(_size) + 1, kVynNoCell);
    for (size_t i = 0; i < list.size();) {
        const VynInstruction* ins = &list[i];
        VynCellKind kind = singleCell(*ins);
        unsigned count = 1;
        const bool pushName = ins[0].code == static_cast<uint8_t>(VynOpCode::PUSH) &&
                              ins[0].operand == 0 && i + 1 < list.size() && names[i + 1] &&
                              !target[ins[1].offset];
        if (names[i]) {
            kind = VynCellKind::LIT_NAME;
        } else if (pushName) {
            kind = VynCellKind::PUSH_LIT_NAME;
            count = 2;
        }
        for (const CellPattern& p : kPatterns) {
            if (names[i] || pushName) break;
            if (p.count < 2 || i + p.count > list.size()) continue;
            bool match = true;
            for (unsigned k = 0; k < p.count && match; ++k)
                match = ins[k].code == static_cast<uint8_t>(p.ops[k]) &&
                        (k == 0 || !target[ins[k].offset]);
            if (match && operandsFit(p.kind, ins)) {
                kind = p.kind;
                count = p.count;
                break;
            }
        }
        VynCell cell{};
        cell.kind = kind;
        cell.count = static_cast<uint8_t>(count);
        cell.lastOp = ins[count - 1].code;
        cell.offset = ins[0].offset;
        cell.next = ins[count - 1].next;
        cell.jump = isJump(cell.lastOp) ? ins[count - 1].operand : kVynNoCell;
        for (unsigned k = 0; k < count && k < 4; ++k)
            cell.x[k] = ins[k].operand;
        if (kind == VynCellKind::SLOW || kind == VynCellKind::IGNORE) {
            cell.x[1] = ins[0].code;
            cell.jump = kVynNoCell;
        }
        if (usesSite(kind)) {
            cell.x[3] = static_cast<uint32_t>(_sites.size());
            _sites.emplace_back();
        }
        _cellAt[cell.offset] = static_cast<uint32_t>(_cells.size());
        _cells.push_back(cell);
        i += count;
    }
    // Running off the end, or into bytes that do not decode, is the byte loop's to
    // report.
    VynCell last{};
    last.kind = VynCellKind::END;
    last.count = 1;
    last.offset = end;
    last.next = end;
    last.jump = kVynNoCell;
    _cellAt[end] = static_cast<uint32_t>(_cells.size());
    _cells.push_back(last);
    // Jump operands become cells; a target inside an instruction stays kVynNoCell.
    for (VynCell& cell : _cells)
        if (cell.jump != kVynNoCell) cell.jump = cellAt(cell.jump);
#ifndef NDEBUG
    if (_bytes != nullptr) _snapshot.assign(_bytes, _bytes + _size);
#endif
}

#ifndef NDEBUG
void VynTranslation::checkSnapshot() const {
    if (_size != 0 && std::memcmp(_snapshot.data(), _bytes, _size) != 0) {
        std::fputs("vyn: code changed without a change of its buffer's generation\n", stderr);
        std::abort();
    }
}
#endif

VynTranslation* vynMakeTranslation(VynBuffer& code) {
    if (code.data() == nullptr || code.size() == 0) return nullptr;
    auto* t = new VynTranslation(code);
    code.setAttachment(t);
    return t;
}
