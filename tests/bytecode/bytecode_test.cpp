/*
 * Checks the instruction encoding from both sides, along with the opcode tables, jump fixup
 * chains, the layout of procedure objects and the disassembler. Most tests emit into a VynBuffer
 * and then compare its raw bytes or decode them again, so the emitter and the two decoders are
 * held to one format. Offsets matter throughout: emitting returns the place of an operand, chains
 * link such places together, and decoding hands back the start of the next instruction. The
 * procedure tests build the vectors by hand and read them through VynProcView.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/bytecode/disasm.h"
#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"

namespace {

// Copies the contents into a vector, which EXPECT_EQ can compare and print.
std::vector<uint8_t> bytesOf(const VynBuffer& b) {
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// Uses EXPECT because the ASSERT macros need a function returning void. A failed decode is
// reported with its offset and the test goes on.
VynInstruction decodeAt(const VynBuffer& b, uint32_t ip) {
    VynInstruction ins;
    EXPECT_TRUE(vynDecode(b.data(), b.size(), ip, ins)) << "at " << ip;
    return ins;
}

// Pins the encoding byte for byte, so that a change made to emitter and decoder alike still shows
// up here.
TEST(Bytecode, ExactEncodings) {
    struct Case {
        VynOpCode op;
        bool withOperand;
        uint32_t operand;
        bool force32;
        std::vector<uint8_t> bytes;
    };
    // The top two bits of the opcode byte give the operand width (none, one, two or four bytes)
    // and the low six the code. LIT is 27, or 0x1B, so 300 becomes 0x80 + 0x1B = 0x9B followed by
    // 2C 01, low byte first. Codes from 64 up take an escape byte in front: NEWLINE, 255, is C0
    // and then 3F with its width bits.
    const Case cases[] = {
        {VynOpCode::LIT, true, 300, false, {0x9B, 0x2C, 0x01}},
        {VynOpCode::LIT, true, 5, false, {0x5B, 0x05}},
        {VynOpCode::LIT, true, 0, false, {0x5B, 0x00}},
        {VynOpCode::LIT, true, 70000, false, {0xDB, 0x70, 0x11, 0x01, 0x00}},
        {VynOpCode::TRON, false, 0, false, {0xC0, 0x3C}},
        {VynOpCode::TRSTEP, false, 0, false, {0xC0, 0x3E}},
        {VynOpCode::NEWLINE, true, 12, false, {0xC0, 0x7F, 0x0C}},
        {VynOpCode::NEWLINE, true, 0x1234, false, {0xC0, 0xBF, 0x34, 0x12}},
        {VynOpCode::NOP, false, 0, false, {0x00}},
        {VynOpCode::PUSH, false, 0, false, {0x05}},
        {VynOpCode::RETURN, true, VVT_INT, false, {0x5C, 0x48}},
        // The forced four-byte forms of jumps and of the prologue's TSPACE.
        {VynOpCode::BRT, true, 0, true, {0xC1, 0, 0, 0, 0}},
        {VynOpCode::BRF, true, 0, true, {0xC2, 0, 0, 0, 0}},
        {VynOpCode::BR, true, 7, true, {0xC3, 7, 0, 0, 0}},
        {VynOpCode::TRY, true, 0, true, {0xF0, 0, 0, 0, 0}},
        {VynOpCode::ENDTRY, true, 0, true, {0xF1, 0, 0, 0, 0}},
        {VynOpCode::TSPACE, true, 1, true, {0xE8, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VynBuffer code;
        code.push_back(0x00); // not at offset 0, so that returned offsets are checked
        uint32_t at =
            c.withOperand ? vynEmit(code, c.op, c.operand, c.force32) : vynEmit(code, c.op);
        std::vector<uint8_t> expected{0x00};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytesOf(code), expected) << vynOpCodeName(static_cast<unsigned>(c.op));
        // With an operand the offset of the operand comes back, else the instruction's.
        uint32_t operandAt = c.withOperand ? 1 + (static_cast<unsigned>(c.op) >= 64 ? 2 : 1) : 1;
        // The code starts at offset 1, so a LIT operand is expected at 2, and a NEWLINE operand,
        // behind its two opcode bytes, at 3.
        EXPECT_EQ(at, operandAt) << vynOpCodeName(static_cast<unsigned>(c.op));
    }
}

TEST(Bytecode, EveryInstructionRoundTripsInEveryWidth) {
    // Values on both sides of each change of width: 255 fits one byte, 256 needs two, 65536 needs
    // four.
    const uint32_t operands[] = {0, 1, 255, 256, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint8_t code : kVynOpCodes) {
        auto op = static_cast<VynOpCode>(code);
        // NOP gets an empty list, as it cannot carry an operand; it is still checked in its plain
        // form below.
        for (uint32_t n : code == 0
                              ? std::vector<uint32_t>{}
                              : std::vector<uint32_t>(std::begin(operands), std::end(operands))) {
            for (bool force : {false, true}) {
                VynBuffer b;
                vynEmit(b, op, n, force);
                // A following POP shows that next points exactly at the start of another
                // instruction.
                vynEmit(b, VynOpCode::POP);
                VynInstruction ins = decodeAt(b, 0);
                EXPECT_EQ(ins.code, code);
                EXPECT_EQ(ins.operand, n);
                // The emitter picks the smallest width that holds the value unless four bytes are
                // forced.
                uint8_t width = force || n > 0xFFFF ? 4 : n > 0xFF ? 2 : 1;
                EXPECT_EQ(ins.width, width);
                EXPECT_EQ(ins.next, (code >= 64 ? 2u : 1u) + width);
                // The fast decoder agrees.
                uint32_t ip = 0, operand = 99;
                // This decoder moves ip itself. The operand starts at 99, which is not among the
                // tested values, so one left unwritten would be noticed.
                EXPECT_EQ(vynDecodeAt(b.data(), ip, operand), code);
                EXPECT_EQ(operand, n);
                EXPECT_EQ(ip, ins.next);
                EXPECT_EQ(decodeAt(b, ins.next).code, static_cast<uint8_t>(VynOpCode::POP));
            }
        }
        // Without an operand the width is 0 and the operand reads as 0, so only the width tells
        // this form from an explicit 0.
        VynBuffer plain;
        vynEmit(plain, op);
        VynInstruction ins = decodeAt(plain, 0);
        EXPECT_EQ(ins.code, code);
        EXPECT_EQ(ins.width, 0);
        EXPECT_EQ(ins.operand, 0u);
        EXPECT_EQ(ins.next, plain.size());
    }
}

TEST(Bytecode, NopNeverCarriesAnOperand) {
    VynBuffer b;
    // The operand and the forced width are both dropped. The result is 1, the offset just behind
    // the single byte written.
    EXPECT_EQ(vynEmit(b, VynOpCode::NOP, 7, true), 1u);
    EXPECT_EQ(bytesOf(b), std::vector<uint8_t>{0x00});
}

TEST(Bytecode, EscapeByteAndIgnoredCodes) {
    // 0x40 is an escape, never NOP with a one-byte operand.
    const uint8_t ignored[] = {0x40, 0x3F};
    VynInstruction ins;
    // The escape supplies the high bits and the second byte the low six: 0x40 + 0x3F = 127. That
    // code has no name, yet it decodes with its proper length, so a reader can step over it.
    ASSERT_TRUE(vynDecode(ignored, 2, 0, ins));
    EXPECT_EQ(ins.code, 127);
    EXPECT_EQ(ins.width, 0);
    EXPECT_EQ(ins.next, 2u);
    EXPECT_EQ(vynOpCodeName(127), nullptr);

    // The decoder accepts any width for any code: NOT with a two-byte operand.
    const uint8_t wide[] = {0x86, 0x01, 0x02};
    ASSERT_TRUE(vynDecode(wide, 3, 0, ins));
    EXPECT_EQ(ins.code, 6);
    EXPECT_EQ(ins.operand, 0x0201u);

    // Cut-off instructions are refused, never read beyond the end.
    const uint8_t cut[][3] = {{0x40}, {0xDB, 0x01, 0x02}, {0xC0, 0xBF, 0x01}};
    // The real lengths of the rows, since the array pads the first one with zeros. The rows need
    // at least 2, 5 and 4 bytes.
    const uint32_t sizes[] = {1, 3, 3};
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_FALSE(vynDecode(cut[i], sizes[i], 0, ins)) << i;
    // An offset equal to the size is the end of the code and holds no instruction; the empty
    // buffer is the same case with a null pointer.
    EXPECT_FALSE(vynDecode(wide, 3, 3, ins));
    EXPECT_FALSE(vynDecode(nullptr, 0, 0, ins));
}

TEST(Bytecode, MnemonicTable) {
    EXPECT_STREQ(vynOpCodeName(0), "NOP");
    EXPECT_STREQ(vynOpCodeName(27), "LIT");
    EXPECT_STREQ(vynOpCodeName(63), "LDTOS");
    EXPECT_STREQ(vynOpCodeName(252), "TRON");
    EXPECT_STREQ(vynOpCodeName(255), "NEWLINE");
    // Code 100 is unassigned and 1000 lies beyond a byte; both must give null instead of reading
    // past the table.
    EXPECT_EQ(vynOpCodeName(100), nullptr);
    EXPECT_EQ(vynOpCodeName(1000), nullptr);
    // Every listed code must have a name of its own, or the search by name would return a
    // different code.
    for (uint8_t code : kVynOpCodes)
        EXPECT_EQ(vynOpCodeFromName(vynOpCodeName(code)), code);
    EXPECT_EQ(vynOpCodeFromName("FOO"), -1);
    EXPECT_EQ(vynOperandKind(27), VynOperandKind::Literal);
    EXPECT_EQ(vynOperandKind(3), VynOperandKind::CodeOffset);
    EXPECT_EQ(vynOperandKind(255), VynOperandKind::Line);
    EXPECT_EQ(vynOperandKind(8), VynOperandKind::None);
    EXPECT_EQ(vynOperandKind(200), VynOperandKind::None);
    // The tracer's column: stores show the stored value, loads do not.
    EXPECT_EQ(vynTraceShape(static_cast<unsigned>(VynOpCode::SET)), VynTraceShape::GlobalStore);
    EXPECT_EQ(vynTraceShape(static_cast<unsigned>(VynOpCode::REF)), VynTraceShape::Global);
    EXPECT_EQ(vynTraceShape(static_cast<unsigned>(VynOpCode::SSET)), VynTraceShape::Static);
    EXPECT_EQ(vynTraceShape(255), VynTraceShape::Line);
    EXPECT_EQ(vynTraceShape(200), VynTraceShape::Nothing);
}

// Forward jumps are emitted before their target is known. Until then each operand slot stores the
// offset of the previous slot in its chain, and the caller keeps only the newest one as the head.
TEST(Bytecode, FixupChainsResolveEverySlot) {
    VynBuffer code;
    vynEmit(code, VynOpCode::TSPACE, 0, true);
    // Zero stands for an empty chain. It can never be a real slot, since an opcode byte always
    // comes before the operand.
    uint32_t exits = 0, other = 0;
    std::vector<uint32_t> exitSlots, otherSlots;
    // Two chains are interleaved to show that resolving one leaves the other intact. TSPACE takes
    // 5 bytes and each LIT 3, so the first exit slot is 9 and the second 22, and slot 22 holds 9
    // until it is resolved.
    for (int i = 0; i < 5; ++i) {
        vynEmit(code, VynOpCode::LIT, 300 + i);
        exits = vynEmitChained(code, i % 2 ? VynOpCode::BRF : VynOpCode::BR, exits);
        exitSlots.push_back(exits);
        other = vynEmitChained(code, VynOpCode::TRY, other);
        otherSlots.push_back(other);
    }
    // Unresolved, each slot links to the previous one of its chain.
    EXPECT_EQ(code.getDW(exitSlots[0]), 0u);
    for (size_t i = 1; i < exitSlots.size(); ++i)
        EXPECT_EQ(code.getDW(exitSlots[i]), exitSlots[i - 1]);

    // Taken before RETURN is emitted, so it is the offset of that instruction: 5 + 5 * 13 = 70.
    uint32_t target = code.size();
    vynEmit(code, VynOpCode::RETURN);
    vynResolveChain(code, exits, target);
    // The target is written as given, even though 0x1234 lies beyond this code.
    vynResolveChain(code, other, 0x1234);
    for (uint32_t slot : exitSlots)
        EXPECT_EQ(code.getDW(slot), target);
    for (uint32_t slot : otherSlots)
        EXPECT_EQ(code.getDW(slot), 0x1234u);

    // Decoding the whole code finds the resolved targets as operands.
    unsigned jumps = 0;
    // Steps by next from one instruction to another; a wrong length anywhere would derail the walk
    // and the count of jumps below.
    for (uint32_t ip = 0; ip < code.size();) {
        VynInstruction ins = decodeAt(code, ip);
        if (ins.code == static_cast<uint8_t>(VynOpCode::BR) ||
            ins.code == static_cast<uint8_t>(VynOpCode::BRF)) {
            EXPECT_EQ(ins.operand, target);
            ++jumps;
        }
        ip = ins.next;
    }
    EXPECT_EQ(jumps, 5u);

    // Offset 1 is the operand of the leading TSPACE. Its forced four bytes leave room to fill in a
    // value later without moving any code.
    EXPECT_TRUE(vynPatchOperand(code, 1, 3));
    EXPECT_EQ(decodeAt(code, 0).operand, 3u);
}

// Links are read from the code itself, so the walk must end even when they are wrong.
TEST(Bytecode, DamagedChainsStopSafely) {
    VynBuffer code;
    uint32_t slot = vynEmitChained(code, VynOpCode::BR, 0);
    // A slot linking to itself, and a head outside the code.
    code.setDW(slot, slot);
    // The slot names itself as its predecessor. It must be filled once and the call must return.
    vynResolveChain(code, slot, 9);
    EXPECT_EQ(code.getDW(slot), 9u);
    vynResolveChain(code, 1000, 9);
    // This head is inside the code, but its four bytes would run from 3 to 6 in a buffer of 5.
    vynResolveChain(code, code.size() - 2, 9);
    EXPECT_EQ(code.size(), 5u);
    // Offset 3 is refused for the same overrun, and offset 0 because an opcode stands there.
    EXPECT_FALSE(vynPatchOperand(code, 3, 1));
    EXPECT_FALSE(vynPatchOperand(code, 0, 1));
}

TEST(Bytecode, NewProcedureLayout) {
    VynValue holder(vynNewProcedure(u"main", nullptr), true);
    VynVector* proc = holder.asVector();
    // A fatal check, since everything after it dereferences proc.
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(holder.getType(), VVT_BYTECODE);
    // A new procedure has only its fixed slots, so the first literal appended lands at
    // kVynProcFirstLiteral.
    ASSERT_EQ(proc->size(), kVynProcFirstLiteral);
    EXPECT_EQ((*proc)[kVynProcCode].getType(), VVT_BUFFER);
    EXPECT_EQ((*proc)[kVynProcClass].getType(), VVT_NULL);
    EXPECT_EQ((*proc)[kVynProcName].getType(), VVT_STRING);
    EXPECT_EQ((*proc)[kVynProcParams].getType(), VVT_VECTOR);
    EXPECT_EQ((*proc)[kVynProcParams].asVector()->size(), 0u);
    // The procedure refers to itself through a type that does not count. A counted reference would
    // form a cycle and keep the procedure alive for good.
    EXPECT_EQ((*proc)[kVynProcSelf].getType(), VVT_BYTECODEREF);
    EXPECT_EQ((*proc)[kVynProcSelf].asVector(), proc);
    EXPECT_EQ(proc->getRefCnt(), 1); // the self reference does not count

    VynProcView view(proc);
    EXPECT_EQ(std::u16string(view.getName()), u"main");
    EXPECT_EQ(view.getClass(), nullptr);
    EXPECT_EQ(view.getCodeSize(), 0u);
    // Without local-variable information the lookups of names answer null instead of failing.
    EXPECT_EQ(view.getLocalVarInfo(), nullptr);
    EXPECT_EQ(view.getArgumentName(0), nullptr);
    EXPECT_EQ(view.getLocalStaticVarName(0), nullptr);

    VynVirtualMachine vm;
    auto* cls = new VynClass(vm, VynString(u"C"), nullptr);
    VynValue classHolder(cls);
    VynValue member(vynNewProcedure(u"", cls), true);
    VynProcView memberView(member.asVector());
    EXPECT_EQ(memberView.getClass(), cls);
    // An empty name is still a name and comes back as it is, unlike the missing ones in the next
    // test.
    EXPECT_EQ(std::u16string(memberView.getName()), u"");
}

TEST(Bytecode, ProcedureNameLookups) {
    VynValue holder(vynNewProcedure(u"f", nullptr), true);
    VynVector* proc = holder.asVector();
    (*proc)[kVynProcName] = VynValue(7);
    // A name slot that holds no string gives the placeholder, and so does a view of a null
    // procedure.
    EXPECT_EQ(std::u16string(VynProcView(proc).getName()), u"<unnamed>");
    EXPECT_EQ(std::u16string(VynProcView(nullptr).getName()), u"<unnamed>");
    EXPECT_EQ(VynProcView(nullptr).getCode(), nullptr);

    // Local-variable information: argument names, temporary names and statics.
    auto* args = new VynVector();
    args->push_back(VynValue(VynString(u"this")));
    args->push_back(VynValue(VynString(u"x")));
    auto* temps = new VynVector();
    temps->push_back(VynValue());
    temps->push_back(VynValue(VynString(u"i")));
    // Maps the name of a static to a number, 6 here. getLocalStaticVarName goes the other way,
    // from the number to the name.
    auto* statics = new VynDictionary(true);
    *(*statics)[VynString(u"count")] = VynValue(6);
    temps->push_back(VynValue(statics));
    auto* info = new VynVector();
    info->push_back(VynValue(args));
    info->push_back(VynValue(temps));
    VynValue infoValue(info, true);
    ASSERT_EQ(infoValue.getType(), VVT_LOCALVARINFO);
    // Appended behind the fixed slots, where the view has to find it.
    proc->push_back(infoValue);

    VynProcView view(proc);
    ASSERT_EQ(view.getLocalVarInfo(), info);
    EXPECT_EQ(std::u16string(view.getArgumentName(1)), u"x");
    // One past the last argument: the index is checked and gives null.
    EXPECT_EQ(view.getArgumentName(2), nullptr);
    EXPECT_EQ(view.getLocalVarName(0), nullptr); // the unnamed exception slot
    EXPECT_EQ(std::u16string(view.getLocalVarName(1)), u"i");
    EXPECT_EQ(view.getLocalVarName(2), nullptr); // the statics dictionary is no name
    EXPECT_EQ(std::u16string(view.getLocalStaticVarName(6)), u"count");
    EXPECT_EQ(view.getLocalStaticVarName(5), nullptr);
}

// Covers the plain listing, the one with offsets, a cut-off tail and a whole procedure.
TEST(Disassembler, ListsInstructions) {
    VynBuffer code;
    vynEmit(code, VynOpCode::TSPACE, 1, true);
    vynEmit(code, VynOpCode::PUSH);
    vynEmit(code, VynOpCode::LIT, 5);
    vynEmit(code, VynOpCode::NEWLINE, 300);
    vynEmit(code, VynOpCode::TRON);
    code.push_back(0x40);
    code.push_back(0x3F); // code 127, ignored
    vynEmit(code, VynOpCode::RETURN);
    EXPECT_EQ(vynDisassemble(code),
              "TSPACE 1\nPUSH\nLIT 5\nNEWLINE 300\nTRON\n<unknown> 0x7F\nRETURN\n");
    // Offsets are in hexadecimal and show the encoded lengths: NEWLINE 300 at 0008 takes an
    // escape, an opcode and two operand bytes, which puts TRON at 000c.
    EXPECT_EQ(vynDisassemble(code, true), "0000: TSPACE 1\n0005: PUSH\n0006: LIT 5\n0008: NEWLINE "
                                          "300\n000c: TRON\n000e: <unknown> 0x7F\n0010: RETURN\n");

    code.push_back(0x9B); // LIT with a two-byte operand, cut off
    // Starts at 14, listed above as 000e, because a listing is only right from the start of an
    // instruction. The lone LIT byte lacks its operand, so the listing ends with a marker.
    EXPECT_EQ(vynDisassemble(code.data() + 14, code.size() - 14),
              "<unknown> 0x7F\nRETURN\n<truncated>\n");

    VynValue proc(vynNewProcedure(u"p", nullptr), true);
    // Emits into the procedure's own code buffer, so the listing must come from that slot.
    vynEmit(*(*proc.asVector())[kVynProcCode].asBuffer(), VynOpCode::POP);
    EXPECT_EQ(vynDisassembleProcedure(proc.asVector()), "POP\n");
    EXPECT_EQ(vynDisassembleProcedure(nullptr), "");
}

} // namespace
