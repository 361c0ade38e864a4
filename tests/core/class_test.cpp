/*
 * Tests classes, their objects and the storing of objects into typed variables, without a virtual
 * machine. TestLink takes the machine's place: a class receives it at construction, deletions are
 * recorded in it, and conversions come back through its invokeMember() to native functions
 * registered on the class. Members are defined first, then fixupDataDefs() numbers them, and
 * objects are made after that. Classes and objects are reference counted from 0, so the tests
 * mostly keep them in VynValue holders, and the link is declared before those holders so that it
 * outlives them.
 */
#include "vyn/core/class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the machine: records destructor hooks, and while "running" calls an
// object's native member functions the way the interpreter's invokeMember does.
class TestLink : public VynRuntimeLink {
  public:
    VynVirtualMachine* machine() override { return nullptr; }

    void notifyObjDelete(VynObject* obj) override { deleteHooks.push_back(obj); }

    bool invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                      VynVector* args) override {
        // The name is recorded before any check, so a test can tell an attempted call from none at
        // all. With running false the call fails right after, as if no execution were under way.
        invoked.push_back(name);
        if (!running || obj == nullptr || obj->getClass() == nullptr) return false;
        // The null caller limits the lookup to public members of the class and its bases.
        // Conversions are registered with flags 0, which makes them public, so they are found.
        VynDictionaryEntry* e = obj->getClass()->findMember(nullptr, VynString(name), true, false);
        if (e == nullptr || e->getValue().getType() != VVT_CODE) return false;
        // The function slot, then the object as argument 0.
        VynVector stack(2, true);
        // The native function gets sp at its last argument, here slot 1 with the object. It steps
        // back by nargs, which is 1, and leaves its result in slot 0 over the name. sp is passed
        // by reference, so after the call *sp is that result.
        stack[0] = VynValue(VynString(name));
        stack[1] = VynValue(obj);
        ValPtr sp(stack, 1);
        if (args != nullptr && args->size() != 0) return false;
        if (!e->getValue().asNative()(nullptr, 1, sp)) return false;
        result = *sp;
        return true;
    }

    const VynChar* typeNameFromVType(VynValueType type) const override {
        switch (type) {
        case VVT_INT:
            return u"int";
        case VVT_STRING:
            return u"string";
        default:
            return nullptr;
        }
    }

    bool running = false;
    // These pointers may refer to freed objects by the time a test looks at them, so they are for
    // comparing and not for dereferencing.
    std::vector<VynObject*> deleteHooks;
    std::vector<std::u16string> invoked;
};

// A class held by a value, so that the test never frees it by hand.
struct ClassRef {
    // cls has to be declared before hold, because hold is initialised from it. hold takes the
    // count from 0 to 1, and the class is freed when its last holder lets go, which may be an
    // object and not this struct.
    ClassRef(TestLink& link, const VynChar* name, VynClass* base = nullptr)
        : cls(new VynClass(link, VynString(name), base)), hold(cls) {}
    VynClass* operator->() const { return cls; }
    operator VynClass*() const { return cls; }
    VynClass* cls;
    VynValue hold;
};

std::u16string text(const VynValue& v) {
    VynString* s = v.asString();
    return s != nullptr ? std::u16string(s->c_str()) : std::u16string(u"<not a string>");
}

// The class name in UTF-8, for messages.
std::string narrow(const VynClass* c) {
    return c != nullptr && c->getClassName() != nullptr ? std::string(c->getClassName()->a_str())
                                                        : "null";
}

VynValue typedInt(int v) {
    VynValue r(v);
    r.setFlags(VVF_TYPED);
    return r;
}

// A derived class B of A: A has x, y; B has z, plus a static member that takes no index.
class ClassLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(a->addDataMember(u"x", typedInt(1)));
        ASSERT_TRUE(a->addDataMember(u"y", VynValue(VVT_VECTOR, VVF_NONE, true)));
        ASSERT_TRUE(b->addDataMember(u"z", VynValue(VynString(u"zed"))));
        ASSERT_TRUE(b->addStaticDataMember(u"count", VynValue(7)));
        // The base is fixed up before the derived class, whose numbers continue after it: x is 1,
        // y is 2 and z is 3. The static count takes no number.
        a->fixupDataDefs();
        b->fixupDataDefs();
    }

    TestLink link;
    ClassRef a{link, u"A"};
    ClassRef b{link, u"B", a};
};

TEST_F(ClassLayoutTest, IndicesAndSizesFollowTheBaseFirst) {
    // The size counts the instance members including inherited ones, but not slot 0, which holds
    // the class. Indices therefore start at 1 and run up to the size itself, and -1 means that the
    // name has no index in that class.
    EXPECT_EQ(a->getDataSize(), 2);
    EXPECT_EQ(b->getDataSize(), 3);
    EXPECT_EQ(b->getMemberIndex(VynString(u"x")), 1);
    EXPECT_EQ(b->getMemberIndex(VynString(u"y")), 2);
    EXPECT_EQ(b->getMemberIndex(VynString(u"z")), 3);
    EXPECT_EQ(b->getMemberIndex(VynString(u"count")), -1); // static: no index
    EXPECT_EQ(b->getMemberIndex(VynString(u"nothing")), -1);
    EXPECT_EQ(a->getMemberIndex(VynString(u"z")), -1);

    EXPECT_EQ(std::u16string(b->findDataMemberFromIndex(3, false)), u"z");
    EXPECT_EQ(b->findDataMemberFromIndex(1, false), nullptr);
    EXPECT_EQ(std::u16string(b->findDataMemberFromIndex(1, true)), u"x");
    EXPECT_EQ(b->findDataMemberFromIndex(4, true), nullptr);

    VynValue names(b->getDataMemberNames());
    VynVector& n = *names.asVector();
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(text(n[0]), u"this");
    EXPECT_EQ(text(n[1]), u"x");
    EXPECT_EQ(text(n[2]), u"y");
    EXPECT_EQ(text(n[3]), u"z");
}

TEST_F(ClassLayoutTest, ComputeDataSizeRecountsWithoutNumbering) {
    ClassRef c{link, u"C", b};
    // A size of -1 means that it has not been computed yet. computeDataSize() gives B's 3 plus w,
    // so 4, but leaves w without an index until fixupDataDefs() assigns one.
    EXPECT_EQ(c->getDataSize(), -1);
    ASSERT_TRUE(c->addDataMember(u"w"));
    EXPECT_EQ(c->computeDataSize(), 4);
    EXPECT_EQ(c->getMemberIndex(VynString(u"w")), -1); // not numbered before fixup
    c->fixupDataDefs();
    EXPECT_EQ(c->getMemberIndex(VynString(u"w")), 4);
}

TEST_F(ClassLayoutTest, ObjectsGetDeepCopiesOfTheDefaults) {
    // Slot 0 of the defaults is the class itself, and the member with index i sits in slot i. An
    // object's member data has the same layout.
    const VynVector& defaults = b->getDefaultDataMembers();
    ASSERT_EQ(defaults.size(), 4u);
    EXPECT_EQ(defaults[0].asClass(), b.cls);
    EXPECT_EQ(defaults[1].asInt(), 1);
    EXPECT_EQ(defaults[1].getFlags(), VVF_TYPED); // the member's flags travel along
    EXPECT_EQ(text(defaults[3]), u"zed");

    VynValue first(new VynObject(b));
    VynValue second(new VynObject(b));
    VynVector& m1 = *first.asObject()->getMemberData();
    VynVector& m2 = *second.asObject()->getMemberData();
    ASSERT_EQ(m1.size(), 4u);
    EXPECT_EQ(first.asObject()->getClass(), b.cls);
    EXPECT_EQ(m1[1].getFlags(), VVF_TYPED);

    // The vector default is cloned per object, not shared.
    EXPECT_NE(m1[2].asVector(), m2[2].asVector());
    EXPECT_NE(m1[2].asVector(), defaults[2].asVector());
    m1[2].asVector()->push_back(VynValue(5));
    EXPECT_EQ(m2[2].asVector()->size(), 0u);
    EXPECT_EQ(defaults[2].asVector()->size(), 0u);

    // A copy of an object also deep-copies its members.
    VynValue copy(first, true);
    ASSERT_NE(copy.asObject(), first.asObject());
    EXPECT_EQ(copy.asObject()->getMemberData()->operator[](2).asVector()->size(), 1u);
    EXPECT_NE(copy.asObject()->getMemberData()->operator[](2).asVector(), m1[2].asVector());
}

TEST_F(ClassLayoutTest, ReopeningAClassRebuildsItsDefaults) {
    // This call makes the class build its defaults with four slots before it is changed. Without
    // it the test could not show that the later fixup replaces them; a list kept from here would
    // miss the fifth slot.
    EXPECT_EQ(b->getDefaultDataMembers().size(), 4u);
    ASSERT_TRUE(b->addDataMember(u"late", VynValue(9)));
    b->fixupDataDefs();
    const VynVector& defaults = b->getDefaultDataMembers();
    ASSERT_EQ(defaults.size(), 5u);
    EXPECT_EQ(defaults[4].asInt(), 9);
    VynValue obj(new VynObject(b));
    EXPECT_EQ(obj.asObject()->getMemberData()->size(), 5u);
}

TEST_F(ClassLayoutTest, RedefiningAMemberNeedsANewFixup) {
    // Replacing the member drops its number, so lookups by index must not be relied on until the
    // next fixup. z then gets 3 again, and its default is 3.5 instead of the text.
    ASSERT_TRUE(b->defineDataMember(u"z", VynValue(3.5)));
    EXPECT_EQ(b->getMemberIndex(VynString(u"z")), -1);
    b->fixupDataDefs();
    EXPECT_EQ(b->getMemberIndex(VynString(u"z")), 3);
    EXPECT_EQ(b->getDefaultDataMembers()[3].asDouble(), 3.5);
}

TEST(ClassMembers, DefinitionsRefuseClashesAndBadNames) {
    TestLink link;
    ClassRef base{link, u"Base"};
    ClassRef cls{link, u"Derived", base};
    auto fn = [](VynVirtualMachine*, int, ValPtr&) { return true; };
    ASSERT_TRUE(base->addDataMember(u"inherited"));
    ASSERT_TRUE(cls->addDataMember(u"data"));
    ASSERT_TRUE(cls->addStaticDataMember(u"stat", VynValue(1)));
    ASSERT_TRUE(cls->addMethod(u"method", fn, VVF_PRIVATE));
    ASSERT_TRUE(cls->addStaticMethod(u"smethod", fn, 0));

    struct Case {
        const char* what;
        bool expected;
        bool (*run)(VynClass& c, VynNativeFunction fn);
    };
    // The cases run in order on one class, so an accepted definition stays in place for those
    // after it. The add functions refuse a name that the class itself already has, whether data,
    // static or method. The define functions replace a member of the same kind but refuse one of
    // another kind. A member of the base does not clash, because the new one merely hides it.
    const Case cases[] = {
        {"add data over data", false,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(u"data"); }},
        {"add data over method", false,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(u"method"); }},
        {"add data over static", false,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(u"stat"); }},
        {"add data with the base's name", true,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(u"inherited"); }},
        {"add data, null name", false,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(nullptr); }},
        {"add data, empty name", false,
         [](VynClass& c, VynNativeFunction) { return c.addDataMember(u""); }},
        {"define data over data", true,
         [](VynClass& c, VynNativeFunction) { return c.defineDataMember(u"data", VynValue(2)); }},
        {"define data over method", false,
         [](VynClass& c, VynNativeFunction) { return c.defineDataMember(u"method", VynValue(2)); }},
        {"define data over static", false,
         [](VynClass& c, VynNativeFunction) { return c.defineDataMember(u"stat", VynValue(2)); }},
        {"define new data", true,
         [](VynClass& c, VynNativeFunction) { return c.defineDataMember(u"fresh", VynValue()); }},
        {"add static over static", false,
         [](VynClass& c, VynNativeFunction) { return c.addStaticDataMember(u"stat"); }},
        {"define static over static", true,
         [](VynClass& c, VynNativeFunction) {
             return c.defineStaticDataMember(u"stat", VynValue(5));
         }},
        {"define static over data", false,
         [](VynClass& c, VynNativeFunction) {
             return c.defineStaticDataMember(u"data", VynValue(5));
         }},
        {"add method over data", false,
         [](VynClass& c, VynNativeFunction f) { return c.addMethod(u"data", f, 0); }},
        {"add method over method", false,
         [](VynClass& c, VynNativeFunction f) { return c.addMethod(u"smethod", f, 0); }},
        {"add method, null function", false,
         [](VynClass& c, VynNativeFunction) { return c.addMethod(u"other", nullptr, 0); }},
        {"add static method, empty name", false,
         [](VynClass& c, VynNativeFunction f) { return c.addStaticMethod(u"", f, 0); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(*cls, fn), c.expected) << c.what;

    // The static member was overwritten, value and flags.
    VynDictionaryEntry* stat = cls->findOwnMember(VynString(u"stat"), false);
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->getSymbolType(), VST_VARIABLE);
    EXPECT_EQ(stat->getValue().asInt(), 5);

    VynDictionaryEntry* method = cls->findOwnMember(VynString(u"method"), false);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->getSymbolType(), VST_METHOD);
    EXPECT_EQ(method->getValue().getProtection(), VVF_PRIVATE);
    VynDictionaryEntry* smethod = cls->findOwnMember(VynString(u"smethod"), false);
    ASSERT_NE(smethod, nullptr);
    EXPECT_EQ(smethod->getSymbolType(), VST_FUNCTION);
}

TEST(ClassMembers, DataMemberDescriptorsCarryTheMemberFlags) {
    TestLink link;
    ClassRef cls{link, u"K"};
    VynValue def(VynString(u"v"));
    def.setFlags(VVF_TYPED | VVF_PRIVATE);
    ASSERT_TRUE(cls->addDataMember(u"m", def));
    cls->fixupDataDefs();
    // The entry of a data member does not hold the default directly but a vector of two: slot 0 is
    // the index given by the fixup, slot 1 the default value. The flags stand on both the entry's
    // value and the default in slot 1.
    const VynDictionaryEntry* e = cls->dataMembers().find(VynString(u"m"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getSymbolType(), VST_DATAMEMBER);
    EXPECT_EQ(e->getValue().getFlags(), VVF_TYPED | VVF_PRIVATE);
    VynVector* desc = e->getValue().asVector();
    ASSERT_NE(desc, nullptr);
    ASSERT_EQ(desc->size(), 2u);
    EXPECT_EQ((*desc)[0].asInt(), 1);
    EXPECT_EQ((*desc)[1].getFlags(), VVF_TYPED | VVF_PRIVATE);
    EXPECT_EQ(text((*desc)[1]), u"v");
}

// A: private pa, protected qa, data member da without protection, method ma without
// protection, protected method mp. B derives from A; C derives from A and hides ma with a
// private data member; Other is unrelated.
class ClassLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto fn = [](VynVirtualMachine*, int, ValPtr&) { return true; };
        VynValue priv;
        priv.setProtection(VVF_PRIVATE);
        VynValue prot;
        prot.setProtection(VVF_PROTECTED);
        ASSERT_TRUE(a->addDataMember(u"pa", priv));
        ASSERT_TRUE(a->addDataMember(u"qa", prot));
        ASSERT_TRUE(a->addDataMember(u"da"));
        ASSERT_TRUE(a->addMethod(u"ma", fn, 0));
        ASSERT_TRUE(a->addMethod(u"mp", fn, VVF_PROTECTED));
        ASSERT_TRUE(b->addDataMember(u"zb"));
        ASSERT_TRUE(c->addDataMember(u"ma", priv));
        a->fixupDataDefs();
        b->fixupDataDefs();
        c->fixupDataDefs();
    }

    TestLink link;
    ClassRef a{link, u"A"};
    ClassRef b{link, u"B", a};
    ClassRef c{link, u"C", a};
    ClassRef other{link, u"Other"};
};

TEST_F(ClassLookupTest, ProtectionAndHiding) {
    // caller is the class on whose behalf the search is made, or null for code outside any class.
    // searchBase lets the search go on into the bases, and publicOnly refuses a member that is not
    // public even to its own class.
    struct Case {
        VynClass* searched;
        VynClass* caller;
        const VynChar* member;
        bool searchBase;
        bool publicOnly;
        VynClass* foundIn; // null: not found
    };
    // Access is judged by the class that owns the member, not by the one searched. So pa is found
    // through B when A asks, but not when B asks, although B inherits it. A name that is found but
    // not allowed ends the search: C's private ma gives null from outside, and A's public ma is
    // not tried.
    const Case cases[] = {
        // Private: only from the class itself.
        {a, a, u"pa", false, false, a},
        {b, b, u"pa", true, false, nullptr},
        {a, nullptr, u"pa", false, false, nullptr},
        {b, a, u"pa", true, false, a},
        // Protected: from the class and from related classes.
        {a, b, u"qa", false, false, a},
        {b, b, u"qa", true, false, a},
        {b, b, u"qa", false, false, nullptr}, // not in B itself
        {b, other, u"qa", true, false, nullptr},
        {a, a, u"qa", false, true, nullptr}, // publicOnly
        {b, b, u"mp", true, false, a},
        {b, nullptr, u"mp", true, false, nullptr},
        // Default levels: data protected, methods public.
        {a, nullptr, u"da", false, false, nullptr},
        {a, a, u"da", false, false, a},
        {a, nullptr, u"ma", false, false, a},
        {b, other, u"ma", true, false, a},
        {a, a, u"ma", false, true, a},
        // C's private ma hides A's public one, even from outside.
        {c, nullptr, u"ma", true, false, nullptr},
        {c, c, u"ma", true, false, c},
        {c, b, u"ma", true, false, nullptr},
        {c, nullptr, u"absent", true, false, nullptr},
    };
    for (const Case& t : cases) {
        VynDictionaryEntry* e =
            t.searched->findMember(t.caller, VynString(t.member), t.searchBase, t.publicOnly);
        const VynClass* owner = e != nullptr ? e->getDictionary()->getOwnerClass() : nullptr;
        EXPECT_EQ(owner, t.foundIn) << "member " << std::string(VynString(t.member).a_str())
                                    << " in " << narrow(t.searched) << " from " << narrow(t.caller);
    }
}

TEST_F(ClassLookupTest, OwnLookupAndLookupByLevel) {
    // findOwnMember() asks on behalf of the class itself, and true adds its bases. B therefore
    // gets A's protected qa but not its private pa.
    EXPECT_NE(a->findOwnMember(VynString(u"pa"), false), nullptr);
    EXPECT_EQ(b->findOwnMember(VynString(u"pa"), true), nullptr);
    EXPECT_NE(b->findOwnMember(VynString(u"qa"), true), nullptr);

    // Level 0x20 accepts any member; a higher level looks past a member below it.
    VynDictionaryEntry* anyMa = c->findMemberPL(VVF_PRIVATE, VynString(u"ma"), true);
    ASSERT_NE(anyMa, nullptr);
    EXPECT_EQ(anyMa->getDictionary()->getOwnerClass(), c.cls);
    // findMember() would stop at C's private ma. This lookup passes over it and reaches A's public
    // one, provided that the bases are searched.
    VynDictionaryEntry* publicMa = c->findMemberPL(VVF_PUBLIC, VynString(u"ma"), true);
    ASSERT_NE(publicMa, nullptr);
    EXPECT_EQ(publicMa->getDictionary()->getOwnerClass(), a.cls);
    EXPECT_EQ(c->findMemberPL(VVF_PUBLIC, VynString(u"ma"), false), nullptr);
    EXPECT_EQ(b->findMemberPL(VVF_PRIVATE, VynString(u"pa"), false), nullptr);
}

TEST_F(ClassLookupTest, SubtypesAndBases) {
    ClassRef unnamed{link, u""};
    struct Case {
        VynClass* cls;
        VynClass* of;
        bool expected;
    };
    const Case byClass[] = {
        {b, a, true}, {a, b, false},     {a, a, true},
        {b, b, true}, {b, other, false}, {b, nullptr, false},
    };
    for (const Case& t : byClass)
        EXPECT_EQ(t.cls->isSubtypeOf(t.of), t.expected);

    EXPECT_TRUE(b->isSubtypeOf(VynString(u"A")));
    EXPECT_TRUE(b->isSubtypeOf(VynString(u"B")));
    EXPECT_FALSE(a->isSubtypeOf(VynString(u"B")));
    EXPECT_FALSE(b->isSubtypeOf(VynString(u"a"))); // ordinal, case-sensitive
    // An empty name is stored as no name at all. The class therefore does not match the empty text
    // either, and its name can still be set once further down.
    EXPECT_EQ(unnamed->getClassName(), nullptr);
    EXPECT_FALSE(unnamed->isSubtypeOf(VynString(u"")));

    // A base is set once, never circularly.
    EXPECT_FALSE(b->setBaseClass(other));
    EXPECT_TRUE(other->setBaseClass(nullptr));
    EXPECT_FALSE(a->setBaseClass(b)); // would make A derive from itself
    EXPECT_FALSE(a->setBaseClass(a));
    EXPECT_TRUE(a->setBaseClass(other));
    EXPECT_EQ(a->getBaseClass(), other.cls);
    EXPECT_TRUE(b->isSubtypeOf(other));

    EXPECT_FALSE(a->setClassName(VynString(u"Again")));
    EXPECT_FALSE(unnamed->setClassName(VynString(u"")));
    EXPECT_TRUE(unnamed->setClassName(VynString(u"Named")));
    EXPECT_EQ(std::u16string(unnamed->nameText()), u"Named");
}

// --- notifications and lifetime -------------------------------------------------------

struct NotifyEvent {
    VynObject* obj;
    // The address of the object's slot for native data, followed by the value found there before
    // the recorder changed it. Both may outlive what they point to, so the tests just compare
    // them.
    void** nativeData;
    void* nativeValue;
    _VynObjectNotifyType what;
};

// The notify function is a plain function without a context argument of its own, so it shares its
// state with the test through these globals. The test resets them before it makes any object.
std::vector<NotifyEvent> gEvents;
TestLink* gEventLink = nullptr;
int gPayloadsAlive = 0;

// Gives each created or copied object a payload of its own and frees it on deletion,
// the way a native class keeps an engine per object.
void notifyRecorder(VynVirtualMachine*, VynObject* obj, void** nativeData,
                    _VynObjectNotifyType what) {
    if (what == VONT_DELETED) {
        // The machine's destructor hook ran first.
        EXPECT_FALSE(gEventLink->deleteHooks.empty());
        if (!gEventLink->deleteHooks.empty()) {
            EXPECT_EQ(gEventLink->deleteHooks.back(), obj);
        }
        // Copies of the dying object made by a hook must not free it again.
        VynValue temp(obj);
        VynValue another(temp);
    }
    // The event is recorded before the payload changes, so nativeValue is what the slot held on
    // entry: the original's pointer for a copy, or the payload about to be freed for a deletion.
    gEvents.push_back({obj, nativeData, *nativeData, what});
    // On a copy the slot still holds the original's payload. It is replaced but not freed, since
    // the original goes on using it; if it were kept, the same int would be freed twice when both
    // objects go.
    if (what == VONT_CREATED || what == VONT_COPIED) {
        *nativeData = new int(42);
        ++gPayloadsAlive;
    } else if (what == VONT_DELETED && *nativeData != nullptr) {
        delete static_cast<int*>(*nativeData);
        *nativeData = nullptr;
        --gPayloadsAlive;
    }
}

TEST(ClassNotify, EachLifeEventReachesTheNativeClass) {
    TestLink link;
    gEvents.clear();
    gEventLink = &link;
    gPayloadsAlive = 0;
    {
        // The inner block ends the lives of the copy and the class while gEventLink still points
        // at link, because the recorder reads it on each deletion.
        ClassRef cls{link, u"Native"};
        cls->addDataMember(u"v", VynValue(1));
        cls->fixupDataDefs();
        cls->setNotifyProc(notifyRecorder);
        EXPECT_EQ(cls->getNotifyProc(), &notifyRecorder);

        VynObject* obj = new VynObject(cls);
        VynValue hold(obj);
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].what, VONT_CREATED);
        EXPECT_EQ(gEvents[0].obj, obj);
        void* payload = obj->getNativeData();
        ASSERT_NE(payload, nullptr);

        VynObject* copy = new VynObject(*obj);
        VynValue holdCopy(copy);
        ASSERT_EQ(gEvents.size(), 2u);
        EXPECT_EQ(gEvents[1].what, VONT_COPIED);
        EXPECT_EQ(gEvents[1].nativeValue, payload); // the copy starts with the shared pointer
        EXPECT_NE(copy->getNativeData(), payload);

        VynValue cloned(obj->clone()); // no notification, no native data
        EXPECT_EQ(gEvents.size(), 2u);
        EXPECT_EQ(cloned.asObject()->getNativeData(), nullptr);

        cls->notifyObjSerialization(obj, true);
        cls->notifyObjSerialization(obj, false);
        ASSERT_EQ(gEvents.size(), 4u);
        EXPECT_EQ(gEvents[2].what, VONT_WRITING);
        EXPECT_EQ(gEvents[3].what, VONT_READ);

        void** slot = gEvents[0].nativeData;
        EXPECT_EQ(gEvents[2].nativeData, slot);
        EXPECT_NE(gEvents[1].nativeData, slot); // the copy's own slot
        gEvents.clear();
        // hold is the sole owner, so this takes the count to 0. obj and payload dangle from here
        // on and may just be compared.
        hold.dispose(); // destroys obj
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].what, VONT_DELETED);
        EXPECT_EQ(gEvents[0].obj, obj);
        EXPECT_EQ(gEvents[0].nativeData, slot);
        EXPECT_EQ(gEvents[0].nativeValue, payload);
        ASSERT_EQ(link.deleteHooks.size(), 1u);
        EXPECT_EQ(link.deleteHooks[0], obj);
        // The clone has no payload; its deletion is still notified with a null one.
        cloned.dispose();
        ASSERT_EQ(gEvents.size(), 2u);
        EXPECT_EQ(gEvents[1].nativeValue, nullptr);
    }
    EXPECT_EQ(gPayloadsAlive, 0);
    gEventLink = nullptr;
}

TEST(ClassNotify, ObjectsWithoutClassNotifyNobody) {
    TestLink link;
    {
        VynValue obj(new VynObject(nullptr));
        EXPECT_EQ(obj.asObject()->getClass(), nullptr);
        EXPECT_EQ(obj.asObject()->getMemberData(), nullptr);
    }
    EXPECT_TRUE(link.deleteHooks.empty());
}

TEST(ClassLifetime, CountsAreBalanced) {
    TestLink link;
    VynClass* cls = new VynClass(link, VynString(u"Counted"), nullptr);
    VynValue holdClass(cls);
    cls->addDataMember(u"v");
    cls->fixupDataDefs();
    // The one count is holdClass. Slot 0 of the defaults refers to the class too, but without
    // counting it; if it did count, the class would own itself and never be freed.
    EXPECT_EQ(cls->getRefCnt(), 1);
    (void)cls->getDefaultDataMembers();
    EXPECT_EQ(cls->getRefCnt(), 1); // the defaults do not keep their own class alive
    {
        VynValue o1(new VynObject(cls));
        VynValue o2(new VynObject(cls));
        EXPECT_EQ(o1.asObject()->getRefCnt(), 1);
        EXPECT_EQ(cls->getRefCnt(), 3); // each object's member data counts the class
    }
    EXPECT_EQ(cls->getRefCnt(), 1);

    // An object outliving every other owner of its class keeps the class alive.
    VynValue orphan(new VynObject(cls));
    // After this the object's slot 0 has the last count on the class, so cls stays valid until
    // orphan is disposed.
    holdClass.dispose();
    EXPECT_EQ(orphan.asObject()->getClass(), cls);
    EXPECT_EQ(std::u16string(orphan.asObject()->getClass()->nameText()), u"Counted");
    orphan.dispose(); // frees the object, then the class (checked by the sanitizer)
}

TEST(ClassLifetime, AnObjectHoldingItselfClonesIntoTheSameShape) {
    TestLink link;
    ClassRef cls{link, u"Node"};
    cls->addDataMember(u"next");
    cls->fixupDataDefs();
    VynObject* obj = new VynObject(cls);
    VynValue hold(obj);
    (*obj->getMemberData())[1] = hold; // a counted cycle, broken below
    // obj holds itself in slot 1, so a copy that simply followed the references would never end.
    // clone() has to recognise an object that is already being copied and use its twin, which is
    // why the twin must point at itself and not back at obj.
    VynValue copy(obj->clone());
    VynObject* twin = copy.asObject();
    ASSERT_NE(twin, obj);
    // Both slots are then disposed by hand, because in such a cycle the object keeps its own count
    // above 0 and would not be freed when its holder goes.
    EXPECT_EQ((*twin->getMemberData())[1].asObject(), twin);
    (*obj->getMemberData())[1].dispose();
    (*twin->getMemberData())[1].dispose();
}

// --- storing objects into typed values ------------------------------------------------

VynClass* gConversionTarget = nullptr;

// Conversions of class Convertible: "int" gives 42, "Target" a new Target object.
bool convertToInt(VynVirtualMachine*, int nargs, ValPtr& sp) {
    // Moves from the last argument back to the function slot, where the caller looks for the
    // result.
    sp -= nargs;
    *sp = VynValue(42);
    return true;
}

bool convertToTarget(VynVirtualMachine*, int nargs, ValPtr& sp) {
    sp -= nargs;
    *sp = VynValue(new VynObject(gConversionTarget));
    return true;
}

// A conversion to Target that answers another object needing the same conversion.
bool convertToSelf(VynVirtualMachine*, int nargs, ValPtr& sp) {
    // The class has to be read before sp moves, because the object to convert is the argument at
    // the current position.
    VynClass* cls = (*sp).asObject()->getClass();
    sp -= nargs;
    *sp = VynValue(new VynObject(cls));
    return true;
}

class SafeAssignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The conversion functions are plain functions as well, so the class they create objects
        // of reaches them through this global. TearDown clears it before the fixture's classes are
        // destroyed.
        gConversionTarget = target;
        ASSERT_TRUE(convertible->addMethod(u"int", convertToInt, 0));
        ASSERT_TRUE(convertible->addMethod(u"Target", convertToTarget, 0));
        ASSERT_TRUE(looping->addMethod(u"Target", convertToSelf, 0));
        for (VynClass* c : {base.cls, derived.cls, target.cls, convertible.cls, looping.cls})
            c->fixupDataDefs();
    }
    void TearDown() override { gConversionTarget = nullptr; }

    // A typed strong object variable declared with cls (null: no class yet).
    static VynValue strongOf(VynClass* cls) {
        // Builds the descriptor of a strong object value, where slot 1 is the declared class or
        // stays empty. The cast selects the constructor that takes a counted object together with
        // a type, so the value becomes VVT_STRONGOBJECT and not a vector.
        VynVector* desc = new VynVector(2, true);
        if (cls != nullptr) (*desc)[1] = VynValue(cls);
        return VynValue(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT);
    }
    static VynObject* heldObject(const VynValue& v) { return v.asObject(); }

    TestLink link;
    ClassRef base{link, u"Base"};
    ClassRef derived{link, u"Derived", base};
    ClassRef target{link, u"Target"};
    ClassRef convertible{link, u"Convertible"};
    ClassRef looping{link, u"Looping"};
};

TEST_F(SafeAssignTest, StrongTargetsTakeObjectsOfTheirClassOrDerived) {
    struct Case {
        VynClass* declared;
        VynClass* objectClass;
        bool running;
        bool stored;
        VynClass* heldClass; // class of the object the variable holds afterwards
    };
    // An object goes in as it is when its class is the declared one or derived from it. Otherwise
    // the member function named after the declared class is called, which needs running to be
    // true. For Looping that call gives another Looping, which would need the same call again, so
    // the assignment has to give up and leave the variable empty.
    const Case cases[] = {
        {base, derived, false, true, derived},        {base, base, false, true, base},
        {derived, base, false, false, nullptr},       // a base is not a derived
        {target, base, true, false, nullptr},         // unrelated, no conversion
        {target, convertible, false, false, nullptr}, // conversion needs an execution
        {target, convertible, true, true, target},    // via member function "Target"
        {target, looping, true, false, nullptr},      // endless conversion chain refused
    };
    for (const Case& t : cases) {
        link.running = t.running;
        VynValue variable = strongOf(t.declared);
        VynObject* obj = new VynObject(t.objectClass);
        VynValue src(obj);
        EXPECT_EQ(obj->safeAssignToValue(variable), t.stored)
            << narrow(t.objectClass) << " into " << narrow(t.declared);
        VynObject* held = heldObject(variable);
        EXPECT_EQ(held != nullptr ? held->getClass() : nullptr, t.heldClass);
        EXPECT_EQ(variable.getStrongObjDesc()->operator[](1).asClass(), t.declared);
        // Without a conversion the variable must hold the very same object, not a copy of it.
        if (t.stored && t.heldClass == t.objectClass) {
            EXPECT_EQ(held, obj);
        }
    }
}

TEST_F(SafeAssignTest, StrongTargetsWithoutDeclaredClassAdoptTheObjects) {
    // With no class declared, the stored object decides it: its own class, Derived, is entered in
    // slot 1. A value without a descriptor gets one in the process.
    VynValue bare(VVT_STRONGOBJECT, VVF_NONE); // no descriptor at all
    VynValue obj(new VynObject(derived));
    ASSERT_TRUE(obj.asObject()->safeAssignToValue(bare));
    ASSERT_NE(bare.getStrongObjDesc(), nullptr);
    EXPECT_TRUE(bare.isTyped());
    EXPECT_EQ((*bare.getStrongObjDesc())[1].asClass(), derived.cls);
    EXPECT_EQ(heldObject(bare), obj.asObject());

    VynValue classless = strongOf(nullptr);
    ASSERT_TRUE(obj.asObject()->safeAssignToValue(classless));
    EXPECT_EQ((*classless.getStrongObjDesc())[1].asClass(), derived.cls);
    // The three counts belong to obj, bare and classless.
    EXPECT_EQ(obj.asObject()->getRefCnt(), 3);
}

TEST_F(SafeAssignTest, OtherTargetsConvertThroughMemberFunctions) {
    VynValue obj(new VynObject(convertible));
    VynValue plainObj(new VynObject(base));

    VynValue objectVar(VVT_OBJECT, VVF_TYPED);
    EXPECT_TRUE(plainObj.asObject()->safeAssignToValue(objectVar));
    EXPECT_EQ(objectVar.asObject(), plainObj.asObject());
    EXPECT_TRUE(objectVar.isTyped());

    VynValue intVar = typedInt(0);
    // Without an execution the conversion cannot be called, and the variable must keep its 0. Once
    // running is true, the link names the type "int", Convertible has a member function of that
    // name, and its 42 is stored.
    link.running = false;
    EXPECT_FALSE(obj.asObject()->safeAssignToValue(intVar));
    EXPECT_EQ(intVar.asInt(), 0);
    link.running = true;
    EXPECT_TRUE(obj.asObject()->safeAssignToValue(intVar));
    EXPECT_EQ(intVar.getType(), VVT_INT);
    EXPECT_EQ(intVar.asInt(), 42);

    // A type with a name but no such member function; a type without a name.
    VynValue stringVar(VVT_STRING, VVF_TYPED);
    EXPECT_FALSE(obj.asObject()->safeAssignToValue(stringVar));
    VynValue vectorVar(VVT_VECTOR, VVF_TYPED);
    // The list still has the names from the attempts above. It is cleared so that an empty list
    // proves that no call was tried for a type without a name.
    link.invoked.clear();
    EXPECT_FALSE(obj.asObject()->safeAssignToValue(vectorVar));
    EXPECT_TRUE(link.invoked.empty());

    // Through the typed store of values.
    VynValue intVar2 = typedInt(1);
    EXPECT_TRUE(intVar2.assign(obj));
    EXPECT_EQ(intVar2.asInt(), 42);
}

TEST_F(SafeAssignTest, UnownedObjectsAreNeitherLeakedNorFreed) {
    link.running = true;
    {
        // A new object has a count of 0, and the assignment must leave exactly one behind, the
        // variable's. If it takes a count of its own on the way, giving that back must not free
        // the object.
        VynObject* obj = new VynObject(derived);
        VynValue variable = strongOf(base);
        ASSERT_TRUE(obj->safeAssignToValue(variable));
        EXPECT_EQ(obj->getRefCnt(), 1); // owned by the variable alone
    } // the variable frees it (a leak would show under the sanitizer)

    VynObject* refused = new VynObject(base);
    VynValue variable = strongOf(target);
    EXPECT_FALSE(refused->safeAssignToValue(variable));
    EXPECT_EQ(refused->getRefCnt(), 0); // still alive, still the caller's
    delete refused;

    VynObject* noClass = new VynObject(nullptr);
    EXPECT_FALSE(noClass->safeAssignToValue(variable));
    delete noClass;
}

} // namespace
