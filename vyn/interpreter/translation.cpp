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
#undef SINGLE
    default:
        return VynCellKind::SLOW;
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

// The operand rules of the fused cells: an opening PUSH is the untyped one (the typed
// one for a declaration), and the statements name one temporary throughout.
bool operandsFit(VynCellKind kind, const VynInstruction* ins) {
    switch (kind) {
    case VynCellKind::DECL:
        return ins[0].operand != 0 && ins[1].operand == ins[3].operand;
    case VynCellKind::XINC:
    case VynCellKind::XDEC:
        return ins[0].operand == ins[3].operand;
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

    _cellAt.assign(static_cast<size_t>(_size) + 1, kVynNoCell);
    for (size_t i = 0; i < list.size();) {
        const VynInstruction* ins = &list[i];
        VynCellKind kind = singleCell(*ins);
        unsigned count = 1;
        for (const CellPattern& p : kPatterns) {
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
