/*
 * Turns opcodes and operands into variable-width bytes, reads them back, and builds and inspects
 * the vectors that hold a compiled procedure. The name, operand-kind and trace-shape lookups share
 * one constant table expanded from opcodes.def. Emission picks a width, writes the head and then
 * the operand. A forward jump goes out through vynEmitChained, and vynResolveChain must run over
 * its chain once the target is known, because until then the operand holds a link. VynProcView
 * reads a procedure's elements by position and answers a fallback where the vector is too short.
 */
#include "vyn/bytecode/bytecode.h"

#include <cstring>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"

namespace {

struct OpInfo {
    const char* name;
    VynOperandKind kind;
    VynTraceShape trace;
};

// Indexed by code; codes without mnemonic stay null.
struct OpTable {
    OpInfo ops[256] = {};
    constexpr OpTable() {
#define VYN_OPCODE(code, name, kind, trace)                                                        \
    ops[code] = OpInfo{#name, VynOperandKind::kind, VynTraceShape::trace};
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE
    }
};
constexpr OpTable kOpTable;

// The width selector for an operand of n: 1, 2 or 3 (four bytes).
unsigned widthSelector(uint32_t n, bool force32) {
    if (force32) return 3;
    if (n <= 0xFF) return 1;
    if (n <= 0xFFFF) return 2;
    return 3;
}

// Writes the instruction head: the escape byte for codes of 64 and more, then the low
// bits with the width selector.
void emitHead(VynBuffer& code, unsigned op, unsigned selector) {
    // For op of 64 or more this byte has nonzero top bits over six zero bits, the pattern
    // vynDecode takes as an escape; a smaller op would give 0x00, a NOP.
    if (op >= 64) code.push_back(static_cast<unsigned char>(op & kVynEscapeMask));
    code.push_back(static_cast<unsigned char>((op & kVynCodeMask) | (selector << 6)));
}

} // namespace

const char* vynOpCodeName(unsigned code) {
    return code < 256 ? kOpTable.ops[code].name : nullptr;
}

VynOperandKind vynOperandKind(unsigned code) {
    return code < 256 && kOpTable.ops[code].name != nullptr ? kOpTable.ops[code].kind
                                                            : VynOperandKind::None;
}

VynTraceShape vynTraceShape(unsigned code) {
    return code < 256 && kOpTable.ops[code].name != nullptr ? kOpTable.ops[code].trace
                                                            : VynTraceShape::Nothing;
}

int vynOpCodeFromName(const char* mnemonic) {
    if (mnemonic == nullptr) return -1;
    for (unsigned code = 0; code < 256; ++code)
        if (kOpTable.ops[code].name != nullptr &&
            std::strcmp(kOpTable.ops[code].name, mnemonic) == 0)
            return static_cast<int>(code);
    return -1;
}

uint32_t vynEmit(VynBuffer& code, VynOpCode op) {
    uint32_t start = code.size();
    emitHead(code, static_cast<unsigned>(op), 0);
    return start;
}

uint32_t vynEmit(VynBuffer& code, VynOpCode op, uint32_t n, bool force32) {
    // NOP with an operand would read as an escape byte: it is written without one.
    if (op == VynOpCode::NOP) {
        vynEmit(code, op);
        return code.size();
    }
    unsigned selector = widthSelector(n, force32);
    emitHead(code, static_cast<unsigned>(op), selector);
    switch (selector) {
    case 1:
        return code.push_back(static_cast<unsigned char>(n));
    case 2:
        return code.push_backW(static_cast<unsigned short>(n));
    default:
        return code.push_backDW(n);
    }
}

uint32_t vynEmitChained(VynBuffer& code, VynOpCode op, uint32_t head) {
    // Forcing four bytes matters even for a new chain: a head of 0 would otherwise fit in one byte
    // and leave no room for the target.
    return vynEmit(code, op, head, true);
}

bool vynPatchOperand(VynBuffer& code, uint32_t operandOffset, uint32_t value) {
    // The comparison with size comes before the unsigned subtraction, which would wrap for an
    // offset past the end. With 10 bytes of code, offset 6 passes and 7 fails.
    if (operandOffset == 0 || operandOffset > code.size() || code.size() - operandOffset < 4)
        return false;
    code.setDW(operandOffset, value);
    return true;
}

void vynResolveChain(VynBuffer& code, uint32_t head, uint32_t target) {
    uint32_t slot = head;
    while (slot != 0 && slot < code.size() && code.size() - slot >= 4) {
        // The link is read before the target overwrites it. Two chained jumps with codes below 64,
        // emitted into an empty buffer, have operands at 1 and 6: from head 6 the walk reads 1,
        // patches 6, reads 0, patches 1 and stops.
        uint32_t previous = code.getDW(slot);
        code.setDW(slot, target);
        // Links always point backwards; anything else is not part of this chain.
        if (previous >= slot) break;
        slot = previous;
    }
}

bool vynDecode(const uint8_t* code, uint32_t size, uint32_t ip, VynInstruction& out) {
    if (code == nullptr || ip >= size) return false;
    uint32_t p = ip;
    uint8_t b = code[p++];
    uint8_t op = b & kVynCodeMask;
    unsigned selector = b >> 6;
    // In an escape, b gives the code's top two bits and the next byte gives both the rest and the
    // width. C0 7F 0C decodes to code 0xC0 | 0x3F = 255, width 1, operand 12.
    if (op == 0 && selector != 0) {
        if (p >= size) return false;
        uint8_t b2 = code[p++];
        op = static_cast<uint8_t>((b & kVynEscapeMask) | (b2 & kVynCodeMask));
        selector = b2 >> 6;
    }
    static constexpr uint8_t kWidths[4] = {0, 1, 2, 4};
    uint8_t width = kWidths[selector];
    // p is at most size here, so the subtraction cannot wrap. All checks precede the first write
    // to out, which keeps it unchanged on failure.
    if (size - p < width) return false;
    uint32_t operand = 0;
    for (unsigned i = 0; i < width; ++i)
        operand |= static_cast<uint32_t>(code[p + i]) << (8 * i);
    out.offset = ip;
    out.code = op;
    out.width = width;
    out.operand = operand;
    out.next = p + width;
    return true;
}

VynVector* vynNewProcedure(const VynChar* name, VynClass* cls) {
    return vynNewProcedure(name, cls, 1, kVynProcFirstLiteral);
}

VynVector* vynNewProcedure(const VynChar* name, VynClass* cls, unsigned codeCapacity,
                           unsigned literalCapacity) {
    auto* proc = new VynVector(literalCapacity < kVynProcFirstLiteral ? kVynProcFirstLiteral
                                                                      : literalCapacity);
    // Push order fixes the positions that kVynProcCode to kVynProcSelf name, so these five must
    // stay in this order and ahead of any literal.
    proc->push_back(VynValue(new VynBuffer(codeCapacity, 0)));
    proc->push_back(cls != nullptr ? VynValue(cls) : VynValue());
    proc->push_back(VynValue(new VynString(name != nullptr ? name : u"")));
    proc->push_back(VynValue(new VynVector()));
    proc->push_back(VynValue(proc, true, true));
    return proc;
}

// --- VynProcView -------------------------------------------------------------------

namespace {
const VynValue* element(const VynVector* proc, unsigned i) {
    return proc != nullptr && i < proc->size() ? &(*proc)[i] : nullptr;
}

const VynChar* stringText(const VynValue* v) {
    if (v == nullptr) return nullptr;
    const VynString* s = v->asString();
    return s != nullptr ? s->c_str() : nullptr;
}
} // namespace

const VynChar* VynProcView::getName() const {
    const VynChar* name = stringText(element(_proc, kVynProcName));
    return name != nullptr ? name : u"<unnamed>";
}

VynClass* VynProcView::getClass() const {
    const VynValue* v = element(_proc, kVynProcClass);
    return v != nullptr ? v->asClass() : nullptr;
}

VynBuffer* VynProcView::getCodeBuffer() const {
    const VynValue* v = element(_proc, kVynProcCode);
    return v != nullptr ? v->asBuffer() : nullptr;
}

const uint8_t* VynProcView::getCode() const {
    // Read access: a writable one would count as a change of the code.
    const VynBuffer* b = getCodeBuffer();
    return b != nullptr ? b->data() : nullptr;
}

uint32_t VynProcView::getCodeSize() const {
    VynBuffer* b = getCodeBuffer();
    return b != nullptr ? b->size() : 0;
}

const VynVector* VynProcView::getLocalVarInfo() const {
    // An empty vector must be turned away first, since size() - 1 is unsigned and would wrap.
    if (_proc == nullptr || _proc->size() == 0) return nullptr;
    const VynValue& last = (*_proc)[_proc->size() - 1];
    // The exact type is tested because the last element may be an ordinary literal when the
    // procedure was finished without local-variable information.
    return last.getType() == VVT_LOCALVARINFO ? last.asVector() : nullptr;
}

const VynChar* VynProcView::getLocalVarName(unsigned i, LocalVarType kind) const {
    const VynVector* info = getLocalVarInfo();
    if (info == nullptr) return nullptr;
    if (kind == kStaticLocal) {
        const VynValue* temps = element(info, 1);
        const VynVector* names = temps != nullptr ? temps->asVector() : nullptr;
        if (names == nullptr || names->size() == 0) return nullptr;
        // The compiler appends the statics dictionary after the temporary names, so it is looked
        // for in the last place. It maps name to index, which is why finding the name for i takes
        // a walk over the entries below.
        const VynDictionary* statics = (*names)[names->size() - 1].asDictionary();
        if (statics == nullptr) return nullptr;
        for (const VynDictionaryEntry* e = statics->getFirst(); e != nullptr; e = e->getNext())
            if (e->getKey() != nullptr && e->getValue().asInt() == static_cast<int32_t>(i))
                return e->getKey()->c_str();
        return nullptr;
    }
    // Element 0 lists arguments and element 1 temporaries. An index past the list, or an element
    // that is no string, such as the unnamed temporary 0, gives null.
    const VynValue* list = element(info, kind == kArgument ? 0 : 1);
    const VynVector* names = list != nullptr ? list->asVector() : nullptr;
    return stringText(element(names, i));
}
