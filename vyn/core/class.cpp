#include "vyn/core/class.h"

#include <string_view>
#include <utility>

#include "vyn/core/config.h"
#include "vyn/core/cycle_guard.h"

namespace {

thread_local int conversionDepth = 0;

bool isValidName(const VynChar* name) {
    return name != nullptr && name[0] != 0;
}

unsigned memberLevel(const VynDictionaryEntry* e) {
    return vynMemberLevel(e);
}

// The descriptor vector of an instance data member entry, or null.
VynVector* memberDescriptor(const VynDictionaryEntry* e) {
    if (e->getSymbolType() != VST_DATAMEMBER) return nullptr;
    const VynValue& v = e->getValue();
    return v.getType() == VVT_VECTOR ? v.asVector() : nullptr;
}

// The index stored in an instance data member's descriptor, or -1.
int32_t memberIndex(const VynDictionaryEntry* e) {
    VynVector* desc = memberDescriptor(e);
    if (desc == nullptr || desc->size() < 1) return -1;
    const VynValue& index = (*desc)[0];
    return index.isIntegralType() ? index.asInt() : -1;
}

// The entry of name in one class, data members first.
VynDictionaryEntry* findIn(const VynDictionary& data, const VynDictionary& funcs,
                           std::u16string_view name) {
    VynDictionaryEntry* e = data.find(name);
    return e != nullptr ? e : funcs.find(name);
}

// Holds a count on an object for the length of a call. An owned object is held like
// any owner holds it. An object nobody owned before the call (its holder has only a
// pointer) is left unowned again afterwards, never freed by the hold: its count is
// given back without release.
class VynObjectKeepAlive {
  public:
    explicit VynObjectKeepAlive(VynObject* obj) : _obj(obj), _unowned(obj->getRefCnt() <= 0) {
        _obj->addRef();
    }
    ~VynObjectKeepAlive() {
        if (_unowned)
            _obj->setRefCnt(_obj->getRefCnt() - 1);
        else
            _obj->release();
    }
    VynObjectKeepAlive(const VynObjectKeepAlive&) = delete;
    VynObjectKeepAlive& operator=(const VynObjectKeepAlive&) = delete;

  private:
    VynObject* _obj;
    bool _unowned;
};

// Keeps a class alive while hooks run that may drop its last other owner.
class ClassHold {
  public:
    explicit ClassHold(VynClass* c) : _c(c) { _c->addRef(); }
    ~ClassHold() { _c->release(); }
    ClassHold(const ClassHold&) = delete;
    ClassHold& operator=(const ClassHold&) = delete;

  private:
    VynClass* _c;
};

} // namespace

// --- VynClass -----------------------------------------------------------------------

VynClass::VynClass(VynRuntimeLink& vm, const VynString& name, VynClass* base) : _vm(&vm) {
    if (name.length() != 0) {
        _name = new VynString(name);
        _name->addRef();
    }
    _init(base);
}

VynClass::VynClass(VynRuntimeLink& vm, VynString* name, VynClass* base) : _name(name), _vm(&vm) {
    if (_name != nullptr) _name->addRef();
    _init(base);
}

VynClass::VynClass(VynRuntimeLink& vm) : _vm(&vm) {
    _init(nullptr);
}

void VynClass::_init(VynClass* base) {
    _base = base;
    if (_base != nullptr) _base->addRef();
    // A class made where a freed one lived must not meet lookups cached for that one.
    vynMembersChanged();
    _dataMembers = new VynDictionary(false);
    _dataMembers->addRef();
    _dataMembers->setOwnerClass(this);
    _dataMembers->hashLookups();
    _funcMembers = new VynDictionary(true);
    _funcMembers->addRef();
    _funcMembers->setOwnerClass(this);
    _funcMembers->hashLookups();
    // The defaults are part of the class; a value that takes them must never free them.
    _defaults.addRef();
}

VynClass::~VynClass() {
    vynMembersChanged();
    _dropDefaults();
    _dataMembers->release();
    _funcMembers->release();
    if (_base != nullptr) _base->release();
    if (_name != nullptr) _name->release();
}

void VynClass::releaseMembers() {
    // Hold the class: the last procedure released may hold its last count.
    addRef();
    _dropDefaults();
    _funcMembers->clear();
    _dataMembers->clear();
    release();
}

const VynChar* VynClass::nameText() const {
    return _name != nullptr ? _name->c_str() : u"";
}

bool VynClass::setClassName(const VynString& name) {
    if (_name != nullptr || name.length() == 0) return false;
    _name = new VynString(name);
    _name->addRef();
    return true;
}

bool VynClass::setClassName(VynString* name) {
    if (_name != nullptr || name == nullptr) return false;
    _name = name;
    _name->addRef();
    return true;
}

bool VynClass::setBaseClass(VynClass* c) {
    if (_base != nullptr) return false;
    if (c == nullptr) return true;
    // A circular chain of bases would send every walk over the bases round forever.
    if (c->isSubtypeOf(this)) return false;
    c->addRef();
    _base = c;
    // Lookups that went past this class now go on into c.
    vynMembersChanged();
    return true;
}

bool VynClass::isSubtypeOf(const VynClass* c) const {
    if (c == nullptr) return false;
    for (const VynClass* k = this; k != nullptr; k = k->_base)
        if (k == c) return true;
    return false;
}

bool VynClass::isSubtypeOf(const VynString& name) const {
    if (_name == nullptr) return false;
    for (const VynClass* k = this; k != nullptr; k = k->_base)
        if (k->_name != nullptr && *k->_name == name) return true;
    return false;
}

// --- defining members ---------------------------------------------------------------

VynDictionaryEntry* VynClass::_newMember(VynDictionary& table, const VynChar* name,
                                         VynSymbolType kind) {
    VynDictionaryEntry* e = table[VynString(name)];
    e->setSymbolType(kind);
    return e;
}

namespace {

// The entry value of an instance data member: [null index, def], both carrying def's
// flags.
VynValue makeDataDescriptor(const VynValue& def) {
    VynVector* desc = new VynVector(2, true);
    (*desc)[1] = def;
    (*desc)[1].setFlags(def.getFlags());
    VynValue v(desc);
    v.setFlags(def.getFlags());
    return v;
}

} // namespace

bool VynClass::addDataMember(const VynChar* name, const VynValue& def) {
    if (!isValidName(name) || findMemberPL(VVF_PRIVATE, VynString(name), false) != nullptr)
        return false;
    _newMember(*_dataMembers, name, VST_DATAMEMBER)->setValue(makeDataDescriptor(def));
    return true;
}

bool VynClass::addDataMember(const VynChar* name) {
    return addDataMember(name, VynValue());
}

bool VynClass::defineDataMember(const VynChar* name, const VynValue& def) {
    if (!isValidName(name)) return false;
    VynDictionaryEntry* e = findMemberPL(VVF_PRIVATE, VynString(name), false);
    if (e == nullptr) return addDataMember(name, def);
    if (e->getSymbolType() != VST_DATAMEMBER || e->getDictionary() != _dataMembers) return false;
    e->setValue(makeDataDescriptor(def));
    return true;
}

bool VynClass::addStaticDataMember(const VynChar* name, const VynValue& v) {
    if (!isValidName(name) || findMemberPL(VVF_PRIVATE, VynString(name), false) != nullptr)
        return false;
    _newMember(*_dataMembers, name, VST_VARIABLE)->setValue(v, false, true);
    return true;
}

bool VynClass::addStaticDataMember(const VynChar* name) {
    return addStaticDataMember(name, VynValue());
}

bool VynClass::defineStaticDataMember(const VynChar* name, const VynValue& v) {
    if (!isValidName(name)) return false;
    VynDictionaryEntry* e = findMemberPL(VVF_PRIVATE, VynString(name), false);
    if (e == nullptr) return addStaticDataMember(name, v);
    if (e->getSymbolType() != VST_VARIABLE || e->getDictionary() != _dataMembers) return false;
    e->setValue(v, false, true);
    return true;
}

bool VynClass::addMethod(const VynChar* name, VynNativeFunction fn, unsigned char flags) {
    if (fn == nullptr || !isValidName(name) ||
        findMemberPL(VVF_PRIVATE, VynString(name), false) != nullptr)
        return false;
    VynValue v(fn);
    v.setFlags(flags);
    _newMember(*_funcMembers, name, VST_METHOD)->setValue(std::move(v));
    return true;
}

bool VynClass::addStaticMethod(const VynChar* name, VynNativeFunction fn, unsigned char flags) {
    if (fn == nullptr || !isValidName(name) ||
        findMemberPL(VVF_PRIVATE, VynString(name), false) != nullptr)
        return false;
    VynValue v(fn);
    v.setFlags(flags);
    _newMember(*_funcMembers, name, VST_FUNCTION)->setValue(std::move(v));
    return true;
}

// --- indices and sizes --------------------------------------------------------------

int32_t VynClass::computeDataSize() {
    int32_t size = _base != nullptr ? _base->computeDataSize() : 0;
    for (VynDictionaryEntry* e = _dataMembers->getFirst(); e != nullptr; e = e->getNext())
        if (e->getSymbolType() == VST_DATAMEMBER) ++size;
    _dataSize = size;
    return size;
}

void VynClass::fixupDataDefs() {
    int32_t index = _base != nullptr ? _base->computeDataSize() : 0;
    for (VynDictionaryEntry* e = _dataMembers->getFirst(); e != nullptr; e = e->getNext()) {
        VynVector* desc = memberDescriptor(e);
        if (desc == nullptr) continue;
        while (desc->size() < 2)
            desc->push_back(VynValue());
        (*desc)[0] = VynValue(++index);
    }
    _dataSize = index;
    // Defaults built for the old layout would give new objects too few members.
    _dropDefaults();
    // Property sites keep member indices.
    vynMembersChanged();
}

int32_t VynClass::getMemberIndex(const VynString& name) const {
    const VynDictionaryEntry* e = findMember(this, name, true, false);
    return e != nullptr ? memberIndex(e) : -1;
}

const VynChar* VynClass::findDataMemberFromIndex(unsigned index, bool searchBase) const {
    for (const VynClass* k = this; k != nullptr; k = searchBase ? k->_base : nullptr) {
        for (VynDictionaryEntry* e = k->_dataMembers->getFirst(); e != nullptr; e = e->getNext()) {
            int32_t i = memberIndex(e);
            if (i >= 0 && static_cast<unsigned>(i) == index) return e->getKey()->c_str();
        }
    }
    return nullptr;
}

VynVector* VynClass::getDataMemberNames() const {
    const unsigned size = _dataSize > 0 ? static_cast<unsigned>(_dataSize) : 0;
    VynVector* names = new VynVector(size + 1, false);
    names->push_back(VynValue(VynString(u"this")));
    for (unsigned i = 1; i <= size; ++i) {
        const VynChar* name = findDataMemberFromIndex(i, true);
        names->push_back(VynValue(VynString(name != nullptr ? name : u"")));
    }
    return names;
}

const VynVector& VynClass::getDefaultDataMembers() {
    if (_defaults.size() == 0) _buildDefaults();
    return _defaults;
}

VynVector* VynClass::newMemberData() {
    const VynVector& defaults = getDefaultDataMembers();
    if (!_flatDefaults) return defaults.clone();
    const unsigned size = defaults.size();
    auto* data = new VynVector(size, true);
    VynValue::relocate(data->data(), defaults.data(), size);
    // Element 0, the class, is the one value that takes a count.
    addRef();
    return data;
}

void VynClass::_buildDefaults() {
    const unsigned size = _dataSize > 0 ? static_cast<unsigned>(_dataSize) : 0;
    _defaults.setCapacity(size + 1);
    for (unsigned i = 0; i <= size; ++i)
        _defaults.push_back(VynValue());
    // Element 0 names the class. A count taken here would be a cycle (the class owns
    // its defaults), so the count is given back at once: objects copied from the
    // defaults take their own counts.
    {
        VynValue self(static_cast<VynRefObject*>(this), VVT_CLASS);
        _defaults[0] = self;
    }
    setRefCnt(getRefCnt() - 1);
    for (const VynClass* k = this; k != nullptr; k = k->_base) {
        for (VynDictionaryEntry* e = k->_dataMembers->getFirst(); e != nullptr; e = e->getNext()) {
            int32_t i = memberIndex(e);
            VynVector* desc = memberDescriptor(e);
            if (i < 1 || static_cast<unsigned>(i) > size || desc->size() < 2) continue;
            const VynValue& def = (*desc)[1];
            _defaults[static_cast<unsigned>(i)] = def;
            _defaults[static_cast<unsigned>(i)].setFlags(def.getFlags());
        }
    }
    _flatDefaults = true;
    for (unsigned i = 1; i <= size; ++i)
        if (_defaults[i].isRefCounted()) _flatDefaults = false;
}

void VynClass::_dropDefaults() {
    // Element 0 holds no count of its own (see _buildDefaults): clear it without release.
    if (_defaults.size() != 0 && _defaults[0].getType() == VVT_CLASS && _defaults[0].ptr() == this)
        VynValue::rawcopy(_defaults[0], VynValue());
    _defaults.clear();
}

// --- lookup -------------------------------------------------------------------------

VynDictionaryEntry* VynClass::findMember(const VynClass* caller, const VynString& name,
                                         bool searchBase, bool publicOnly) const {
    // The name's length is measured once for every dictionary of the chain.
    const std::u16string_view key(name.c_str(), name.length());
    for (const VynClass* k = this; k != nullptr; k = k->_base) {
        if (VynDictionaryEntry* e = findIn(*k->_dataMembers, *k->_funcMembers, key)) {
            const unsigned level = memberLevel(e);
            if (publicOnly || caller == nullptr) return level == VVF_PUBLIC ? e : nullptr;
            if (level == VVF_PUBLIC) return e;
            unsigned required = VVF_PUBLIC;
            if (caller == k)
                required = VVF_PRIVATE;
            else if (caller->isSubtypeOf(k) || k->isSubtypeOf(caller))
                required = VVF_PROTECTED;
            // A member the caller may not see still hides the bases' members.
            return level >= required ? e : nullptr;
        }
        if (!searchBase) return nullptr;
        // Past a class the caller is not related to, only public members remain visible.
        if (caller != nullptr && caller != k && !caller->isSubtypeOf(k) && !k->isSubtypeOf(caller))
            publicOnly = true;
    }
    return nullptr;
}

VynDictionaryEntry* VynClass::findOwnMember(const VynString& name, bool searchBase) const {
    return findMember(this, name, searchBase, false);
}

VynDictionaryEntry* VynClass::findMemberPL(unsigned short level, const VynString& name,
                                           bool searchBase) const {
    const std::u16string_view key(name.c_str(), name.length());
    for (const VynClass* k = this; k != nullptr; k = searchBase ? k->_base : nullptr) {
        VynDictionaryEntry* e = findIn(*k->_dataMembers, *k->_funcMembers, key);
        if (e != nullptr && memberLevel(e) >= level) return e;
    }
    return nullptr;
}

bool VynClass::hasDestructor() const {
    const uint64_t epoch = vynMemberEpoch();
    if (_dtorEpoch != epoch) {
        static const VynString kDtor(u"dtor");
        _hasDtor = findMemberPL(VVF_PRIVATE, kDtor, true) != nullptr;
        _dtorEpoch = epoch;
    }
    return _hasDtor;
}

// --- notifications ------------------------------------------------------------------

void VynClass::_notify(VynObject* obj, _VynObjectNotifyType what) {
    if (_notifyProc != nullptr && obj != nullptr)
        _notifyProc(_vm->machine(), obj, &obj->_nativeData, what);
}

void VynClass::notifyObjCreation(VynObject* obj, bool copy) {
    _notify(obj, copy ? VONT_COPIED : VONT_CREATED);
}

void VynClass::notifyObjDelete(VynObject* obj, bool runScript) {
    if (obj == nullptr) return;
    if (runScript) _vm->notifyObjDelete(obj);
    _notify(obj, VONT_DELETED);
}

void VynClass::notifyObjSerialization(VynObject* obj, bool writing) {
    _notify(obj, writing ? VONT_WRITING : VONT_READ);
}

// --- VynObject ----------------------------------------------------------------------

VynObject::VynObject(VynClass* c) {
    if (c == nullptr) return;
    _memberData = c->newMemberData();
    _memberData->addRef();
    if (c->getNotifyProc() != nullptr) c->notifyObjCreation(this, false);
}

VynObject::VynObject(const VynObject& other) : VynRefObject(other), _nativeData(other._nativeData) {
    if (other._memberData == nullptr) return;
    {
        // A member that leads back to other becomes this copy.
        VynCloneScope scope(&other, this);
        _memberData = other._memberData->clone();
    }
    _memberData->addRef();
    if (VynClass* c = getClass()) c->notifyObjCreation(this, true);
}

VynObject::~VynObject() {
    if (VynClass* c = getClass()) {
        setRefCnt(kVynDyingObjectCount);
        // The hooks may rewrite the member data; the class must outlive them. After
        // the script destructor's turn (lastReleased), only a native notification is
        // left.
        if (!_finished || c->getNotifyProc() != nullptr) {
            const ClassHold hold(c);
            c->notifyObjDelete(this, !_finished);
        }
    }
    if (_memberData != nullptr) _memberData->release();
}

void VynObject::lastReleased() {
    VynClass* c = getClass();
    if (!_finished && c != nullptr) {
        _finished = true;
        const ClassHold hold(c);
        c->getLink().notifyObjDelete(this);
        // The destructor stored the object somewhere: it stays alive for its new owners.
        if (getRefCnt() > 0) return;
    }
    delete this;
}

bool vynReleaseQuietly(VynObject* obj, const VynRuntimeLink& link) noexcept {
    VynVector* data = obj->_memberData;
    VynClass* c = obj->getClass();
    if (obj->getRefCnt() != 1 || c == nullptr || &c->getLink() != &link ||
        c->getNotifyProc() != nullptr || c->getRefCnt() < 2 || data->getRefCnt() != 1 ||
        (*data)[0].getType() != VVT_CLASS || c->hasDestructor() || !vynNoPayloadDying())
        return false;
    for (unsigned i = 1; i < data->size(); ++i)
        if ((*data)[i].isRefCounted()) return false;
    // What release() comes to here, in its order: the destructor's turn is over (there
    // is none), the member data go (the class keeps another owner), then the object.
    obj->setRefCnt(0);
    obj->_finished = true;
    obj->_memberData = nullptr;
    VynValue& self = (*data)[0];
    static_cast<VynRefObject*>(self.ptr())->setRefCnt(c->getRefCnt() - 1);
    VynValue::rawcopy(self, VynValue());
    delete data;
    delete obj;
    return true;
}

VynObject* VynObject::clone() const {
    // Reached again through one of its own members: the copy under construction stands
    // for it, so the clone has the same shape as the original.
    if (VynRefObject* partial = VynCloneScope::inProgress(this))
        return static_cast<VynObject*>(partial);
    // Nested too deep for the native stack: the walk stops (the caller reports it).
    if (VynDeepWalk::tooDeep()) return new VynObject();
    VynObject* copy = new VynObject();
    VynCloneScope scope(this, copy);
    if (_memberData != nullptr) {
        copy->_memberData = _memberData->clone();
        copy->_memberData->addRef();
    }
    return copy;
}

bool VynObject::safeAssignToValue(VynValue& target) {
    VynClass* cls = getClass();
    if (cls == nullptr) return false;
    // An object nobody owns yet must survive the conversion call, and must not be
    // kept alive forever by the store either.
    VynObjectKeepAlive keep(this);

    const VynChar* conversion = nullptr;
    switch (target.getType()) {
    case VVT_STRONGOBJECT: {
        VynVector* desc = target.getStrongObjDesc();
        if (desc == nullptr) {
            desc = new VynVector(2, true);
            (*desc)[1] = VynValue(cls);
            target.assignRef(desc);
            target.setFlags(target.getFlags() | VVF_TYPED);
        }
        // A descriptor read from a file may be short.
        while (desc->size() < 2)
            desc->push_back(VynValue());
        VynClass* declared = (*desc)[1].asClass();
        if (declared == nullptr) {
            (*desc)[1] = VynValue(cls);
            declared = cls;
        }
        if (cls->isSubtypeOf(declared)) {
            (*desc)[0] = VynValue(this);
            return true;
        }
        if (declared->getClassName() == nullptr) return false;
        conversion = declared->nameText();
        break;
    }
    case VVT_OBJECT: {
        // A copy (not a move) keeps the target's flags.
        const VynValue self(this);
        target = self;
        return true;
    }
    default:
        conversion = cls->getLink().typeNameFromVType(target.getType());
        if (conversion == nullptr) return false;
        break;
    }

    if (conversionDepth >= kVynMaxConversionDepth) return false;
    ++conversionDepth;
    VynValue result;
    bool done =
        cls->getLink().invokeMember(result, this, conversion, nullptr) && target.assign(result);
    --conversionDepth;
    return done;
}
