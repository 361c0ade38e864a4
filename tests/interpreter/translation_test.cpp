// The translated form against the byte loop: code changed between and during calls
// never runs stale, and arbitrary instruction streams end the same way in both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "interpreter/interpreter_test_support.h"
#include "vyn/interpreter/translation.h"
#include "vyn/platform/text.h"
#include "vyn/platform/thread.h"

using vyn_interp_test::Asm;
using vyn_interp_test::Lcg;
using vyn_interp_test::Machine;
using vyn_interp_test::str;

namespace {

// What a run left: success, the printed text (errors included) and the result.
std::string outcome(Machine& m, bool ok) {
    const VynValue& r = m.vm.getResult();
    std::string s = ok ? "ok " : "failed ";
    s += std::to_string(r.getType()) + " ";
    if (r.isNumber())
        s += std::to_string(r.asLong());
    else if (r.asString() != nullptr && (r.getType() == VVT_STRING || r.getType() == VVT_STRINGREF))
        s += vynToUtf8(r.asString()->c_str());
    // Addresses (16 hexadecimal digits) differ from machine to machine.
    s += " | " + vynToUtf8(m.printed().c_str());
    std::string masked;
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        while (i + n < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + n])) != 0 &&
               std::islower(static_cast<unsigned char>(s[i + n])) == 0)
            ++n;
        if (n == 16) {
            masked += "ADDRESS";
            i += n;
        } else {
            masked.append(s, i, n == 0 ? 1 : n);
            i += n == 0 ? 1 : n;
        }
    }
    return masked;
}

VynBuffer* gPatched = nullptr;
uint32_t gPatchAt = 0;
uint8_t gPatchTo = 0;

// Overwrites one byte of the code in gPatched, as a native may.
bool nativePatch(VynVirtualMachine*, int, ValPtr& sp) {
    (*gPatched)[gPatchAt] = gPatchTo;
    sp->dispose();
    return true;
}

// What a stream's dump calls saw: the slots of the stack in use around the top, stale
// ones above it included (their type, flags and number or text, and with gDumpCounts
// the count of a counted payload).
std::string gDump;
bool gDumpCounts = false;

bool nativeDump(VynVirtualMachine*, int, ValPtr& sp) {
    const VynVector* stack = sp.getVector();
    // Deep recursion dumps at every level: the record stays short.
    if (gDump.size() > 100000) {
        sp->dispose();
        return true;
    }
    gDump += "top " + std::to_string(sp.current()) + ":";
    const int64_t top = sp.current();
    for (unsigned i = static_cast<unsigned>(std::max<int64_t>(top - 4, 0));
         i < stack->size() && i < top + 12; ++i) {
        const VynValue& v = (*stack)[i];
        gDump += " " + std::to_string(v.getType()) + "/" + std::to_string(v.getFlags());
        if (v.isNumber())
            gDump += "=" + std::to_string(v.rawBits());
        else if (v.getType() == VVT_STRING && v.asString() != nullptr)
            gDump += "=" + vynToUtf8(v.asString()->c_str());
        if (gDumpCounts && v.isRefCounted() && v.ptr() != nullptr)
            gDump += "#" + std::to_string(static_cast<const VynRefObject*>(v.ptr())->getRefCnt());
        if (gDumpCounts && v.getType() == VVT_VECTOR && v.asVector() != nullptr)
            for (unsigned k = 0; k < v.asVector()->size(); ++k) {
                const VynValue& e = (*v.asVector())[k];
                gDump += " [" + std::to_string(e.getType()) + "/" + std::to_string(e.getFlags()) +
                         "=" + std::to_string(e.rawBits() & (e.isNumber() ? ~0ull : 0ull)) + "]";
            }
    }
    gDump += "\n";
    sp->dispose();
    return true;
}

// The instruction groups of the fused cells, so that streams hit them and their
// declines at every position.
struct Group {
    unsigned count;
    VynOpCode ops[kVynCellMaxOps];
};
template <class... Ops> constexpr unsigned countOf(Ops...) {
    return sizeof...(Ops);
}
namespace groups {
using enum VynOpCode;
constexpr Group kGroups[] = {
#define VYN_SPECIAL_CELL(name, ...) {countOf(__VA_ARGS__), {__VA_ARGS__}},
#define VYN_CELL(name, ...) {countOf(__VA_ARGS__), {__VA_ARGS__}},
#include "vyn/interpreter/cells.def"
#undef VYN_CELL
#undef VYN_SPECIAL_CELL
};
} // namespace groups
using groups::kGroups;

} // namespace

TEST(InterpreterTranslation, CodePatchedBetweenCallsRunsTheNewCode) {
    for (bool reference : {false, true}) {
        Machine m;
        m.vm.setReferenceInterpreter(reference);
        Asm f(u"f");
        const unsigned one = f.lit(VynValue(1));
        const unsigned two = f.lit(VynValue(2));
        f.op(VynOpCode::LIT, one).op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        ASSERT_TRUE(m.run(u"f"));
        EXPECT_EQ(m.vm.getResult().asInt(), 1);
        // The LIT operand is the byte before RETURN.
        VynBuffer& code = f.code();
        code[code.size() - 2] = static_cast<uint8_t>(two);
        ASSERT_TRUE(m.run(u"f"));
        EXPECT_EQ(m.vm.getResult().asInt(), 2) << "reference " << reference;
    }
}

TEST(InterpreterTranslation, RunningCodeDoesNotCountAsChangingIt) {
    // Reading the code (here for the line triple's source name) must leave the buffer's
    // generation alone, or every call would translate its procedure again.
    Machine m;
    Asm f(u"f");
    f.op(VynOpCode::PUSH).load(str(u"file.vyn")).op(VynOpCode::NEWLINE, 3);
    f.load(VynValue(4)).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    ASSERT_TRUE(m.run(u"f"));
    const uint32_t generation = f.code().generation();
    ASSERT_TRUE(m.run(u"f"));
    EXPECT_EQ(f.code().generation(), generation);
    EXPECT_EQ(m.vm.getCurrentLine(), 3);
}

TEST(InterpreterTranslation, CodeChangedDuringItsOwnCallRunsTheNewCode) {
    for (bool reference : {false, true}) {
        Machine m;
        m.vm.setReferenceInterpreter(reference);
        ASSERT_TRUE(m.vm.registerNativeFunction(u"patch", nativePatch));
        Asm f(u"f");
        const unsigned one = f.lit(VynValue(1));
        const unsigned two = f.lit(VynValue(2));
        f.op(VynOpCode::REF, f.lit(m.var(u"patch")))
            .op(VynOpCode::CALL, 0)
            .op(VynOpCode::LIT, one)
            .op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        gPatched = &f.code();
        gPatchAt = f.code().size() - 2;
        gPatchTo = static_cast<uint8_t>(two);
        ASSERT_TRUE(m.run(u"f"));
        EXPECT_EQ(m.vm.getResult().asInt(), 2) << "reference " << reference;
        gPatched = nullptr;
    }
}

TEST(InterpreterTranslation, CodeChangedDeepInARecursionRunsTheNewCodeInEveryLiveCall) {
    // f(n) = n == 0 ? patch() : f(n - 1) + one, where patch turns the last `one` into
    // `two`: the 300 calls of f waiting for their callee go on in the changed code.
    for (bool reference : {false, true}) {
        Machine m;
        m.vm.setReferenceInterpreter(reference);
        ASSERT_TRUE(m.vm.registerNativeFunction(u"patch", nativePatch));
        Asm f(u"f");
        f.untypedParam();
        const unsigned zero = f.lit(VynValue(0));
        const unsigned one = f.lit(VynValue(1));
        const unsigned two = f.lit(VynValue(2));
        f.op(VynOpCode::AREF, 0).op(VynOpCode::PUSH).op(VynOpCode::LIT, zero).op(VynOpCode::EQ);
        const uint32_t deeper = f.jump(VynOpCode::BRF);
        f.op(VynOpCode::REF, f.lit(m.var(u"patch"))).op(VynOpCode::CALL, 0);
        f.op(VynOpCode::LIT, zero).op(VynOpCode::RETURN);
        f.patch(deeper, f.here());
        f.op(VynOpCode::REF, f.lit(m.var(u"f"))).op(VynOpCode::PUSH).op(VynOpCode::AREF, 0);
        f.op(VynOpCode::PUSH).op(VynOpCode::LIT, one).op(VynOpCode::SUB).op(VynOpCode::CALL, 1);
        f.op(VynOpCode::PUSH);
        const uint32_t last = f.here();
        f.op(VynOpCode::LIT, one).op(VynOpCode::ADD).op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        Asm main(u"main");
        main.op(VynOpCode::REF, main.lit(m.var(u"f"))).op(VynOpCode::PUSH);
        main.load(VynValue(300)).op(VynOpCode::CALL, 1).op(VynOpCode::RETURN);
        m.define(u"main", main.value());
        gPatched = &f.code();
        gPatchAt = last + 1;
        gPatchTo = static_cast<uint8_t>(two);
        ASSERT_TRUE(m.run(u"main"));
        EXPECT_EQ(m.vm.getResult().asInt(), 600) << "reference " << reference;
        // Called again, with the patch made once more: the new code from the start.
        ASSERT_TRUE(m.run(u"main"));
        EXPECT_EQ(m.vm.getResult().asInt(), 600) << "reference " << reference;
        gPatched = nullptr;
    }
}

// Streams of instructions with arbitrary operands; every jump goes forward (possibly
// into an operand or past the end), so each run ends.
TEST(InterpreterTranslation, ArbitraryStreamsEndAsInTheByteLoop) {
    constexpr VynOpCode kPseudo[] = {VynOpCode::TROFF, VynOpCode::NEWLINE};
    Lcg rnd{4242};
    for (int iter = 0; iter < 1000; ++iter) {
        const uint32_t seed = rnd.state;
        std::string outcomes[2];
        for (int mode = 0; mode < 2; ++mode) {
            rnd.state = seed;
            Machine m;
            m.vm.setReferenceInterpreter(mode == 1);
            ASSERT_TRUE(m.vm.registerNativeFunction(u"dump", nativeDump));
            Asm f(u"f", nullptr, 3);
            f.untypedParam();
            f.lit(VynValue(3));
            f.lit(str(u"abc"));
            f.lit(VynValue(static_cast<VynRefObject*>(new VynVector()), VVT_VECTOR));
            f.lit(m.var(u"g"));
            f.lit(VynValue(2.5));
            f.lit(VynValue(0));
            f.lit(VynValue(static_cast<long long>(-7)));
            const unsigned dump = f.lit(m.var(u"dump"));
            // Elements to read and overwrite, and the other operand kinds of the real,
            // mixed and element cells: a character code, reals (a negative zero, NaN).
            auto* items = new VynVector();
            items->push_back(VynValue(7));
            items->push_back(VynValue(-0.75));
            items->push_back(str(u"s"));
            items->push_back(VynValue(static_cast<VynRefObject*>(new VynVector()), VVT_VECTOR));
            f.lit(VynValue(static_cast<VynRefObject*>(items), VVT_VECTOR));
            f.lit(VynValue(static_cast<unsigned short>(65)));
            f.lit(VynValue(-0.0));
            f.lit(VynValue(std::nan("")));
            f.lit(VynValue(1e300));
            gDump.clear();
            unsigned n = 4 + rnd.next() % 28;
            for (unsigned i = 0; i < n; ++i) {
                if (rnd.next() % 3 == 0) {
                    // A fused group, its temporaries alike, its PUSH untyped or not.
                    const Group& g = kGroups[rnd.next() % (sizeof(kGroups) / sizeof(Group))];
                    const uint32_t tmp = rnd.next() % 4;
                    for (unsigned k = 0; k < g.count; ++k) {
                        const VynOpCode o = g.ops[k];
                        const VynOpCode after = k + 1 < g.count ? g.ops[k + 1] : VynOpCode::NOP;
                        // Mostly the operands the group's cell takes (a declaration's
                        // typed PUSH, a line's source name), sometimes any.
                        const bool fits = rnd.next() % 4 != 0;
                        if (o == VynOpCode::PUSH)
                            f.op(o, fits ? (after == VynOpCode::TSET ? 64 + rnd.next() % 6 : 0)
                                         : (rnd.next() % 2 == 0 ? 0 : 64 + rnd.next() % 6));
                        else if (o == VynOpCode::LIT && after == VynOpCode::NEWLINE && fits)
                            f.op(o, 6);
                        else if (o == VynOpCode::TREF || o == VynOpCode::TSET)
                            f.op(o, tmp);
                        else if (o == VynOpCode::BR || o == VynOpCode::BRT || o == VynOpCode::BRF)
                            f.op(o, f.here() + 1 + rnd.next() % 24);
                        else if (o == VynOpCode::LIT)
                            f.op(o, 5 + rnd.next() % 13);
                        else if (o == VynOpCode::AREF || o == VynOpCode::REF ||
                                 o == VynOpCode::NEWLINE)
                            f.op(o, rnd.next() % 12);
                        else
                            f.op(o);
                    }
                    // Often a look at the whole stack after the group.
                    if (rnd.next() % 2 == 0)
                        f.op(VynOpCode::PUSH)
                            .op(VynOpCode::REF, dump)
                            .op(VynOpCode::CALL, 0)
                            .op(VynOpCode::POP);
                    continue;
                }
                unsigned code = rnd.next() % 66;
                // MKREF gives up a count without deleting, DELETE of a stray value and
                // TRON/TRSTEP (no tracer here) add nothing to compare.
                if (code == static_cast<unsigned>(VynOpCode::MKREF) ||
                    code == static_cast<unsigned>(VynOpCode::DELETE) || code == 0) {
                    f.op(VynOpCode::NOP);
                    continue;
                }
                VynOpCode op = code < 64 ? static_cast<VynOpCode>(code) : kPseudo[code - 64];
                uint32_t operand = rnd.next() % 12;
                bool bare = rnd.next() % 3 == 0;
                switch (op) {
                case VynOpCode::BR:
                case VynOpCode::BRT:
                case VynOpCode::BRF:
                case VynOpCode::TRY:
                case VynOpCode::ENDTRY:
                    operand = f.here() + 1 + rnd.next() % 24;
                    bare = false;
                    break;
                case VynOpCode::LIT:
                case VynOpCode::SREF:
                case VynOpCode::SSET:
                    // Element 4 is the procedure itself: calling it recurses until the
                    // depth limit, which takes long and shows nothing more.
                    if (operand == kVynProcSelf) operand = 5;
                    break;
                case VynOpCode::PUSH:
                case VynOpCode::NIL:
                case VynOpCode::RETURN:
                    operand = rnd.next() % 2 == 0 ? 0 : 64 + rnd.next() % 6;
                    break;
                default:
                    break;
                }
                if (bare)
                    f.op(op);
                else
                    f.op(op, operand);
            }
            // g: a script function to call.
            Asm g(u"g");
            g.load(VynValue(5)).op(VynOpCode::RETURN);
            m.define(u"g", g.value());
            m.define(u"f", f.value());
            // A small stack: a stream whose calls reach down to f itself recurses, and
            // the depth limit comes soon.
            struct Job {
                Machine* m;
                bool ok;
            } job{&m, false};
            ASSERT_TRUE(vynRunWithStack(
                256 * 1024,
                [](void* p) {
                    auto* j = static_cast<Job*>(p);
                    j->ok = j->m->run(u"f", {u"x"});
                },
                &job));
            outcomes[mode] = outcome(m, job.ok) + " | " + gDump;
        }
        ASSERT_EQ(outcomes[0], outcomes[1]) << "stream " << iter << " seed " << seed;
    }
}

namespace {

// One operation on operands in every shape the cells take them in (literal, temporary,
// a compare's branch), its slots recorded by dump, in both modes.
std::string runBothWays(const std::function<void(Machine&, Asm&, unsigned)>& build) {
    std::string outcomes[2];
    for (int mode = 0; mode < 2; ++mode) {
        Machine m;
        m.vm.setReferenceInterpreter(mode == 1);
        EXPECT_TRUE(m.vm.registerNativeFunction(u"dump", nativeDump));
        Asm f(u"f", nullptr, 4);
        const unsigned dump = f.lit(m.var(u"dump"));
        build(m, f, dump);
        m.define(u"f", f.value());
        gDump.clear();
        gDumpCounts = true;
        const bool ok = m.run(u"f");
        gDumpCounts = false;
        outcomes[mode] = outcome(m, ok) + " | " + gDump;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    return outcomes[0];
}

Asm& dumpAfter(Asm& f, unsigned dump) {
    return f.op(VynOpCode::PUSH).op(VynOpCode::REF, dump).op(VynOpCode::CALL, 0).op(VynOpCode::POP);
}

} // namespace

TEST(InterpreterTranslation, NumberOperatorsOnEveryOperandKindAsInTheByteLoop) {
    using enum VynOpCode;
    const VynValue operands[] = {VynValue(3),
                                 VynValue(0),
                                 VynValue(-1),
                                 VynValue(INT32_MIN),
                                 VynValue(static_cast<unsigned short>(65)),
                                 VynValue(static_cast<short>(-2)),
                                 VynValue(static_cast<signed char>(-1)),
                                 VynValue(static_cast<unsigned char>(255)),
                                 VynValue(2.5),
                                 VynValue(-0.0),
                                 VynValue(0.0),
                                 VynValue(std::nan("")),
                                 VynValue(1e300),
                                 VynValue(static_cast<long long>(5)),
                                 VynValue(2.5f),
                                 str(u"ab"),
                                 VynValue()};
    const VynOpCode ops[] = {ADD, SUB, MUL, DIV, REM, BAND, BOR, XOR, LT, LE, EQ, NE, GE, GT};
    for (const VynOpCode op : ops)
        for (const VynValue& a : operands)
            for (const VynValue& b : operands) {
                const std::string got = runBothWays([&](Machine&, Asm& f, unsigned dump) {
                    // LIT; PUSH; LIT; op
                    f.load(a).op(PUSH).load(b).op(op);
                    dumpAfter(f, dump).op(POP);
                    // L with flags (a LIT over a typed null keeps them)
                    f.op(PUSH, VVT_INT).load(a).op(PUSH).load(b).op(op);
                    dumpAfter(f, dump).op(POP).op(POP);
                    // TREF; PUSH; TREF; op, the result stored
                    f.load(a).op(TSET, 0).load(b).op(TSET, 1);
                    f.op(TREF, 0).op(PUSH).op(TREF, 1).op(op).op(TSET, 2);
                    dumpAfter(f, dump);
                    // TREF; PUSH; TREF; op; BRT
                    f.op(TREF, 0).op(PUSH).op(TREF, 1).op(op);
                    const uint32_t to = f.jump(BRT);
                    f.load(VynValue(10)).op(RETURN);
                    f.patch(to, f.here());
                    f.load(VynValue(20)).op(RETURN);
                });
                if (HasFailure()) {
                    ADD_FAILURE() << "op " << static_cast<int>(op) << " " << a.getType() << " "
                                  << b.getType() << ": " << got;
                    return;
                }
            }
}

TEST(InterpreterTranslation, ElementsOfEveryKindAsInTheByteLoop) {
    using enum VynOpCode;
    auto vectorOf = [](std::initializer_list<VynValue> items) {
        auto* v = new VynVector();
        // Elements with flags of their own (a typed one and a protected one).
        for (const VynValue& x : items) {
            v->push_back(x);
            (*v)[v->size() - 1].setFlags(v->size() % 2 == 1 ? VVF_TYPED : VVF_PROTECTED);
        }
        return VynValue(static_cast<VynRefObject*>(v), VVT_VECTOR);
    };
    const VynValue containers[] = {
        vectorOf({VynValue(7), VynValue(-0.75), str(u"s"), vectorOf({}), VynValue()}),
        vectorOf({}),
        str(u"abc"),
        str(u""),
        VynValue(VVT_STRING, VVF_NONE),
        VynValue(VVT_VECTOR, VVF_NONE),
        VynValue(3),
        VynValue()};
    const VynValue indices[] = {VynValue(0),   VynValue(1),
                                VynValue(2),   VynValue(3),
                                VynValue(4),   VynValue(-1),
                                VynValue(100), VynValue(static_cast<unsigned short>(1)),
                                VynValue(1.0), VynValue(static_cast<long long>(1)),
                                str(u"k")};
    const VynValue values[] = {VynValue(9), VynValue(2.5), str(u"t"), VynValue()};
    for (const VynValue& c : containers)
        for (const VynValue& i : indices) {
            // c[i] from temporaries (the container loaded with a count) and from literals,
            // kept in a temporary
            std::string got = runBothWays([&](Machine&, Asm& f, unsigned dump) {
                f.load(c).op(TSET, 0).load(i).op(TSET, 1);
                f.op(TREF, 0).op(PUSH).op(TREF, 1).op(VREF).op(TSET, 2);
                dumpAfter(f, dump).op(POP);
                f.op(PUSH).load(c).op(PUSH).load(i).op(VREF);
                dumpAfter(f, dump).op(TREF, 2).op(RETURN);
            });
            // c[i] = v, then c[i] read back
            for (const VynValue& v : values) {
                // (A string stored into a string writes the low bits of its address.)
                if (c.getType() == VVT_STRING && v.getType() == VVT_STRING) continue;
                got += runBothWays([&](Machine&, Asm& f, unsigned dump) {
                    f.load(c).op(TSET, 0).load(i).op(TSET, 1).load(v).op(TSET, 2);
                    f.op(TREF, 0).op(PUSH).op(TREF, 1).op(PUSH).op(TREF, 2).op(VSET);
                    dumpAfter(f, dump).op(PUSH).op(TREF, 0);
                    dumpAfter(f, dump).op(POP);
                    f.op(TREF, 0).op(PUSH).op(TREF, 1).op(PUSH).load(VynValue(5)).op(VSET);
                    f.op(TREF, 0).op(PUSH).op(TREF, 1).op(VREF).op(RETURN);
                });
            }
            if (HasFailure()) {
                ADD_FAILURE() << c.getType() << " " << i.getType() << ": " << got;
                return;
            }
        }
}
