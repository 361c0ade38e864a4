#pragma once

// Strings
//
// VynString is the runtime's wide string: names, keys, messages and the language's
// string values. Its text is an array of UTF-16 code units ending in a zero unit, or
// null; the text is what comes before the first zero unit. A null array and an array
// holding only the terminator are both the empty string and behave the same
// everywhere. No operation decodes surrogate pairs. The array is on the heap, except
// that a short text made by a constructor or by appending to an empty string lives in
// the string object itself. Appending leaves spare room at the end of a heap array, so
// that a string built piece by piece is not copied whole at every piece.
//
// The string remembers the length of its text, so that measuring, indexing, appending
// and searching from a position cost no scan of the whole text. Code that is handed
// the array to write into (operator[] on a non-const string, writableData) may put a
// zero unit anywhere and so cut the text; from then on the string measures its text
// afresh each time, until an operation gives it a new array.
//
// Strings are shared through values by reference counting, so the in-place
// operations (insert, erase, replace, upper, lower, +=) change every value holding the
// string; callers that need value semantics clone first.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VynBuffer;
class VynCharBuffer;
class VynVector;
class ValPtr;

// The longest text, in code units, that the runtime builds from script requests that
// can ask for any size (repeated characters, replacements): beyond it they fail with a
// run-time error instead of exhausting memory.
inline constexpr unsigned kVynMaxStringLength = (1u << 28) - 1;

class VYN_API VynString : public VynRefObject {
  public:
    VynString() = default;
    // A copy of the text (an empty text keeps a terminator-only array); null gives null.
    VynString(const VynChar* s);
    // A copy of n code units (null or 0 gives null).
    VynString(const VynChar* s, size_t n);
    // UTF-8 text converted to UTF-16; null gives null.
    explicit VynString(const char* s);
    VynString(const VynString& o);
    // The text of a followed by the text of b, made in one allocation.
    VynString(const VynString& a, const VynString& b);
    VynString(VynString&& o) noexcept;
    // The buffer's bytes up to its size or a zero byte, decoded from UTF-8.
    explicit VynString(const VynBuffer& b);
    // The buffer's characters up to its size or a zero character.
    explicit VynString(const VynCharBuffer& b);
    // Formats script values: see the definition for the piece-by-piece rules.
    VynString(const VynChar* fmt, unsigned n, ValPtr& values);
    ~VynString() override;

    unsigned length() const { return _length != kUnmeasured ? _length : _measure(); }
    bool empty() const { return _str == nullptr || _str[0] == 0; }
    // The array, or a static empty text when null.
    const VynChar* c_str() const { return _str != nullptr ? _str : kEmpty; }
    const VynChar* w_str() const { return c_str(); }
    // The array for code that may write into it (a foreign function given the string's
    // address): the string measures its text afresh from then on. The static empty
    // text when the string has no array.
    VynChar* writableData();
    // The text in UTF-8, in one process-wide scratch buffer that stays valid until the
    // next a_str call anywhere.
    const char* a_str() const;

    // Unchecked: the caller keeps i below length(). A write through the reference may
    // cut the text, so the string stops trusting its remembered length.
    VynChar& operator[](unsigned i) {
        _length = kUnmeasured;
        return _str[i];
    }
    const VynChar& operator[](unsigned i) const { return _str[i]; }

    // Ordinal by code unit: -1, 0 or 1; null equals empty.
    int compare(const VynString& o) const { return compare(o._str); }
    int compare(const VynChar* s) const;
    bool operator==(const VynString& o) const { return compare(o._str) == 0; }
    bool operator==(const VynChar* s) const { return compare(s) == 0; }
    bool operator!=(const VynString& o) const { return compare(o._str) != 0; }
    bool operator!=(const VynChar* s) const { return compare(s) != 0; }
    bool operator<(const VynString& o) const { return compare(o._str) < 0; }
    // Case-insensitive; negative, zero or positive, not normalised.
    int icompare(const VynString& o) const;
    int icompare(const VynChar* s) const;

    VynString& operator=(const VynString& o);
    VynString& operator=(VynString&& o) noexcept;
    VynString& operator=(const VynChar* s);

    VynString& operator+=(const VynString& o);
    VynString& operator+=(const VynChar* s);
    VynString& operator+=(VynChar c);
    // Appends n units of s (s may point into this string). The array grows with room
    // to spare, so a string built by repeated appends is copied a bounded number of
    // times; the text itself is unchanged by the spare room.
    void append(const VynChar* s, size_t n);
    VynString operator+(const VynString& o) const;
    VynString operator+(const VynChar* s) const;
    VynString operator+(VynChar c) const;

    // Nothing for an empty s or pos beyond the length; pos equal to the length appends.
    void insert(unsigned pos, const VynString& s);
    void insert(unsigned pos, VynChar ch, unsigned count = 1);
    // A negative count, or one past the end, erases to the end; erasing everything
    // leaves the string null.
    void erase(unsigned pos, int32_t count = -1);
    VynString substr(unsigned pos, int32_t count = -1) const;

    // -1 when the string is empty, from is at or beyond the length, or nothing is
    // found; an empty s is found at from.
    int32_t find(const VynString& s, unsigned from = 0) const;
    int32_t find(const VynChar* s, unsigned from = 0) const;
    int32_t find(VynChar ch, unsigned from = 0) const;

    // Replaces every occurrence of what, left to right; replacements are not
    // rescanned.
    void replace(const VynString& what, const VynString& with);
    void replace(VynChar a, VynChar b);

    // Asked between stretches of a long split whether to go on; false stops the split
    // where it is (a cancelled script does not wait for the whole text).
    using SplitProgress = bool (*)(void* context);
    // Appends the pieces between delimiters (any of the characters given) to out as
    // string values; returns how many values were appended.
    unsigned split(VynVector& out, const VynString& delimiters, bool keepEmpty = false,
                   bool keepDelimiters = false, SplitProgress progress = nullptr,
                   void* context = nullptr) const;

    // Unicode-aware case conversion in place.
    void upper();
    void lower();
    static VynString strupper(const VynChar* s);
    static VynString strlower(const VynChar* s);

    void clear();
    // A new string (count 0) with a copy of the text.
    VynString* clone() const;
    // A new string (count 0) with the decimal text of v, as "%lld" / "%llu" print it.
    static VynString* decimal(int64_t v);
    static VynString* decimal(uint64_t v);

    // The system's printf: "%s" and "%c" take wide text, "%S" and "%C" narrow UTF-8.
    // A null fmt gives the empty string.
    static VynString format(const VynChar* fmt, ...);
    static VynString formatV(const VynChar* fmt, va_list args);

  private:
    static const VynChar kEmpty[1];
    // _length of a string whose array was handed out for writing.
    static constexpr uint32_t kUnmeasured = UINT32_MAX;

    // Takes ownership of a heap array of n units and a terminator (null allowed).
    void _adopt(VynChar* array, size_t n);
    // The length by scanning the array.
    unsigned _measure() const;
    // Replaces the text by n units from s (s may point into this string).
    void _assign(const VynChar* s, size_t n);
    // Inserts n units from s before pos (pos <= length; s may point into this string).
    void _insertUnits(size_t pos, const VynChar* s, size_t n);
    int32_t _find(const VynChar* s, size_t n, unsigned from) const;

    // A text of fewer units than this lives in the string itself (_str points at
    // _inline): a short string costs one allocation instead of two.
    static constexpr size_t kInlineUnits = 8;
    // Room for n units and a terminator for a string under construction: the inline
    // array when it fits, else a new heap array.
    VynChar* _room(size_t n);
    // _room(n) holding n units of s and a terminator.
    VynChar* _fill(const VynChar* s, size_t n);
    // Frees the array when it is on the heap.
    void _freeArray();

    // The length of the text, or kUnmeasured.
    uint32_t _length = 0;
    VynChar* _str = nullptr;
    VynChar _inline[kInlineUnits] = {};
};

VYN_API VynString operator+(const VynChar* a, const VynString& b);
