// Layouts of the structure class against the C compiler: each description in the
// table is the same declaration as a C struct compiled here, and every member's offset,
// the size and the alignment must be what the compiler gives. Also the layouts' limits
// and their independence between machines.

#include "vyn/library/cstruct.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/platform/text.h"

namespace {

// Holds computed structure layouts against offsetof, sizeof and alignof of native structs.
// shapes() pairs a script description with the compiler's numbers, program() turns the rows into
// script classes and maker functions, and the fixture compiles that text before a test starts. A
// test then calls make(), takes the layout dictionary and the byte buffer from the object's member
// data, and resolves dotted member paths with offsetOfPath(). The last two tests use machines of
// their own, for class registration across reinit and for two threads that define the same class
// name differently.
struct Mixed {
    signed char a;
    int b;
    short c;
};
// An array aligns as its element does, not by its total size: n takes 6 bytes, then 2 bytes of
// padding bring d to offset 8 where double aligns to 8.
struct ShortsAndDouble {
    short n[3];
    double d;
};
struct Inner {
    short lo;
    double hi;
};
struct Nested {
    unsigned char x;
    Inner p;
    unsigned short v[4];
};
struct Pointers {
    char c;
    intptr_t p;
    int i;
    intptr_t q[2];
    unsigned char tail;
};
struct Wide {
    char c;
    long long l;
    float f;
    unsigned long long u;
    char end;
};
// Three bytes of padding at the end round the size from 5 up to 8, which keeps a aligned in each
// element of an array.
struct Item {
    int a;
    char b;
};
// items starts at 4 and spans 3 * 8 = 24 bytes, padding of the elements included, so after is at
// 28 and the size goes from 30 up to 32.
struct ArrayOfStructs {
    char tag;
    Item items[3];
    short after;
};
struct Core {
    short c;
    double d;
};
struct Middle {
    char b;
    Core in;
};
struct Deep {
    char a;
    Middle mid;
    int e;
};
struct Floats {
    float f;
    char c;
    float g[3];
};
struct Bytes {
    char a;
    unsigned char b[5];
    signed char c;
};

struct Member {
    const char* path;
    std::size_t offset;
};
// name serves as the script class name and as the end of its maker function's name, and
// description is pasted after a return, so it must be a complete script expression.
struct Shape {
    const char* name;
    const char* description;
    std::size_t size;
    std::size_t alignment;
    std::vector<Member> members;
};

#define AT(type, path) offsetof(type, path)

// Some descriptions give a number in place of a type constant. In Deep, 2.5 has to take a double's
// place for d to match; in Wide, u starts at 24 whether 1.5 fills 4 or 8 bytes from offset 16, so
// the row fits the C float either way.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        {"Mixed",
         "{a: VVT_SBYTE, b: VVT_INT, c: VVT_SHORT}",
         sizeof(Mixed),
         alignof(Mixed),
         {{"a", AT(Mixed, a)}, {"b", AT(Mixed, b)}, {"c", AT(Mixed, c)}}},
        {"ShortsAndDouble",
         "{n: [3, VVT_SHORT], d: VVT_DOUBLE}",
         sizeof(ShortsAndDouble),
         alignof(ShortsAndDouble),
         {{"n", AT(ShortsAndDouble, n)}, {"d", AT(ShortsAndDouble, d)}}},
        {"Nested",
         "{x: VVT_BYTE, p: {lo: VVT_SHORT, hi: VVT_DOUBLE}, v: [4, VVT_USHORT]}",
         sizeof(Nested),
         alignof(Nested),
         {{"x", AT(Nested, x)},
          {"p", AT(Nested, p)},
          {"p.lo", AT(Nested, p) + AT(Inner, lo)},
          {"p.hi", AT(Nested, p) + AT(Inner, hi)},
          {"v", AT(Nested, v)}}},
        {"Pointers",
         "{c: VVT_SBYTE, p: VVT_INTPTR, i: VVT_INT, q: [2, VVT_INTPTR], tail: VVT_BYTE}",
         sizeof(Pointers),
         alignof(Pointers),
         {{"c", AT(Pointers, c)},
          {"p", AT(Pointers, p)},
          {"i", AT(Pointers, i)},
          {"q", AT(Pointers, q)},
          {"tail", AT(Pointers, tail)}}},
        {"Wide",
         "{c: VVT_SBYTE, l: VVT_LONG, f: 1.5, u: VVT_ULONG, end: VVT_SBYTE}",
         sizeof(Wide),
         alignof(Wide),
         {{"c", AT(Wide, c)},
          {"l", AT(Wide, l)},
          {"f", AT(Wide, f)},
          {"u", AT(Wide, u)},
          {"end", AT(Wide, end)}}},
        {"ArrayOfStructs",
         "{tag: VVT_SBYTE, items: [3, {a: VVT_INT, b: VVT_SBYTE}], after: VVT_SHORT}",
         sizeof(ArrayOfStructs),
         alignof(ArrayOfStructs),
         {{"tag", AT(ArrayOfStructs, tag)},
          {"items", AT(ArrayOfStructs, items)},
          {"after", AT(ArrayOfStructs, after)}}},
        {"Deep",
         "{a: VVT_SBYTE, mid: {b: VVT_SBYTE, in: {c: VVT_SHORT, d: 2.5}}, e: VVT_INT}",
         sizeof(Deep),
         alignof(Deep),
         {{"a", AT(Deep, a)},
          {"mid", AT(Deep, mid)},
          {"mid.b", AT(Deep, mid) + AT(Middle, b)},
          {"mid.in", AT(Deep, mid) + AT(Middle, in)},
          {"mid.in.c", AT(Deep, mid) + AT(Middle, in) + AT(Core, c)},
          {"mid.in.d", AT(Deep, mid) + AT(Middle, in) + AT(Core, d)},
          {"e", AT(Deep, e)}}},
        {"Floats",
         "{f: VVT_FLOAT, c: VVT_SBYTE, g: [3, VVT_FLOAT]}",
         sizeof(Floats),
         alignof(Floats),
         {{"f", AT(Floats, f)}, {"c", AT(Floats, c)}, {"g", AT(Floats, g)}}},
        {"Bytes",
         "{a: VVT_SBYTE, b: [5, VVT_BYTE], c: VVT_SBYTE}",
         sizeof(Bytes),
         alignof(Bytes),
         {{"a", AT(Bytes, a)}, {"b", AT(Bytes, b)}, {"c", AT(Bytes, c)}}},
    };
    return table;
}

#undef AT

std::u16string u16(const std::string& s) {
    return vynFromUtf8(s.c_str());
}

// One class per shape, each with a function that makes an object of it.
std::string program() {
    std::string text;
    for (const Shape& s : shapes()) {
        // create() is protected, so the constructor calls it, and getStructDesc() is what supplies
        // the description for it.
        text += "class " + std::string(s.name) + " : CStruct { " + s.name + "() { create(); } " +
                "dictionary getStructDesc() { return " + s.description + "; } };\n";
        text += "var make" + std::string(s.name) + "() { return new " + s.name + "(); }\n";
    }
    return text;
}

// The result points into the dictionary's own entry, so it is usable only while that entry exists;
// null means the key is missing.
const VynValue* entry(const VynDictionary& d, const char16_t* key) {
    const VynDictionaryEntry* e = d.find(key);
    return e != nullptr ? &e->getValue() : nullptr;
}

// The absolute offset of a member path ("p.hi") in a layout; -1 when it is not there.
long long offsetOfPath(const VynDictionary& layout, const std::string& path) {
    const VynDictionary* current = &layout;
    long long offset = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // With no further dot, dot is npos and the length dot - start is far beyond the end, which
        // substr cuts to the rest of the path.
        const std::string name = path.substr(start, dot - start);
        const VynValue* desc = entry(*current, u"desc");
        const VynDictionary* members = desc != nullptr ? desc->asDictionary() : nullptr;
        const VynValue* item = members != nullptr ? entry(*members, u16(name).c_str()) : nullptr;
        if (item == nullptr || item->asDictionary() == nullptr) return -1;
        // offs counts from the start of the enclosing structure, so the levels add up: p.hi in
        // Nested is 8 + 8 = 16.
        offset += entry(*item->asDictionary(), u"offs")->asUInt();
        if (dot == std::string::npos) return offset;
        // Reached only when more names follow; func then holds the inner structure's layout, with
        // a desc of its own for the next round.
        current = entry(*item->asDictionary(), u"func")->asDictionary();
        if (current == nullptr) return -1;
        start = dot + 1;
    }
}

class CStructLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::u16string text = u16(program());
        ASSERT_TRUE(vm.compileText(text.c_str()));
    }
    // The object made by the shape's function; its member data holds layout and bytes.
    VynValue make(const Shape& s) {
        const std::u16string fn = u16(std::string("make") + s.name);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and make() has to
        // return one.
        EXPECT_TRUE(vm.execute(fn.c_str(), 0, nullptr)) << s.name;
        return vm.getResult();
    }
    VynVirtualMachine vm;
};

TEST_F(CStructLayout, EveryShapeMatchesTheCCompiler) {
    for (const Shape& s : shapes()) {
        VynValue obj = make(s);
        VynObject* o = obj.asObject();
        ASSERT_NE(o, nullptr) << s.name;
        const VynVector& data = *o->getMemberData();
        const VynDictionary* layout = data[Vyn_CStruct::idxBufDesc()].asDictionary();
        const VynBuffer* bytes = data[Vyn_CStruct::idxDataBuffer()].asBuffer();
        ASSERT_NE(layout, nullptr) << s.name;
        ASSERT_NE(bytes, nullptr) << s.name;
        // The buffer covers the padding at the end too: Mixed uses 10 bytes but needs 12.
        EXPECT_EQ(bytes->size(), s.size) << s.name;
        EXPECT_EQ(entry(*layout, u"size")->asUInt(), s.size) << s.name;
        // Compared with the alignment, not with the largest member: items in ArrayOfStructs has 24
        // bytes, yet 4 is expected.
        EXPECT_EQ(entry(*layout, u"maxelsize")->asUInt(), s.alignment) << s.name;
        // A missing member also fails here, as -1 equals no offset from the table.
        for (const Member& m : s.members)
            EXPECT_EQ(offsetOfPath(*layout, m.path), static_cast<long long>(m.offset))
                << s.name << "." << m.path;
    }
}

// Equal addresses prove one shared layout dictionary; equal contents would not. The byte buffers
// have to differ, or a write through one object would show in the other.
TEST_F(CStructLayout, TheLayoutIsBuiltOncePerClassAndShared) {
    const Shape& s = shapes()[0];
    VynValue a = make(s);
    VynValue b = make(s);
    const VynValue& la = (*a.asObject()->getMemberData())[Vyn_CStruct::idxBufDesc()];
    const VynValue& lb = (*b.asObject()->getMemberData())[Vyn_CStruct::idxBufDesc()];
    EXPECT_EQ(la.asDictionary(), lb.asDictionary());
    EXPECT_NE((*a.asObject()->getMemberData())[Vyn_CStruct::idxDataBuffer()].asBuffer(),
              (*b.asObject()->getMemberData())[Vyn_CStruct::idxDataBuffer()].asBuffer());
}

// The classes after the runtime library and "RegEx", in their order, again after reinit;
// their methods, "create" and "getStructDesc" protected.
TEST(CStructClasses, RegisteredAfterRegExInOrderAndAgainOnReinit) {
    VynVirtualMachine vm;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::u16string> names;
        // Names are collected in the dictionary's own order and compared as a list, so a class too
        // many or in another place fails as well.
        for (const VynDictionaryEntry* e = vm.classes().getFirst(); e != nullptr; e = e->getNext())
            names.emplace_back(e->getKey()->c_str());
        const std::vector<std::u16string> expected = {u"RegEx", u"__SubstructProxy",
                                                      u"__SubArrayProxy", u"CStruct"};
        EXPECT_EQ(names, expected);

        const VynClass* cs = vm.classes().find(u"CStruct")->getValue().asClass();
        ASSERT_NE(cs, nullptr);
        for (const char16_t* m : {u"intptr", u"OP_PREF", u"OP_PSET", u"applyData", u"getData",
                                  u"offsetOf", u"sizeOf", u"create", u"getStructDesc"})
            EXPECT_NE(cs->funcMembers().find(m), nullptr);
        EXPECT_EQ(cs->funcMembers().find(u"create")->getValue().getProtection(), VVF_PROTECTED);
        EXPECT_EQ(cs->funcMembers().find(u"getStructDesc")->getValue().getFlags(), 0x48);
        EXPECT_EQ(cs->getMemberIndex(VynString(u"_bufDesc")), 1);
        EXPECT_EQ(cs->getMemberIndex(VynString(u"_dataBuffer")), 2);
        const VynClass* sub = vm.classes().find(u"__SubstructProxy")->getValue().asClass();
        EXPECT_EQ(sub->getMemberIndex(VynString(u"_sub offs")), 2);
        // Ends both rounds, so round two sees the classes after one reinit and the script below
        // runs after a second.
        vm.reinit();
    }
    // Listing the classes does not show that they work, so a value is written and read back
    // through a structure member.
    ASSERT_TRUE(vm.compileText(u"class S : CStruct { S() { create(); } dictionary getStructDesc() "
                               u"{ return {a: VVT_INT}; } }; var f() { S s = new S(); s.a = 7; "
                               u"return s.a; }"));
    ASSERT_TRUE(vm.execute(u"f", 0, nullptr));
    EXPECT_EQ(vm.getResult().asInt(), 7);
}

// Machines on several threads, each with its own classes and layouts.
TEST(CStructMachines, LayoutsBelongToTheirMachine) {
    auto run = [](const char16_t* description, unsigned expected, bool* ok) {
        for (int i = 0; i < 20; ++i) {
            VynVirtualMachine vm;
            std::u16string text = u"class S : CStruct { S() { create(); } "
                                  u"dictionary getStructDesc() { return ";
            text += description;
            text += u"; } }; var make() { S s = new S(); return s->sizeOf(\"a\"); }";
            if (!vm.compileText(text.c_str()) || !vm.execute(u"make", 0, nullptr) ||
                vm.getResult().asUInt() != expected)
                *ok = false;
        }
    };
    bool ok1 = true;
    bool ok2 = true;
    // The same class name with two different layouts, at the same time.
    std::thread t1(run, u"{a: [3, VVT_INT]}", 12u, &ok1);
    std::thread t2(run, u"{a: VVT_DOUBLE}", 8u, &ok2);
    // The flags are read after both joins, which also make the threads' writes visible here.
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace
