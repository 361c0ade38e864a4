// Data access: the instructions that move values between the value stack and the
// places where data lives (literals and static locals in the procedure vector, global
// variables, arguments and temporaries in the frame, data members of the current
// object, elements of strings, buffers, vectors and dictionaries, named properties),
// manage stack slots, and make and dereference non-owning references.
//
// A plain copy is VynValue::operator=, which keeps the target's flags; a typed store is
// VynValue::assign, which converts into a declared type. Loads overwrite the top slot
// and stores leave the stored value on top as the expression's value.
//
// Operands of compiled code always lie inside the frame and the procedure; operands of
// hand-made code are checked all the same, so that no instruction reaches outside the
// stack or a container.

#include <cstdint>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/fast_paths.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/member_cache.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/interpreter/stack_anchor.h"
#include "vyn/platform/heap.h"

namespace {

bool isObjectType(unsigned t) {
    return t == VVT_OBJECT || t == VVT_OBJECTREF || t == VVT_STRONGOBJECT;
}

bool isStringType(unsigned t) {
    return t == VVT_STRING || t == VVT_STRINGREF;
}

// A typed null: the declared type with a null payload, marked typed.
VynValue typedNull(unsigned t) {
    return VynValue(static_cast<VynValueType>(t), VVF_TYPED);
}

// An index value as an unsigned position. Negative values of signed types become huge
// and so out of range; 64-bit indices are taken whole, not cut to 32 bits.
uint64_t indexOf(const VynValue& index) {
    return index.isUIntType() ? index.asULong() : static_cast<uint64_t>(index.asLong());
}

// The text of a key or property name; a null string is the empty name.
const VynChar* nameOf(const VynValue& v) {
    const VynString* s = v.asString();
    return s != nullptr ? s->c_str() : u"";
}

} // namespace

bool VynInterpreter::safeAssign(VynValue& target, const VynValue& source) {
    // Only an object's conversion method runs script code during a store.
    if (!isObjectType(source.getType())) {
        if (target.assign(source)) return true;
        // The value form names the class a strong object variable expects.
        return badType(source, target);
    }
    // The method runs on this stack and may move it, with the source and perhaps the
    // target in it: the store works on copies and finds the target again afterwards.
    const VynStackAnchor place(currentStack(), target);
    const VynValue held(source);
    // A copy keeps the target's type and flags, so it converts exactly as the target.
    VynValue work(target);
    if (!work.assign(held)) return badType(held, place.get());
    place.get() = std::move(work);
    return true;
}

// --- slot management ---------------------------------------------------------------------

bool VynInterpreter::_OP_SWITCH(unsigned& /*ip*/, unsigned /*operand*/) {
    return true;
}

bool VynInterpreter::_OP_PUSH(unsigned& /*ip*/, unsigned operand) {
    ++_sp;
    if (operand != 0) *_sp = typedNull(operand);
    return true;
}

bool VynInterpreter::_OP_NIL(unsigned& /*ip*/, unsigned operand) {
    VynValue& v = *_sp;
    v.dispose();
    if (operand != 0) v = typedNull(operand);
    return true;
}

bool VynInterpreter::_OP_POP(unsigned& /*ip*/, unsigned /*operand*/) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    _sp->dispose();
    --_sp;
    return true;
}

bool VynInterpreter::_OP_DUP(unsigned& /*ip*/, unsigned /*operand*/) {
    ++_sp;
    *_sp = _sp[-1];
    return true;
}

// a b -> a b a b
bool VynInterpreter::_OP_DUP2(unsigned& /*ip*/, unsigned /*operand*/) {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    _sp += 2;
    _sp[-1] = _sp[-3];
    *_sp = _sp[-2];
    return true;
}

// Folds one surplus value above the frame's first expression slot into the slot below.
bool VynInterpreter::_OP_POPC(unsigned& /*ip*/, unsigned /*operand*/) {
    const int floor = _procInfo != nullptr ? _procInfo->frameTop() : 0;
    if (_sp.current() <= floor || _sp.current() < 1) return true;
    _sp[-1] = *_sp;
    _sp->dispose();
    --_sp;
    return true;
}

bool VynInterpreter::_OP_TSPACE(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    for (unsigned i = 0; i < operand; ++i) {
        ++_sp;
        _sp->dispose();
    }
    _procInfo->frameTop() += static_cast<int>(operand);
    return true;
}

bool VynInterpreter::_OP_STOS(unsigned& /*ip*/, unsigned /*operand*/) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    _procInfo->tosTmp() = *_sp;
    return true;
}

bool VynInterpreter::_OP_LDTOS(unsigned& /*ip*/, unsigned /*operand*/) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    *_sp = _procInfo->tosTmp();
    return true;
}

// --- literals and static locals ------------------------------------------------------------

// A literal of an owning type is cloned (a procedure only when it has static locals,
// a class never), so that a script never changes a literal through the value it loaded.
// The source name of line information is only read by the NEWLINE that follows, and a
// string that EQ or NE next compares with a string is only read by it: an unobserved
// run shares such a literal instead of cloning it, which keeps the line bookkeeping and
// the comparison off the heap (the tracer, which shows the stack, sees the clone as
// before).
bool VynInterpreter::_OP_LIT(unsigned& ip, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (operand >= _procInfo->procSize()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    const VynValue& literal = (*_procInfo)[operand];
    if (!literal.isRefCounted()) {
        *_sp = literal;
        return true;
    }
    const unsigned char* code = *_procInfo;
    const uint32_t size = _procInfo->codeSize();
    if (literal.getType() == VVT_STRING && !observing() && code != nullptr && ip < size &&
        ((ip + 1 < size && code[ip] == kVynEscapeMask &&
          (code[ip + 1] & kVynCodeMask) == kVynCodeMask) ||
         (vynIsEquality(code[ip]) && _sp.current() >= 1 && vynComparesOnly(_sp[-1])))) {
        *_sp = literal;
        _sp->setFlags(literal.getFlags());
        return true;
    }
    *_sp = VynValue(literal, true);
    return true;
}

bool VynInterpreter::_OP_SREF(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (operand >= _procInfo->procSize()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    *_sp = (*_procInfo)[operand];
    return true;
}

bool VynInterpreter::_OP_SSET(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (operand >= _procInfo->procSize()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    return safeAssign((*_procInfo)[operand], *_sp);
}

// --- global variables ------------------------------------------------------------------

namespace {

// The global variable a REF or SET operand designates, or null.
VynDictionaryEntry* variableOf(const VynProcInfo& frame, unsigned operand) {
    if (operand >= frame.procSize()) return nullptr;
    return frame[operand].asVar();
}

const VynChar* literalTypeName(const VynProcInfo& frame, unsigned operand) {
    const unsigned t = operand < frame.procSize() ? frame[operand].getType() : VVT_NULL;
    return getValueTypeName(static_cast<VynValueType>(t), false, false);
}

} // namespace

bool VynInterpreter::_OP_REF(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    VynDictionaryEntry* e = variableOf(*_procInfo, operand);
    if (e == nullptr)
        return returnError(kVynMsgInvalidVariable, literalTypeName(*_procInfo, operand));
    VynValue& top = *_sp;
    top.setFlags(0);
    top = e->getValue();
    return true;
}

bool VynInterpreter::_OP_SET(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    VynDictionaryEntry* e = variableOf(*_procInfo, operand);
    if (e == nullptr)
        return returnError(kVynMsgInvalidVariable, literalTypeName(*_procInfo, operand));
    return safeAssign(e->getValueRef(), *_sp);
}

// --- arguments and temporaries ---------------------------------------------------------------

bool VynInterpreter::_OP_AREF(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (operand >= static_cast<unsigned>(_procInfo->getNargs()))
        return returnError(kVynMsgTooFewArguments, nullptr);
    VynValue& top = *_sp;
    top.setFlags(0);
    top = _procInfo->bp()[static_cast<int>(operand) + 1];
    return true;
}

bool VynInterpreter::_OP_ASET(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (operand >= static_cast<unsigned>(_procInfo->getNargs()))
        return returnError(kVynMsgTooFewArguments, nullptr);
    return safeAssign(_procInfo->bp()[static_cast<int>(operand) + 1], *_sp);
}

namespace {

// Temporary i lives at fp + 1 + i, below the frame's first expression slot.
bool isTemporary(VynProcInfo& frame, unsigned i) {
    return i < static_cast<unsigned>(INT32_MAX) &&
           static_cast<int64_t>(frame.fp().current()) + 1 + i <
               static_cast<int64_t>(frame.frameTop());
}

} // namespace

bool VynInterpreter::_OP_TREF(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (!isTemporary(*_procInfo, operand)) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    VynValue& top = *_sp;
    top.setFlags(0);
    top = _procInfo->fp()[static_cast<int>(operand) + 1];
    return true;
}

// An auto declaration executed again keeps the variable's value; a typed declaration
// (which stores a typed null) resets it.
bool VynInterpreter::_OP_TSET(unsigned& /*ip*/, unsigned operand) {
    if (_procInfo == nullptr) return returnError(kVynMsgNoProcedureRunning, nullptr);
    if (!isTemporary(*_procInfo, operand)) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    VynValue& tmp = _procInfo->fp()[static_cast<int>(operand) + 1];
    const VynValue& top = *_sp;
    if (top.getType() == VVT_AUTO && tmp.getType() != VVT_NULL &&
        (tmp.isNumber() || tmp.ptr() != nullptr))
        return true;
    return safeAssign(tmp, top);
}

// --- data members of the current object --------------------------------------------------------

// The member data vector of the current object (argument 0), or null after reporting
// why there is none.
VynVector* VynInterpreter::currentMemberData() {
    if (_procInfo == nullptr) {
        (void)returnError(kVynMsgNoProcedureRunning, nullptr);
        return nullptr;
    }
    VynObject* obj = nullptr;
    if (_procInfo->getNargs() >= 1) {
        const VynValue& self = _procInfo->bp()[1];
        if (isObjectType(self.getType())) obj = self.asObject();
    }
    if (obj == nullptr) {
        (void)returnError(kVynMsgObjectExpected, nullptr);
        return nullptr;
    }
    VynVector* data = obj->getMemberData();
    if (data == nullptr) (void)returnError(kVynMsgMemberDataExpected, nullptr);
    return data;
}

bool VynInterpreter::_OP_MREF(unsigned& /*ip*/, unsigned operand) {
    VynVector* data = currentMemberData();
    if (data == nullptr) return false;
    if (operand >= data->size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    VynValue& top = *_sp;
    top.setFlags(0);
    top = (*data)[operand];
    return true;
}

bool VynInterpreter::_OP_MSET(unsigned& /*ip*/, unsigned operand) {
    VynVector* data = currentMemberData();
    if (data == nullptr) return false;
    if (operand >= data->size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
    return safeAssign((*data)[operand], *_sp);
}

// --- subscripts -----------------------------------------------------------------------------

// c i -> c[i]. Strings and character buffers give the character code as a ushort,
// buffers the byte; a missing dictionary key is created with a null value.
bool VynInterpreter::subscriptLoad() {
    if (_sp.current() < 1) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& container = _sp[-1];
    const VynValue& index = *_sp;
    container.setFlags(0);
    const unsigned ct = container.getType();
    const unsigned base = vyn_type::baseType(ct);
    switch (base) {
    case VVT_STRING:
    case VVT_BUFFER:
    case VVT_CHARBUFFER:
    case VVT_VECTOR: {
        if (!index.isIntegralType()) return badType(index.getType(), VVT_UINT);
        if (container.ptr() == nullptr) return badType(VVT_NULL, static_cast<VynValueType>(base));
        const uint64_t i = indexOf(index);
        if (base == VVT_STRING) {
            const VynString& s = *container.asString();
            if (i >= s.length()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            container = VynValue(static_cast<unsigned short>(s[static_cast<unsigned>(i)]));
        } else if (base == VVT_BUFFER) {
            const VynBuffer& b = *container.asBuffer();
            if (i >= b.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            container = VynValue(static_cast<unsigned char>(b[static_cast<unsigned>(i)]));
        } else if (base == VVT_CHARBUFFER) {
            const VynCharBuffer& b = *container.asCharBuffer();
            if (i >= b.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            container = VynValue(static_cast<unsigned short>(b[static_cast<unsigned>(i)]));
        } else {
            const VynVector& v = *container.asVector();
            if (i >= v.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            container = v[static_cast<unsigned>(i)];
        }
        break;
    }
    case VVT_DICTIONARY: {
        if (!isStringType(index.getType())) return badType(index.getType(), VVT_STRING);
        VynDictionary* d = container.asDictionary();
        if (d == nullptr) return badType(VVT_NULL, VVT_DICTIONARY);
        container = (*d)[nameOf(index)]->getValue();
        break;
    }
    default:
        if (!isObjectType(ct)) return badType(container.getType(), VVT_OBJECT);
        return send(1, u"OP_VREF", nullptr);
    }
    --_sp;
    return true;
}

// c i v -> v, with c[i] = v written into the shared container itself.
bool VynInterpreter::subscriptStore() {
    if (_sp.current() < 2) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& container = _sp[-2];
    const VynValue& index = _sp[-1];
    const VynValue& value = *_sp;
    const unsigned ct = container.getType();
    const unsigned base = vyn_type::baseType(ct);
    switch (base) {
    case VVT_STRING:
    case VVT_BUFFER:
    case VVT_CHARBUFFER:
    case VVT_VECTOR: {
        if (!index.isIntegralType()) return badType(index.getType(), VVT_UINT);
        if (container.ptr() == nullptr) return badType(VVT_NULL, static_cast<VynValueType>(base));
        const uint64_t i = indexOf(index);
        if (base == VVT_STRING) {
            VynString& s = *container.asString();
            if (i >= s.length()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            const auto c = static_cast<unsigned short>(value.asInt());
            s[static_cast<unsigned>(i)] = static_cast<VynChar>(c);
            container = VynValue(c);
        } else if (base == VVT_BUFFER) {
            VynBuffer& b = *container.asBuffer();
            if (i >= b.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            const auto c = static_cast<unsigned char>(value);
            b[static_cast<unsigned>(i)] = c;
            container = VynValue(c);
        } else if (base == VVT_CHARBUFFER) {
            VynCharBuffer& b = *container.asCharBuffer();
            if (i >= b.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            const auto c = static_cast<unsigned short>(value.asInt());
            b[static_cast<unsigned>(i)] = static_cast<VynChar>(c);
            container = VynValue(c);
        } else {
            VynVector& v = *container.asVector();
            if (i >= v.size()) return returnError(kVynMsgSubscriptOutOfRange, nullptr);
            v[static_cast<unsigned>(i)] = value;
            container = value;
        }
        break;
    }
    case VVT_DICTIONARY: {
        if (!isStringType(index.getType())) return badType(index.getType(), VVT_STRING);
        VynDictionary* d = container.asDictionary();
        if (d == nullptr) return badType(VVT_NULL, VVT_DICTIONARY);
        (*d)[nameOf(index)]->getValueRef() = value;
        container = value;
        break;
    }
    default:
        if (!isObjectType(ct)) return badType(container.getType(), VVT_OBJECT);
        return send(2, u"OP_VSET", nullptr);
    }
    _sp -= 2;
    return true;
}

bool VynInterpreter::_OP_VREF(unsigned& /*ip*/, unsigned /*operand*/) {
    return subscriptLoad();
}

bool VynInterpreter::_OP_VSET(unsigned& /*ip*/, unsigned /*operand*/) {
    return subscriptStore();
}

// --- properties -------------------------------------------------------------------------------

// PREF: o k -> o.k; PSET: o k v -> v. Dictionaries use the name as key; objects reach
// their data members by name, and anything else through "OP_PREF" / "OP_PSET".
bool VynInterpreter::propertyAccess(bool store) {
    const int below = store ? 2 : 1;
    if (_sp.current() < below) return returnError(kVynMsgStackCorrupted, nullptr);
    VynValue& target = _sp[-below];
    const VynValue& name = _sp[1 - below];
    if (!isStringType(name.getType())) return badType(name.getType(), VVT_STRING);
    if (!store) target.setFlags(0);

    const unsigned tt = target.getType();
    if (tt == VVT_DICTIONARY || tt == VVT_DICTIONARYREF) {
        VynDictionary* d = target.asDictionary();
        if (d == nullptr) return badType(VVT_NULL, VVT_DICTIONARY);
        VynDictionaryEntry* e = (*d)[nameOf(name)];
        if (store) {
            e->getValueRef() = *_sp;
            target = *_sp;
        } else {
            target = e->getValue();
        }
        _sp -= below;
        return true;
    }
    if (!isObjectType(tt)) return badType(target.getType(), VVT_OBJECT);
    VynObject* obj = target.asObject();
    // A missing object or name fails without an error text of its own.
    if (obj == nullptr || name.asString() == nullptr) return false;
    VynClass* cls = obj->getClass();
    VynDictionaryEntry* member =
        cls != nullptr ? cls->findMember(callerClass(), *name.asString(), true, false) : nullptr;
    if (member == nullptr || member->getSymbolType() != VST_DATAMEMBER)
        return send(below, store ? u"OP_PSET" : u"OP_PREF", nullptr);

    const VynVector* descriptor = member->getValue().asVector();
    if (member->getValue().getType() != VVT_VECTOR || descriptor == nullptr ||
        descriptor->size() == 0)
        return false;
    const int32_t index = (*descriptor)[0].asInt();
    VynVector* data = obj->getMemberData();
    if (index < 0 || data == nullptr || static_cast<unsigned>(index) >= data->size()) return false;
    VynValue& slot = (*data)[static_cast<unsigned>(index)];
    if (store) {
        // A conversion method may move the stack: the stored value is held apart and
        // the stack slots are found again afterwards.
        const VynValue value(*_sp);
        if (!slot.assign(value)) return false;
        _sp[-below] = value;
    } else {
        target = slot;
    }
    _sp -= below;
    return true;
}

VynValue* VynInterpreter::dataMemberByName(VynObject* obj, const VynString& name,
                                           VynMemberSite* site) {
    VynClass* cls = obj->getClass();
    if (cls == nullptr) return nullptr;
    VynClass* caller = frameClass();
    // An object with a class has member data (element 0 names the class).
    VynVector* data = obj->getMemberData();
    VynDictionaryEntry* member = site != nullptr ? site->find(cls, caller, name) : nullptr;
    // A descriptor changes only with the member epoch: the index read once holds.
    if (member != nullptr && site->index >= 0)
        return static_cast<unsigned>(site->index) < data->size()
                   ? &(*data)[static_cast<unsigned>(site->index)]
                   : nullptr;
    if (member == nullptr) {
        member = cls->findMember(caller, name, true, false);
        if (member == nullptr) return nullptr;
        if (site != nullptr) site->remember(cls, caller, name, member);
    }
    if (member->getSymbolType() != VST_DATAMEMBER) return nullptr;
    const VynVector* descriptor = member->getValue().asVector();
    if (member->getValue().getType() != VVT_VECTOR || descriptor == nullptr ||
        descriptor->size() == 0)
        return nullptr;
    const int32_t index = (*descriptor)[0].asInt();
    if (index < 0 || static_cast<unsigned>(index) >= data->size()) return nullptr;
    if (site != nullptr) site->index = index;
    return &(*data)[static_cast<unsigned>(index)];
}

bool VynInterpreter::loadNameLiteral(VynValue& top, uint32_t n) {
    // The line triple's load does exactly this; out of the translated loop's body, so
    // that the line cell keeps its inline copy.
    return _procInfo != nullptr && vynLoadLineSource(top, *_procInfo, n);
}

bool VynInterpreter::propertyLoadQuiet(VynMemberSite& site) {
    const int32_t top = _sp.current();
    VynVector& stack = currentStack();
    if (top < 1 || static_cast<uint32_t>(top) >= stack.size()) return false;
    const VynValue& name = stack[static_cast<unsigned>(top)];
    VynValue& target = stack[static_cast<unsigned>(top - 1)];
    const VynString* text = isStringType(name.getType()) ? name.asString() : nullptr;
    VynObject* obj = isObjectType(target.getType()) ? target.asObject() : nullptr;
    if (text == nullptr || obj == nullptr || !vynQuietOverwrite(target)) return false;
    const VynValue* value = dataMemberByName(obj, *text, &site);
    if (value == nullptr) return false;
    target.setFlags(0);
    target = *value;
    --_sp;
    return true;
}

bool VynInterpreter::propertyStoreQuiet(VynMemberSite& site) {
    const int32_t top = _sp.current();
    VynVector& stack = currentStack();
    if (top < 2 || static_cast<uint32_t>(top) >= stack.size()) return false;
    const VynValue& value = stack[static_cast<unsigned>(top)];
    const VynValue& name = stack[static_cast<unsigned>(top - 1)];
    VynValue& target = stack[static_cast<unsigned>(top - 2)];
    const VynString* text = isStringType(name.getType()) ? name.asString() : nullptr;
    VynObject* obj = isObjectType(target.getType()) ? target.asObject() : nullptr;
    // A number into a number member: the typed store converts without the heap or a
    // method, and the target slot gives up a count that is not the object's last.
    if (text == nullptr || obj == nullptr || !value.isNumber() || !vynQuietOverwrite(target))
        return false;
    VynValue* slot = dataMemberByName(obj, *text, &site);
    if (slot == nullptr || (!slot->isNumber() && slot->getType() != VVT_NULL) ||
        !slot->assign(value))
        return false;
    target = value;
    _sp -= 2;
    return true;
}

bool VynInterpreter::propertyLoadFromLiteral(uint32_t n, VynMemberSite* site) {
    const int32_t top = _sp.current();
    VynVector& stack = currentStack();
    const VynVector* proc = _procInfo != nullptr ? _procInfo->getProc() : nullptr;
    if (top < 1 || static_cast<uint32_t>(top) >= stack.size() || proc == nullptr ||
        n >= proc->size())
        return false;
    const VynValue& name = (*proc)[n];
    const VynString* text = name.getType() == VVT_STRING ? name.asString() : nullptr;
    VynValue& slot = stack[static_cast<unsigned>(top)];
    VynValue& target = stack[static_cast<unsigned>(top - 1)];
    if (text == nullptr || !vynQuietOverwrite(slot) || !vynQuietOverwrite(target)) return false;
    const VynValue* value = nullptr;
    const unsigned tt = target.getType();
    if (tt == VVT_DICTIONARY || tt == VVT_DICTIONARYREF) {
        VynDictionary* d = target.asDictionary();
        if (d == nullptr) return false;
        value = &(*d)[text->c_str()]->getValue();
    } else {
        VynObject* obj = isObjectType(tt) ? target.asObject() : nullptr;
        value = obj != nullptr ? dataMemberByName(obj, *text, site) : nullptr;
        if (value == nullptr) return false;
    }
    // The name slot holds the literal itself: LIT's copy, less the clone.
    if (!vynLoadLineSource(slot, *_procInfo, n)) return false;
    target.setFlags(0);
    vynOverwrite(target, *value);
    --_sp;
    return true;
}

bool VynInterpreter::_OP_PREF(unsigned& /*ip*/, unsigned /*operand*/) {
    return propertyAccess(false);
}

bool VynInterpreter::_OP_PSET(unsigned& /*ip*/, unsigned /*operand*/) {
    return propertyAccess(true);
}

// --- references -------------------------------------------------------------------------------

// The unary &: an owning top becomes a non-owning reference to the same payload. The
// payload gives up the top's count without being deleted, even at 0, so that DELETE of
// the reference can destroy an object nothing else owns.
bool VynInterpreter::_OP_MKREF(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& top = *_sp;
    if (!top.isRefCounted()) return true;
    if (top.getType() == VVT_STRONGOBJECT) {
        VynObject* obj = top.asObject();
        if (obj != nullptr) obj->addRef(); // keeps it alive while its descriptor goes
        top.dispose();
        top = VynValue(obj, false);
        if (obj != nullptr) obj->release();
    }
    auto* payload = static_cast<VynRefObject*>(top.ptr());
    if (payload != nullptr && payload->getRefCnt() > 0) {
        payload->setRefCnt(payload->getRefCnt() - 1);
        // Nothing owns it now; a leak checker must not count it as lost.
        if (payload->getRefCnt() == 0) vynHeapKeepsUnowned(payload);
    }
    const unsigned char flags = static_cast<unsigned char>(top.getFlags() & ~VVF_TYPED);
    top.setExtType(static_cast<uint16_t>((top.getType() | 0x40) | (flags << 8)));
    return true;
}

// The unary *: a reference becomes an owning value again; an object whose class has
// "OP_UNREF" is replaced by that method's result.
bool VynInterpreter::_OP_UNREF(unsigned& /*ip*/, unsigned /*operand*/) {
    VynValue& top = *_sp;
    const unsigned t = top.getType();
    if (vyn_type::isReference(t)) {
        auto* payload = static_cast<VynRefObject*>(top.ptr());
        top.setExtType(
            static_cast<uint16_t>((t & ~0x40u) | (static_cast<unsigned>(top.getFlags()) << 8)));
        if (payload != nullptr) payload->addRef();
        return true;
    }
    if ((t == VVT_OBJECT || t == VVT_STRONGOBJECT) && findMethod(top, u"OP_UNREF") != nullptr)
        return send(0, u"OP_UNREF", nullptr);
    return true;
}
