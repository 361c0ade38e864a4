// Conversion, construction and object natives: the functional forms of the type names
// (int(x), string(x), vector(x), ...), the constructors of strings, buffers, vectors and
// objects, deep copies, and the questions a script asks about types and classes.
//
// Objects take part in the conversions through their class's method named like the
// target ("bool", "int", "buffer", "charbuffer", "vector", "dictionary"), sent to the
// object on the value stack above the native's arguments.

#include <cstdint>
#include <cstring>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

namespace {

// A null object value does not count as an object here. It falls through to the callers' other
// branches, so bool() of a null object reaches the plain pointer test and gives 0.
bool isObjectValue(const VynValue& v) {
    return (v.getType() == VVT_OBJECT || v.getType() == VVT_OBJECTREF ||
            v.getType() == VVT_STRONGOBJECT) &&
           v.asObject() != nullptr;
}

// The class of a class value or of an object, or null.
VynClass* classOf(const VynValue& v) {
    // A class value is handed back as it is, so its pointer may itself be null. Callers test the
    // result, not the type of the argument, before they use it.
    if (vynIsClassArg(v)) return v.asClass();
    if (isObjectValue(v)) return v.asObject()->getClass();
    return nullptr;
}

// A result value without the declared-type mark its source may carry.
VynValue plainValue(VynValue v) {
    // The parameter is taken by value, so the mark is cleared on the copy and the flags of the
    // source stay as they were. Natives that hand back an argument or a table entry go through
    // this.
    v.setFlags(static_cast<unsigned char>(v.getFlags() & ~VVF_TYPED));
    return v;
}

// A count or size argument of the constructors; false after reporting why it is none.
// A negative count would otherwise become four billion.
bool sizeArg(VynNativeArgs& args, int i, uint64_t limit, unsigned& out) {
    // The checks are made in 64 bits, before the narrowing. Narrowed first, 4294967297 would
    // arrive as 1 and pass. A count equal to limit is accepted, and out is written only when the
    // check succeeds.
    const int64_t n = vynWideArg(args[i]);
    if (n < 0 || static_cast<uint64_t>(n) > limit) return args.fail(kVynMsgInvalidArgumentValue);
    out = static_cast<unsigned>(n);
    return true;
}

// The size and fill of newbuffer(size [, fill]) and newcbuffer(size [, fill]).
bool sizeAndFill(VynNativeArgs& args, unsigned& n, int& fill) {
    // The size is checked before the fill, so a call with both wrong reports the size. The fill is
    // returned as a full int, and the caller masks it to its own element width, 0xFF for bytes and
    // 0xFFFF for characters.
    if (!sizeArg(args, 1, kVynMaxElements, n)) return false;
    if (args.count() >= 2 && !vynIsNumericArg(args[2]))
        return args.fail(kVynMsgInvalidArgumentType);
    fill = args.count() >= 2 ? args[2].asInt() : 0;
    return true;
}

// A new buffer of the low bytes of n characters, followed by zero bytes up to size.
VynBuffer* lowBytes(const VynChar* units, unsigned n, unsigned size) {
    // The caller must keep n no larger than size, because the loop writes n bytes without looking
    // at size. The text "AB" with n = 2 and size = 3 gives 41 42 00; a character such as 0x0141
    // loses its high byte and becomes 41.
    auto* b = new VynBuffer(size, size);
    for (unsigned i = 0; i < n; ++i)
        b->data()[i] = static_cast<unsigned char>(units[i] & 0xFF);
    return b;
}

// --- conversion methods ---------------------------------------------------------------------

enum class MethodOutcome { kNone, kDone, kFailed };

// Sends the conversion method name to object, the method being a method of the
// object's class as seen from the running procedure. kNone when there is none.
MethodOutcome sendConversion(VynNativeArgs& args, const VynValue& objectIn, const VynChar* name,
                             VynValue& out) {
    // Without an interpreter no method can be sent, and the outcome is the same as for a class
    // that lacks the method, so the callers need no separate case.
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return MethodOutcome::kNone;
    VynDictionaryEntry* e = interp->findMethod(objectIn, name);
    if (e == nullptr) return MethodOutcome::kNone;
    // Copies: the pushes below may move the stack the originals live in.
    VynValue object = objectIn;
    VynValue method = e->getValue();
    // sp is a reference to the interpreter's own stack pointer, so moving it here is what makes
    // the two pushed values visible to send. saved is a copy by value that marks where the
    // native's arguments end.
    ValPtr& sp = interp->sp();
    const ValPtr saved = sp;
    ++sp;
    // A slot above the top may still hold an old value, which is released before the new one is
    // moved in. The same goes for the method's slot below.
    sp->dispose();
    *sp = std::move(object);
    ++sp;
    sp->dispose();
    *sp = std::move(method);
    // The stack now holds the object with the method above it. The count is the number of slots
    // above the object, here 1 for the method itself, just as newobject passes nargs - 1. The name
    // is null because the method is already on the stack.
    const bool ok = interp->send(1, nullptr, nullptr);
    // The result has to be taken before its slot is disposed and the pointer is set back.
    if (ok) out = *sp;
    // A send may end with the pointer already back at the saved position. The test keeps this from
    // disposing the top argument of the native instead of a leftover result.
    if (sp.current() > saved.current()) sp->dispose();
    sp = saved;
    return ok ? MethodOutcome::kDone : MethodOutcome::kFailed;
}

// An object's conversion to a container type: the method's result must pass accept.
template <typename Accept>
bool objectConversion(VynNativeArgs& args, const VynValue& object, const VynChar* name,
                      Accept accept) {
    // The three outcomes differ in who reports. A missing method is reported here, while a failed
    // one has already raised its own error, so false is passed on without a second message.
    VynValue r;
    switch (sendConversion(args, object, name, r)) {
    case MethodOutcome::kNone:
        return args.fail(kVynMsgInvalidArgumentType);
    case MethodOutcome::kFailed:
        return false;
    case MethodOutcome::kDone:
        break;
    }
    // A method that runs but returns the wrong kind of value, say an int from "vector", gets the
    // same message as a class without the method.
    if (!accept(r)) return args.fail(kVynMsgInvalidArgumentType);
    return args.setResult(std::move(r));
}

// The width in bytes of a number's payload in a buffer.
unsigned numberWidth(unsigned t) {
    // Call this for number types only. The default stands for the 8-byte numbers (long, ulong,
    // double) and would give 8 for a non-number as well. The width of an intptr follows the
    // platform.
    switch (t) {
    case VVT_SBYTE:
    case VVT_BYTE:
        return 1;
    case VVT_SHORT:
    case VVT_USHORT:
        return 2;
    case VVT_INT:
    case VVT_UINT:
    case VVT_FLOAT:
        return 4;
    case VVT_INTPTR:
        return sizeof(intptr_t);
    default:
        return 8;
    }
}

// The text of a number as charbuffer writes it.
VynString numberText(const VynValue& v) {
    // Signed and unsigned types are read through different accessors so that the sign comes out
    // right: a byte of 200 gives "200", while an sbyte with the same bits gives "-56".
    switch (v.getType()) {
    case VVT_SBYTE:
    case VVT_SHORT:
    case VVT_INT:
        return VynString::format(u"%d", v.asInt());
    case VVT_BYTE:
    case VVT_USHORT:
    case VVT_UINT:
        return VynString::format(u"%u", v.asUInt());
    case VVT_INTPTR:
        return VynString::format(u"%p", reinterpret_cast<void*>(v.asIntPtr()));
    case VVT_LONG:
        return VynString::format(u"%lld", static_cast<long long>(v.asLong()));
    case VVT_ULONG:
        return VynString::format(u"%llu", static_cast<unsigned long long>(v.asULong()));
    default:
        // Float and double arrive here. %g keeps six significant digits, so 1234567.0 becomes
        // "1.23457e+06", and reading the text back may not restore the number.
        return VynString::format(u"%g", v.asDouble());
    }
}

// UTF-16 units and a zero unit as bytes, low byte first.
VynBuffer* unitsAsBytes(const VynChar* units, std::size_t n) {
    // Two bytes for each unit and two for the closing zero unit: "AB" takes 2 * 2 + 2 = 6 bytes,
    // 41 00 42 00 00 00. With n = 0 the result is still two bytes long.
    const std::size_t bytes = 2 * n + 2;
    auto* b = new VynBuffer(static_cast<unsigned>(bytes), static_cast<unsigned>(bytes));
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes are split off by mask and shift, so their order does not depend on the host,
        // unlike the number branch of Vyn_buffer, which copies memory as it lies.
        b->data()[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        b->data()[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    return b;
}

// The class a class value or a class name designates, or null.
VynClass* designatedClass(VynVirtualMachine* vm, const VynValue& v) {
    // A class value is returned without a lookup, even if its pointer is null. A name is looked up
    // in the machine's class table, and an entry that holds something other than a class counts as
    // not found.
    if (vynIsClassArg(v)) return v.asClass();
    if (!vynIsStringArg(v) || vm == nullptr) return nullptr;
    VynDictionaryEntry* e = vm->classes().find(*v.asString());
    return e != nullptr && vynIsClassArg(e->getValue()) ? e->getValue().asClass() : nullptr;
}

} // namespace

// --- numbers and truth -----------------------------------------------------------------------

bool VynDefaultFunctions::numcast(VynVirtualMachine* vm, int nargs, ValPtr& sp,
                                  const VynChar* typeName, VynValueType type) {
    // This is the shared body of the numeric cast natives. The interpreter does the conversion
    // into out, and the argument's slot is replaced only after that has succeeded.
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    VynValue out;
    // A failed cast is passed on as it is; no message is added here.
    if (!interp->doNumCast(out, args[1], type, typeName)) return false;
    return args.setResult(std::move(out));
}

// This and the cast natives after it differ only in the name and type tag they pass. The two must
// agree, since both go to the interpreter for the same conversion.
bool VynDefaultFunctions::Vyn_sbyte(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"sbyte", VVT_SBYTE);
}
bool VynDefaultFunctions::Vyn_byte(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"byte", VVT_BYTE);
}
bool VynDefaultFunctions::Vyn_short(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"short", VVT_SHORT);
}
bool VynDefaultFunctions::Vyn_ushort(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"ushort", VVT_USHORT);
}
bool VynDefaultFunctions::Vyn_int(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"int", VVT_INT);
}
bool VynDefaultFunctions::Vyn_uint(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"uint", VVT_UINT);
}
bool VynDefaultFunctions::Vyn_long(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"long", VVT_LONG);
}
bool VynDefaultFunctions::Vyn_ulong(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"ulong", VVT_ULONG);
}
bool VynDefaultFunctions::Vyn_intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"intptr", VVT_INTPTR);
}
bool VynDefaultFunctions::Vyn_float(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"float", VVT_FLOAT);
}
bool VynDefaultFunctions::Vyn_double(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return numcast(vm, nargs, sp, u"double", VVT_DOUBLE);
}

// Numbers are decided by value, objects by their conversion methods, and everything else by
// whether its pointer is set. An object whose methods are missing or fail also ends at the pointer
// test and so counts as true.
bool VynDefaultFunctions::Vyn_bool(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue x = args[1];
    const unsigned t = x.getType();
    // Integers are compared in 64 bits. A long of 4294967296 is true although its low 32 bits are
    // zero.
    if (vyn_type::isIntegral(t))
        return args.setResult(VynValue(x.isUIntType() ? x.asULong() != 0 : x.asLong() != 0));
    // Comparing with 0.0 instead of converting to an integer first keeps 0.5 true. NaN is true as
    // well, because it is unequal to zero.
    if (vyn_type::isReal(t)) return args.setResult(VynValue(x.asDouble() != 0.0 ? 1 : 0));
    if (isObjectValue(x)) {
        // The exception slot of the running procedure is copied before any method is sent, so that
        // an exception already stored there can be put back if the conversion fails. Without a
        // frame or a slot there is nothing to keep.
        VynInterpreter* interp = args.interpreter();
        VynProcInfo* frame = interp != nullptr ? interp->getProcInfo() : nullptr;
        const bool hasSlot = frame != nullptr && frame->hasExceptionSlot();
        const VynValue before = hasSlot ? frame->exceptionSlot() : VynValue();
        VynValue r;
        MethodOutcome outcome = sendConversion(args, x, u"bool", r);
        // "int" is tried only when the class has no "bool" method. A "bool" method that exists but
        // fails does not lead to a second attempt.
        if (outcome == MethodOutcome::kNone) outcome = sendConversion(args, x, u"int", r);
        if (outcome == MethodOutcome::kDone) {
            const bool truth = vyn_type::isNumber(r.getType()) ? r.asInt() != 0 : r.asBool();
            return args.setResult(VynValue(truth ? 1 : 0));
        }
        // A failed conversion counts as having no method: its error must not stay behind
        // in the caller's exception slot for a later catch to find.
        if (outcome == MethodOutcome::kFailed && hasSlot) {
            // The slot is fetched again after the send and its new content released before the
            // earlier value goes back in.
            VynValue& slot = frame->exceptionSlot();
            slot.dispose();
            slot = before;
        }
    }
    // Only the pointer is looked at, not the content: a buffer or vector with no elements is true,
    // and a null one is false.
    return args.setResult(VynValue(x.ptr() != nullptr ? 1 : 0));
}

// The interpreter does the whole conversion, as in numcast, and a failure there is passed on
// without a message of its own.
bool VynDefaultFunctions::Vyn_string(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    VynValue out;
    if (!interp->doStrCast(out, args[1])) return false;
    return args.setResult(std::move(out));
}

// --- conversions to containers -----------------------------------------------------------------

bool VynDefaultFunctions::Vyn_buffer(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    // Accepts numbers, objects with a "buffer" method, strings, buffers and char buffers. Objects
    // are sorted out before the switch over base types, which has no case for them.
    VynNativeArgs args(vm, nargs, sp);
    const VynValue x = args[1];
    const unsigned t = x.getType();
    if (vyn_type::isNumber(t)) {
        const unsigned width = numberWidth(t);
        auto* b = new VynBuffer(width, width);
        // The number is copied as it lies in memory, in the byte order of the host. An int of 258
        // gives four bytes, 02 01 00 00 on a little-endian machine.
        std::memcpy(b->data(), x.v_ptr(), width);
        return args.setResult(VynValue(b));
    }
    if (isObjectValue(x))
        return objectConversion(args, x, u"buffer", [](const VynValue& r) {
            return vyn_type::baseType(r.getType()) == VVT_BUFFER;
        });
    switch (vyn_type::baseType(t)) {
    case VVT_STRING: {
        const VynString* s = x.asString();
        // A null string gives an empty buffer, while an empty but non-null string goes through
        // unitsAsBytes and gives the two bytes of its zero unit.
        if (s == nullptr) return args.setResult(VynValue(new VynBuffer()));
        return args.setResult(VynValue(unitsAsBytes(s->c_str(), s->length())));
    }
    case VVT_BUFFER:
        // The value itself goes back and no new buffer is built. A script that wants a separate
        // one calls newbuffer.
        return args.setResult(plainValue(x));
    case VVT_CHARBUFFER: {
        // The size counts zero characters that the char buffer already ends with, and unitsAsBytes
        // adds one more. A char buffer made from a one-byte buffer has two characters and so
        // becomes 2 * 2 + 2 = 6 bytes.
        const VynCharBuffer* c = x.asCharBuffer();
        if (c == nullptr) return args.setResult(VynValue(new VynBuffer()));
        return args.setResult(VynValue(unitsAsBytes(c->data(), c->size())));
    }
    default:
        return args.fail(kVynMsgInvalidArgumentType);
    }
}

bool VynDefaultFunctions::Vyn_charbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue x = args[1];
    const unsigned t = x.getType();
    // A number becomes its text here, while buffer() gives its raw bytes: the int 65 yields the
    // characters "65", not the character with code 65.
    if (vyn_type::isNumber(t))
        return args.setResult(VynValue(new VynCharBuffer(numberText(x).c_str())));
    if (isObjectValue(x))
        return objectConversion(args, x, u"charbuffer", [](const VynValue& r) {
            return vyn_type::baseType(r.getType()) == VVT_CHARBUFFER;
        });
    switch (vyn_type::baseType(t)) {
    case VVT_STRING: {
        const VynString* s = x.asString();
        return args.setResult(
            VynValue(s != nullptr ? new VynCharBuffer(s->c_str()) : new VynCharBuffer()));
    }
    case VVT_BUFFER: {
        const VynBuffer* b = x.asBuffer();
        if (b == nullptr) return args.setResult(VynValue(new VynCharBuffer()));
        // Every byte widened, and a zero character behind them.
        const unsigned n = b->size() + 1;
        // The loop leaves the last character alone; it is the closing zero. The bytes 41 FF become
        // 0041 00FF 0000. newcbuffer widens the same buffer without adding that character.
        auto* c = new VynCharBuffer(n, n);
        for (unsigned i = 0; i < b->size(); ++i)
            c->data()[i] = (*b)[i];
        return args.setResult(VynValue(c));
    }
    case VVT_CHARBUFFER:
        return args.setResult(plainValue(x));
    default:
        return args.fail(kVynMsgInvalidArgumentType);
    }
}

bool VynDefaultFunctions::Vyn_vector(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue x = args[1];
    const unsigned t = x.getType();
    if (isObjectValue(x))
        return objectConversion(args, x, u"vector",
                                [](const VynValue& r) { return vynIsVectorArg(r); });
    if (vyn_type::isVectorLike(t)) {
        // A null vector is refused here, although a null buffer or char buffer further down gives
        // an empty vector.
        if (x.ptr() == nullptr) return args.fail(kVynMsgInvalidArgumentType);
        return args.setResult(plainValue(x));
    }
    switch (vyn_type::baseType(t)) {
    case VVT_BUFFER: {
        const VynBuffer* b = x.asBuffer();
        const unsigned n = b != nullptr ? b->size() : 0;
        auto* v = new VynVector(n);
        // The value takes hold of the vector before it is filled, so the vector has an owner
        // during the push_back calls.
        VynValue result(v);
        for (unsigned i = 0; i < n; ++i)
            v->push_back(VynValue((*b)[i]));
        return args.setResult(std::move(result));
    }
    case VVT_CHARBUFFER: {
        const VynCharBuffer* c = x.asCharBuffer();
        const unsigned n = c != nullptr ? c->size() : 0;
        auto* v = new VynVector(n);
        // As above, the vector has its owner before the loop. The cast in the loop makes the
        // elements ints holding the character codes, so 0x20AC is stored as 8364.
        VynValue result(v);
        for (unsigned i = 0; i < n; ++i)
            v->push_back(VynValue(static_cast<int>((*c)[i])));
        return args.setResult(std::move(result));
    }
    case VVT_DICTIONARY:
        // The other native reads the same arguments from the stack. This works because nothing has
        // been pushed and no result set on the way here.
        return Vyn_dictgetvalues(vm, nargs, sp);
    default:
        return args.fail(kVynMsgInvalidArgumentType);
    }
}

bool VynDefaultFunctions::Vyn_dictionary(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue x = args[1];
    // An object goes by its class's method alone. Of the other values, a dictionary is handed back
    // as it is, a vector is turned into a new dictionary, and the rest are refused.
    if (isObjectValue(x))
        return objectConversion(args, x, u"dictionary",
                                [](const VynValue& r) { return vynIsDictionaryArg(r); });
    if (vynIsDictionaryArg(x)) return args.setResult(plainValue(x));
    if (!vynIsVectorArg(x)) return args.fail(kVynMsgInvalidArgumentType);
    const VynVector& v = *x.asVector();
    // The keys are the element indexes in decimal, so a vector of 7 and 9 becomes "0" with 7 and
    // "1" with 9. The entry is made by the index operator and then given a copy of the element's
    // value.
    auto* d = new VynDictionary(false);
    VynValue result(d);
    for (unsigned i = 0; i < v.size(); ++i)
        (*d)[VynString::format(u"%d", static_cast<int>(i))]->setValue(VynValue(v[i]));
    return args.setResult(std::move(result));
}

// --- construction ---------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_newvector(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // This has to come before the first use of args[1], which does not exist in a call without
    // arguments.
    if (nargs == 0) return args.setResult(VynValue(new VynVector()));
    if (!vynIsNumericArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    unsigned n = 0;
    if (!sizeArg(args, 1, kVynMaxElements, n)) return false;
    // Leaving out the second argument means filled; a flag that is false turns it off.
    const bool filled = nargs < 2 || vynFlagArg(args[2]);
    return args.setResult(VynValue(new VynVector(n, filled)));
}

bool VynDefaultFunctions::Vyn_newstring(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // The type of the first argument picks the meaning of the rest: a count takes an optional fill
    // character, a string takes values to format, and a buffer or char buffer takes nothing more.
    const VynValue& first = args[1];
    const unsigned t = first.getType();
    if (vyn_type::isIntegral(t)) {
        if (nargs > 2) return args.fail(kVynMsgTooManyArguments);
        if (nargs == 2 && !vynIsNumericArg(args[2])) return args.fail(kVynMsgInvalidArgumentType);
        unsigned n = 0;
        if (!sizeArg(args, 1, kVynMaxStringLength, n)) return false;
        // The fill is given as a character code and cut to 16 bits, with a space as the default:
        // newstring(3, 65) gives "AAA".
        const VynChar ch = nargs == 2 ? static_cast<VynChar>(args[2].asInt() & 0xFFFF) : u' ';
        VynString s;
        // The length is passed along with the pointer because the fill character may be zero, and
        // then no terminator could mark the end. A count of zero leaves the default string.
        if (n != 0) s = VynString(std::u16string(n, ch).c_str(), n);
        return args.setResult(VynValue(s));
    }
    switch (vyn_type::baseType(t)) {
    case VVT_STRING: {
        const VynString* fmt = first.asString();
        // A string on its own is copied and not read as a format, so a percent sign in it stays as
        // it is. A null format gives the empty string even if values follow.
        if (nargs == 1 || fmt == nullptr)
            return args.setResult(VynValue(fmt != nullptr ? *fmt : VynString(u"")));
        // The values follow the format on the stack.
        ValPtr values(sp.getVector(), sp.current() - nargs + 2);
        // The top of the stack is the last argument, so argument i lies at current - nargs + i and
        // the first value is argument 2. With nargs = 3 and current = 10 the format is at 8, the
        // values start at 9, and nargs - 1 = 2 of them are passed.
        return args.setResult(
            VynValue(new VynString(fmt->c_str(), static_cast<unsigned>(nargs - 1), values)));
    }
    case VVT_BUFFER:
    case VVT_CHARBUFFER: {
        if (nargs > 1) return args.fail(kVynMsgTooManyArguments);
        // The copies below dereference the pointer, so a null buffer or char buffer has to be
        // answered here, with the empty string.
        if (first.ptr() == nullptr) return args.setResult(VynValue(VynString(u"")));
        if (vyn_type::baseType(t) == VVT_BUFFER)
            return args.setResult(VynValue(VynString(*first.asBuffer())));
        return args.setResult(VynValue(VynString(*first.asCharBuffer())));
    }
    default:
        return args.fail(kVynMsgInvalidValueType);
    }
}

bool VynDefaultFunctions::Vyn_newbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // The source type decides the content: a count gives filled bytes, a string its low bytes, and
    // a buffer or char buffer a new buffer of the same size.
    const VynValue source = args[1];
    const unsigned t = source.getType();
    if (vyn_type::isIntegral(t)) {
        unsigned n = 0;
        int fill = 0;
        if (!sizeAndFill(args, n, fill)) return false;
        auto* b = new VynBuffer(n, n);
        // The fill is cut to one byte, so 300 becomes 44. A size of zero skips the call, since
        // there is nothing to set.
        if (n != 0) std::memset(b->data(), fill & 0xFF, n);
        return args.setResult(VynValue(b));
    }
    switch (vyn_type::baseType(t)) {
    case VVT_STRING: {
        // The low byte of every character and a zero byte.
        const VynString* s = source.asString();
        // The size is n + 1 for the zero byte, so a null string still gives a buffer of one byte.
        // "AB" takes three bytes here, against six from buffer("AB").
        const unsigned n = s != nullptr ? s->length() : 0;
        return args.setResult(VynValue(lowBytes(s != nullptr ? s->c_str() : u"", n, n + 1)));
    }
    case VVT_BUFFER: {
        const VynBuffer* b = source.asBuffer();
        return args.setResult(VynValue(b != nullptr ? new VynBuffer(*b) : new VynBuffer()));
    }
    case VVT_CHARBUFFER: {
        const VynCharBuffer* c = source.asCharBuffer();
        const unsigned n = c != nullptr ? c->size() : 0;
        // No zero byte is added for a char buffer, in contrast to a string: the size passed is n
        // itself.
        return args.setResult(VynValue(lowBytes(c != nullptr ? c->data() : u"", n, n)));
    }
    default:
        return args.fail(kVynMsgInvalidValueType);
    }
}

bool VynDefaultFunctions::Vyn_newcbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue source = args[1];
    const unsigned t = source.getType();
    if (vyn_type::isIntegral(t)) {
        unsigned n = 0;
        int fill = 0;
        if (!sizeAndFill(args, n, fill)) return false;
        auto* c = new VynCharBuffer(n, n);
        // Characters are wider than a byte, so they are set one at a time; memset would repeat a
        // single byte through both halves of each.
        for (unsigned i = 0; i < n; ++i)
            c->data()[i] = static_cast<VynChar>(fill & 0xFFFF);
        return args.setResult(VynValue(c));
    }
    // Null strings, buffers and char buffers are answered together, because the cases below
    // dereference the pointer without a test.
    if (source.ptr() == nullptr &&
        (vyn_type::baseType(t) == VVT_STRING || vyn_type::baseType(t) == VVT_BUFFER ||
         vyn_type::baseType(t) == VVT_CHARBUFFER))
        return args.setResult(VynValue(new VynCharBuffer()));
    switch (vyn_type::baseType(t)) {
    case VVT_STRING: {
        // The text and two zero characters.
        const VynString& s = *source.asString();
        const unsigned n = s.length() + 2;
        auto* c = new VynCharBuffer(n, n);
        // n includes the two zero characters, so n - 2 is the text's length, and the copy counts
        // in bytes. "AB" gives n = 4 and copies 4 bytes. An empty text leaves just the two zeros.
        if (n > 2) std::memcpy(c->data(), s.c_str(), (n - 2) * sizeof(VynChar));
        return args.setResult(VynValue(c));
    }
    case VVT_BUFFER: {
        const VynBuffer& b = *source.asBuffer();
        auto* c = new VynCharBuffer(b.size(), b.size());
        for (unsigned i = 0; i < b.size(); ++i)
            c->data()[i] = b[i];
        return args.setResult(VynValue(c));
    }
    case VVT_CHARBUFFER:
        return args.setResult(VynValue(new VynCharBuffer(*source.asCharBuffer())));
    default:
        return args.fail(kVynMsgInvalidArgumentType);
    }
}

bool VynDefaultFunctions::Vyn_newobject(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    VynValue& slot = args[1];
    // A class value with a null pointer is refused too, since the object below is built from that
    // class.
    if (!vynIsClassArg(slot) || slot.asClass() == nullptr)
        return args.badType(slot.getType(), VVT_CLASS);
    VynClass* cls = slot.asClass();
    // The class's own name: the constructor may not rename it, but a copy costs nothing.
    const VynString name(cls->nameText());
    VynValue object(new VynObject(cls));
    // The object takes the place of the class in the argument's slot, which is how it becomes
    // argument 0 of the constructor. cls was read earlier because the slot no longer holds the
    // class from here on. slot is a reference into the stack and is not used after the send, which
    // may move the stack.
    slot.dispose();
    slot = std::move(object);
    // The constructor gets the object as argument 0 and the further arguments; its
    // result is left where the object was, one slot above the result slot.
    if (!interp->send(nargs - 1, name.c_str(), nullptr)) return false;
    // The send has already consumed the arguments, so the result is moved down one slot by hand
    // instead of through setResult. For newobject(C, 1, 2), nargs is 3, two arguments go to the
    // constructor, and one slot remains to be dropped.
    VynValue result = *sp;
    sp->dispose();
    --sp;
    *sp = std::move(result);
    return true;
}

bool VynDefaultFunctions::Vyn_clone(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue& x = args[1];
    // A deep copy of what an owning value holds (classes and procedures without statics
    // stay shared); references and everything else are copied as values.
    if (x.isRefCounted() && x.ptr() != nullptr)
        return args.setResult(plainValue(VynValue(x, true)));
    // A null value of an owning type also comes here, as there is nothing behind it to copy.
    return args.setResult(plainValue(x));
}

bool VynDefaultFunctions::Vyn_T(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // The arguments, counted from 1, become the elements in the same order, each without its
    // declared-type mark. A call without arguments gives an empty vector.
    auto* v = new VynVector(static_cast<unsigned>(nargs));
    VynValue result(v);
    for (int i = 1; i <= nargs; ++i)
        v->push_back(plainValue(args[i]));
    return args.setResult(std::move(result));
}

// --- types and classes --------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_gettype(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // This is the exact type tag, not the base type, so an object and an object reference give
    // different numbers. gettypename turns such a number into text.
    return args.setResult(VynValue(static_cast<int>(args[1].getType())));
}

bool VynDefaultFunctions::Vyn_gettypename(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const int64_t type = vynWideArg(args[1]);
    // The range is checked on the 64-bit value before the cast to the enum, so a large number
    // cannot wrap into a valid tag.
    if (type < 0 || type > 248) return args.fail(kVynMsgInvalidArgumentValue);
    const bool withPrefix = nargs >= 2 && vynFlagArg(args[2]);
    const VynChar* name = getValueTypeName(static_cast<VynValueType>(type), withPrefix, false);
    return args.setResult(VynValue(VynString(name)));
}

bool VynDefaultFunctions::Vyn_getclassname(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // Both a class and an object are accepted; an object answers with the name of its class. A
    // class name given as a string is not.
    VynClass* cls = classOf(args[1]);
    if (cls == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    // A copy: editing the answer in place must not rename the class.
    return args.setResult(VynValue(VynString(cls->nameText())));
}

bool VynDefaultFunctions::Vyn_getclass(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue& x = args[1];
    // A string is taken as a class name and gets its own error that includes the name. Classes and
    // objects go through classOf, where a null pointer ends in the type error.
    if (vynIsStringArg(x)) {
        VynClass* cls = designatedClass(vm, x);
        if (cls == nullptr) return args.fail(x.asString()->c_str(), kVynMsgClassNotFound);
        return args.setResult(VynValue(cls));
    }
    VynClass* cls = classOf(x);
    if (cls == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    return args.setResult(VynValue(cls));
}

bool VynDefaultFunctions::Vyn_dynamic_cast(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // The class comes first, as a value or a name, and the object second. Only a bad first
    // argument is an error.
    VynClass* cls = designatedClass(vm, args[1]);
    if (cls == nullptr) return args.fail(kVynMsgFirstNotClass);
    const VynValue& x = args[2];
    VynClass* own = isObjectValue(x) ? x.asObject()->getClass() : nullptr;
    if (own != nullptr && own->isSubtypeOf(cls)) return args.setResult(plainValue(x));
    // A failed cast is an answer and not an error: an unrelated class, a null object or a value
    // that is no object gives the empty value, which the script can test.
    return args.setResult(VynValue());
}

bool VynDefaultFunctions::Vyn_getsymbol(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (vm == nullptr) return false;
    if (!vynIsStringArg(args[1])) return args.fail(kVynMsgFirstNotString);
    if (nargs >= 2 && !vynIsIntegerArg(args[2])) return args.badType(args[2].getType(), VVT_INT);
    // Without a second argument, or with zero, the symbol table is searched; any other number
    // selects the class table.
    const bool fromClasses = nargs >= 2 && vynWideArg(args[2]) != 0;
    VynDictionary& table = fromClasses ? vm->classes() : vm->symbols();
    VynDictionaryEntry* e = table.find(*args[1].asString());
    // A name that is not found gives the empty value without an error. What is found loses its
    // declared-type mark, since that belongs to the entry and not to the result.
    return args.setResult(e != nullptr ? plainValue(e->getValue()) : VynValue());
}

// --- sizes ---------------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_size(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // Sizes count elements, not bytes: characters for strings and char buffers, entries for
    // dictionaries. Zero characters stored in a char buffer count too, so a three-byte buffer
    // passed through charbuffer() has size 4. Objects are not asked for a conversion.
    const VynValue& x = args[1];
    if (vynIsStringArg(x)) return args.setResult(VynValue(x.asString()->length()));
    if (vynIsBufferArg(x)) return args.setResult(VynValue(x.asBuffer()->size()));
    if (vynIsCharBufferArg(x)) return args.setResult(VynValue(x.asCharBuffer()->size()));
    if (vynIsPlainVectorArg(x)) return args.setResult(VynValue(x.asVector()->size()));
    if (vynIsDictionaryArg(x)) return args.setResult(VynValue(x.asDictionary()->count()));
    return args.fail(kVynMsgInvalidArgumentType);
}

bool VynDefaultFunctions::Vyn_shrink(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynValue& x = args[1];
    // The script gets whatever the container's own shrink returns. Strings and dictionaries, which
    // size accepts, are refused here.
    if (vynIsBufferArg(x)) return args.setResult(VynValue(x.asBuffer()->shrink()));
    if (vynIsCharBufferArg(x)) return args.setResult(VynValue(x.asCharBuffer()->shrink()));
    if (vynIsPlainVectorArg(x)) return args.setResult(VynValue(x.asVector()->shrink()));
    return args.fail(kVynMsgInvalidArgumentType);
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

// The two numbers are the least and greatest argument counts. Natives with a minimum of 1 read
// args[1] without testing nargs, so lowering a minimum means adding such a test, as newvector has.
// Vec and T are two names for one native. Where the count is open, the native does its own
// checking, as newstring does for a count with a fill.
constexpr VynNativeDef kConversionNatives[] = {
    vynNative<&F::Vyn_newvector, 0, 2>(u"newvector"),
    vynNative<&F::Vyn_newstring, 1, kVynAnyCount>(u"newstring"),
    vynNative<&F::Vyn_newbuffer, 1, 2>(u"newbuffer"),
    vynNative<&F::Vyn_newcbuffer, 1, 2>(u"newcbuffer"),
    vynNative<&F::Vyn_newobject, 1, kVynAnyCount>(u"newobject"),
    vynNative<&F::Vyn_clone, 1, 1>(u"clone"),
    vynNative<&F::Vyn_size, 1, 1>(u"size"),
    vynNative<&F::Vyn_shrink, 1, 1>(u"shrink"),
    vynNative<&F::Vyn_T, 0, kVynAnyCount>(u"Vec"),
    vynNative<&F::Vyn_T, 0, kVynAnyCount>(u"T"),
    vynNative<&F::Vyn_bool, 1, 1>(u"bool"),
    vynNative<&F::Vyn_sbyte, 1, 1>(u"sbyte"),
    vynNative<&F::Vyn_byte, 1, 1>(u"byte"),
    vynNative<&F::Vyn_short, 1, 1>(u"short"),
    vynNative<&F::Vyn_ushort, 1, 1>(u"ushort"),
    vynNative<&F::Vyn_int, 1, 1>(u"int"),
    vynNative<&F::Vyn_uint, 1, 1>(u"uint"),
    vynNative<&F::Vyn_long, 1, 1>(u"long"),
    vynNative<&F::Vyn_ulong, 1, 1>(u"ulong"),
    vynNative<&F::Vyn_intptr, 1, 1>(u"intptr"),
    vynNative<&F::Vyn_float, 1, 1>(u"float"),
    vynNative<&F::Vyn_double, 1, 1>(u"double"),
    vynNative<&F::Vyn_string, 1, 1>(u"string"),
    vynNative<&F::Vyn_buffer, 1, 1>(u"buffer"),
    vynNative<&F::Vyn_charbuffer, 1, 1>(u"charbuffer"),
    vynNative<&F::Vyn_vector, 1, 1>(u"vector"),
    vynNative<&F::Vyn_dictionary, 1, 1>(u"dictionary"),
    vynNative<&F::Vyn_gettypename, 1, 2>(u"gettypename"),
    vynNative<&F::Vyn_gettype, 1, 1>(u"gettype"),
    vynNative<&F::Vyn_getclassname, 1, 1>(u"getclassname"),
    vynNative<&F::Vyn_getclass, 1, 1>(u"getclass"),
    vynNative<&F::Vyn_dynamic_cast, 2, 2>(u"dynamic_cast"),
    vynNative<&F::Vyn_getsymbol, 1, 2>(u"getsymbol"),
};

} // namespace

std::span<const VynNativeDef> vynConversionNatives() {
    // The span points at the constant table above, which lasts as long as the program, so the
    // caller may keep it.
    return kConversionNatives;
}
