// Module files and single values: exact byte images, round trips into fresh machines,
// and the refusal of damaged or hostile files.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "interpreter/interpreter_test_support.h"
#include "modules/module_test_support.h"
#include "vyn/core/buffer.h"
#include "vyn/modules/dictionary_io.h"
#include "vyn/platform/thread.h"

using vyn_interp_test::Asm;
using vyn_module_test::Bytes;
using vyn_module_test::Machine;
using vyn_module_test::readValue;
using vyn_module_test::writeValue;

namespace {

VynValue str(const VynChar* s) {
    return VynValue(VynString(s));
}

// The cast selects the constructor that takes a counted object together with its type.
VynValue vec(VynVector* v) {
    return VynValue(static_cast<VynRefObject*>(v), VVT_VECTOR);
}

// Little-endian four bytes.
#define U32(n)                                                                                     \
    static_cast<uint8_t>((n)&0xFF), static_cast<uint8_t>(((n) >> 8) & 0xFF),                       \
        static_cast<uint8_t>(((n) >> 16) & 0xFF), static_cast<uint8_t>(((n) >> 24) & 0xFF)

} // namespace

// --- byte images ---------------------------------------------------------------------------

TEST(SingleValues, ByteImagesAndRoundTrips) {
    Machine m;
    VynValue flagged(7);
    flagged.setFlags(0x22);
    // A string type without a string object. Its image stops after a zero tag, with no character
    // size or text.
    VynValue nullString(VVT_STRING, VVF_NONE);
    auto* buffer = new VynBuffer(2, 0);
    buffer->push_back(1);
    buffer->push_back(2);
    auto* dict = new VynDictionary(false);
    (*dict)[u"k"]->setValue(VynValue(1));
    struct Case {
        const char* what;
        VynValue value;
        Bytes bytes;
    };
    // Images start with the type and the flags, and numbers follow low byte first: 0xBEEF becomes
    // EF BE, and 1.5, which is 0x3FF8000000000000, ends in F8 3F. Shareable objects add a tag size
    // and a tag. The intptr row states a width of 8 bytes, so it holds for 64-bit builds.
    const Case cases[] = {
        {"sbyte -1", VynValue(static_cast<signed char>(-1)), {0x40, 0x00, 0xFF}},
        {"int with flags", flagged, {0x48, 0x22, U32(7)}},
        {"ushort", VynValue(static_cast<unsigned short>(0xBEEF)), {0x45, 0x00, 0xEF, 0xBE}},
        {"intptr", VynValue(0x1122, true), {0x4A, 0x00, 0x08, 0x22, 0x11, 0, 0, 0, 0, 0, 0}},
        {"double", VynValue(1.5), {0x6C, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"void", VynValue(VVT_VOID, VVF_NONE), {0x01, 0x00}},
        {"string", str(u"ab"), {0xB0, 0x00, 0x04, U32(1), 0x02, 'a', 0, 'b', 0, 0, 0}},
        {"null string", nullString, {0xB0, 0x00, 0x04, U32(0)}},
        {"buffer", VynValue(buffer), {0xB1, 0x00, 0x04, U32(1), U32(2), 1, 2}},
        {"dictionary",
         VynValue(dict),
         {0xB8, 0x00, 0x04, U32(1), 0x00, 0x02, 'k', 0, 0, 0, U32(0), 0x48, 0x00, U32(1), 0x02, 0,
          0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeValue(m, c.value), c.bytes) << c.what;
        VynValue back;
        // Reads the expected bytes, not the writer's result, so the reader is tested even where
        // the writer differs.
        ASSERT_TRUE(readValue(m, c.bytes, back)) << c.what;
        // Types below the numbers (void, auto) carry nothing and read back as null.
        EXPECT_EQ(back.getType(), c.value.getType() < 64 ? VVT_NULL : c.value.getType()) << c.what;
        EXPECT_EQ(back.getFlags(), c.value.getFlags()) << c.what;
        // Void comes back as null and a null string has no text to compare, so for these the type
        // and flags checks above are what counts.
        EXPECT_TRUE(back == c.value || c.value.isNull() || c.value.getType() < 64) << c.what;
    }
    // The standard output stream is written by its name and read back as this
    // machine's stream.
    Bytes out = writeValue(m, VynValue(stdout));
    // A stream has no tag, unlike a string: after type and flags come the character size, the name
    // and its terminator.
    EXPECT_EQ(out, (Bytes{0x80, 0x00, 0x02, 's', 0, 't', 0, 'd', 0, 'o', 0, 'u', 0, 't', 0, 0, 0}));
    VynValue back;
    ASSERT_TRUE(readValue(m, out, back));
    EXPECT_EQ(back.asFile(), stdout);
}

TEST(SingleValues, SharedAndSelfContainingVectors) {
    Machine m;
    // The same string twice: once in full, then the marker 0xFF.
    auto* v = new VynVector();
    // Both elements are made from this one value, so they share its string, which is what lets the
    // writer use a reference for the second.
    VynValue s = str(u"a");
    v->push_back(s);
    v->push_back(s);
    // Tags follow the order in which objects are met: the vector takes 1, the string 2. The second
    // element repeats tag 2 and has 0xFF where the character size would stand, so no text follows.
    const Bytes shared = {0xB4, 0x00, 0x04, U32(1), U32(2), 0xB0, 0x00, 0x04,   U32(2), 0x02,
                          'a',  0,    0,    0,      0xB0,   0x00, 0x04, U32(2), 0xFF};
    EXPECT_EQ(writeValue(m, vec(v)), shared);
    VynValue back;
    ASSERT_TRUE(readValue(m, shared, back));
    ASSERT_EQ(back.asVector()->size(), 2u);
    EXPECT_EQ((*back.asVector())[0].asString(), (*back.asVector())[1].asString());

    // A vector containing itself.
    auto* self = new VynVector();
    VynValue selfValue = vec(self);
    self->push_back(selfValue);
    // The vector is announced before its elements, so the inner mention can already refer to tag
    // 1. A vector's marker fills the four bytes of the element count, hence 0xFFFFFFFF and not
    // 0xFF.
    const Bytes cyclic = {0xB4, 0x00, 0x04, U32(1), U32(1),
                          0xB4, 0x00, 0x04, U32(1), U32(0xFFFFFFFF)};
    EXPECT_EQ(writeValue(m, selfValue), cyclic);
    // Breaks the cycle by hand; otherwise the vector would hold a reference to itself and not be
    // released.
    self->clear();
    VynValue again;
    ASSERT_TRUE(readValue(m, cyclic, again));
    // Compares pointers: the element must be the outer vector itself. The cycle is then broken
    // here as well.
    EXPECT_EQ((*again.asVector())[0].asVector(), again.asVector());
    again.asVector()->clear();
}

// --- round trips of whole programs -----------------------------------------------------------

namespace {

// Classes with a base, static members, globals referenced from procedures, shared and
// self-containing containers, a static local.
const char* const kProgram = R"(
class Base { int a; static int count = 0; Base() { a = 1; count++; } int get() { return a; }
             static int made() { return count; } };
class Derived : Base { string s; Derived() { Base(); s = "d"; } int get() { return a + 10; }
                       string name() { return s; } };
int g = 5;
vector shared = [1, 2];
vector both = [0, 0];
vector selfish = [0];
dictionary d = {"k": 1, "j": "text"};
int bump() { g = g + 1; return g; }
int counter() { static int n = 0; n++; return n; }
void setup() { both[0] = shared; both[1] = shared; selfish[0] = selfish; }
int main() {
  Derived x = new Derived();
  print(x->get(), " ", x->name(), " ", Base::made(), " ", bump(), " ", bump(), "\n");
  both[0][0] = 9;
  print(both[1][0], " ", d["j"], " ", counter(), counter(), " ", selfish[0][0] == selfish, "\n");
  return 0;
}
)";

} // namespace

TEST(ModuleFiles, ProgramRunsTheSameAfterARoundTrip) {
    Machine a;
    ASSERT_TRUE(a.compile(kProgram)) << a.output();
    ASSERT_TRUE(a.run("setup"));
    // Taken after setup, so that the shared and self-containing vectors are in it, but before
    // main, so that g is still 5 and the static counters still 0. Machine b therefore starts where
    // a did.
    Bytes image = a.writeModule();
    ASSERT_FALSE(image.empty()) << a.output();
    ASSERT_TRUE(a.run()) << a.output();
    // The object's own get gives 1 + 10, the one construction makes count 1, and bump takes g to 6
    // and 7. Writing 9 through both[0] shows in both[1] because they are one vector, and the
    // static local counts 1, 2.
    EXPECT_EQ(a.output(), "11 d 1 6 7\n9 text 12 1\n");

    Machine b;
    ASSERT_TRUE(b.readModule(image)) << b.output();
    ASSERT_TRUE(b.run()) << b.output();
    EXPECT_EQ(b.output(), a.output());
    // The global referenced from bump is the entry read, not a copy of it.
    ASSERT_TRUE(b.run("bump"));
    // The image holds 5, main raised it to 7, and this third call makes it 8. A private copy
    // inside bump would leave the table's entry at 5.
    EXPECT_EQ(b.vm.symbols().find(u"g")->getValue().asInt(), 8);
    // The library's streams and system variables are there again, and were not written.
    EXPECT_EQ(b.vm.symbols().find(u"stdout")->getValue().asFile(), stdout);
    const std::string text(image.begin(), image.end());
    // The length is passed explicitly, as the two-byte characters contain zeros that would end a C
    // string at once.
    EXPECT_EQ(text.find(std::string("s\0t\0d\0o\0u\0t\0", 12)), std::string::npos);
    // A second image of the machine read is the same bytes.
    Machine c;
    // This machine is not run before it is written, since main would change g and the counters and
    // so the bytes.
    ASSERT_TRUE(c.readModule(image));
    EXPECT_EQ(c.writeModule(), image);
}

// The running f loads a module that defines f anew. The old code must stay alive until it returns,
// although its table entry now holds the new procedure; the next call then finds the new one.
TEST(ModuleFiles, ReplacingARunningProcedureKeepsItsCode) {
    Machine lib;
    ASSERT_TRUE(lib.compile("int f() { print(\"new f\\n\"); return 2; }"));
    // Goes through the overload for an open stream; the bytes are then saved under a real name,
    // which the script needs for loadmodule.
    std::FILE* file = std::tmpfile();
    ASSERT_TRUE(lib.vm.writeModule(file));
    Bytes image = vyn_module_test::contentsOf(file);
    std::fclose(file);
    std::string path = ::testing::TempDir() + "replace_running.vmod";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);

    Machine m;
    std::string source = "int f() { print(loadmodule(\"" + path +
                         "\"), \" old f goes on\\n\"); return 1; }\n"
                         "int main() { int r = f(); f(); return r; }";
    ASSERT_TRUE(m.compile(source.c_str())) << m.output();
    ASSERT_TRUE(m.run()) << m.output();
    // The leading 1 is loadmodule's result. The rest of that line comes from the old f after the
    // replacement, the second line from the new f.
    EXPECT_EQ(m.output(), "1 old f goes on\nnew f\n");
    // r was set by the first call, which returned the old f's 1; the 2 of the second call is
    // discarded.
    EXPECT_EQ(m.vm.getResult().asInt(), 1);
    std::remove(path.c_str());
}

TEST(ModuleFiles, UseAndImportDirectives) {
    Machine lib;
    ASSERT_TRUE(lib.compile("int twice(int x) { return 2 * x; }"));
    std::string dir = ::testing::TempDir();
    std::string path = dir + "use_directive.vmod";
    ASSERT_TRUE(lib.vm.writeModule(vynFromUtf8(path.c_str()).c_str()));

    // By its path, and by its bare name along VYNLIB.
    for (const std::string& name : {path, std::string("use_directive.vmod")}) {
        vynSetEnv("VYNLIB", dir.c_str());
        Machine m;
        std::string source = "#use \"" + name + "\"\nint main() { return twice(21); }";
        ASSERT_TRUE(m.compile(source.c_str())) << m.output();
        ASSERT_TRUE(m.run());
        EXPECT_EQ(m.vm.getResult().asInt(), 42);
    }
    std::remove(path.c_str());
}

// --- damaged and hostile files ---------------------------------------------------------------

TEST(SingleValues, HostileImagesAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // 5000 vectors, each the only element of the one before. The tags differ so that the depth is
    // met before any repeated tag; a reader that recurses per level needs a limit, or about 55,000
    // bytes could exhaust its stack.
    Bytes deep;
    for (int i = 0; i < 5000; ++i)
        deep.insert(deep.end(), {0xB4, 0x00, 0x04, U32(static_cast<uint32_t>(i + 1)), U32(1)});
    // The counts near 4 GB are followed by a few bytes only, so a count must not be trusted for an
    // allocation before the data is there. Among the references, tag 9 was not given to any
    // object, and tag 1 belongs to the enclosing vector although a string is expected. The kind 77
    // stands where the valid dictionary image above has 0.
    const Case cases[] = {
        {"truncated string", {0xB0, 0x00, 0x04, U32(1), 0x02, 'a'}},
        {"odd byte count", {0xB0, 0x00, 0x04, U32(1), 0x02, 'a', 0, 'b'}},
        {"unpaired surrogate", {0xB0, 0x00, 0x04, U32(1), 0x02, 0x00, 0xD8, 0, 0}},
        {"bad character size", {0xB0, 0x00, 0x04, U32(1), 0x03, 'a', 0, 0}},
        {"bad tag size", {0xB0, 0x00, 0x03, 1, 0, 0, 0x02, 0, 0}},
        {"4 GB vector in a few bytes", {0xB4, 0x00, 0x04, U32(1), U32(0xFFFFFFF0), 0x48, 0}},
        {"4 GB buffer in a few bytes", {0xB1, 0x00, 0x04, U32(1), U32(0xFFFFFFF0), 1, 2, 3}},
        {"4 GB character buffer", {0xB2, 0x00, 0x04, U32(1), U32(0x7FFFFFFF), 0x02, 0, 0}},
        {"reference to no object",
         {0xB4, 0x00, 0x04, U32(1), U32(1), 0xB0, 0x00, 0x04, U32(9), 0xFF}},
        {"reference to an object of another kind",
         {0xB4, 0x00, 0x04, U32(1), U32(1), 0xB0, 0x00, 0x04, U32(1), 0xFF}},
        {"one tag for two objects",
         {0xB4, 0x00, 0x04, U32(1), U32(1), 0xB4, 0x00, 0x04, U32(1), U32(0)}},
        {"kind out of range",
         {0xB8, 0x00, 0x04, U32(1), 0x00, 0x02, 'k', 0, 0, 0, U32(77), 0x48, 0x00, U32(1), 2, 0,
          0}},
        {"bad sorted flag", {0xB8, 0x00, 0x04, U32(1), 0x07}},
        {"unknown native", {0x81, 0x00, 0x02, 'n', 0, 'o', 0, 0, 0}},
        {"nested too deeply", deep},
    };
    for (const Case& c : cases) {
        // A new machine per case, so its output can hold only this case's message.
        Machine m;
        // Starts as 5 to show that a failed read sets the value to null and does not leave the old
        // one.
        VynValue v(5);
        EXPECT_FALSE(readValue(m, c.bytes, v)) << c.what;
        EXPECT_TRUE(v.getType() == VVT_NULL) << c.what;
        EXPECT_NE(m.output().find("damaged module data at byte"), std::string::npos)
            << c.what << ": " << m.output();
    }
    // A stream at its end holds no value; that is no damage.
    Machine m;
    VynValue v;
    // The result is false here as well, so the empty output is what tells the end of a stream from
    // damage.
    EXPECT_FALSE(readValue(m, {}, v));
    EXPECT_EQ(m.output(), "");
}

TEST(SingleValues, ProceduresFailingTheCheckAreNotEntered) {
    struct Case {
        const char* what;
        // A plain function pointer suffices, as the lambdas below capture nothing.
        void (*build)(Asm&);
    };
    const Case cases[] = {
        {"jump into an instruction",
         [](Asm& a) {
             a.op(VynOpCode::LIT, a.lit(VynValue(1)));
             a.op(VynOpCode::BR, 1);
         }},
        {"jump past the end", [](Asm& a) { a.op(VynOpCode::BR, 4000); }},
        {"literal past the vector", [](Asm& a) { a.op(VynOpCode::LIT, 99); }},
        {"variable that is no variable", [](Asm& a) { a.op(VynOpCode::REF, a.lit(VynValue(1))); }},
        {"temporary past the reserved ones", [](Asm& a) { a.op(VynOpCode::TREF, 3); }},
        {"argument past the parameters", [](Asm& a) { a.op(VynOpCode::AREF, 2); }},
        {"unknown instruction",
         [](Asm& a) { a.code().push_back(0x00 | 0x80), a.code().push_back(0x3F); }},
        {"invalid value type", [](Asm& a) { a.op(VynOpCode::NIL, 99); }},
        {"static local on the code", [](Asm& a) { a.op(VynOpCode::SSET, 0); }},
    };
    for (const Case& c : cases) {
        Machine m;
        Asm a(u"f");
        // Every case gets one parameter, so AREF 2 asks for an argument that the procedure does
        // not have.
        a.untypedParam();
        c.build(a);
        a.op(VynOpCode::RETURN);
        // The writer does not check procedures: it must produce an image even of these, so that
        // the refusal comes from the reader.
        Bytes image = writeValue(m, a.value());
        ASSERT_FALSE(image.empty()) << c.what;
        VynValue back;
        EXPECT_FALSE(readValue(m, image, back)) << c.what;
        // The message gives the procedure's name, which is how a user finds it among many in a
        // module.
        EXPECT_NE(m.output().find("invalid procedure in module: f"), std::string::npos)
            << c.what << ": " << m.output();
    }
    // A prologue reserving more temporaries than any function has.
    {
        Machine m;
        // The code is a bare RETURN, so only the number of temporaries can be the reason for the
        // refusal.
        Asm a(u"f", nullptr, 100000);
        a.op(VynOpCode::RETURN);
        VynValue back;
        EXPECT_FALSE(readValue(m, writeValue(m, a.value()), back));
        EXPECT_NE(m.output().find("invalid procedure in module: f"), std::string::npos);
    }
    // The well-formed procedure passes.
    Machine m;
    // The control for the cases above: the same assembler, writer and reader accept a sound
    // procedure, so the refusals are due to the flaws.
    Asm a(u"f");
    a.load(VynValue(3)).op(VynOpCode::RETURN);
    VynValue back;
    EXPECT_TRUE(readValue(m, writeValue(m, a.value()), back)) << m.output();
}

namespace {

// A module of one class record (modules and symbols empty).
Bytes classModule(const char* name, const char* base) {
    // The first four bytes are an empty modules table: a flag and the empty key that ends a
    // dictionary. The fifth opens the class table, whose only entry follows.
    Bytes b = {0x00, 0x02, 0, 0, 0x00};
    // Appends a string as the format stores it: character size 2, the characters low byte first, a
    // two-byte zero. The high byte is always 0, so plain ASCII names are expected; "" gives just
    // the size and the terminator, used for a class without a base.
    auto string = [&](const char* s) {
        b.push_back(0x02);
        for (; *s != 0; ++s)
            b.insert(b.end(), {static_cast<uint8_t>(*s), 0});
        b.insert(b.end(), {0, 0});
    };
    string(name);
    b.insert(b.end(), {U32(VST_CLASS), 0xA8, 0x00});
    // The name is written a second time: the first was the key of the table entry, this one
    // belongs to the class record.
    string(name);
    string(base);
    b.insert(b.end(), {0x00, 0x02, 0, 0, 0x01, 0x02, 0, 0, U32(0)});
    // An empty key closes the class table, and an empty symbols table completes the module.
    b.insert(b.end(), {0x02, 0, 0, 0x00, 0x02, 0, 0});
    return b;
}

} // namespace

TEST(ModuleFiles, DamagedModulesKeepWhatPrecedesTheDamage) {
    Machine a;
    ASSERT_TRUE(a.compile("int one() { return 1; } int two() { return 2; }"));
    Bytes image = a.writeModule();
    // Cut in the middle of the second function: the first stays loaded.
    const std::string text(image.begin(), image.end());
    std::size_t second = text.find(std::string("t\0w\0o\0", 6));
    ASSERT_NE(second, std::string::npos);
    // Counted from the first letter of the name: 8 bytes for the name with its terminator and 4
    // for the entry's kind, so the cut falls 8 bytes into the procedure's value. The test relies
    // on one being stored before two.
    Bytes cut(image.begin(), image.begin() + static_cast<long>(second) + 20);
    Machine b;
    // The read reports failure as a whole, yet entries completed before the damage are kept and
    // usable.
    EXPECT_FALSE(b.readModule(cut));
    EXPECT_NE(b.output().find("damaged module data at byte"), std::string::npos);
    ASSERT_TRUE(b.run("one"));
    EXPECT_EQ(b.vm.getResult().asInt(), 1);

    // A class naming itself as its base, and a base chain that closes.
    Machine c;
    EXPECT_FALSE(c.readModule(classModule("A", "A")));
    Machine d;
    // Neither module closes the chain alone; B needs A, and then A needs B. The second read
    // happens only if the first was accepted, and the two must not both succeed.
    EXPECT_FALSE(d.readModule(classModule("B", "A")) && d.readModule(classModule("A", "B")));
    // A class record under another class's name is not entered.
    Machine e;
    Bytes wrong = classModule("A", "");
    wrong[7] = 'Z';
    EXPECT_FALSE(e.readModule(wrong));
    EXPECT_EQ(e.vm.classes().find(u"Z"), nullptr);
}

TEST(ModuleFiles, NativeModulesAreLoadedOnlyWhenAllowed) {
    Machine m;
    // Puts the name straight into the table with a null handle, so an image naming a native module
    // can be made without loading one.
    m.vm.modules()[u"/no/such/libnative.so"]->setValue(VynValue(0, true));
    Bytes image = m.writeModule();
    // The entry has served its purpose once the image exists; it is taken out so that the made-up
    // handle is gone before the machine is destroyed.
    m.vm.modules().clear();
    Machine refusing;
    // Must be set before the read. The message then shows that the permission decided, not the
    // missing file.
    refusing.vm.setAllowNativeModules(false);
    EXPECT_FALSE(refusing.readModule(image));
    EXPECT_NE(refusing.output().find("native module not allowed by the machine"),
              std::string::npos);
    // Left at its default, this machine does try to load the library and fails because the path
    // does not exist.
    Machine missing;
    EXPECT_FALSE(missing.readModule(image));
    EXPECT_NE(missing.output().find("native module could not be loaded"), std::string::npos);
}

TEST(ModuleFiles, EntriesThatCannotBeStoredAreRefused) {
    Machine m;
    // In a file an empty key marks the end of a dictionary, so a real entry with that key could
    // not be told from the end.
    auto* d = new VynDictionary(false);
    (*d)[u""]->setValue(VynValue(1));
    m.vm.symbols()[u"bad"]->setValue(VynValue(d));
    // One such entry, even nested inside a value, makes the whole write fail; the two messages
    // below name the cause and the global that holds it.
    EXPECT_TRUE(m.writeModule().empty());
    EXPECT_NE(m.output().find("a dictionary entry with an empty key cannot be written"),
              std::string::npos);
    EXPECT_NE(m.output().find("error while writing dictionary entry bad"), std::string::npos);
    Machine s;
    // 0xD800 must be followed by a low surrogate and here meets the terminator. The reader refuses
    // such text too, so writing it would make a file that could not be read back.
    const VynChar lone[] = {u'a', 0xD800, 0};
    EXPECT_TRUE(writeValue(s, str(lone)).empty());
    EXPECT_NE(s.output().find("unpaired surrogate"), std::string::npos);
}

TEST(ModuleFiles, PathsThatCannotBeOpened) {
    Machine m;
    EXPECT_FALSE(m.vm.readModule(u"/no/such/dir/x.vmod"));
    EXPECT_FALSE(m.vm.writeModule(u"/no/such/dir/x.vmod"));
    EXPECT_EQ(m.output(), "opening /no/such/dir/x.vmod for read failed\n"
                          "opening /no/such/dir/x.vmod for write failed\n");
    // The casts choose between the stream and the path overloads, which a bare nullptr would leave
    // ambiguous. These calls come after the exact comparison of the output, so anything they print
    // is not checked.
    EXPECT_FALSE(m.vm.readModule(static_cast<std::FILE*>(nullptr)));
    EXPECT_FALSE(m.vm.writeModule(static_cast<const VynChar*>(nullptr)));
}

namespace {

// Collects the notifications in order, one digit for each. The callback is a plain function, so
// the notes are global and must be cleared before every sequence that is compared.
std::string gNotes;

void noteNotification(VynVirtualMachine*, VynObject*, void**, _VynObjectNotifyType what) {
    gNotes += std::to_string(static_cast<int>(what));
}

} // namespace

TEST(ModuleFiles, NotificationsOfObjectsWrittenAndRead) {
    // Run on both machines: a native class is not part of an image, so the reading machine must
    // have registered its own under the same name beforehand. The members are fixed up after the
    // last one is added and before any object is created.
    auto makeClass = [](Machine& m) {
        auto* cls = new VynClass(m.vm, VynString(u"Noted"), nullptr);
        cls->setNotifyProc(noteNotification);
        cls->addDataMember(u"x");
        cls->fixupDataDefs();
        m.vm.registerNativeClass(u"Noted", cls);
        return cls;
    };
    Machine a;
    VynClass* cls = makeClass(a);
    gNotes.clear();
    VynValue obj(new VynObject(cls));
    Bytes image = writeValue(a, obj);
    // Created (1), then about to be written (4).
    EXPECT_EQ(gNotes, "14");
    // The native class is not written, but its objects are, by the class's name.
    a.vm.symbols()[u"kept"]->setValue(VynValue(obj));
    a.vm.symbols()[u"kept"]->setSymbolType(VST_VARIABLE);
    Bytes module = a.writeModule();
    // The table gives up the object before it is disposed of, so that no entry is left referring
    // to it.
    a.vm.symbols().erase(VynString(u"kept"));
    obj.dispose();

    Machine b;
    makeClass(b);
    // Drops the notes left by writing the module and disposing of the first object.
    gNotes.clear();
    VynValue back;
    ASSERT_TRUE(readValue(b, image, back)) << b.output();
    // Created from its class (1), then read (5).
    EXPECT_EQ(gNotes, "15");
    // The object must belong to b's own class, found by name, and not to the class of machine a.
    EXPECT_EQ(back.asObject()->getClass(), b.vm.classes().find(u"Noted")->getValue().asClass());
    back.dispose();
    ASSERT_TRUE(b.readModule(module)) << b.output();
    EXPECT_EQ(b.vm.symbols().find(u"kept")->getValue().asObject()->getClass()->getIsNative(), true);
}

TEST(ModuleFiles, ABaseWrittenAfterItsClassIsAPlaceholderUntilItsRecord) {
    // The classes are built by hand so that their order in the table can be chosen.
    Machine a;
    auto* base = new VynClass(a.vm, VynString(u"Base"), nullptr);
    auto* derived = new VynClass(a.vm, VynString(u"Derived"), base);
    base->addStaticDataMember(u"b", VynValue(1));
    derived->addStaticDataMember(u"d", VynValue(2));
    // Derived comes first in the table.
    a.vm.classes()[u"Derived"]->setValue(VynValue(derived));
    a.vm.classes()[u"Derived"]->setSymbolType(VST_CLASS);
    a.vm.classes()[u"Base"]->setValue(VynValue(base));
    a.vm.classes()[u"Base"]->setSymbolType(VST_CLASS);
    Bytes image = a.writeModule();
    ASSERT_FALSE(image.empty()) << a.output();

    Machine b;
    ASSERT_TRUE(b.readModule(image)) << b.output();
    VynClass* d = b.vm.classes().find(u"Derived")->getValue().asClass();
    VynClass* bb = b.vm.classes().find(u"Base")->getValue().asClass();
    ASSERT_NE(d, nullptr);
    // Compares pointers: the class created when Derived named its base must be the very one that
    // Base's record fills in later. A second object for Base would leave Derived with an empty
    // base.
    EXPECT_EQ(d->getBaseClass(), bb);
    // The values 1 and 2 show that each class received its own members, and that the placeholder
    // was filled.
    EXPECT_EQ(bb->dataMembers().find(u"b")->getValue().asInt(), 1);
    EXPECT_EQ(d->dataMembers().find(u"d")->getValue().asInt(), 2);
}

TEST(ModuleFiles, FuzzerFindingsStayFixed) {
    // A damaged class record under the name of another class: the class made for it is
    // left outside the table, and a reference into its members must not outlive it.
    const Bytes displacedClass = {
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x53, 0x00, 0x68, 0x00, 0x61, 0x00, 0x70, 0x00, 0x65,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa8, 0x00, 0x02, 0x53, 0x00, 0x68, 0x00, 0x61,
        0x00, 0x70, 0x00, 0x65, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x6e, 0x00, 0x61,
        0x00, 0x6d, 0x00, 0x65, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xb4, 0x42, 0x04, 0x02,
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x48, 0x00, 0x01, 0x00, 0x00, 0x00, 0xb0, 0x42,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x02, 0x73, 0x00, 0x69, 0x00, 0x64, 0x00, 0x65, 0x00, 0x73,
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xb4, 0x42, 0x04, 0x03, 0x00, 0x00, 0x00, 0x02,
        0x00, 0x00, 0x00, 0x48, 0x00, 0x02, 0x00, 0x00, 0x00, 0x48, 0x42, 0x00, 0x00, 0x00, 0x00,
        0x02, 0x6d, 0x00, 0x61, 0x00, 0x64, 0x00, 0x65, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x48, 0x62, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02, 0x53, 0x00, 0x68, 0x00,
        0x61, 0x00, 0x70, 0x00, 0x65, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xf5, 0x60, 0x04,
        0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xb1, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00,
        0x1e, 0x00, 0x00, 0x00, 0xe8, 0x01, 0x00, 0x00, 0x00, 0x05, 0x05, 0x5b, 0x05, 0xc0, 0x7f,
        0x02, 0x64, 0x01, 0x82, 0x00, 0x02, 0x6d, 0xb6, 0x00, 0x04, 0x14, 0x00, 0x42, 0x04, 0x19,
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    Machine m;
    // Refusal is the only visible result. A reference that outlived its class would show as a
    // crash or a sanitizer report, during the read or when the machine is destroyed.
    EXPECT_FALSE(m.readModule(displacedClass));
}
