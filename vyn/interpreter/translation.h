#pragma once

// The translated form of a procedure's code
//
// The interpreter's unobserved loop runs code in this form: the instructions decoded
// once into cells (cells.def), each naming its body in the translated loop, with its
// operands decoded and its jump target as a cell index. A cell covers one instruction
// or a fused group of them; no group spans a jump target, so every target is a cell.
// The translation is made on first unobserved execution and kept with the code buffer
// (its attachment); it stays valid while the buffer's generation, storage and size are
// those it was made from. The byte loop stays the reference: every case a cell body
// declines, and code the translation does not cover, runs through the handlers.

#include <cstdint>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/value.h"
#include "vyn/interpreter/member_cache.h"

enum class VynCellKind : uint16_t {
#define VYN_SPECIAL_CELL(name, ...) name,
#define VYN_CELL(name, ...) name,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
};

inline constexpr uint32_t kVynNoCell = UINT32_MAX;
// The most instructions one cell covers.
inline constexpr unsigned kVynCellMaxOps = 11;

// 64 bytes; the instruction after a cell's last starts where the next cell in the
// sequence (the following one, a group's next single cell, or RESUME) starts.
struct VynCell {
    VynCellKind kind;
    uint8_t count;   // instructions covered (0 for RESUME)
    uint8_t lastOp;  // the code of the last one
    uint8_t op;      // the code of the first one, which a SLOW cell runs
    bool backward;   // the jump goes to this instruction or one before it
    uint32_t offset; // of the first instruction
    uint32_t jump;   // the cell a jump of the last instruction goes to, or kVynNoCell
    // A fused cell: the first of the single cells of its instructions, which run the
    // rest of the group from the instruction that declined (kVynNoCell otherwise).
    uint32_t alt;
    // The operands of the instructions, in order.
    uint32_t x[kVynCellMaxOps];
    uint32_t nextOffset() const { return this[1].offset; }
};
static_assert(sizeof(VynCell) == 64);

class VynTranslation : public VynRefObject {
  public:
    // Never fails: from where the code cannot be decoded on, an END cell leaves the
    // rest to the byte loop.
    explicit VynTranslation(const VynBuffer& code);

    // True while the buffer holds the bytes this translation was made from.
    bool validFor(const VynBuffer& code) const {
        if (code.data() != _bytes || code.size() != _size || code.generation() != _generation)
            return false;
#ifndef NDEBUG
        checkSnapshot();
#endif
        return true;
    }
    const VynCell* cells() const {
        return _cells.data();
    }
    // The lookup memory of a SEND, PREF or PSET cell (its operand x[3] names it).
    VynMemberSite& site(uint32_t i) const {
        return _sites[i];
    }
    // The cell that starts at offset, or kVynNoCell: every instruction boundary of
    // the code has one (inside a fused group, the single cell of that instruction).
    uint32_t cellAt(uint32_t offset) const {
        return offset < _cellAt.size() ? _cellAt[offset] : kVynNoCell;
    }

    // How many temporaries and procedure elements the operands of the cells reach: the
    // cells run their inline forms only while the frame and the procedure have as many.
    uint32_t temporariesNeeded() const {
        return _temporariesNeeded;
    }
    uint32_t literalsNeeded() const {
        return _literalsNeeded;
    }

  private:
#ifndef NDEBUG
    // Stops the program when the bytes differ from the snapshot.
    void checkSnapshot() const;
#endif

    std::vector<VynCell> _cells;
    // Written by the cells that use them while the code runs.
    mutable std::vector<VynMemberSite> _sites;
    std::vector<uint32_t> _cellAt;
    const uint8_t* _bytes;
    uint32_t _size;
    uint32_t _generation;
    uint32_t _temporariesNeeded = 0;
    uint32_t _literalsNeeded = 0;
#ifndef NDEBUG
    // Debug builds check that nothing changed the bytes behind the generation's back.
    std::vector<uint8_t> _snapshot;
#endif
};

// Makes code's translation (again); null when code is empty.
VynTranslation* vynMakeTranslation(VynBuffer& code);

// The valid translation of code, made (or made again after a change) on demand; null
// when code is empty. The common case, at every call, is the buffer's attachment.
inline VynTranslation* vynTranslationOf(VynBuffer& code) {
    auto* t = static_cast<VynTranslation*>(code.attachment());
    if (t != nullptr && t->validFor(code)) return t;
    return vynMakeTranslation(code);
}
