// Data access: slot management, subscripts of every container kind with their bounds,
// properties of dictionaries, references, and the loads and stores of a running frame
// (literals, arguments, temporaries, statics, globals) through hand-made procedures.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "interpreter/operator_test_support.h"
#include "vyn/core/dictionary.h"

using vyn_test::lastError;
using vyn_test::text;
using vyn_test::VynProcBuilder;
using vyn_test::VynStackHarness;

namespace {

VynValue str(const VynChar* s) {
    return VynValue(VynString(s));
}

// Builds a new vector value from ints, so the tests can check elements by position.
VynValue vectorOf(std::initializer_list<int> items) {
    auto* v = new VynVector();
    for (int x : items)
        v->push_back(VynValue(x));
    return VynValue(v);
}

} // namespace

// These opcodes work on the top slot, which acts as the current value. PUSH opens a further slot,
// with a declared type if it has an operand, and NIL clears the current value.
TEST(DataAccessSlots, PushNilDupPop) {
    VynStackHarness h;
    const int base = h.depth();
    ASSERT_TRUE(h.op(VynOpCode::PUSH, VVT_INT));
    EXPECT_EQ(h.depth(), base + 1);
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_TRUE(h.top().isTyped());

    // Gives NIL something to clear; without an operand it must remove both the type and the typed
    // mark left by PUSH.
    h.top() = str(u"x");
    ASSERT_TRUE(h.op(VynOpCode::NIL));
    EXPECT_EQ(h.top().getType(), VVT_NULL);
    EXPECT_EQ(h.top().getFlags(), 0);
    ASSERT_TRUE(h.op(VynOpCode::NIL, VVT_STRING));
    EXPECT_EQ(h.top().getType(), VVT_STRING);
    EXPECT_TRUE(h.top().isTyped());

    h.push(VynValue(1));
    h.push(VynValue(2));
    // The top pair is copied in order, so 1 2 becomes 1 2 1 2 and not 1 2 2 1.
    ASSERT_TRUE(h.op(VynOpCode::DUP2));
    EXPECT_EQ(h.top().asInt(), 2);
    EXPECT_EQ(h.below(1).asInt(), 1);
    EXPECT_EQ(h.below(2).asInt(), 2);
    EXPECT_EQ(h.below(3).asInt(), 1);
    ASSERT_TRUE(h.op(VynOpCode::DUP));
    EXPECT_EQ(h.top().asInt(), 2);
    const int d = h.depth();
    ASSERT_TRUE(h.op(VynOpCode::POP));
    EXPECT_EQ(h.depth(), d - 1);
}

TEST(DataAccessSubscript, Strings) {
    VynStackHarness h;
    const int base = h.depth();
    // The two operands are replaced by one result, hence a depth of base + 1. A character comes
    // back as a USHORT code, here 98 for 'b', and not as a string.
    ASSERT_TRUE(h.binary(VynOpCode::VREF, str(u"abc"), VynValue(1)));
    EXPECT_EQ(h.depth(), base + 1);
    EXPECT_EQ(h.top().getType(), VVT_USHORT);
    EXPECT_EQ(h.top().asInt(), 98);

    // 3 is the length and so just past the end. 0x100000001 would become the valid index 1 if it
    // were cut to 32 bits before the bounds check.
    for (const VynValue& bad : {VynValue(3), VynValue(-1), VynValue(0x100000001LL)}) {
        VynStackHarness e;
        EXPECT_FALSE(e.binary(VynOpCode::VREF, str(u"abc"), bad));
        EXPECT_EQ(lastError(e.in), u"subscript out of range");
    }
    VynStackHarness e;
    // A real index is refused even when it is a whole number.
    EXPECT_FALSE(e.binary(VynOpCode::VREF, str(u"abc"), VynValue(1.0)));
    EXPECT_EQ(lastError(e.in), u"invalid value type double, uint expected");
}

TEST(DataAccessSubscript, StoreIntoASharedString) {
    VynStackHarness h;
    auto* s = new VynString(u"abc");
    const VynValue a(s), b(s);
    // A store takes container, index and value in that order and leaves just the value, so three
    // slots become one.
    h.push(a);
    h.push(VynValue(0));
    h.push(VynValue(0x10041)); // only the low 16 bits count
    const int base = h.depth();
    ASSERT_TRUE(h.op(VynOpCode::VSET));
    EXPECT_EQ(h.depth(), base - 2);
    EXPECT_EQ(h.top().getType(), VVT_USHORT);
    EXPECT_EQ(h.top().asInt(), 0x41);
    // The character was written into the string that both values share; there is no copy on write,
    // so b sees the change.
    EXPECT_EQ(text(b), u"Abc");

    h.push(a);
    // Index 3 equals the length. A store does not extend the string, so this fails like a read
    // would.
    h.push(VynValue(3));
    h.push(VynValue(65));
    EXPECT_FALSE(h.op(VynOpCode::VSET));
    EXPECT_EQ(lastError(h.in), u"subscript out of range");
}

TEST(DataAccessSubscript, BuffersAndVectors) {
    VynStackHarness h;
    auto* buf = new VynBuffer();
    buf->push_back(7);
    buf->push_back(8);
    const VynValue b(buf);
    // Unsigned and, further down, signed char indexes are accepted alongside plain int.
    ASSERT_TRUE(h.binary(VynOpCode::VREF, b, VynValue(1u)));
    EXPECT_EQ(h.top().getType(), VVT_BYTE);
    EXPECT_EQ(h.top().asInt(), 8);
    h.push(b);
    h.push(VynValue(0));
    // Only the low byte is stored, so 0x1FF becomes 0xFF in the buffer.
    h.push(VynValue(0x1FF));
    ASSERT_TRUE(h.op(VynOpCode::VSET));
    EXPECT_EQ(h.top().getType(), VVT_BYTE);
    EXPECT_EQ((*buf)[0], 0xFF);

    const VynValue v = vectorOf({10, 20, 30});
    ASSERT_TRUE(h.binary(VynOpCode::VREF, v, VynValue(static_cast<signed char>(2))));
    EXPECT_EQ(h.top().asInt(), 30);

    // A store keeps the element's own flags (plain copy).
    (*v.asVector())[1].setFlags(VVF_TYPED);
    h.push(v);
    h.push(VynValue(1));
    h.push(str(u"new"));
    // The element was an int marked as typed, yet the text is stored unconverted. This differs
    // from a typed temporary, where a store converts or fails.
    ASSERT_TRUE(h.op(VynOpCode::VSET));
    EXPECT_EQ(text(h.top()), u"new");
    EXPECT_EQ(text((*v.asVector())[1]), u"new");
    EXPECT_TRUE((*v.asVector())[1].isTyped());

    VynStackHarness e;
    EXPECT_FALSE(e.binary(VynOpCode::VREF, v, VynValue(3)));
    EXPECT_EQ(lastError(e.in), u"subscript out of range");
    // A declared but empty container has nothing to index.
    VynStackHarness n;
    // The message reports NULL for the value but takes "vector" from the slot's declared type.
    EXPECT_FALSE(n.binary(VynOpCode::VREF, VynValue(VVT_VECTOR, VVF_TYPED), VynValue(0)));
    EXPECT_EQ(lastError(n.in), u"invalid value type NULL, vector expected");
}

TEST(DataAccessSubscript, Dictionaries) {
    VynStackHarness h;
    auto* d = new VynDictionary();
    const VynValue dv(d);
    // Reading a missing key gives null and also creates the entry, so a lookup can make the
    // dictionary grow.
    ASSERT_TRUE(h.binary(VynOpCode::VREF, dv, str(u"missing")));
    EXPECT_EQ(h.top().getType(), VVT_NULL);
    EXPECT_NE(d->find(u"missing"), nullptr);

    h.push(dv);
    h.push(str(u"k"));
    h.push(VynValue(5));
    ASSERT_TRUE(h.op(VynOpCode::VSET));
    EXPECT_EQ(h.top().asInt(), 5);
    ASSERT_NE(d->find(u"k"), nullptr);
    EXPECT_EQ(d->find(u"k")->getValue().asInt(), 5);

    // On a dictionary, property access and subscripting by string reach the same entries: what
    // VSET stored under "k" is read here by PREF.
    ASSERT_TRUE(h.binary(VynOpCode::PREF, dv, str(u"k")));
    EXPECT_EQ(h.top().asInt(), 5);
    h.push(dv);
    h.push(str(u"p"));
    h.push(VynValue(6));
    ASSERT_TRUE(h.op(VynOpCode::PSET));
    EXPECT_EQ(d->find(u"p")->getValue().asInt(), 6);

    VynStackHarness e;
    // Dictionary keys must be strings; the number is not turned into text to serve as a key.
    EXPECT_FALSE(e.binary(VynOpCode::VREF, dv, VynValue(1)));
    EXPECT_EQ(lastError(e.in), u"invalid value type int, string expected");
    VynStackHarness p;
    EXPECT_FALSE(p.binary(VynOpCode::PREF, VynValue(3), str(u"x")));
    EXPECT_EQ(lastError(p.in), u"invalid value type int, object expected");
    VynStackHarness q;
    // A plain number has no elements, and the error asks for an object, just as it does for a
    // property.
    EXPECT_FALSE(q.binary(VynOpCode::VREF, VynValue(3), VynValue(0)));
    EXPECT_EQ(lastError(q.in), u"invalid value type int, object expected");
}

TEST(DataAccessReferences, MakeAndUndo) {
    VynStackHarness h;
    auto* s = new VynString(u"x");
    const VynValue owner(s);
    h.push(owner);
    // One count belongs to owner and one to the stack slot.
    EXPECT_EQ(s->getRefCnt(), 2);
    // Making a reference gives up the slot's count, 2 to 1, and UNREF takes it back. A reference
    // is therefore valid only while something else keeps the string alive.
    ASSERT_TRUE(h.op(VynOpCode::MKREF));
    EXPECT_EQ(h.top().getType(), VVT_STRINGREF);
    EXPECT_EQ(s->getRefCnt(), 1);
    EXPECT_FALSE(h.top().isTyped());
    ASSERT_TRUE(h.op(VynOpCode::UNREF));
    EXPECT_EQ(h.top().getType(), VVT_STRING);
    EXPECT_EQ(s->getRefCnt(), 2);

    h.push(VynValue(5));
    // Numbers have no reference form, so both opcodes succeed and leave the int as it was.
    ASSERT_TRUE(h.op(VynOpCode::UNREF));
    EXPECT_EQ(h.top().getType(), VVT_INT);
    ASSERT_TRUE(h.op(VynOpCode::MKREF));
    EXPECT_EQ(h.top().getType(), VVT_INT);
}

TEST(DataAccessReferences, ReferenceToAnObjectNothingElseOwns) {
    VynStackHarness h;
    auto* v = new VynVector();
    // The stack slot is the only owner, with count 1.
    h.push(VynValue(v));
    ASSERT_TRUE(h.op(VynOpCode::MKREF));
    // Alive with count 0: the reference does not own it.
    EXPECT_EQ(h.top().getType(), VVT_VECTORREF);
    EXPECT_EQ(v->getRefCnt(), 0);
    // Taking ownership again raises the count from 0 to 1, so the vector is once more released in
    // the normal way. Had MKREF destroyed it at 0, this would touch freed memory.
    ASSERT_TRUE(h.op(VynOpCode::UNREF));
    EXPECT_EQ(v->getRefCnt(), 1);
}

TEST(DataAccessFrames, PopcFoldsOnlyAboveTheFirstSlot) {
    VynStackHarness h;
    h.push(VynValue(1));
    h.push(VynValue(2));
    const int d = h.depth();
    // The top value replaces the one beneath it: of 1 and 2, the 1 disappears and 2 stays as the
    // result.
    ASSERT_TRUE(h.op(VynOpCode::POPC));
    EXPECT_EQ(h.depth(), d - 1);
    EXPECT_EQ(h.top().asInt(), 2);
}

namespace {

// Runs the procedure with the given arguments; the result is at the stack top.
bool runProc(VynStackHarness& h, VynProcBuilder& p, std::initializer_list<VynValue> args = {}) {
    // Arguments go on in written order, so argument index 0 is the first in the list.
    for (const VynValue& a : args)
        h.push(a);
    // The count passed here must match the values just pushed, since it tells the call how many of
    // them are arguments.
    return h.in.call(static_cast<int>(args.size()), p.proc());
}

} // namespace

TEST(DataAccessFrames, LiteralsAreClonedOnLoad) {
    VynStackHarness h;
    VynProcBuilder p;
    const unsigned s = p.literal(str(u"abc"));
    const unsigned zero = p.literal(VynValue(0));
    const unsigned x = p.literal(VynValue(88));
    // LIT fills the top slot and PUSH opens the next, so this lays out string, index 0 and
    // character 88 for VSET. It changes the loaded string to "Xbc"; loading the literal again must
    // still give "abc".
    p.emit(VynOpCode::LIT, s).emit(VynOpCode::PUSH).emit(VynOpCode::LIT, zero);
    p.emit(VynOpCode::PUSH).emit(VynOpCode::LIT, x).emit(VynOpCode::VSET);
    p.emit(VynOpCode::LIT, s).emit(VynOpCode::RETURN);
    ASSERT_TRUE(runProc(h, p)) << vyn_test::errorText(h.in);
    EXPECT_EQ(text(h.top()), u"abc");
    EXPECT_EQ(text((*p.proc())[s]), u"abc");
    // Equal text is not enough: the loaded string must be another object than the one in the
    // literal table, or a later store would alter the procedure itself.
    EXPECT_NE(h.top().asString(), (*p.proc())[s].asString());
}

TEST(DataAccessFrames, AutoDeclarationKeepsAValueTypedOneResets) {
    // Both rounds run the same code and differ only in the declared type: AUTO leaves the 5 in
    // place, INT starts again at 0.
    for (unsigned declared : {unsigned(VVT_AUTO), unsigned(VVT_INT)}) {
        VynStackHarness h;
        VynProcBuilder p(2);
        const unsigned five = p.literal(VynValue(5));
        p.emit(VynOpCode::LIT, five).emit(VynOpCode::TSET, 1);
        // The declaration executed again, as in the next round of a loop.
        p.emit(VynOpCode::NIL, declared).emit(VynOpCode::TSET, 1);
        p.emit(VynOpCode::TREF, 1).emit(VynOpCode::RETURN);
        ASSERT_TRUE(runProc(h, p)) << vyn_test::errorText(h.in);
        EXPECT_EQ(h.top().asInt(), declared == VVT_AUTO ? 5 : 0);
    }
}

TEST(DataAccessFrames, ArgumentsAndTypedStores) {
    VynStackHarness h;
    VynProcBuilder p;
    // Argument indexes start at 0, so index 1 of the arguments 1 and 2 reads 2.
    p.emit(VynOpCode::AREF, 1).emit(VynOpCode::RETURN);
    ASSERT_TRUE(runProc(h, p, {VynValue(1), VynValue(2)}));
    EXPECT_EQ(h.top().asInt(), 2);

    VynStackHarness e;
    VynProcBuilder q;
    // Index 2 is the first one past the two arguments. It has its own message, unlike temporaries
    // and literals, which report a subscript error.
    q.emit(VynOpCode::AREF, 2).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(e, q, {VynValue(1), VynValue(2)}));
    EXPECT_EQ(lastError(e.in), u"too few arguments");

    // A typed temporary converts what is stored into it.
    VynStackHarness t;
    VynProcBuilder r(2);
    const unsigned big = r.literal(VynValue(70000));
    // Storing a typed null declares temporary 1 as SHORT. The later store of 70000 is then
    // converted to 70000 - 65536 = 4464.
    r.emit(VynOpCode::NIL, VVT_SHORT).emit(VynOpCode::TSET, 1);
    r.emit(VynOpCode::LIT, big)
        .emit(VynOpCode::TSET, 1)
        .emit(VynOpCode::TREF, 1)
        .emit(VynOpCode::RETURN);
    ASSERT_TRUE(runProc(t, r)) << vyn_test::errorText(t.in);
    EXPECT_EQ(t.top().getType(), VVT_SHORT);
    EXPECT_EQ(t.top().asInt(), 4464);

    VynStackHarness m;
    VynProcBuilder w(2);
    const unsigned txt = w.literal(str(u"no"));
    w.emit(VynOpCode::NIL, VVT_INT).emit(VynOpCode::TSET, 1);
    // Text stored into an int temporary is a type mismatch, and the failure inside the procedure
    // makes the call itself return false.
    w.emit(VynOpCode::LIT, txt).emit(VynOpCode::TSET, 1).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(m, w));
    EXPECT_EQ(lastError(m.in), u"invalid value type string, int expected");
}

TEST(DataAccessFrames, OperandsOutsideTheFrameAreRefused) {
    VynStackHarness h;
    VynProcBuilder p(1);
    // The builder was given 1, so temporary 5 lies outside the frame. The operand is checked when
    // the instruction runs, not when it is emitted.
    p.emit(VynOpCode::TREF, 5).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(h, p));
    EXPECT_EQ(lastError(h.in), u"subscript out of range");

    VynStackHarness l;
    VynProcBuilder q;
    q.emit(VynOpCode::LIT, 999).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(l, q));
    EXPECT_EQ(lastError(l.in), u"subscript out of range");

    VynStackHarness m;
    VynProcBuilder r;
    // MREF needs an object to read from, and this procedure is called with just the number 3.
    r.emit(VynOpCode::MREF, 1).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(m, r, {VynValue(3)}));
    EXPECT_EQ(lastError(m.in), u"object expected");
}

TEST(DataAccessFrames, GlobalsAndStatics) {
    VynStackHarness h;
    // The subscript gives the entry for the name in the machine's symbol table, and the next line
    // marks it as a variable.
    VynDictionaryEntry* g = h.vm.symbols()[u"counter"];
    g->setSymbolType(VST_VARIABLE);
    VynProcBuilder p;
    // A global is reached through a literal holding its entry, so the operand of REF and SET is
    // the literal's index and not the name.
    const unsigned var = p.literal(VynValue(g));
    const unsigned seven = p.literal(VynValue(7));
    // A static has its storage in the literal table: SSET overwrites this 1 with 7, and the 7 is
    // still there after the procedure has returned.
    const unsigned stat = p.literal(VynValue(1));
    p.emit(VynOpCode::LIT, seven).emit(VynOpCode::SET, var).emit(VynOpCode::SSET, stat);
    // NIL clears the 7 left over from the stores, so the sum 7 + 7 = 14 has to come from really
    // loading the global and the static.
    p.emit(VynOpCode::NIL)
        .emit(VynOpCode::REF, var)
        .emit(VynOpCode::PUSH)
        .emit(VynOpCode::SREF, stat);
    p.emit(VynOpCode::ADD).emit(VynOpCode::RETURN);
    ASSERT_TRUE(runProc(h, p)) << vyn_test::errorText(h.in);
    EXPECT_EQ(h.top().asInt(), 14);
    EXPECT_EQ(g->getValue().asInt(), 7);
    EXPECT_EQ((*p.proc())[stat].asInt(), 7);

    VynStackHarness e;
    VynProcBuilder q;
    const unsigned notAVariable = q.literal(VynValue(7));
    // The operand names an existing literal, but it is a number and not a symbol entry, so it is
    // refused.
    q.emit(VynOpCode::REF, notAVariable).emit(VynOpCode::RETURN);
    EXPECT_FALSE(runProc(e, q));
    EXPECT_EQ(lastError(e.in), u"INT: invalid variable reference ");
}

TEST(DataAccessFrames, PostIncrementThroughTheScratchValue) {
    VynStackHarness h;
    VynProcBuilder p(2);
    const unsigned one = p.literal(VynValue(41));
    // x = 41; y = x++  ->  y is 41, x is 42; the result is x + y.
    p.emit(VynOpCode::LIT, one).emit(VynOpCode::TSET, 1);
    // STOS sets 41 aside, PINC makes the current value 42, TSET writes that back to x, and LDTOS
    // brings back 41 as the value of x++.
    p.emit(VynOpCode::TREF, 1)
        .emit(VynOpCode::STOS)
        .emit(VynOpCode::PINC)
        .emit(VynOpCode::TSET, 1)
        .emit(VynOpCode::LDTOS);
    // 41 + 42 = 83; a pre-increment would have given 84.
    p.emit(VynOpCode::PUSH).emit(VynOpCode::TREF, 1).emit(VynOpCode::ADD).emit(VynOpCode::RETURN);
    ASSERT_TRUE(runProc(h, p)) << vyn_test::errorText(h.in);
    EXPECT_EQ(h.top().asInt(), 83);
}

TEST(DataAccessObjects, DataMembersByName) {
    VynStackHarness h;
    VynValue cls(new VynClass(h.vm, VynString(u"Point"), nullptr));
    // The typed mark on this definition is what makes later stores into the member convert to int.
    VynValue def(VVT_INT, VVF_TYPED);
    def.setProtection(VVF_PUBLIC);
    ASSERT_TRUE(cls.asClass()->addDataMember(u"x", def));
    // All members are added and fixed up before the first object of the class is made.
    cls.asClass()->fixupDataDefs();
    const VynValue obj(new VynObject(cls.asClass()));

    h.push(obj);
    h.push(str(u"x"));
    h.push(VynValue(2.9));
    // The store leaves the assigned value, 2.9, as the expression's result, while the member
    // itself receives the converted 2.
    ASSERT_TRUE(h.op(VynOpCode::PSET)) << vyn_test::errorText(h.in);
    EXPECT_DOUBLE_EQ(static_cast<double>(h.top()), 2.9);
    ASSERT_TRUE(h.binary(VynOpCode::PREF, obj, str(u"x")));
    // The member is declared int: the typed store converted.
    EXPECT_EQ(h.top().getType(), VVT_INT);
    EXPECT_EQ(h.top().asInt(), 2);

    // A name that is no data member goes to "OP_PREF", which Point lacks.
    EXPECT_FALSE(h.binary(VynOpCode::PREF, obj, str(u"y")));
    EXPECT_EQ(lastError(h.in), u"Point::OP_PREF: no method for name ");
}

namespace {

// Kept at namespace level because the notify procedure is a plain function that captures nothing.
int gDeleted = 0;

void countDeletes(VynVirtualMachine*, VynObject*, void**, _VynObjectNotifyType what) {
    // Other notifications can reach this procedure as well, so only deletion is counted.
    if (what == VONT_DELETED) ++gDeleted;
}

} // namespace

TEST(DataAccessReferences, DeleteThroughAReferenceDestroysAnUnownedObject) {
    VynStackHarness h;
    VynValue cls(new VynClass(h.vm, VynString(u"Tracked"), nullptr));
    cls.asClass()->setNotifyProc(countDeletes);
    // Reset here so the expected count of 1 also holds when the test is repeated in one process.
    gDeleted = 0;
    h.push(VynValue(new VynObject(cls.asClass())));
    ASSERT_TRUE(h.op(VynOpCode::MKREF));
    EXPECT_EQ(h.top().getType(), VVT_OBJECTREF);
    EXPECT_EQ(h.top().asObject()->getRefCnt(), 0);
    EXPECT_EQ(gDeleted, 0);
    // Dropping to count 0 through MKREF did not destroy the object; DELETE on the reference does,
    // and the class is notified exactly once.
    ASSERT_TRUE(h.op(VynOpCode::DELETE));
    EXPECT_EQ(gDeleted, 1);
}

TEST(DataAccessFrames, PopcWithOnlyTheFirstSlotDoesNothing) {
    VynStackHarness h;
    VynProcBuilder p;
    const unsigned five = p.literal(VynValue(5));
    p.emit(VynOpCode::LIT, five).emit(VynOpCode::POPC).emit(VynOpCode::RETURN);
    // Measured before the call, so the final base + 2 covers the exception slot and the result.
    const int base = h.depth();
    ASSERT_TRUE(h.in.call(0, p.proc())) << vyn_test::errorText(h.in);
    // The result stays in the first expression slot, above the exception slot.
    EXPECT_EQ(h.top().asInt(), 5);
    EXPECT_EQ(h.depth(), base + 2);
}

namespace {

// Same convention as for any native method here: lower sp by the argument count and put the result
// in that slot, which for a subscript held the object.
bool finishWith(ValPtr& sp, int nargs, VynValue result) {
    sp -= nargs;
    *sp = std::move(result);
    return true;
}
// Echoes the index, or the index and the value, as text.
bool nativeVref(VynVirtualMachine*, int nargs, ValPtr& sp) {
    // The index is read while sp still points at it, before finishWith moves sp down.
    return finishWith(sp, nargs, VynValue(sp->asInt() * 10));
}
bool nativeVset(VynVirtualMachine*, int nargs, ValPtr& sp) {
    // The value is the last argument and the index lies just below it. Both are read before the
    // slots are given up.
    const int index = sp[-1].asInt();
    const int value = sp->asInt();
    return finishWith(sp, nargs, VynValue(index * 100 + value));
}
bool nativePref(VynVirtualMachine*, int nargs, ValPtr& sp) {
    // Works on a copy, so adding the question mark does not change the caller's property name.
    VynString name(*sp->asString());
    name += u'?';
    return finishWith(sp, nargs, VynValue(name));
}
bool nativeUnref(VynVirtualMachine*, int nargs, ValPtr& sp) {
    return finishWith(sp, nargs, VynValue(VynString(u"unref")));
}

} // namespace

TEST(DataAccessObjects, OperatorMethodsForSubscriptsAndProperties) {
    VynStackHarness h;
    VynValue cls(new VynClass(h.vm, VynString(u"Box"), nullptr));
    // For an object of a class with such methods the opcode calls the method named after it,
    // passing the index, the index and value, or the property name.
    cls.asClass()->addMethod(u"OP_VREF", nativeVref, 0);
    cls.asClass()->addMethod(u"OP_VSET", nativeVset, 0);
    cls.asClass()->addMethod(u"OP_PREF", nativePref, 0);
    cls.asClass()->addMethod(u"OP_UNREF", nativeUnref, 0);
    const VynValue box(new VynObject(cls.asClass()));

    const int base = h.depth();
    ASSERT_TRUE(h.binary(VynOpCode::VREF, box, VynValue(4))) << vyn_test::errorText(h.in);
    EXPECT_EQ(h.depth(), base + 1);
    EXPECT_EQ(h.top().asInt(), 40);

    h.push(box);
    h.push(VynValue(3));
    h.push(VynValue(7));
    ASSERT_TRUE(h.op(VynOpCode::VSET)) << vyn_test::errorText(h.in);
    // The 40 from the read is still on the stack, and the store adds one slot to it. The method's
    // answer, 3 * 100 + 7 = 307, becomes the result in place of the stored 7.
    EXPECT_EQ(h.depth(), base + 2);
    EXPECT_EQ(h.top().asInt(), 307);

    ASSERT_TRUE(h.binary(VynOpCode::PREF, box, str(u"size"))) << vyn_test::errorText(h.in);
    EXPECT_EQ(text(h.top()), u"size?");

    h.push(box);
    // The box is no reference, so UNREF calls the class's method instead of leaving the value
    // alone as it does for a number.
    ASSERT_TRUE(h.op(VynOpCode::UNREF)) << vyn_test::errorText(h.in);
    EXPECT_EQ(text(h.top()), u"unref");
}

TEST(DataAccessReferences, StrongObjectBecomesAnObjectReference) {
    VynStackHarness h;
    VynValue cls(new VynClass(h.vm, VynString(u"Held"), nullptr));
    auto* obj = new VynObject(cls.asClass());
    const VynValue owner(obj);
    // The descriptor is a two-element vector with the object at 0 and its class at 1.
    auto* desc = new VynVector(2, true);
    (*desc)[0] = VynValue(obj);
    (*desc)[1] = cls;
    h.push(VynValue(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT));
    // One count is held by owner and one by the descriptor's first element.
    EXPECT_EQ(obj->getRefCnt(), 2);
    // The slot changes from the descriptor to a reference to the object inside it. Releasing the
    // descriptor drops its count, which leaves owner as the only holder.
    ASSERT_TRUE(h.op(VynOpCode::MKREF));
    EXPECT_EQ(h.top().getType(), VVT_OBJECTREF);
    EXPECT_EQ(h.top().asObject(), obj);
    EXPECT_FALSE(h.top().isTyped());
    EXPECT_EQ(obj->getRefCnt(), 1);
}

TEST(DataAccessFrames, StrongObjectVariableNamesItsClassOnMismatch) {
    VynStackHarness h;
    VynValue cls(new VynClass(h.vm, VynString(u"Point"), nullptr));
    // Only the class is filled in: the variable is declared for Point objects but holds none yet.
    auto* desc = new VynVector(2, true);
    (*desc)[1] = cls;
    VynProcBuilder p(2);
    const unsigned declared =
        p.literal(VynValue(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT));
    const unsigned number = p.literal(VynValue(3));
    // The first store declares temporary 1 with the descriptor's class. The number stored next
    // does not fit, and the class name in the message comes from the descriptor's second element.
    p.emit(VynOpCode::LIT, declared).emit(VynOpCode::TSET, 1);
    p.emit(VynOpCode::LIT, number).emit(VynOpCode::TSET, 1).emit(VynOpCode::RETURN);
    EXPECT_FALSE(h.in.call(0, p.proc()));
    EXPECT_EQ(lastError(h.in), u"invalid value type int, object of class Point expected");
}
