/*
 * Checks what a virtual machine guarantees to its host while no script is running: ownership of
 * printers and classes, initial state, replaceable input and hooks, its tables, type names and the
 * destruction of objects. The tests change a machine through its registration calls and read the
 * effect back from predefines(), symbols() or classes(). Order matters there, because an existing
 * definition is not replaced by a later native registration, and a registered class can take
 * precedence over a built-in type name. The object tests count callbacks in globals, which can
 * still be read after the machine is gone.
 */
#include "vyn/host/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Counts its outputs and its destruction.
class CountingPrinter : public IVynPrinter {
  public:
    explicit CountingPrinter(int* destroyed) : _destroyed(destroyed) {}
    ~CountingPrinter() override { ++*_destroyed; }
    // The format is ignored and the running count is returned, so the count shows how many outputs
    // reached this object.
    int operator()(const VynChar*, va_list) override { return ++outputs; }
    int outputs = 0;

  private:
    // The counter belongs to the test, because a member could not be read once the printer is
    // destroyed.
    int* _destroyed;
};

// nativeA and nativeB behave alike; the tests tell them apart by address to see which registration
// was kept.
bool nativeA(VynVirtualMachine*, int, ValPtr&) {
    return true;
}
bool nativeB(VynVirtualMachine*, int, ValPtr&) {
    return true;
}

TEST(MachinePrinter, TheMachineDeletesOnlyItsOwnPrinter) {
    int destroyed = 0;
    CountingPrinter* host = new CountingPrinter(&destroyed);
    {
        // The inner scope ends the machine while the host's printer is still alive, so a deletion
        // by the machine would show up in destroyed.
        VynVirtualMachine vm(host);
        EXPECT_EQ(&vm.printer(), host);
        vm.printer().print(u"%d", 1);
        EXPECT_EQ(host->outputs, 1);
    }
    // A printer passed in remains the host's property: it has to outlive the machine, and the host
    // deletes it.
    EXPECT_EQ(destroyed, 0);
    delete host;
    EXPECT_EQ(destroyed, 1);

    // Without a printer the machine makes a silent one and deletes it itself (a leak
    // would show under the sanitizer).
    VynVirtualMachine silent(nullptr);
    EXPECT_NE(dynamic_cast<VynDummyPrinter*>(&silent.printer()), nullptr);
    // The dummy answers 0 rather than the seven characters of the text, so a caller cannot use the
    // result to learn the formatted length.
    EXPECT_EQ(silent.printer().print(u"%s", u"nothing"), 0);
}

TEST(MachineState, AFreshMachineStartsEmptyAndIdle) {
    VynVirtualMachine vm;
    EXPECT_EQ(vm.interpreter(), nullptr);
    EXPECT_EQ(vm.getResult().getType(), VVT_NULL);
    EXPECT_EQ(vm.cmdargc(), 0);
    EXPECT_EQ(vm.cmdargv(), nullptr);
    EXPECT_EQ(vm.getCurrentLine(), -1);
    EXPECT_EQ(vm.getCurrentSource().length(), 0u);
    EXPECT_FALSE(vm.getGenerateLineInfo());
    EXPECT_FALSE(vm.getGenerateLocalVarInfo());
    EXPECT_FALSE(vm.isInDbg());
    EXPECT_EQ(vm.predefines().count(), 0u);
    EXPECT_EQ(vm.modules().count(), 0u);
    EXPECT_EQ(vm.machine(), &vm);

    vm.setGenerateLineInfo(true);
    vm.setGenerateLocalVarInfo(true);
    EXPECT_TRUE(vm.getGenerateLineInfo());
    EXPECT_TRUE(vm.getGenerateLocalVarInfo());
    // cmdargc() returns a reference, so the assignment writes into the machine itself.
    vm.cmdargc() = 3;
    EXPECT_EQ(vm.cmdargc(), 3);

    // Outside an execution nothing can be called back.
    VynValue result(5);
    // The result starts at 5 so that a refused call can be seen to leave it alone; a caller must
    // check the returned bool, not the value.
    EXPECT_FALSE(vm.invoke(result, u"main", nullptr));
    EXPECT_FALSE(vm.invokeMember(result, nullptr, u"m", nullptr));
    EXPECT_FALSE(vm.invokeStatic(result, nullptr, u"s", nullptr));
    EXPECT_EQ(result.asInt(), 5);
}

TEST(MachineState, NullInputRestoresStandardInput) {
    VynVirtualMachine vm;
    IVynInput* standard = vm.getCurrentInput();
    auto* stdinReader = dynamic_cast<VynFileStreamInput*>(standard);
    // The cast proves the default input is a stream reader, which gives access to stream() for the
    // comparison with stdin.
    ASSERT_NE(stdinReader, nullptr);
    EXPECT_EQ(stdinReader->stream(), stdin);

    VynWinMsgInput host(nullptr);
    EXPECT_EQ(vm.setCurrentInput(&host), standard);
    EXPECT_EQ(vm.getCurrentInput(), &host);
    // Null brings back the same reader object, not a new one. It also detaches host, which was
    // declared after the machine and is therefore destroyed before it.
    EXPECT_EQ(vm.setCurrentInput(nullptr), &host);
    EXPECT_EQ(vm.getCurrentInput(), standard);
}

TEST(MachineHooks, SettersAnswerThePreviousHook) {
    VynVirtualMachine vm;
    // Lambdas without captures convert to plain function pointers. The casts below force that
    // conversion, so that the stored hook and the lambda can be compared as pointers.
    auto line1 = [](VynVirtualMachine*, const char*, int32_t) { return false; };
    auto line2 = [](VynVirtualMachine*, const char*, int32_t) { return true; };
    auto poll1 = [](VynVirtualMachine*) { return false; };
    auto poll2 = [](VynVirtualMachine*) { return true; };
    EXPECT_EQ(vm.setLineChangedProc(line1), nullptr);
    EXPECT_EQ(vm.setLineChangedProc(line2), static_cast<VynLineChangedProc>(line1));
    EXPECT_EQ(vm.setBreakRequestProc(poll1), nullptr);
    EXPECT_EQ(vm.setBreakRequestProc(poll2), static_cast<VynBreakRequestProc>(poll1));
    // Null removes the hook but still answers the one it replaces, which lets a host save and
    // restore hooks with the same call.
    EXPECT_EQ(vm.setBreakRequestProc(nullptr), static_cast<VynBreakRequestProc>(poll2));
    // The wait hook has its own slot: it is still null after three changes to the break request
    // hook, although both accept the same function.
    EXPECT_EQ(vm.setDbgWaitProc(poll2), nullptr);
    EXPECT_EQ(vm.getDbgWaitProc(), static_cast<VynDbgWaitProc>(poll2));

    const VynUINT ids[] = {VynVirtualMachine::getBreakRequestMsg(),
                           VynVirtualMachine::getDbgWaitMsg(),
                           VynVirtualMachine::getLineChangedMsg()};
    for (VynUINT id : ids)
        EXPECT_GE(id, kVynFirstRegisteredMsg);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    // Asking again must give the same number, because sender and receiver obtain the identifier
    // separately. The next line does the same through the registered name.
    EXPECT_EQ(VynVirtualMachine::getDbgWaitMsg(), ids[1]);
    EXPECT_EQ(RegisterWindowMessageW(u"VynLineChangedMsg"), ids[2]);
}

TEST(MachinePredefines, AddReplaceAndRemove) {
    VynVirtualMachine vm;
    vm.addPredefinedSymbol(u"DEBUG", u"1");
    vm.addPredefinedSymbol(u"DEBUG", u"2");
    vm.addPredefinedSymbol(u"BARE", nullptr);
    vm.addPredefinedSymbol(nullptr, u"ignored");
    // Four calls leave two entries: the second DEBUG replaces the value of the first, BARE is
    // stored without a value, and the null name is dropped.
    ASSERT_EQ(vm.predefines().count(), 2u);

    const VynDictionaryEntry* debug = vm.predefines().find(VynString(u"DEBUG"));
    ASSERT_NE(debug, nullptr);
    ASSERT_EQ(debug->getValue().getType(), VVT_STRING);
    EXPECT_EQ(*debug->getValue().asString(), VynString(u"2"));
    const VynDictionaryEntry* bare = vm.predefines().find(VynString(u"BARE"));
    ASSERT_NE(bare, nullptr);
    // A symbol without a value is present with type VVT_NULL, so find() returning null and a null
    // value mean different things.
    EXPECT_EQ(bare->getValue().getType(), VVT_NULL);

    // A bare symbol can receive a value later, and a valued one can lose it.
    vm.addPredefinedSymbol(u"BARE", u"x");
    // The value changes inside the existing entry, so the pointer obtained before the call still
    // shows the current state.
    EXPECT_EQ(bare->getValue().getType(), VVT_STRING);
    vm.addPredefinedSymbol(u"DEBUG", nullptr);
    EXPECT_EQ(debug->getValue().getType(), VVT_NULL);

    EXPECT_FALSE(vm.removePredefinedSymbol(u"ABSENT"));
    EXPECT_FALSE(vm.removePredefinedSymbol(nullptr));
    // Removal reports whether something was removed, so the second attempt on the same name
    // answers false. The debug pointer is not used from here on.
    EXPECT_TRUE(vm.removePredefinedSymbol(u"DEBUG"));
    EXPECT_FALSE(vm.removePredefinedSymbol(u"DEBUG"));
    EXPECT_EQ(vm.predefines().count(), 1u);

    // A value may share the table; it stays part of the machine.
    { VynValue shared(&vm.predefines()); }
    // The value has died at its closing brace, so this count shows that releasing it did not take
    // the table along.
    EXPECT_EQ(vm.predefines().count(), 1u);
}

TEST(MachineRegistration, NativeFunctionsAreNeverRedefined) {
    VynVirtualMachine vm;
    // The table is compared with its starting size and not with zero, since a machine brings
    // library functions of its own.
    const unsigned before = vm.symbols().count();
    struct Refusal {
        const VynChar* name;
        VynNativeFunction fn;
    };
    // A null name, an empty name and a null function are refused, and must not leave an entry
    // behind.
    const Refusal refusals[] = {{nullptr, nativeA}, {u"", nativeA}, {u"noFunction", nullptr}};
    for (const Refusal& r : refusals)
        EXPECT_FALSE(vm.registerNativeFunction(r.name, r.fn));
    EXPECT_EQ(vm.symbols().count(), before);

    EXPECT_TRUE(vm.registerNativeFunction(u"hostFn", nativeA));
    // The first definition wins; the pointer check below would reveal nativeB if the refusal had
    // come after the store.
    EXPECT_FALSE(vm.registerNativeFunction(u"hostFn", nativeB));
    const VynDictionaryEntry* e = vm.symbols().find(VynString(u"hostFn"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getSymbolType(), VST_FUNCTION);
    EXPECT_EQ(e->getValue().asNative(), &nativeA);

    // A name only looked up so far is still free.
    vm.symbols()[VynString(u"lookedUp")];
    // The index operator inserts an entry for a name it does not find, so mere presence in the
    // table must not count as a definition.
    EXPECT_TRUE(vm.registerNativeFunction(u"lookedUp", nativeB));
    // A global variable is a definition too.
    VynDictionaryEntry* var = vm.symbols()[VynString(u"global")];
    // The value is left null, so the symbol type alone marks the name as taken.
    var->setSymbolType(VST_VARIABLE);
    EXPECT_FALSE(vm.registerNativeFunction(u"global", nativeA));
    EXPECT_EQ(var->getValue().getType(), VVT_NULL);
}

TEST(MachineRegistration, NativeClassesAreNamedMarkedAndCounted) {
    VynVirtualMachine vm;
    VynClass* unnamed = new VynClass(vm);
    ASSERT_TRUE(vm.registerNativeClass(u"Point", unnamed));
    EXPECT_EQ(std::u16string(unnamed->nameText()), u"Point");
    EXPECT_TRUE(unnamed->getIsNative());
    // This one reference belongs to the class table, which is why the test never deletes the
    // class.
    EXPECT_EQ(unnamed->getRefCnt(), 1);
    const VynDictionaryEntry* e = vm.classes().find(VynString(u"Point"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getSymbolType(), VST_CLASS);
    EXPECT_EQ(e->getValue().asClass(), unnamed);
    EXPECT_EQ(&unnamed->getVM(), &vm);

    VynClass* named = new VynClass(vm, VynString(u"Inner"), nullptr);
    // The holder keeps the class alive through the refused registrations. It also accounts for the
    // final count of 2: one reference here and one in the class table.
    VynValue holdNamed(named);
    EXPECT_FALSE(vm.registerNativeClass(u"Point", named));
    EXPECT_FALSE(vm.registerNativeClass(u"", named));
    EXPECT_FALSE(vm.registerNativeClass(nullptr, named));
    EXPECT_FALSE(vm.registerNativeClass(u"Other", nullptr));
    // A refused registration must leave the class untouched; the native mark is set only when it
    // succeeds.
    EXPECT_FALSE(named->getIsNative());
    ASSERT_TRUE(vm.registerNativeClass(u"Alias", named));
    EXPECT_EQ(std::u16string(named->nameText()), u"Inner"); // an existing name stays
    EXPECT_EQ(named->getRefCnt(), 2);
}

// The two directions need separate columns because they are not inverses. "bool" finds VVT_INT,
// and VVT_INT is named "int".
struct TypeRow {
    const VynChar* name;
    VynValueType type;
    VynValueType typeOfName;   // findVTypeFromName(name)
    const VynChar* nameOfType; // getTypeNameFromVType(type)
};

// Several types share a name, and the name leads back to just one of them. VVT_STRINGREF is called
// "string", but "string" finds VVT_STRING; likewise VVT_CODE is called "function", which finds
// VVT_BYTECODE.
const TypeRow kRows[] = {
    {u"int", VVT_INT, VVT_INT, u"int"},
    {u"uint", VVT_UINT, VVT_UINT, u"uint"},
    {u"bool", VVT_INT, VVT_INT, u"int"},
    {u"short", VVT_SHORT, VVT_SHORT, u"short"},
    {u"ushort", VVT_USHORT, VVT_USHORT, u"ushort"},
    {u"float", VVT_FLOAT, VVT_FLOAT, u"float"},
    {u"sbyte", VVT_SBYTE, VVT_SBYTE, u"sbyte"},
    {u"byte", VVT_BYTE, VVT_BYTE, u"byte"},
    {u"long", VVT_LONG, VVT_LONG, u"long"},
    {u"ulong", VVT_ULONG, VVT_ULONG, u"ulong"},
    {u"intptr", VVT_INTPTR, VVT_INTPTR, u"intptr"},
    {u"double", VVT_DOUBLE, VVT_DOUBLE, u"double"},
    {u"FILE", VVT_FILE, VVT_FILE, u"FILE"},
    {u"buffer", VVT_BUFFER, VVT_BUFFER, u"buffer"},
    {u"charbuffer", VVT_CHARBUFFER, VVT_CHARBUFFER, u"charbuffer"},
    {u"object", VVT_OBJECT, VVT_OBJECT, u"object"},
    {u"vector", VVT_VECTOR, VVT_VECTOR, u"vector"},
    {u"string", VVT_STRING, VVT_STRING, u"string"},
    {u"dictionary", VVT_DICTIONARY, VVT_DICTIONARY, u"dictionary"},
    {u"function", VVT_BYTECODE, VVT_BYTECODE, u"function"},
    {u"function", VVT_CODE, VVT_BYTECODE, u"function"},
    {u"Class", VVT_CLASS, VVT_CLASS, u"Class"},
    {u"void", VVT_VOID, VVT_VOID, u"void"},
    {u"auto", VVT_AUTO, VVT_AUTO, u"auto"},
    {u"Class", VVT_CLASSREF, VVT_CLASS, u"Class"},
    {u"function", VVT_BYTECODEREF, VVT_BYTECODE, u"function"},
    {u"buffer", VVT_BUFFERREF, VVT_BUFFER, u"buffer"},
    {u"charbuffer", VVT_CHARBUFFERREF, VVT_CHARBUFFER, u"charbuffer"},
    {u"object", VVT_OBJECTREF, VVT_OBJECT, u"object"},
    {u"vector", VVT_VECTORREF, VVT_VECTOR, u"vector"},
    {u"string", VVT_STRINGREF, VVT_STRING, u"string"},
    {u"dictionary", VVT_DICTIONARYREF, VVT_DICTIONARY, u"dictionary"},
};
// Fails the build when a row is added or lost, so a change to the table has to be made in both
// places.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 32);

TEST(MachineTypeNames, EveryRowInBothDirections) {
    VynVirtualMachine vm;
    for (const TypeRow& row : kRows) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // lines of the loop.
        SCOPED_TRACE(VynString(row.name).a_str());
        // The flag says whether class names are searched as well. No class called like a built-in
        // type is registered here, so both settings must agree.
        EXPECT_EQ(vm.findVTypeFromName(VynString(row.name), false, nullptr), row.typeOfName);
        EXPECT_EQ(vm.findVTypeFromName(VynString(row.name), true, nullptr), row.typeOfName);
        const VynChar* name = VynVirtualMachine::getTypeNameFromVType(row.type);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), std::u16string(row.nameOfType));
        // Two pointers are compared here, not two texts: the member has to return the very same
        // string as the static function.
        EXPECT_EQ(vm.typeNameFromVType(row.type), name);
    }
}

TEST(MachineTypeNames, UnknownNamesAndTypes) {
    VynVirtualMachine vm;
    // Matching is exact in case and spacing, so "Int" and "int " fail. VVT_NULL is the answer for
    // an unknown name, and "null" itself is not a type name.
    const VynChar* unknownNames[] = {u"Int", u"BOOL", u"", u"strongobject", u"null", u"int "};
    for (const VynChar* name : unknownNames)
        EXPECT_EQ(vm.findVTypeFromName(VynString(name), true, nullptr), VVT_NULL)
            << VynString(name).a_str();
    // These types have no name and give a null pointer, which a caller must check before using the
    // text.
    const VynValueType unnamed[] = {VVT_NULL, VVT_STRONGOBJECT, VVT_VAR, VVT_LOCALVARINFO,
                                    VVT_NUMBER};
    for (VynValueType t : unnamed)
        EXPECT_EQ(VynVirtualMachine::getTypeNameFromVType(t), nullptr) << int(t);
}

TEST(MachineTypeNames, ClassNamesNameStrongObjects) {
    VynVirtualMachine vm;
    VynClass* point = new VynClass(vm);
    ASSERT_TRUE(vm.registerNativeClass(u"Point", point));
    VynClass* shadow = new VynClass(vm);
    ASSERT_TRUE(vm.registerNativeClass(u"int", shadow));

    VynClass* cls = nullptr;
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"Point"), true, &cls), VVT_STRONGOBJECT);
    EXPECT_EQ(cls, point);
    // Without a place to return the class, the name still resolves, but to the general VVT_OBJECT
    // instead of VVT_STRONGOBJECT.
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"Point"), true, nullptr), VVT_OBJECT);
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"Point"), false, &cls), VVT_NULL);
    // The earlier call left point in cls, so this shows that a failed lookup resets the output
    // instead of keeping a stale class.
    EXPECT_EQ(cls, nullptr);
    // A class table entry comes before the built-in names.
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"int"), true, &cls), VVT_STRONGOBJECT);
    EXPECT_EQ(cls, shadow);
    // With the class search off, the class named "int" is passed over and the built-in type is
    // found again.
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"int"), false, &cls), VVT_INT);

    // An entry left by a lookup holds no class and names nothing.
    vm.classes()[VynString(u"Ghost")];
    EXPECT_EQ(vm.findVTypeFromName(VynString(u"Ghost"), true, &cls), VVT_NULL);
}

// --- objects dying on the machine -----------------------------------------------------

int gDtorCalls = 0;
// Both counters are globals because the callbacks are plain functions without a parameter for test
// data.
int gDeleteNotifications = 0;

bool scriptLikeDtor(VynVirtualMachine*, int nargs, ValPtr& sp) {
    ++gDtorCalls;
    // Moving the stack pointer back by nargs drops the arguments, which is the callee's task in a
    // native function.
    sp -= nargs;
    return true;
}

void countDeletes(VynVirtualMachine* vm, VynObject*, void**, _VynObjectNotifyType what) {
    EXPECT_NE(vm, nullptr);
    // The procedure receives the notification type as an argument, so anything other than a
    // deletion has to be filtered out.
    if (what == VONT_DELETED) ++gDeleteNotifications;
}

TEST(MachineObjects, NoScriptDestructorRunsOutsideAnExecution) {
    gDtorCalls = 0;
    gDeleteNotifications = 0;
    {
        VynVirtualMachine vm;
        VynClass* base = new VynClass(vm, VynString(u"WithDtor"), nullptr);
        // The method goes in before fixupDataDefs() and before Derived is built on this class, so
        // both classes are complete when objects are made from them.
        ASSERT_TRUE(base->addMethod(u"dtor", scriptLikeDtor, 0));
        base->fixupDataDefs();
        base->setNotifyProc(countDeletes);
        ASSERT_TRUE(vm.registerNativeClass(u"WithDtor", base));
        VynClass* derived = new VynClass(vm, VynString(u"Derived"), base);
        derived->fixupDataDefs();
        ASSERT_TRUE(vm.registerNativeClass(u"Derived", derived));

        delete new VynObject(base);
        // The value holds the sole reference to this object, so dispose() destroys it at once.
        VynValue held(new VynObject(derived));
        held.dispose();
        EXPECT_EQ(gDtorCalls, 0);
        EXPECT_EQ(gDeleteNotifications, 1); // the derived class has no notify procedure

        // An object still alive when the machine goes is destroyed with the tables.
        VynDictionaryEntry* global = vm.symbols()[VynString(u"keep")];
        global->setSymbolType(VST_VARIABLE);
        // The temporary value dies at the end of this statement, leaving the symbol entry as the
        // owner that keeps the object alive until the machine is destroyed.
        global->setValue(VynValue(new VynObject(base)));
    }
    EXPECT_EQ(gDtorCalls, 0);
    // One deletion came from the explicit delete and one from tearing down the machine: 1 + 1 = 2.
    // The counts are read outside the scope because the second happens in the machine's
    // destructor.
    EXPECT_EQ(gDeleteNotifications, 2);
}

TEST(MachineObjects, ConversionsNeedARunningExecution) {
    VynVirtualMachine vm;
    VynClass* cls = new VynClass(vm, VynString(u"Convertible"), nullptr);
    // The conversion is a method named after the target type, here "int".
    ASSERT_TRUE(cls->addMethod(u"int", scriptLikeDtor, 0));
    cls->fixupDataDefs();
    ASSERT_TRUE(vm.registerNativeClass(u"Convertible", cls));
    VynValue obj(new VynObject(cls));
    VynValue target(7);
    // The flag fixes the target's type, so assigning an object requires a conversion instead of
    // simply replacing the value.
    target.setFlags(VVF_TYPED);
    // The conversion method cannot run without an execution, so the assignment fails and the old 7
    // must survive.
    EXPECT_FALSE(target.assign(obj));
    EXPECT_EQ(target.asInt(), 7);
}

} // namespace
