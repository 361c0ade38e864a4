#pragma once

// Bytecode and the procedure format
//
// Encoding. An instruction is one byte b: the code in its low six bits, the operand
// width selector in its top two bits (0 none, 1 one byte, 2 two bytes, 3 four bytes;
// operands are unsigned and little-endian). Codes of 64 and above do not fit in six
// bits, so they are written as an escape byte first: a byte whose low six bits are 0
// and whose top two bits are not, carrying the code's top two bits (code & 0xC0). The
// byte after the escape carries the code's low six bits and the width selector, as
// above. So NOP (0x00) never has an operand, 0x40 is an escape and not "NOP with one
// byte", and a code of 64 or more takes two bytes before its operand:
//
//     LIT 5        5B 05             (0x1B | 1 << 6, 5)
//     LIT 300      9B 2C 01          (0x1B | 2 << 6, 300 little-endian)
//     TRON         C0 3C             (escape 0xC0, low bits 0x3C, no operand)
//     NEWLINE 12   C0 7F 0C          (escape 0xC0, 0x3F | 1 << 6, 12)
//
// The encoder writes the shortest width that holds the operand unless told to force
// four bytes. The decoder accepts every width for every instruction.
//
// Fixup chains. A jump whose target is not known yet, and the TSPACE count of the
// prologue, are written with a four-byte operand. Until resolved, such a slot holds
// the offset of the previous unresolved slot of the same chain, 0 ending the chain (no
// operand can start at offset 0: an opcode byte precedes it). A chain is named by the
// offset of its newest slot; resolving walks back from there and writes the target
// into every slot. Jump targets are absolute offsets into the code buffer.
//
// Procedures. A compiled function is a VynVector whose value type is VVT_BYTECODE:
//     [0] VVT_BUFFER        the code (flag 0x80: the procedure has static locals)
//     [1] VVT_CLASS | null  the class of a member function
//     [2] VVT_STRING        the name
//     [3] VVT_VECTOR        one element per declared parameter (default or no-default
//                           marker)
//     [4] VVT_BYTECODEREF   the procedure itself (LIT 4 loads "self")
//     [5..]                 the literal pool and the storage of static locals
//     [last] optional VVT_LOCALVARINFO: [argument names, temporary names (+ statics
//                           dictionary)]
// Literal operands index the whole vector, elements 0..4 included.

#include <cstdint>

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VynBuffer;
class VynClass;
class VynString;
class VynVector;

// What an instruction's operand means.
enum class VynOperandKind : uint8_t {
    None,       // no operand
    CodeOffset, // absolute offset into the code buffer
    ValueType,  // a VynValueType code, 0 for none
    Literal,    // index into the procedure vector
    ArgCount,   // number of call arguments
    Variable,   // index of a VVT_VAR literal
    Member,     // index into the current object's data members
    Argument,   // argument number (0 is the object of a member function)
    Temporary,  // temporary number (0 is the frame's exception slot)
    Count,      // a plain unsigned number
    ValueCount, // number of values of a method send
    Line,       // 1-based source line
};

// What a trace line shows of an instruction before it runs (the tracer's column of the
// instruction table). "Store" shapes also show the value about to be stored.
enum class VynTraceShape : uint8_t {
    Nothing,        // no values
    Top,            // the top slot
    TopBrief,       // the top slot, briefly
    Binary,         // the two top slots
    Branch,         // the target or "(skip)", then the top slot
    Target,         // the target offset
    Line,           // the source line
    Literal,        // the literal of the operand
    Return,         // the result (and the class below it for a class-typed result)
    Call,           // the function and the argument count
    Send,           // object, method name and argument count
    Count,          // the operand
    New,            // the class
    Global,         // the global variable of the operand
    GlobalStore,    //   ... and the value
    Subscript,      // container and index
    SubscriptStore, //   ... and the value
    Member,         // the object and its member of the operand
    MemberStore,    //   ... and the value
    Argument,       // the argument of the operand
    ArgumentStore,  //   ... and the value
    Temporary,      // the temporary of the operand
    TemporaryStore, //   ... and the value
    Static,         // the static local of the operand
    Property,       // object and key
    PropertyStore,  //   ... and the value
    Scratch,        // the top slot and the scratch value
};

enum class VynOpCode : uint8_t {
#define VYN_OPCODE(code, name, kind, trace) name = code,
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE
};

// The codes that have a mnemonic, in the table's order.
inline constexpr uint8_t kVynOpCodes[] = {
#define VYN_OPCODE(code, name, kind, trace) code,
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE
};
inline constexpr unsigned kVynOpCodeCount = sizeof(kVynOpCodes);
// Codes below this run through the dispatch table.
inline constexpr unsigned kVynDispatchCount = 64;

static_assert(kVynOpCodeCount == 68, "64 dispatched instructions and 4 handled by the loop");
static_assert(static_cast<unsigned>(VynOpCode::LIT) == 27 &&
              static_cast<unsigned>(VynOpCode::TSPACE) == 40 &&
              static_cast<unsigned>(VynOpCode::LDTOS) == 63 &&
              static_cast<unsigned>(VynOpCode::TRON) == 252 &&
              static_cast<unsigned>(VynOpCode::NEWLINE) == 255);
namespace vyn_bytecode_detail {
constexpr bool codesAreDense() {
    // 0..63 in order, then 252..255.
    for (unsigned i = 0; i < kVynOpCodeCount; ++i)
        if (kVynOpCodes[i] != (i < kVynDispatchCount ? i : 252 + (i - kVynDispatchCount)))
            return false;
    return true;
}
} // namespace vyn_bytecode_detail
static_assert(vyn_bytecode_detail::codesAreDense(),
              "opcodes.def lists 0..63 and 252..255 in order");

// The mnemonic of a code, or null for a code without one (which the interpreter
// ignores).
const char* vynOpCodeName(unsigned code);
// The operand kind of a code (None for codes without mnemonic).
VynOperandKind vynOperandKind(unsigned code);
// The trace shape of a code (Nothing for codes without mnemonic).
VynTraceShape vynTraceShape(unsigned code);
// The code of a mnemonic, or -1.
int vynOpCodeFromName(const char* mnemonic);

// --- encoding --------------------------------------------------------------------

inline constexpr uint8_t kVynEscapeMask = 0xC0;
inline constexpr uint8_t kVynCodeMask = 0x3F;

// Appends an instruction without operand; returns the offset of its first byte.
uint32_t vynEmit(VynBuffer& code, VynOpCode op);
// Appends an instruction with operand n in the shortest width (four bytes with
// force32); returns the offset of the operand. NOP never carries an operand (its
// byte with a width would be an escape): it is written plain, and the end of the code
// comes back.
uint32_t vynEmit(VynBuffer& code, VynOpCode op, uint32_t n, bool force32 = false);
// Appends a forward jump (or any four-byte slot to be filled in later) linked into the
// chain whose newest slot is at head (0 for a new chain); returns the new head.
uint32_t vynEmitChained(VynBuffer& code, VynOpCode op, uint32_t head);
// Writes target into every slot of the chain at head. The walk stops at 0, at a slot
// that does not lie inside the code, and at a link that does not point backwards, so
// that a damaged chain can neither loop nor write outside the buffer.
void vynResolveChain(VynBuffer& code, uint32_t head, uint32_t target);
// Overwrites a four-byte operand (false when it does not lie inside the code).
bool vynPatchOperand(VynBuffer& code, uint32_t operandOffset, uint32_t value);

// --- decoding --------------------------------------------------------------------

struct VynInstruction {
    uint32_t offset = 0;  // of the first byte (the escape byte, if any)
    uint8_t code = 0;     // 0..255
    uint8_t width = 0;    // operand bytes: 0, 1, 2 or 4
    uint32_t operand = 0; // 0 when there is none
    uint32_t next = 0;    // offset of the following instruction
};

// Decodes the instruction at ip of a code of size bytes. False, leaving out unchanged,
// when ip is at or beyond the end or the instruction runs past it.
bool vynDecode(const uint8_t* code, uint32_t size, uint32_t ip, VynInstruction& out);

// The interpreter's decoder: no bounds checks (the compiler wrote the code). Returns
// the code and advances ip past the instruction.
inline uint8_t vynDecodeAt(const uint8_t* code, uint32_t& ip, uint32_t& operand) {
    uint8_t b = code[ip++];
    uint8_t op = b & kVynCodeMask;
    unsigned width = b >> 6;
    if (op == 0 && width != 0) {
        uint8_t b2 = code[ip++];
        op = static_cast<uint8_t>((b & kVynEscapeMask) | (b2 & kVynCodeMask));
        width = b2 >> 6;
    }
    switch (width) {
    case 0:
        operand = 0;
        break;
    case 1:
        operand = code[ip];
        ip += 1;
        break;
    case 2:
        operand = static_cast<uint32_t>(code[ip] | code[ip + 1] << 8);
        ip += 2;
        break;
    default:
        operand = static_cast<uint32_t>(code[ip]) | static_cast<uint32_t>(code[ip + 1]) << 8 |
                  static_cast<uint32_t>(code[ip + 2]) << 16 |
                  static_cast<uint32_t>(code[ip + 3]) << 24;
        ip += 4;
        break;
    }
    return op;
}

// --- procedure vectors -------------------------------------------------------------

inline constexpr unsigned kVynProcCode = 0;
inline constexpr unsigned kVynProcClass = 1;
inline constexpr unsigned kVynProcName = 2;
inline constexpr unsigned kVynProcParams = 3;
inline constexpr unsigned kVynProcSelf = 4;
inline constexpr unsigned kVynProcFirstLiteral = 5;

// A new procedure vector (count 0, for a VVT_BYTECODE value to take): an empty code
// buffer, the class (null for a global function), the name, an empty parameter
// description and the reference to itself.
VynVector* vynNewProcedure(const VynChar* name, VynClass* cls);
// The same with room reserved: codeCapacity bytes of code and literalCapacity
// elements of the vector (for a compiler that shrinks both when done).
VynVector* vynNewProcedure(const VynChar* name, VynClass* cls, unsigned codeCapacity,
                           unsigned literalCapacity);

// Name lookups on a procedure vector that does not own it. Every lookup tolerates a
// vector of any shape (a null or short vector answers null or "<unnamed>").
class VynProcView {
  public:
    enum LocalVarType { kArgument = 0, kTemporary = 1, kStaticLocal = 2 };

    explicit VynProcView(const VynVector* proc) : _proc(proc) {}

    const VynVector* procedure() const { return _proc; }
    // The text of element 2, "" for a string without characters, "<unnamed>" when
    // element 2 is not a string.
    const VynChar* getName() const;
    // The class of element 1, or null.
    VynClass* getClass() const;
    // The code buffer of element 0, or null.
    VynBuffer* getCodeBuffer() const;
    // The code bytes, or null.
    const uint8_t* getCode() const;
    uint32_t getCodeSize() const;
    // The two-element vector of the last element when it is exactly VVT_LOCALVARINFO.
    const VynVector* getLocalVarInfo() const;
    // A name from the local-variable information, or null.
    const VynChar* getLocalVarName(unsigned i, LocalVarType kind) const;
    const VynChar* getArgumentName(unsigned i) const { return getLocalVarName(i, kArgument); }
    const VynChar* getLocalVarName(unsigned i) const { return getLocalVarName(i, kTemporary); }
    const VynChar* getLocalStaticVarName(unsigned i) const {
        return getLocalVarName(i, kStaticLocal);
    }

  private:
    const VynVector* _proc;
};
