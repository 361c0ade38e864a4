// The interpreter core through hand-assembled procedures: execution entry, script and
// native calls with their argument handling and result slots, callbacks from natives,
// method sends with prefixes, return types, exceptions across frames with their exact
// error texts, the native stack guard, cancellation from another thread and script
// destructors.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "interpreter/interpreter_test_support.h"

using vyn_interp_test::Asm;
using vyn_interp_test::Machine;
using vyn_interp_test::str;
using vyn_interp_test::text;

namespace {

// Number of times nativeCount has run. It is shared by the destructor tests, so each of them sets
// it to 0 before its run and compares it afterwards.
int gCounter = 0;

// On entry sp points at the last argument and the earlier ones lie below it. With three arguments
// the loop reads sp[-2], sp[-1], sp[0], which is call order, so "a", "b", "c" gives "abc".
bool nativeConcatArgs(VynVirtualMachine*, int nargs, ValPtr& sp) {
    std::u16string all;
    for (int i = nargs - 1; i >= 0; --i)
        all += text(sp[-i]);
    // Dropping exactly nargs slots lands on the slot that held the function, and the result
    // belongs there. The text is already collected, so overwriting that slot loses nothing.
    sp -= nargs;
    *sp = str(all.c_str());
    return true;
}

// Builds a procedure that ignores its arguments and returns v. Tests give each method a different
// number, so the result alone tells which one was chosen.
Asm constant(const VynChar* name, VynClass* cls, int v) {
    Asm f(name, cls);
    f.load(VynValue(v)).op(VynOpCode::RETURN);
    return f;
}

// f(a, b) -> a + b
Asm adder() {
    Asm f(u"add");
    // The two parameters carry no type, so the same procedure adds integers in one test and joins
    // strings in another. PUSH between the two AREFs opens a new slot; without it the second
    // argument would overwrite the first and ADD would lack an operand.
    f.untypedParam().untypedParam();
    f.op(VynOpCode::AREF, 0)
        .op(VynOpCode::PUSH)
        .op(VynOpCode::AREF, 1)
        .op(VynOpCode::ADD)
        .op(VynOpCode::RETURN);
    return f;
}

// main() { return name(args...) } with integer arguments.
Asm caller(Machine& m, const VynChar* name, std::initializer_list<VynValue> args) {
    // Lays out the stack as CALL expects it: the function lowest, then the arguments in order.
    // PUSH comes before each load because a load writes into the current top slot. With no
    // arguments nothing is pushed and the function itself stays on top.
    Asm main(u"main");
    main.op(VynOpCode::REF, main.lit(m.var(name)));
    for (const VynValue& a : args)
        main.op(VynOpCode::PUSH).load(a);
    main.op(VynOpCode::CALL, static_cast<uint32_t>(args.size())).op(VynOpCode::RETURN);
    return main;
}

} // namespace

// --- execute ------------------------------------------------------------------------------

TEST(InterpreterExecute, UnknownNamesAndVariablesFailSilently) {
    Machine m;
    m.define(u"x", VynValue(3));
    // One name has no symbol at all and the other names an integer. Both must give false with no
    // output and a null result, so a caller can't tell the two cases apart by the text.
    for (const VynChar* name : {u"nothing", u"x"}) {
        EXPECT_FALSE(m.run(name));
        EXPECT_EQ(m.printed(), u"");
        EXPECT_EQ(m.vm.getResult().getType(), VVT_NULL);
    }
    EXPECT_FALSE(m.vm.execute(nullptr, 0, nullptr));
}

// The entry point is itself a native here, with no script frame around it, and still sees the
// usual argument layout and leaves its result in the function's slot.
TEST(InterpreterExecute, NativeGetsTheArgumentsAsStrings) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"cat", nativeConcatArgs));
    ASSERT_TRUE(m.run(u"cat", {u"a", u"b", u"c"}));
    EXPECT_EQ(text(m.vm.getResult()), u"abc");
}

// The arguments arrive as strings, so ADD joins them: "x" and "y" give "xy".
TEST(InterpreterExecute, ScriptMainGetsTheArgumentsAsStrings) {
    Machine m;
    Asm f = adder();
    m.define(u"main", f.value());
    ASSERT_TRUE(m.run(u"main", {u"x", u"y"}));
    EXPECT_EQ(text(m.vm.getResult()), u"xy");
}

TEST(InterpreterExecute, NullProcedureIsAnError) {
    Machine m;
    VynInterpreter in(m.vm);
    // Driving an interpreter directly leaves the message in its own errors(), where the test reads
    // it, instead of in the machine's printed output.
    EXPECT_FALSE(in.call(0, nullptr));
    EXPECT_EQ(std::u16string(in.errors().c_str()),
              u"interpret(VynVector* byteCode)\n: no bytecode: \n");
}

TEST(InterpreterExecute, MalformedProceduresAreRefused) {
    Machine m;
    // A vector without code or parameter description, and code that runs off its end.
    VynValue bare(new VynVector(), true);
    m.define(u"bare", bare);
    EXPECT_FALSE(m.run(u"bare"));
    EXPECT_NE(m.printed().find(u"malformed procedure"), std::u16string::npos);

    Machine n;
    Asm f(u"f");
    // A lone NOP without RETURN: execution steps past the last code byte, and the offset check has
    // to stop it there.
    f.op(VynOpCode::NOP);
    n.define(u"f", f.value());
    EXPECT_FALSE(n.run(u"f"));
    EXPECT_NE(n.printed().find(u"code offset out of range"), std::u16string::npos);
}

TEST(InterpreterExecute, UnknownCodesAndTronWithoutTracerAreIgnored) {
    Machine m;
    Asm f(u"f");
    f.code().push_back(0x40); // escape + 0x3F: code 127, ignored
    f.code().push_back(0x3F);
    f.op(VynOpCode::TRON)
        .op(VynOpCode::TRSTEP)
        .load(VynValue(7))
        .op(VynOpCode::TROFF)
        .op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    // An interpreter without tracer: TRON and TRSTEP change nothing.
    VynInterpreter in(m.vm);
    // This interpreter is local and not the machine's own, so the value is read from its stack top
    // through sp() and not from the machine's getResult().
    ASSERT_TRUE(in.execute(u"f", 0, nullptr));
    EXPECT_EQ(in.sp()->asInt(), 7);
    EXPECT_FALSE(in.isTracing());
    EXPECT_FALSE(in.isStepping());
    EXPECT_EQ(m.printed(), u"");
}

// --- script calls and arguments -------------------------------------------------------------

TEST(InterpreterCalls, ScriptCallsScript) {
    Machine m;
    Asm f = adder();
    m.define(u"add", f.value());
    Asm main = caller(m, u"add", {VynValue(2), VynValue(3)});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().getType(), VVT_INT);
    EXPECT_EQ(m.vm.getResult().asInt(), 5);
}

TEST(InterpreterCalls, DefaultsCompleteTheArguments) {
    struct Case {
        // The array behind the list lives as long as the table only because Case is an aggregate
        // initialized in place. Giving Case a constructor would leave args pointing at a dead
        // array.
        std::initializer_list<VynValue> args;
        bool ok;
        int result;
        std::u16string error;
    };
    // The second parameter defaults to 10 and the first has no default. So (5) gives 5 + 10 = 15
    // and (5, 1) gives 6. The surplus 100 is accepted but never read, and an empty list fails
    // because nothing can fill the first parameter.
    const Case cases[] = {
        {{VynValue(5)}, true, 15, u""},
        {{VynValue(5), VynValue(1)}, true, 6, u""},
        {{VynValue(5), VynValue(1), VynValue(100)}, true, 6, u""},
        {{}, false, 0, u"Too few arguments specified.\n"},
    };
    for (const Case& c : cases) {
        // A new machine for each row keeps symbols and printed text of one case out of the next.
        Machine m;
        Asm f(u"f");
        f.typedParam(VVT_INT).defaultParam(VynValue(10), true);
        f.op(VynOpCode::AREF, 0)
            .op(VynOpCode::PUSH)
            .op(VynOpCode::AREF, 1)
            .op(VynOpCode::ADD)
            .op(VynOpCode::RETURN);
        m.define(u"f", f.value());
        Asm main = caller(m, u"f", c.args);
        m.define(u"main", main.value());
        EXPECT_EQ(m.run(u"main"), c.ok);
        if (c.ok) {
            EXPECT_EQ(m.vm.getResult().asInt(), c.result);
        }
        EXPECT_EQ(m.printed(), c.error);
    }
}

// Argument conversion happens at the call, before the body reads the value: the double 2.9 arrives
// as the integer 2. A vector has no integer form, so the call fails and the message counts the
// argument from 1.
TEST(InterpreterCalls, TypedParametersConvertOrRefuse) {
    Machine m;
    Asm f(u"f");
    f.typedParam(VVT_INT).op(VynOpCode::AREF, 0).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm good = caller(m, u"f", {VynValue(2.9)});
    m.define(u"good", good.value());
    ASSERT_TRUE(m.run(u"good"));
    EXPECT_EQ(m.vm.getResult().getType(), VVT_INT);
    EXPECT_EQ(m.vm.getResult().asInt(), 2);

    Asm bad = caller(m, u"f", {VynValue(static_cast<VynRefObject*>(new VynVector()), VVT_VECTOR)});
    m.define(u"bad", bad.value());
    EXPECT_FALSE(m.run(u"bad"));
    EXPECT_EQ(m.printed(), u"Type mismatch for argument 1(INT) = (VECTOR).\n");
}

// If calls shared the default container, a script that changed its argument would change the
// default for later calls. The test therefore compares addresses for difference and contents for
// equality.
TEST(InterpreterCalls, DefaultContainerIsAFreshCloneInEveryCall) {
    Machine m;
    auto* def = new VynVector();
    def->push_back(VynValue(1));
    VynValue defValue(def);
    Asm f(u"f");
    f.param(defValue).op(VynOpCode::AREF, 0).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm main = caller(m, u"f", {});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    VynVector* first = m.vm.getResult().asVector();
    ASSERT_NE(first, nullptr);
    // Holds the first vector across the second run, which replaces the machine's result. Otherwise
    // its address could be reused for the new clone, and the last comparison would read a
    // destroyed vector.
    VynValue keep = m.vm.getResult();
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_NE(m.vm.getResult().asVector(), first);
    EXPECT_NE(first, def);
    EXPECT_EQ(*first, *def);
}

// The procedure declares no parameters, yet argument index 2 still reaches the third value passed,
// 3. Surplus arguments are kept in the frame and not cut off.
TEST(InterpreterCalls, SurplusArgumentsAreReachable) {
    Machine m;
    Asm f(u"f");
    f.op(VynOpCode::AREF, 2).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm main = caller(m, u"f", {VynValue(1), VynValue(2), VynValue(3)});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 3);
}

TEST(InterpreterCalls, ReturnConvertsToTheDeclaredType) {
    struct Case {
        VynValue value;
        unsigned type;
        bool ok;
        VynValueType resultType;
        std::u16string error;
    };
    // The operand of RETURN names the declared type, and 0 means that none is declared. Numbers
    // convert between INT and DOUBLE, an integer is not turned into a STRING, and null passes
    // through any of these checks as null: the fourth row declares STRING and still yields
    // VVT_NULL.
    const Case cases[] = {
        {VynValue(2.7), VVT_INT, true, VVT_INT, u""},
        {VynValue(2), VVT_DOUBLE, true, VVT_DOUBLE, u""},
        {VynValue(2), VVT_STRING, false, VVT_NULL, u"invalid return type INT, STRING expected\n"},
        {VynValue(VVT_NULL, VVF_NONE), VVT_STRING, true, VVT_NULL, u""},
        {VynValue(7), 0, true, VVT_INT, u""},
    };
    for (const Case& c : cases) {
        Machine m;
        Asm f(u"f");
        f.load(c.value).op(VynOpCode::RETURN, c.type);
        m.define(u"f", f.value());
        EXPECT_EQ(m.run(u"f"), c.ok);
        EXPECT_EQ(m.printed(), c.error);
        if (c.ok) {
            EXPECT_EQ(m.vm.getResult().getType(), c.resultType);
        }
    }
}

TEST(InterpreterCalls, CallOfANonProcedureFails) {
    Machine m;
    Asm f(u"f");
    // The integer 1 sits where CALL looks for the function. The expected text begins with the type
    // of that value.
    f.load(VynValue(1)).op(VynOpCode::CALL, 0).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    EXPECT_FALSE(m.run(u"f"));
    EXPECT_EQ(m.printed(), u"INT: call to non-procedure, type \n");
}

// The count comes from the code and may exceed what was pushed. It has to be checked before the
// function slot is computed, since 50 slots down would lie below the frame.
TEST(InterpreterCalls, CallCountBeyondTheStackIsRefused) {
    Machine m;
    Asm f(u"f");
    f.op(VynOpCode::CALL, 50).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    EXPECT_FALSE(m.run(u"f"));
    EXPECT_EQ(m.printed(), u"stack corrupted\n");
}

// --- natives ----------------------------------------------------------------------------------

namespace {

// The regular form: read both arguments, step down by nargs and write. With 3 and 4 the function's
// slot receives 7.
bool nativeTwoDown(VynVirtualMachine*, int nargs, ValPtr& sp) {
    int sum = sp[0].asInt() + sp[-1].asInt();
    sp -= nargs;
    *sp = VynValue(sum);
    return true;
}

// Leaves its result one slot above the arguments instead of in the function's slot. The
// interpreter has to move the value down and drop what lies between.
bool nativeLeavesHigher(VynVirtualMachine*, int, ValPtr& sp) {
    ++sp;
    *sp = VynValue(99);
    return true;
}

// Steps one slot too far, below the function. That slot belongs to the caller, so the call is
// refused even though the native reports success.
bool nativeBelow(VynVirtualMachine*, int nargs, ValPtr& sp) {
    sp -= nargs + 1;
    return true;
}

bool nativeFailsQuietly(VynVirtualMachine*, int, ValPtr&) {
    return false;
}

} // namespace

// Runs natives that leave sp in different places and checks what the calling code sees afterwards.
// A result in the wrong slot would show up in the sum: the expected values are 7 + 1000 = 1007 and
// 99 + 1000 = 1099.
TEST(InterpreterNatives, ResultSlotProtocol) {
    struct Case {
        VynNativeFunction fn;
        bool ok;
        int result;
        std::u16string error;
    };
    const Case cases[] = {
        {nativeTwoDown, true, 7, u""},
        {nativeLeavesHigher, true, 99, u""},
        {nativeBelow, false, 0, u"stack corrupted\n"},
    };
    for (const Case& c : cases) {
        Machine m;
        ASSERT_TRUE(m.vm.registerNativeFunction(u"n", c.fn));
        Asm main(u"main");
        // The result must land where the function was, with nothing above it: the add
        // after the call sees the call's result and the literal 1000.
        main.op(VynOpCode::REF, main.lit(m.var(u"n")))
            .op(VynOpCode::PUSH)
            .load(VynValue(3))
            .op(VynOpCode::PUSH)
            .load(VynValue(4))
            .op(VynOpCode::CALL, 2)
            .op(VynOpCode::PUSH)
            .load(VynValue(1000))
            .op(VynOpCode::ADD)
            .op(VynOpCode::RETURN);
        m.define(u"main", main.value());
        EXPECT_EQ(m.run(u"main"), c.ok);
        EXPECT_EQ(m.printed(), c.error);
        if (c.ok) {
            EXPECT_EQ(m.vm.getResult().asInt(), c.result + 1000);
        }
    }
}

// A native may return false without setting an error. The run still fails, and as this new machine
// has no earlier text, nothing is printed.
TEST(InterpreterNatives, FailureWithoutTextKeepsTheLastText) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"quiet", nativeFailsQuietly));
    Asm main = caller(m, u"quiet", {});
    m.define(u"main", main.value());
    EXPECT_FALSE(m.run(u"main"));
    EXPECT_EQ(m.printed(), u"");
}

namespace {

// apply(name, x): invoke(name, [x]).
bool nativeApply(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynInterpreter* in = vm->interpreter();
    // sp[-1] is the first of two arguments, the name, and sp[0] the second. The name is copied out
    // of the stack because invoke runs script code before this function is done with it.
    VynString name = *sp[-1].asString();
    VynVector args;
    args.push_back(sp[0]);
    VynValue result;
    // On failure sp stays as it was and false goes up, so the error of the inner call ends the
    // outer one as well. The stack is rearranged only once a result exists.
    if (!in->invoke(result, name.c_str(), &args)) return false;
    sp -= nargs;
    *sp = result;
    return true;
}

// make(className): createObject, then the method "get" of the new object.
bool nativeMakeAndGet(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynInterpreter* in = vm->interpreter();
    VynString name = *sp[0].asString();
    VynValue object;
    // The constructor runs inside this call. If it throws, object is not usable and the native
    // gives up before the method call. The null vector means no arguments.
    if (!in->createObject(object, name, nullptr)) return false;
    VynValue got;
    if (!in->invokeMember(got, object.asObject(), u"get", nullptr)) return false;
    sp -= nargs;
    *sp = got;
    return true;
}

// byValue(f): invokeFunc of whatever f is.
bool nativeInvokeFunc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    // The value is passed on unexamined: invokeFunc itself must tell a procedure from a name. The
    // arguments 20 and 22 make 42 with the adder.
    VynValue fn = sp[0];
    VynVector args;
    args.push_back(VynValue(20));
    args.push_back(VynValue(22));
    VynValue result;
    if (!vm->interpreter()->invokeFunc(result, fn, &args)) return false;
    sp -= nargs;
    *sp = result;
    return true;
}

} // namespace

// Control goes from script to native and back to script: main calls apply, apply invokes "twice"
// with 21, and twice adds its argument to itself. The 42 then travels back through the native's
// result slot.
TEST(InterpreterNatives, NativeCallsBackIntoScript) {
    Machine m;
    Asm twice(u"twice");
    twice.untypedParam()
        .op(VynOpCode::AREF, 0)
        .op(VynOpCode::PUSH)
        .op(VynOpCode::AREF, 0)
        .op(VynOpCode::ADD);
    twice.op(VynOpCode::RETURN);
    m.define(u"twice", twice.value());
    ASSERT_TRUE(m.vm.registerNativeFunction(u"apply", nativeApply));
    Asm main = caller(m, u"apply", {str(u"twice"), VynValue(21)});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 42);
}

TEST(InterpreterNatives, InvokeFuncTakesFunctionsAndNames) {
    Machine m;
    Asm f = adder();
    m.define(u"add", f.value());
    ASSERT_TRUE(m.vm.registerNativeFunction(u"byValue", nativeInvokeFunc));
    // The first value is the procedure itself, the second its name as a string. Both must reach
    // the same code and give 42.
    for (const VynValue& fn : {f.value(), str(u"add")}) {
        Asm main = caller(m, u"byValue", {fn});
        m.define(u"main", main.value());
        ASSERT_TRUE(m.run(u"main"));
        EXPECT_EQ(m.vm.getResult().asInt(), 42);
    }
}

TEST(InterpreterNatives, CreateObjectAndInvokeMemberFromANative) {
    Machine m;
    VynClass* point = m.newClass(u"Point");
    Asm ctor(u"Point", point);
    // Argument 0 of a method is the object it runs on, so this constructor returns the object
    // itself.
    ctor.op(VynOpCode::AREF, 0).op(VynOpCode::RETURN);
    Machine::method(point, u"Point", ctor.value());
    Asm get(u"get", point);
    get.load(VynValue(42)).op(VynOpCode::RETURN);
    Machine::method(point, u"get", get.value());
    ASSERT_TRUE(m.vm.registerNativeFunction(u"make", nativeMakeAndGet));
    Asm main = caller(m, u"make", {str(u"Point")});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 42);
}

namespace {

// Deletion notices counted by countDeletions. Tests reset it before the run and expect exactly 1,
// which catches both a leaked object and one destroyed twice.
int gDeleted = 0;

void countDeletions(VynVirtualMachine*, VynObject*, void**, _VynObjectNotifyType what) {
    // Other kinds of notification reach this callback too and must not change the count.
    if (what == VONT_DELETED) ++gDeleted;
}

} // namespace

// The constructor throws after its object has been allocated. The object must be destroyed once,
// and the thrown "no" must pass through createObject and the native up to the machine, which
// prints it with a line end.
TEST(InterpreterNatives, FailingConstructorLeavesNoObject) {
    Machine m;
    VynClass* bad = m.newClass(u"Bad");
    bad->setNotifyProc(countDeletions);
    Asm ctor(u"Bad", bad);
    ctor.load(str(u"no")).op(VynOpCode::THROW).op(VynOpCode::RETURN);
    Machine::method(bad, u"Bad", ctor.value());
    ASSERT_TRUE(m.vm.registerNativeFunction(u"make", nativeMakeAndGet));
    Asm main = caller(m, u"make", {str(u"Bad")});
    m.define(u"main", main.value());
    gDeleted = 0;
    EXPECT_FALSE(m.run(u"main"));
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(m.printed(), u"no\n");
}

namespace {

// statics(): K's static function "sf", then K's data member "notStatic".
bool nativeStatics(VynVirtualMachine* vm, int, ValPtr& sp) {
    VynInterpreter* in = vm->interpreter();
    VynClass* k = vm->classes().find(u"K")->getValue().asClass();
    VynValue r;
    if (!in->invokeStatic(r, k, u"sf", nullptr)) return false;
    VynValue ignored;
    // Here success is the wrong outcome: if a plain method could be called without an object, the
    // native returns false and the run fails. The expected failure of the inner call is swallowed,
    // because the native then returns true.
    if (in->invokeStatic(ignored, k, u"notStatic", nullptr)) return false;
    *sp = r;
    return true;
}

} // namespace

TEST(InterpreterNatives, InvokeStaticCallsStaticFunctionsOnly) {
    Machine m;
    VynClass* k = m.newClass(u"K");
    Asm sf = constant(u"sf", k, 11);
    VynDictionaryEntry* e = k->funcMembers()[VynString(u"sf")];
    *e = sf.value();
    // The symbol type is what sets "sf" apart from "notStatic", which goes in through the method
    // helper. The returned 11 shows that the second, refused call did not replace the first
    // result.
    e->setSymbolType(VST_FUNCTION);
    Asm method = constant(u"notStatic", k, 12);
    Machine::method(k, u"notStatic", method.value());
    ASSERT_TRUE(m.vm.registerNativeFunction(u"statics", nativeStatics));
    Asm main = caller(m, u"statics", {});
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 11);
}

TEST(InterpreterNatives, CallbackErrorTexts) {
    Machine m;
    VynClass* k = m.newClass(u"K");
    VynInterpreter in(m.vm);
    VynValue r;
    struct Case {
        bool ok;
        std::u16string error;
    };
    // A braced list is evaluated from left to right, so all eight calls have finished before the
    // loop starts. Their return values are kept in the table, while errors() holds just the text
    // of the last one.
    const Case cases[] = {
        {in.invoke(r, nullptr, nullptr), u"VynInterpreter::invoke: Missing function name \n"},
        {in.invoke(r, u"nope", nullptr), u"VynInterpreter::invoke: Symbol 'nope' not found. \n"},
        {in.invokeMember(r, nullptr, u"m", nullptr),
         u"VynInterpreter::invokeMember: Missing function object reference \n"},
        {in.invokeStatic(r, nullptr, u"m", nullptr),
         u"VynInterpreter::invokeStatic: Missing class reference \n"},
        {in.invokeStatic(r, k, u"m", nullptr),
         u"VynInterpreter::invokeStatic: Symbol 'm' not found in class 'K'. \n"},
        {in.createObject(r, nullptr, nullptr),
         u"VynInterpreter::createObject: Invalid argument (pclass == NULL). \n"},
        {in.createObject(r, VynString(u""), nullptr),
         u"VynInterpreter::createObject: Missing class name. \n"},
        {in.createObject(r, VynString(u"Nope"), nullptr),
         u"VynInterpreter::createObject: Class 'Nope' not found. \n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.ok);
        (void)c.error;
    }
    // Each call replaced the text; check them one at a time.
    const std::u16string last = in.errors().c_str();
    EXPECT_EQ(last, cases[7].error);
    // Repeating single calls on the same interpreter also shows that a new failure replaces the
    // old text and does not add to it.
    EXPECT_FALSE(in.invoke(r, u"nope", nullptr));
    EXPECT_EQ(std::u16string(in.errors().c_str()), cases[1].error);
    EXPECT_FALSE(in.invokeStatic(r, k, u"m", nullptr));
    EXPECT_EQ(std::u16string(in.errors().c_str()), cases[4].error);
    EXPECT_FALSE(in.invokeMember(r, nullptr, u"m", nullptr));
    EXPECT_EQ(std::u16string(in.errors().c_str()), cases[2].error);
}

// The machine forwards these callbacks to a running interpreter. Between runs there is none, so
// they must return false, and cancel must do nothing.
TEST(InterpreterNatives, MachineCallbacksNeedARunningExecution) {
    Machine m;
    VynValue r;
    EXPECT_FALSE(m.vm.invoke(r, u"x", nullptr));
    EXPECT_FALSE(m.vm.invokeMember(r, nullptr, u"x", nullptr));
    EXPECT_FALSE(m.vm.invokeStatic(r, nullptr, u"x", nullptr));
    m.vm.cancel(); // nothing to cancel
}

// --- method sends -------------------------------------------------------------------------------

namespace {

// main() { return new cls . name() }
Asm sendTo(VynClass* cls, const VynChar* name) {
    // The receiver lies below and the method name on top. The operand of SEND is 1 although only
    // the receiver was pushed as a value, because the receiver counts as argument 0.
    Asm main(u"main");
    main.load(VynValue(cls))
        .op(VynOpCode::NEW)
        .op(VynOpCode::PUSH)
        .load(str(name))
        .op(VynOpCode::SEND, 1);
    main.op(VynOpCode::RETURN);
    return main;
}

} // namespace

TEST(InterpreterSend, PrefixesChooseTheClass) {
    Machine m;
    VynClass* b = m.newClass(u"B");
    VynClass* k = m.newClass(u"K", b);
    Asm bm = constant(u"m", b, 1);
    Asm km = constant(u"m", k, 2);
    Machine::method(b, u"m", bm.value());
    Machine::method(k, u"m", km.value());
    // K::viaBase sends "BC_m" to this; K::direct sends "DC_m".
    Asm viaBase(u"viaBase", k);
    viaBase.op(VynOpCode::AREF, 0)
        .op(VynOpCode::PUSH)
        .load(str(u"BC_m"))
        .op(VynOpCode::SEND, 1)
        .op(VynOpCode::RETURN);
    Machine::method(k, u"viaBase", viaBase.value());
    Asm direct(u"direct", k);
    direct.op(VynOpCode::AREF, 0)
        .op(VynOpCode::PUSH)
        .load(str(u"DC_m"))
        .op(VynOpCode::SEND, 1)
        .op(VynOpCode::RETURN);
    Machine::method(k, u"direct", direct.value());

    // L overrides m again; the prefixes still resolve from K, the sending method's class.
    VynClass* l = m.newClass(u"L", k);
    Asm lm = constant(u"m", l, 3);
    Machine::method(l, u"m", lm.value());

    struct Case {
        VynClass* cls;
        const VynChar* method;
        int result;
    };
    // The rows for L show where the search starts. From the class of the object, viaBase would
    // find K's m and give 2, and direct would find L's own and give 3. Starting from K, they give
    // 1 and 2.
    for (const Case& c : {Case{k, u"m", 2}, Case{k, u"viaBase", 1}, Case{k, u"direct", 2},
                          Case{l, u"m", 3}, Case{l, u"viaBase", 1}, Case{l, u"direct", 2}}) {
        Asm main = sendTo(c.cls, c.method);
        m.define(u"main", main.value());
        ASSERT_TRUE(m.run(u"main"));
        // The method name is a 16-bit string that the stream can't print as text, so the code of
        // its first letter marks the failing row: 109 for m, 118 for viaBase, 100 for direct.
        EXPECT_EQ(m.vm.getResult().asInt(), c.result) << static_cast<int>(c.method[0]);
    }
}

TEST(InterpreterSend, MissingMethodsAndDestructors) {
    Machine m;
    VynClass* b = m.newClass(u"B");
    VynClass* k = m.newClass(u"K", b);
    Asm dtor(u"dtor", k);
    // B has no destructor, yet sending to the base one is no error: the method goes on and returns
    // 5. A derived destructor can thus chain upwards without knowing whether its base has one. An
    // ordinary missing name, as "zzz" below, does fail.
    dtor.op(VynOpCode::AREF, 0).op(VynOpCode::PUSH).load(str(u"BC_dtor")).op(VynOpCode::SEND, 1);
    dtor.load(VynValue(5)).op(VynOpCode::RETURN);
    Machine::method(k, u"callDtor", dtor.value());

    Asm chain = sendTo(k, u"callDtor");
    m.define(u"chain", chain.value());
    ASSERT_TRUE(m.run(u"chain"));
    EXPECT_EQ(m.vm.getResult().asInt(), 5);

    Asm missing = sendTo(k, u"zzz");
    m.define(u"missing", missing.value());
    EXPECT_FALSE(m.run(u"missing"));
    EXPECT_EQ(m.printed(), u"K::zzz: no method for name \n");
}

TEST(InterpreterSend, TheDesignatorMayBeTheMethodItself) {
    Machine m;
    VynClass* k = m.newClass(u"K");
    // A procedure sent directly: argument 0 is the object.
    Asm self(u"self", k);
    // The procedure is never entered in the class, so no lookup by name could find it. Returning
    // argument 0 proves that the object was still passed as receiver.
    self.op(VynOpCode::AREF, 0).op(VynOpCode::RETURN);
    Asm main(u"main");
    main.load(VynValue(k))
        .op(VynOpCode::NEW)
        .op(VynOpCode::PUSH)
        .load(self.value())
        .op(VynOpCode::SEND, 1);
    main.op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    ASSERT_EQ(m.vm.getResult().getType(), VVT_OBJECT);
    EXPECT_EQ(m.vm.getResult().asObject()->getClass(), k);
}

TEST(InterpreterSend, ReceiverMustBeAnObject) {
    Machine m;
    Asm main(u"main");
    main.load(VynValue(3))
        .op(VynOpCode::PUSH)
        .load(str(u"m"))
        .op(VynOpCode::SEND, 1)
        .op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    EXPECT_FALSE(m.run(u"main"));
    EXPECT_EQ(m.printed(), u"VynInterpreter::send : object expected\n\n");
}

// With a class in the function's slot, CALL converts its argument. An object of a derived class
// comes back unchanged and keeps its own class K. For an unrelated object the method named after
// the target class runs instead, and its result, 77, is the result of the cast.
TEST(InterpreterSend, CallingAClassCasts) {
    Machine m;
    VynClass* b = m.newClass(u"B");
    VynClass* k = m.newClass(u"K", b);
    VynClass* other = m.newClass(u"Other");
    // Other has a conversion method named like B.
    Asm conv = constant(u"B", other, 77);
    Machine::method(other, u"B", conv.value());

    // main() { return B(new cls) }
    auto cast = [&](VynClass* cls) {
        Asm main(u"main");
        // B takes the function's slot. The class to create is loaded into the argument slot, where
        // NEW replaces it with the new object.
        main.load(VynValue(b))
            .op(VynOpCode::PUSH)
            .load(VynValue(cls))
            .op(VynOpCode::NEW)
            .op(VynOpCode::CALL, 1);
        main.op(VynOpCode::RETURN);
        return main;
    };
    Asm derived = cast(k);
    m.define(u"derived", derived.value());
    ASSERT_TRUE(m.run(u"derived"));
    ASSERT_EQ(m.vm.getResult().getType(), VVT_OBJECT);
    EXPECT_EQ(m.vm.getResult().asObject()->getClass(), k);

    Asm unrelated = cast(other);
    m.define(u"unrelated", unrelated.value());
    ASSERT_TRUE(m.run(u"unrelated"));
    EXPECT_EQ(m.vm.getResult().asInt(), 77);
}

// --- exceptions
// -----------------------------------------------------------------------------------

namespace {

// main() { try { return f(); } catch (e) { return e; } }
Asm tryCall(Machine& m, const VynChar* name) {
    Asm main(u"main");
    // The place of the handler is not known until the protected code has been emitted, so jump
    // returns the position of the operand and patch fills it in later.
    uint32_t handler = main.jump(VynOpCode::TRY);
    main.op(VynOpCode::PUSH).op(VynOpCode::REF, main.lit(m.var(name))).op(VynOpCode::CALL, 0);
    main.op(VynOpCode::RETURN);
    main.patch(handler, main.here());
    // The exception is in temporary 0. It must be read before ENDCATCH, which puts back the
    // exception of the enclosing catch.
    main.op(VynOpCode::TREF, 0).op(VynOpCode::ENDCATCH).op(VynOpCode::RETURN);
    return main;
}

} // namespace

// The exception leaves f's frame and is handled in main's. It stays the integer 5 and is not
// turned into text, and as it was caught nothing is printed.
TEST(InterpreterExceptions, ThrowIsCaughtInTheCaller) {
    Machine m;
    Asm f(u"f");
    f.load(VynValue(5)).op(VynOpCode::THROW).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm main = tryCall(m, u"f");
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().getType(), VVT_INT);
    EXPECT_EQ(m.vm.getResult().asInt(), 5);
    EXPECT_EQ(m.printed(), u"");
}

TEST(InterpreterExceptions, RuntimeErrorCarriesTheSourceLine) {
    Machine m;
    Asm f(u"f");
    // NEWLINE takes the file name from the stack and the line number from its operand. The failing
    // CALL comes afterwards, so its message carries that position.
    f.op(VynOpCode::PUSH).load(str(u"s.vyn")).op(VynOpCode::NEWLINE, 7);
    f.load(VynValue(1)).op(VynOpCode::CALL, 0).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm main = tryCall(m, u"f");
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(text(m.vm.getResult()), u"INT: call to non-procedure, type \nin \"s.vyn\" line: 7");

    // Uncaught, the machine prints the error text.
    EXPECT_FALSE(m.run(u"f"));
    EXPECT_EQ(m.printed(), u"INT: call to non-procedure, type \nin \"s.vyn\" line: 7\n");
    EXPECT_EQ(m.vm.getCurrentLine(), 7);
}

TEST(InterpreterExceptions, InnerCatchRestoresTheOuterException) {
    Machine m;
    // try { throw 1 } catch { try { throw 2 } catch { } return e }
    Asm main(u"main");
    // Temporary 0 goes from 1 to 2 when the inner throw is caught, and back to 1 at the inner
    // ENDCATCH. The TREF after it must therefore return 1; without the restoring step it would
    // not.
    uint32_t outer = main.jump(VynOpCode::TRY);
    main.load(VynValue(1)).op(VynOpCode::THROW);
    main.patch(outer, main.here());
    uint32_t inner = main.jump(VynOpCode::TRY);
    main.load(VynValue(2)).op(VynOpCode::THROW);
    main.patch(inner, main.here());
    main.op(VynOpCode::ENDCATCH).op(VynOpCode::TREF, 0).op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 1);
}

// No TRY is active, so there is no handler to remove. The branch is still taken, which skips the
// return of 1 and reaches the return of 2.
TEST(InterpreterExceptions, EndtryWithoutHandlerOnlyJumps) {
    Machine m;
    Asm main(u"main");
    uint32_t end = main.jump(VynOpCode::ENDTRY);
    main.load(VynValue(1)).op(VynOpCode::RETURN);
    main.patch(end, main.here());
    main.load(VynValue(2)).op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(m.vm.getResult().asInt(), 2);
}

TEST(InterpreterExceptions, ValueWithoutStringFormReportsItsAddress) {
    Machine m;
    Asm f(u"f");
    f.load(VynValue(static_cast<VynRefObject*>(new VynVector()), VVT_VECTOR)).op(VynOpCode::THROW);
    f.op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    EXPECT_FALSE(m.run(u"f"));
    std::u16string out = m.printed();
    // Seven characters of "VECTOR:", two hex digits for each byte of a pointer and the line end:
    // with 8-byte pointers, 7 + 16 + 1 = 24. The digits differ from run to run, so only the length
    // and both ends are compared.
    ASSERT_EQ(out.size(), 7u + 2 * sizeof(void*) + 1)
        << std::string(VynString(out.c_str()).a_str());
    EXPECT_EQ(out.substr(0, 7), u"VECTOR:");
    EXPECT_EQ(out.back(), u'\n');

    // Caught instead of printed, the same throw hands the handler a string with an error text and
    // not the vector.
    Asm main = tryCall(m, u"f");
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(text(m.vm.getResult()), u"invalid argument type");
}

TEST(InterpreterExceptions, DeepRecursionIsACatchableStackOverflow) {
    Machine m;
    Asm f(u"f");
    // The procedure refers to its own symbol, which is requested here before the procedure is
    // defined under that name. The recursion has no end condition, so the stack limit alone stops
    // it.
    f.op(VynOpCode::REF, f.lit(m.var(u"f"))).op(VynOpCode::CALL, 0).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    Asm main = tryCall(m, u"f");
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(text(m.vm.getResult()), u"stack overflow");

    // Uncaught, it ends the run with that text.
    EXPECT_FALSE(m.run(u"f"));
    EXPECT_EQ(m.printed(), u"stack overflow\n");
}

// Reaches the limit within a single frame, where the recursion test uses many. The check must
// therefore also cover plain pushes and not only the entry into a call.
TEST(InterpreterExceptions, EndlessPushingIsAStackOverflow) {
    Machine m;
    Asm f(u"f");
    uint32_t loop = f.here();
    f.op(VynOpCode::PUSH);
    // A backward branch: the jump is emitted first and then its operand is set to the offset saved
    // before the PUSH.
    f.patch(f.jump(VynOpCode::BR), loop);
    m.define(u"f", f.value());
    Asm main = tryCall(m, u"f");
    m.define(u"main", main.value());
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(text(m.vm.getResult()), u"stack overflow");
}

// --- cancellation
// ----------------------------------------------------------------------------------

namespace {

// Written by the script thread and read by the cancelling thread, hence atomic.
std::atomic<bool> gLoopRunning{false};

bool nativeMarkRunning(VynVirtualMachine*, int, ValPtr& sp) {
    gLoopRunning.store(true);
    *sp = VynValue(0);
    return true;
}

} // namespace

TEST(InterpreterCancel, SecondThreadEndsAnEndlessLoop) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"mark", nativeMarkRunning));
    Asm main(u"main");
    uint32_t loop = main.here();
    // There is no PUSH in the loop: the call leaves its result in the function's slot and the next
    // REF overwrites it. The stack stays level, so cancellation alone can end the loop, not an
    // overflow.
    main.op(VynOpCode::REF, main.lit(m.var(u"mark"))).op(VynOpCode::CALL, 0);
    uint32_t back = main.jump(VynOpCode::BR);
    main.patch(back, loop);
    m.define(u"main", main.value());

    gLoopRunning.store(false);
    // The thread waits until the native has run once. Cancelling earlier could find no execution
    // in progress and have no effect, and then the loop would never end.
    std::thread canceller([&] {
        while (!gLoopRunning.load())
            std::this_thread::yield();
        m.vm.cancel();
    });
    // A cancelled run counts as a success, not as an error, so true is expected although main
    // never reaches a RETURN.
    EXPECT_TRUE(m.run(u"main"));
    canceller.join();

    // The flag does not outlive the run.
    Asm seven(u"seven");
    seven.load(VynValue(7)).op(VynOpCode::RETURN);
    m.define(u"seven", seven.value());
    ASSERT_TRUE(m.run(u"seven"));
    EXPECT_EQ(m.vm.getResult().asInt(), 7);
}

namespace {

// Levels entered so far by the recursive script; reset by the test before its run.
int gDepth = 0;

// depth(): counts the levels and cancels at the 50th.
bool nativeDepth(VynVirtualMachine* vm, int, ValPtr& sp) {
    // The request comes from the running thread itself, inside a native and with 50 script frames
    // open.
    if (++gDepth == 50) vm->cancel();
    *sp = VynValue(gDepth);
    return true;
}

} // namespace

TEST(InterpreterCancel, EveryLevelOfARecursionReturnsNormally) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"depth", nativeDepth));
    // f() { depth(); f(); throw "not reached"; }
    Asm f(u"f");
    // Each level first calls depth and then itself, with a throw waiting behind the recursive
    // call. After the cancel at level 50 no frame may go on with its own code: a count above 50
    // would mean that a further level was entered, and printed text that some level reached its
    // throw.
    f.op(VynOpCode::REF, f.lit(m.var(u"depth"))).op(VynOpCode::CALL, 0);
    f.op(VynOpCode::PUSH).op(VynOpCode::REF, f.lit(m.var(u"f"))).op(VynOpCode::CALL, 0);
    f.load(str(u"not reached")).op(VynOpCode::THROW).op(VynOpCode::RETURN);
    m.define(u"f", f.value());
    gDepth = 0;
    EXPECT_TRUE(m.run(u"f"));
    EXPECT_EQ(gDepth, 50);
    EXPECT_EQ(m.printed(), u"");
}

// --- script destructors
// -------------------------------------------------------------------------------

namespace {

bool nativeCount(VynVirtualMachine*, int, ValPtr& sp) {
    ++gCounter;
    *sp = VynValue(0);
    return true;
}

} // namespace

TEST(InterpreterDestructors, DyingObjectRunsItsScriptDestructor) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"count", nativeCount));
    VynClass* d = m.newClass(u"D");
    Asm dtor(u"dtor", d);
    // The native call makes the destructor's run visible in gCounter. A second destruction caused
    // by the copies of argument 0 would make it 2.
    dtor.op(VynOpCode::REF, dtor.lit(m.var(u"count"))).op(VynOpCode::CALL, 0);
    // A transient copy of this must not destroy the object a second time.
    dtor.op(VynOpCode::AREF, 0).op(VynOpCode::PUSH).op(VynOpCode::AREF, 0).op(VynOpCode::POP);
    dtor.op(VynOpCode::RETURN);
    Machine::method(d, u"dtor", dtor.value());

    Asm main(u"main");
    // NEW leaves the sole reference in the top slot and NIL overwrites it, so the destructor runs
    // in the middle of main. The 3 loaded afterwards must still be the result.
    main.load(VynValue(d))
        .op(VynOpCode::NEW)
        .op(VynOpCode::NIL)
        .load(VynValue(3))
        .op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    gCounter = 0;
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(gCounter, 1);
    EXPECT_EQ(m.vm.getResult().asInt(), 3);
}

TEST(InterpreterDestructors, DestructorThatGrowsTheStackAndFailsLeavesTheRunIntact) {
    Machine m;
    ASSERT_TRUE(m.vm.registerNativeFunction(u"count", nativeCount));
    VynClass* d = m.newClass(u"D");
    // Many temporaries, a call, then an uncaught error.
    Asm dtor(u"dtor", d, 300);
    dtor.op(VynOpCode::REF, dtor.lit(m.var(u"count"))).op(VynOpCode::CALL, 0);
    dtor.load(str(u"dtor failed")).op(VynOpCode::THROW).op(VynOpCode::RETURN);
    Machine::method(d, u"dtor", dtor.value());

    // The object dies while temporary 1 is overwritten; the run goes on.
    Asm main(u"main", nullptr, 2);
    // The object goes from the top slot into temporary 1. Loading 8 then overwrites the copy on
    // top, so temporary 1 holds the last reference and the second TSET triggers the destructor.
    main.load(VynValue(d)).op(VynOpCode::NEW).op(VynOpCode::TSET, 1);
    main.load(VynValue(8)).op(VynOpCode::TSET, 1).op(VynOpCode::TREF, 0).op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    gCounter = 0;
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(gCounter, 1);
    // The exception slot of main is untouched by the destructor's error.
    EXPECT_EQ(m.vm.getResult().getType(), VVT_NULL);
}

// DELETE ends the object explicitly, through the reference made by MKREF. One notice is expected:
// the object is gone, and the cleanup at the end of the run does not destroy it again.
TEST(InterpreterDestructors, DeleteDestroysAnUnownedObject) {
    Machine m;
    VynClass* d = m.newClass(u"D");
    d->setNotifyProc(countDeletions);
    Asm main(u"main");
    main.load(VynValue(d)).op(VynOpCode::NEW).op(VynOpCode::MKREF).op(VynOpCode::DELETE);
    main.load(VynValue(1)).op(VynOpCode::RETURN);
    m.define(u"main", main.value());
    gDeleted = 0;
    ASSERT_TRUE(m.run(u"main"));
    EXPECT_EQ(gDeleted, 1);
}

TEST(InterpreterDispatch, EveryCodeBelow64HasAHandler) {
    // Walks the whole dispatch table, so a code without a handler is reported by its index here
    // and not when a script first uses it.
    for (unsigned i = 0; i < kVynDispatchCount; ++i)
        EXPECT_NE(VynInterpreter::opFuncTable[i], nullptr) << i;
}

// --- machine tables
// -------------------------------------------------------------------------------

TEST(InterpreterMachine, ClonedSymbolsRunInTheOtherMachine) {
    Machine a;
    Asm f = adder();
    a.define(u"add", f.value());
    Asm main = caller(a, u"add", {VynValue(40), VynValue(2)});
    a.define(u"main", main.value());
    Machine b;
    // The second machine gets main and add together, so the call inside main works there: 40 + 2 =
    // 42.
    b.vm.cloneSymbols(a.vm);
    ASSERT_TRUE(b.run(u"main"));
    EXPECT_EQ(b.vm.getResult().asInt(), 42);
    // Cloning copies the symbol entries but shares the procedures behind them: the vector found in
    // b is the very one built for a.
    EXPECT_EQ(b.vm.symbols().find(u"add")->getValue().asVector(), f.proc());

    b.vm.notifySourceLineChanged(u"x.vyn", 3);
    // Clears the symbols and sets the current line, 3 just before, back to -1. The run that
    // follows fails because main is no longer known.
    b.vm.reinit();
    EXPECT_EQ(b.vm.symbols().find(u"main"), nullptr);
    EXPECT_EQ(b.vm.getCurrentLine(), -1);
    EXPECT_FALSE(b.run(u"main"));
}
