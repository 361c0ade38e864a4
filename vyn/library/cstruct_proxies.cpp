// The proxy classes "__SubstructProxy" and "__SubArrayProxy": a stretch of a
// structure's buffer together with the description of what lies there.

#include <algorithm>
#include <utility>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/cstruct.h"
#include "vyn/library/cstruct_support.h"

namespace {

using Sub = Vyn_StructHelper;
using Arr = Vyn_ArrayHelper;

struct Method {
    const VynChar* name;
    VynNativeFunction fn;
};

constexpr Method kStructMethods[] = {
    {u"OP_PREF", &Sub::op_pref},   {u"OP_PSET", &Sub::op_pset}, {u"getData", &Sub::getData},
    {u"offsetOf", &Sub::offsetOf}, {u"sizeOf", &Sub::sizeOf},   {u"intptr", &Sub::intptr},
};

constexpr Method kArrayMethods[] = {
    {u"OP_VREF", &Arr::op_vref},   {u"OP_VSET", &Arr::op_vset}, {u"getData", &Arr::getData},
    {u"offsetOf", &Arr::offsetOf}, {u"size", &Arr::size},       {u"elSize", &Arr::elSize},
    {u"intptr", &Arr::intptr},
};

template <std::size_t N>
bool registerProxyClass(VynVirtualMachine& vm, const VynChar* name, const Method (&methods)[N],
                        VynProxyIndices& indices) {
    auto* cls = new VynClass(vm);
    VynValue keep(cls);
    if (!vm.registerNativeClass(name, cls)) return false;
    const auto privateTyped = static_cast<VynValueFlags>(VVF_TYPED | VVF_PRIVATE);
    cls->addDataMember(u"_sub buf", VynValue(VVT_BUFFER, privateTyped));
    VynValue offs(0u);
    offs.setFlags(privateTyped);
    cls->addDataMember(u"_sub offs", offs);
    cls->addDataMember(u"_sub desc", VynValue(VVT_DICTIONARY, privateTyped));
    for (const Method& m : methods)
        cls->addMethod(m.name, m.fn, 0);
    cls->fixupDataDefs();
    auto index = [&](const VynChar* member) {
        return static_cast<unsigned>(cls->getMemberIndex(VynString(member)));
    };
    indices.buffer.store(index(u"_sub buf"), std::memory_order_relaxed);
    indices.offs.store(index(u"_sub offs"), std::memory_order_relaxed);
    indices.desc.store(index(u"_sub desc"), std::memory_order_relaxed);
    return true;
}

VynObject* createInstance(VynClass& cls, const VynProxyIndices& indices, VynBuffer* buffer,
                          unsigned offs, VynDictionary* desc) {
    if (buffer == nullptr || desc == nullptr) return nullptr;
    auto* o = new VynObject(&cls);
    VynVector* data = o->getMemberData();
    const unsigned b = indices.buffer.load(std::memory_order_relaxed);
    const unsigned f = indices.offs.load(std::memory_order_relaxed);
    const unsigned d = indices.desc.load(std::memory_order_relaxed);
    if (data == nullptr || b >= data->size() || f >= data->size() || d >= data->size()) {
        delete o;
        return nullptr;
    }
    (*data)[b] = VynValue(buffer);
    (*data)[f] = VynValue(offs);
    (*data)[d] = VynValue(desc);
    return o;
}

// The receiver's three members, checked as each native needs them.
class ProxyCall : public VynStructCall {
  public:
    ProxyCall(VynVirtualMachine* vm, int nargs, ValPtr& sp, bool array)
        : VynStructCall(vm, nargs, sp), _array(array),
          _indices(array ? vynSubArrayIndices() : vynSubstructIndices()) {}

    bool begin(int args) {
        const unsigned last = std::max({_indices.buffer.load(std::memory_order_relaxed),
                                        _indices.offs.load(std::memory_order_relaxed),
                                        _indices.desc.load(std::memory_order_relaxed)});
        return VynStructCall::begin(_array ? kVynSubArrayClassName : kVynSubstructClassName, last,
                                    args, args);
    }
    // "invalid buffer" (with context for intptr) unless the proxy holds a buffer.
    bool needBuffer(const VynChar* context = nullptr) {
        _bytes = VynStructBytes(member(_indices.buffer.load(std::memory_order_relaxed)),
                                member(_indices.offs.load(std::memory_order_relaxed)).asUInt());
        return _bytes.valid() || fail(kVynMsgInvalidBuffer, context);
    }
    // "invalid item descriptor" unless the proxy holds a description.
    bool needDesc() {
        _desc = member(_indices.desc.load(std::memory_order_relaxed));
        return _desc.asDictionary() != nullptr || fail(kVynMsgInvalidItemDescriptor);
    }
    const VynStructBytes& bytes() const { return _bytes; }
    uint64_t base() const { return member(_indices.offs.load(std::memory_order_relaxed)).asUInt(); }
    VynDictionary& desc() const { return *_desc.asDictionary(); }

    // Nested proxies of a sub-structure are of its own class; arrays, and the elements
    // of arrays of structures, of the registered classes.
    VynProxyClasses classes() const {
        VynProxyClasses registered = vynRegisteredProxyClasses(vm());
        if (!_array) registered.nested = self()->getClass();
        return registered;
    }

  private:
    bool _array;
    VynProxyIndices& _indices;
    VynStructBytes _bytes;
    VynValue _desc;
};

// --- sub-structures -------------------------------------------------------------------------

// The receiver and the member named by argument 1, for a native that needs the
// buffer (the operators) or only the description.
bool namedMember(ProxyCall& c, int args, bool needsBuffer, bool convert, VynNamedMember& m) {
    return c.begin(args) && (!needsBuffer || c.needBuffer()) && c.needDesc() &&
           vynMemberName(c, convert, m) && vynFindMember(c, &c.desc(), m);
}

// --- arrays ---------------------------------------------------------------------------------

// The array proxy's item and the index argument, checked against its count.
bool arrayIndex(ProxyCall& c, const VynMemberItem& item, uint64_t& index) {
    VynValue converted;
    if (!c.interp().doNumCast(converted, c.arg(1), VVT_UINT, u"")) return false;
    index = converted.asUInt();
    if (index >= item.count) return c.fail(kVynMsgInvalidIndex);
    return true;
}

} // namespace

// --- registration ---------------------------------------------------------------------------

bool Vyn_StructHelper::createClass(VynVirtualMachine& vm) {
    return registerProxyClass(vm, kVynSubstructClassName, kStructMethods, vynSubstructIndices());
}

bool Vyn_ArrayHelper::createClass(VynVirtualMachine& vm) {
    return registerProxyClass(vm, kVynSubArrayClassName, kArrayMethods, vynSubArrayIndices());
}

VynObject* Vyn_StructHelper::_createInstance(VynClass& cls, VynBuffer* buffer, unsigned offs,
                                             VynDictionary* desc) {
    return createInstance(cls, vynSubstructIndices(), buffer, offs, desc);
}

VynObject* Vyn_ArrayHelper::_createInstance(VynClass& cls, VynBuffer* buffer, unsigned offs,
                                            VynDictionary* desc) {
    return createInstance(cls, vynSubArrayIndices(), buffer, offs, desc);
}

// --- "__SubstructProxy" ---------------------------------------------------------------------

bool Vyn_StructHelper::op_pref(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    VynNamedMember m;
    VynValue value;
    if (!namedMember(c, 2, true, false, m) ||
        !vynGetMember(c, c.bytes(), m.text(), m.item, m.itemDict, c.classes(), value))
        return false;
    return c.result(std::move(value));
}

bool Vyn_StructHelper::op_pset(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    VynNamedMember m;
    VynValue stored;
    if (!namedMember(c, 3, true, false, m) ||
        !vynSetMember(c, c.bytes(), m.text(), m.item, m.itemDict, c.classes(), c.arg(2), stored))
        return false;
    return c.result(std::move(stored));
}

bool Vyn_StructHelper::getData(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    if (!c.begin(1) || !c.needDesc()) return false;
    VynValue out;
    if (!vynCollectMembers(c, c.desc(), &Sub::op_pref, out)) return false;
    return c.result(std::move(out));
}

bool Vyn_StructHelper::offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    VynNamedMember m;
    if (!namedMember(c, 2, false, true, m)) return false;
    return c.result(VynValue(static_cast<unsigned>(c.base() + m.item.offs)));
}

bool Vyn_StructHelper::sizeOf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    VynNamedMember m;
    if (!namedMember(c, 2, false, true, m)) return false;
    return c.result(VynValue(static_cast<unsigned>(m.item.total())));
}

namespace {

// The address of the proxy's stretch as the unsigned integer of pointer width.
bool proxyAddress(ProxyCall& c, const VynChar* context) {
    uintptr_t address = 0;
    if (!c.needBuffer(context)) return false;
    if (!c.bytes().address(address)) return c.fail(kVynMsgInvalidBuffer, context);
    if constexpr (sizeof(void*) == 8)
        return c.result(VynValue(static_cast<unsigned long long>(address)));
    else
        return c.result(VynValue(static_cast<unsigned>(address)));
}

} // namespace

bool Vyn_StructHelper::intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, false);
    return c.begin(1) && proxyAddress(c, kVynCtxSubstructIntptr);
}

// --- "__SubArrayProxy" ----------------------------------------------------------------------

bool Vyn_ArrayHelper::op_vref(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(2) || !c.needBuffer() || !c.needDesc()) return false;
    const VynMemberItem item = vynReadMemberItem(c.desc());
    uint64_t index = 0;
    if (!arrayIndex(c, item, index)) return false;
    const uint64_t offs = uint64_t{item.size} * index;
    if (item.isNested()) {
        VynObject* p = vynNewProxy(vynRegisteredClass(vm, kVynSubstructClassName), false, c.bytes(),
                                   offs, vynLayoutMembers(item.func));
        if (p == nullptr) return c.fail(kVynMsgInvalidItemDescriptor);
        return c.result(VynValue(p));
    }
    VynValue value;
    if (!vynReadSimpleMember(c, c.bytes(), item, offs, value)) return false;
    return c.result(std::move(value));
}

bool Vyn_ArrayHelper::op_vset(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(3) || !c.needBuffer() || !c.needDesc()) return false;
    const VynMemberItem item = vynReadMemberItem(c.desc());
    uint64_t index = 0;
    if (!arrayIndex(c, item, index)) return false;
    const uint64_t offs = uint64_t{item.size} * index;
    const VynValue value = c.arg(2);
    if (item.isNested()) {
        const VynDictionary* dict = value.asDictionary();
        if (dict == nullptr) return c.fail(kVynMsgDictionaryExpected, kVynCtxValue);
        VynObject* p = vynNewProxy(vynRegisteredClass(vm, kVynSubstructClassName), false, c.bytes(),
                                   offs, vynLayoutMembers(item.func));
        if (p == nullptr) return c.fail(kVynMsgInvalidItemDescriptor);
        if (!vynApplyEntries(c, VynValue(p), *dict, &Sub::op_pset)) return false;
        return c.result(value);
    }
    VynValue stored;
    if (!vynWriteSimpleMember(c, c.bytes(), item, offs, value, stored)) return false;
    return c.result(std::move(stored));
}

bool Vyn_ArrayHelper::getData(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(1) || !c.needBuffer() || !c.needDesc()) return false;
    const VynMemberItem item = vynReadMemberItem(c.desc());
    // The whole array must lie in the buffer before any element is read, and elements
    // have a size (a layout read from a file may say otherwise).
    if (item.size == 0) return c.fail(kVynMsgInvalidItemDescriptor);
    if (!c.bytes().contains(0, uint64_t{item.size} * item.count))
        return c.fail(kVynMsgInvalidBuffer);
    auto* elements = new VynVector(item.count);
    VynValue out(elements);
    for (uint32_t i = 0; i < item.count; ++i) {
        const uint64_t offs = uint64_t{item.size} * i;
        VynValue value;
        if (item.isNested()) {
            VynObject* p = vynNewProxy(vynRegisteredClass(vm, kVynSubstructClassName), false,
                                       c.bytes(), offs, vynLayoutMembers(item.func));
            if (p == nullptr) return c.fail(kVynMsgInvalidItemDescriptor);
            VynValue proxy(p);
            if (!c.interp().invokeMember(value, p, u"getData", nullptr))
                return c.fail(kVynMsgGetDataFailed);
        } else if (!vynReadSimpleMember(c, c.bytes(), item, offs, value)) {
            return false;
        }
        elements->push_back(std::move(value));
    }
    return c.result(std::move(out));
}

bool Vyn_ArrayHelper::offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(2) || !c.needDesc()) return false;
    const VynMemberItem item = vynReadMemberItem(c.desc());
    uint64_t index = 0;
    if (!arrayIndex(c, item, index)) return false;
    return c.result(VynValue(static_cast<unsigned>(c.base() + uint64_t{item.size} * index)));
}

bool Vyn_ArrayHelper::size(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(1) || !c.needDesc()) return false;
    const VynDictionaryEntry* e = c.desc().find(u"arrsize");
    return c.result(e != nullptr ? e->getValue() : VynValue(0u));
}

bool Vyn_ArrayHelper::elSize(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    if (!c.begin(1) || !c.needDesc()) return false;
    const VynDictionaryEntry* e = c.desc().find(u"size");
    return c.result(e != nullptr ? e->getValue() : VynValue(0u));
}

bool Vyn_ArrayHelper::intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    ProxyCall c(vm, nargs, sp, true);
    return c.begin(1) && proxyAddress(c, kVynCtxSubArrayIntptr);
}
