// The translator: decodes a procedure's code once and groups the instructions into
// cells (cells.def), following the fusion rules below.

#include "vyn/interpreter/translation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"
#include "vyn/interpreter/fast_paths.h"

namespace {

template <class... Ops> constexpr uint8_t countOf(Ops...) {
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
    case VynOpCode::CALL:
        return VynCellKind::CALL;
    case VynOpCode::SEND:
        return VynCellKind::SEND;
    case VynOpCode::PREF:
        return VynCellKind::PREF;
    case VynOpCode::PSET:
        return VynCellKind::PSET;
    default:
        break;
    }
    for (const CellPattern& p : patterns::kAll)
        if (p.count == 1 && p.ops[0] == static_cast<VynOpCode>(ins.code)) return p.kind;
    return VynCellKind::SLOW;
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

    const std::vector<bool> names = nameLiterals(list, target);
    // The LITs an EQ or NE without operand follows (the handler looks at that byte).
    std::vector<bool> compared(list.size(), false);
    for (size_t i = 0; i + 1 < list.size(); ++i)
        compared[i] = list[i].code == static_cast<uint8_t>(VynOpCode::LIT) && !names[i] &&
                      list[i + 1].width == 0 && vynIsEquality(list[i + 1].code);
    // The LITs with a cell of their own (or one with the PUSH before them).
    const auto shared = [&](size_t i) { return names[i] || compared[i]; };
    const auto addSite = [this](VynCell& cell) {
        if (!usesSite(cell.kind)) return;
        cell.x[3] = static_cast<uint32_t>(_sites.size());
        _sites.emplace_back();
    };
    // The cell of instruction i on its own.
    const auto single = [&](size_t i) {
        return names[i]      ? VynCellKind::LIT_NAME
               : compared[i] ? VynCellKind::LIT_COMPARED
                             : singleCell(list[i]);
    };
    // The main sequence first; the fused groups' single cells follow it.
    struct Group {
        uint32_t cell;
        size_t first;
    };
    std::vector<Group> groups;
    _cellAt.assign(static_cast<size_t>(_size) + 1, kVynNoCell);
    for (size_t i = 0; i < list.size();) {
        const VynInstruction* ins = &list[i];
        VynCellKind kind = single(i);
        unsigned count = 1;
        // A shared LIT is a cell of its own, or one with the PUSH before it.
        const bool pushName = ins[0].code == static_cast<uint8_t>(VynOpCode::PUSH) &&
                              ins[0].operand == 0 && i + 1 < list.size() && shared(i + 1) &&
                              !target[ins[1].offset];
        if (pushName) {
            kind = names[i + 1] ? VynCellKind::PUSH_LIT_NAME : VynCellKind::PUSH_LIT_COMPARED;
            count = 2;
        }
        for (unsigned f = 0; f < fused.n && !shared(i) && !pushName; ++f) {
            const CellPattern& p = *fused.list[f];
            if (i + p.count > list.size()) continue;
            bool match = true;
            for (unsigned k = 0; k < p.count && match; ++k)
                match = ins[k].code == static_cast<uint8_t>(p.ops[k]) &&
                        (k == 0 || (!target[ins[k].offset] && !shared(i + k)));
            if (match && operandsFit(p, ins)) {
                kind = p.kind;
                count = p.count;
                break;
            }
        }
        if (count > 1) groups.push_back({static_cast<uint32_t>(_cells.size()), i});
        _cellAt[ins[0].offset] = static_cast<uint32_t>(_cells.size());
        _cells.push_back(makeCell(kind, ins, count));
        addSite(_cells.back());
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
            _cells.push_back(makeCell(single(g.first + k), ins, 1));
            addSite(_cells.back());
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
    // Jump operands become cells; a target inside an instruction (or beyond the code)
    // an EXIT cell of its own, where the byte loop takes over.
    const size_t made = _cells.size();
    for (size_t i = 0; i < made; ++i) {
        VynCell& cell = _cells[i];
        if (cell.jump == kVynNoCell) continue;
        cell.backward = cell.jump <= cell.offset;
        const uint32_t to = cellAt(cell.jump);
        if (to != kVynNoCell) {
            cell.jump = to;
            continue;
        }
        // As the byte loop would have been entered there: no cancel test on the way.
        cell.backward = false;
        VynCell exit{};
        exit.kind = VynCellKind::EXIT;
        exit.offset = cell.jump;
        exit.jump = kVynNoCell;
        exit.alt = kVynNoCell;
        cell.jump = static_cast<uint32_t>(_cells.size());
        _cells.push_back(exit);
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

VynTranslation* vynMakeTranslation(VynBuffer& code) {
    if (code.data() == nullptr || code.size() == 0) return nullptr;
    auto* t = new VynTranslation(code);
    code.setAttachment(t);
    return t;
}
