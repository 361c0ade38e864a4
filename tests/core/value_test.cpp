/*
 * Pins down the 16-byte tagged value: how its type codes are built, which type each constructor
 * gives, how it converts, assigns and compares, and who owns its payload. Several tests run a
 * table of rows through one loop and name the failing row by its type code; the others build
 * values step by step and read the payload's reference count after a step. Small helpers supply
 * the text of a value and a slot with the typed flag. Each test builds its own values, so the
 * tests share no state and need no order.
 */
#include "vyn/core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"

namespace {

// A null string gives an empty result, so the callers cannot tell a missing string from an empty
// one. The characters are copied up to the first NUL, and the copy stays valid after v is gone.
std::u16string text(const VynValue& v) {
    VynString* s = v.asString();
    return s == nullptr ? std::u16string() : std::u16string(s->c_str());
}

// VVF_TYPED is what makes assign() convert into t or refuse. Without it the target takes over the
// source's type, as untyped(5) does further down when it becomes a string.
VynValue typed(VynValueType t) {
    return VynValue(t, VVF_TYPED, false);
}

} // namespace

TEST(ValueLayout, TypeCodeStructure) {
    // Bit 0x01 unsigned, bits 0x0C width, bit 0x20 real.
    struct Row {
        VynValueType type;
        bool isUnsigned;
        unsigned widthBits;
        bool real;
    };
    // FLOAT has the same width bits as INT (0x08) and DOUBLE the same as LONG (0x0C), so only bit
    // 0x20 tells a real from an integer of its size.
    const Row rows[] = {
        {VVT_SBYTE, false, 0x00, false}, {VVT_BYTE, true, 0x00, false},
        {VVT_SHORT, false, 0x04, false}, {VVT_USHORT, true, 0x04, false},
        {VVT_INT, false, 0x08, false},   {VVT_UINT, true, 0x08, false},
        {VVT_LONG, false, 0x0C, false},  {VVT_ULONG, true, 0x0C, false},
        {VVT_FLOAT, false, 0x08, true},  {VVT_DOUBLE, false, 0x0C, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.type));
        EXPECT_EQ((r.type & 0x01) != 0, r.isUnsigned);
        EXPECT_EQ(r.type & 0x0Cu, r.widthBits);
        EXPECT_EQ((r.type & 0x20) != 0, r.real);
        EXPECT_TRUE(vyn_type::isNumber(r.type));
    }
    // A reference code is its base code plus 64. Only the base type counts as reference counted,
    // because a reference holds no count on its target.
    for (unsigned t : {VVT_OBJECTREF, VVT_CLASSREF, VVT_STRINGREF, VVT_BUFFERREF, VVT_CHARBUFFERREF,
                       VVT_VECTORREF, VVT_BYTECODEREF, VVT_DICTIONARYREF}) {
        EXPECT_TRUE(vyn_type::isRefCounted(vyn_type::baseType(t))) << t;
        EXPECT_EQ(vyn_type::baseType(t) + 64, t);
        EXPECT_FALSE(vyn_type::isRefCounted(t));
    }
    EXPECT_EQ(sizeof(VynValue), 16u);
}

TEST(ValueConstruction, TypesOfTheConstructors) {
    struct Row {
        VynValue value;
        VynValueType type;
    };
    // The extra flag selects the type: an int or int64_t with true becomes VVT_INTPTR, and a
    // string pointer with true becomes a reference. A vector pointer takes two flags, byte code
    // first and reference second. Null pointers still get the type of the overload they were
    // passed to.
    const Row rows[] = {
        {VynValue(), VVT_NULL},
        {VynValue(char(1)), VVT_SBYTE},
        {VynValue(static_cast<unsigned char>(1)), VVT_BYTE},
        {VynValue(short(1)), VVT_SHORT},
        {VynValue(static_cast<unsigned short>(1)), VVT_USHORT},
        {VynValue(1), VVT_INT},
        {VynValue(1, true), VVT_INTPTR},
        {VynValue(1u), VVT_UINT},
        {VynValue(int64_t(1)), VVT_LONG},
        {VynValue(int64_t(1), true), VVT_INTPTR},
        {VynValue(uint64_t(1)), VVT_ULONG},
        {VynValue(1.0f), VVT_FLOAT},
        {VynValue(1.0), VVT_DOUBLE},
        {VynValue(stdout), VVT_FILE},
        {VynValue(VVT_STRING, VVF_NONE, true), VVT_STRING},
        {VynValue(static_cast<VynString*>(nullptr), true), VVT_STRINGREF},
        {VynValue(static_cast<VynVector*>(nullptr), true, false), VVT_BYTECODE},
        {VynValue(static_cast<VynVector*>(nullptr), true, true), VVT_BYTECODEREF},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.value.getType(), r.type) << int(r.type);
}

TEST(ValueConstruction, LocalVariableInformationIsRecognised) {
    // With the same byte-code flag a null vector gives VVT_BYTECODE in the table above; here two
    // elements that are both vectors change the outcome. They are filled in before the value is
    // built so that this shape is already there.
    auto* info = new VynVector(2, true);
    (*info)[0] = VynValue(VVT_VECTOR, VVF_NONE, true);
    (*info)[1] = VynValue(VVT_VECTOR, VVF_NONE, true);
    VynValue v(info, true);
    EXPECT_EQ(v.getType(), VVT_LOCALVARINFO);
}

TEST(ValueConversion, NonNumericSources) {
    VynValue s(VynString(u"abc"));
    // A source that is no number gives the largest finite value of the real target type, not zero
    // or NaN, so a caller can't spot the failure with isnan().
    EXPECT_EQ(static_cast<double>(s), 1.7976931348623157e308);
    EXPECT_EQ(static_cast<float>(s), std::numeric_limits<float>::max());
    // Integer targets see the raw payload bits, here the pointer's low bits.
    EXPECT_EQ(static_cast<uint32_t>(s),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.ptr())));
    EXPECT_EQ(static_cast<uint64_t>(s),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s.ptr())));
}

TEST(ValueConversion, NumericSources) {
    // Narrowing keeps the low bits: 70000 - 65536 = 4464, and below 300 - 256 = 44. Reals are cut
    // toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(static_cast<short>(VynValue(70000)), 4464);
    EXPECT_EQ(static_cast<int>(VynValue(-2.9)), -2);
    EXPECT_EQ(static_cast<unsigned char>(VynValue(300)), 44);
    EXPECT_EQ(static_cast<int64_t>(VynValue(uint64_t(0xFFFFFFFFFFFFFFFFull))), -1);
    // 3e9 lies above the int32_t maximum of 2147483647, so the conversion must not pass through a
    // signed 32-bit integer. The same holds for 4000000000u below, which read as an int would be
    // -294967296.
    EXPECT_EQ(static_cast<uint32_t>(VynValue(3e9)), 3000000000u);
    EXPECT_EQ(static_cast<double>(VynValue(-1)), -1.0);
    EXPECT_EQ(static_cast<double>(VynValue(4000000000u)), 4e9);
    // Out-of-range and NaN reals give the "indefinite" integer, never undefined behaviour.
    EXPECT_EQ(static_cast<int64_t>(VynValue(std::nan(""))), INT64_MIN);
    EXPECT_EQ(static_cast<int64_t>(VynValue(1e300)), INT64_MIN);
}

TEST(ValuePredicates, NullAndBool) {
    VynValue emptyString(VVT_STRING, VVF_NONE, true);
    VynValue nullString(static_cast<VynString*>(nullptr));
    struct Row {
        // A reference, so the values must be declared before the table and outlive it.
        const VynValue& value;
        bool isNull;
        bool asBool;
    };
    // asBool() follows the payload bits and not the numeric value: -0.0 equals 0.0 but has its
    // sign bit set, so it is true. 1 << 40 has 32 zero low bits and would come out false if only
    // the lower half were tested.
    VynValue intZero(0), minusZero(-0.0), floatMinusZero(-0.0f), nul, longHigh(int64_t(1) << 40);
    VynValue ptrHigh(int64_t(1) << 40, true);
    const Row rows[] = {
        {emptyString, false, true}, {nullString, true, false},     {intZero, false, false},
        {minusZero, false, true},   {floatMinusZero, false, true}, {nul, true, false},
        {longHigh, false, true},    {ptrHigh, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.value.getType()));
        EXPECT_EQ(r.value.isNull(), r.isNull);
        EXPECT_EQ(r.value.asBool(), r.asBool);
    }
}

TEST(ValueAssign, TypedStores) {
    VynValue s = typed(VVT_SHORT);
    EXPECT_TRUE(s.assign(VynValue(70000)));
    EXPECT_EQ(s.getType(), VVT_SHORT);
    EXPECT_EQ(static_cast<short>(s), 4464);
    EXPECT_TRUE(s.assign(VynValue(2.9)));
    EXPECT_EQ(static_cast<short>(s), 2);

    VynValue i = typed(VVT_INT);
    EXPECT_TRUE(i.assign(VynValue(5)));
    // A refused assignment must leave the target as it was, so type and value 5 are read back.
    // Null and void are refused by a typed number too, while the typed string below accepts null.
    EXPECT_FALSE(i.assign(VynValue(VynString(u"x"))));
    EXPECT_EQ(i.getType(), VVT_INT);
    EXPECT_EQ(i.asInt(), 5);
    EXPECT_FALSE(i.assign(VynValue()));
    EXPECT_FALSE(i.assign(VynValue(VVT_VOID, VVF_NONE)));

    VynValue untyped(5);
    EXPECT_TRUE(untyped.assign(VynValue(VynString(u"x"))));
    EXPECT_EQ(untyped.getType(), VVT_STRING);

    VynValue str = typed(VVT_STRING);
    EXPECT_TRUE(str.assign(VynValue(VynString(u"held"))));
    auto* held = str.asString();
    // The extra count keeps the string alive once the slot lets go of it. Storing null then takes
    // the count from 2 to 1, and release() returning 0 proves that the slot gave up exactly one.
    held->addRef();
    EXPECT_EQ(held->getRefCnt(), 2);
    EXPECT_TRUE(str.assign(VynValue()));
    EXPECT_EQ(str.getType(), VVT_STRING);
    EXPECT_EQ(str.ptr(), nullptr);
    EXPECT_EQ(held->release(), 0);

    // Vectors, dictionaries and references are never converted.
    VynValue vec = typed(VVT_VECTOR);
    EXPECT_FALSE(vec.assign(VynValue(VVT_DICTIONARY, VVF_NONE, true)));
    // Being typed as a string is not enough to accept a string reference: the codes differ by 64
    // and no conversion bridges them.
    EXPECT_FALSE(typed(VVT_STRING).assign(VynValue(static_cast<VynString*>(nullptr), true)));
}

TEST(ValueAssign, StringsAndCharacterBuffersConvert) {
    VynValue cb = typed(VVT_CHARBUFFER);
    EXPECT_TRUE(cb.assign(VynValue(VynString(u"abc"))));
    ASSERT_EQ(cb.getType(), VVT_CHARBUFFER);
    // The size counts the three characters without a terminator.
    EXPECT_EQ(cb.asCharBuffer()->size(), 3u);

    VynValue s = typed(VVT_STRING);
    EXPECT_TRUE(s.assign(cb));
    EXPECT_EQ(text(s), u"abc");
}

TEST(ValueAssign, FlagsOfTheTarget) {
    VynValue target;
    EXPECT_TRUE(target.assign(typed(VVT_INT)));
    EXPECT_TRUE(target.isTyped()) << "a null untyped target takes the typed flag";

    VynValue keeps(1);
    keeps.setFlags(VVF_PRIVATE);
    const VynValue source = typed(VVT_INT);
    keeps = source;
    // The source's typed flag must not leak in either: the flags have to equal VVF_PRIVATE
    // exactly.
    EXPECT_EQ(keeps.getFlags(), VVF_PRIVATE) << "operator= keeps the target's own flags";
}

// A result of 0 from compare() does not mean equal. Numbers of different types are ordered by
// value but are unequal under ==, and NaN orders as 0 while being unequal even to itself.
TEST(ValueCompare, EqualityVersusOrdering) {
    struct Row {
        VynValue a, b;
        bool equal;
        int order;
    };
    const double nan = std::nan("");
    // In the first row -1 turns into 4294967295, which is above 1; against int64_t it stays
    // negative. Null sorts below the number 0 and below an empty string. In the last row the low
    // 32 bits of 1 << 33 are zero, so a comparison of the lower half alone would give -1 instead
    // of 1.
    const Row rows[] = {
        {VynValue(-1), VynValue(1u), false, 1}, // unsigned domain
        {VynValue(-1), VynValue(int64_t(1)), false, -1},
        {VynValue(5), VynValue(5.0), false, 0}, // equality needs equal types
        {VynValue(1), VynValue(1u), false, 0},
        {VynValue(nan), VynValue(nan), false, 0},
        {VynValue(nan), VynValue(1.0), false, 0},
        {VynValue(2.5f), VynValue(2.5), false, 0}, // float and double differ in type
        {VynValue(2.5), VynValue(2.5), true, 0},
        {VynValue(), VynValue(static_cast<VynString*>(nullptr)), true, 0},
        {VynValue(), VynValue(0), false, -1},
        {VynValue(3), VynValue(), false, 1},
        {VynValue(VynString(u"abc")), VynValue(VynString(u"abd")), false, -1},
        {VynValue(VynString(u"abc")), VynValue(VynString(u"abc")), true, 0},
        {VynValue(static_cast<VynString*>(nullptr)), VynValue(VynString(u"")), false, -1},
        {VynValue(int64_t(1) << 33), VynValue(int64_t(1)), false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << int(r.a.getType()) << " vs " << int(r.b.getType()));
        EXPECT_EQ(r.a == r.b, r.equal);
        EXPECT_EQ(r.a.compare(r.b), r.order);
    }
}

TEST(ValueCompare, ReferenceEqualsItsOwner) {
    VynValue owner(VynString(u"x"));
    // The second argument makes this a reference, so it may be used only while owner keeps the
    // string alive.
    VynValue ref(owner.asString(), true);
    EXPECT_EQ(ref.getType(), VVT_STRINGREF);
    EXPECT_TRUE(owner == ref);
    EXPECT_EQ(owner.asString()->getRefCnt(), 1) << "a reference holds no count";
}

TEST(ValueCounts, CopyMoveAndDispose) {
    // The raw pointer is no owner: the count goes from 0 to 1 when the first value takes it. After
    // the inner block s dangles and must not be read.
    auto* s = new VynString(u"shared");
    {
        VynValue a(s);
        EXPECT_EQ(s->getRefCnt(), 1);
        VynValue b(a);
        EXPECT_EQ(s->getRefCnt(), 2);
        VynValue c(std::move(b));
        EXPECT_EQ(s->getRefCnt(), 2) << "a move changes no count";
        EXPECT_EQ(b.getType(), VVT_NULL);
        VynValue d;
        d = c;
        EXPECT_EQ(s->getRefCnt(), 3);
        d = c; // same payload: no change at all
        EXPECT_EQ(s->getRefCnt(), 3);
        // Both sides hold the same string here. The count that d had is released and the one of c
        // is taken over, so 3 becomes 2, held by a and d.
        d = std::move(c);
        EXPECT_EQ(s->getRefCnt(), 2);
        d.dispose();
        EXPECT_EQ(s->getRefCnt(), 1);
        EXPECT_EQ(d.getType(), VVT_NULL);
    }
    // the last owner freed it: the sanitizer would report a leak otherwise
}

TEST(ValueCounts, DeepCopyClones) {
    VynValue v(VVT_VECTOR, VVF_NONE, true);
    v.asVector()->push_back(VynValue(VynString(u"inner")));
    VynValue shallow(v);
    VynValue deep(v, true);
    EXPECT_EQ(shallow.ptr(), v.ptr());
    EXPECT_NE(deep.ptr(), v.ptr());
    // Equality goes by contents, so a clone equals its source although neither the vectors nor
    // their strings are the same objects.
    EXPECT_TRUE(deep == v);
    EXPECT_NE((*deep.asVector())[0].ptr(), (*v.asVector())[0].ptr());
    EXPECT_EQ(v.asVector()->getRefCnt(), 2);
    EXPECT_EQ(deep.asVector()->getRefCnt(), 1);
}

TEST(ValueCounts, AssigningAnElementOfItsOwnContainer) {
    // The source lives inside what the target releases: it must be read first.
    VynValue v(VVT_VECTOR, VVF_NONE, true);
    v.asVector()->push_back(VynValue(VynString(u"survivor")));
    // The string has one count from the vector element. Reading it first raises that to 2, and
    // freeing the old vector lowers it to 1; releasing first would free the string before it was
    // read.
    v = (*v.asVector())[0];
    EXPECT_EQ(text(v), u"survivor");
    EXPECT_EQ(v.asString()->getRefCnt(), 1);

    VynValue w(VVT_VECTOR, VVF_NONE, true);
    w.asVector()->push_back(VynValue(VynString(u"moved")));
    // Here the element gives up its count instead of sharing it, so the string stays at 1
    // throughout while its former container is freed.
    w = std::move((*w.asVector())[0]);
    EXPECT_EQ(text(w), u"moved");
    EXPECT_EQ(w.asString()->getRefCnt(), 1);
}

TEST(ValueStrongObject, CopyBuildsItsOwnDescriptor) {
    auto* desc = new VynVector(2, true);
    VynValue strong(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT);
    EXPECT_TRUE(strong.isTyped());
    // Copies of a strong object share the object but not the descriptor. That is why desc still
    // has a count of 1 after a copy construction and an assignment: strong alone holds it.
    VynValue copy(strong);
    ASSERT_NE(copy.getStrongObjDesc(), nullptr);
    EXPECT_NE(copy.getStrongObjDesc(), strong.getStrongObjDesc());
    EXPECT_EQ(copy.asObject(), strong.asObject());
    VynValue assigned;
    assigned = strong;
    EXPECT_NE(assigned.getStrongObjDesc(), strong.getStrongObjDesc());
    EXPECT_EQ(desc->getRefCnt(), 1);
}

// The second argument adds the VVT_ prefix to known names only. The third makes an unknown code
// return null instead of the text INVALID TYPE, so its callers need a null test.
TEST(ValueTypeNames, PrefixAndInvalid) {
    EXPECT_EQ(std::u16string(getValueTypeName(VVT_STRING, false, false)), u"STRING");
    EXPECT_EQ(std::u16string(getValueTypeName(VVT_STRONGOBJECT, true, false)), u"VVT_STRONGOBJECT");
    EXPECT_EQ(std::u16string(getValueTypeName(VVT_NULL, false, false)), u"NULL");
    EXPECT_EQ(std::u16string(getValueTypeName(VVT_REFERENCE, false, false)), u"REFERENCE");
    EXPECT_EQ(std::u16string(getValueTypeName(static_cast<VynValueType>(99), true, false)),
              u"INVALID TYPE");
    EXPECT_EQ(std::u16string(getValueTypeName(static_cast<VynValueType>(99), false, false)),
              u"INVALID TYPE");
    EXPECT_EQ(getValueTypeName(static_cast<VynValueType>(99), true, true), nullptr);
}

TEST(ValueAddr, WhatEachTypeDesignates) {
    VynValue n(7);
    // The address of a number points into the value itself, so it is good only as long as n
    // exists. For a string or buffer it is the address of the contents, not of the counted object.
    EXPECT_EQ(n.addr(), n.v_ptr());
    VynValue empty(VVT_STRING, VVF_NONE, true);
    ASSERT_NE(empty.addr(), nullptr) << "an empty string still designates an empty text";
    EXPECT_EQ(*static_cast<const VynChar*>(empty.addr()), 0);
    VynValue buf(VVT_BUFFER, VVF_NONE, true);
    EXPECT_EQ(buf.addr(), buf.asBuffer()->data());
}
