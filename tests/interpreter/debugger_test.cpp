/*
 * Checks the text a VynDebugger prints for single values, procedure listings and instruction
 * traces, mostly by exact comparison. Hand-assembled instructions or raw bytes go into the code
 * buffer of a procedure, the debugger decodes them, and a string printer collects the result. The
 * base fixture holds machine, tracer and output; one derived fixture adds a fixed stack and a
 * method frame for single trace lines, another enters functions that an interpreter then runs.
 * Reading the collected text also clears it, so an expectation covers what was printed since the
 * previous read. Further cases cover compiler listings, attaching and detaching, overridden
 * mnemonics and the division of output into printer calls.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/compiler/compiler.h"
#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/debugger.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/platform/text.h"

namespace {

// "%p" of the runtime: upper-case hexadecimal, one digit per four bits of a pointer.
std::string hex(const void* p) {
    // A 64-bit pointer needs 16 digits and a terminating zero, so 32 characters leave room. The
    // width is passed through the asterisk: with 8-byte pointers it is 16, and the address 0x1234
    // becomes 0000000000001234. Null becomes zeros at full width, which the rows for empty
    // references depend on.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(p));
    return buf;
}

// Ends each element with a newline, the last one too, and gives an empty string for an empty list.
// Expected texts therefore include the newline of the last printed line.
std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += s + "\n";
    return out;
}

// Exposes the value printer to the tests.
class ValueTracer : public VynDebugger {
  public:
    using VynDebugger::VynDebugger;
    // Forwards to printValue of the base and adds nothing, so the expected texts include the
    // trailing space that the debugger itself prints.
    void show(const VynValue& v, bool brief) { printValue(v, brief); }
};

// An instruction of a hand-assembled procedure.
struct Ins {
    VynOpCode op;
    // Tells an operand of zero from no operand. AREF with operand 0 takes two bytes and ADD
    // without one takes a single byte, so the value of operand alone could not decide how to emit.
    bool withOperand = false;
    uint32_t operand = 0;
    // Asks for the four-byte operand even where a shorter one would do. LIT 5 takes two bytes and
    // LIT 300 three, but TSPACE 2 with this flag takes five, which fixes the addresses of the
    // instructions behind it.
    bool force32 = false;
};
Ins op(VynOpCode o) {
    return Ins{o};
}
Ins op(VynOpCode o, uint32_t n, bool force32 = false) {
    return Ins{o, true, n, force32};
}

// Appends to whatever code the procedure already has; callers that reuse a procedure clear its
// buffer first. The code element has to hold a buffer at this point.
void assemble(VynVector& proc, const std::vector<Ins>& code) {
    VynBuffer& buf = *proc[kVynProcCode].asBuffer();
    for (const Ins& i : code) {
        if (i.withOperand)
            vynEmit(buf, i.op, i.operand, i.force32);
        else
            vynEmit(buf, i.op);
    }
}

// Writes raw bytes without going through vynEmit, which lets a test end the code in the middle of
// an operand or use a code that has no mnemonic.
void appendBytes(VynVector& proc, const std::vector<uint8_t>& bytes) {
    VynBuffer& buf = *proc[kVynProcCode].asBuffer();
    for (uint8_t b : bytes)
        buf.push_back(b);
}

// Local-variable information: argument names, temporary names (temporary 0 unnamed)
// and, when given, the statics dictionary.
VynValue localVarInfo(const std::vector<const VynChar*>& args,
                      const std::vector<const VynChar*>& temps, VynDictionary* statics) {
    auto* a = new VynVector();
    for (const VynChar* n : args)
        a->push_back(VynValue(new VynString(n)));
    auto* t = new VynVector();
    // This null takes the place of temporary 0, so that a temporary's number is also its index in
    // the vector. With one name "sum" and a statics dictionary the vector becomes null, "sum",
    // dictionary, and TREF 1 finds "sum".
    t->push_back(VynValue());
    for (const VynChar* n : temps)
        t->push_back(VynValue(new VynString(n)));
    // The dictionary goes behind the names and maps the name of a static to the index of its
    // literal, for instance "count" to 5. Without statics no element is added and the vector ends
    // with the last name.
    if (statics != nullptr) t->push_back(VynValue(statics));
    auto* info = new VynVector();
    info->push_back(VynValue(a));
    info->push_back(VynValue(t));
    return VynValue(info, true);
}

// Gives each test its own machine, tracer and printers. Members are built in declaration order,
// printers first, because machine and tracer receive their addresses. Destruction runs the other
// way, so the tracer goes before the machine and the output it was given.
class DebuggerTest : public ::testing::Test {
  protected:
    DebuggerTest() : vm(&machineOut), tracer(vm, &out) {}

    // Returns what was printed since the last call and empties the printer. Some tests call it and
    // drop the result to get rid of the announcement made by setCurrentProc.
    std::string text() {
        std::string s = vynToUtf8(out.w_str());
        out.clear();
        return s;
    }

    // A procedure owned by the returned value.
    VynValue procedure(const VynChar* name, VynClass* cls = nullptr) {
        // A new procedure has the five elements 0 to 4, so the first literal pushed gets index 5.
        // The returned value has to stay alive as long as the raw vector taken from it is in use.
        return VynValue(vynNewProcedure(name, cls), true);
    }

    VynStringPrinter machineOut;
    VynStringPrinter out;
    VynVirtualMachine vm;
    ValueTracer tracer;
};

// --- mnemonics -------------------------------------------------------------------------

TEST_F(DebuggerTest, Mnemonics) {
    // Samples both ends of the two ranges that have names, 0 to 63 and 252 to 255, and the gap
    // between them. 64 and 251 are the first and last codes of that gap and give <unknown>.
    const struct {
        unsigned code;
        const char* name;
    } cases[] = {
        {0, "NOP"},        {1, "BRT"},         {8, "ADD"},         {27, "LIT"},
        {28, "RETURN"},    {40, "TSPACE"},     {52, "SWITCH"},     {63, "LDTOS"},
        {252, "TRON"},     {253, "TROFF"},     {254, "TRSTEP"},    {255, "NEWLINE"},
        {64, "<unknown>"}, {100, "<unknown>"}, {127, "<unknown>"}, {251, "<unknown>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vynToUtf8(tracer.getOpCodeName(static_cast<VynOpCode>(c.code))), c.name)
            << c.code;
    // Every code of the instruction list has its own mnemonic.
    for (uint8_t code : kVynOpCodes)
        EXPECT_EQ(vynToUtf8(tracer.getOpCodeName(static_cast<VynOpCode>(code))),
                  vynOpCodeName(code));
}

// --- values ----------------------------------------------------------------------------

TEST_F(DebuggerTest, PrintValue) {
    // The flag set on the next line puts an exclamation mark before the type name: !INT 5 instead
    // of INT 5.
    VynValue typed(5);
    typed.setFlags(VVF_TYPED);
    VynValue objClass(new VynClass(vm, VynString(u"Point"), nullptr));
    VynValue obj(new VynObject(objClass.asClass()));
    VynValue cls(new VynClass(vm, VynString(u"Line"), nullptr));
    VynValue vec(new VynVector());
    VynValue str(new VynString(u"hello"));
    // Has 25 characters, five more than are shown. The expected text stops after the 20th, the t,
    // and goes on with three dots.
    VynValue longStr(new VynString(u"abcdefghijklmnopqrstuvwxy"));
    // A string type without a string object. Such values print a zero address and the count #0,
    // and the part with content or class name is left out.
    VynValue nullStr(VVT_STRING, VVF_NONE);
    VynValue nullObj(VVT_OBJECT, VVF_NONE);
    VynDictionaryEntry* g = vm.symbols()[u"g"];
    *g = VynValue(3);
    // h holds a reference to the entry g, not the number 3, so printing h has to follow a second
    // variable.
    VynDictionaryEntry* h = vm.symbols()[u"h"];
    *h = VynValue(g);
    // A made-up address, so that the stream equals none of the three standard ones and is printed
    // as a pointer. It must not be used for real output.
    std::FILE* other = reinterpret_cast<std::FILE*>(static_cast<uintptr_t>(0x1234));
    VynValue nul;
    VynValue voidValue(VVT_VOID, VVF_NONE);
    VynValue negative(-7);
    VynValue sbyte(static_cast<signed char>(-3));
    VynValue byte(static_cast<unsigned char>(200));
    VynValue shortValue(static_cast<short>(-300));
    VynValue ushortValue(static_cast<unsigned short>(60000));
    VynValue uintValue(4000000000u);
    // The second argument selects the pointer-sized integer type, which is printed like an
    // address: 255 becomes FF with leading zeros.
    VynValue intptrValue(255, true);
    VynValue longValue(-5ll);
    VynValue ulongValue(18446744073709551615ull);
    VynValue floatValue(1.5f);
    VynValue doubleValue(0.25);
    VynValue in(stdin);
    VynValue outStream(stdout);
    VynValue err(stderr);
    VynValue otherStream(other);
    VynValue varG(g);
    VynValue varH(h);

    // The rows point to the variables above instead of copying them. A copy would be a further
    // holder of the string, object or vector and raise the printed count, which is expected to be
    // #1. The brief form stops after the address, without count, content or key.
    const struct {
        const VynValue* v;
        bool brief;
        std::string expected;
    } cases[] = {
        {&nul, false, "NULL "},
        {&voidValue, false, "VOID "},
        {&negative, false, "INT -7 "},
        {&typed, false, "!INT 5 "},
        {&sbyte, false, "SBYTE -3 "},
        {&byte, false, "BYTE 200 "},
        {&shortValue, false, "SHORT -300 "},
        {&ushortValue, false, "USHORT 60000 "},
        {&uintValue, false, "UINT 4000000000 "},
        {&intptrValue, false, "INTPTR " + hex(reinterpret_cast<void*>(255)) + " "},
        {&longValue, false, "LONG -5 "},
        {&ulongValue, false, "ULONG 18446744073709551615 "},
        {&floatValue, false, "FLOAT 1.5 "},
        {&doubleValue, false, "DOUBLE 0.25 "},
        {&in, false, "FILE stdin "},
        {&outStream, false, "FILE stdout "},
        {&err, false, "FILE stderr "},
        {&otherStream, false, "FILE " + hex(other)},
        {&str, false, "STRING " + hex(str.asString()) + " (#1) \"hello\") "},
        {&str, true, "STRING " + hex(str.asString()) + " "},
        {&longStr, false,
         "STRING " + hex(longStr.asString()) + " (#1) (\"abcdefghijklmnopqrst...\") "},
        {&nullStr, false, "STRING " + hex(nullptr) + " (#0) "},
        {&obj, false, "OBJECT " + hex(obj.asObject()) + " (#1) (class Point) "},
        {&obj, true, "OBJECT " + hex(obj.asObject()) + " "},
        {&nullObj, false, "OBJECT " + hex(nullptr) + " (#0) "},
        {&cls, false, "CLASS " + hex(cls.asClass()) + " (#1) (Line) "},
        {&cls, true, "CLASS " + hex(cls.asClass()) + " "},
        {&vec, false, "VECTOR " + hex(vec.asVector()) + " (#1) "},
        {&vec, true, "VECTOR " + hex(vec.asVector()) + " "},
        {&varG, false, "VAR " + hex(g) + " (key:g value:INT 3 ) "},
        {&varG, true, "VAR " + hex(g) + " "},
        // A variable holding another variable's reference shows that one too.
        {&varH, false,
         "VAR " + hex(h) + " (key:h value:VAR " + hex(g) + " (key:g value:INT 3 ) ) "},
    };
    for (const auto& c : cases) {
        tracer.show(*c.v, c.brief);
        EXPECT_EQ(text(), c.expected) << c.expected;
    }
}

// The variable's value is a reference to its own entry, so following it without a limit would not
// end. Two levels are printed in full with key and value, and the third is brief, with the address
// alone.
TEST_F(DebuggerTest, SelfReferringVariableEnds) {
    VynDictionaryEntry* loop = vm.symbols()[u"loop"];
    *loop = VynValue(loop);
    tracer.show(VynValue(loop), false);
    std::string p = hex(loop);
    EXPECT_EQ(text(),
              "VAR " + p + " (key:loop value:VAR " + p + " (key:loop value:VAR " + p + " ) ) ");
}

// --- the current procedure ----------------------------------------------------------------

TEST_F(DebuggerTest, AnnouncesCurrentProcedure) {
    VynValue cls(new VynClass(vm, VynString(u"Point"), nullptr));
    VynValue member = procedure(u"move", cls.asClass());
    VynValue global = procedure(u"main");
    // Its name element is replaced by an integer next, which is shown as <unnamed>. An empty
    // string is a different case: it counts as a name and leaves nothing after the colons.
    VynValue unnamed = procedure(u"x");
    (*unnamed.asVector())[kVynProcName] = VynValue(7);
    VynValue empty = procedure(u"");
    VynInterpreter interp(vm);
    VynVector stack;
    ValPtr bp(stack, 0);

    const struct {
        VynVector* proc;
        int nargs;
        std::string expected;
    } cases[] = {
        {member.asVector(), 2, "-->current proc Point::move, 2 arguments\n"},
        {global.asVector(), 0, "-->current proc ::main, 0 arguments\n"},
        {unnamed.asVector(), 1, "-->current proc ::<unnamed>, 1 arguments\n"},
        {empty.asVector(), 0, "-->current proc ::, 0 arguments\n"},
    };
    for (const auto& c : cases) {
        VynProcInfo frame(interp, c.proc, c.nargs, bp, bp, false);
        tracer.setCurrentProc(&frame);
        EXPECT_EQ(tracer.getCurrentProc(), &frame);
        EXPECT_EQ(text(), c.expected);
        // Makes the tracer forget the frame before it goes out of scope at the end of this round.
        // This step prints nothing; a line would turn up in the next round's text or in the check
        // after the loop.
        tracer.setCurrentProc(nullptr);
    }
    EXPECT_EQ(text(), "");
}

// --- listings ----------------------------------------------------------------------------

TEST_F(DebuggerTest, ListsGlobalProcedure) {
    VynValue proc = procedure(u"main");
    VynVector& p = *proc.asVector();
    VynDictionaryEntry* g = vm.symbols()[u"g"];
    *g = VynValue(3);
    p.push_back(VynValue(7));                     // 5
    p.push_back(VynValue(g));                     // 6
    p.push_back(VynValue(new VynString(u"abc"))); // 7
    // The addresses follow from the instruction lengths: five bytes with a forced 32-bit operand,
    // two with a small one, three for LIT 300, and an extra escape byte in front of NEWLINE and
    // TRON. The last instruction starts at 0x38 and takes two bytes, which gives the 58 bytes
    // (0x3a) of the heading.
    assemble(p, {
                    op(VynOpCode::TSPACE, 2, true), // 0000
                    op(VynOpCode::PUSH),            // 0005
                    op(VynOpCode::LIT, 5),          // 0006
                    op(VynOpCode::PUSH),            // 0008
                    op(VynOpCode::AREF, 0),         // 0009
                    op(VynOpCode::ADD),             // 000b
                    op(VynOpCode::TSET, 1),         // 000c
                    op(VynOpCode::TREF, 1),         // 000e
                    op(VynOpCode::BRF, 0x2a, true), // 0010
                    op(VynOpCode::REF, 6),          // 0015
                    op(VynOpCode::SET, 6),          // 0017
                    op(VynOpCode::CALL, 1),         // 0019
                    op(VynOpCode::SEND, 2),         // 001b
                    op(VynOpCode::NEWLINE, 12),     // 001d
                    op(VynOpCode::PUSH, VVT_INT),   // 0020
                    op(VynOpCode::BR, 0x10, true),  // 0022
                    op(VynOpCode::TRY, 0x30, true), // 0027
                    op(VynOpCode::SWITCH),          // 002c
                    op(VynOpCode::NIL, VVT_INT),    // 002d
                    op(VynOpCode::MREF, 1),         // 002f
                    op(VynOpCode::SREF, 7),         // 0031
                    op(VynOpCode::LIT, 300),        // 0033
                    op(VynOpCode::TRON),            // 0036
                    op(VynOpCode::RETURN, VVT_INT), // 0038
                });
    // Branch targets are printed as given, without a look at what lies there: 002a is inside the
    // TRY that starts at 0027. An operand on PUSH or RETURN is taken as a type and shown by name,
    // while NIL shows the same operand as a plain number.
    tracer.decodeProcedure(&p);
    std::string str = hex(p[7].asString());
    EXPECT_EQ(text(), lines({
                          "::main (58 bytes)",
                          "0000: 28    TSPACE 2 ",
                          "0005: 05      PUSH ",
                          "0006: 1b       LIT lit[5] INT 7 ",
                          "0008: 05      PUSH ",
                          "0009: 24      AREF arg[0] ",
                          "000b: 08       ADD ",
                          "000c: 27      TSET tmp[1] ",
                          "000e: 26      TREF tmp[1] ",
                          "0010: 02       BRF 002a ",
                          "0015: 1e       REF var[6] VAR " + hex(g) + " (key:g value:INT 3 ) ",
                          "0017: 1f       SET var[6] VAR " + hex(g) + " (key:g value:INT 3 ) ",
                          "0019: 1d      CALL (1 arguments) ",
                          "001b: 29      SEND (2 arguments) ",
                          "001d: ff   NEWLINE line: 12 ",
                          "0020: 05      PUSH !INT ",
                          "0022: 03        BR 0010 ",
                          "0027: 30       TRY 0030 ",
                          "002c: 34    SWITCH 0000 ",
                          "002d: 04       NIL data: 48 ",
                          "002f: 22      MREF member[1] ",
                          "0031: 35      SREF svar[7] STRING " + str + " (#1) \"abc\") ",
                          "0033: 1b       LIT lit[300] (invalid index) ",
                          "0036: fc      TRON ",
                          "0038: 1c    RETURN (INT)",
                      }));
}

TEST_F(DebuggerTest, ListsMemberProcedureWithNames) {
    VynValue cls(new VynClass(vm, VynString(u"Point"), nullptr));
    VynClass& c = *cls.asClass();
    // Data members are numbered from 1 in the order they are added, so MREF 1 is x and MSET 2 is
    // y. Index 9 fits no member and is printed without a name.
    ASSERT_TRUE(c.addDataMember(u"x"));
    ASSERT_TRUE(c.addDataMember(u"y"));
    c.fixupDataDefs();
    VynValue proc = procedure(u"move", &c);
    VynVector& p = *proc.asVector();
    p.push_back(VynValue(0));  // 5: the static "count"
    p.push_back(VynValue(&c)); // 6
    // Holds name to index, so the listing has to find a name from its index: SREF 5 matches the
    // entry "count" with value 5. The printed INT 0 is the content of literal 5, not the number in
    // the dictionary. No entry has the value 6, so SSET 6 shows no name.
    auto* statics = new VynDictionary();
    *(*statics)[u"count"] = VynValue(5);
    p.push_back(localVarInfo({u"this", u"dx"}, {u"sum"}, statics));
    assemble(p, {
                    op(VynOpCode::MREF, 1), // 0000
                    op(VynOpCode::MSET, 2), // 0002
                    op(VynOpCode::MREF, 9), // 0004: no such member
                    op(VynOpCode::AREF, 1), // 0006
                    op(VynOpCode::ASET, 0), // 0008
                    op(VynOpCode::AREF, 4), // 000a: no name
                    op(VynOpCode::TREF, 1), // 000c
                    op(VynOpCode::TSET, 0), // 000e: the exception slot has no name
                    op(VynOpCode::SREF, 5), // 0010
                    op(VynOpCode::SSET, 6), // 0012: not a static
                    op(VynOpCode::LIT, 6),  // 0014
                    op(VynOpCode::RETURN),  // 0016
                });
    // The class is printed with the count #3 because it has three holders: cls, the class element
    // of the procedure and literal 6.
    tracer.decodeProcedure(&p);
    EXPECT_EQ(text(), lines({
                          "Point::move (23 bytes)",
                          "0000: 22      MREF member[1] ('x') ",
                          "0002: 23      MSET member[2] ('y') ",
                          "0004: 22      MREF member[9] ",
                          "0006: 24      AREF arg[1] ('dx') ",
                          "0008: 25      ASET arg[0] ('this') ",
                          "000a: 24      AREF arg[4] ",
                          "000c: 26      TREF tmp[1] ('sum') ",
                          "000e: 27      TSET tmp[0] ",
                          "0010: 35      SREF svar[5] ('count') INT 0 ",
                          "0012: 36      SSET svar[6] CLASS " + hex(&c) + " (#3) (Point) ",
                          "0014: 1b       LIT lit[6] CLASS " + hex(&c) + " (#3) (Point) ",
                          "0016: 1c    RETURN ",
                      }));
}

TEST_F(DebuggerTest, ListsWithoutLocalVariableInformation) {
    // The same instructions as above but no names anywhere.
    VynValue proc = procedure(u"f");
    VynVector& p = *proc.asVector();
    // Index 4 is the last element of a procedure without literals and refers to the procedure
    // itself. It is printed as BYTECODEREF with the count #1, so this self-reference is not
    // counted and proc is the one holder.
    assemble(p, {op(VynOpCode::AREF, 0), op(VynOpCode::TREF, 1), op(VynOpCode::MREF, 1),
                 op(VynOpCode::SREF, 4)});
    tracer.decodeProcedure(&p);
    std::string listing = text();
    // A parenthesis followed by a single quote introduces a name in a listing, so the pair must
    // not occur here.
    EXPECT_EQ(listing.find("('"), std::string::npos) << listing;
    EXPECT_EQ(listing, lines({
                           "::f (8 bytes)",
                           "0000: 24      AREF arg[0] ",
                           "0002: 26      TREF tmp[1] ",
                           "0004: 22      MREF member[1] ",
                           "0006: 35      SREF svar[4] BYTECODEREF " + hex(&p) + " (#1) ",
                       }));
}

TEST_F(DebuggerTest, ListsMalformedProceduresWithoutCrashing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string expected;
    };
    // The upper two bits of a code byte give the operand width: none, one, two or four bytes. The
    // lower six hold the code, so 0x9B is LIT (0x1B) with a two-byte operand, of which {0x9B,
    // 0x2C} has one byte. Lower bits of zero with a non-zero width mark an escape, whose upper
    // bits join the lower six of the next byte: 0x40 0x7F 0x09 is code 0x7F with the one-byte
    // operand 9.
    const Case cases[] = {
        {"two-byte operand cut off",
         {0x05, 0x9B, 0x2C},
         lines({"::p (3 bytes)", "0000: 05      PUSH ", "0001: <truncated>"})},
        {"four-byte operand cut off", {0xC3, 0x01}, lines({"::p (2 bytes)", "0000: <truncated>"})},
        {"escape byte at the end",
         {0x00, 0xC0},
         lines({"::p (2 bytes)", "0000: 00       NOP ", "0001: <truncated>"})},
        {"code without mnemonic",
         {0x40, 0x3F, 0x40, 0x7F, 0x09},
         lines({"::p (5 bytes)", "0000: 7f <unknown> ", "0002: 7f <unknown> data: 9 "})},
        {"literal indices out of range",
         {0x5B, 0x63, 0x5E, 0x05, 0x75, 0xFF},
         lines({"::p (6 bytes)", "0000: 1b       LIT lit[99] (invalid index) ",
                "0002: 1e       REF var[5] (invalid index) ",
                "0004: 35      SREF svar[255] (invalid index) "})},
        {"operands on instructions without one",
         {0x46, 0x07, 0xFC & 0xC0, 0x7C, 0x01},
         lines({"::p (5 bytes)", "0000: 06       NOT data: 7 ", "0002: fc      TRON data: 1 "})},
        {"empty code", {}, lines({"::p (0 bytes)"})},
    };
    for (const Case& c : cases) {
        // A fresh procedure for each case has just the elements 0 to 4, which makes the 5 in the
        // REF row the first invalid index.
        VynValue proc = procedure(u"p");
        appendBytes(*proc.asVector(), c.bytes);
        tracer.decodeProcedure(proc.asVector());
        EXPECT_EQ(text(), c.expected) << c.what;
    }
}

TEST_F(DebuggerTest, IgnoresProceduresOfTheWrongShape) {
    tracer.decodeProcedure(nullptr);
    EXPECT_EQ(text(), "");

    // Two elements are too few for a procedure, although one of them is a buffer. Nothing is
    // printed then, not even a heading.
    VynValue shortProc(new VynVector());
    shortProc.asVector()->push_back(VynValue(new VynBuffer()));
    shortProc.asVector()->push_back(VynValue());
    tracer.decodeProcedure(shortProc.asVector());
    EXPECT_EQ(text(), "");

    // This vector has the full length, but its code element becomes a string. With no buffer to
    // decode, the whole listing is dropped.
    VynValue noCode = procedure(u"p");
    (*noCode.asVector())[kVynProcCode] = VynValue(new VynString(u"code"));
    tracer.decodeProcedure(noCode.asVector());
    EXPECT_EQ(text(), "");

    // A wrong name and a wrong class element still list the code.
    VynValue oddNames = procedure(u"p");
    (*oddNames.asVector())[kVynProcName] = VynValue(1);
    (*oddNames.asVector())[kVynProcClass] = VynValue(2);
    appendBytes(*oddNames.asVector(), {0x00});
    tracer.decodeProcedure(oddNames.asVector());
    EXPECT_EQ(text(), lines({"::<unnamed> (1 bytes)", "0000: 00       NOP "}));

    // Local-variable information of the wrong shape gives no names.
    VynValue badInfo = procedure(u"p");
    // Has two elements like proper information, but they are integers where vectors of names
    // belong, so arg[0] and tmp[3] are listed without names. The information is itself element 5
    // of the procedure, which is why SREF 5 prints LOCALVARINFO.
    auto* info = new VynVector();
    info->push_back(VynValue(7));
    info->push_back(VynValue(8));
    badInfo.asVector()->push_back(VynValue(static_cast<VynRefObject*>(info), VVT_LOCALVARINFO));
    appendBytes(*badInfo.asVector(), {0x64, 0x00, 0x66, 0x03, 0x75, 0x05});
    tracer.decodeProcedure(badInfo.asVector());
    EXPECT_EQ(text(),
              lines({"::p (6 bytes)", "0000: 24      AREF arg[0] ", "0002: 26      TREF tmp[3] ",
                     "0004: 35      SREF svar[5] LOCALVARINFO "}));
}

// --- trace lines -------------------------------------------------------------------------

// A method frame of Point::move(dx) stopped in the middle of an expression:
//   0 the object (bp)   1 this   2 dx = 10 (fp)   3 exception slot   4 sum = 4
//   5 "s"   6 2   7 3 (sp)   8 a class value without class
class DebuggerTraceTest : public DebuggerTest {
  protected:
    // Builds the stack and a frame with two arguments, base pointer 0 and frame pointer 2.
    // Argument n is at BP[n + 1] and temporary n at FP[n + 1]: dx is argument 1 at index 2, sum is
    // temporary 1 at index 4. The frame is not made current here, so each test decides whether the
    // tracer knows it.
    DebuggerTraceTest() : interp(vm) {
        VynClass& c = *cls.asClass();
        EXPECT_TRUE(c.addDataMember(u"x", VynValue(11)));
        EXPECT_TRUE(c.addDataMember(u"y", VynValue(12)));
        c.fixupDataDefs();
        proc = procedure(u"move", &c);
        VynVector& p = *proc.asVector();
        *g = VynValue(1);
        p.push_back(VynValue(42)); // 5
        p.push_back(VynValue(g));  // 6
        p.push_back(VynValue(0));  // 7: the static "count"
        auto* statics = new VynDictionary();
        *(*statics)[u"count"] = VynValue(7);
        p.push_back(localVarInfo({u"this", u"dx"}, {u"sum"}, statics));

        object = VynValue(new VynObject(&c));
        // The object goes on the stack twice, as receiver at the base and as the argument this.
        // Together with the member object that makes three holders, the #3 in the expected lines.
        stack.push_back(object);
        stack.push_back(object);
        stack.push_back(VynValue(10));
        stack.push_back(VynValue());
        stack.push_back(VynValue(4));
        stack.push_back(VynValue(new VynString(u"s")));
        stack.push_back(VynValue(2));
        stack.push_back(VynValue(3));
        // Lies above the default top of 7 and becomes the top when a test passes 8 as sp.
        stack.push_back(VynValue(VVT_CLASS, VVF_NONE));
        frame = new VynProcInfo(interp, &p, 2, ValPtr(stack, 0), ValPtr(stack, 2), false);
    }
    ~DebuggerTraceTest() override {
        // The tracer is a member of the base class and outlives this destructor, so it has to let
        // go of the frame before the frame is deleted.
        tracer.setCurrentProc(nullptr);
        delete frame;
        stack.clear();
        // The member procedure holds the class; the object holds it too.
        object.dispose();
    }

    // Assembles code as the frame's procedure code and traces the instruction at ip.
    std::string trace(const std::vector<Ins>& code, unsigned ip = 0, int sp = 7) {
        // Reuses the buffer of the frame's own procedure. traceInstruction gets a bare pointer to
        // the code without a length, so the end of the code can be recognized through the current
        // frame's procedure, and a separate buffer would not match it.
        VynBuffer& buf = *(*proc.asVector())[kVynProcCode].asBuffer();
        buf.clear();
        assemble(*proc.asVector(), code);
        // Moving sp selects the operands while base and frame pointer stay at 0 and 2: 7 puts INT
        // 3 on top, 5 the string and 3 the null of the exception slot.
        tracer.traceInstruction(ValPtr(stack, sp), ValPtr(stack, 0), ValPtr(stack, 2), buf.data(),
                                ip);
        return text();
    }
    // Takes raw bytes instead of instructions, for code that ends too early or has no mnemonic.
    // The stack top stays at index 7.
    std::string traceBytes(const std::vector<uint8_t>& bytes, unsigned ip = 0) {
        VynBuffer& buf = *(*proc.asVector())[kVynProcCode].asBuffer();
        buf.clear();
        appendBytes(*proc.asVector(), bytes);
        tracer.traceInstruction(ValPtr(stack, 7), ValPtr(stack, 0), ValPtr(stack, 2), buf.data(),
                                ip);
        return text();
    }

    // These initializers run before the constructor body and use vm, which the base class has
    // already built by then.
    VynValue cls{new VynClass(vm, VynString(u"Point"), nullptr)};
    VynDictionaryEntry* g = vm.symbols()[u"g"];
    VynValue proc;
    VynValue object;
    VynVector stack;
    VynInterpreter interp;
    VynProcInfo* frame = nullptr;
};

// Operands are located relative to the stack top. CALL n finds the callee at SP[-n]: with 2
// arguments and the top at 7 this is index 5, the string. SEND 2 shows the object in that slot and
// the name one above it. A conditional branch shows its target if it would be taken and (skip) if
// not: INT 3 on top makes BRT show 0020 and BRF skip, and null reverses this.
TEST_F(DebuggerTraceTest, TraceLines) {
    tracer.setCurrentProc(frame);
    EXPECT_EQ(text(), "-->current proc Point::move, 2 arguments\n");
    // Sets the frame's temporary value, which LDTOS shows as VAL. It is separate from the stack,
    // whose top remains INT 3.
    frame->tosTmp() = VynValue(9);
    const std::string s = "STRING " + hex(stack[5].asString()) + " (#1) \"s\") ";
    const std::string obj = "OBJECT " + hex(object.asObject()) + " (#3) (class Point) ";
    const std::string objBrief = "OBJECT " + hex(object.asObject()) + " ";
    const std::string var = "VAR " + hex(g);
    // The rows share one stack and one frame, so tracing an instruction must not carry it out;
    // otherwise a row would change the values that later rows expect.
    const struct {
        std::vector<Ins> code;
        // Index of the stack top. 8 makes the class value the top, and RETURN with an object type
        // then shows SP[-1] too; with an INT on top, or with INT as the type, it shows SP[0]
        // alone.
        int sp;
        std::string expected;
    } cases[] = {
        {{op(VynOpCode::ADD)}, 7, "0000: 08       ADD SP:0007 SP[-1]:INT 2 SP[0]:INT 3 \n"},
        {{op(VynOpCode::LT)}, 7, "0000: 13        LT SP:0007 SP[-1]:INT 2 SP[0]:INT 3 \n"},
        {{op(VynOpCode::DUP2)}, 6, "0000: 2a      DUP2 SP:0006 SP[-1]:" + s + "SP[0]:INT 2 \n"},
        {{op(VynOpCode::NOP)}, 7, "0000: 00       NOP SP:0007 SP[0]:INT 3 \n"},
        {{op(VynOpCode::PUSH)}, 5, "0000: 05      PUSH SP:0005 SP[0]:" + s + "\n"},
        {{op(VynOpCode::DUP)},
         5,
         "0000: 2d       DUP SP:0005 SP[0]:STRING " + hex(stack[5].asString()) + " \n"},
        {{op(VynOpCode::POPC)}, 7, "0000: 3b      POPC SP:0007 SP[0]:INT 3 \n"},
        {{op(VynOpCode::BRT, 0x20, true)}, 7, "0000: 01       BRT SP:0007 0020 SP[0]:INT 3 \n"},
        {{op(VynOpCode::BRF, 0x20, true)}, 7, "0000: 02       BRF SP:0007 (skip) SP[0]:INT 3 \n"},
        {{op(VynOpCode::BRF, 0x20, true)}, 3, "0000: 02       BRF SP:0003 0020 SP[0]:NULL \n"},
        {{op(VynOpCode::BRT, 0x20, true)}, 3, "0000: 01       BRT SP:0003 (skip) SP[0]:NULL \n"},
        {{op(VynOpCode::BR, 0x1234, true)}, 7, "0000: 03        BR SP:0007 1234\n"},
        {{op(VynOpCode::TRY, 0x30, true)}, 7, "0000: 30       TRY SP:0007 0030\n"},
        {{op(VynOpCode::ENDTRY, 0x31)}, 7, "0000: 31    ENDTRY SP:0007 0031\n"},
        {{op(VynOpCode::SWITCH)}, 7, "0000: 34    SWITCH SP:0007 0000\n"},
        {{op(VynOpCode::LIT, 5)}, 7, "0000: 1b       LIT SP:0007 LIT[5]:INT 42 \n"},
        {{op(VynOpCode::LIT, 99)}, 7, "0000: 1b       LIT SP:0007 LIT[99]:(invalid index) \n"},
        {{op(VynOpCode::RETURN)}, 7, "0000: 1c    RETURN SP:0007 SP[0]:INT 3 \n"},
        {{op(VynOpCode::RETURN, VVT_INT)},
         8,
         "0000: 1c    RETURN SP:0008 SP[0]:CLASS " + hex(nullptr) + " (#0) \n"},
        {{op(VynOpCode::RETURN, VVT_STRONGOBJECT)},
         8,
         "0000: 1c    RETURN SP:0008 SP[-1]:INT 3 SP[0]:CLASS " + hex(nullptr) + " (#0) \n"},
        {{op(VynOpCode::RETURN, VVT_STRONGOBJECT)}, 7, "0000: 1c    RETURN SP:0007 SP[0]:INT 3 \n"},
        {{op(VynOpCode::CALL, 2)}, 7, "0000: 1d      CALL SP:0007 " + s + "(2 arguments)\n"},
        {{op(VynOpCode::CALL, 0)}, 7, "0000: 1d      CALL SP:0007 INT 3 (0 arguments)\n"},
        {{op(VynOpCode::REF, 6)},
         7,
         "0000: 1e       REF SP:0007 VAR[6]:" + var + " (key:g value:INT 1 ) \n"},
        {{op(VynOpCode::SET, 6)},
         7,
         "0000: 1f       SET SP:0007 VAR[6]:" + var + " SP[0](val):INT 3 \n"},
        {{op(VynOpCode::SET, 60)},
         7,
         "0000: 1f       SET SP:0007 VAR[60]:(invalid index) SP[0](val):INT 3 \n"},
        {{op(VynOpCode::VREF)},
         7,
         "0000: 20      VREF SP:0007 SP[-1](src):INT 2 SP[0](index:)INT 3 \n"},
        {{op(VynOpCode::VSET)},
         7,
         "0000: 21      VSET SP:0007 SP[-2](dest):" + s +
             "SP[-1](index):INT 2 SP[0](val):INT 3 \n"},
        {{op(VynOpCode::PREF)},
         7,
         "0000: 39      PREF SP:0007 SP[-1](src):INT 2 SP[0](key:)INT 3 \n"},
        {{op(VynOpCode::PSET)},
         7,
         "0000: 3a      PSET SP:0007 SP[-2](dest):" + s + "SP[-1](key):INT 2 SP[0](val):INT 3 \n"},
        {{op(VynOpCode::MREF, 1)},
         7,
         "0000: 22      MREF SP:0007 BP[0](obj):" + obj + "member[1]:('x') INT 11 \n"},
        {{op(VynOpCode::MSET, 2)},
         7,
         "0000: 23      MSET SP:0007 BP[0](obj):" + obj +
             "member[2]:('y') INT 12 SP[0](val):INT 3 \n"},
        {{op(VynOpCode::MREF, 9)},
         7,
         "0000: 22      MREF SP:0007 BP[0](obj):" + obj + "member[9]:(invalid index) \n"},
        {{op(VynOpCode::AREF, 1)}, 7, "0000: 24      AREF SP:0007 BP[2](arg[1] 'dx'):INT 10 \n"},
        {{op(VynOpCode::ASET, 0)},
         7,
         "0000: 25      ASET SP:0007 BP[1](arg[0] 'this'):" + objBrief + "SP[0](val):INT 3 \n"},
        {{op(VynOpCode::AREF, 2)}, 7, "0000: 24      AREF SP:0007 invalid index 2\n"},
        {{op(VynOpCode::ASET, 5)},
         7,
         "0000: 25      ASET SP:0007 invalid index 5 SP[0](val):INT 3 \n"},
        {{op(VynOpCode::TREF, 1)}, 7, "0000: 26      TREF SP:0007 FP[2](tmp[1] 'sum'):INT 4 \n"},
        {{op(VynOpCode::TSET, 0)},
         7,
         "0000: 27      TSET SP:0007 FP[1](tmp[0]):NULL SP[0](val):INT 3 \n"},
        {{op(VynOpCode::TREF, 1000)}, 7, "0000: 26      TREF SP:0007 FP[1001](tmp[1000]):NULL \n"},
        {{op(VynOpCode::TSPACE, 2, true)}, 7, "0000: 28    TSPACE SP:0007 2 \n"},
        {{op(VynOpCode::SEND, 2)},
         7,
         "0000: 29      SEND SP:0007 SP[-2](obj):" + s + "SP[-1](name):INT 2 (2 arguments)\n"},
        {{op(VynOpCode::NEW)}, 7, "0000: 2b       NEW SP:0007 SP[0](class):INT 3 \n"},
        {{op(VynOpCode::SREF, 7)}, 7, "0000: 35      SREF SP:0007 svar[7]:('count') INT 0 \n"},
        {{op(VynOpCode::SSET, 5)}, 7, "0000: 36      SSET SP:0007 svar[5]:INT 42 \n"},
        {{op(VynOpCode::SREF, 300)}, 7, "0000: 35      SREF SP:0007 svar[300]:(invalid index) \n"},
        {{op(VynOpCode::LDTOS)}, 7, "0000: 3f     LDTOS SP:0007 SP[0]:INT 3 VAL:INT 9 \n"},
        {{op(VynOpCode::STOS)}, 7, "0000: 3e      STOS SP:0007 SP[0]:INT 3 \n"},
        {{op(VynOpCode::NEWLINE, 12)}, 7, "0000: ff   NEWLINE SP:0007 line: 12\n"},
        {{op(VynOpCode::THROW)}, 7, "0000: 32     THROW SP:0007 \n"},
        {{op(VynOpCode::PLUS)}, 7, "0000: 3c      PLUS SP:0007 \n"},
        {{op(VynOpCode::TRON)}, 7, "0000: fc      TRON SP:0007 \n"},
        {{op(VynOpCode::TRSTEP)}, 7, "0000: fe    TRSTEP SP:0007 \n"},
    };
    // Arguments are checked against the frame's count of 2, so AREF 2 is already invalid.
    // Temporaries are not checked against a count: TREF 1000 is taken as FP[1001], which lies
    // beyond the stack and reads as null.
    for (const auto& c : cases)
        EXPECT_EQ(trace(c.code, 0, c.sp), c.expected);
}

TEST_F(DebuggerTraceTest, TraceWithoutCurrentFrame) {
    // Without a frame there are no literals, arguments or lines to show.
    const struct {
        Ins ins;
        std::string expected;
    } cases[] = {
        {op(VynOpCode::LIT, 5), "0000: 1b       LIT SP:0007 \n"},
        {op(VynOpCode::REF, 6), "0000: 1e       REF SP:0007 \n"},
        {op(VynOpCode::SET, 6), "0000: 1f       SET SP:0007 SP[0](val):INT 3 \n"},
        {op(VynOpCode::AREF, 1), "0000: 24      AREF SP:0007 \n"},
        {op(VynOpCode::TREF, 1), "0000: 26      TREF SP:0007 FP[2](tmp[1]):INT 4 \n"},
        {op(VynOpCode::SREF, 7), "0000: 35      SREF SP:0007 \n"},
        {op(VynOpCode::NEWLINE, 3), "0000: ff   NEWLINE SP:0007 \n"},
        {op(VynOpCode::LDTOS), "0000: 3f     LDTOS SP:0007 SP[0]:INT 3 \n"},
        {op(VynOpCode::ADD), "0000: 08       ADD SP:0007 SP[-1]:INT 2 SP[0]:INT 3 \n"},
    };
    // TREF still shows its value because the frame pointer is passed to traceInstruction, but the
    // name sum is gone, as names come from the procedure. AREF prints nothing after SP, although
    // the base pointer is passed as well.
    for (const auto& c : cases)
        EXPECT_EQ(trace({c.ins}), c.expected);
}

TEST_F(DebuggerTraceTest, TraceOfMalformedCode) {
    tracer.setCurrentProc(frame);
    // Drops the announcement just printed by setCurrentProc, which would otherwise precede the
    // text of the first row.
    text();
    const struct {
        std::vector<uint8_t> bytes;
        // Offset at which the instruction starts. At or beyond the length the result is <end of
        // code>: for one byte of code both 1 and 100 (0x64) give it. {0xC3, 0x10, 0x00, 0x00}
        // starts inside the code but has three of its four operand bytes, so it is <truncated>.
        unsigned ip;
        std::string expected;
    } cases[] = {
        {{0x05, 0x08}, 1, "0001: 08       ADD SP:0007 SP[-1]:INT 2 SP[0]:INT 3 \n"},
        {{0x40, 0x3F}, 0, "0000: 7f <unknown> SP:0007 \n"},
        {{0x40, 0x7F, 0x05}, 0, "0000: 7f <unknown> SP:0007 \n"},
        {{0x9B, 0x2C}, 0, "0000: <truncated> SP:0007\n"},
        {{0xC3, 0x10, 0x00, 0x00}, 0, "0000: <truncated> SP:0007\n"},
        {{0x05, 0xC0}, 1, "0001: <truncated> SP:0007\n"},
        {{0x05}, 1, "0001: <end of code> SP:0007\n"},
        {{0x05}, 100, "0064: <end of code> SP:0007\n"},
        {{}, 0, "0000: <end of code> SP:0007\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(traceBytes(c.bytes, c.ip), c.expected);
}

TEST_F(DebuggerTraceTest, StackEdgesReadAsNull) {
    tracer.setCurrentProc(frame);
    text();
    // Slots below the bottom of the stack and far above its top are shown as null.
    EXPECT_EQ(
        trace({op(VynOpCode::VSET)}, 0, 1),
        "0000: 21      VSET SP:0001 SP[-2](dest):NULL SP[-1](index):" + std::string("OBJECT ") +
            hex(object.asObject()) + " (#3) (class Point) SP[0](val):" + "OBJECT " +
            hex(object.asObject()) + " (#3) (class Point) \n");
    // Taken as signed, the operand is -16, so the callee would be at SP[16], index 23 of a stack
    // with nine elements. It is shown as null.
    EXPECT_EQ(trace({op(VynOpCode::CALL, 0xFFFFFFF0u)}, 0, 7),
              "0000: 1d      CALL SP:0007 NULL (-16 arguments)\n");
    // The operand counts as temporary -1 and the slot as FP[0]. The line shows null for it, not
    // the 10 that lies at the frame pointer.
    EXPECT_EQ(trace({op(VynOpCode::TREF, 0xFFFFFFFFu)}, 0, 7),
              "0000: 26      TREF SP:0007 FP[0](tmp[-1]):NULL \n");
    // Nothing was appended to the stack.
    EXPECT_EQ(stack.size(), 9u);
}

// --- traced runs -------------------------------------------------------------------------

class DebuggerRunTest : public DebuggerTest {
  protected:
    // Enters a global function whose code is given; its literals follow from index 5.
    VynVector& define(const VynChar* name, const std::vector<VynValue>& literals,
                      const std::vector<Ins>& code) {
        VynValue proc = procedure(name);
        VynVector& p = *proc.asVector();
        for (const VynValue& v : literals)
            p.push_back(v);
        assemble(p, code);
        // The entry becomes the lasting holder of the procedure. The local value is released on
        // return, and the returned reference stays valid as long as the entry keeps this value.
        VynDictionaryEntry* e = vm.symbols()[name];
        *e = proc;
        e->setSymbolType(VST_FUNCTION);
        return p;
    }
};

TEST_F(DebuggerRunTest, TracesRunFromTheStart) {
    // A line is printed before its instruction runs, so an effect shows one line later. LIT
    // overwrites the top instead of pushing, hence the PUSH before it: SP is 1 after TSPACE, 2
    // after PUSH and still 2 after LIT 5, then 3 for the second operand. ADD goes back to 2 and
    // leaves the 5 that RETURN shows.
    define(u"f", {VynValue(2), VynValue(3)},
           {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::PUSH), op(VynOpCode::LIT, 5),
            op(VynOpCode::PUSH), op(VynOpCode::LIT, 6), op(VynOpCode::ADD), op(VynOpCode::RETURN)});
    VynInterpreter interp(vm);
    // With this flag set, tracing is on right after attach, before anything has run. An attached
    // tracer without it leaves tracing off until the code switches it on.
    tracer.setTraceOnStart(true);
    tracer.attach(interp);
    EXPECT_EQ(tracer.getInterpreter(), &interp);
    EXPECT_TRUE(interp.isTracing());
    ASSERT_TRUE(interp.execute(u"f", 0, nullptr)) << vynToUtf8(interp.errors().c_str());
    EXPECT_EQ(text(), lines({
                          "-->current proc ::f, 0 arguments",
                          "0000: 28    TSPACE SP:0000 1 ",
                          "0005: 05      PUSH SP:0001 SP[0]:NULL ",
                          "0006: 1b       LIT SP:0002 LIT[5]:INT 2 ",
                          "0008: 05      PUSH SP:0002 SP[0]:INT 2 ",
                          "0009: 1b       LIT SP:0003 LIT[6]:INT 3 ",
                          "000b: 08       ADD SP:0003 SP[-1]:INT 2 SP[0]:INT 3 ",
                          "000c: 1c    RETURN SP:0002 SP[0]:INT 5 ",
                      }));
    EXPECT_EQ(tracer.getCurrentProc(), nullptr);
    // Ends the link on both sides: the interpreter has no debugger, the tracer no interpreter, and
    // tracing is off.
    tracer.detach();
    EXPECT_EQ(interp.getDebugger(), nullptr);
    EXPECT_EQ(tracer.getInterpreter(), nullptr);
    EXPECT_FALSE(interp.isTracing());
}

TEST_F(DebuggerRunTest, TronAndTroffBoundTheTrace) {
    // TRON is at 0006 and takes two bytes. Tracing is still off when it is reached, so the first
    // traced line is the LIT at 0008. TROFF is printed because its line comes before its effect,
    // and NEG and RETURN are not. The announcement of the procedure appears although tracing is
    // off at that time.
    define(u"f", {VynValue(7)},
           {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::PUSH), op(VynOpCode::TRON),
            op(VynOpCode::LIT, 5), op(VynOpCode::TROFF), op(VynOpCode::NEG),
            op(VynOpCode::RETURN)});
    VynInterpreter interp(vm);
    tracer.attach(interp);
    EXPECT_FALSE(interp.isTracing());
    ASSERT_TRUE(interp.execute(u"f", 0, nullptr)) << vynToUtf8(interp.errors().c_str());
    EXPECT_EQ(text(), lines({
                          "-->current proc ::f, 0 arguments",
                          "0008: 1b       LIT SP:0002 LIT[5]:INT 7 ",
                          "000a: fd     TROFF SP:0002 ",
                      }));
    // The -7 on top shows that NEG still ran after TROFF, just without a line.
    EXPECT_EQ(interp.sp()->asInt(), -7);
}

TEST_F(DebuggerRunTest, AnnouncesCallsAndReturns) {
    // Has to be entered before g, whose literal 5 is the symbol table entry looked up under this
    // name.
    VynVector& f = define(u"f", {VynValue(1)},
                          {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::PUSH),
                           op(VynOpCode::LIT, 5), op(VynOpCode::RETURN)});
    define(u"g", {VynValue(vm.symbols().find(u"f"))},
           {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::PUSH), op(VynOpCode::REF, 5),
            op(VynOpCode::CALL, 0), op(VynOpCode::RETURN)});
    VynInterpreter interp(vm);
    tracer.setTraceOnStart(true);
    tracer.attach(interp);
    ASSERT_TRUE(interp.execute(u"g", 0, nullptr)) << vynToUtf8(interp.errors().c_str());
    VynDictionaryEntry* fe = vm.symbols().find(u"f");
    // While REF is traced, the symbol table entry is the one holder of f, hence #1. REF then puts
    // a copy on the stack, so the CALL line shows #2.
    std::string var = "VAR " + hex(fe) + " (key:f value:BYTECODE " + hex(&f) + " (#1) ) ";
    std::string trace = text();
    // f starts at SP:0002, the slot where g has the function, and its result ends up in the same
    // slot: the RETURN of g is at SP:0002 again, now with INT 1. Coming back to g announces g a
    // second time.
    EXPECT_EQ(trace, lines({
                         "-->current proc ::g, 0 arguments",
                         "0000: 28    TSPACE SP:0000 1 ",
                         "0005: 05      PUSH SP:0001 SP[0]:NULL ",
                         "0006: 1e       REF SP:0002 VAR[5]:" + var,
                         "0008: 1d      CALL SP:0002 BYTECODE " + hex(&f) + " (#2) (0 arguments)",
                         "-->current proc ::f, 0 arguments",
                         "0000: 28    TSPACE SP:0002 1 ",
                         "0005: 05      PUSH SP:0003 SP[0]:NULL ",
                         "0006: 1b       LIT SP:0004 LIT[5]:INT 1 ",
                         "0008: 1c    RETURN SP:0004 SP[0]:INT 1 ",
                         "-->current proc ::g, 0 arguments",
                         "000a: 1c    RETURN SP:0002 SP[0]:INT 1 ",
                     }));
}

// --- listings of compiled procedures -------------------------------------------------------

TEST_F(DebuggerTest, CompilerListsEachFinishedProcedure) {
    VynStringPrinter errors;
    VynCompiler compiler(vm, &errors);
    // The names a, b and sum in the listing come from this information; without it the indices
    // would stand alone.
    compiler.setGenerateLocalVarInfo(true);
    compiler.setDebugger(&tracer);
    ASSERT_TRUE(compiler.compile(u"int add(int a, int b) { int sum = a + b; return sum; }", u"t"))
        << vynToUtf8(errors.w_str());
    // Takes the tracer out of the compiler again, so the text compared at the end comes from the
    // direct call of decodeProcedure.
    compiler.setDebugger(nullptr);
    std::string listing = text();
    // A search that starts at position 0 and goes backwards can match at the beginning alone, so
    // this is a test for a prefix.
    EXPECT_EQ(listing.rfind("::add (", 0), 0u) << listing;
    EXPECT_NE(listing.find("AREF arg[0] ('a') "), std::string::npos) << listing;
    EXPECT_NE(listing.find("AREF arg[1] ('b') "), std::string::npos) << listing;
    EXPECT_NE(listing.find("('sum') "), std::string::npos) << listing;
    // The listing made during compilation is that of the procedure entered.
    VynDictionaryEntry* e = vm.symbols().find(u"add");
    ASSERT_NE(e, nullptr);
    tracer.decodeProcedure(e->getValue().asVector());
    EXPECT_EQ(text(), listing);
}

TEST_F(DebuggerTest, DebugCompilationListsOnTheDebugPrinter) {
    VynStringPrinter errors;
    VynStringPrinter listing;
    ASSERT_TRUE(vm.compileText(u"int one() { return 1; }", false, true, &errors, &listing))
        << vynToUtf8(errors.w_str());
    // Hides the fixture's text() in this test. The listing was collected by a printer of its own,
    // and the last check makes sure that none of it went to errors.
    std::string text = vynToUtf8(listing.w_str());
    EXPECT_EQ(text.rfind("::one (", 0), 0u) << text;
    EXPECT_NE(text.find("    RETURN "), std::string::npos) << text;
    EXPECT_EQ(vynToUtf8(errors.w_str()), "");
}

TEST_F(DebuggerRunTest, TracedExecutionOfTheMachine) {
    define(u"f", {VynValue(4)},
           {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::PUSH), op(VynOpCode::LIT, 5),
            op(VynOpCode::RETURN)});
    VynStringPrinter errors;
    // No tracer is attached by the test here; the machine gets the trace flag and the printer
    // instead. The lines have the same form as those of an attached tracer that traces from the
    // start.
    ASSERT_TRUE(vm.execute(u"f", 0, nullptr, true, &errors, &out)) << vynToUtf8(errors.w_str());
    EXPECT_EQ(text(), lines({
                          "-->current proc ::f, 0 arguments",
                          "0000: 28    TSPACE SP:0000 1 ",
                          "0005: 05      PUSH SP:0001 SP[0]:NULL ",
                          "0006: 1b       LIT SP:0002 LIT[5]:INT 4 ",
                          "0008: 1c    RETURN SP:0002 SP[0]:INT 4 ",
                      }));
    // Without the trace flag nothing is printed.
    ASSERT_TRUE(vm.execute(u"f", 0, nullptr, false, &errors, &out));
    EXPECT_EQ(text(), "");
}

// The wait procedure receives nothing but the machine, so its countdown is kept here. A test has
// to set it before running code that steps.
int waitsLeft = 0;
// Counts down first and compares afterwards, so a start value of n gives true n - 1 times and then
// false. From 2, the first call tests 1 > 0 and the second 0 > 0.
bool countedWait(VynVirtualMachine*) {
    return --waitsLeft > 0;
}

TEST_F(DebuggerRunTest, SingleStepsAreTraced) {
    define(u"f", {VynValue(4)},
           {op(VynOpCode::TSPACE, 1, true), op(VynOpCode::TRSTEP), op(VynOpCode::PUSH),
            op(VynOpCode::LIT, 5), op(VynOpCode::NEG), op(VynOpCode::RETURN)});
    // The wait procedure belongs to the machine, not to the tracer. The previous one is kept so
    // that it can be put back after the run.
    VynDbgWaitProc previous = vm.setDbgWaitProc(countedWait);
    waitsLeft = 2; // keeps stepping after the first wait, stops after the second
    VynInterpreter interp(vm);
    tracer.attach(interp);
    ASSERT_TRUE(interp.execute(u"f", 0, nullptr)) << vynToUtf8(interp.errors().c_str());
    vm.setDbgWaitProc(previous);
    // TRSTEP at 0005 is reached before stepping is on and gets no line. The two waits account for
    // PUSH and LIT; the second returns false, so NEG and RETURN run without output.
    EXPECT_EQ(text(), lines({
                          "-->current proc ::f, 0 arguments",
                          "0007: 05      PUSH SP:0001 SP[0]:NULL ",
                          "0008: 1b       LIT SP:0002 LIT[5]:INT 4 ",
                      }));
    EXPECT_EQ(interp.sp()->asInt(), -4);
}

TEST_F(DebuggerRunTest, ReplacingTheTracerDetachesTheOldOne) {
    VynInterpreter interp(vm);
    VynStringPrinter otherOut;
    VynDebugger other(vm, &otherOut);
    other.setTraceOnStart(true);
    tracer.attach(interp);
    EXPECT_FALSE(interp.isTracing());
    // An interpreter has one debugger at a time, so this removes tracer and clears its interpreter
    // and current frame. Because other traces on start, tracing goes from off to on with the
    // change.
    other.attach(interp);
    EXPECT_EQ(interp.getDebugger(), &other);
    EXPECT_EQ(tracer.getInterpreter(), nullptr);
    EXPECT_EQ(tracer.getCurrentProc(), nullptr);
    EXPECT_TRUE(interp.isTracing());
    {
        // A tracer that dies while attached leaves the interpreter first.
        VynDebugger shortLived(vm);
        // Takes the interpreter over from other. The destructor at the end of the block has to
        // detach, since interp would otherwise keep a pointer to a dead object.
        shortLived.attach(interp);
        EXPECT_EQ(other.getInterpreter(), nullptr);
    }
    EXPECT_EQ(interp.getDebugger(), nullptr);
    EXPECT_FALSE(interp.isTracing());
    // Detaching twice, or when never attached, is harmless.
    tracer.detach();
    other.detach();
}

// Lower-case mnemonics, to show that listing and trace both ask the virtual.
class LowerCaseTracer : public VynDebugger {
  public:
    using VynDebugger::VynDebugger;
    // Replaces the name of LIT and leaves the other codes to the base class. The literal lives as
    // long as the program, so the pointer stays valid after the call.
    const VynChar* getOpCodeName(VynOpCode op) const override {
        return op == VynOpCode::LIT ? u"lit" : VynDebugger::getOpCodeName(op);
    }
};

TEST_F(DebuggerTest, DerivedMnemonicsReachListingAndTrace) {
    LowerCaseTracer lower(vm, &out);
    VynValue proc = procedure(u"p");
    VynVector& p = *proc.asVector();
    p.push_back(VynValue(1));
    assemble(p, {op(VynOpCode::LIT, 5), op(VynOpCode::RETURN)});
    lower.decodeProcedure(&p);
    EXPECT_EQ(text(),
              lines({"::p (3 bytes)", "0000: 1b       lit lit[5] INT 1 ", "0002: 1c    RETURN "}));
    VynVector stack;
    stack.push_back(VynValue(8));
    // No frame was made current for this tracer, so the line ends after SP without the literal,
    // while the listing above could show INT 1 from the procedure it was given.
    lower.traceInstruction(ValPtr(stack, 0), ValPtr(stack, 0), ValPtr(stack, 0),
                           p[kVynProcCode].asBuffer()->data(), 0);
    EXPECT_EQ(text(), "0000: 1b       lit SP:0000 \n");
}

TEST_F(DebuggerTraceTest, ArbitraryBytesNeverCrash) {
    tracer.setCurrentProc(frame);
    VynVector& p = *proc.asVector();
    VynBuffer& buf = *p[kVynProcCode].asBuffer();
    // Puts the bytes into the procedure of the current frame, lists it and then traces from each
    // offset. That includes offsets in the middle of an instruction and, through <=, the end of
    // the code itself. The text is thrown away; what counts is that the calls return.
    auto listAndTrace = [&](const std::vector<uint8_t>& bytes) {
        buf.clear();
        for (uint8_t b : bytes)
            buf.push_back(b);
        buf.shrink();
        tracer.decodeProcedure(&p);
        for (unsigned ip = 0; ip <= bytes.size(); ++ip)
            tracer.traceInstruction(ValPtr(stack, 7), ValPtr(stack, 0), ValPtr(stack, 2),
                                    buf.data(), ip);
        out.clear();
    };
    // Every escaped code with every width, every plain code with a few operand bytes, then
    // longer codes from a fixed pseudo-random sequence.
    for (unsigned a = 0; a < 256; ++a) {
        // True for 0x40, 0x80 and 0xC0, where the lower six bits are zero but a width is set. The
        // byte after an escape holds a width and a code, so its 256 values are tried in full.
        // Other first bytes get six second bytes, 0 to 255 in steps of 51.
        bool escape = (a & 0x3F) == 0 && a != 0;
        for (unsigned b = 0; b < 256; b += escape ? 1 : 51)
            listAndTrace({static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
    }
    uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 1 to 13 in turn, so operands are cut off at varying places.
        std::vector<uint8_t> bytes(1 + round % 13);
        for (uint8_t& b : bytes) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed start value makes each run use
            // the same bytes. The upper byte is taken because the low bits of such a generator
            // repeat after few steps.
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        listAndTrace(bytes);
    }
    // Reads at slots outside the stack must not have added elements; the constructor pushed nine.
    EXPECT_EQ(stack.size(), 9u);
}

// Keeps every output apart.
class RecordingPrinter : public IVynPrinter {
  public:
    // Formats the arguments and stores the result as one element, so a line printed in pieces
    // would show up as several. The return value is the length before the conversion to UTF-8.
    int operator()(const VynChar* fmt, va_list args) override {
        VynString s = VynString::formatV(fmt, args);
        calls.push_back(vynToUtf8(s.c_str()));
        return static_cast<int>(s.length());
    }
    std::vector<std::string> calls;
};

TEST_F(DebuggerTest, PrinterReceivesWholeLines) {
    RecordingPrinter rec;
    ValueTracer t(vm, &rec);
    VynValue proc = procedure(u"p");
    VynVector& p = *proc.asVector();
    p.push_back(VynValue(1));
    assemble(p, {op(VynOpCode::LIT, 5), op(VynOpCode::ADD), op(VynOpCode::RETURN)});
    t.decodeProcedure(&p);
    // The heading and each instruction arrive in one call with their newline, although a line is
    // made up of address, mnemonic, operand and value. LIT takes two bytes, which puts ADD at 0002
    // and RETURN at 0003.
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"::p (4 bytes)\n", "0000: 1b       LIT lit[5] INT 1 \n",
                                        "0002: 08       ADD \n", "0003: 1c    RETURN \n"}));
    rec.calls.clear();

    VynVector stack;
    stack.push_back(VynValue(2));
    stack.push_back(VynValue(3));
    // Starts at offset 2, the ADD behind the two-byte LIT. Its line has two stack values and still
    // comes as a single call.
    t.traceInstruction(ValPtr(stack, 1), ValPtr(stack, 0), ValPtr(stack, 0),
                       p[kVynProcCode].asBuffer()->data(), 2);
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"0002: 08       ADD SP:0001 SP[-1]:INT 2 SP[0]:INT 3 \n"}));
    rec.calls.clear();

    // A value printed by a derived tracer on its own goes out at once.
    t.show(VynValue(4), false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"INT 4 "}));
}

} // namespace
