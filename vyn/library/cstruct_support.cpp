// The pieces the structure class and its proxies share.

#include "vyn/library/cstruct_support.h"

#include "vyn/library/cstruct.h"

#include <cstring>
#include <utility>
#include <vector>

#include "vyn/core/class.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

VynProxyIndices& vynSubstructIndices() {
    static VynProxyIndices indices;
    return indices;
}

VynProxyIndices& vynSubArrayIndices() {
    static VynProxyIndices indices;
    return indices;
}

VynClass* vynRegisteredClass(VynVirtualMachine* vm, const VynChar* name) {
    if (vm == nullptr) return nullptr;
    VynDictionaryEntry* e = vm->classes().find(name);
    VynClass* c = e != nullptr ? e->getValue().asClass() : nullptr;
    return c != nullptr && c->getIsNative() ? c : nullptr;
}

VynMemberItem vynReadMemberItem(const VynDictionary& item) {
    VynMemberItem m;
    auto value = [&](const VynChar* key) -> const VynValue* {
        const VynDictionaryEntry* e = item.find(key);
        return e != nullptr ? &e->getValue() : nullptr;
    };
    if (const VynValue* v = value(u"type")) m.type = v->asInt();
    if (const VynValue* v = value(u"offs")) m.offs = v->asUInt();
    if (const VynValue* v = value(u"size")) m.size = v->asUInt();
    if (const VynValue* v = value(u"arrsize")) m.count = v->asUInt();
    if (const VynValue* v = value(u"func")) m.func = *v;
    return m;
}

bool vynFindMember(VynStructCall& c, const VynDictionary* members, VynNamedMember& m) {
    if (members == nullptr) return c.fail(kVynMsgInvalidItemDescriptor);
    const VynDictionaryEntry* e = members->find(*m.name.asString());
    if (e == nullptr) return c.fail(kVynMsgMemberNotInStruct, m.text());
    m.itemDict = e->getValue().asDictionary();
    if (m.itemDict == nullptr) return c.fail(kVynMsgInvalidMemberDescriptor, m.text());
    m.item = vynReadMemberItem(*m.itemDict);
    return true;
}

bool vynMemberName(VynStructCall& c, bool convert, VynNamedMember& m) {
    const VynValue a = c.arg(1);
    if (a.asString() != nullptr) {
        m.name = a;
        return true;
    }
    if (convert) return c.interp().doStrCast(m.name, a);
    return c.interp().badType(a.getType(), VVT_STRING);
}

VynDictionary* vynLayoutMembers(const VynValue& layout) {
    const VynDictionary* d = layout.asDictionary();
    const VynDictionaryEntry* e = d != nullptr ? d->find(u"desc") : nullptr;
    return e != nullptr ? e->getValue().asDictionary() : nullptr;
}

// --- one method call ----------------------------------------------------------------------

VynStructCall::VynStructCall(VynVirtualMachine* vm, int nargs, ValPtr& sp)
    : _vm(vm), _in(vm != nullptr ? vm->interpreter() : nullptr), _nargs(nargs), _sp(sp) {}

bool VynStructCall::begin(const VynChar* className, unsigned lastIndex, int minArgs, int maxArgs) {
    // Without a running interpreter there is nobody to report to.
    if (_in == nullptr) return false;
    if (_nargs < 1 || !_sp.isValid() || _sp.current() < _nargs) return fail(kVynMsgInvalidThis);
    _hold = arg(0);
    _self = _hold.asObject();
    const VynClass* required = vynRegisteredClass(_vm, className);
    const VynClass* cls = _self != nullptr ? _self->getClass() : nullptr;
    const VynVector* data = _self != nullptr ? _self->getMemberData() : nullptr;
    // An object of another class would have no such members to address.
    if (cls == nullptr || required == nullptr || !cls->isSubtypeOf(required) || data == nullptr ||
        lastIndex >= data->size())
        return fail(kVynMsgInvalidThis);
    if (_nargs < minArgs) return fail(kVynMsgTooFewArguments);
    if (maxArgs != kVynAnyCount && _nargs > maxArgs) return fail(kVynMsgTooManyArguments);
    return true;
}

VynValue VynStructCall::arg(int i) const {
    if (i < 0 || i >= _nargs) return VynValue();
    return _sp[i - _nargs + 1];
}

VynValue& VynStructCall::member(unsigned i) const {
    return (*_self->getMemberData())[i];
}

bool VynStructCall::fail(const VynChar* message, const VynChar* context) const {
    if (_in == nullptr) return false;
    return _in->returnError(message, context);
}

bool VynStructCall::result(VynValue v) {
    _sp -= _nargs;
    *_sp = std::move(v);
    return true;
}

bool VynStructCall::call(VynValue& out, const VynValue& fn, VynVector& args) const {
    return _in->invokeFunc(out, fn, &args);
}

// --- bytes --------------------------------------------------------------------------------

bool VynStructBytes::contains(uint64_t offs, uint64_t n) const {
    const VynBuffer* b = buffer();
    if (b == nullptr) return false;
    const uint64_t start = _base + offs;
    return start >= _base && start <= b->size() && n <= b->size() - start;
}

bool VynStructBytes::read(uint64_t offs, uint32_t n, VynValue& out) const {
    if (!contains(offs, n)) return false;
    auto* copy = new VynBuffer(n, n);
    out = VynValue(copy);
    if (n != 0) std::memcpy(copy->data(), buffer()->data() + _base + offs, n);
    return true;
}

bool VynStructBytes::write(uint64_t offs, uint32_t n, const VynValue& v) const {
    if (n > 8) n = 8;
    if (!contains(offs, n)) return false;
    if (n != 0) std::memcpy(buffer()->data() + _base + offs, v.v_ptr(), n);
    return true;
}

bool VynStructBytes::address(uintptr_t& out) const {
    if (!contains(0, 0)) return false;
    out = reinterpret_cast<uintptr_t>(buffer()->data()) + static_cast<uintptr_t>(_base);
    return true;
}

// --- simple members -----------------------------------------------------------------------

namespace {

struct MemberType {
    int32_t code;
    uint32_t size;
    // The runtime library's cast of that type.
    const VynChar* name;
};

// Size and alignment are equal for every simple type; an intptr is pointer-sized.
constexpr MemberType kMemberTypes[] = {
    {VVT_SBYTE, 1, u"sbyte"},
    {VVT_BYTE, 1, u"byte"},
    {VVT_SHORT, 2, u"short"},
    {VVT_USHORT, 2, u"ushort"},
    {VVT_INT, 4, u"int"},
    {VVT_UINT, 4, u"uint"},
    {VVT_INTPTR, sizeof(void*), u"intptr"},
    {VVT_LONG, 8, u"long"},
    {VVT_ULONG, 8, u"ulong"},
    {VVT_FLOAT, 4, u"float"},
    {VVT_DOUBLE, 8, u"double"},
};

} // namespace

VynNativeFunction vynMemberConversion(int32_t type, uint32_t& size) {
    for (const MemberType& t : kMemberTypes) {
        if (t.code != type) continue;
        size = t.size;
        const VynNativeDef* def = vynFindNative(t.name);
        return def != nullptr ? def->function : nullptr;
    }
    size = 0;
    return nullptr;
}

bool vynReadSimpleMember(VynStructCall& c, const VynStructBytes& bytes, const VynMemberItem& item,
                         uint64_t offs, VynValue& out) {
    VynValue raw;
    if (!bytes.read(offs, item.size, raw)) return c.fail(kVynMsgInvalidBuffer);
    VynVector args;
    args.push_back(std::move(raw));
    return c.call(out, item.func, args);
}

bool vynWriteSimpleMember(VynStructCall& c, const VynStructBytes& bytes, const VynMemberItem& item,
                          uint64_t offs, const VynValue& value, VynValue& out) {
    VynVector args;
    args.push_back(value);
    if (!c.call(out, item.func, args)) return false;
    if (!bytes.write(offs, item.size, out)) return c.fail(kVynMsgInvalidBuffer);
    return true;
}

// --- whole structures ---------------------------------------------------------------------

bool vynApplyEntries(VynStructCall& c, const VynValue& proxy, const VynDictionary& dict,
                     VynNativeFunction setter) {
    std::vector<std::pair<VynValue, VynValue>> entries;
    for (const VynDictionaryEntry* e = dict.getFirst(); e != nullptr; e = e->getNext())
        entries.emplace_back(VynValue(*e->getKey()), e->getValue());
    for (auto& [key, value] : entries) {
        VynVector args;
        args.push_back(proxy);
        args.push_back(key);
        args.push_back(value);
        VynValue ignored;
        if (!c.call(ignored, setter, args))
            return c.fail(kVynMsgSetValueFailed, key.asString()->c_str());
    }
    return true;
}

bool vynApplyElements(VynStructCall& c, const VynValue& proxy, const VynValue& vec,
                      VynNativeFunction setter, const VynChar* context) {
    // The value holds a count: the vector stays while callbacks run, though they may
    // change its size, which is read again at every step.
    for (unsigned i = 0;; ++i) {
        const VynVector* v = vec.asVector();
        if (v == nullptr || i >= v->size()) break;
        VynVector args;
        args.push_back(proxy);
        args.push_back(VynValue(i));
        args.push_back((*v)[i]);
        VynValue ignored;
        if (!c.call(ignored, setter, args)) return c.fail(kVynMsgSetValueFailed, context);
    }
    return true;
}

bool vynCollectMembers(VynStructCall& c, const VynDictionary& members, VynNativeFunction getter,
                       VynValue& out) {
    auto* data = new VynDictionary(false);
    out = VynValue(data);
    std::vector<VynValue> names;
    for (const VynDictionaryEntry* e = members.getFirst(); e != nullptr; e = e->getNext())
        names.emplace_back(*e->getKey());
    for (const VynValue& name : names) {
        const VynChar* text = name.asString()->c_str();
        VynVector args;
        args.push_back(VynValue(c.self()));
        args.push_back(name);
        VynValue value;
        if (!c.call(value, getter, args)) return c.fail(kVynMsgGetValueFailed, text);
        if (VynObject* proxy = value.asObject()) {
            VynValue nested;
            if (!c.interp().invokeMember(nested, proxy, u"getData", nullptr))
                return c.fail(kVynMsgGetDataFailed, text);
            value = std::move(nested);
        }
        (*data)[text]->setValue(std::move(value));
    }
    return true;
}

// --- members by name ----------------------------------------------------------------------

VynProxyClasses vynRegisteredProxyClasses(VynVirtualMachine* vm) {
    return VynProxyClasses{vynRegisteredClass(vm, kVynSubstructClassName),
                           vynRegisteredClass(vm, kVynSubArrayClassName)};
}

VynObject* vynNewProxy(VynClass* cls, bool array, const VynStructBytes& bytes, uint64_t offs,
                       VynDictionary* desc) {
    const uint64_t at = bytes.base() + offs;
    if (cls == nullptr || !bytes.valid() || at > 0xFFFFFFFFu) return nullptr;
    const auto o = static_cast<unsigned>(at);
    return array ? Vyn_ArrayHelper::_createInstance(*cls, bytes.buffer(), o, desc)
                 : Vyn_StructHelper::_createInstance(*cls, bytes.buffer(), o, desc);
}

namespace {

// The proxy of a nested structure member, with the messages of a member access.
bool nestedProxy(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                 const VynMemberItem& item, const VynProxyClasses& classes, VynValue& out) {
    if (item.func.asDictionary() == nullptr) return c.fail(kVynMsgInvalidItemDescriptor, name);
    if (classes.nested == nullptr)
        return c.fail(kVynMsgSubstructProxyMissing, kVynCtxSubstructProxy);
    VynObject* p =
        vynNewProxy(classes.nested, false, bytes, item.offs, vynLayoutMembers(item.func));
    if (p == nullptr) return c.fail(kVynMsgInvalidItemDescriptor, name);
    out = VynValue(p);
    return true;
}

bool arrayProxy(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                const VynMemberItem& item, const VynDictionary* itemDict,
                const VynProxyClasses& classes, VynValue& out) {
    VynObject* p =
        vynNewProxy(classes.array, true, bytes, item.offs, const_cast<VynDictionary*>(itemDict));
    if (p == nullptr) return c.fail(kVynMsgInvalidItemDescriptor, name);
    out = VynValue(p);
    return true;
}

} // namespace

bool vynGetMember(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                  const VynMemberItem& item, const VynDictionary* itemDict,
                  const VynProxyClasses& classes, VynValue& out) {
    if (item.count != 0) return arrayProxy(c, bytes, name, item, itemDict, classes, out);
    if (item.isNested()) return nestedProxy(c, bytes, name, item, classes, out);
    return vynReadSimpleMember(c, bytes, item, item.offs, out);
}

bool vynSetMember(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                  const VynMemberItem& item, const VynDictionary* itemDict,
                  const VynProxyClasses& classes, const VynValue& value, VynValue& out) {
    VynValue proxy;
    if (item.count != 0) {
        if (!vyn_type::isVectorLike(value.getType()) || value.asVector() == nullptr)
            return c.fail(kVynMsgStructVectorExpected, kVynCtxValue);
        if (!arrayProxy(c, bytes, name, item, itemDict, classes, proxy) ||
            !vynApplyElements(c, proxy, value, &Vyn_ArrayHelper::op_vset, name))
            return false;
        out = value;
        return true;
    }
    if (!item.isNested()) return vynWriteSimpleMember(c, bytes, item, item.offs, value, out);
    const VynDictionary* dict = value.asDictionary();
    if (dict == nullptr) return c.fail(kVynMsgDictionaryExpected, kVynCtxValue);
    if (!nestedProxy(c, bytes, name, item, classes, proxy) ||
        !vynApplyEntries(c, proxy, *dict, &Vyn_StructHelper::op_pset))
        return false;
    out = value;
    return true;
}
