#pragma once

// Dictionaries
//
// VynDictionary maps string keys to VynDictionaryEntry records (kind, key, value). It is
// the script's dictionary value and also every table of the system: the machine's
// symbols, classes, native modules and predefined symbols, the member tables of each
// class, and a procedure's static locals.
//
// Two structures hold the same entries. An ordered index finds an entry by key in
// logarithmic time; it compares keys as ranges of 16-bit code units, ordinally and
// case-sensitively, so 'B' sorts before 'a', and it keeps its own copy of each key
// text so that no change to a shared key string can break its order. A doubly linked
// chain fixes the iteration order: insertion order, or key order in a dictionary
// created sorted. Entries are allocated once and never move, so pointers to them (the
// VVT_VAR values of compiled code) stay valid until the entry is destroyed.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

enum VynSymbolType {
    // Created by a lookup and not defined yet; also every entry of plain dictionaries.
    VST_UNDEFINED = 0,
    VST_CLASS = 1,
    // An instance data member: the value is [index, default value].
    VST_DATAMEMBER = 2,
    // A global variable or a static data member: the value is the variable itself.
    VST_VARIABLE = 3,
    VST_METHOD = 4,
    // A global function, a static member function or a registered native function.
    VST_FUNCTION = 5,
};

class VynDictionary;

// Member lookups are cached (by send and property sites, and per class); every change
// that can alter what a lookup finds (an entry made or removed in a class's member
// table, a base class set, members renumbered, a compile, a module load, a machine's
// tables cleared) steps this process-wide count, which outdates every cached answer.
// A cache also checks the found entry's kind and protection again, which change in
// place. It starts at 1, so 0 marks a cache never filled.
namespace vyn_members {
extern std::atomic<uint64_t> epoch;
}
inline uint64_t vynMemberEpoch() noexcept {
    return vyn_members::epoch.load(std::memory_order_relaxed);
}
void vynMembersChanged() noexcept;

// The index's order: ordinal by 16-bit code unit, a shorter key before every longer
// one it begins. Transparent, so that a lookup compares a plain character range with
// the stored keys without building a string. Names of a program share long prefixes
// ("Point12", "Point13"): the common part is passed over four units at a time.
struct VynKeyLess {
    using is_transparent = void;
    static bool less(std::u16string_view a, std::u16string_view b) noexcept {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        const char16_t* p = a.data();
        const char16_t* q = b.data();
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, p + i, sizeof x);
            std::memcpy(&y, q + i, sizeof y);
            if (x != y) break;
        }
        for (; i < n; ++i)
            if (p[i] != q[i]) return p[i] < q[i];
        return a.size() < b.size();
    }
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
        return less(a, b);
    }
};

// Key text to entry.
using VynDictionaryIndex = std::map<std::u16string, VynDictionaryEntry*, VynKeyLess>;

class VYN_API VynDictionaryEntry {
  public:
    // A new counted copy of key.
    explicit VynDictionaryEntry(const VynString& key, const VynValue& v = VynValue(),
                                VynSymbolType kind = VST_UNDEFINED);
    // Shares key, counting it when non-null.
    explicit VynDictionaryEntry(VynString* key, const VynValue& v = VynValue(),
                                VynSymbolType kind = VST_UNDEFINED);
    // Same kind, shared key, copied value; no owner, no neighbours.
    VynDictionaryEntry(const VynDictionaryEntry& o);
    // An owned entry first leaves its dictionary's chain and index.
    virtual ~VynDictionaryEntry();

    // An owned entry keeps its key; a free one takes o's.
    VynDictionaryEntry& operator=(const VynDictionaryEntry& o);
    VynDictionaryEntry& operator=(const VynValue& v);
    VynDictionaryEntry& operator=(VynValue&& v);

    bool setValue(VynValue&& v);
    // With typed, a typed store (false when it is refused); with copyFlags the value's
    // flags byte then becomes v's.
    bool setValue(const VynValue& v, bool typed, bool copyFlags);

    VynString* getKey() const { return _key; }
    const VynValue& getValue() const { return _value; }
    // The value itself, for callers that work on the variable in place.
    VynValue& getValueRef() { return _value; }
    VynSymbolType getSymbolType() const { return _kind; }
    void setSymbolType(VynSymbolType kind) { _kind = kind; }
    VynDictionary* getDictionary() const { return _owner; }
    VynDictionaryEntry* getNext() const { return _next; }
    VynDictionaryEntry* getBefore() const { return _before; }

    // Same kind, same key (one string or equal text) and equal values.
    bool operator==(const VynDictionaryEntry& o) const;
    bool operator!=(const VynDictionaryEntry& o) const { return !(*this == o); }

  private:
    friend class VynDictionary;

    void _memberChanging() const;

    VynSymbolType _kind;
    VynString* _key;
    VynValue _value;
    VynDictionary* _owner = nullptr;
    VynDictionaryEntry* _before = nullptr;
    VynDictionaryEntry* _next = nullptr;
    // Where the owner's index holds this entry; meaningful only while owned.
    VynDictionaryIndex::iterator _indexPos{};
    // The hash of the key text, while the owner keeps its hash table.
    uint64_t _keyHash = 0;
};

// The slots of a dictionary's hash table. A large one comes straight from the system
// (see vynMapZeroed): freeing a large heap block makes the heap sort all its small free
// blocks, of which the end of a machine leaves millions.
class VYN_API VynEntryTable {
  public:
    VynEntryTable() = default;
    ~VynEntryTable() { release(); }
    VynEntryTable(const VynEntryTable&) = delete;
    VynEntryTable& operator=(const VynEntryTable&) = delete;

    bool empty() const { return _size == 0; }
    size_t size() const { return _size; }
    VynDictionaryEntry*& operator[](size_t i) { return _slots[i]; }
    VynDictionaryEntry* operator[](size_t i) const { return _slots[i]; }
    // size null slots (size a power of two); false, and no table, when refused.
    bool assign(size_t size);
    void release();

  private:
    VynDictionaryEntry** _slots = nullptr;
    size_t _size = 0;
    bool _mapped = false;
};

class VYN_API VynDictionary : public VynRefObject {
  public:
    // An unsorted dictionary iterates in insertion order, a sorted one in key order.
    explicit VynDictionary(bool sorted = false);
    ~VynDictionary() override;
    // Copies go through clone(), which decides how values are copied.
    VynDictionary(const VynDictionary&) = delete;
    VynDictionary& operator=(const VynDictionary&) = delete;

    // The entry for key, created (VVT_NULL, VST_UNDEFINED) when missing.
    VynDictionaryEntry* operator[](const VynString& key);
    // Null for a null key.
    VynDictionaryEntry* operator[](const VynString* key);
    // A zero-terminated key; null counts as the empty key.
    VynDictionaryEntry* operator[](const VynChar* key);
    // Never creates an entry; null when missing.
    VynDictionaryEntry* find(const VynString& key) const;
    VynDictionaryEntry* find(const VynChar* key) const;
    VynDictionaryEntry* find(std::u16string_view key) const;

    // False when nothing was erased.
    bool erase(const VynString& key);
    // False for null and for an entry of another dictionary.
    bool erase(VynDictionaryEntry* e);
    // Destroys every entry, first to last.
    void clear();

    unsigned count() const { return static_cast<unsigned>(_index.size()); }
    // How many entries were ever created in this dictionary; an unsorted dictionary
    // appends each new entry to its chain, so a reader that saw n creations finds the
    // later ones among the last insertions() - n entries.
    uint64_t insertions() const { return _insertions; }
    VynDictionaryEntry* getFirst() const { return _first; }
    VynDictionaryEntry* getLast() const { return _last; }
    bool isSorted() const { return _sorted; }
    VynClass* getOwnerClass() const { return _ownerClass; }
    // Name tables (the machine's symbols, a class's members, the compiler's literals)
    // answer lookups from a hash table once they are large. Script dictionaries keep
    // only the ordered index: keys made in sequence ("k1", "k2", ...) sit side by side
    // in it, where a hash table would scatter every lookup over memory.
    void hashLookups() { _hashLookups = true; }
    void setOwnerClass(VynClass* c) { _ownerClass = c; }

    // A new dictionary (count 0): same sorted flag and owner class, the entries in
    // chain order with new keys, deep-copied values (flags kept) and kind VST_UNDEFINED.
    VynDictionary* clone() const;

    // Equal counts and, walking both chains in step, equal entries: order matters.
    bool operator==(const VynDictionary& o) const;
    bool operator!=(const VynDictionary& o) const { return !(*this == o); }

  private:
    friend class VynDictionaryEntry;

    // Creates the entry for key (whose text is keyString's, a new uncounted string) and
    // links it in; hint is the index's lower bound for key.
    VynDictionaryEntry* _insert(VynDictionaryIndex::iterator hint, std::u16string_view key,
                                VynString* keyString);
    // Takes e out of the chain and the index; e keeps its key and value.
    void _unlink(VynDictionaryEntry* e);

    VynClass* _ownerClass = nullptr;
    VynDictionaryEntry* _first = nullptr;
    VynDictionaryEntry* _last = nullptr;
    bool _sorted;
    bool _hashLookups = false;
    uint64_t _insertions = 0;
    VynDictionaryIndex _index;

    // With hashLookups, from kHashFrom entries on, a flat table of the entries by key hash answers
    // the lookups (the ordered index still keeps the order and places new keys): linear probing, at
    // most half full, made by the insertion that reaches the threshold and kept up to date from
    // then on, so a lookup only ever reads it.
    static constexpr unsigned kHashFrom = 32;
    VynEntryTable _table;
    // Gives the table's memory back; lookups use the ordered index until an insertion
    // makes the table again.
    void releaseLookupTable();
    VynDictionaryEntry* _hashFind(std::u16string_view key) const;
    void _hashBuild();
    void _hashPlace(VynDictionaryEntry* e);
    void _hashRemove(VynDictionaryEntry* e);
};
