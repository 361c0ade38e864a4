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
#define VYN_CELL(name, count, i0, i1, i2, i3, i4) name,
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
};

inline constexpr uint32_t kVynNoCell = UINT32_MAX;

struct VynCell {
    VynCellKind kind;
    uint8_t count;   // instructions covered
    uint8_t lastOp;  // the code of the last one
    uint32_t offset; // of the first instruction
    uint32_t next;   // of the instruction after the last
    uint32_t jump;   // the cell a jump of the last instruction goes to, or kVynNoCell
    // The operands of instructions 0..3; a SLOW or IGNORE cell keeps its code in x[1].
    uint32_t x[4];
};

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
    // The lookup memory of a SEND, PREF or PSET cell (its operand x[1] names it).
    VynMemberSite& site(uint32_t i) const {
        return _sites[i];
    }
    // The cell that starts at offset, or kVynNoCell.
    uint32_t cellAt(uint32_t offset) const {
        return offset < _cellAt.size() ? _cellAt[offset] : kVynNoCell;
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
