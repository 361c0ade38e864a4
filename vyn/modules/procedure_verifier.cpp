/*
 * Decides, without running anything, whether a procedure's element vector can be handed to the
 * interpreter. The element layout is checked first, because the later steps use the code buffer
 * and the parameter vector without testing them again. One forward pass then decodes the code and
 * holds each operand against limits taken from the vector and the prologue. Jump targets are only
 * collected in that pass and are checked once the instruction starts are known. The first fault
 * ends the check, and the procedure is never changed.
 */
#include "vyn/modules/procedure_verifier.h"

#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

namespace {

// The most temporaries a prologue may reserve: far more locals than any function has,
// and few enough that a call of a hostile procedure costs no more than a normal one
// (a reservation is cleared slot by slot on every call).
constexpr uint32_t kMaxTemporaries = 1u << 16;

// Stores the pointer, not a copy, so text must outlive the caller's use of it; the constant false
// lets a check name its fault and return in one statement.
bool fail(const char** why, const char* text) {
    if (why != nullptr) *why = text;
    return false;
}

bool isValueTypeOperand(uint32_t operand) {
    // Zero is accepted without a name lookup. The bound of 256 is tested before the cast, so a
    // larger operand never reaches getValueTypeName.
    if (operand == 0) return true;
    return operand < 256 &&
           getValueTypeName(static_cast<VynValueType>(operand), true, true) != nullptr;
}

bool checkLayout(const VynVector& proc, const char** why) {
    // This must come first: it makes the fixed elements up to kVynProcSelf safe to index below.
    if (proc.size() <= kVynProcSelf) return fail(why, "too few elements");
    const VynValue& code = proc[kVynProcCode];
    if (code.getType() != VVT_BUFFER || code.asBuffer() == nullptr)
        return fail(why, "element 0 is not a code buffer");
    const VynValue& cls = proc[kVynProcClass];
    if (cls.getType() != VVT_NULL && cls.getType() != VVT_CLASS && cls.getType() != VVT_CLASSREF)
        return fail(why, "element 1 is neither a class nor null");
    const VynValue& name = proc[kVynProcName];
    if ((name.getType() != VVT_STRING && name.getType() != VVT_STRINGREF) ||
        name.asString() == nullptr)
        return fail(why, "element 2 is not a name");
    const VynValue& params = proc[kVynProcParams];
    if (params.getType() != VVT_VECTOR || params.asVector() == nullptr)
        return fail(why, "element 3 is not a parameter description");
    const VynValue& self = proc[kVynProcSelf];
    // Identity is compared, not content: a reference to an equal copy of the procedure fails.
    if (self.getType() != VVT_BYTECODEREF || self.asVector() != &proc)
        return fail(why, "element 4 is not the procedure itself");
    for (unsigned i = kVynProcFirstLiteral; i < proc.size(); ++i) {
        const VynValue& v = proc[i];
        if (v.getType() != VVT_LOCALVARINFO) continue;
        const VynVector* info = v.asVector();
        // With 8 elements such an entry can only stand at index 7; the size test precedes the two
        // element accesses.
        if (i + 1 != proc.size() || info == nullptr || info->size() != 2 ||
            (*info)[0].getType() != VVT_VECTOR || (*info)[1].getType() != VVT_VECTOR)
            return fail(why, "malformed local-variable information");
    }
    return true;
}

} // namespace

bool vynVerifyProcedure(const VynVector& proc, const char** why) {
    if (!checkLayout(proc, why)) return false;
    const VynBuffer& buffer = *proc[kVynProcCode].asBuffer();
    const uint8_t* code = buffer.data();
    const uint32_t size = buffer.size();
    if (code == nullptr || size == 0) return fail(why, "no code");
    // Counts the fixed elements too, since literal operands index the whole vector.
    const uint32_t literals = proc.size();
    // Arguments: the declared parameters, and the object of a member function before them.
    const uint32_t arguments = proc[kVynProcParams].asVector()->size() +
                               (proc[kVynProcClass].getType() != VVT_NULL ? 1u : 0u);

    // One flag per code byte, set only where an instruction begins, so a jump into the middle of
    // one can be told apart.
    std::vector<bool> starts(size, false);
    std::vector<uint32_t> targets;
    uint32_t temporaries = 0;
    uint8_t lastCode = 0;
    unsigned index = 0;
    for (uint32_t ip = 0; ip < size; ++index) {
        VynInstruction ins;
        if (!vynDecode(code, size, ip, ins)) return fail(why, "instruction runs past the end");
        starts[ip] = true;
        ip = ins.next;
        lastCode = ins.code;
        if (vynOpCodeName(ins.code) == nullptr) return fail(why, "unknown instruction");
        const auto op = static_cast<VynOpCode>(ins.code);
        if (index == 0) {
            if (op != VynOpCode::TSPACE || ins.operand < 1 || ins.operand > kMaxTemporaries)
                return fail(why, "the code does not begin with TSPACE");
            temporaries = ins.operand;
            // Skips the operand switch, which refuses any TSPACE it meets.
            continue;
        }
        if (index == 1 && (op != VynOpCode::PUSH || ins.width != 0))
            return fail(why, "the prologue's PUSH is missing");
        const uint32_t n = ins.operand;
        switch (vynOperandKind(ins.code)) {
        case VynOperandKind::None:
            // Ignored by the instruction; the compiler leaves a jump target on SWITCH.
            break;
        case VynOperandKind::CodeOffset:
            // A forward jump names code not decoded yet, so its target has to wait until the pass
            // is over.
            targets.push_back(n);
            break;
        case VynOperandKind::ValueType:
            if (!isValueTypeOperand(n)) return fail(why, "invalid value type operand");
            break;
        case VynOperandKind::Literal:
            if (n >= literals) return fail(why, "literal index outside the procedure");
            if ((op == VynOpCode::SREF || op == VynOpCode::SSET) && n < kVynProcFirstLiteral)
                return fail(why, "static local on a fixed element");
            break;
        case VynOperandKind::Variable:
            if (n >= literals || proc[n].getType() != VVT_VAR)
                return fail(why, "variable index not naming a variable");
            break;
        case VynOperandKind::Argument:
            // Two declared parameters and a class give 3 arguments, so indices 0 to 2 pass.
            if (n >= arguments) return fail(why, "argument index past the parameters");
            break;
        case VynOperandKind::Temporary:
            if (n >= temporaries) return fail(why, "temporary index past the reserved ones");
            break;
        case VynOperandKind::Count:
            // Only the prologue reserves temporaries.
            return fail(why, "TSPACE after the prologue");
        default:
            break;
        }
    }
    // Code holding only TSPACE leaves index at 1 and never reached the PUSH test in the loop.
    if (index < 2) return fail(why, "the prologue's PUSH is missing");
    if (lastCode != static_cast<uint8_t>(VynOpCode::RETURN))
        return fail(why, "the code does not end with RETURN");
    // With instructions at 0, 3 and 4 in 5 bytes, target 3 passes, while 1 and 5 fail; the size
    // test keeps starts in range.
    for (uint32_t t : targets)
        if (t >= size || !starts[t]) return fail(why, "jump target not at an instruction start");
    return true;
}
