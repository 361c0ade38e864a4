// Hostile procedures: streams of instructions with arbitrary operands, as a damaged
// module file or a faulty code generator could produce, must end with a result or an
// error, never with a crash, a stray memory access or a leak. Endless loops are stopped
// through the break-request hook.

#include <gtest/gtest.h>

#include <cstdint>

#include "interpreter/interpreter_test_support.h"

using vyn_interp_test::Asm;
using vyn_interp_test::Lcg;
using vyn_interp_test::Machine;
using vyn_interp_test::str;

namespace {

int gPolls = 0;

bool stopAfterAWhile(VynVirtualMachine* vm) {
    if (++gPolls > 2000) vm->cancel();
    return false;
}

} // namespace

TEST(InterpreterRobustness, ArbitraryInstructionStreamsNeverCrash) {
    constexpr VynOpCode kPseudo[] = {VynOpCode::TRON, VynOpCode::TROFF, VynOpCode::TRSTEP,
                                     VynOpCode::NEWLINE};
    Lcg rnd{12345};
    for (int iter = 0; iter < 3000; ++iter) {
        Machine m;
        Asm f(u"f");
        f.untypedParam();
        f.lit(VynValue(3));
        f.lit(str(u"abc"));
        f.lit(VynValue(static_cast<VynRefObject*>(new VynVector()), VVT_VECTOR));
        f.lit(m.var(u"f"));
        f.lit(VynValue(2.5));
        unsigned n = 4 + rnd.next() % 24;
        for (unsigned i = 0; i < n; ++i) {
            unsigned code = rnd.next() % 68;
            // MKREF gives up a count without deleting (the language leaves that to
            // DELETE), so its objects would only add leak noise.
            if (code == static_cast<unsigned>(VynOpCode::MKREF) || code == 0) {
                f.op(VynOpCode::NOP);
                continue;
            }
            VynOpCode op = code < 64 ? static_cast<VynOpCode>(code) : kPseudo[code - 64];
            unsigned width = rnd.next() % 4;
            uint32_t operand =
                rnd.next() % 4 == 0 ? (rnd.next() << 16 | rnd.next()) : rnd.next() % 12;
            if (width == 0)
                f.op(op);
            else
                f.op(op, operand);
        }
        m.define(u"f", f.value());
        m.vm.setBreakRequestProc(stopAfterAWhile);
        gPolls = 0;
        (void)m.run(u"f", {u"x"});
    }
}
