// The script class "CStruct": layouts built from structure descriptions, the buffer of
// each object, and member access by name.

#include "vyn/library/cstruct.h"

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
#include "vyn/library/cstruct_support.h"
#include "vyn/library/native_args.h"

// Turns a dictionary of member declarations into a C-like layout, then gives each object a byte
// buffer of that size whose members are read and written by name. createClass has to run first,
// because it stores the slot indices through which the other methods reach an object's layout and
// buffer. create asks the object for its description, or reuses the layout cached under its class
// name, and fills both slots. Property access, applyData and getData go through layout and buffer,
// while offsetOf and sizeOf need the layout alone.
std::atomic<unsigned> Vyn_CStruct::_idxBufDesc{~0u};
// Both indices start at ~0u until createClass stores the real slots. They are static, so one pair
// serves the whole process and a later registration writes over the earlier values.
std::atomic<unsigned> Vyn_CStruct::_idxDataBuffer{~0u};

namespace {

using S = Vyn_CStruct;

// Nested descriptions deeper than this are refused (a description that contains
// itself would otherwise recurse without end).
constexpr unsigned kMaxNesting = 64;
// The largest structure: buffer sizes and offsets are 32-bit.
constexpr uint64_t kMaxStructSize = 0x7FFFFFFF;

struct Method {
    const VynChar* name;
    VynNativeFunction fn;
    unsigned char flags;
};

// createClass feeds this table to addMethod. The names are what callers look up: createBuffer
// reaches getStructDesc by name, so renaming an entry here breaks that call.
constexpr Method kMethods[] = {
    {u"intptr", &S::intptr, 0},
    {u"OP_PREF", &S::op_pref, 0},
    {u"OP_PSET", &S::op_pset, 0},
    {u"applyData", &S::applyData, 0},
    {u"getData", &S::getData, 0},
    {u"offsetOf", &S::offsetOf, 0},
    {u"sizeOf", &S::sizeOf, 0},
    {u"create", &S::create, 0x40},
    {u"getStructDesc", &S::getStructDesc, 0x48},
};

// The higher of the two slots, so one bound check covers both. With slots 3 and 4 it yields 4;
// before registration it yields ~0u, which fails the size test in createBuffer.
unsigned lastMemberIndex() {
    unsigned a = S::idxBufDesc();
    unsigned b = S::idxDataBuffer();
    return a > b ? a : b;
}

// The argument counts include the receiver, so a method that takes nothing from the script passes
// 1, 1.
bool begin(VynStructCall& c, int minArgs, int maxArgs) {
    return c.begin(kVynCStructClassName, lastMemberIndex(), minArgs, maxArgs);
}

// Integer division drops the remainder: 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays
// 8. The 64-bit type keeps the sum from wrapping near the 32-bit limit, and alignment 0 returns n
// instead of dividing by zero.
uint64_t roundUp(uint64_t n, uint64_t alignment) {
    return alignment == 0 ? n : (n + alignment - 1) / alignment * alignment;
}

// Returns a reference into the dictionary entry, so callers can assign through it as well as read.
VynValue& layoutEntry(VynDictionary& layout, const VynChar* key) {
    return layout[key]->getValueRef();
}

// The receiver and the member named by argument 1: a string for the property
// operators, anything that converts to one for offsetOf and sizeOf.
bool namedMember(VynStructCall& c, int args, bool convert, VynNamedMember& m) {
    // The order matters: begin checks the call before the name is read, and the name must be in m
    // before the layout is searched for it.
    return begin(c, args, args) && vynMemberName(c, convert, m) &&
           vynFindMember(c, vynLayoutMembers(c.member(S::idxBufDesc())), m);
}

// The bytes of the object's structure, or none before "create".
VynStructBytes structBytes(VynStructCall& c) {
    return VynStructBytes(c.member(S::idxDataBuffer()), 0);
}

} // namespace

// --- registration -------------------------------------------------------------------------

bool Vyn_CStruct::createClass(VynVirtualMachine& vm) {
    Vyn_StructHelper::createClass(vm);
    Vyn_ArrayHelper::createClass(vm);

    auto* cls = new VynClass(vm);
    // The table's count keeps the class; a refused one is nobody's.
    VynValue keep(cls);
    if (!vm.registerNativeClass(kVynCStructClassName, cls)) return false;

    const auto privateTyped = static_cast<VynValueFlags>(VVF_TYPED | VVF_PRIVATE);
    cls->addDataMember(u"_bufDesc", VynValue(VVT_DICTIONARY, privateTyped));
    cls->addDataMember(u"_dataBuffer", VynValue(VVT_BUFFER, privateTyped));
    VynValue cache(new VynDictionary(false));
    cache.setFlags(privateTyped);
    // A single static dictionary serves derived classes too; createBuffer keys it by the name of
    // the object's own class, which keeps their layouts apart.
    cls->addStaticDataMember(u"_bufDescriptors", cache);

    for (const Method& m : kMethods)
        cls->addMethod(m.name, m.fn, m.flags);

    cls->fixupDataDefs();
    // The indices are read only after the members have been added and fixupDataDefs has run.
    // Relaxed order is enough because each is a plain number that publishes no other data.
    _idxDataBuffer.store(static_cast<unsigned>(cls->getMemberIndex(VynString(u"_dataBuffer"))),
                         std::memory_order_relaxed);
    _idxBufDesc.store(static_cast<unsigned>(cls->getMemberIndex(VynString(u"_bufDesc"))),
                      std::memory_order_relaxed);
    return true;
}

// --- layouts ------------------------------------------------------------------------------

bool Vyn_CStruct::buildBufDesc(VynVirtualMachine* vm, VynValue& out, VynDictionary& description) {
    return buildLayout(vm, out, description, 0);
}

// The layout passed in must already have the "desc" dictionary that buildLayout creates, since the
// new member is entered there.
bool Vyn_CStruct::buildDescItem(VynVirtualMachine* vm, VynDictionaryEntry& member,
                                VynDictionary& layout) {
    return buildItem(vm, member, layout, 0);
}

// Places the members in dictionary order, with "size" as the running end and "maxelsize" as the
// largest alignment so far. Members of 1, 4 and 1 bytes land at 0, 4 and 8; the end is then 9,
// which rounds up to a size of 12.
bool Vyn_CStruct::buildLayout(VynVirtualMachine* vm, VynValue& out, VynDictionary& description,
                              unsigned depth) {
    auto* layout = new VynDictionary(false);
    // Set before any check, so after a failure out holds a partial layout. Callers have to go by
    // the return value, not by whether out is a dictionary.
    out = VynValue(layout);
    layoutEntry(*layout, u"size") = VynValue(0u);
    layoutEntry(*layout, u"maxelsize") = VynValue(0u);
    layoutEntry(*layout, u"desc") = VynValue(new VynDictionary(false));

    // A structure without members has no alignment to round to: C has none either, so
    // it is not a structure that can be laid out.
    if (description.count() == 0 || depth > kMaxNesting) return false;
    for (VynDictionaryEntry* e = description.getFirst(); e != nullptr; e = e->getNext()) {
        if (!buildItem(vm, *e, *layout, depth)) {
            // Without a VM or interpreter the build still fails, just with no message. For a
            // nested structure this runs once per level on the way out, first with the inner
            // member's name and then with that of the member containing it.
            VynInterpreter* interp = vm != nullptr ? vm->interpreter() : nullptr;
            if (interp != nullptr)
                (void)interp->returnError(kVynMsgInvalidMemberDefinition, e->getKey()->c_str());
            return false;
        }
    }
    VynValue& size = layoutEntry(*layout, u"size");
    // Padding the end to the largest alignment keeps every element of an array of this structure
    // aligned. It can also push the size over the limit: 0x7FFFFFFF with alignment 4 becomes
    // 0x80000000 and is refused.
    const uint64_t rounded = roundUp(size.asUInt(), layoutEntry(*layout, u"maxelsize").asUInt());
    if (rounded > kMaxStructSize) return false;
    size = VynValue(static_cast<unsigned>(rounded));
    return true;
}

// Works out one member's type, element size and alignment, places it at the next aligned offset
// and moves the layout's "size" past it. A declaration is a type number, a nested dictionary, or a
// two-element array of count and element.
bool Vyn_CStruct::buildItem(VynVirtualMachine* vm, VynDictionaryEntry& member,
                            VynDictionary& layout, unsigned depth) {
    VynDictionary* members = vynLayoutMembers(VynValue(&layout, true));
    // A second member of the same name is refused, as it would replace the first one's entry while
    // the first one's bytes stayed counted in "size".
    if (members == nullptr || member.getKey() == nullptr || members->find(*member.getKey()))
        return false;

    const VynValue& declared = member.getValue();
    int32_t t = declared.getType();
    // An integral value is itself the type number; for any other declaration the type of the value
    // counts, which is how arrays are recognised below.
    if (vyn_type::isIntegral(static_cast<unsigned>(t))) t = declared.asInt();

    auto* item = new VynDictionary(false);
    // Holds the new dictionary from here on, so the early returns below need no cleanup of their
    // own.
    VynValue itemValue(item);
    layoutEntry(*item, u"type") = VynValue(t);
    layoutEntry(*item, u"offs") = VynValue(0u);
    layoutEntry(*item, u"size") = VynValue(0u);
    layoutEntry(*item, u"arrsize") = VynValue(0u);
    layoutEntry(*item, u"func") = VynValue();

    // The declaration of the element type: the member's own value, or the second
    // element of an array declaration.
    const VynValue* element = &declared;
    uint64_t count = 0;
    if (t == VVT_VECTOR) {
        const VynVector* v = declared.asVector();
        if (v == nullptr || v->size() != 2 || !(*v)[0].isNumber()) return false;
        layoutEntry(*item, u"arrsize") = (*v)[0];
        count = (*v)[0].asUInt();
        element = &(*v)[1];
        // An array of structures: [count, {...}].
        t = element->asDictionary() != nullptr ? kVynNestedType : element->asInt();
        layoutEntry(*item, u"type") = VynValue(t);
    }

    uint32_t e = 0;
    uint32_t alignment = 0;
    VynValue& maxElSize = layoutEntry(layout, u"maxelsize");
    // A dictionary is never handled as a plain type, even if its type number has a conversion; it
    // goes to the nested branch. For a plain type the element size e is also its alignment.
    if (VynNativeFunction conversion = vynMemberConversion(t, e);
        conversion != nullptr && element->asDictionary() == nullptr) {
        alignment = e;
        layoutEntry(*item, u"func") = VynValue(conversion);
    } else if (VynDictionary* nested = element->asDictionary()) {
        VynValue nestedLayout;
        // The depth grows with each nested description, so one that contains itself ends at
        // kMaxNesting.
        if (!buildLayout(vm, nestedLayout, *nested, depth + 1)) return false;
        VynDictionary& n = *nestedLayout.asDictionary();
        e = layoutEntry(n, u"size").asUInt();
        // A nested structure aligns to its own largest member, not to its size: one of 12 bytes
        // with 4-byte members may start at offset 4.
        alignment = layoutEntry(n, u"maxelsize").asUInt();
        // For a nested member "func" holds its whole layout in place of a conversion function, and
        // the type is set to kVynNestedType to tell the two apart.
        layoutEntry(*item, u"func") = std::move(nestedLayout);
        layoutEntry(*item, u"type") = VynValue(kVynNestedType);
    } else {
        return false;
    }
    if (alignment > maxElSize.asUInt()) maxElSize = VynValue(alignment);

    layoutEntry(*item, u"size") = VynValue(e);
    // Three 4-byte elements take 12 bytes, while a count of 0 takes the room of a single element.
    // The product is formed in 64 bits, so a huge count reaches the limit test below instead of
    // wrapping.
    const uint64_t total = count != 0 ? uint64_t{e} * count : e;
    VynValue& size = layoutEntry(layout, u"size");
    // With 5 bytes used and alignment 4 the member starts at 8; a 4-byte one then moves "size" to
    // 12.
    const uint64_t offset = roundUp(size.asUInt(), alignment);
    if (offset + total > kMaxStructSize) return false;
    layoutEntry(*item, u"offs") = VynValue(static_cast<unsigned>(offset));
    size = VynValue(static_cast<unsigned>(offset + total));
    (*members)[*member.getKey()]->setValue(std::move(itemValue));
    return true;
}

// Gives obj its layout and a new buffer. The description is asked for only while the cache has no
// layout for the class name, so later objects of that class share the first one's layout.
bool Vyn_CStruct::createBuffer(VynVirtualMachine* vm, VynObject* obj) {
    VynClass* cstruct = vynRegisteredClass(vm, kVynCStructClassName);
    VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    if (cstruct == nullptr || cls == nullptr) return false;
    VynDictionaryEntry* cacheEntry =
        cstruct->findMemberPL(VVF_PRIVATE, VynString(u"_bufDescriptors"), false);
    VynDictionary* cache = cacheEntry != nullptr ? cacheEntry->getValue().asDictionary() : nullptr;
    if (cache == nullptr) return false;

    VynInterpreter& interp = *vm->interpreter();
    // The class name is copied: a callback below may change what the class holds.
    const VynString className(cls->nameText());
    VynValue layout = (*cache)[className]->getValue();
    if (layout.asDictionary() == nullptr) {
        VynValue description;
        // This runs script code, so the object's member slots are fetched only afterwards, further
        // down.
        if (!interp.invokeMember(description, obj, u"getStructDesc", nullptr)) return false;
        VynDictionary* d = description.asDictionary();
        if (d == nullptr) return interp.returnError(kVynMsgMissingStructDesc, nullptr);
        // Only a finished layout is cached; after a failure the next create asks for the
        // description again.
        if (!buildBufDesc(vm, layout, *d) || layout.asDictionary() == nullptr)
            return interp.returnError(kVynMsgCreateBufferDescFailed, nullptr);
        (*cache)[className]->setValue(VynValue(layout));
    }

    const unsigned size = layoutEntry(*layout.asDictionary(), u"size").asUInt();
    VynVector* data = obj->getMemberData();
    // Checked before either slot is written, so an object never ends up with a new layout and an
    // old buffer.
    if (data == nullptr || lastMemberIndex() >= data->size()) return false;
    (*data)[idxBufDesc()] = layout;
    (*data)[idxDataBuffer()] = VynValue(new VynBuffer(size, size));
    return true;
}

// --- methods ------------------------------------------------------------------------------

bool Vyn_CStruct::create(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    if (!begin(c, 1, 2)) return false;
    if (!createBuffer(vm, c.self())) return false;
    // applyData reads the same arguments from the same stack position, with the data as argument
    // 1. It needs the buffer that createBuffer has just installed.
    if (nargs == 2) return applyData(vm, nargs, sp);
    // No result of its own: the call's value is what the stack holds (the object).
    return true;
}

bool Vyn_CStruct::getStructDesc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    // Always fails once the arguments are accepted, naming the receiver's class; a class that can
    // be created has to supply its own description.
    VynStructCall c(vm, nargs, sp);
    if (!begin(c, 1, kVynAnyCount)) return false;
    return c.fail(kVynMsgPureVirtualStructDesc, c.self()->getClass()->nameText());
}

bool Vyn_CStruct::op_pref(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    VynNamedMember m;
    VynValue value;
    if (!namedMember(c, 2, false, m) ||
        !vynGetMember(c, structBytes(c), m.text(), m.item, m.itemDict,
                      vynRegisteredProxyClasses(vm), value))
        return false;
    return c.result(std::move(value));
}

bool Vyn_CStruct::op_pset(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    VynNamedMember m;
    VynValue stored;
    if (!namedMember(c, 3, false, m) ||
        !vynSetMember(c, structBytes(c), m.text(), m.item, m.itemDict,
                      vynRegisteredProxyClasses(vm), c.arg(2), stored))
        return false;
    // Returns the value vynSetMember left in stored, not the argument as it was passed.
    return c.result(std::move(stored));
}

// Stores each entry through op_pset, so the same lookup and conversion apply as for a single
// assignment. It stops at the first failure, and members already written keep their new values.
bool Vyn_CStruct::applyData(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    if (!begin(c, 2, 2)) return false;
    if (c.member(idxDataBuffer()).asBuffer() == nullptr)
        return c.fail(kVynMsgInvalidBuffer, kVynCtxCStructApplyData);
    VynValue data(VVT_DICTIONARY, VVF_TYPED);
    // A value that is no dictionary fails without a message of its own.
    if (!data.assign(c.arg(1)) || data.asDictionary() == nullptr) return false;
    // The entries are copied first, so the loop does not walk the dictionary while op_pset calls
    // run.
    std::vector<std::pair<VynValue, VynValue>> entries;
    for (const VynDictionaryEntry* e = data.asDictionary()->getFirst(); e != nullptr;
         e = e->getNext())
        entries.emplace_back(VynValue(*e->getKey()), e->getValue());
    for (auto& [key, value] : entries) {
        VynVector args;
        args.push_back(VynValue(c.self()));
        args.push_back(key);
        args.push_back(value);
        VynValue ignored;
        if (!c.call(ignored, &S::op_pset, args)) return false;
    }
    // No result of its own: the call's value is what the stack holds.
    return true;
}

bool Vyn_CStruct::getData(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    if (!begin(c, 1, 1)) return false;
    // A counted copy: the layout stays while callbacks run.
    const VynValue layout = c.member(idxBufDesc());
    const VynDictionary* members = vynLayoutMembers(layout);
    if (members == nullptr) return c.fail(kVynMsgInvalidItemDescriptor);
    VynValue out;
    // Each value is read through op_pref, so it comes out as a property read would give it.
    if (!vynCollectMembers(c, *members, &S::op_pref, out)) return false;
    return c.result(std::move(out));
}

bool Vyn_CStruct::offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    VynNamedMember m;
    if (!namedMember(c, 2, true, m)) return false;
    // The offset comes straight from the layout; the buffer is not touched.
    return c.result(VynValue(m.item.offs));
}

bool Vyn_CStruct::sizeOf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    VynNamedMember m;
    if (!namedMember(c, 2, true, m)) return false;
    return c.result(VynValue(static_cast<unsigned>(m.item.total())));
}

bool Vyn_CStruct::intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynStructCall c(vm, nargs, sp);
    if (!begin(c, 1, 1)) return false;
    uintptr_t address = 0;
    // The address is that of the object's current buffer. Another create installs a new buffer, so
    // an address taken earlier no longer refers to the object's data.
    if (!structBytes(c).address(address)) return c.fail(kVynMsgInvalidBuffer, kVynCtxCStructIntptr);
    return c.result(VynValue(static_cast<long long>(static_cast<intptr_t>(address)), true));
}
