// Calls: the call instructions, method sends with their name prefixes, argument
// handling at procedure entry and the callbacks through which natives and the host
// call back into script code.

#include <utility>

#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/fast_paths.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/member_cache.h"
#include "vyn/interpreter/runtime_messages.h"

namespace {

bool isFunctionType(unsigned t) {
    return t == VVT_CODE || t == VVT_BYTECODE || t == VVT_BYTECODEREF;
}

const VynChar* shortTypeName(unsigned t) {
    return getValueTypeName(static_cast<VynValueType>(t), false);
}

// The object a receiver slot holds: an object, a reference to one or a strong object.
VynObject* receiverObject(const VynValue& v) {
    switch (v.getType()) {
    case VVT_OBJECT:
    case VVT_OBJECTREF:
    case VVT_STRONGOBJECT:
        return v.asObject();
    default:
        return nullptr;
    }
}

bool hasPrefix(const VynString& s, const VynChar* prefix) {
    const VynChar* text = s.c_str();
    for (unsigned i = 0; prefix[i] != 0; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

// A fresh stack slot takes v without keeping flags a former occupant left behind.
void fillSlot(VynValue& slot, const VynValue& v) {
    slot.dispose();
    slot = v;
}

} // namespace

// --- CALL ------------------------------------------------------------------------------------

bool VynInterpreter::_OP_CALL(unsigned&, unsigned n) {
    int f = _sp.current() - static_cast<int>(n);
    if (f < 0 || static_cast<int>(n) < 0) return returnError(kVynMsgStackCorrupted, nullptr);
    VynVector& stack = currentStack();
    VynValue fn = stack[static_cast<unsigned>(f)];
    bool r = false;
    int nargs = static_cast<int>(n);
    switch (vyn_type::baseType(fn.getType())) {
    case VVT_CODE:
        r = fn.asNative() != nullptr
                ? callNative(fn.asNative(), nargs)
                : returnError(kVynMsgNonProcedure, shortTypeName(fn.getType()));
        break;
    case VVT_OBJECT:
    case VVT_STRONGOBJECT:
        r = send(nargs, u"OP_CALL", nullptr);
        break;
    case VVT_CLASS: {
        VynClass* cls = fn.asClass();
        VynObject* obj = n == 1 ? receiverObject(*_sp) : nullptr;
        if (cls == nullptr || obj == nullptr) {
            r = returnError(kVynMsgNonProcedure, shortTypeName(fn.getType()));
            break;
        }
        // A cast: the object itself when it already is one, else its conversion method
        // named like the class.
        VynValue object(obj);
        stack[static_cast<unsigned>(f)] = object;
        _sp->dispose();
        --_sp;
        VynClass* own = obj->getClass();
        r = own != nullptr && own->isSubtypeOf(cls) ? true : send(0, cls->nameText(), nullptr);
        break;
    }
    case VVT_BYTECODE:
        r = call(nargs, fn.asVector());
        break;
    default:
        r = returnError(kVynMsgNonProcedure, shortTypeName(fn.getType()));
        break;
    }
    if (!collapseTo(f)) return returnError(kVynMsgStackCorrupted, nullptr);
    return r;
}

// --- SEND and send -----------------------------------------------------------------------------

bool VynInterpreter::_OP_SEND(unsigned&, unsigned n) {
    // Handed over by the translated loop for this one send only.
    VynMemberSite* site = _sendSite;
    _sendSite = nullptr;
    // The designator is part of the count, so a send without one has nothing to call.
    if (n == 0 || static_cast<int>(n) < 0 || _sp.current() - static_cast<int>(n) < 0)
        return returnError(kVynMsgStackCorrupted, nullptr);
    return sendFrom(static_cast<int>(n), nullptr, nullptr, site);
}

const VynValue* VynInterpreter::lookupMethod(VynClass* cls, const VynString& name,
                                             VynMemberSite* site) {
    VynClass* caller = frameClass();
    if (site != nullptr) {
        if (VynDictionaryEntry* known = site->find(cls, caller, name)) return &known->getValue();
    }
    // The plain name is looked up as it is; only a prefixed one is copied to be cut.
    VynDictionaryEntry* first = cls->findMember(caller, name, true, false);
    if (first != nullptr) {
        if (site != nullptr) site->remember(cls, caller, name, first);
        return &first->getValue();
    }
    VynString n = name;
    VynClass* c = cls;
    for (bool tried = true;; tried = false) {
        VynDictionaryEntry* e = tried ? nullptr : c->findMember(caller, n, true, false);
        if (e != nullptr) return &e->getValue();
        bool base = hasPrefix(n, u"BC_");
        bool direct = hasPrefix(n, u"DC_");
        if (!base && !direct) return nullptr;
        n = n.substr(3);
        if (caller != nullptr) {
            c = caller;
            if (direct) {
                VynDictionaryEntry* own = caller->funcMembers().find(n);
                if (own != nullptr && own->getValue().getType() != VVT_NULL)
                    return &own->getValue();
            }
        }
        c = c->getBaseClass();
        if (c == nullptr) return nullptr;
    }
}

bool VynInterpreter::send(int nargs, const VynChar* name, const VynValue* method) {
    return sendFrom(nargs, name, method, nullptr);
}

bool VynInterpreter::sendFrom(int nargs, const VynChar* name, const VynValue* method,
                              VynMemberSite* site) {
    int o = _sp.current() - nargs;
    if (nargs < 0 || o < 0) return returnError(kVynMsgStackCorrupted, nullptr);
    VynVector& stack = currentStack();
    VynObject* obj = receiverObject(stack[static_cast<unsigned>(o)]);
    if (obj == nullptr) return returnError(kVynMsgSendWithoutObject, nullptr);
    VynClass* cls = obj->getClass();
    if (cls == nullptr) return returnError(kVynMsgSendWithoutClass, nullptr);

    VynValue designated;
    // The method's name, without copying a designator's string: nameHold keeps that
    // string alive while its slot takes the object; a designated procedure's name is
    // only read when a message or a native needs it.
    VynString nameStore;
    VynValue nameHold;
    const VynString* nameRef = &nameStore;
    if (name == nullptr) {
        if (nargs < 1) return returnError(kVynMsgStackCorrupted, nullptr);
        const VynValue& d = stack[static_cast<unsigned>(o + 1)];
        switch (d.getType()) {
        case VVT_BYTECODE:
        case VVT_BYTECODEREF:
            designated = d;
            nameRef = nullptr;
            break;
        case VVT_CODE:
            designated = d;
            nameStore = u"native";
            break;
        case VVT_STRING:
        case VVT_STRINGREF:
            if (d.asString() != nullptr) {
                // The slot's hold on the name moves to nameHold (no count changes
                // hands); the slot takes the object and keeps its own flags.
                VynValue& slot = stack[static_cast<unsigned>(o + 1)];
                const unsigned char flags = slot.getFlags();
                nameHold = std::move(slot);
                slot = stack[static_cast<unsigned>(o)];
                slot.setFlags(flags);
                nameRef = nameHold.asString();
            }
            break;
        default:
            return badType(d.getType(), VVT_STRING);
        }
        if (nameHold.getType() == VVT_NULL)
            stack[static_cast<unsigned>(o + 1)] = stack[static_cast<unsigned>(o)];
    } else {
        nameStore = name;
        // Make room for the object as argument 0: everything from o up moves one slot.
        ++_sp;
        int top = _sp.current();
        stack[static_cast<unsigned>(top)].dispose();
        VynValue* base = stack.data();
        VynValue::relocate(base + o + 1, base + o, static_cast<unsigned>(top - o));
        VynValue::rawcopy(base[o], VynValue());
        base[o] = base[o + 1];
        ++nargs;
    }

    auto methodNameOf = [&]() -> const VynString& {
        if (nameRef == nullptr) {
            nameStore = VynProcView(designated.asVector()).getName();
            nameRef = &nameStore;
        }
        return *nameRef;
    };
    VynValue callee;
    if (method != nullptr) {
        callee = *method;
    } else if (designated.getType() != VVT_NULL) {
        callee = designated;
    } else {
        const VynValue* found = lookupMethod(cls, methodNameOf(), site);
        if (found == nullptr) {
            VynString plain = methodNameOf();
            while (hasPrefix(plain, u"BC_") || hasPrefix(plain, u"DC_"))
                plain = plain.substr(3);
            // A destructor chain may reach a class without one.
            if (plain == u"dtor") {
                (void)collapseTo(o);
                return true;
            }
            VynString context =
                VynString::format(u"%s::%s", cls->nameText(), methodNameOf().c_str());
            return returnError(kVynMsgNoMethodForName, context.c_str());
        }
        // A copy keeps the method alive even if the call redefines the member.
        callee = *found;
    }

    bool r = false;
    switch (callee.getType()) {
    case VVT_CODE: {
        VynNativeFunction fn = callee.asNative();
        if (fn == nullptr) return returnError(kVynMsgNullNativeMethod, methodNameOf().c_str());
        stack[static_cast<unsigned>(o)] = VynValue(methodNameOf());
        r = callNative(fn, nargs);
        break;
    }
    case VVT_BYTECODE:
    case VVT_BYTECODEREF: {
        VynVector* proc = callee.asVector();
        if (proc == nullptr) return returnError(kVynMsgNullBytecodeMethod, methodNameOf().c_str());
        r = call(nargs, proc);
        break;
    }
    default:
        return returnError(kVynMsgNoMethodImplementation, methodNameOf().c_str());
    }
    if (!collapseTo(o)) return returnError(kVynMsgStackCorrupted, nullptr);
    return r;
}

VynVector* VynInterpreter::prepareSend(VynMemberSite& site, int nargs) {
    const int32_t top = _sp.current();
    const int32_t o = top - nargs;
    VynVector& stack = currentStack();
    if (nargs < 1 || o < 0 || static_cast<uint32_t>(top) >= stack.size()) return nullptr;
    VynValue* data = stack.data();
    const VynValue& receiver = data[o];
    VynValue& designator = data[o + 1];
    // A plain object and a name whose slot does not hold the name's last count.
    if (receiver.getType() != VVT_OBJECT || designator.getType() != VVT_STRING ||
        !vynQuietOverwrite(designator))
        return nullptr;
    auto* obj = static_cast<VynObject*>(receiver.ptr());
    const VynString* name = designator.asString();
    VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    if (cls == nullptr || name == nullptr) return nullptr;
    VynDictionaryEntry* e = site.find(cls, frameClass(), *name);
    if (e == nullptr) return nullptr;
    const VynValue& method = e->getValue();
    VynVector* proc = method.asVector();
    if ((method.getType() != VVT_BYTECODE && method.getType() != VVT_BYTECODEREF) ||
        proc == nullptr)
        return nullptr;
    // What the handler makes of the designator slot: the object, with the slot's flags.
    const unsigned char flags = designator.getFlags();
    static_cast<VynRefObject*>(designator.ptr())->release();
    VynValue::rawcopy(designator, receiver);
    obj->addRef();
    designator.setFlags(flags);
    return proc;
}

VynDictionaryEntry* VynInterpreter::findMethod(const VynValue& v, const VynChar* name) const {
    VynObject* obj = receiverObject(v);
    VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    if (cls == nullptr || name == nullptr) return nullptr;
    VynDictionaryEntry* e = cls->findMember(callerClass(), VynString(name), true, false);
    return e != nullptr && e->getSymbolType() == VST_METHOD ? e : nullptr;
}

// --- NEW, DELETE, RETURN ----------------------------------------------------------------------

bool VynInterpreter::_OP_NEW(unsigned&, unsigned) {
    VynValue& top = *_sp;
    if (vyn_type::baseType(top.getType()) != VVT_CLASS) return badType(top.getType(), VVT_CLASS);
    VynClass* cls = top.asClass();
    if (cls == nullptr) return true;
    VynValue object(new VynObject(cls));
    *_sp = std::move(object);
    return true;
}

bool VynInterpreter::newObjectFromLiteral(VynValue& top, uint32_t n) {
    const VynVector* proc = _procInfo != nullptr ? _procInfo->getProc() : nullptr;
    if (proc == nullptr || n >= proc->size() || vynMemoryCapped() || !vynQuietOverwrite(top))
        return false;
    const VynValue& literal = (*proc)[n];
    VynClass* cls = literal.getType() == VVT_CLASS ? literal.asClass() : nullptr;
    if (cls == nullptr || cls->getNotifyProc() != nullptr) return false;
    // The class the LIT would load and NEW give up again: only the object remains.
    top = VynValue(new VynObject(cls));
    return true;
}

bool VynInterpreter::_OP_DELETE(unsigned&, unsigned) {
    VynValue& top = *_sp;
    if (vyn_type::isReference(top.getType())) {
        // Only data that nothing owns is destroyed. Classes and procedures are left
        // alone: objects and running calls refer to them without a count.
        VynRefObject* payload = nullptr;
        switch (top.getType()) {
        case VVT_OBJECTREF:
        case VVT_STRINGREF:
        case VVT_BUFFERREF:
        case VVT_CHARBUFFERREF:
        case VVT_VECTORREF:
        case VVT_DICTIONARYREF:
            payload = static_cast<VynRefObject*>(top.ptr());
            break;
        default:
            break;
        }
        if (payload != nullptr && payload->getRefCnt() == 0 && payload != &_stack &&
            payload != &_savedExceptions) {
            top.dispose();
            VynRefObject::destroy(payload);
        }
        _sp->dispose();
        return true;
    }
    return top.assign(VynValue());
}

bool VynInterpreter::_OP_RETURN(unsigned&, unsigned t) {
    // Exceptions saved by the frame's try statements are dropped when the frame ends.
    if (t == 0) return true;

    if (t == VVT_STRONGOBJECT && vyn_type::baseType(_sp->getType()) == VVT_CLASS &&
        _sp->asClass() != nullptr && _sp.current() > 0) {
        VynValue classValue = *_sp;
        VynClass* cls = classValue.asClass();
        --_sp;
        VynObject* obj = receiverObject(*_sp);
        if (obj != nullptr && obj->getClass() != nullptr && obj->getClass()->isSubtypeOf(cls))
            return true;
        auto* desc = new VynVector(2, true);
        (*desc)[1] = classValue;
        VynValue strong(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT);
        VynValue value = *_sp;
        if (strong.assign(value)) {
            *_sp = strong;
            return true;
        }
        const VynChar* actual = obj != nullptr && obj->getClass() != nullptr
                                    ? obj->getClass()->nameText()
                                    : shortTypeName(_sp->getType());
        return returnError(
            VynString::format(kVynFmtInvalidReturnType, actual, cls->nameText()).c_str(), nullptr);
    }

    unsigned tt = _sp->getType();
    if (tt == t) return true;
    if (tt == VVT_NULL && t >= 109) return true;
    if ((tt == VVT_CODE && t == VVT_BYTECODE) || (tt == VVT_BYTECODE && t == VVT_CODE)) return true;
    VynValue converted(static_cast<VynValueType>(t), VVF_TYPED);
    VynValue value = *_sp;
    if (converted.assign(value)) {
        *_sp = converted;
        return true;
    }
    return returnError(
        VynString::format(kVynFmtInvalidReturnType, shortTypeName(tt), shortTypeName(t)).c_str(),
        nullptr);
}

// --- arguments --------------------------------------------------------------------------------

bool VynInterpreter::handleCallArguments(int& nargs, int declared, ValPtr& argp,
                                         VynVector* description) {
    for (int i = 0; i < nargs && i < declared; ++i, ++argp) {
        const VynValue& d = (*description)[static_cast<unsigned>(i)];
        if (!d.isTyped()) continue;
        // An argument of the declared type stores as a plain copy that keeps its type:
        // the slot only becomes typed.
        // The slot is addressed once: argp lies within the stack here, and the checked
        // access remains only for the case that it did not.
        VynValue* slot = argp;
        VynValue& a = slot != nullptr ? *slot : *argp;
        const unsigned at = a.getType();
        if (at == d.getType() && at != VVT_STRONGOBJECT && at != VVT_VOID) {
            a.setFlags(static_cast<unsigned char>(a.getFlags() | VVF_TYPED));
            continue;
        }
        // A plain copy drops the no-default bits and gives a strong object a
        // descriptor of its own.
        VynValue copy;
        copy = d;
        copy.setFlags(static_cast<unsigned char>(copy.getFlags() | VVF_TYPED));
        // An object converts through a method that runs on this stack and may move it,
        // so the store works on a copy and the slot is looked up again afterwards.
        VynValue arg = *argp;
        if (!copy.assign(arg))
            return returnError(
                VynString::format(kVynFmtArgumentTypeMismatch, i + 1,
                                  shortTypeName((*description)[static_cast<unsigned>(i)].getType()),
                                  shortTypeName(arg.getType()))
                    .c_str(),
                nullptr);
        if (arg.getType() != copy.getType()) *argp = copy;
        argp->setFlags(static_cast<unsigned char>(argp->getFlags() | VVF_TYPED));
    }
    while (nargs < declared) {
        const VynValue& d = (*description)[static_cast<unsigned>(nargs)];
        if ((d.getFlags() & VVF_NODEFAULT) == VVF_NODEFAULT)
            return returnError(kVynMsgTooFewArgumentsSpecified, nullptr);
        // A default is loaded like a literal: the call never shares a container with
        // the description.
        VynValue value = d.isRefCounted() ? VynValue(d, true) : d;
        value.setFlags(d.getFlags());
        ++_sp;
        fillSlot(*_sp, value);
        _sp->setFlags(d.getFlags());
        ++nargs;
    }
    // nargs never exceeds the slots below sp (call() checked, defaults only add).
    argp = ValPtr(_sp.getVector(), _sp.current() - nargs);
    return true;
}

// --- callbacks ----------------------------------------------------------------------------------

bool VynInterpreter::invoke(VynValue& result, const VynChar* name, VynVector* args) {
    if (name == nullptr) return returnError(kVynMsgMissingFunctionName, kVynCtxInvoke);
    VynDictionaryEntry* e = _symbols.find(name);
    if (e == nullptr)
        return returnError(VynString::format(kVynFmtSymbolNotFound, name).c_str(), kVynCtxInvoke);
    VynValue fn = e->getValue();
    if (!isFunctionType(fn.getType())) return badType(fn.getType(), VVT_BYTECODE);
    return invokeFunc(result, fn, args);
}

bool VynInterpreter::invokeFunc(VynValue& result, const VynValue& fnIn, VynVector* args) {
    // fn may live on the stack, which the pushes below can move.
    VynValue fn = fnIn;
    if (!isFunctionType(fn.getType())) {
        VynValue text;
        if (!doStrCast(text, fn)) return false;
        VynString* s = text.asString();
        if (s != nullptr) return invoke(result, s->c_str(), args);
        return badType(fn.getType(), VVT_BYTECODE);
    }
    ValPtr saved = _sp;
    ++_sp;
    fillSlot(*_sp, fn);
    int n = args != nullptr ? static_cast<int>(args->size()) : 0;
    for (int i = 0; i < n; ++i) {
        ++_sp;
        fillSlot(*_sp, (*args)[static_cast<unsigned>(i)]);
    }
    bool r = false;
    if (fn.getType() == VVT_CODE)
        r = fn.asNative() != nullptr ? callNative(fn.asNative(), n)
                                     : badType(fn.getType(), VVT_BYTECODE);
    else
        r = call(n, fn.asVector());
    if (r) result = *_sp;
    _sp = saved;
    return r;
}

bool VynInterpreter::invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                                  VynVector* args) {
    if (obj == nullptr) return returnError(kVynMsgMissingFunctionObject, kVynCtxInvokeMember);
    if (name == nullptr) return returnError(kVynMsgMissingFunctionName, kVynCtxInvokeMember);
    ValPtr saved = _sp;
    ++_sp;
    fillSlot(*_sp, VynValue(obj));
    int n = args != nullptr ? static_cast<int>(args->size()) : 0;
    for (int i = 0; i < n; ++i) {
        ++_sp;
        fillSlot(*_sp, (*args)[static_cast<unsigned>(i)]);
    }
    bool r = send(n, name, nullptr);
    if (r) result = *_sp;
    _sp = saved;
    return r;
}

bool VynInterpreter::invokeStatic(VynValue& result, VynClass* cls, const VynChar* name,
                                  VynVector* args) {
    if (cls == nullptr) return returnError(kVynMsgMissingClassReference, kVynCtxInvokeStatic);
    if (name == nullptr) return returnError(kVynMsgMissingFunctionName, kVynCtxInvokeStatic);
    VynDictionaryEntry* e = cls->findMember(callerClass(), VynString(name), true, false);
    if (e == nullptr)
        return returnError(
            VynString::format(kVynFmtSymbolNotInClass, name, cls->nameText()).c_str(),
            kVynCtxInvokeStatic);
    if (e->getSymbolType() != VST_FUNCTION && e->getSymbolType() != VST_VARIABLE)
        return returnError(VynString::format(kVynFmtSymbolNotStatic, name, cls->nameText()).c_str(),
                           kVynCtxInvokeStatic);
    VynValue fn = e->getValue();
    if (!isFunctionType(fn.getType())) return badType(fn.getType(), VVT_BYTECODE);
    return invokeFunc(result, fn, args);
}

bool VynInterpreter::createObject(VynValue& result, VynClass* cls, VynVector* args) {
    if (cls == nullptr) return returnError(kVynMsgCreateWithoutClass, kVynCtxCreateObject);
    // The holder owns the new object during its constructor; whatever else still
    // refers to it when the constructor fails is released before the holder lets go.
    VynValue holder(new VynObject(cls));
    VynValue out;
    ValPtr saved = _sp;
    if (invokeMember(out, holder.asObject(), cls->nameText(), args)) {
        result = out;
        return true;
    }
    cutStack(saved.current());
    _sp = saved;
    return false;
}

bool VynInterpreter::createObject(VynValue& result, const VynString& className, VynVector* args) {
    if (className.empty()) return returnError(kVynMsgMissingClassName, kVynCtxCreateObject);
    VynDictionaryEntry* e = _classes.find(className);
    if (e == nullptr)
        return returnError(VynString::format(kVynFmtClassNotFound, className.c_str()).c_str(),
                           kVynCtxCreateObject);
    return createObject(result, e->getValue().asClass(), args);
}
