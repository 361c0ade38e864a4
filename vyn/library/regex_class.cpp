// The script class "RegEx": its construction, its native methods and properties, and
// the notify procedure that gives every object an engine of its own.

#include "vyn/library/regex_class.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "vyn/core/class.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/regex.h"

int32_t Vyn_RegEx::_idxPattern = -1;
int32_t Vyn_RegEx::_idxFlags = -1;

namespace {

constexpr unsigned kIgnoreCase = 1;
constexpr unsigned kMultiline = 2;
constexpr unsigned kGlobal = 4;

// --- engines ----------------------------------------------------------------------------
//
// An object's native data slot holds one of three things: null (nothing yet), the
// marker kDropped (the engine was deliberately taken away: "dtor", or a constructor
// whose pattern did not compile), or an engine. A slot may also hold a pointer that is
// not the object's own: the copy constructor shares its source's pointer until the
// notification replaces it, and objects of script classes derived from "RegEx" are never
// notified at all (the notify procedure belongs to the native class alone), so their
// copies keep the source's pointer, which may even outlive the engine. An engine
// therefore knows its owner, and a pointer is only followed once it is known to be a
// live engine.

struct OwnedEngine final : VynRegEx {
    explicit OwnedEngine(const VynObject* o) : owner(o) {}
    const VynObject* owner;
};

char gDroppedMarker;
void* const kDropped = &gDroppedMarker;

// Engines alive in the process; machines on different threads share the set.
std::mutex& liveLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_set<const void*>& liveEngines() {
    static std::unordered_set<const void*> live;
    return live;
}

void* slotValue(OwnedEngine* e) {
    return static_cast<void*>(static_cast<VynRegEx*>(e));
}

// The engine in the slot when it belongs to owner, else null.
OwnedEngine* ownedEngine(void* data, const VynObject* owner) {
    if (data == nullptr || data == kDropped || owner == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(liveLock());
    if (liveEngines().count(data) == 0) return nullptr;
    auto* e = static_cast<OwnedEngine*>(static_cast<VynRegEx*>(data));
    return e->owner == owner ? e : nullptr;
}

OwnedEngine* newEngine(const VynObject* owner) {
    auto* e = new OwnedEngine(owner);
    std::lock_guard<std::mutex> lock(liveLock());
    liveEngines().insert(slotValue(e));
    return e;
}

void deleteEngine(OwnedEngine* e) {
    if (e == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(liveLock());
        liveEngines().erase(slotValue(e));
    }
    delete e;
}

// Member i of the object's member data, or null when the data is too short.
VynValue* member(const VynObject* o, int32_t i) {
    VynVector* data = o != nullptr ? o->getMemberData() : nullptr;
    if (data == nullptr || i < 1 || static_cast<unsigned>(i) >= data->size()) return nullptr;
    return &(*data)[static_cast<unsigned>(i)];
}

// A non-empty "_pattern" of the object, or null.
const VynString* storedPattern(const VynObject* o) {
    const VynValue* p = member(o, Vyn_RegEx::_idxPattern);
    const VynString* s = p != nullptr ? p->asString() : nullptr;
    return s != nullptr && !s->empty() ? s : nullptr;
}

unsigned storedFlags(const VynObject* o) {
    const VynValue* f = member(o, Vyn_RegEx::_idxFlags);
    return f != nullptr ? f->asUInt() : 0;
}

// Makes the engine of an object whose slot holds none of its own from its members.
void rebuild(OwnedEngine& e, const VynObject* o) {
    if (const VynString* pattern = storedPattern(o))
        e.compile(*pattern, storedFlags(o));
    else
        e.setFlags(storedFlags(o));
}

// The object's engine for a method. An object whose slot holds nothing of its own but
// whose "_pattern" is set is a copy made without notification (a script-level clone
// copies the members but not the native data): it gets its engine now, so a copy
// works like its source.
VynRegEx* engineFor(VynObject* o) {
    void* data = o->getNativeData();
    if (OwnedEngine* e = ownedEngine(data, o)) return e;
    if (data == kDropped || storedPattern(o) == nullptr) return nullptr;
    OwnedEngine* e = newEngine(o);
    rebuild(*e, o);
    o->setNativeData(slotValue(e));
    return e;
}

// The object's engine, created when it has none of its own.
VynRegEx& makeEngine(VynObject* o) {
    if (OwnedEngine* e = ownedEngine(o->getNativeData(), o)) return *e;
    OwnedEngine* e = newEngine(o);
    o->setNativeData(slotValue(e));
    return *e;
}

// Frees the object's own engine and marks the slot as deliberately empty.
void dropEngine(VynObject* o) {
    deleteEngine(ownedEngine(o->getNativeData(), o));
    o->setNativeData(kDropped);
}

bool isRegExObject(const VynObject* o) {
    if (o == nullptr) return false;
    for (const VynClass* c = o->getClass(); c != nullptr; c = c->getBaseClass()) {
        if (c->getNotifyProc() == &Vyn_RegEx::notifyProc)
            return member(o, Vyn_RegEx::_idxPattern) != nullptr &&
                   member(o, Vyn_RegEx::_idxFlags) != nullptr;
    }
    return false;
}

VynString flagLetters(unsigned flags, const char* order) {
    VynString s(u"");
    for (const char* p = order; *p != 0; ++p) {
        unsigned bit = *p == 'g' ? kGlobal : *p == 'm' ? kMultiline : kIgnoreCase;
        if ((flags & bit) != 0) s += static_cast<VynChar>(*p);
    }
    return s;
}

// Holds a count on an object that already has an owner, so that a script callback run
// by an argument conversion cannot free it under the method. An object nobody counts
// belongs to its creator and is left alone.
class ObjectHold {
  public:
    ObjectHold() = default;
    ~ObjectHold() {
        if (_o != nullptr) _o->release();
    }
    ObjectHold(const ObjectHold&) = delete;
    ObjectHold& operator=(const ObjectHold&) = delete;
    void take(VynObject* o) {
        if (o != nullptr && o->getRefCnt() > 0) {
            _o = o;
            _o->addRef();
        }
    }

  private:
    VynObject* _o = nullptr;
};

// --- one method call ----------------------------------------------------------------------
//
// The object is argument 0 and the script's arguments follow it; nargs counts the
// object. Arguments are read by position each time: a conversion may run script code
// that grows the value stack, which moves its slots.
class MethodCall {
  public:
    MethodCall(VynVirtualMachine* vm, int nargs, ValPtr& sp)
        : _in(vm != nullptr ? vm->interpreter() : nullptr), _nargs(nargs), _sp(sp) {}

    // Checks the object, then the number of script arguments.
    bool begin(int minArgs, int maxArgs) {
        // Without a running interpreter there is nobody to report to.
        if (_in == nullptr) return false;
        if (_nargs < 1 || _sp.current() < _nargs || !_sp.isValid()) return fail(kVynMsgInvalidThis);
        VynValue self = _sp[-(_nargs - 1)];
        _self = self.asObject();
        if (!isRegExObject(_self)) return fail(kVynMsgInvalidThis);
        if (count() < minArgs) return fail(kVynMsgTooFewArguments);
        if (count() > maxArgs) return fail(kVynMsgTooManyArguments);
        _hold.take(_self);
        return true;
    }

    VynObject* self() const { return _self; }
    int count() const { return _nargs - 1; }
    // A copy of script argument i (0 is the first after the object).
    VynValue arg(int i) const { return _sp[i - count() + 1]; }

    bool fail(const VynChar* message, const VynChar* context = nullptr) {
        return _in->returnError(message, context);
    }
    bool badType(const VynValue& actual, const VynValue& expected) {
        return _in->badType(actual, expected);
    }

    // The result goes where the function was.
    bool result(VynValue v) {
        _sp -= _nargs;
        *_sp = std::move(v);
        return true;
    }

    // Argument i as an owning string value: a string as it is, anything else by typed
    // assignment (a null value gives a null string).
    bool text(int i, VynValue& out) {
        VynValue a = arg(i);
        if (VynString* s = a.asString()) {
            // A reference owns nothing: take a copy of its own.
            out = a.getType() == VVT_STRING ? std::move(a) : VynValue(*s);
            return true;
        }
        return convert(a, VVT_STRING, out);
    }
    bool uintArg(int i, uint32_t& out) { return number(arg(i), VVT_UINT, out); }
    bool intArg(int i, int32_t& out) { return number(arg(i), VVT_INT, out); }

    template <typename T> bool number(const VynValue& a, VynValueType t, T& out) {
        VynValue v;
        if (!convert(a, t, v)) return false;
        out = static_cast<T>(v);
        return true;
    }

    // Argument i as a vector: a vector (or a reference to one) as it is, anything else
    // by typed assignment. Procedures and other vector-like records are refused.
    bool vector(int i, VynValue& out) {
        VynValue a = arg(i);
        if (vyn_type::baseType(a.getType()) == VVT_VECTOR && a.asVector() != nullptr) {
            out = std::move(a);
            return true;
        }
        VynValue target(VVT_VECTOR, VVF_TYPED);
        if (!target.assign(a) || target.asVector() == nullptr) return false;
        out = std::move(target);
        return true;
    }

    // The optional start and length arguments from position i on.
    bool range(int i, uint32_t& start, int32_t& len) {
        start = 0;
        len = -1;
        if (count() > i && !uintArg(i, start)) return false;
        if (count() > i + 1 && !intArg(i + 1, len)) return false;
        return true;
    }

  private:
    bool convert(const VynValue& a, VynValueType t, VynValue& out) {
        VynValue target(t, VVF_TYPED);
        if (!target.assign(a)) return badType(a, target);
        out = std::move(target);
        return true;
    }

    VynInterpreter* _in;
    int _nargs;
    ValPtr& _sp;
    VynObject* _self = nullptr;
    ObjectHold _hold;
};

const VynString& orEmpty(const VynValue& v) {
    static const VynString empty;
    const VynString* s = v.asString();
    return s != nullptr ? *s : empty;
}

// --- the methods ----------------------------------------------------------------------------

bool construct(MethodCall& c) {
    VynValue pattern;
    VynValue flagText;
    if (c.count() >= 1 && !c.text(0, pattern)) return false;
    if (c.count() >= 2 && !c.text(1, flagText)) return false;
    unsigned flags = parseRegExFlags(flagText.asString());

    VynObject* o = c.self();
    member(o, Vyn_RegEx::_idxFlags)->assign(VynValue(flags));
    if (c.count() >= 1) {
        VynValue* stored = member(o, Vyn_RegEx::_idxPattern);
        if (!stored->assign(pattern)) return c.badType(pattern, *stored);
    }

    // A constructor called again starts with a fresh engine.
    deleteEngine(ownedEngine(o->getNativeData(), o));
    o->setNativeData(kDropped);
    OwnedEngine* e = newEngine(o);
    if (const VynString* p = storedPattern(o)) {
        if (!e->compile(*p, flags)) {
            VynString error = e->getError();
            VynString context = *p;
            deleteEngine(e);
            return c.fail(error.c_str(), context.c_str());
        }
    }
    o->setNativeData(slotValue(e));
    return c.result(VynValue(o));
}

bool destruct(MethodCall& c) {
    dropEngine(c.self());
    return c.result(VynValue());
}

bool setFlags(MethodCall& c) {
    VynValue flagText;
    if (!c.text(0, flagText)) return false;
    unsigned flags = parseRegExFlags(flagText.asString());
    VynObject* o = c.self();
    if (VynRegEx* e = engineFor(o)) e->setFlags(flags);
    member(o, Vyn_RegEx::_idxFlags)->assign(VynValue(flags));
    return c.result(VynValue());
}

bool getFlags(MethodCall& c) {
    return c.result(VynValue(flagLetters(storedFlags(c.self()), "img")));
}

bool compile(MethodCall& c) {
    VynValue pattern;
    VynValue flagText;
    if (!c.text(0, pattern)) return false;
    if (c.count() >= 2 && !c.text(1, flagText)) return false;
    // A pattern that converts to nothing fails without a message of its own.
    if (pattern.asString() == nullptr) return false;

    VynObject* o = c.self();
    unsigned flags = storedFlags(o);
    if (c.count() >= 2) {
        if (flagText.asString() != nullptr) {
            flags = parseRegExFlags(flagText.asString());
            member(o, Vyn_RegEx::_idxFlags)->assign(VynValue(flags));
        } else {
            flags = 0;
        }
    }
    VynValue* stored = member(o, Vyn_RegEx::_idxPattern);
    if (!stored->assign(pattern)) return c.badType(pattern, *stored);
    const VynString* p = storedPattern(o);
    if (p == nullptr) return c.fail(kVynMsgEmptyPattern);
    bool ok = makeEngine(o).compile(*p, flags);
    return c.result(VynValue(ok ? 1 : 0));
}

bool getError(MethodCall& c) {
    VynRegEx* e = engineFor(c.self());
    return c.result(VynValue(e != nullptr ? e->getError() : VynString(u"")));
}

bool match(MethodCall& c) {
    VynValue text;
    if (!c.text(0, text)) return false;
    // A text that converts to nothing fails without a message of its own.
    if (text.asString() == nullptr) return false;
    VynRegEx* e = engineFor(c.self());
    return c.result(VynValue(e != nullptr && e->match(*text.asString()) ? 1 : 0));
}

bool search(MethodCall& c) {
    VynValue text;
    uint32_t start = 0;
    int32_t len = -1;
    if (!c.text(0, text) || !c.range(1, start, len)) return false;
    if (text.asString() == nullptr) return false;
    VynRegEx* e = engineFor(c.self());
    return c.result(VynValue(e != nullptr && e->search(*text.asString(), start, len) ? 1 : 0));
}

bool next(MethodCall& c) {
    VynRegEx* e = engineFor(c.self());
    return c.result(VynValue(e != nullptr && e->next() ? 1 : 0));
}

// getMatches and getMatchPositions: text, vector [, start [, len]].
template <unsigned (VynRegEx::*Collect)(const VynString&, VynVector&, unsigned, int32_t)>
bool collect(MethodCall& c) {
    VynValue text;
    VynValue out;
    uint32_t start = 0;
    int32_t len = -1;
    if (!c.text(0, text)) return false;
    if (!c.vector(1, out)) return c.badType(c.arg(1), VynValue(VVT_VECTOR, VVF_TYPED));
    if (!c.range(2, start, len)) return false;
    VynRegEx* e = engineFor(c.self());
    unsigned n = e != nullptr ? (e->*Collect)(orEmpty(text), *out.asVector(), start, len) : 0;
    return c.result(VynValue(n));
}

bool getSubExpressions(MethodCall& c) {
    VynValue text;
    VynValue out;
    uint32_t start = 0;
    int32_t len = -1;
    const bool lastMatch = c.count() == 1;
    if (!lastMatch && !c.text(0, text)) return false;
    if (!c.vector(lastMatch ? 0 : 1, out))
        return c.fail(kVynMsgVectorExpected, u"getSubExpressions");
    if (!lastMatch && !c.range(2, start, len)) return false;
    VynRegEx* e = engineFor(c.self());
    unsigned n = 0;
    if (e != nullptr) {
        n = lastMatch ? e->getSubExpressions(*out.asVector())
                      : e->getSubExpressions(orEmpty(text), *out.asVector(), start, len);
    }
    return c.result(VynValue(n));
}

bool replace(MethodCall& c) {
    VynValue text;
    VynValue replacement;
    if (!c.text(0, text) || !c.text(1, replacement)) return false;
    if (text.asString() == nullptr) return c.fail(kVynMsgTextNull);
    if (replacement.asString() == nullptr) return c.fail(kVynMsgReplacementNull);
    VynRegEx* e = engineFor(c.self());
    if (e == nullptr) return c.result(VynValue(*text.asString()));
    VynString replaced = e->replace(*text.asString(), *replacement.asString());
    if (e->resultTooLong()) return c.fail(kVynMsgResultTooLong);
    return c.result(VynValue(replaced));
}

bool strReplace(MethodCall& c) {
    // The string object itself is changed, so every value sharing it sees the result.
    VynValue text = c.arg(0);
    if (text.asString() == nullptr && !c.text(0, text)) return false;
    VynValue replacement;
    if (!c.text(1, replacement)) return false;
    VynString* target = text.asString();
    if (target == nullptr) return c.fail(kVynMsgTextNull);
    if (replacement.asString() == nullptr) return c.fail(kVynMsgReplacementNull);
    // The replacement must not change while the text it may share is rewritten.
    VynString with = *replacement.asString();
    VynRegEx* e = engineFor(c.self());
    if (e == nullptr) return c.result(VynValue(0u));
    const unsigned n = e->strReplace(*target, with);
    if (e->resultTooLong()) return c.fail(kVynMsgResultTooLong);
    return c.result(VynValue(n));
}

bool call(MethodCall& c) {
    return c.count() == 0 ? next(c) : search(c);
}

// --- properties -------------------------------------------------------------------------------

enum class Property { Flags, Global, IgnoreCase, Multiline, Source, Text, Pos, Len };

struct PropertyName {
    const VynChar* name;
    Property property;
};

constexpr PropertyName kProperties[] = {
    {u"flags", Property::Flags},
    {u"global", Property::Global},
    {u"ignoreCase", Property::IgnoreCase},
    {u"multiline", Property::Multiline},
    {u"source", Property::Source},
    {u"text", Property::Text},
    {u"pos", Property::Pos},
    {u"len", Property::Len},
};

unsigned propertyBit(Property p) {
    return p == Property::Global ? kGlobal : p == Property::IgnoreCase ? kIgnoreCase : kMultiline;
}

// The key and the engine; false after reporting why the access is impossible, with
// found false for an unknown key (the caller reports it).
bool propertyTarget(MethodCall& c, VynValue& key, Property& p, bool& found) {
    key = c.arg(0);
    const VynString* k = key.asString();
    if (k == nullptr) return c.fail(kVynMsgKeyExpected);
    if (engineFor(c.self()) == nullptr) return c.fail(kVynMsgNotInitialized);
    found = false;
    for (const PropertyName& entry : kProperties) {
        if (*k == entry.name) {
            p = entry.property;
            found = true;
            break;
        }
    }
    return true;
}

bool propertyRead(MethodCall& c) {
    VynValue key;
    Property p = Property::Flags;
    bool found = false;
    if (!propertyTarget(c, key, p, found)) return false;
    if (!found) return c.fail(kVynMsgInvalidKey, key.asString()->c_str());
    VynRegEx& e = *engineFor(c.self());
    switch (p) {
    case Property::Flags:
        return c.result(VynValue(flagLetters(e.getFlags(), "gmi")));
    case Property::Global:
    case Property::IgnoreCase:
    case Property::Multiline:
        return c.result(VynValue((e.getFlags() & propertyBit(p)) != 0 ? 1 : 0));
    case Property::Source:
        return c.result(VynValue(e.getPattern()));
    case Property::Text:
        return c.result(VynValue(e.getText()));
    case Property::Pos:
        return c.result(VynValue(static_cast<unsigned>(e.getPosition())));
    case Property::Len:
        return c.result(VynValue(static_cast<int>(e.getWindow())));
    }
    return false;
}

bool propertyWrite(MethodCall& c) {
    VynValue key;
    Property p = Property::Flags;
    bool found = false;
    if (!propertyTarget(c, key, p, found)) return false;
    if (!found || p == Property::Source) return c.fail(kVynMsgInvalidKey, key.asString()->c_str());

    // Convert first: a conversion may run script code.
    VynValue value = c.arg(1);
    VynValue text;
    int32_t i = 0;
    uint32_t u = 0;
    switch (p) {
    case Property::Flags:
    case Property::Text:
        if (!c.text(1, text)) return false;
        break;
    case Property::Global:
    case Property::IgnoreCase:
    case Property::Multiline:
    case Property::Len:
        if (!c.intArg(1, i)) return false;
        break;
    case Property::Pos:
        if (!c.uintArg(1, u)) return false;
        break;
    case Property::Source:
        break;
    }

    // The script code of a conversion may have taken the engine away.
    VynRegEx* e = engineFor(c.self());
    if (e == nullptr) return c.fail(kVynMsgNotInitialized);
    switch (p) {
    case Property::Flags:
        e->setFlags(parseRegExFlags(text.asString()));
        break;
    case Property::Global:
    case Property::IgnoreCase:
    case Property::Multiline: {
        unsigned bit = propertyBit(p);
        e->setFlags(i != 0 ? (e->getFlags() | bit) : (e->getFlags() & ~bit));
        break;
    }
    case Property::Text:
        e->setText(orEmpty(text));
        break;
    case Property::Pos:
        e->setPosition(u);
        break;
    case Property::Len:
        e->setWindow(i);
        break;
    case Property::Source:
        break;
    }
    return c.result(std::move(value));
}

// --- registration -----------------------------------------------------------------------------

template <bool (*Body)(MethodCall&), int MinArgs, int MaxArgs>
bool method(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    MethodCall c(vm, nargs, sp);
    return c.begin(MinArgs, MaxArgs) && Body(c);
}

struct MethodEntry {
    const VynChar* name;
    VynNativeFunction fn;
};

// In the order the class lists them; the numbers are the script arguments accepted.
constexpr MethodEntry kMethods[] = {
    {u"RegEx", &method<construct, 0, 2>},
    {u"dtor", &method<destruct, 0, 0>},
    {u"setFlags", &method<setFlags, 1, 1>},
    {u"getFlags", &method<getFlags, 0, 0>},
    {u"compile", &method<compile, 1, 2>},
    {u"getError", &method<getError, 0, 0>},
    {u"match", &method<match, 1, 1>},
    {u"search", &method<search, 1, 3>},
    {u"next", &method<next, 0, 0>},
    {u"getMatches", &method<collect<&VynRegEx::getMatches>, 2, 4>},
    {u"getMatchPositions", &method<collect<&VynRegEx::getMatchPositions>, 2, 4>},
    {u"getSubExpressions", &method<getSubExpressions, 1, 4>},
    {u"replace", &method<replace, 2, 2>},
    {u"strReplace", &method<strReplace, 2, 2>},
    {u"OP_CALL", &method<call, 0, 3>},
    {u"OP_PREF", &method<propertyRead, 1, 1>},
    {u"OP_PSET", &method<propertyWrite, 2, 2>},
};

} // namespace

unsigned parseRegExFlags(const VynChar* flags) {
    unsigned bits = 0;
    for (const VynChar* p = flags; p != nullptr && *p != 0; ++p) {
        if (*p == u'g')
            bits |= kGlobal;
        else if (*p == u'i')
            bits |= kIgnoreCase;
        else if (*p == u'm')
            bits |= kMultiline;
    }
    return bits;
}

bool Vyn_RegEx::createClass(VynVirtualMachine& vm) {
    auto* cls = new VynClass(vm);
    // The table's count keeps the class; a refused one is nobody's.
    VynValue keep(cls);
    if (!vm.registerNativeClass(u"RegEx", cls)) return false;

    const auto privateTyped = static_cast<VynValueFlags>(VVF_TYPED | VVF_PRIVATE);
    cls->addDataMember(u"_pattern", VynValue(VVT_STRING, privateTyped, true));
    VynValue flags(0u);
    flags.setFlags(privateTyped);
    cls->addDataMember(u"_flags", flags);

    for (const MethodEntry& m : kMethods)
        cls->addMethod(m.name, m.fn, 0);

    cls->fixupDataDefs();
    _idxPattern = cls->getMemberIndex(VynString(u"_pattern"));
    _idxFlags = cls->getMemberIndex(VynString(u"_flags"));
    cls->setNotifyProc(&Vyn_RegEx::notifyProc);
    return true;
}

void Vyn_RegEx::notifyProc([[maybe_unused]] VynVirtualMachine* vm, VynObject* obj,
                           void** nativeData, _VynObjectNotifyType what) {
    // The engine needs no machine, so a missing one does not stop an engine from being
    // freed (which would leak it) or built.
    if (obj == nullptr || nativeData == nullptr) return;
    switch (what) {
    case VONT_DELETED:
        deleteEngine(ownedEngine(*nativeData, obj));
        *nativeData = nullptr;
        return;
    case VONT_COPIED:
    case VONT_READ: {
        // A copy holds its source's pointer here, which it must never keep.
        OwnedEngine* e = ownedEngine(*nativeData, obj);
        if (e == nullptr) {
            e = newEngine(obj);
            *nativeData = slotValue(e);
        }
        rebuild(*e, obj);
        return;
    }
    case VONT_CREATED:
    case VONT_WRITING:
        return;
    }
}

VynRegEx* Vyn_RegEx::engineOf(const VynObject* obj) {
    return obj != nullptr ? ownedEngine(obj->getNativeData(), obj) : nullptr;
}
