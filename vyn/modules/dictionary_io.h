#pragma once

// Module files and single-value files
//
// VynDictionaryIO writes a machine's compiled tables (native modules, classes, global
// symbols) to a byte stream and reads them back, and writes and reads single values in
// the same encoding. The format is a recursive, self-describing value encoding without
// header: every value is its type byte, its flags byte and a payload; shared objects
// are written once and referred to afterwards by an identity tag (a 4-byte counter from
// 1, local to one file or one single value); references to global variables, native
// functions and streams are written by name and bound again on reading. All numbers are
// little-endian.
//
// Reading trusts nothing in the file. Counts are checked against the bytes that remain
// before anything is allocated, nesting is bounded, a reference is bound only to an
// object of its own kind, and every procedure read passes vynVerifyProcedure before it
// can run; one that fails is emptied (a call of it then fails as a malformed procedure)
// and reported. A damaged file loads what precedes the damage, but the read reports
// false and prints where the damage is. Values replaced while reading are kept until
// the read ends, so no destructor runs in the middle of it.

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

class IVynPrinter;
class VynClass;
class VynObject;

class VynDictionaryIO {
  public:
    // Bound to vm's classes and symbols tables (counted while it lives) and printer;
    // a printer given here takes the messages instead of the machine's.
    explicit VynDictionaryIO(VynVirtualMachine& vm, IVynPrinter* printer = nullptr);
    ~VynDictionaryIO();

    VynDictionaryIO(const VynDictionaryIO&) = delete;
    VynDictionaryIO& operator=(const VynDictionaryIO&) = delete;

    // False for a null stream and as soon as a write fails.
    bool writeModule(std::FILE* stream);
    // False for a null stream, a native module that cannot be loaded (the tables are
    // then not read), a damaged file and a procedure that fails the check.
    bool readModule(std::FILE* stream);
    // Open the file ("wb" or "rb"), report a failed open and close it afterwards.
    bool writeModule(const VynString& path);
    bool readModule(const VynString& path);

    bool writeSingleValue(std::FILE* stream, VynValue& value);
    // The value read replaces value; on failure value is null.
    bool readSingleValue(std::FILE* stream, VynValue& value);

  private:
    // Where a value read goes: an element of a vector (which may grow while it is
    // filled, so it is found again by index) or a slot that never moves.
    struct Slot {
        VynVector* vector = nullptr;
        unsigned index = 0;
        VynValue* direct = nullptr;
        VynValue* get() const {
            if (vector == nullptr) return direct;
            return index < vector->size() ? &(*vector)[index] : nullptr;
        }
    };
    // What a recorded object is, so that a reference binds only to its own kind.
    enum class Kind : uint8_t {
        Object,
        StrongDesc,
        Vector,
        String,
        Buffer,
        CharBuffer,
        Dictionary
    };
    struct Recorded {
        VynValue value; // counted: the read list keeps every object alive until the end
        Kind kind = Kind::Object;
    };
    struct PendingObject {
        uint32_t tag;
        Slot target;
        VynValueType type;
    };
    struct PendingVar {
        Slot target;
        VynString dictionary;
        VynString key;
    };
    struct RefSlot {
        Slot slot;
        VynRefObject* object;
        VynVector* container;
    };

    // --- writing ----------------------------------------------------------------------
    bool writeValue(std::FILE* fp, const VynValue& v, bool nested);
    bool writeDictionary(std::FILE* fp, const VynDictionary& d, bool topLevel);
    bool writeDictEntry(std::FILE* fp, const VynDictionaryEntry& e);
    bool writeString(std::FILE* fp, const VynString* s);
    bool writePtr(std::FILE* fp, uint64_t value, unsigned size);
    bool writeBytes(std::FILE* fp, const void* p, std::size_t n);
    // Writes what writeBytes gathered.
    bool flushOutput(std::FILE* fp);
    // The tag of a payload: false when it was written before (tag set to its tag),
    // true for a new one (a new tag).
    bool addOLEntry(const void* p, uint32_t& tag);
    const VynChar* getDictionaryName(const VynDictionary* d, VynString& name) const;
    VynString findSymbolNameFromFuncPtr(const VynValue& v) const;

    // --- reading ----------------------------------------------------------------------
    bool readValue(std::FILE* fp, Slot target, bool nested);
    bool readDictionary(std::FILE* fp, VynDictionary& d, bool* sorted = nullptr);
    // 1: an entry was read, 0: the end marker, -1: a failure ending the dictionary.
    int readDictEntry(std::FILE* fp, VynDictionary& d);
    // A string: false when it cannot be read; with marker, a character-size byte of
    // 0xFF is a later occurrence (*marker set, nothing else read).
    bool readString(std::FILE* fp, VynString& s, bool* marker = nullptr);
    bool readPtr(std::FILE* fp, uint64_t& value);
    bool readBytes(std::FILE* fp, void* p, std::size_t n);
    bool readU8(std::FILE* fp, uint8_t& v) { return readBytes(fp, &v, 1); }
    bool readU32(std::FILE* fp, uint32_t& v);
    // True when n items of at least itemSize bytes each can still be in the stream.
    bool fits(uint64_t n, uint64_t itemSize) const;
    void readVarListEntry(Slot target, const VynString& dictionary, const VynString& key);
    void addORefEntry(uint32_t tag, Slot target, VynValueType type);
    bool record(uint32_t tag, const VynValue& v, Kind kind);
    Recorded* findRecord(uint32_t tag);
    VynDictionary* findDictionaryByName(const VynString& name) const;
    // The class of that name in the classes table, or a new placeholder class entered there.
    VynClass* findOrCreateClass(const VynString& name, VynClass* base);
    bool readClassRecord(std::FILE* fp, VynValue& target, VynValueType type, const VynString& name,
                         const VynString& baseName);
    void replaceValue(VynValue& target, VynValue&& v);
    void storeRef(Slot slot, VynRefObject* object);
    void dissolveVars();
    void dissolveObjRefs();
    // Procedures that fail the check are emptied and reported.
    void verifyProcedures();
    // After binding: references to objects nobody but the reader owns are dropped, and
    // containers nobody owns are emptied (root: the single value read; null: the
    // machine's tables).
    void collectGarbage(const VynValue* root);
    // Classes made while reading that damage left outside the classes table give up
    // their members (they and their member procedures would keep each other alive).
    void releaseDisplacedClasses();
    void startReading(std::FILE* fp);
    // Gives back to the stream what was read ahead.
    void finishReading(std::FILE* fp);
    // The first damage is remembered with its position.
    void noteDamage();
    void clearObjectLists();

    VynDictionary& _classes;
    VynDictionary& _symbols;
    IVynPrinter& _printer;
    VynVirtualMachine& _vm;

    // Writing: payload to tag; the next tag.
    std::unordered_map<const void*, uint32_t> _written;
    uint32_t _nextTag = 1;
    // Reading.
    // Tag to object: dense tags in a table, others in a map.
    std::vector<Recorded> _dense;
    std::unordered_map<uint32_t, Recorded> _sparse;
    std::vector<PendingObject> _pendingObjects;
    std::vector<PendingVar> _pendingVars;
    std::vector<RefSlot> _refSlots;
    std::vector<VynVector*> _procedures;
    std::vector<VynValue> _createdClasses;
    VynVector _graveyard;
    // Bytes consumed since the operation began, and the stream's length from there (-1
    // when the stream cannot tell).
    uint64_t _pos = 0;
    // Bytes written but not yet handed to the stream; bytes read ahead from it.
    std::vector<uint8_t> _out;
    std::vector<uint8_t> _in;
    std::size_t _inPos = 0;
    int64_t _limit = -1;
    uint64_t _failPos = 0;
    // Damage met while reading; a procedure that failed the check.
    bool _failed = false;
    bool _refused = false;
    unsigned _depth = 0;
};
