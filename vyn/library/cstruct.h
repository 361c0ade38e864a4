#pragma once

// C structures for foreign calls: the script classes "CStruct", "__SubstructProxy" and
// "__SubArrayProxy".
//
// A script class derives from "CStruct", overrides the protected method
// "getStructDesc" to return a structure description and calls the protected method
// "create" from its constructor. A description is a dictionary from member name to
// type, in member order: a type code (VVT_INT, ...), a float or double value (a member
// of that type), [count, type] for an array, [count, {...}] for an array of
// structures, or a dictionary for a nested structure. The layout is C's natural
// alignment on this platform: each member at a multiple of its alignment, the size a
// multiple of the largest one; an intptr member is pointer-sized.
//
// The layout is built once per class name and machine and kept in the static member
// "_bufDescriptors" of that machine's "CStruct" class, so machines never share one;
// the classes themselves are looked up in the machine that runs the method. An object
// owns a zero-filled byte buffer of the layout's size. Reading a member of a simple
// type converts its bytes with the runtime's cast of that type; an array or nested
// structure gives a proxy that shares the buffer, so assignments through it change the
// structure's bytes. Every access is checked against the buffer's size: nothing reads
// or writes outside it, whatever the layout or offsets an object holds.
//
// Script methods of "CStruct": intptr() (the address of the bytes), getData(),
// applyData(dict), offsetOf(name), sizeOf(name), and the property operators. The
// proxies: "__SubstructProxy" has getData, offsetOf(name), sizeOf(name) and intptr;
// "__SubArrayProxy" has getData, offsetOf(index), size, elSize, intptr and the
// subscript operators. Proxy offsets count from the start of the outermost structure.

#include <atomic>

#include "vyn/platform/types.h"

class VynBuffer;
class VynClass;
class VynDictionary;
class VynDictionaryEntry;
class VynObject;
class VynValue;

class Vyn_CStruct {
  public:
    // Registers "__SubstructProxy", "__SubArrayProxy" and then "CStruct" in vm. False
    // when "CStruct" could not be registered (its name is taken).
    static bool createClass(VynVirtualMachine& vm);

    static bool create(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool getStructDesc(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool op_pref(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool op_pset(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool applyData(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool getData(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool sizeOf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // The member indices of "_bufDesc" and "_dataBuffer" (all bits set before the class
    // is built). Every machine builds the class alike, so they are the same for all.
    static unsigned idxBufDesc() { return _idxBufDesc.load(std::memory_order_relaxed); }
    static unsigned idxDataBuffer() { return _idxDataBuffer.load(std::memory_order_relaxed); }

    Vyn_CStruct() = delete;

  private:
    static bool buildBufDesc(VynVirtualMachine* vm, VynValue& out, VynDictionary& description);
    static bool buildDescItem(VynVirtualMachine* vm, VynDictionaryEntry& member,
                              VynDictionary& layout);
    static bool createBuffer(VynVirtualMachine* vm, VynObject* obj);
    static bool buildLayout(VynVirtualMachine* vm, VynValue& out, VynDictionary& description,
                            unsigned depth);
    static bool buildItem(VynVirtualMachine* vm, VynDictionaryEntry& member, VynDictionary& layout,
                          unsigned depth);

    static std::atomic<unsigned> _idxBufDesc;
    static std::atomic<unsigned> _idxDataBuffer;
};

// "__SubstructProxy": a nested structure inside a structure's buffer.
class Vyn_StructHelper {
  public:
    static bool createClass(VynVirtualMachine& vm);

    static bool op_pref(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool op_pset(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool getData(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool sizeOf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // A new object of cls (count 0) on buffer, offs and desc; null when buffer or desc
    // is null.
    static VynObject* _createInstance(VynClass& cls, VynBuffer* buffer, unsigned offs,
                                      VynDictionary* desc);

    Vyn_StructHelper() = delete;
};

// "__SubArrayProxy": an array member inside a structure's buffer.
class Vyn_ArrayHelper {
  public:
    static bool createClass(VynVirtualMachine& vm);

    static bool op_vref(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool op_vset(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool getData(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool offsetOf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool size(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool elSize(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    static VynObject* _createInstance(VynClass& cls, VynBuffer* buffer, unsigned offs,
                                      VynDictionary* desc);

    Vyn_ArrayHelper() = delete;
};
