// The script class "RegEx", driven through the interpreter's callbacks (createObject,
// invokeMember, invokeFunc) from inside a running execution, so that every method runs
// on a real value stack and reports its errors through the interpreter.

#include "vyn/library/regex_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/library/regex.h"

namespace {

using Args = std::initializer_list<VynValue>;

VynValue str(const char16_t* s) {
    return VynValue(VynString(s));
}

// A value that holds no string gives "<null>", which keeps it apart from an empty string: an
// expectation of u"" fails on a null value instead of passing or crashing.
std::u16string text(const VynValue& v) {
    const VynString* s = v.asString();
    return s != nullptr ? std::u16string(s->c_str()) : std::u16string(u"<null>");
}

// What a test body sees: the machine, its running interpreter and shorthand calls.
class Script {
  public:
    // Keeps references only, so a Script is valid no longer than the running execution that
    // runBody() builds it for.
    Script(VynVirtualMachine& machine, VynInterpreter& interpreter)
        : vm(machine), in(interpreter) {}

    // A new "RegEx" object built by its constructor; null when the constructor failed.
    VynValue make(Args args) {
        VynValue result;
        VynVector a;
        for (const VynValue& v : args)
            a.push_back(v);
        // A failed construction adds no test failure here. The caller sees it as a null asObject()
        // and can then read the reason through error().
        if (!in.createObject(result, VynString(u"RegEx"), &a)) return VynValue();
        return result;
    }
    // Returns the interpreter's verdict without judging it, so that ok() and fails() can share the
    // argument packing and expect opposite outcomes.
    bool call(VynValue& result, const VynValue& obj, const char16_t* name, Args args) {
        VynVector a;
        for (const VynValue& v : args)
            a.push_back(v);
        return in.invokeMember(result, obj.asObject(), name, &a);
    }
    // The result of a call that must succeed.
    VynValue ok(const VynValue& obj, const char16_t* name, Args args = {}) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. After a failed call the test therefore goes on with whatever the result
        // holds.
        VynValue result;
        EXPECT_TRUE(call(result, obj, name, args)) << std::string(error().begin(), error().end());
        return result;
    }
    // The error text of a call that must fail.
    std::u16string fails(const VynValue& obj, const char16_t* name, Args args = {}) {
        VynValue result;
        EXPECT_FALSE(call(result, obj, name, args));
        return error();
    }
    std::u16string error() const {
        // Takes the whole error text and drops one trailing newline, so expected messages are
        // written without it. Tests that provoke several failures in a row compare the full text
        // each time, and so rely on a new failure replacing the previous message instead of being
        // appended to it.
        std::u16string e = in.errors().c_str();
        if (!e.empty() && e.back() == u'\n') e.pop_back();
        return e;
    }
    VynValue get(const VynValue& obj, const char16_t* key) {
        // Reads go through the class's own OP_PREF method and not through the member data, so they
        // show the engine's current state. This can differ from the stored members, as the two
        // kinds of flags do.
        return ok(obj, u"OP_PREF", {str(key)});
    }
    void set(const VynValue& obj, const char16_t* key, const VynValue& v) {
        ok(obj, u"OP_PSET", {str(key), v});
    }
    // Gives the bare function value for invokeFunc(), which takes the object as the first
    // argument. That lets a test pass a wrong 'this', which invokeMember() cannot do since it
    // needs an object. The name must exist, as the lookup result is used unchecked.
    VynValue method(const char16_t* name) {
        VynClass* cls = vm.classes().find(u"RegEx")->getValue().asClass();
        return cls->funcMembers().find(name)->getValue();
    }

    VynVirtualMachine& vm;
    VynInterpreter& in;
};

// The native function signature has no room for user data, so the body reaches runBody() through
// this pointer. It is set only while run() is executing.
std::function<void(Script&)>* gBody = nullptr;

// Called with no arguments, so it leaves the stack pointer alone. It returns true even when
// expectations in the body failed: an ASSERT there leaves only the body's lambda, and gtest
// records the failure by itself.
bool runBody(VynVirtualMachine* vm, int, ValPtr&) {
    Script s(*vm, *vm->interpreter());
    (*gBody)(s);
    return true;
}

class RegExClassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Machines that already register the class keep theirs.
        VynDictionaryEntry* e = vm.classes().find(u"RegEx");
        // createClass() refuses a second registration, so calling it on a machine that has the
        // class would fail the setup of every test.
        if (e == nullptr || e->getValue().asClass() == nullptr) {
            ASSERT_TRUE(Vyn_RegEx::createClass(vm));
        }
        ASSERT_TRUE(vm.registerNativeFunction(u"__regexClassTest", &runBody));
    }
    void run(std::function<void(Script&)> body) {
        // Points at the by-value parameter, which outlives the synchronous execute() call below.
        // The pointer is cleared afterwards so that it never dangles. Calls must not be nested,
        // since an inner run() would leave the outer one with null.
        gBody = &body;
        EXPECT_TRUE(vm.execute(u"__regexClassTest", 0, nullptr));
        gBody = nullptr;
    }

    VynVirtualMachine vm{nullptr};
};

// The bits are i = 1, m = 2 and g = 4, combined by OR: "gim" and "mig" both give 4 + 1 + 2 = 7,
// and "gg" stays 4 instead of becoming 8. Unknown letters are skipped, and case matters, so "xgz"
// gives 4 and "G" gives 0.
TEST(RegExClassFlags, ParsesLetters) {
    struct Case {
        const char16_t* text;
        unsigned bits;
    } cases[] = {
        {u"", 0},    {u"g", 4},   {u"i", 1}, {u"m", 2},  {u"gim", 7},
        {u"mig", 7}, {u"xgz", 4}, {u"G", 0}, {u"gg", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRegExFlags(c.text), c.bits) << std::string(c.text, c.text + 3);
    // The casts choose between the two pointer overloads; a plain nullptr would be ambiguous. Null
    // counts as no flags in both.
    EXPECT_EQ(parseRegExFlags(static_cast<const VynChar*>(nullptr)), 0u);
    EXPECT_EQ(parseRegExFlags(static_cast<const VynString*>(nullptr)), 0u);
}

TEST_F(RegExClassTest, ClassShape) {
    VynClass* cls = vm.classes().find(u"RegEx")->getValue().asClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->getIsNative());
    EXPECT_EQ(cls->getNotifyProc(), &Vyn_RegEx::notifyProc);
    // There are two data members but their indices are 1 and 2, so a loop running from 0 to below
    // the data size would miss the flags.
    EXPECT_EQ(cls->getDataSize(), 2);
    EXPECT_EQ(Vyn_RegEx::_idxPattern, 1);
    EXPECT_EQ(Vyn_RegEx::_idxFlags, 2);
    const VynVector& defaults = cls->getDefaultDataMembers();
    EXPECT_EQ(defaults[1].getType(), VVT_STRING);
    EXPECT_EQ(defaults[1].getFlags(), VVF_TYPED | VVF_PRIVATE);
    EXPECT_EQ(defaults[2].getType(), VVT_UINT);
    EXPECT_EQ(defaults[2].getFlags(), VVF_TYPED | VVF_PRIVATE);
    // The constructor is an ordinary entry under the class's own name, which is why other tests
    // can invoke it as the method "RegEx".
    for (const char16_t* name :
         {u"RegEx", u"dtor", u"setFlags", u"getFlags", u"compile", u"getError", u"match", u"search",
          u"next", u"getMatches", u"getMatchPositions", u"getSubExpressions", u"replace",
          u"strReplace", u"OP_CALL", u"OP_PREF", u"OP_PSET"}) {
        VynDictionaryEntry* e = cls->funcMembers().find(name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getValue().getType(), VVT_CODE);
        EXPECT_EQ(e->getSymbolType(), VST_METHOD);
    }
    // A second registration is refused and changes nothing.
    EXPECT_FALSE(Vyn_RegEx::createClass(vm));
    EXPECT_EQ(vm.classes().find(u"RegEx")->getValue().asClass(), cls);
}

// The two ways to read flags use different fixed orders, whatever order the script gave: the
// property lists g, m, i and getFlags() lists i, m, g. So "mgi" reads back as "gmi" from one and
// "img" from the other. Scripts may compare these strings, so neither order can change freely.
TEST_F(RegExClassTest, ConstructorFlagsAndLetterOrder) {
    run([](Script& s) {
        VynValue re = s.make({str(u"a+"), str(u"gi")});
        ASSERT_NE(re.asObject(), nullptr);
        EXPECT_EQ(text(s.get(re, u"flags")), u"gi");
        EXPECT_EQ(text(s.ok(re, u"getFlags")), u"ig");
        EXPECT_EQ(s.get(re, u"global").getType(), VVT_INT);
        EXPECT_EQ(s.get(re, u"global").asInt(), 1);
        EXPECT_EQ(s.get(re, u"ignoreCase").asInt(), 1);
        EXPECT_EQ(s.get(re, u"multiline").asInt(), 0);
        EXPECT_EQ(text(s.get(re, u"source")), u"a+");
        EXPECT_EQ(s.ok(re, u"match", {str(u"AAb")}).asInt(), 1);

        VynValue all = s.make({str(u"x"), str(u"mgi")});
        EXPECT_EQ(text(s.get(all, u"flags")), u"gmi");
        EXPECT_EQ(text(s.ok(all, u"getFlags")), u"img");

        VynValue none = s.make({});
        ASSERT_NE(none.asObject(), nullptr);
        EXPECT_EQ(text(s.ok(none, u"getFlags")), u"");
        // An object built without a pattern is valid; matching on it reports no match and raises
        // no error.
        EXPECT_EQ(s.ok(none, u"match", {str(u"a")}).asInt(), 0);
    });
}

// A bad pattern in the constructor is a script error, and its message starts with the pattern
// itself. compile() handles the same fault differently: it returns 0 and leaves the bare message
// in getError().
TEST_F(RegExClassTest, FailingConstructor) {
    run([](Script& s) {
        struct Case {
            const char16_t* pattern;
            const char16_t* error;
        } cases[] = {
            {u"(a", u"(a: expected paren"},
            {u"(", u"(: character expected"},
            {u"[z-a]", u"[z-a]: invalid range"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(s.make({str(c.pattern)}).asObject(), nullptr);
            EXPECT_EQ(s.error(), c.error);
        }
        // A pattern that is not text is a type error.
        EXPECT_EQ(s.make({VynValue(5)}).asObject(), nullptr);
        EXPECT_EQ(s.error(), u"invalid value type int, string expected");
    });
}

TEST_F(RegExClassTest, CompileFailureLeavesObjectUsable) {
    run([](Script& s) {
        VynValue re = s.make({});
        EXPECT_EQ(s.ok(re, u"compile", {str(u"[z-a]")}).asInt(), 0);
        EXPECT_EQ(text(s.ok(re, u"getError")), u"invalid range");
        EXPECT_EQ(s.ok(re, u"match", {str(u"a")}).asInt(), 0);
        VynValue r = s.ok(re, u"compile", {str(u"b+"), str(u"i")});
        EXPECT_EQ(r.getType(), VVT_INT);
        EXPECT_EQ(r.asInt(), 1);
        // A successful compile clears the message of the failed one before it.
        EXPECT_EQ(text(s.ok(re, u"getError")), u"");
        EXPECT_EQ(s.ok(re, u"match", {str(u"BBc")}).asInt(), 1);
        EXPECT_EQ(text(s.ok(re, u"getFlags")), u"i");
        // One argument keeps the stored flags; a null flag string compiles with none.
        EXPECT_EQ(s.ok(re, u"compile", {str(u"c")}).asInt(), 1);
        // The pattern is lower case and the text upper case, so this match proves that the "i"
        // stored by the earlier two-argument compile was applied again.
        EXPECT_EQ(s.ok(re, u"match", {str(u"C")}).asInt(), 1);
        EXPECT_EQ(s.ok(re, u"compile", {str(u"c"), VynValue()}).asInt(), 1);
        EXPECT_EQ(s.ok(re, u"match", {str(u"C")}).asInt(), 0);
        // The null flags reached only the engine: "C" no longer matches, yet the stored flags
        // still say "i".
        EXPECT_EQ(text(s.ok(re, u"getFlags")), u"i");

        VynValue empty = s.make({});
        // Unlike a malformed pattern, an empty one raises a script error instead of returning 0.
        EXPECT_EQ(s.fails(empty, u"compile", {str(u"")}), u"Pattern must not be empty.");
    });
}

TEST_F(RegExClassTest, SetFlagsAndPropertyWrites) {
    run([](Script& s) {
        VynValue re = s.make({str(u"a")});
        VynValue out(VVT_VECTOR, VVF_NONE, true);
        // Without the global flag the collection stops at the first match, so "aaa" gives 1 here
        // and 3 once global is switched on below.
        EXPECT_EQ(s.ok(re, u"getMatches", {str(u"aaa"), out}).asUInt(), 1u);
        // A property write changes matching at once but not the stored flags.
        s.set(re, u"global", VynValue(1));
        EXPECT_EQ(text(s.get(re, u"flags")), u"g");
        EXPECT_EQ(text(s.ok(re, u"getFlags")), u"");
        VynValue all(VVT_VECTOR, VVF_NONE, true);
        VynValue n = s.ok(re, u"getMatches", {str(u"aaa"), all});
        EXPECT_EQ(n.getType(), VVT_UINT);
        EXPECT_EQ(n.asUInt(), 3u);
        // The argument list holds a copy of the value, but both refer to one vector, so the
        // matches appear in the caller's.
        EXPECT_EQ(all.asVector()->size(), 3u);
        s.set(re, u"global", VynValue(0));
        // Any nonzero number switches a flag on; 7 is not taken as a bit mask, as the flags then
        // read "mi" and not "gmi".
        s.set(re, u"ignoreCase", VynValue(7));
        s.set(re, u"multiline", VynValue(1));
        EXPECT_EQ(text(s.get(re, u"flags")), u"mi");
        // Writing the flags property replaces the whole set, so m and i are gone afterwards.
        // setFlags() below changes the stored flags as well as the engine's.
        s.set(re, u"flags", str(u"g"));
        EXPECT_EQ(text(s.get(re, u"flags")), u"g");

        s.ok(re, u"setFlags", {str(u"mg")});
        EXPECT_EQ(text(s.get(re, u"flags")), u"gm");
        EXPECT_EQ(text(s.ok(re, u"getFlags")), u"mg");

        // The write's result is the value written.
        VynValue r = s.ok(re, u"OP_PSET", {str(u"pos"), VynValue(2)});
        EXPECT_EQ(r.asInt(), 2);
    });
}

TEST_F(RegExClassTest, TextPositionAndWindow) {
    run([](Script& s) {
        VynValue re = s.make({str(u"b")});
        EXPECT_EQ(s.ok(re, u"search", {str(u"abcabc"), VynValue(0)}).asInt(), 1);
        EXPECT_EQ(text(s.get(re, u"text")), u"abcabc");
        EXPECT_EQ(s.get(re, u"pos").getType(), VVT_UINT);
        // The position is the index just past the match: "b" at 1 leaves 2, and next() resumes
        // there, finds the "b" at 4 and leaves 5.
        EXPECT_EQ(s.get(re, u"pos").asUInt(), 2u);
        EXPECT_EQ(s.get(re, u"len").getType(), VVT_INT);
        EXPECT_EQ(s.get(re, u"len").asInt(), 6);
        EXPECT_EQ(s.ok(re, u"next").asInt(), 1);
        EXPECT_EQ(s.get(re, u"pos").asUInt(), 5u);
        EXPECT_EQ(s.ok(re, u"next").asInt(), 0);

        s.set(re, u"text", str(u"bbb"));
        // Assigning the text resets the window to position 0 and length -1, so the length and
        // position have to be written after the text, as here.
        EXPECT_EQ(s.get(re, u"pos").asUInt(), 0u);
        EXPECT_EQ(s.get(re, u"len").asInt(), -1);
        s.set(re, u"len", VynValue(3));
        s.set(re, u"pos", VynValue(1u));
        EXPECT_EQ(s.ok(re, u"next").asInt(), 1);
        EXPECT_EQ(s.get(re, u"pos").asUInt(), 2u);

        // Calling the object: with arguments a search, without them next().
        EXPECT_EQ(s.ok(re, u"OP_CALL", {str(u"xxb"), VynValue(1), VynValue(-1)}).asInt(), 1);
        EXPECT_EQ(s.ok(re, u"OP_CALL").asInt(), 0);
        // A length of 2 limits the search to "xx", which leaves the "b" at index 2 outside the
        // window.
        EXPECT_EQ(s.ok(re, u"search", {str(u"xxb"), VynValue(0), VynValue(2)}).asInt(), 0);
    });
}

TEST_F(RegExClassTest, MatchesPositionsAndGroups) {
    run([](Script& s) {
        VynValue re = s.make({str(u"(a)(b)?"), str(u"g")});
        VynValue pos(VVT_VECTOR, VVF_NONE, true);
        // Positions count from the given start, not from the beginning of the text. Starting at 1,
        // the searched part is "abxa", so "ab" is reported at 0 although it stands at index 1 of
        // "xabxa". The lone "a" is the second match.
        EXPECT_EQ(s.ok(re, u"getMatchPositions", {str(u"xabxa"), pos, VynValue(1)}).asUInt(), 2u);
        ASSERT_EQ(pos.asVector()->size(), 2u);
        VynVector* first = (*pos.asVector())[0].asVector();
        EXPECT_EQ((*first)[0].asUInt(), 0u);
        EXPECT_EQ((*first)[1].asUInt(), 2u);

        VynValue groups(VVT_VECTOR, VVF_NONE, true);
        EXPECT_EQ(s.ok(re, u"getSubExpressions", {str(u"ab a"), groups}).asUInt(), 2u);
        ASSERT_EQ(groups.asVector()->size(), 2u);
        // Three entries per match: the whole match, then groups 1 and 2.
        EXPECT_EQ((*groups.asVector())[0].asVector()->size(), 3u);

        EXPECT_EQ(s.ok(re, u"match", {str(u"ab")}).asInt(), 1);
        VynValue last(VVT_VECTOR, VVF_NONE, true);
        // With only a vector, the groups of the preceding match() are returned, so that call has
        // to come first. The result is flat, one dictionary per group, not one vector per match.
        EXPECT_EQ(s.ok(re, u"getSubExpressions", {last}).asUInt(), 3u);
        VynDictionary* g2 = (*last.asVector())[2].asDictionary();
        ASSERT_NE(g2, nullptr);
        EXPECT_EQ(text(g2->find(u"text")->getValue()), u"b");
        EXPECT_EQ(g2->find(u"pos")->getValue().asInt(), 1);
    });
}

TEST_F(RegExClassTest, ReplaceAndStrReplace) {
    run([](Script& s) {
        VynValue re = s.make({str(u"o"), str(u"g")});
        VynValue shared = str(u"foo");
        VynValue other = shared; // both values hold the same string object
        VynValue r = s.ok(re, u"replace", {shared, str(u"0")});
        // replace() returns a new string and leaves its argument alone, while strReplace() below
        // rewrites the string object in place, returns the number of replacements and so changes
        // every value sharing that object. "$&" stands for the matched text.
        EXPECT_EQ(text(r), u"f00");
        EXPECT_EQ(text(shared), u"foo");
        VynValue n = s.ok(re, u"strReplace", {shared, str(u"[$&]")});
        EXPECT_EQ(n.getType(), VVT_UINT);
        EXPECT_EQ(n.asUInt(), 2u);
        EXPECT_EQ(text(shared), u"f[o][o]");
        EXPECT_EQ(text(other), u"f[o][o]");
        // Text and replacement being one string.
        VynValue same = str(u"xox");
        // Only the "o" is replaced, by the original "xox": x + xox + x = "xxoxx". The replacement
        // must not be affected by the rewriting of the text it shares, and the inserted "o" is not
        // matched again, hence the count of 1.
        EXPECT_EQ(s.ok(re, u"strReplace", {same, same}).asUInt(), 1u);
        EXPECT_EQ(text(same), u"xxoxx");

        EXPECT_EQ(s.fails(re, u"replace", {VynValue(), str(u"x")}), u"text is null");
        EXPECT_EQ(s.fails(re, u"replace", {str(u"x"), VynValue()}), u"replacement is null");
        EXPECT_EQ(s.fails(re, u"strReplace", {VynValue(), str(u"x")}), u"text is null");
        EXPECT_EQ(s.fails(re, u"strReplace", {str(u"x"), VynValue()}), u"replacement is null");
    });
}

TEST_F(RegExClassTest, ErrorMessages) {
    run([](Script& s) {
        VynValue re = s.make({str(u"a")});
        struct Case {
            const char16_t* method;
            // A vector and not Args, because an initializer_list does not own its elements and
            // would dangle once push_back() has finished.
            std::vector<VynValue> args;
            const char16_t* error;
        };
        std::vector<Case> cases;
        cases.push_back({u"match", {}, u"too few arguments"});
        cases.push_back({u"match", {str(u"a"), str(u"b")}, u"too many arguments"});
        cases.push_back({u"next", {VynValue(1)}, u"too many arguments"});
        cases.push_back(
            {u"search", {str(u"a"), VynValue(0), VynValue(1), VynValue(2)}, u"too many arguments"});
        cases.push_back({u"OP_CALL",
                         {str(u"a"), VynValue(0), VynValue(1), VynValue(2)},
                         u"too many arguments"});
        cases.push_back({u"RegEx", {str(u"a"), str(u"g"), str(u"x")}, u"too many arguments"});
        cases.push_back({u"getMatches", {str(u"a")}, u"too few arguments"});
        cases.push_back({u"OP_PREF", {VynValue(3)}, u"key expected"});
        cases.push_back({u"OP_PREF", {VynValue()}, u"key expected"});
        // The space at the end of the "invalid key" messages is part of the expected text.
        cases.push_back({u"OP_PREF", {str(u"nope")}, u"nope: invalid key "});
        cases.push_back({u"OP_PSET", {str(u"source"), str(u"b")}, u"source: invalid key "});
        cases.push_back({u"OP_PSET", {str(u"nope"), VynValue(1)}, u"nope: invalid key "});
        cases.push_back({u"OP_PSET",
                         {str(u"global"), str(u"yes")},
                         u"invalid value type string, int expected"});
        cases.push_back({u"getSubExpressions",
                         {VynValue(1)},
                         u"getSubExpressions: Invalid argument, vector expected."});
        cases.push_back({u"getSubExpressions",
                         {str(u"a"), VynValue()},
                         u"getSubExpressions: Invalid argument, vector expected."});
        cases.push_back(
            {u"getMatches", {str(u"a"), VynValue(1)}, u"invalid value type int, vector expected"});
        cases.push_back(
            {u"search", {str(u"a"), str(u"x")}, u"invalid value type string, uint expected"});
        cases.push_back({u"match", {VynValue(2.5)}, u"invalid value type double, string expected"});
        for (Case& c : cases) {
            VynValue result;
            VynVector a;
            for (const VynValue& v : c.args)
                a.push_back(v);
            // The failure message prints the first four characters of the method name, so names in
            // this table need at least four.
            EXPECT_FALSE(s.in.invokeMember(result, re.asObject(), c.method, &a))
                << std::string(c.method, c.method + 4);
            EXPECT_EQ(s.error(), c.error);
        }

        // A method called on something that is not a "RegEx" object.
        VynValue other = s.make({});
        for (VynValue self : {VynValue(5), VynValue(), str(u"a")}) {
            VynValue result;
            VynVector a;
            a.push_back(self);
            a.push_back(str(u"a"));
            EXPECT_FALSE(s.in.invokeFunc(result, s.method(u"match"), &a));
            EXPECT_EQ(s.error(), u"invalid 'this' pointer");
        }
        VynValue result;
        // A null argument list means there is no 'this' at all, which must give the same error as
        // a wrong one.
        EXPECT_FALSE(s.in.invokeFunc(result, s.method(u"next"), nullptr));
        EXPECT_EQ(s.error(), u"invalid 'this' pointer");
    });
}

TEST_F(RegExClassTest, ObjectWithoutEngine) {
    run([](Script& s) {
        VynValue re = s.make({str(u"a")});
        ASSERT_NE(Vyn_RegEx::engineOf(re.asObject()), nullptr);
        // Calling the destructor as a method frees the engine while the object lives on. Matching
        // methods then report nothing found and replace() returns its text unchanged, but property
        // access has no engine state to read or write and is an error.
        s.ok(re, u"dtor");
        EXPECT_EQ(Vyn_RegEx::engineOf(re.asObject()), nullptr);
        EXPECT_EQ(s.ok(re, u"match", {str(u"a")}).asInt(), 0);
        EXPECT_EQ(s.ok(re, u"search", {str(u"a")}).asInt(), 0);
        EXPECT_EQ(s.ok(re, u"next").asInt(), 0);
        VynValue out(VVT_VECTOR, VVF_NONE, true);
        EXPECT_EQ(s.ok(re, u"getMatches", {str(u"a"), out}).asUInt(), 0u);
        EXPECT_EQ(s.ok(re, u"getMatchPositions", {str(u"a"), out}).asUInt(), 0u);
        EXPECT_EQ(s.ok(re, u"getSubExpressions", {out}).asUInt(), 0u);
        EXPECT_EQ(text(s.ok(re, u"getError")), u"");
        EXPECT_EQ(text(s.ok(re, u"replace", {str(u"aa"), str(u"b")})), u"aa");
        EXPECT_EQ(s.fails(re, u"OP_PREF", {str(u"flags")}), u"Object not initialized");
        EXPECT_EQ(s.fails(re, u"OP_PSET", {str(u"pos"), VynValue(1)}), u"Object not initialized");
        // A later compile gives it an engine again.
        EXPECT_EQ(s.ok(re, u"compile", {str(u"b")}).asInt(), 1);
        EXPECT_EQ(s.ok(re, u"match", {str(u"b")}).asInt(), 1);
    });
}

TEST_F(RegExClassTest, CopiesHaveEnginesOfTheirOwn) {
    run([](Script& s) {
        VynValue source = s.make({str(u"a+"), str(u"g")});
        VynObject* src = source.asObject();
        // The copy constructor notifies the class, which gives the copy its own engine.
        VynValue copy(new VynObject(*src));
        ASSERT_NE(Vyn_RegEx::engineOf(copy.asObject()), nullptr);
        EXPECT_NE(Vyn_RegEx::engineOf(copy.asObject()), Vyn_RegEx::engineOf(src));
        EXPECT_EQ(text(s.get(copy, u"flags")), u"g");
        EXPECT_EQ(s.ok(source, u"search", {str(u"xaa")}).asInt(), 1);
        EXPECT_EQ(s.ok(copy, u"search", {str(u"bba")}).asInt(), 1);
        EXPECT_EQ(s.get(source, u"pos").asUInt(), 3u);
        // Both searches end at position 3, so the position alone could not reveal a shared engine;
        // the differing texts do.
        EXPECT_EQ(text(s.get(source, u"text")), u"xaa");
        EXPECT_EQ(text(s.get(copy, u"text")), u"bba");

        // A deep clone copies the members only; it builds its engine when first used.
        VynValue clone(source, true);
        ASSERT_NE(clone.asObject(), src);
        // This read is the clone's first use, so its engine exists before the comparison on the
        // next line.
        EXPECT_EQ(text(s.get(clone, u"source")), u"a+");
        EXPECT_NE(Vyn_RegEx::engineOf(clone.asObject()), Vyn_RegEx::engineOf(src));

        // Deleting the source leaves the copies working.
        source.dispose();
        EXPECT_EQ(s.ok(copy, u"match", {str(u"aa")}).asInt(), 1);
        EXPECT_EQ(s.ok(clone, u"match", {str(u"aa")}).asInt(), 1);
    });
}

// A class derived from "RegEx" has no notify procedure of its own, so its copies start
// with their source's native data pointer; they must still work on an engine of their
// own, and survive their source.
TEST_F(RegExClassTest, CopiesOfDerivedObjects) {
    run([](Script& s) {
        VynClass* base = s.vm.classes().find(u"RegEx")->getValue().asClass();
        VynValue derived(new VynClass(s.vm, VynString(u"MyRegEx"), base));
        derived.asClass()->fixupDataDefs();
        VynValue source(new VynObject(derived.asClass()));
        VynValue r;
        VynVector args;
        args.push_back(str(u"b+"));
        ASSERT_TRUE(s.in.invokeMember(r, source.asObject(), u"RegEx", &args))
            << std::string(s.error().begin(), s.error().end());
        EXPECT_EQ(s.ok(source, u"match", {str(u"bb")}).asInt(), 1);

        VynValue copy(new VynObject(*source.asObject()));
        // Equal pointers show that nothing has separated the two yet. The search that follows is
        // the copy's first use and gives it its own engine.
        EXPECT_EQ(copy.asObject()->getNativeData(), source.asObject()->getNativeData());
        EXPECT_EQ(s.ok(copy, u"search", {str(u"abb")}).asInt(), 1);
        EXPECT_NE(Vyn_RegEx::engineOf(copy.asObject()), Vyn_RegEx::engineOf(source.asObject()));
        // match() leaves the position at the end of its own text.
        EXPECT_EQ(s.get(source, u"pos").asUInt(), 2u);
        EXPECT_EQ(s.get(copy, u"pos").asUInt(), 3u);

        // The source's destructor frees its engine; the copy keeps its own.
        VynValue copy2(new VynObject(*source.asObject()));
        source.dispose();
        EXPECT_EQ(s.ok(copy, u"match", {str(u"b")}).asInt(), 1);
        // A copy left with a pointer to an engine that is gone builds a new one.
        EXPECT_EQ(s.ok(copy2, u"match", {str(u"b")}).asInt(), 1);
    });
}

TEST_F(RegExClassTest, ReadBackObjectGetsAnEngine) {
    run([](Script& s) {
        VynValue re = s.make({});
        VynObject* o = re.asObject();
        VynVector& members = *o->getMemberData();
        // As the module reader leaves it: members filled, then the notification.
        members[static_cast<unsigned>(Vyn_RegEx::_idxPattern)].assign(str(u"c+"));
        members[static_cast<unsigned>(Vyn_RegEx::_idxFlags)].assign(VynValue(1u));
        // False means the object has just been read. The engine is rebuilt from the two members:
        // pattern "c+" and flag bit 1, ignore case, which is why "CC" matches.
        o->getClass()->notifyObjSerialization(o, false);
        EXPECT_EQ(text(s.get(re, u"source")), u"c+");
        EXPECT_EQ(text(s.get(re, u"flags")), u"i");
        EXPECT_EQ(s.ok(re, u"match", {str(u"CC")}).asInt(), 1);
        // The notification before writing changes nothing.
        VynRegEx* engine = Vyn_RegEx::engineOf(o);
        o->getClass()->notifyObjSerialization(o, true);
        EXPECT_EQ(Vyn_RegEx::engineOf(o), engine);
    });
}

TEST_F(RegExClassTest, NotifyWithoutObjectOrMachine) {
    void* data = nullptr;
    // With no object to work on, the procedure must leave the native data slot as it is, here
    // null, for a copy as well as for a deletion without a machine.
    Vyn_RegEx::notifyProc(&vm, nullptr, &data, VONT_COPIED);
    Vyn_RegEx::notifyProc(nullptr, nullptr, &data, VONT_DELETED);
    EXPECT_EQ(data, nullptr);
    // Objects built outside any execution: the natives need one to report to.
    VynClass* cls = vm.classes().find(u"RegEx")->getValue().asClass();
    VynValue re(new VynObject(cls));
    VynVector stack;
    stack.push_back(VynValue());
    stack.push_back(re);
    // The stack pointer stands on the last argument, the object itself, which counts as the one
    // argument passed. The empty value below it is the slot where a native taking one argument
    // puts its result.
    ValPtr sp(stack, 1);
    VynNativeFunction getFlags = cls->funcMembers().find(u"getFlags")->getValue().asNative();
    ASSERT_NE(getFlags, nullptr);
    EXPECT_FALSE(getFlags(&vm, 1, sp));
}

} // namespace
