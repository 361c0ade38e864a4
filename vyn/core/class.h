#pragma once

// Classes and objects
//
// A VynClass describes a class of the language, compiled or built by native code: its
// name, its single base class, its data members (instance members, kind
// VST_DATAMEMBER, and static members, kind VST_VARIABLE) and its function members
// (methods, kind VST_METHOD, and static functions, kind VST_FUNCTION).
//
// Member indices. An object's member data is a vector: element 0 holds the object's
// class, element i the instance member with index i. Base class members come first
// (1 up to the base's data size), then the class's own members in declaration order.
// An instance member's entry value is a two-element vector [index, default value];
// the index stays null until fixupDataDefs() numbers the members.
//
// Protection lives in bits 0x60 of a member's flags: 0x20 private, 0x40 protected,
// 0x60 public. Bits 0 mean the default: protected for instance data members, public
// for every other kind.

#include <cstdint>

#include "vyn/core/dictionary.h"
#include "vyn/core/runtime_link.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

class VynDictionaryIO;

// A member's protection level: its explicit bits, or the default of its kind.
inline unsigned vynMemberLevel(const VynDictionaryEntry* e) {
    const unsigned level = e->getValue().getProtection();
    if (level != 0) return level;
    return e->getSymbolType() == VST_DATAMEMBER ? VVF_PROTECTED : VVF_PUBLIC;
}

// What happened to an object, as told to its class's notify procedure.
enum _VynObjectNotifyType : int {
    VONT_CREATED = 1, // created from its class
    VONT_COPIED = 2,  // created as a copy of another object
    VONT_DELETED = 3, // being destroyed
    VONT_WRITING = 4, // about to be written to a module or value file
    VONT_READ = 5,    // has been read from a module or value file
};

// A native class's callback. nativeData is the address of the object's native data
// pointer, which belongs to the callback: it may create, replace or free what it holds.
using VynObjectNotifyProc = void (*)(VynVirtualMachine* vm, VynObject* obj, void** nativeData,
                                     _VynObjectNotifyType what);

class VYN_API VynClass : public VynRefObject {
  public:
    // The link is the machine the class belongs to (a VynVirtualMachine converts to it).
    // A non-empty name is copied; an empty one leaves the class unnamed. A base is
    // counted.
    VynClass(VynRuntimeLink& vm, const VynString& name, VynClass* base);
    // Shares the name object (null: unnamed).
    VynClass(VynRuntimeLink& vm, VynString* name, VynClass* base);
    explicit VynClass(VynRuntimeLink& vm);
    ~VynClass() override;

    VynClass(const VynClass&) = delete;
    VynClass& operator=(const VynClass&) = delete;

    // --- identity -------------------------------------------------------------------
    VynString* getClassName() const { return _name; }
    // The name's text, or an empty text for an unnamed class.
    const VynChar* nameText() const;
    VynClass* getBaseClass() const { return _base; }
    // The machine the class belongs to (only valid for a link that has one).
    VynVirtualMachine& getVM() const { return *_vm->machine(); }
    VynRuntimeLink& getLink() const { return *_vm; }
    bool getIsNative() const { return _native; }
    void setIsNative(bool native) { _native = native; }
    VynObjectNotifyProc getNotifyProc() const { return _notifyProc; }
    void setNotifyProc(VynObjectNotifyProc proc) { _notifyProc = proc; }
    // Instance data members including all bases; -1 until first computed.
    int32_t getDataSize() const { return _dataSize; }
    VynDictionary& funcMembers() const { return *_funcMembers; }
    // Read access for listings and module writing; members are defined through the
    // add and define operations below.
    const VynDictionary& dataMembers() const { return *_dataMembers; }
    // Drops every member and the built defaults. A class and its member procedures
    // count each other (a procedure names its class), so the machine calls this for
    // its own classes when it clears its tables; otherwise neither would ever go.
    void releaseMembers();

    // Only when no name is set and the new one is non-empty (a copy is stored).
    bool setClassName(const VynString& name);
    // Only when no name is set and the pointer is non-null (the object is shared).
    bool setClassName(VynString* name);
    // False when a base is already set, or when c would make the chain of bases
    // circular (c is this class or derives from it); true without change for null.
    bool setBaseClass(VynClass* c);

    // c is this class or one of its bases.
    bool isSubtypeOf(const VynClass* c) const;
    // This class's or a base's name equals name; false for an unnamed class.
    bool isSubtypeOf(const VynString& name) const;

    // --- defining members -------------------------------------------------------------
    // Each fails for a null or empty name. The add operations fail when the class
    // itself already has a member of that name, of any kind and protection.
    // An instance data member; its flags (type flag, protection) are def's flags.
    bool addDataMember(const VynChar* name, const VynValue& def);
    bool addDataMember(const VynChar* name);
    // Like addDataMember, but an existing instance member is redefined (it needs
    // fixupDataDefs() again); an existing member of another kind makes it fail.
    bool defineDataMember(const VynChar* name, const VynValue& def);
    bool addStaticDataMember(const VynChar* name, const VynValue& v);
    bool addStaticDataMember(const VynChar* name);
    // Like addStaticDataMember, but an existing static member is overwritten (value and
    // flags); an existing member of another kind makes it fail.
    bool defineStaticDataMember(const VynChar* name, const VynValue& v);
    // A native method; flags carries the protection bits (0: public). Fails for a null
    // function.
    bool addMethod(const VynChar* name, VynNativeFunction fn, unsigned char flags);
    bool addStaticMethod(const VynChar* name, VynNativeFunction fn, unsigned char flags);

    // --- indices and sizes ----------------------------------------------------------
    // Recounts own instance members plus the base's size, stores and returns it.
    int32_t computeDataSize();
    // Numbers this class's own instance members after the base's members and sets the
    // data sizes of the base and of this class. Called once the members are complete;
    // default member data built before is dropped and rebuilt on next use.
    void fixupDataDefs();
    // The index of the instance data member name as seen from this class; -1 when there
    // is none, it is not an instance data member or it has no index.
    int32_t getMemberIndex(const VynString& name) const;
    // The name of the own (with searchBase: or inherited) instance member with that
    // index, or null.
    const VynChar* findDataMemberFromIndex(unsigned index, bool searchBase) const;
    // A new vector (count 0) of data size + 1 strings: "this", then the member names by
    // index.
    VynVector* getDataMemberNames() const;
    // The default member data: element 0 the class, element i the default of member i.
    // Built on first use.
    const VynVector& getDefaultDataMembers();
    // A new vector (count 0) that is a deep copy of the default member data: the member
    // data of a new object.
    VynVector* newMemberData();

    // --- lookup ---------------------------------------------------------------------
    // The member name as visible from caller's code (null caller: from outside any
    // class). A member found in a class hides same-named members of its bases even when
    // caller may not access it.
    VynDictionaryEntry* findMember(const VynClass* caller, const VynString& name, bool searchBase,
                                   bool publicOnly) const;
    // Lookup with the class's own access rights.
    VynDictionaryEntry* findOwnMember(const VynString& name, bool searchBase) const;
    // The first member of that name, in the order of findMember, whose protection
    // level is at least level (0x20 accepts any member).
    VynDictionaryEntry* findMemberPL(unsigned short level, const VynString& name,
                                     bool searchBase) const;

    // A "dtor" member (any kind or protection) in this class or a base: what the
    // script destructor hook asks at every object's death, so the answer is kept
    // until a member table changes (vynMemberEpoch).
    bool hasDestructor() const;

    // --- notifications ----------------------------------------------------------------
    void notifyObjCreation(VynObject* obj, bool copy);
    // The machine's script destructor hook first, then the native notification.
    // With runScript, the script destructor runs before the native notification.
    void notifyObjDelete(VynObject* obj, bool runScript = true);
    void notifyObjSerialization(VynObject* obj, bool writing);

  private:
    friend class VynDictionaryIO;

    void _init(VynClass* base);
    void _notify(VynObject* obj, _VynObjectNotifyType what);
    void _buildDefaults();
    void _dropDefaults();
    VynDictionaryEntry* _newMember(VynDictionary& table, const VynChar* name, VynSymbolType kind);

    VynString* _name = nullptr;
    VynClass* _base = nullptr;
    VynDictionary* _dataMembers = nullptr;
    VynDictionary* _funcMembers = nullptr;
    int32_t _dataSize = -1;
    VynVector _defaults;
    VynRuntimeLink* _vm;
    bool _native = false;
    VynObjectNotifyProc _notifyProc = nullptr;
    // hasDestructor's answer and the member epoch it holds for (0: none yet).
    mutable uint64_t _dtorEpoch = 0;
    mutable bool _hasDtor = false;
    // The defaults hold numbers and the class only: a copy of their bits is deep.
    bool _flatDefaults = false;
};

class VYN_API VynObject : public VynRefObject {
  public:
    // An object of class c with a deep copy of the class's default member data; the
    // native notification VONT_CREATED follows. A null class gives an object without
    // member data.
    explicit VynObject(VynClass* c);
    // Shares the native data pointer and deep-copies the member data; VONT_COPIED
    // follows, so a native class can duplicate its data.
    VynObject(const VynObject& other);
    // Runs the script destructor and the native notification VONT_DELETED, then
    // releases the member data.
    ~VynObject() override;

    VynObject& operator=(const VynObject&) = delete;

    // A new object (count 0) with a deep copy of the member data and no native data;
    // nobody is notified.
    VynObject* clone() const;
    // The class held by member data element 0, or null.
    VynClass* getClass() const {
        if (_memberData == nullptr || _memberData->size() == 0) return nullptr;
        return (*_memberData)[0].asClass();
    }
    VynVector* getMemberData() const { return _memberData; }
    void* getNativeData() const { return _nativeData; }
    void setNativeData(void* data) { _nativeData = data; }

    // Stores this object into a typed target: a strong object variable of this class
    // or a base takes it, an object variable takes it, any other target gets the result
    // of the member function named after the target's type (a conversion), which needs
    // a running execution. False when the store is impossible; the target is unchanged.
    bool safeAssignToValue(VynValue& target);

  protected:
    // Runs the script destructor first; an object it stored somewhere lives on (its
    // destructor never runs twice).
    void lastReleased() override;

  private:
    friend class VynClass;
    friend class VynDictionaryIO;
    friend bool vynReleaseQuietly(VynObject* obj, const VynRuntimeLink& link) noexcept;

    // An object without member data.
    VynObject() = default;

    void* _nativeData = nullptr;
    VynVector* _memberData = nullptr;
    // The script destructor has run.
    bool _finished = false;
};

// Gives up obj's last count where its death runs no script code and no native hook:
// its class belongs to link (the caller's machine, whose destructor hook runs only a
// "dtor" member), has no "dtor" and no native notification and outlives the object,
// the member data hold nothing counted and no other payload is dying on this thread.
// The object goes as release() would let it go, without the hooks that have nothing
// to do; false, with nothing done, for every other object.
bool vynReleaseQuietly(VynObject* obj, const VynRuntimeLink& link) noexcept;
