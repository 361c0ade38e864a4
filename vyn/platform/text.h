#pragma once

// Text services of the platform layer.
//
// Inside the runtime text is UTF-16 (VynChar); narrow text at every boundary is UTF-8,
// whatever the process locale. The conversions here are our own so that they behave
// the same under the "C" locale that compilation and execution run in: a character
// outside the BMP becomes a surrogate pair, an ill-formed UTF-8 sequence decodes to
// U+FFFD (one per maximal ill-formed subpart), and an unpaired surrogate encodes as
// U+FFFD. A null pointer counts as the empty text.
//
// Classification and case mapping know the letters of every script: they go through
// one process-wide "C.UTF-8" ctype locale, not the thread's locale. If that locale
// cannot be created they fall back to ASCII rules. Surrogate code units are neither
// letters nor anything else and map to themselves.

#include <cstddef>
#include <string>

#include "vyn/platform/types.h"

// --- UTF-8 <-> UTF-16 ---------------------------------------------------------------

VYN_API std::string vynToUtf8(const VynChar* s, size_t n);
VYN_API std::string vynToUtf8(const VynChar* zeroTerminated);
VYN_API std::u16string vynFromUtf8(const char* s, size_t n);
VYN_API std::u16string vynFromUtf8(const char* zeroTerminated);

// Allocation-free forms for callers that manage their own storage. The length
// functions give exactly the number of units the matching encoder writes; the
// encoders write no terminator.
size_t vynUtf8Length(const VynChar* s, size_t n);
size_t vynEncodeUtf8(char* dst, const VynChar* s, size_t n);
size_t vynUtf16Length(const char* s, size_t n);
size_t vynDecodeUtf8(VynChar* dst, const char* s, size_t n);

// Decodes one character from s (at most n bytes, n > 0) into out[0..1]; returns the
// number of bytes consumed (at least 1) and sets units to 1 or 2.
size_t vynDecodeUtf8Char(const char* s, size_t n, VynChar out[2], unsigned& units);

// --- classification and case mapping ------------------------------------------------

bool vynIsAlpha(VynChar c);
bool vynIsDigit(VynChar c);
bool vynIsAlnum(VynChar c);
bool vynIsSpace(VynChar c);
bool vynIsUpper(VynChar c);
bool vynIsLower(VynChar c);
bool vynIsPunct(VynChar c);
bool vynIsCntrl(VynChar c);
bool vynIsPrint(VynChar c);
bool vynIsGraph(VynChar c);
bool vynIsXDigit(VynChar c);
VynChar vynToUpper(VynChar c);
VynChar vynToLower(VynChar c);

// True when the Unicode-aware locale could be created (otherwise only ASCII letters
// are classified and mapped).
bool vynHasUnicodeCType();

// Case-insensitive comparison of two zero-terminated texts, lowering each code unit;
// the difference of the first pair that differs (negative, zero or positive).
int vynCompareNoCase(const VynChar* a, const VynChar* b);

// --- numeric locale -----------------------------------------------------------------

// Switches the calling thread to a "C" locale for its lifetime, so that numbers are
// parsed and printed with "." whatever the process locale; the previous thread
// locale comes back on destruction. The "C" locale object is made once per thread.
class VynCLocaleGuard {
  public:
    VynCLocaleGuard();
    ~VynCLocaleGuard();
    VynCLocaleGuard(const VynCLocaleGuard&) = delete;
    VynCLocaleGuard& operator=(const VynCLocaleGuard&) = delete;

  private:
    // The thread's previous locale handle (a locale_t), opaque so that this header
    // needs no system header.
    void* _previous = nullptr;
    bool _active = false;
};
