/*
 * Saves a machine's modules, classes and symbols, or one value, as a binary stream and reads them
 * back. Writing walks the tables recursively and gives each shared object a tag, so that its
 * contents go out once and later uses carry only the tag and a marker. Reading mirrors those steps
 * byte for byte, but leaves later uses and variable references as null values in pending lists.
 * Once the input is consumed, these are bound, procedures are verified and unowned objects are
 * emptied, in that order. The lists live in the object, so one instance handles one operation at a
 * time and clears them before and after.
 */
#include "vyn/modules/dictionary_io.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/host/stream_open.h"
#include "vyn/modules/module_messages.h"
#include "vyn/modules/procedure_verifier.h"

namespace {

// Strings and character buffers begin with this byte, the number of bytes per character. The
// writer uses 2 throughout, while the reader also accepts 1 and widens each byte to a character.
constexpr uint8_t kCharSize = 2;
// A tag takes five bytes in the stream: writePtr puts the size, 4, in front of the four bytes of
// the number.
constexpr uint8_t kTagSize = 4;
constexpr uint8_t kIntPtrSize = 8;
// The later-occurrence markers.
constexpr uint32_t kLaterCount = 0xFFFFFFFF;
// Replaces the first byte of a string or dictionary already written. That byte is otherwise a
// character size (1 or 2) or a sort flag (0 or 1), so 0xFF cannot be mistaken for either.
constexpr uint8_t kLaterByte = 0xFF;
constexpr const VynChar* kLaterName = u"$";
// Deeper values are refused both ways: reading recurses once per level.
constexpr unsigned kMaxDepth = 1000;
// Without a known stream length, containers grow as their elements arrive instead of
// being allocated at the size the file claims.
constexpr uint32_t kInitialElements = 1024;
// Three things use this size: the output gathered before a write, the read-ahead of a seekable
// stream, and the steps in which buffer contents are read.
constexpr std::size_t kChunk = 64 * 1024;
// The smallest encodings: a value record is its type and flags bytes.
constexpr uint64_t kMinValueBytes = 2;

// Standard streams and system variables that the library enters into every machine.
constexpr std::u16string_view kLibraryVariables = u"stdin;stdout;stderr;__OSTYPE__;__UNICODE__";

bool isSurrogate(VynChar c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
bool isHigh(VynChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(VynChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Every surrogate in s is one half of a pair.
bool wellPaired(const VynChar* s, std::size_t n) {
    // The units D83D DE00 pass as one pair, and the extra increment steps over the low half. DE00
    // alone, D83D at the end of the text, or D83D followed by a letter fails. The end is tested
    // before the next unit is looked at.
    for (std::size_t i = 0; i < n; ++i) {
        if (!isSurrogate(s[i])) continue;
        if (!isHigh(s[i]) || i + 1 >= n || !isLow(s[i + 1])) return false;
        ++i;
    }
    return true;
}

// Classes are found again by name when the stream is read, so the writer fails on a class without
// one.
bool isNamedClass(const VynClass* cls) {
    return cls != nullptr && cls->getClassName() != nullptr && !cls->getClassName()->empty();
}

// Holds for the types whose payload this code handles as a VynVector. The writer and the reader
// must use the same test, or they would disagree about what follows the tag.
bool isVectorFamily(unsigned t) {
    return t == VVT_STRONGOBJECT || vyn_type::isVectorLike(t);
}

} // namespace

VynDictionaryIO::VynDictionaryIO(VynVirtualMachine& vm, IVynPrinter* printer)
    : _classes(vm.classes()), _symbols(vm.symbols()),
      _printer(printer != nullptr ? *printer : vm.printer()), _vm(vm) {
    // The graveyard is a member of this object and the two tables belong to the machine. The extra
    // counts keep a value that points to one of them from bringing its count to zero when it is
    // released.
    _classes.addRef();
    _symbols.addRef();
    _graveyard.addRef();
}

VynDictionaryIO::~VynDictionaryIO() {
    // Done while the tables are still counted, since releasing the objects read can run code that
    // reaches the classes and symbols.
    clearObjectLists();
    // The machine's tables are parts of the machine: the counts are given back without
    // ever deleting them.
    _classes.setRefCnt(_classes.getRefCnt() - 1);
    _symbols.setRefCnt(_symbols.getRefCnt() - 1);
}

// Runs at both ends of an operation. The map of written objects is keyed by address, so an entry
// left over could match a new object at the same address, which would then be written as a marker
// without its contents.
void VynDictionaryIO::clearObjectLists() {
    _written.clear();
    // Numbering starts at 1 because tag 0 in the stream means a null payload.
    _nextTag = 1;
    _pendingObjects.clear();
    _pendingVars.clear();
    _refSlots.clear();
    _procedures.clear();
    _createdClasses.clear();
    // Objects die here, after everything was bound: their destructors see a whole file.
    _dense.clear();
    _sparse.clear();
    _graveyard.clear();
    _depth = 0;
}

// --- writing ------------------------------------------------------------------------------

bool VynDictionaryIO::writeBytes(std::FILE* fp, const void* p, std::size_t n) {
    // Gathered and written in large pieces: a stream call per number is slow.
    const auto* bytes = static_cast<const uint8_t*>(p);
    // True may only mean that the bytes were gathered. A write error can surface in a later call
    // or in the final flushOutput, so an operation has succeeded only after that flush.
    _out.insert(_out.end(), bytes, bytes + n);
    return _out.size() < kChunk || flushOutput(fp);
}

// An empty buffer counts as success without a call to the stream. The buffer is emptied after a
// failed write too, so its bytes cannot end up in the output of the next operation.
bool VynDictionaryIO::flushOutput(std::FILE* fp) {
    const bool ok = _out.empty() || std::fwrite(_out.data(), 1, _out.size(), fp) == _out.size();
    _out.clear();
    return ok;
}

// Writes the size and then the number, lowest byte first: value 5 with size 4 becomes 04 05 00 00
// 00. The size must not exceed 8, because the array holds one size byte and eight value bytes.
bool VynDictionaryIO::writePtr(std::FILE* fp, uint64_t value, unsigned size) {
    uint8_t bytes[9] = {static_cast<uint8_t>(size)};
    for (unsigned i = 0; i < size; ++i)
        bytes[1 + i] = static_cast<uint8_t>(value >> (8 * i));
    return writeBytes(fp, bytes, 1 + size);
}

// A string is its character size, its units with the low byte first, and a zero unit: "Hi" becomes
// 02 48 00 69 00 00 00. A null string is written like an empty one, as 02 00 00.
bool VynDictionaryIO::writeString(std::FILE* fp, const VynString* s) {
    const VynChar* text = s != nullptr ? s->c_str() : u"";
    const std::size_t n = s != nullptr ? s->length() : 0;
    // Tested before anything is gathered, so a refused string leaves no partial bytes. readString
    // applies the same test, so a string written here also passes it on reading.
    if (!wellPaired(text, n)) {
        _printer.print(kVynMsgUnpairedSurrogate);
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(1 + 2 * (n + 1));
    bytes.push_back(kCharSize);
    // Running up to and including n adds the zero unit that ends the string, which the reserved
    // size already counts.
    for (std::size_t i = 0; i <= n; ++i) {
        const VynChar c = i < n ? text[i] : 0;
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return writeBytes(fp, bytes.data(), bytes.size());
}

// Looks the address up and gives it the next tag if it is new; the result tells whether the
// contents must follow. Objects A, B, A get the tags 1, 2, 1. Classes written in full draw from
// the same counter although their tag is not stored, so the tags in a stream can have gaps.
bool VynDictionaryIO::addOLEntry(const void* p, uint32_t& tag) {
    auto [it, added] = _written.try_emplace(p, _nextTag);
    if (added) ++_nextTag;
    tag = it->second;
    return added;
}

// Builds the name that findDictionaryByName resolves on reading: "!S" for symbols, "!C" for
// classes, "m!Point" and "f!Point" for the data and function members of a class Point. Another
// dictionary gives an empty name, which resolves to nothing. The pointer returned belongs to name
// and lasts only as long as that string is unchanged.
const VynChar* VynDictionaryIO::getDictionaryName(const VynDictionary* d, VynString& name) const {
    name = u"";
    if (d == &_symbols) {
        name = u"!S";
    } else if (d == &_classes) {
        name = u"!C";
    } else if (const VynClass* cls = d != nullptr ? d->getOwnerClass() : nullptr;
               isNamedClass(cls)) {
        if (d == &cls->dataMembers())
            name = VynString(u"m!") + *cls->getClassName();
        else if (d == &cls->funcMembers())
            name = VynString(u"f!") + *cls->getClassName();
    }
    return name.c_str();
}

// Walks the whole symbol table for the entry with the same type and pointer, so the cost grows
// with the table. With no match the name is empty, and the reader turns that into a null value of
// the same type.
VynString VynDictionaryIO::findSymbolNameFromFuncPtr(const VynValue& v) const {
    for (const VynDictionaryEntry* e = _symbols.getFirst(); e != nullptr; e = e->getNext()) {
        const VynValue& s = e->getValue();
        if (s.getType() == v.getType() && s.ptr() == v.ptr()) return *e->getKey();
    }
    return VynString(u"");
}

// Writes the type and flags bytes and then whatever the type calls for; readValue must consume
// exactly the same bytes. nested is true for vector elements, object members and a single value,
// where a class is written by name only. It is false for dictionary entries, where a class may be
// written in full.
bool VynDictionaryIO::writeValue(std::FILE* fp, const VynValue& v, bool nested) {
    // Checked before any byte of this level is written. The guard below gives the level back on
    // every return, so failing halfway leaves the count right for the callers.
    if (_depth >= kMaxDepth) {
        _printer.print(kVynMsgNestedTooDeeply);
        return false;
    }
    struct Level {
        unsigned& depth;
        explicit Level(unsigned& d) : depth(d) { ++depth; }
        ~Level() { --depth; }
    } level(_depth);

    const unsigned type = v.getType();
    const uint8_t head[2] = {static_cast<uint8_t>(type), v.getFlags()};
    if (!writeBytes(fp, head, 2)) return false;
    // Types below 64 have no payload, so the two head bytes are the whole record. The reader makes
    // the same cut.
    if (type < 64) return true;
    if (vyn_type::isNumber(type)) {
        // Written with its size in front, unlike the other numbers, because this type can be four
        // or eight bytes wide and readPtr has to know which.
        if (type == VVT_INTPTR) return writePtr(fp, static_cast<uint64_t>(v.asLong()), kIntPtrSize);
        std::size_t n = 0;
        switch (type) {
        case VVT_SBYTE:
        case VVT_BYTE:
            n = 1;
            break;
        case VVT_SHORT:
        case VVT_USHORT:
            n = 2;
            break;
        case VVT_INT:
        case VVT_UINT:
        case VVT_FLOAT:
            n = 4;
            break;
        case VVT_LONG:
        case VVT_ULONG:
        case VVT_DOUBLE:
            n = 8;
            break;
        default:
            return true;
        }
        // The payload starts with the number's own bytes (little-endian).
        return writeBytes(fp, v.v_ptr(), n);
    }
    switch (type) {
    case VVT_FILE:
    case VVT_CODE: {
        // A stream or native pointer means nothing in another process, so only the name of its
        // symbol is stored. The reader looks that name up in its own machine.
        VynString name = v.ptr() != nullptr ? findSymbolNameFromFuncPtr(v) : VynString(u"");
        return writeString(fp, &name);
    }
    case VVT_VAR: {
        const VynDictionaryEntry* e = v.asVar();
        if (e == nullptr) return false;
        VynString name;
        getDictionaryName(e->getDictionary(), name);
        return writeString(fp, &name) && writeString(fp, e->getKey());
    }
    case VVT_CLASS:
    case VVT_CLASSREF: {
        const VynClass* cls = v.asClass();
        if (cls == nullptr) {
            // A null class still takes two strings, an empty name and the marker, because the
            // reader reads two strings before it decides anything.
            VynString empty(u"");
            VynString later(kLaterName);
            return writeString(fp, &empty) && writeString(fp, &later);
        }
        if (!isNamedClass(cls)) return false;
        // The order of the tests below matters: addOLEntry runs only when a full record is
        // allowed. If a nested mention registered the class, its entry in the classes table would
        // later be written as a mere name and the members would be lost.
        uint32_t tag = 0;
        // A native class is made by its library or module; a record of it could only
        // overwrite its natives with null ones, so it is always written by name.
        const bool full = !nested && !cls->getIsNative() && addOLEntry(cls, tag);
        if (!writeString(fp, cls->getClassName())) return false;
        if (!full) {
            VynString later(kLaterName);
            return writeString(fp, &later);
        }
        // The base goes out by name, empty for none. The reader can create a class from its name
        // alone, so a derived class may come before its base.
        VynString base(cls->getBaseClass() != nullptr ? cls->getBaseClass()->nameText() : u"");
        const int32_t dataSize = cls->getDataSize();
        return writeString(fp, &base) && writeDictionary(fp, cls->dataMembers(), false) &&
               writeDictionary(fp, cls->funcMembers(), false) &&
               writeBytes(fp, &dataSize, sizeof dataSize);
    }
    default:
        break;
    }
    if (!vyn_type::isRefCounted(vyn_type::baseType(type))) return true;

    // Shared payloads: the tag, then the whole object the first time, a marker later.
    const void* p = v.ptr();
    // A null payload is just tag 0, the bytes 04 00 00 00 00, and the reader expects nothing after
    // it.
    if (p == nullptr) return writePtr(fp, 0, kTagSize);
    uint32_t tag = 0;
    const bool first = addOLEntry(p, tag);
    if (!writePtr(fp, tag, kTagSize)) return false;
    const unsigned base = vyn_type::baseType(type);
    if (base == VVT_OBJECT) {
        VynObject* obj = v.asObject();
        VynClass* cls = obj->getClass();
        if (!first) {
            VynString later(kLaterName);
            return writeString(fp, &later);
        }
        if (!isNamedClass(cls)) return false;
        // Called before the member data is fetched, so that a change it makes to the object's
        // members still reaches the stream.
        cls->notifyObjSerialization(obj, true);
        const VynVector* data = obj->getMemberData();
        // Slot 0 holds the object's class, which is already written by name, so only the slots
        // from 1 on are stored. A vector of three slots gives n = 2; missing or empty data gives
        // 0.
        const uint32_t n = data != nullptr && data->size() > 0 ? data->size() - 1 : 0;
        if (!writeString(fp, cls->getClassName()) || !writeBytes(fp, &n, sizeof n)) return false;
        for (uint32_t i = 1; i <= n; ++i)
            if (!writeValue(fp, (*data)[i], true)) return false;
        return true;
    }
    if (isVectorFamily(type)) {
        const auto* vec = static_cast<const VynVector*>(p);
        // The count field doubles as the marker: 0xFFFFFFFF says that the elements were written
        // earlier under this tag.
        const uint32_t n = first ? vec->size() : kLaterCount;
        if (!writeBytes(fp, &n, sizeof n)) return false;
        if (!first) return true;
        for (uint32_t i = 0; i < n; ++i)
            if (!writeValue(fp, (*vec)[i], true)) return false;
        return true;
    }
    switch (base) {
    case VVT_STRING:
        if (!first) return writeBytes(fp, &kLaterByte, 1);
        return writeString(fp, static_cast<const VynString*>(p));
    case VVT_BUFFER: {
        const auto* b = static_cast<const VynBuffer*>(p);
        const uint32_t n = first ? b->size() : kLaterCount;
        return writeBytes(fp, &n, sizeof n) && (!first || writeBytes(fp, b->data(), n));
    }
    case VVT_CHARBUFFER: {
        const auto* b = static_cast<const VynCharBuffer*>(p);
        const uint32_t n = first ? b->size() : kLaterCount;
        if (!writeBytes(fp, &n, sizeof n)) return false;
        if (!first) return true;
        std::vector<uint8_t> bytes;
        // The arithmetic is done in size_t, since twice a 32-bit count can exceed 32 bits. The
        // contents have no zero at the end because the count gives the length, so zero units
        // inside the buffer survive.
        bytes.reserve(1 + 2 * std::size_t{n});
        bytes.push_back(kCharSize);
        for (uint32_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<uint8_t>((*b)[i]));
            bytes.push_back(static_cast<uint8_t>((*b)[i] >> 8));
        }
        return writeBytes(fp, bytes.data(), bytes.size());
    }
    case VVT_DICTIONARY:
        if (!first) return writeBytes(fp, &kLaterByte, 1);
        // Passed as not top level: the entries left out of the machine's own tables must be kept
        // in a dictionary that a script built.
        return writeDictionary(fp, *static_cast<const VynDictionary*>(p), false);
    default:
        return true;
    }
}

// An empty key is refused because an empty string marks the end of a dictionary; the reader would
// stop there and take the rest for something else.
bool VynDictionaryIO::writeDictEntry(std::FILE* fp, const VynDictionaryEntry& e) {
    const VynString* key = e.getKey();
    const int32_t kind = e.getSymbolType();
    bool ok = key != nullptr && !key->empty();
    if (!ok) _printer.print(kVynMsgEmptyKey);
    ok = ok && writeString(fp, key) && writeBytes(fp, &kind, sizeof kind) &&
         writeValue(fp, e.getValue(), false);
    // Printed once for each enclosing entry as the failure travels up, so the messages trace the
    // path from the innermost key to the outermost.
    if (!ok) _printer.print(kVynMsgEntryWriteFailed, key != nullptr ? key->c_str() : u"");
    return ok;
}

// Writes the sort flag, the entries and an empty key as the end mark. An empty unsorted dictionary
// is 00 02 00 00. With topLevel set, entries that the reading machine supplies itself are left
// out.
bool VynDictionaryIO::writeDictionary(std::FILE* fp, const VynDictionary& d, bool topLevel) {
    const uint8_t sorted = d.isSorted() ? 1 : 0;
    if (!writeBytes(fp, &sorted, 1)) return false;
    for (const VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext()) {
        if (topLevel) {
            // What the library and the native modules enter again on reading.
            const VynValue& v = e->getValue();
            if (v.getType() == VVT_CODE) continue;
            if (e->getSymbolType() == VST_VARIABLE && v.getType() == VVT_FILE &&
                kLibraryVariables.find(std::u16string_view(e->getKey()->c_str())) !=
                    std::u16string_view::npos)
                continue;
            const VynClass* cls = v.asClass();
            if (cls != nullptr && cls->getIsNative()) continue;
        }
        if (!writeDictEntry(fp, *e)) return false;
    }
    VynString end(u"");
    return writeString(fp, &end);
}

// The three sections have no headings, so readModule must take them in this order. Modules come
// first because they have to be loaded before classes and symbols can refer to what they supply.
bool VynDictionaryIO::writeModule(std::FILE* stream) {
    if (stream == nullptr) return false;
    clearObjectLists();
    bool ok = writeDictionary(stream, _vm.modules(), false) &&
              writeDictionary(stream, _classes, true) && writeDictionary(stream, _symbols, true);
    // The flush stands before ok in the expression, so it runs after a failure as well and empties
    // the gathered bytes. The stream can therefore hold a partial record when the result is false.
    ok = flushOutput(stream) && ok;
    ok = std::fflush(stream) == 0 && ok;
    clearObjectLists();
    return ok;
}

bool VynDictionaryIO::writeModule(const VynString& path) {
    std::FILE* fp = vynOpenStream(path.c_str(), u"wb");
    if (fp == nullptr) {
        _printer.print(kVynMsgOpenForWriteFailed, path.c_str());
        return false;
    }
    bool ok = writeModule(fp);
    // The close comes first in the expression so that the file is closed whatever happened before.
    // Its own failure also counts, since closing may be the moment when an error shows.
    return std::fclose(fp) == 0 && ok;
}

bool VynDictionaryIO::writeSingleValue(std::FILE* stream, VynValue& value) {
    if (stream == nullptr) return false;
    clearObjectLists();
    // Passed as nested, so a class is stored as its name alone and has to be known to the machine
    // that reads it.
    bool ok = writeValue(stream, value, true);
    ok = flushOutput(stream) && ok;
    ok = std::fflush(stream) == 0 && ok;
    clearObjectLists();
    return ok;
}

// --- reading: bytes ----------------------------------------------------------------------

void VynDictionaryIO::startReading(std::FILE* fp) {
    // The position counts from where this read starts, not from the start of the file. So does the
    // limit: a stream standing at 100 of 350 bytes gives 250. It stays -1 when the stream cannot
    // seek or tell, which turns off both the size checks and the read-ahead.
    clearObjectLists();
    _pos = 0;
    _limit = -1;
    _failed = false;
    _refused = false;
    _failPos = 0;
    _in.clear();
    _inPos = 0;
    // The length still in the stream, when the stream can tell.
    const long start = std::ftell(fp);
    if (start >= 0 && std::fseek(fp, 0, SEEK_END) == 0) {
        const long end = std::ftell(fp);
        if (std::fseek(fp, start, SEEK_SET) == 0 && end >= start) _limit = end - start;
    }
}

void VynDictionaryIO::finishReading(std::FILE* fp) {
    // Bytes read ahead go back, so that the stream stands right after what was read
    // (the next single value starts there).
    const std::size_t ahead = _in.size() - _inPos;
    // With 65536 bytes fetched and 100 used, this steps back 65436. A stream without a known
    // length is read one byte at a time, so nothing is left over and no seek is tried on it.
    if (ahead != 0) (void)std::fseek(fp, -static_cast<long>(ahead), SEEK_CUR);
    _in.clear();
    _inPos = 0;
}

// Only the first damage keeps its position, because later ones are often just its consequences.
// The flag alone makes the whole read fail, even where reading goes on.
void VynDictionaryIO::noteDamage() {
    if (_failed) return;
    _failed = true;
    _failPos = _pos;
}

// Copies from the read-ahead buffer and refills it as often as needed, so a value may straddle two
// refills. On a short stream the result is false, and p may already hold the first part.
bool VynDictionaryIO::readBytes(std::FILE* fp, void* p, std::size_t n) {
    auto* out = static_cast<uint8_t*>(p);
    while (n != 0) {
        if (_inPos == _in.size()) {
            // Only a stream that can seek back is read ahead.
            _in.resize(_limit >= 0 ? kChunk : 1);
            // Shrunk to what really arrived, so that the end of the buffer is the end of valid
            // data. Nothing at all means end of stream or an error.
            _in.resize(std::fread(_in.data(), 1, _in.size(), fp));
            _inPos = 0;
            if (_in.empty()) return false;
        }
        const std::size_t step = std::min(n, _in.size() - _inPos);
        std::memcpy(out, _in.data() + _inPos, step);
        _inPos += step;
        _pos += step;
        out += step;
        n -= step;
    }
    return true;
}

bool VynDictionaryIO::readU32(std::FILE* fp, uint32_t& v) {
    uint8_t b[4];
    if (!readBytes(fp, b, 4)) return false;
    // Each byte is widened to unsigned 32 bits before the shift, since a high byte shifted by 24
    // as an int would reach the sign bit. The bytes 01 02 00 00 give 513.
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// Tells whether n items can still be in the stream, before anything is made for them. Dividing
// what remains avoids the overflow that n * itemSize could have: with 100 bytes left and items of
// 2, 50 fits and 51 does not. With an unknown length everything passes, and callers let memory
// grow with the data.
bool VynDictionaryIO::fits(uint64_t n, uint64_t itemSize) const {
    if (_limit < 0) return true;
    // A stream that grew after it was measured can be read past the limit; the remainder is then 0
    // instead of a huge unsigned number.
    const uint64_t remaining = static_cast<uint64_t>(_limit) > _pos ? _limit - _pos : 0;
    return n <= remaining / itemSize;
}

bool VynDictionaryIO::readPtr(std::FILE* fp, uint64_t& value) {
    uint8_t size = 0;
    // Other sizes are refused here, which also keeps the read below inside the eight-byte array.
    if (!readU8(fp, size) || (size != 4 && size != 8)) return false;
    uint8_t b[8] = {};
    if (!readBytes(fp, b, size)) return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(b[i]) << (8 * i);
    // A 4-byte integer of a 32-bit build is signed.
    if (size == 4) value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    return true;
}

// Without a marker argument the byte 0xFF is an invalid size and the read fails. With one it means
// that the text came earlier, and s is left as it was. A failed read also leaves s unchanged.
bool VynDictionaryIO::readString(std::FILE* fp, VynString& s, bool* marker) {
    if (marker != nullptr) *marker = false;
    uint8_t size = 0;
    if (!readU8(fp, size)) return false;
    if (size == kLaterByte && marker != nullptr) {
        *marker = true;
        return true;
    }
    if (size != 1 && size != 2) return false;
    // The length is not stored, so the text grows until a zero unit arrives. A stream that ends
    // first makes the read fail.
    std::u16string text;
    for (;;) {
        uint8_t b[2] = {};
        if (!readBytes(fp, b, size)) return false;
        const VynChar c = size == 1 ? b[0] : static_cast<VynChar>(b[0] | b[1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    if (!wellPaired(text.data(), text.size())) return false;
    s = VynString(text.c_str());
    return true;
}

// --- reading: values ---------------------------------------------------------------------

void VynDictionaryIO::replaceValue(VynValue& target, VynValue&& v) {
    // What the target held lives on until the read ends.
    if (target.isRefCounted() && target.ptr() != nullptr && target.ptr() != v.ptr())
        _graveyard.push_back(std::move(target));
    target = std::move(v);
}

// The pointer returned is good only until the next record call, which may resize the dense table.
// An entry with a null object is a tag that was skipped or not read yet.
VynDictionaryIO::Recorded* VynDictionaryIO::findRecord(uint32_t tag) {
    if (tag < _dense.size()) return _dense[tag].value.ptr() != nullptr ? &_dense[tag] : nullptr;
    auto found = _sparse.find(tag);
    return found != _sparse.end() ? &found->second : nullptr;
}

bool VynDictionaryIO::record(uint32_t tag, const VynValue& v, Kind kind) {
    bool added = false;
    // The writer counts tags up from 1, so they are dense; a tag can be no larger than
    // the stream is long when it is kept in the dense table.
    if (_limit >= 0 && tag <= static_cast<uint64_t>(_limit)) {
        // Doubles at least, so that tags counting up cause few resizes: tag 1 makes the size 2,
        // tag 2 makes it 4, tag 4 makes it 8.
        if (tag >= _dense.size()) _dense.resize(std::max<std::size_t>(tag + 1, _dense.size() * 2));
        added = _dense[tag].value.ptr() == nullptr;
        if (added) _dense[tag] = Recorded{v, kind};
    } else {
        added = _sparse.try_emplace(tag, Recorded{v, kind}).second;
    }
    // An object under a tag already taken is damage, but it is stored already and
    // perhaps only in a slot that does not count it: it lives until the read ends.
    if (!added) _graveyard.push_back(v);
    return added;
}

// Notes a later use of a shared object. The type is kept so that dissolveObjRefs can check both
// the slot and the kind of the recorded object before it binds them.
void VynDictionaryIO::addORefEntry(uint32_t tag, Slot target, VynValueType type) {
    _pendingObjects.push_back(PendingObject{tag, target, type});
}

void VynDictionaryIO::readVarListEntry(Slot target, const VynString& dictionary,
                                       const VynString& key) {
    // Names are resolved only after the whole stream is read. A class member may refer to a
    // symbol, and the symbols come after the classes.
    _pendingVars.push_back(PendingVar{target, dictionary, key});
}

void VynDictionaryIO::storeRef(Slot slot, VynRefObject* object) {
    // These slots point to an object without counting it. The container is kept beside the slot so
    // that collectGarbage can tell when a reference sits inside the very object it refers to.
    _refSlots.push_back(RefSlot{slot, object, slot.vector});
}

// Returns the class of that name or enters an empty one. A base or an object can so name a class
// whose record comes later; the record then finds the same class here and fills it, and what
// already points to it stays right.
VynClass* VynDictionaryIO::findOrCreateClass(const VynString& name, VynClass* base) {
    VynDictionaryEntry* e = _classes.find(name);
    if (e != nullptr && e->getValue().asClass() != nullptr) return e->getValue().asClass();
    auto* cls = new VynClass(_vm, name, base);
    // The list counts the class for the rest of the read, even if a later entry displaces it from
    // the table. releaseDisplacedClasses depends on that.
    _createdClasses.push_back(VynValue(cls));
    e = _classes[name];
    replaceValue(e->getValueRef(), VynValue(cls));
    e->setSymbolType(VST_CLASS);
    return cls;
}

bool VynDictionaryIO::readClassRecord(std::FILE* fp, VynValue& target, VynValueType type,
                                      const VynString& name, const VynString& baseName) {
    VynClass* base = baseName.empty() ? nullptr : findOrCreateClass(baseName, nullptr);
    // The class may be new, entered earlier by name alone, or already in the machine. One without
    // a base takes the base from the record; one with a different base makes the record fail
    // instead of being changed.
    VynClass* cls = findOrCreateClass(name, base);
    if (cls->getBaseClass() == nullptr) {
        // Refused when the base would make the chain of bases circular.
        if (!cls->setBaseClass(base)) return false;
    } else if (cls->getBaseClass() != base) {
        return false;
    }
    replaceValue(target, VynValue(cls, type == VVT_CLASSREF));
    _classes[name]->setSymbolType(VST_CLASS);
    int32_t dataSize = 0;
    if (cls->getIsNative()) {
        // A native class keeps the members its library gave it: the record is read and
        // dropped.
        auto* data = new VynDictionary(false);
        // The two dictionaries belong to the graveyard from here on. Reading into them keeps the
        // stream in step, and references to objects first met inside them can still be bound.
        auto* funcs = new VynDictionary(true);
        _graveyard.push_back(VynValue(data));
        _graveyard.push_back(VynValue(funcs));
        return readDictionary(fp, *data) && readDictionary(fp, *funcs) &&
               readBytes(fp, &dataSize, sizeof dataSize);
    }
    // The members merge into those the class already has. readDictionary fails only on a bad sort
    // flag, so damage inside an entry is noted and the members before it stay.
    if (!readDictionary(fp, *cls->_dataMembers) || !readDictionary(fp, *cls->_funcMembers) ||
        !readBytes(fp, &dataSize, sizeof dataSize))
        return false;
    // The size stored in the file is not trusted: the members give it.
    cls->computeDataSize();
    cls->_dropDefaults();
    return true;
}

// Reads one value into slot, taking the bytes that writeValue produced. False means that the
// stream can no longer be followed at this level; what was stored by then stays until the caller
// or collectGarbage deals with it. nested has the same meaning as in writeValue.
bool VynDictionaryIO::readValue(std::FILE* fp, Slot slot, bool nested) {
    if (_depth >= kMaxDepth) return false;
    struct Level {
        unsigned& depth;
        explicit Level(unsigned& d) : depth(d) { ++depth; }
        ~Level() { --depth; }
    } level(_depth);

    // A slot names a place, by vector and index or by direct pointer, and is resolved when it is
    // used. An address into a vector would not survive the vector growing.
    VynValue* where = slot.get();
    if (where == nullptr) return false;
    VynValue& target = *where;
    uint8_t head[2];
    if (!readBytes(fp, head, 2)) return false;
    const auto type = static_cast<VynValueType>(head[0]);
    const uint8_t flags = head[1];
    const unsigned base = vyn_type::baseType(type);
    bool ok = true;

    if (type < 64) {
        replaceValue(target, VynValue());
    } else if (vyn_type::isNumber(type)) {
        uint8_t b[8] = {};
        uint64_t ptr = 0;
        switch (type) {
        case VVT_SBYTE:
            ok = readBytes(fp, b, 1);
            // A failed read leaves the bytes zero, so the target gets a well-formed zero while ok
            // reports the failure. The other number cases work the same way.
            replaceValue(target, VynValue(static_cast<signed char>(b[0])));
            break;
        case VVT_BYTE:
            ok = readBytes(fp, b, 1);
            replaceValue(target, VynValue(static_cast<unsigned char>(b[0])));
            break;
        case VVT_SHORT:
        case VVT_USHORT: {
            ok = readBytes(fp, b, 2);
            // The bytes are joined as unsigned and only then given their sign: FE FF is 65534 as
            // an unsigned short and -2 as a short.
            const auto u = static_cast<unsigned short>(b[0] | b[1] << 8);
            replaceValue(target, type == VVT_SHORT ? VynValue(static_cast<short>(u)) : VynValue(u));
            break;
        }
        case VVT_INT:
        case VVT_UINT:
        case VVT_FLOAT: {
            uint32_t u = 0;
            ok = readU32(fp, u);
            if (type == VVT_INT) {
                replaceValue(target, VynValue(static_cast<int>(u)));
            } else if (type == VVT_UINT) {
                replaceValue(target, VynValue(u));
            } else {
                float f;
                // Copies the bit pattern, where a cast would convert the integer's numeric value.
                std::memcpy(&f, &u, sizeof f);
                replaceValue(target, VynValue(f));
            }
            break;
        }
        case VVT_INTPTR:
            ok = readPtr(fp, ptr);
            replaceValue(target, VynValue(static_cast<long long>(ptr), true));
            break;
        case VVT_LONG:
        case VVT_ULONG:
        case VVT_DOUBLE: {
            ok = readBytes(fp, b, 8);
            uint64_t u = 0;
            for (unsigned i = 0; i < 8; ++i)
                u |= static_cast<uint64_t>(b[i]) << (8 * i);
            if (type == VVT_LONG) {
                replaceValue(target, VynValue(static_cast<long long>(u)));
            } else if (type == VVT_ULONG) {
                replaceValue(target, VynValue(static_cast<unsigned long long>(u)));
            } else {
                double d;
                std::memcpy(&d, &u, sizeof d);
                replaceValue(target, VynValue(d));
            }
            break;
        }
        default:
            // Codes between the numbers name no type: nothing follows them.
            replaceValue(target, VynValue());
            break;
        }
    } else if (type == VVT_FILE || type == VVT_CODE) {
        VynString name;
        ok = readString(fp, name);
        // An empty name stands for a null pointer or one that had no symbol when it was written.
        // The type is kept.
        if (ok && name.empty()) {
            replaceValue(target, VynValue(type, VVF_NONE));
        } else if (ok) {
            // The stream or native of that name in this machine.
            const VynDictionaryEntry* e = _symbols.find(name);
            // The name alone is not enough: a symbol of another type under it makes the read fail,
            // so a stream value cannot receive a native function.
            ok = e != nullptr && e->getValue().getType() == type;
            if (ok) replaceValue(target, VynValue(e->getValue()));
        }
    } else if (type == VVT_VAR) {
        VynString dictionary;
        VynString key;
        ok = readString(fp, dictionary) && readString(fp, key);
        if (ok) {
            // A null variable reference holds the place; dissolveVars fills it only if it is still
            // null then.
            replaceValue(target, VynValue(VVT_VAR, VVF_NONE));
            readVarListEntry(slot, dictionary, key);
        }
    } else if (base == VVT_CLASS) {
        VynString name;
        VynString second;
        ok = readString(fp, name) && readString(fp, second);
        // A failed read falls through the chain with nothing stored, leaving the common end of the
        // method to return the failure.
        if (!ok) {
        } else if (name.empty()) {
            replaceValue(target, VynValue(type, VVF_NONE));
        } else if (!nested && second != kLaterName) {
            // Only a dictionary entry can carry a full record. The second string is then the name
            // of the base class, where a mere mention has the marker.
            ok = readClassRecord(fp, target, type, name, second);
        } else {
            VynClass* cls = findOrCreateClass(name, nullptr);
            replaceValue(target, VynValue(cls, type == VVT_CLASSREF));
        }
    } else if (vyn_type::isRefCounted(base)) {
        uint64_t tag64 = 0;
        if (!readPtr(fp, tag64)) return false;
        const auto tag = static_cast<uint32_t>(tag64);
        const bool ref = vyn_type::isReference(type);
        if (tag == 0) {
            replaceValue(target, VynValue(type, VVF_NONE));
        } else if (base == VVT_OBJECT) {
            VynString name;
            ok = readString(fp, name);
            // The place of the class name holds the marker when the object came earlier. The slot
            // gets a null value of the right type, which dissolveObjRefs later checks for and
            // fills.
            if (ok && (name.empty() || name[0] == u'$')) {
                replaceValue(target, VynValue(type, VVF_NONE));
                addORefEntry(tag, slot, type);
            } else if (ok) {
                VynClass* cls = findOrCreateClass(name, nullptr);
                auto* obj = new VynObject(cls);
                // held owns the new object from the start. The target may be a reference type that
                // does not count, and could not keep the object alive while it is being filled.
                VynValue held(obj);
                replaceValue(target, VynValue(static_cast<VynRefObject*>(obj), type));
                if (ref) storeRef(slot, obj);
                uint32_t n = 0;
                // The object is recorded before its members are read, so a read that breaks off
                // halfway still leaves it in the lists that collectGarbage goes through. A tag
                // used twice or a count beyond the stream's length stops here.
                ok = record(tag, held, Kind::Object) && readU32(fp, n) && fits(n, kMinValueBytes);
                VynVector* data = obj->_memberData;
                if (ok && data != nullptr) {
                    if (data->size() == 0) data->push_back(VynValue());
                    (*data)[0] = VynValue(cls);
                    for (uint32_t i = 1; ok && i <= n; ++i) {
                        // The class may so far be only a name without members, so the object can
                        // have fewer slots than the stream holds. They are added one by one as the
                        // members arrive.
                        if (data->size() <= i) data->push_back(VynValue());
                        ok = readValue(fp, Slot{data, i, nullptr}, true);
                    }
                }
                // Called only for an object whose members were all read. Later uses inside it are
                // still null at this moment, because they are bound at the end.
                if (ok) cls->notifyObjSerialization(obj, false);
            }
        } else if (isVectorFamily(type)) {
            uint32_t n = 0;
            ok = readU32(fp, n);
            if (ok && n == kLaterCount) {
                replaceValue(target, VynValue(type, VVF_NONE));
                addORefEntry(tag, slot, type);
            } else if (ok && fits(n, kMinValueBytes)) {
                // A stream may claim a million elements, but room is made for at most 1024 at
                // first; the rest is added as the elements arrive.
                auto* vec = new VynVector(std::min(n, kInitialElements));
                VynValue held(static_cast<VynRefObject*>(vec), VVT_VECTOR);
                replaceValue(target, VynValue(static_cast<VynRefObject*>(vec), type));
                if (ref) storeRef(slot, vec);
                ok = record(tag, held, type == VVT_STRONGOBJECT ? Kind::StrongDesc : Kind::Vector);
                // Only queued here: a procedure can hold references that are still null, so it is
                // verified after binding.
                if (base == VVT_BYTECODE) _procedures.push_back(vec);
                for (uint32_t i = 0; ok && i < n; ++i) {
                    // The element is added before it is read, so that the slot exists. The slot
                    // goes by index because nested reading happens before its final use.
                    vec->push_back(VynValue());
                    ok = readValue(fp, Slot{vec, i, nullptr}, true);
                }
            } else {
                ok = false;
            }
        } else if (base == VVT_STRING) {
            VynString text;
            bool later = false;
            ok = readString(fp, text, &later);
            if (ok && later) {
                replaceValue(target, VynValue(type, VVF_NONE));
                addORefEntry(tag, slot, type);
            } else if (ok) {
                auto* s = new VynString(text);
                VynValue held(s);
                replaceValue(target, VynValue(static_cast<VynRefObject*>(s), type));
                if (ref) storeRef(slot, s);
                ok = record(tag, held, Kind::String);
            }
        } else if (base == VVT_BUFFER || base == VVT_CHARBUFFER) {
            uint32_t n = 0;
            uint8_t charSize = 1;
            ok = readU32(fp, n);
            if (ok && n == kLaterCount) {
                replaceValue(target, VynValue(type, VVF_NONE));
                addORefEntry(tag, slot, type);
            } else if (ok) {
                // Byte buffers have no size byte and keep the default of 1. For character buffers
                // the size is read first, since the length check needs bytes and not characters.
                if (base == VVT_CHARBUFFER)
                    ok = readU8(fp, charSize) && (charSize == 1 || charSize == 2);
                ok = ok && fits(n, charSize);
            }
            if (ok && n != kLaterCount) {
                std::vector<uint8_t> chunk;
                VynRefObject* obj = nullptr;
                VynBuffer* bytes = nullptr;
                VynCharBuffer* chars = nullptr;
                if (base == VVT_BUFFER)
                    obj = bytes = new VynBuffer(std::min<uint32_t>(n, kChunk), 0);
                else
                    obj = chars = new VynCharBuffer(std::min<uint32_t>(n, kChunk) + 1, 0);
                VynValue held(obj, base == VVT_BUFFER ? VVT_BUFFER : VVT_CHARBUFFER);
                replaceValue(target, VynValue(obj, type));
                if (ref) storeRef(slot, obj);
                ok = record(tag, held, base == VVT_BUFFER ? Kind::Buffer : Kind::CharBuffer);
                // Read in chunks: memory grows only with the bytes that arrive.
                for (uint64_t left = uint64_t{n} * charSize; ok && left != 0;) {
                    // The step is kept even so that a two-byte character is not split between
                    // chunks. 40000 such characters are 80000 bytes, read as 65536 and then 14464.
                    const std::size_t step =
                        static_cast<std::size_t>(std::min<uint64_t>(left, kChunk - kChunk % 2));
                    chunk.resize(step);
                    ok = readBytes(fp, chunk.data(), step);
                    left -= step;
                    if (!ok) break;
                    if (bytes != nullptr) {
                        bytes->append(chunk.data(), static_cast<unsigned>(step));
                        continue;
                    }
                    std::u16string units;
                    for (std::size_t i = 0; i < step; i += charSize)
                        units.push_back(charSize == 1
                                            ? chunk[i]
                                            : static_cast<VynChar>(chunk[i] | chunk[i + 1] << 8));
                    chars->append(units.data(), static_cast<unsigned>(units.size()));
                }
            }
        } else if (base == VVT_DICTIONARY) {
            uint8_t sorted = 0;
            ok = readU8(fp, sorted);
            if (ok && sorted == kLaterByte) {
                replaceValue(target, VynValue(type, VVF_NONE));
                addORefEntry(tag, slot, type);
            } else if (ok && sorted <= 1) {
                auto* d = new VynDictionary(sorted == 1);
                VynValue held(d);
                replaceValue(target, VynValue(static_cast<VynRefObject*>(d), type));
                if (ref) storeRef(slot, d);
                ok = record(tag, held, Kind::Dictionary);
                // readDictEntry answers 1 for an entry, 0 for the end mark and -1 for damage.
                // Damage is noted but ok stays true, so the values around this dictionary are
                // still read, while the operation as a whole fails.
                int r = 1;
                while (ok && r == 1)
                    r = readDictEntry(fp, *d);
                if (r < 0) noteDamage();
            } else {
                ok = false;
            }
        } else {
            // A counted type that has no reader of its own becomes null. Its tag is already
            // consumed, and writeValue stores nothing more for such a type.
            replaceValue(target, VynValue());
        }
    } else {
        // Codes no value has carry nothing.
        replaceValue(target, VynValue());
    }
    // The slot is resolved again because reading the contents may have moved the storage behind
    // the first address. The flags come last, since each assignment above replaced the whole
    // value.
    if (VynValue* v = slot.get()) v->setFlags(flags);
    return ok;
}

// Returns 1 after an entry, 0 at the empty key that ends the dictionary, and -1 for damage. An
// existing entry of the same key is reused, so its old value is replaced.
int VynDictionaryIO::readDictEntry(std::FILE* fp, VynDictionary& d) {
    VynString key;
    if (!readString(fp, key)) return -1;
    if (key.empty()) return 0;
    int32_t kind = 0;
    // The range is checked before the number is turned into a VynSymbolType, as the stream could
    // hold any 32-bit value.
    if (!readBytes(fp, &kind, sizeof kind) || kind < VST_UNDEFINED || kind > VST_FUNCTION)
        return -1;
    VynDictionaryEntry* e = d[key];
    const VynSymbolType beforeKind = e->getSymbolType();
    e->setSymbolType(static_cast<VynSymbolType>(kind));
    if (&d != &_classes) return readValue(fp, Slot{nullptr, 0, &e->getValueRef()}, false) ? 1 : -1;
    // The classes table maps each name to the class of that name and to nothing else: a
    // class displaced from it would keep its member procedures, and they it, forever.
    const VynValue before(e->getValue());
    bool ok = readValue(fp, Slot{nullptr, 0, &e->getValueRef()}, false);
    const VynClass* cls = e->getValue().asClass();
    if (ok &&
        (e->getValue().getType() == VVT_NULL || (e->getValue().getType() == VVT_CLASS &&
                                                 isNamedClass(cls) && *cls->getClassName() == key)))
        return 1;
    // The entry returns to its earlier value and kind. What was read into it goes to the
    // graveyard, because pending references may still lead into it.
    replaceValue(e->getValueRef(), VynValue(before));
    e->setSymbolType(beforeKind);
    return -1;
}

bool VynDictionaryIO::readDictionary(std::FILE* fp, VynDictionary& d, bool* sorted) {
    uint8_t flag = 0;
    // This is the only case that returns false: without a valid flag no entries can be expected.
    // Damage in an entry returns true and shows only through noteDamage.
    if (!readU8(fp, flag) || flag > 1) {
        noteDamage();
        return false;
    }
    if (sorted != nullptr) *sorted = flag == 1;
    // An existing table keeps its order; the entries read merge into it. A damaged
    // entry ends the dictionary, keeping what came before.
    int r = 1;
    while (r == 1)
        r = readDictEntry(fp, d);
    if (r < 0) noteDamage();
    return true;
}

// --- reading: binding ---------------------------------------------------------------------

VynDictionary* VynDictionaryIO::findDictionaryByName(const VynString& name) const {
    if (name == u"!S") return &_symbols;
    if (name == u"!C") return &_classes;
    // The shortest member dictionary name has three characters, such as "m!A". The length is
    // tested first, so the characters looked at exist.
    if (name.length() < 3 || name[1] != u'!' || (name[0] != u'm' && name[0] != u'f'))
        return nullptr;
    const VynDictionaryEntry* e = _classes.find(std::u16string_view(name.c_str() + 2));
    VynClass* cls = e != nullptr ? e->getValue().asClass() : nullptr;
    if (cls == nullptr) return nullptr;
    return name[0] == u'm' ? cls->_dataMembers : cls->_funcMembers;
}

// A variable whose dictionary or key does not exist stays null and is not counted as damage,
// unlike an object reference that cannot be bound.
void VynDictionaryIO::dissolveVars() {
    for (const PendingVar& p : _pendingVars) {
        VynValue* target = p.target.get();
        // A later entry of the same key may have replaced the placeholder; only one that is still
        // null and of the right type is filled.
        if (target == nullptr || target->getType() != VVT_VAR || target->ptr() != nullptr) continue;
        VynDictionary* d = findDictionaryByName(p.dictionary);
        VynDictionaryEntry* e = d != nullptr ? d->find(p.key) : nullptr;
        if (e == nullptr) continue;
        const uint8_t flags = target->getFlags();
        *target = VynValue(e);
        target->setFlags(flags);
    }
}

// Binds the later uses of shared objects once all tags are known. A reference that fails a check
// is noted as damage and left alone, and the others are still bound.
void VynDictionaryIO::dissolveObjRefs() {
    for (const PendingObject& p : _pendingObjects) {
        VynValue* target = p.target.get();
        const Recorded* found = findRecord(p.tag);
        // The slot must still hold the null value the reference left there.
        if (target == nullptr || target->getType() != p.type || target->ptr() != nullptr ||
            found == nullptr) {
            noteDamage();
            continue;
        }
        const Recorded& r = *found;
        const unsigned base = vyn_type::baseType(p.type);
        // Stands for the vector types not named below, procedures among them, which readValue
        // records under the same kind.
        Kind wanted = Kind::Vector;
        switch (base) {
        case VVT_OBJECT:
            wanted = Kind::Object;
            break;
        case VVT_STRONGOBJECT:
            wanted = Kind::StrongDesc;
            break;
        case VVT_STRING:
            wanted = Kind::String;
            break;
        case VVT_BUFFER:
            wanted = Kind::Buffer;
            break;
        case VVT_CHARBUFFER:
            wanted = Kind::CharBuffer;
            break;
        case VVT_DICTIONARY:
            wanted = Kind::Dictionary;
            break;
        default:
            break;
        }
        // The object is cast by the type of the slot, so a tag that belongs to a string must not
        // be bound to a dictionary slot.
        if (r.kind != wanted) {
            noteDamage();
            continue;
        }
        auto* object = static_cast<VynRefObject*>(r.value.ptr());
        if (base == VVT_STRONGOBJECT) {
            // A strong object's descriptor belongs to one value: this one gets a copy.
            object = new VynVector(*static_cast<VynVector*>(object));
        }
        target->assignRef(object);
        if (vyn_type::isReference(p.type)) storeRef(p.target, object);
        // Queued here as well: the first occurrence may have been typed as a plain vector, and
        // then readValue did not queue it.
        if (base == VVT_BYTECODE) _procedures.push_back(static_cast<VynVector*>(object));
    }
}

// Runs after the references are bound, so the check sees the procedures complete. A shared
// procedure can be queued several times; the set limits it to one check and one message.
void VynDictionaryIO::verifyProcedures() {
    std::unordered_set<VynVector*> seen;
    for (VynVector* proc : _procedures) {
        if (!seen.insert(proc).second) continue;
        const char* why = nullptr;
        if (vynVerifyProcedure(*proc, &why)) continue;
        // Kept apart from damage because there is no stream position to report; either flag makes
        // the read fail.
        _refused = true;
        const VynChar* name = VynProcView(proc).getName();
        _printer.print(kVynMsgInvalidProcedure, name);
        // Emptied, the procedure cannot be entered: a call reports it as malformed.
        for (unsigned i = 0; i < proc->size(); ++i)
            if ((*proc)[i].isRefCounted()) _graveyard.push_back(std::move((*proc)[i]));
        proc->clear();
    }
}

void VynDictionaryIO::releaseDisplacedClasses() {
    // A class made here that damage left outside the classes table would keep its
    // member procedures, and they it, forever: the machine only empties its table's.
    for (const VynValue& v : _createdClasses) {
        VynClass* cls = v.asClass();
        const VynDictionaryEntry* e = _classes.find(*cls->getClassName());
        if (e == nullptr || e->getValue().asClass() != cls) cls->releaseMembers();
    }
}

// Finds what the tables, or the single value, really own, clears references to anything else, and
// empties unowned containers. Binding must be finished first, or an object reached only through a
// later use would look unowned. root is null when a module is read.
void VynDictionaryIO::collectGarbage(const VynValue* root) {
    // An object read becomes unowned only when what held it is replaced (the value then
    // waits in the graveyard), when it is held by a reference that does not count, or
    // when the read went wrong; otherwise every object read is owned, and the walk is
    // saved.
    bool suspect = _failed || _refused || _graveyard.size() != 0;
    for (const RefSlot& r : _refSlots)
        if (static_cast<VynRefObject*>(r.container) != r.object) suspect = true;
    if (!suspect) return;
    // Everything the machine's tables (or the value read) own, directly or not.
    std::unordered_set<const void*> owned;
    std::vector<const VynValue*> work;
    auto visitDictionary = [&](const VynDictionary& d) {
        for (const VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
            work.push_back(&e->getValue());
    };
    if (root != nullptr) {
        work.push_back(root);
    } else {
        visitDictionary(_classes);
        visitDictionary(_symbols);
    }
    while (!work.empty()) {
        // A list of work replaces recursion, so long chains of objects do not use up the native
        // stack.
        const VynValue* v = work.back();
        work.pop_back();
        const unsigned t = v->getType();
        // References that do not count are passed over: they keep nothing alive, so what they
        // point to must be reached by another way to be owned.
        if (!vyn_type::isRefCounted(t) || v->ptr() == nullptr) continue;
        // An object met before is not entered again, which ends the walk on cycles.
        if (!owned.insert(v->ptr()).second) continue;
        if (t == VVT_OBJECT) {
            if (const VynVector* data = v->asObject()->getMemberData())
                for (unsigned i = 0; i < data->size(); ++i)
                    work.push_back(&(*data)[i]);
        } else if (isVectorFamily(t)) {
            const auto* vec = static_cast<const VynVector*>(v->ptr());
            for (unsigned i = 0; i < vec->size(); ++i)
                work.push_back(&(*vec)[i]);
        } else if (t == VVT_DICTIONARY) {
            visitDictionary(*v->asDictionary());
        } else if (t == VVT_CLASS) {
            visitDictionary(v->asClass()->dataMembers());
            visitDictionary(v->asClass()->funcMembers());
        }
    }
    // A reference whose object nobody owns would dangle once the read list lets go
    // (one inside its own object goes with it).
    for (const RefSlot& r : _refSlots) {
        if (static_cast<VynRefObject*>(r.container) == r.object || owned.count(r.object) != 0)
            continue;
        VynValue* v = r.slot.get();
        // The slot may have been overwritten since it was noted; only one that still points to
        // this object is cleared.
        if (v == nullptr || v->ptr() != r.object) continue;
        const uint8_t flags = v->getFlags();
        *v = VynValue(v->getType(), VVF_NONE);
        v->setFlags(flags);
        noteDamage();
    }
    // Containers read that nobody owns can only be held by one another: emptied, such
    // a cycle goes with the read list instead of staying behind.
    auto emptyUnowned = [&](Recorded& r) {
        // Also passes over the unused entries of the dense table. Two vectors that hold only each
        // other arrive here unowned: once both are cleared, the read list has the last counts.
        if (r.value.ptr() == nullptr || owned.count(r.value.ptr()) != 0) return;
        switch (r.kind) {
        case Kind::Object:
            if (VynVector* data = r.value.asObject()->getMemberData()) data->clear();
            break;
        case Kind::Dictionary:
            r.value.asDictionary()->clear();
            break;
        case Kind::Vector:
        case Kind::StrongDesc:
            r.value.asVector()->clear();
            break;
        default:
            break;
        }
    };
    for (Recorded& r : _dense)
        emptyUnowned(r);
    for (auto& entry : _sparse)
        emptyUnowned(entry.second);
}

// Reads the three sections in the order in which writeModule wrote them, merging into the
// machine's tables. A failed read does not undo that: entries read before the damage stay, and the
// result is false.
bool VynDictionaryIO::readModule(std::FILE* stream) {
    if (stream == nullptr) return false;
    startReading(stream);
    bool ok = true;
    VynDictionary modules(false);
    // The dictionary lives on the stack, so it gets a count of its own that no released value can
    // take away.
    modules.addRef();
    if (!readDictionary(stream, modules)) {
        ok = false;
    } else {
        // The loop stops at the first module that is refused or fails to load. Classes and symbols
        // are then not read at all.
        for (VynDictionaryEntry* e = modules.getFirst(); ok && e != nullptr; e = e->getNext()) {
            if (!_vm.getAllowNativeModules()) {
                _printer.print(kVynMsgNativeModuleRefused, e->getKey()->c_str());
                ok = false;
            } else if (!_vm.loadNativeModule(e->getKey()->c_str())) {
                _printer.print(kVynMsgNativeModuleFailed, e->getKey()->c_str());
                ok = false;
            }
        }
    }
    if (ok) {
        // The result can be ignored because a bad start has already been noted as damage.
        readDictionary(stream, _classes);
        // A second pass over the finished table, since a class may have been read before the base
        // it names and its size was computed too early.
        for (VynDictionaryEntry* e = _classes.getFirst(); e != nullptr; e = e->getNext()) {
            VynClass* cls = e->getValue().asClass();
            if (cls == nullptr && e->getValue().getType() != VVT_NULL) {
                // The classes table holds classes only.
                replaceValue(e->getValueRef(), VynValue());
                e->setSymbolType(VST_UNDEFINED);
                noteDamage();
            }
            if (cls == nullptr || cls->getIsNative()) continue;
            cls->computeDataSize();
            cls->_dropDefaults();
        }
        if (readDictionary(stream, _symbols)) _vm.registerSystemVariables();
    }
    // The order matters: binding completes the procedures for verification, verification may move
    // values to the graveyard, and the search for unowned objects needs both finished. It runs
    // after a failed module load too, as the module list may have left pending entries.
    dissolveVars();
    dissolveObjRefs();
    verifyProcedures();
    collectGarbage(nullptr);
    // Last: emptying a class frees entries that reference slots may point into.
    releaseDisplacedClasses();
    finishReading(stream);
    if (_failed) _printer.print(kVynMsgDamaged, static_cast<unsigned>(_failPos));
    // Drops the read's own counts, so objects held by nothing else end here. The flags used for
    // the result below are not touched by it.
    clearObjectLists();
    modules.clear();
    // The classes read (and those displaced) outdate every cached member lookup.
    vynMembersChanged();
    return ok && !_failed && !_refused;
}

bool VynDictionaryIO::readModule(const VynString& path) {
    std::FILE* fp = vynOpenStream(path.c_str(), u"rb");
    if (fp == nullptr) {
        _printer.print(kVynMsgOpenForReadFailed, path.c_str());
        return false;
    }
    bool ok = readModule(fp);
    std::fclose(fp);
    return ok;
}

// Reads into a local value and hands it over only when everything succeeded; otherwise value
// becomes null. Afterwards a seekable stream stands right behind the record, so several values can
// be read one after another.
bool VynDictionaryIO::readSingleValue(std::FILE* stream, VynValue& value) {
    if (stream == nullptr) return false;
    startReading(stream);
    VynValue read;
    bool ok = readValue(stream, Slot{nullptr, 0, &read}, true);
    finishReading(stream);
    // A stream already at its end holds no value: that is no damage.
    if (!ok && _pos != 0) noteDamage();
    dissolveVars();
    dissolveObjRefs();
    verifyProcedures();
    // The value read is the only starting point here; the machine's tables are not searched for
    // owners.
    collectGarbage(&read);
    releaseDisplacedClasses();
    if (_failed) _printer.print(kVynMsgDamaged, static_cast<unsigned>(_failPos));
    ok = ok && !_failed && !_refused;
    if (ok)
        value = std::move(read);
    else
        value = VynValue();
    // The value was moved out before this, so its own count keeps the object alive when the lists
    // let go.
    clearObjectLists();
    return ok;
}
