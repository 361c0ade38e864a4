#include "vyn/core/dictionary.h"

#include <atomic>
#include <new>
#include <utility>

#include "vyn/core/cycle_guard.h"
#include "vyn/core/string.h"
#include "vyn/platform/heap.h"

std::atomic<uint64_t> vyn_members::epoch{1};

namespace {

std::u16string_view keyView(const VynString& key) {
    return std::u16string_view(key.c_str(), key.length());
}

std::u16string_view keyView(const VynChar* key) {
    return key != nullptr ? std::u16string_view(key) : std::u16string_view();
}

// FNV-1a over the code units.
uint64_t keyHash(std::u16string_view key) {
    uint64_t h = 14695981039346656037ull;
    for (char16_t c : key)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The first slot of a hash in a table of mask + 1 slots.
size_t homeSlot(uint64_t h, size_t mask) {
    return static_cast<size_t>(h ^ (h >> 29)) & mask;
}

VynString* countedCopy(const VynString& key) {
    auto* s = new VynString(key);
    s->addRef();
    return s;
}

} // namespace

void vynMembersChanged() noexcept {
    vyn_members::epoch.fetch_add(1, std::memory_order_relaxed);
}

// --- entries ------------------------------------------------------------------------

VynDictionaryEntry::VynDictionaryEntry(const VynString& key, const VynValue& v, VynSymbolType kind)
    : _kind(kind), _key(countedCopy(key)), _value(v) {}

VynDictionaryEntry::VynDictionaryEntry(VynString* key, const VynValue& v, VynSymbolType kind)
    : _kind(kind), _key(key), _value(v) {
    if (_key != nullptr) _key->addRef();
}

VynDictionaryEntry::VynDictionaryEntry(const VynDictionaryEntry& o)
    : _kind(o._kind), _key(o._key), _value(o._value) {
    if (_key != nullptr) _key->addRef();
}

VynDictionaryEntry::~VynDictionaryEntry() {
    // Out of the dictionary first: disposing the value may run a script destructor,
    // which must find the dictionary consistent.
    if (_owner != nullptr) _owner->_unlink(this);
    if (_key != nullptr) _key->release();
    _key = nullptr;
}

VynDictionaryEntry& VynDictionaryEntry::operator=(const VynDictionaryEntry& o) {
    if (this == &o) return *this;
    // An owned entry's key is its place in the index and must not change.
    if (_owner == nullptr && _key != o._key) {
        if (o._key != nullptr) o._key->addRef();
        VynString* old = _key;
        _key = o._key;
        if (old != nullptr) old->release();
    }
    _memberChanging();
    _value = o._value;
    _kind = o._kind;
    return *this;
}

VynDictionaryEntry& VynDictionaryEntry::operator=(const VynValue& v) {
    _memberChanging();
    _value = v;
    return *this;
}

VynDictionaryEntry& VynDictionaryEntry::operator=(VynValue&& v) {
    _memberChanging();
    _value = std::move(v);
    return *this;
}

bool VynDictionaryEntry::setValue(VynValue&& v) {
    _memberChanging();
    _value = std::move(v);
    return true;
}

void VynDictionaryEntry::_memberChanging() const {
    // A member's new value may be another descriptor (other index) or protection.
    if (_owner != nullptr && _owner->getOwnerClass() != nullptr) vynMembersChanged();
}

bool VynDictionaryEntry::setValue(const VynValue& v, bool typed, bool copyFlags) {
    _memberChanging();
    // Taken first: v may be the value being replaced, or held only by it.
    unsigned char flags = v.getFlags();
    if (typed) {
        if (!_value.assign(v)) return false;
    } else {
        _value = v;
    }
    if (copyFlags) _value.setFlags(flags);
    return true;
}

bool VynDictionaryEntry::operator==(const VynDictionaryEntry& o) const {
    if (this == &o) return true;
    if (_kind != o._kind) return false;
    if (_key != o._key) {
        if (_key == nullptr || o._key == nullptr) return false;
        if (_key->compare(*o._key) != 0) return false;
    }
    // A global may refer to itself through a VVT_VAR value.
    VynCompareScope scope(this, &o);
    if (scope.reentered()) return true;
    return _value == o._value;
}

// --- dictionaries -------------------------------------------------------------------

VynDictionary::VynDictionary(bool sorted) : _sorted(sorted) {}

VynDictionary::~VynDictionary() {
    clear();
}

VynDictionaryEntry* VynDictionary::_insert(VynDictionaryIndex::iterator hint,
                                           std::u16string_view key, VynString* keyString) {
    auto* e = new VynDictionaryEntry(keyString, VynValue(), VST_UNDEFINED);
    ++_insertions;
    if (_ownerClass != nullptr) vynMembersChanged();

    // A sorted chain stays in key order: the new entry goes before the first entry
    // whose key is greater. Everything else is appended.
    VynDictionaryEntry* successor = (_sorted && hint != _index.end()) ? hint->second : nullptr;
    if (successor != nullptr) {
        e->_next = successor;
        e->_before = successor->_before;
        if (successor->_before != nullptr)
            successor->_before->_next = e;
        else
            _first = e;
        successor->_before = e;
    } else {
        e->_before = _last;
        if (_last != nullptr)
            _last->_next = e;
        else
            _first = e;
        _last = e;
    }
    e->_owner = this;
    e->_indexPos = _index.emplace_hint(hint, std::u16string(key), e);
    if (!_table.empty()) {
        e->_keyHash = keyHash(key);
        if (_index.size() * 2 > _table.size())
            _hashBuild();
        else
            _hashPlace(e);
    } else if (_hashLookups && _index.size() >= kHashFrom) {
        _hashBuild();
    }
    return e;
}

void VynDictionary::_hashBuild() {
    size_t size = 64;
    while (size < _index.size() * 4)
        size *= 2;
    if (!_table.assign(size)) return;
    for (VynDictionaryEntry* e = _first; e != nullptr; e = e->_next) {
        // The index's own copy of the key: the entry's key string may have changed.
        e->_keyHash = keyHash(e->_indexPos->first);
        _hashPlace(e);
    }
}

void VynDictionary::_hashPlace(VynDictionaryEntry* e) {
    const size_t mask = _table.size() - 1;
    size_t i = homeSlot(e->_keyHash, mask);
    while (_table[i] != nullptr)
        i = (i + 1) & mask;
    _table[i] = e;
}

void VynDictionary::_hashRemove(VynDictionaryEntry* e) {
    const size_t mask = _table.size() - 1;
    size_t i = homeSlot(e->_keyHash, mask);
    while (_table[i] != e)
        i = (i + 1) & mask;
    // The entries after it in its run move back where their probe would find them.
    for (size_t j = (i + 1) & mask; _table[j] != nullptr; j = (j + 1) & mask) {
        const size_t home = homeSlot(_table[j]->_keyHash, mask);
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        _table[i] = _table[j];
        i = j;
    }
    _table[i] = nullptr;
}

VynDictionaryEntry* VynDictionary::_hashFind(std::u16string_view key) const {
    const uint64_t h = keyHash(key);
    const size_t mask = _table.size() - 1;
    for (size_t i = homeSlot(h, mask); _table[i] != nullptr; i = (i + 1) & mask) {
        VynDictionaryEntry* e = _table[i];
        if (e->_keyHash == h && e->_indexPos->first == key) return e;
    }
    return nullptr;
}

void VynDictionary::_unlink(VynDictionaryEntry* e) {
    if (_ownerClass != nullptr) vynMembersChanged();
    if (e->_before != nullptr)
        e->_before->_next = e->_next;
    else
        _first = e->_next;
    if (e->_next != nullptr)
        e->_next->_before = e->_before;
    else
        _last = e->_before;
    if (!_table.empty()) _hashRemove(e);
    _index.erase(e->_indexPos);
    e->_indexPos = VynDictionaryIndex::iterator();
    e->_owner = nullptr;
    e->_before = nullptr;
    e->_next = nullptr;
}

VynDictionaryEntry* VynDictionary::operator[](const VynString& key) {
    std::u16string_view view = keyView(key);
    if (!_table.empty()) {
        if (VynDictionaryEntry* e = _hashFind(view)) return e;
        return _insert(_sorted ? _index.lower_bound(view) : _index.end(), view, new VynString(key));
    }
    auto it = _index.lower_bound(view);
    if (it != _index.end() && it->first == view) return it->second;
    return _insert(it, view, new VynString(key));
}

VynDictionaryEntry* VynDictionary::operator[](const VynString* key) {
    return key != nullptr ? (*this)[*key] : nullptr;
}

VynDictionaryEntry* VynDictionary::operator[](const VynChar* key) {
    std::u16string_view view = keyView(key);
    if (!_table.empty()) {
        if (VynDictionaryEntry* e = _hashFind(view)) return e;
        return _insert(_sorted ? _index.lower_bound(view) : _index.end(), view,
                       new VynString(view.data(), view.size()));
    }
    auto it = _index.lower_bound(view);
    if (it != _index.end() && it->first == view) return it->second;
    return _insert(it, view, new VynString(view.data(), view.size()));
}

VynDictionaryEntry* VynDictionary::find(std::u16string_view key) const {
    if (!_table.empty()) return _hashFind(key);
    auto it = _index.find(key);
    return it != _index.end() ? it->second : nullptr;
}

VynDictionaryEntry* VynDictionary::find(const VynString& key) const {
    return find(keyView(key));
}

VynDictionaryEntry* VynDictionary::find(const VynChar* key) const {
    return find(keyView(key));
}

bool VynDictionary::erase(const VynString& key) {
    VynDictionaryEntry* e = find(key);
    if (e == nullptr) return false;
    delete e;
    return true;
}

bool VynDictionary::erase(VynDictionaryEntry* e) {
    if (e == nullptr || e->_owner != this) return false;
    delete e;
    return true;
}

void VynDictionary::clear() {
    // One entry at a time, each out of the dictionary before it is destroyed, so that
    // a destructor run by a disposed value never meets a destroyed entry. Entries such
    // a destructor adds are cleared as well. The hash table goes first (lookups
    // meanwhile use the ordered index), before the entries' payloads fill the heap's
    // lists of small free blocks.
    releaseLookupTable();
    while (_first != nullptr) {
        VynDictionaryEntry* e = _first;
        _unlink(e);
        delete e;
    }
    releaseLookupTable();
}

void VynDictionary::releaseLookupTable() {
    _table.release();
}

// --- hash table slots ---------------------------------------------------------------

namespace {
// From this size on (in bytes) a table is mapped: below it the heap serves it well.
constexpr size_t kMappedTableBytes = 64 * 1024;
} // namespace

bool VynEntryTable::assign(size_t size) {
    release();
    const size_t bytes = size * sizeof(VynDictionaryEntry*);
    if (bytes >= kMappedTableBytes) {
        _slots = static_cast<VynDictionaryEntry**>(vynMapZeroed(bytes));
        _mapped = _slots != nullptr;
    }
    if (_slots == nullptr) _slots = new (std::nothrow) VynDictionaryEntry*[size]();
    if (_slots == nullptr) return false;
    _size = size;
    return true;
}

void VynEntryTable::release() {
    if (_mapped)
        vynUnmap(_slots, _size * sizeof(VynDictionaryEntry*));
    else
        delete[] _slots;
    _slots = nullptr;
    _size = 0;
    _mapped = false;
}

VynDictionary* VynDictionary::clone() const {
    // Reached again through one of its own values: the copy under construction stands
    // for it, so the clone has the same shape as the original.
    if (VynRefObject* partial = VynCloneScope::inProgress(this))
        return static_cast<VynDictionary*>(partial);
    // Nested too deep for the native stack: the walk stops (the caller reports it).
    if (VynDeepWalk::tooDeep()) return new VynDictionary(_sorted);

    auto* r = new VynDictionary(_sorted);
    r->_hashLookups = _hashLookups;
    r->_ownerClass = _ownerClass;
    VynCloneScope scope(this, r);
    for (const VynDictionaryEntry* e = _first; e != nullptr; e = e->_next) {
        VynDictionaryEntry* copy =
            e->_key != nullptr ? (*r)[*e->_key] : (*r)[static_cast<const VynChar*>(nullptr)];
        copy->_value = VynValue(e->_value, true);
        copy->_value.setFlags(e->_value.getFlags());
    }
    return r;
}

bool VynDictionary::operator==(const VynDictionary& o) const {
    if (this == &o) return true;
    if (count() != o.count()) return false;
    VynCompareScope scope(this, &o);
    if (scope.reentered()) return true;
    const VynDictionaryEntry* a = _first;
    const VynDictionaryEntry* b = o._first;
    for (; a != nullptr && b != nullptr; a = a->_next, b = b->_next)
        if (!(*a == *b)) return false;
    return a == nullptr && b == nullptr;
}
