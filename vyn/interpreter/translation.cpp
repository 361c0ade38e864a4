// The translator: decodes a procedure's code once and groups the instructions into
// cells (cells.def), following the fusion rules below.

#include "vyn/interpreter/translation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"

namespace {

template <class... Ops>
constexpr uint8_t countOf(Ops...) {
    return static_cast<uint8_t>(sizeof...(Ops));
}

struct CellPattern {
    VynCellKind kind;
    uint8_t count;
    VynOpCode ops[kVynCellMaxOps];
};

// The cells of cells.def with their instructions, in their order.
namespace patterns {
using enum VynOpCode;
constexpr CellPattern kAll[] = {
#define VYN_SPECIAL_CELL(name, ...) {VynCellKind::name, countOf(__VA_ARGS__), {__VA_ARGS__}},
#define VYN_CELL(name, ...) {VynCellKind::name, countOf(__VA_ARGS__), {__VA_ARGS__}},
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
};
} // namespace patterns

static_assert([] {
    for (const CellPattern& p : patterns::kAll)
        if (p.count > kVynCellMaxOps) return false;
    return true;
}());

// The fused patterns, longest first (the order of cells.def among equals).
struct FusedOrder {
    const CellPattern* list[sizeof(patterns::kAll) / sizeof(CellPattern)];
    unsigned n = 0;
    FusedOrder() {
        for (unsigned len = kVynCellMaxOps; len >= 2; --len)
            for (const CellPattern& p : patterns::kAll)
                if (p.count == len) list[n++] = &p;
    }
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
    case VynOpCode::TSPACE:
        return VynCellKind::TSPACE;
    case VynOpCode::RETURN:
        return VynCellKind::RETURN;
    default:
        break;
    }
    for (const CellPattern& p : patterns::kAll)
        if (p.count == 1 && p.ops[0] == static_cast<VynOpCode>(ins.code)) return p.kind;
    return VynCellKind::SLOW;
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

// A fused cell's PUSH is the typed one of a declaration where a TSET follows, else the
// untyped one.
bool operandsFit(const CellPattern& p, const VynInstruction* ins) {
    for (unsigned k = 0; k < p.count; ++k) {
        if (p.ops[k] != VynOpCode::PUSH) continue;
        const bool typed = k + 1 < p.count && p.ops[k + 1] == VynOpCode::TSET;
        if ((ins[k].operand != 0) != typed) return false;
    }
    return true;
}

VynCell makeCell(VynCellKind kind, const VynInstruction* ins, unsigned count) {
    VynCell cell{};
    cell.kind = kind;
    cell.count = static_cast<uint8_t>(count);
    cell.op = ins[0].code;
    cell.lastOp = ins[count - 1].code;
    cell.offset = ins[0].offset;
    cell.jump = isJump(cell.lastOp) && kind != VynCellKind::SLOW && kind != VynCellKind::IGNORE
                    ? ins[count - 1].operand
                    : kVynNoCell;
    cell.alt = kVynNoCell;
    for (unsigned k = 0; k < count; ++k)
        cell.x[k] = ins[k].operand;
    return cell;
}

} // namespace

VynTranslation::VynTranslation(const VynBuffer& code)
    : _bytes(code.data()), _size(code.size()), _generation(code.generation()) {
    static const FusedOrder fused;
    std::vector<VynInstruction> list;
    uint32_t end = 0;
    for (VynInstruction ins; vynDecode(_bytes, _size, end, ins); end = ins.next)
        list.push_back(ins);
    std::vector<bool> target(static_cast<size_t>(_size) + 1, false);
    for (const VynInstruction& ins : list) {
        if (isJump(ins.code) && ins.operand <= _size) target[ins.operand] = true;
        const uint32_t reach = ins.operand < UINT32_MAX ? ins.operand + 1 : UINT32_MAX;
        switch (static_cast<VynOpCode>(ins.code)) {
        case VynOpCode::TREF:
        case VynOpCode::TSET:
            _temporariesNeeded = std::max(_temporariesNeeded, reach);
            break;
        case VynOpCode::LIT:
        case VynOpCode::REF:
            _literalsNeeded = std::max(_literalsNeeded, reach);
            break;
        default:
            break;
        }
    }

    // The main sequence first; the fused groups' single cells follow it.
    struct Group {
        uint32_t cell;
        size_t first;
    };
    std::vector<Group> groups;
    _cellAt.assign(static_cast<size_t>(_size) + 1, kVynNoCell);
    for (size_t i = 0; i < list.size();) {
        const VynInstruction* ins = &list[i];
        VynCellKind kind = singleCell(*ins);
        unsigned count = 1;
        for (unsigned f = 0; f < fused.n; ++f) {
            const CellPattern& p = *fused.list[f];
            if (i + p.count > list.size()) continue;
            bool match = true;
            for (unsigned k = 0; k < p.count && match; ++k)
                match = ins[k].code == static_cast<uint8_t>(p.ops[k]) &&
                        (k == 0 || !target[ins[k].offset]);
            if (match && operandsFit(p, ins)) {
                kind = p.kind;
                count = p.count;
                break;
            }
        }
        if (count > 1) groups.push_back({static_cast<uint32_t>(_cells.size()), i});
        _cellAt[ins[0].offset] = static_cast<uint32_t>(_cells.size());
        _cells.push_back(makeCell(kind, ins, count));
        i += count;
    }
    // Running off the end, or into bytes that do not decode, is the byte loop's to
    // report.
    VynCell last{};
    last.kind = VynCellKind::END;
    last.count = 1;
    last.offset = end;
    last.jump = kVynNoCell;
    last.alt = kVynNoCell;
    _cellAt[end] = static_cast<uint32_t>(_cells.size());
    _cells.push_back(last);
    // Each fused group's instructions one by one, then back to the cell after it.
    for (const Group& g : groups) {
        const unsigned count = _cells[g.cell].count;
        _cells[g.cell].alt = static_cast<uint32_t>(_cells.size());
        for (unsigned k = 0; k < count; ++k) {
            const VynInstruction* ins = &list[g.first + k];
            if (k > 0) _cellAt[ins->offset] = static_cast<uint32_t>(_cells.size());
            _cells.push_back(makeCell(singleCell(*ins), ins, 1));
        }
        VynCell back{};
        back.kind = VynCellKind::RESUME;
        back.count = 0;
        back.lastOp = list[g.first + count - 1].code;
        back.op = back.lastOp;
        back.offset = list[g.first + count - 1].next;
        back.jump = back.offset;
        back.alt = kVynNoCell;
        _cells.push_back(back);
    }
    // Jump operands become cells; a target inside an instruction stays kVynNoCell.
    for (VynCell& cell : _cells)
        if (cell.jump != kVynNoCell) {
            cell.backward = cell.jump <= cell.offset;
            cell.jump = cellAt(cell.jump);
        }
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

VynTranslation* vynTranslationOf(VynBuffer& code) {
    auto* t = static_cast<VynTranslation*>(code.attachment());
    if (t != nullptr && t->validFor(code)) return t;
    if (code.data() == nullptr || code.size() == 0) return nullptr;
    t = new VynTranslation(code);
    code.setAttachment(t);
    return t;
}
