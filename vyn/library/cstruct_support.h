#pragma once

// What the structure class and the two proxy classes share: the checks every method
// makes on its receiver, member items read from layout dictionaries, bounded access
// to the bytes of a buffer, and the classes of the running machine.

#include <atomic>
#include <cstdint>

#include "vyn/core/buffer.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/library/native_args.h"

class VynClass;
class VynInterpreter;
class VynObject;
class VynStructCall;

inline constexpr VynChar kVynCStructClassName[] = u"CStruct";
inline constexpr VynChar kVynSubstructClassName[] = u"__SubstructProxy";
inline constexpr VynChar kVynSubArrayClassName[] = u"__SubArrayProxy";

// The code a nested structure's member item records as its type.
inline constexpr int32_t kVynNestedType = VVT_DICTIONARY;

// The member indices of a proxy class's "_sub buf", "_sub offs" and "_sub desc".
struct VynProxyIndices {
    std::atomic<unsigned> buffer{~0u};
    std::atomic<unsigned> offs{~0u};
    std::atomic<unsigned> desc{~0u};
};
VynProxyIndices& vynSubstructIndices();
VynProxyIndices& vynSubArrayIndices();

// The class of that name in vm's classes when it is a native class, else null.
VynClass* vynRegisteredClass(VynVirtualMachine* vm, const VynChar* name);

// One member of a layout: the five entries of its member item.
struct VynMemberItem {
    int32_t type = 0;
    uint32_t offs = 0;
    uint32_t size = 0;
    // 0 for a plain member.
    uint32_t count = 0;
    VynValue func;
    // The member's total size: size x count, or size for a plain member.
    uint64_t total() const { return count != 0 ? uint64_t{size} * count : size; }
    bool isNested() const { return type == kVynNestedType; }
};
// Reads a member item dictionary; missing entries read as 0 and null.
VynMemberItem vynReadMemberItem(const VynDictionary& item);

// A member named by a method's argument.
struct VynNamedMember {
    VynValue name;
    VynMemberItem item;
    const VynDictionary* itemDict = nullptr;
    const VynChar* text() const { return name.asString()->c_str(); }
};
// Finds name in a structure's member dictionary (null: the structure has none), with
// the messages of every member lookup.
bool vynFindMember(VynStructCall& c, const VynDictionary* members, VynNamedMember& m);
// The name argument of the member operators: a string (or a reference to one), or with
// convert anything that converts to a string.
bool vynMemberName(VynStructCall& c, bool convert, VynNamedMember& m);

// The "desc" dictionary of a layout description, or null.
VynDictionary* vynLayoutMembers(const VynValue& layout);

// One native method call on a structure or proxy object: argument 0 is the object,
// nargs counts it. Arguments are read by position each time, because a callback into
// script code may grow the stack and move its slots.
class VynStructCall {
  public:
    VynStructCall(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // Checks that argument 0 is an object of a class deriving from the machine's class
    // of that name and holding members up to lastIndex, then the count (with the
    // object).
    bool begin(const VynChar* className, unsigned lastIndex, int minArgs, int maxArgs);

    VynVirtualMachine* vm() const { return _vm; }
    VynInterpreter& interp() const { return *_in; }
    VynObject* self() const { return _self; }
    int nargs() const { return _nargs; }
    // A copy of argument i (0 is the object).
    VynValue arg(int i) const;
    // Member i of the object's data (checked by begin).
    VynValue& member(unsigned i) const;

    bool fail(const VynChar* message, const VynChar* context = nullptr) const;
    // Stores the result where the function was.
    bool result(VynValue v);

    // Calls fn with the given arguments through the interpreter.
    bool call(VynValue& out, const VynValue& fn, VynVector& args) const;
    bool call(VynValue& out, VynNativeFunction fn, VynVector& args) const {
        return call(out, VynValue(fn), args);
    }

  private:
    VynVirtualMachine* _vm;
    VynInterpreter* _in;
    int _nargs;
    ValPtr& _sp;
    VynObject* _self = nullptr;
    // Keeps the object alive while callbacks run.
    VynValue _hold;
};

// A counted view of the bytes a structure or proxy designates: the outermost buffer
// and a starting offset into it. Every access is checked against the buffer's size.
class VynStructBytes {
  public:
    VynStructBytes() = default;
    VynStructBytes(const VynValue& buffer, uint64_t base) : _buffer(buffer), _base(base) {}

    bool valid() const { return _buffer.asBuffer() != nullptr; }
    VynBuffer* buffer() const { return _buffer.asBuffer(); }
    uint64_t base() const { return _base; }
    // The n bytes at base + offs lie inside the buffer.
    bool contains(uint64_t offs, uint64_t n) const;
    // A new buffer value holding the n bytes at base + offs (n at most the buffer's
    // size; false when outside).
    bool read(uint64_t offs, uint32_t n, VynValue& out) const;
    // Copies the first n (at most 8) payload bytes of v to base + offs.
    bool write(uint64_t offs, uint32_t n, const VynValue& v) const;
    // The address of the byte at base (inside the buffer or just past its end).
    bool address(uintptr_t& out) const;

  private:
    VynValue _buffer;
    uint64_t _base = 0;
};

// The conversion native of a simple member type code, or null for a code that names no
// member type; size is its element size and alignment.
VynNativeFunction vynMemberConversion(int32_t type, uint32_t& size);

// Reads the member of a simple type at offs: its bytes through its conversion.
bool vynReadSimpleMember(VynStructCall& c, const VynStructBytes& bytes, const VynMemberItem& item,
                         uint64_t offs, VynValue& out);
// Converts value through the member's conversion and stores its bytes at offs; out is
// the converted value.
bool vynWriteSimpleMember(VynStructCall& c, const VynStructBytes& bytes, const VynMemberItem& item,
                          uint64_t offs, const VynValue& value, VynValue& out);

// The proxy classes a member access makes proxies of: for nested structures (null when
// none is registered) and for arrays.
struct VynProxyClasses {
    VynClass* nested;
    VynClass* array;
};
// The proxy classes registered in vm.
VynProxyClasses vynRegisteredProxyClasses(VynVirtualMachine* vm);

// A new proxy of cls on the buffer of bytes, at offs from the start of the stretch
// bytes designates; null without class, buffer or description, or past 32-bit offsets.
VynObject* vynNewProxy(VynClass* cls, bool array, const VynStructBytes& bytes, uint64_t offs,
                       VynDictionary* desc);

// Reading and writing a member of a structure by name, for "CStruct" and
// "__SubstructProxy" alike: item is the member's item and itemDict its dictionary;
// bytes designate the structure's stretch. A nested structure or an array gives a
// proxy (reading), or is assigned element by element (writing: out is the value given).
bool vynGetMember(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                  const VynMemberItem& item, const VynDictionary* itemDict,
                  const VynProxyClasses& classes, VynValue& out);
bool vynSetMember(VynStructCall& c, const VynStructBytes& bytes, const VynChar* name,
                  const VynMemberItem& item, const VynDictionary* itemDict,
                  const VynProxyClasses& classes, const VynValue& value, VynValue& out);

// Assigns each entry of dict through setter(proxy, key, value), the first failure
// reported as "set value failed" with the key. The entries are taken first, so a
// callback that changes the dictionary changes nothing here.
bool vynApplyEntries(VynStructCall& c, const VynValue& proxy, const VynDictionary& dict,
                     VynNativeFunction setter);
// Assigns each element of vec through setter(proxy, index, element); failure reports
// "set value failed" with context.
bool vynApplyElements(VynStructCall& c, const VynValue& proxy, const VynValue& vec,
                      VynNativeFunction setter, const VynChar* context);
// Fills out (a dictionary value) with getter(self, name) for each member of members,
// an object result replaced by its "getData".
bool vynCollectMembers(VynStructCall& c, const VynDictionary& members, VynNativeFunction getter,
                       VynValue& out);
