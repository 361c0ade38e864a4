/*
 * Converts between UTF-16 and UTF-8, classifies and case-maps code units, and pins a thread to "C"
 * number formatting. Conversion rests on two one-character steps, nextPoint for reading UTF-16 and
 * vynDecodeUtf8Char for reading UTF-8. The measuring pass and the writing pass share the same
 * step, so a buffer sized by the first fits the second, and the string-returning forms run them in
 * that order. Classification answers ASCII from fixed rules and the rest from one shared locale
 * object that is never freed. The guard at the end is independent of this and uses a locale object
 * per thread.
 */
#include "vyn/platform/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>

namespace {

constexpr VynChar kReplacement = 0xFFFD;

bool isHighSurrogate(VynChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(VynChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isSurrogate(VynChar c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Null gives 0, which lets the zero-terminated vynToUtf8 accept it without a test of its own.
size_t lengthOf(const VynChar* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

// Encodes one code point; returns the bytes written into out (1..4).
size_t encodePoint(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Surrogates
    // are not filtered here, because nextPoint has already replaced them.
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reads the code point starting at s[i]; advances i past it. An unpaired surrogate
// reads as U+FFFD.
uint32_t nextPoint(const VynChar* s, size_t n, size_t& i) {
    // The caller guarantees i < n; this first read is not checked.
    VynChar c = s[i++];
    if (!isSurrogate(c)) return c;
    // The second unit is consumed only when it completes a pair. Otherwise i stays on it, and it
    // is read as a character of its own next time.
    if (isHighSurrogate(c) && i < n && isLowSurrogate(s[i])) {
        VynChar low = s[i++];
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
               (static_cast<uint32_t>(low) - 0xDC00);
    }
    return kReplacement;
}

// The process-wide Unicode ctype locale, made on first use; null when unavailable.
locale_t unicodeLocale() {
    // The initialiser runs once even with several threads calling. A failure is kept as well, so a
    // missing locale is not looked for again.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// ASCII rules, used for code units below 0x80 (where every locale agrees) and for
// everything when the Unicode locale is missing.
bool asciiAlpha(unsigned c) {
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours '@'
    // and '[' become 0x60 and 0x7B, just outside the range.
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool asciiDigit(unsigned c) {
    return c >= '0' && c <= '9';
}
bool asciiSpace(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool asciiUpper(unsigned c) {
    return c >= 'A' && c <= 'Z';
}
bool asciiLower(unsigned c) {
    return c >= 'a' && c <= 'z';
}
bool asciiCntrl(unsigned c) {
    return c < 0x20 || c == 0x7F;
}
bool asciiPrint(unsigned c) {
    return c >= 0x20 && c < 0x7F;
}
bool asciiGraph(unsigned c) {
    return c > 0x20 && c < 0x7F;
}
bool asciiPunct(unsigned c) {
    return asciiGraph(c) && !asciiAlpha(c) && !asciiDigit(c);
}

// Classifies c: ASCII directly, surrogates never, the rest through the locale.
template <bool (*Ascii)(unsigned), int (*Wide)(wint_t, locale_t)> bool classify(VynChar c) {
    if (c < 0x80) return Ascii(c);
    if (isSurrogate(c)) return false;
    locale_t l = unicodeLocale();
    if (l == static_cast<locale_t>(nullptr)) return false;
    // The wide functions answer true with any non-zero value, hence the comparison.
    return Wide(static_cast<wint_t>(c), l) != 0;
}

// A mapping that would leave the BMP (none does today) keeps the unit unchanged.
VynChar mapCase(VynChar c, wint_t (*mapper)(wint_t, locale_t)) {
    if (isSurrogate(c)) return c;
    locale_t l = unicodeLocale();
    if (l == static_cast<locale_t>(nullptr)) return c;
    wint_t r = mapper(static_cast<wint_t>(c), l);
    // The range test comes before the narrowing cast, so a large result is rejected rather than
    // judged by its low 16 bits. Refusing 0 keeps a mapping from planting a terminator inside a
    // text.
    if (r == 0 || r > 0xFFFF || isSurrogate(static_cast<VynChar>(r))) return c;
    return static_cast<VynChar>(r);
}

// The thread's "C" locale for numbers, made once per thread and freed with it.
struct ThreadCLocale {
    locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ~ThreadCLocale() {
        if (loc != static_cast<locale_t>(nullptr)) freelocale(loc);
    }
};

} // namespace

// --- UTF-8 <-> UTF-16 ---------------------------------------------------------------

size_t vynUtf8Length(const VynChar* s, size_t n) {
    if (s == nullptr) return 0;
    size_t bytes = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = nextPoint(s, n, i);
        // These limits must stay in step with the branches of encodePoint. A surrogate pair counts
        // 4 bytes, an unpaired surrogate 3 for its U+FFFD.
        bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// No capacity is passed: dst must have room for vynUtf8Length(s, n) bytes.
size_t vynEncodeUtf8(char* dst, const VynChar* s, size_t n) {
    if (s == nullptr) return 0;
    size_t out = 0;
    for (size_t i = 0; i < n;)
        out += encodePoint(nextPoint(s, n, i), dst + out);
    return out;
}

size_t vynDecodeUtf8Char(const char* s, size_t n, VynChar out[2], unsigned& units) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    // Every outcome but a surrogate pair yields one unit, including the error paths, so only the
    // last branch changes this.
    units = 1;
    unsigned b0 = p[0];
    if (b0 < 0x80) {
        out[0] = static_cast<VynChar>(b0);
        return 1;
    }
    // Number of continuation bytes and the allowed range of the first one; the
    // narrow ranges exclude overlong forms, surrogates and values above U+10FFFF.
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte must start at
        // A0.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        out[0] = kReplacement;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) break;
        unsigned b = p[i];
        if (b < lo || b > hi) break;
        cp = (cp << 6) | (b & 0x3F);
        // The narrowed range applies to the first continuation byte only; later ones take the full
        // 80..BF.
        lo = 0x80;
        hi = 0xBF;
    }
    // The loop stopped early, at a bad byte or at the end of the input. For E2 82 41 it stops with
    // i = 2, so two bytes are consumed and 'A' is decoded next.
    if (i <= need) {
        // The maximal well-formed prefix becomes one replacement character; decoding
        // resumes at the byte that broke it.
        out[0] = kReplacement;
        return i;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<VynChar>(cp);
    } else {
        // For U+1F600 the remainder is 0xF600: its top bits 0x3D give D83D and its low ten bits
        // 0x200 give DE00.
        cp -= 0x10000;
        out[0] = static_cast<VynChar>(0xD800 + (cp >> 10));
        out[1] = static_cast<VynChar>(0xDC00 + (cp & 0x3FF));
        units = 2;
    }
    return i;
}

size_t vynUtf16Length(const char* s, size_t n) {
    if (s == nullptr) return 0;
    size_t units = 0;
    VynChar tmp[2];
    for (size_t i = 0; i < n;) {
        unsigned u;
        i += vynDecodeUtf8Char(s + i, n - i, tmp, u);
        units += u;
    }
    return units;
}

size_t vynDecodeUtf8(VynChar* dst, const char* s, size_t n) {
    if (s == nullptr) return 0;
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        unsigned u;
        // The second unit is written only for a pair, so decoding the last character does not run
        // past a buffer of vynUtf16Length units.
        i += vynDecodeUtf8Char(s + i, n - i, dst + out, u);
        out += u;
    }
    return out;
}

std::string vynToUtf8(const VynChar* s, size_t n) {
    std::string out;
    if (s == nullptr || n == 0) return out;
    // The size must be final before the encoder runs, since it writes straight into the string's
    // storage.
    out.resize(vynUtf8Length(s, n));
    vynEncodeUtf8(out.data(), s, n);
    return out;
}

std::string vynToUtf8(const VynChar* zeroTerminated) {
    return vynToUtf8(zeroTerminated, lengthOf(zeroTerminated));
}

std::u16string vynFromUtf8(const char* s, size_t n) {
    std::u16string out;
    if (s == nullptr || n == 0) return out;
    out.resize(vynUtf16Length(s, n));
    vynDecodeUtf8(out.data(), s, n);
    return out;
}

std::u16string vynFromUtf8(const char* zeroTerminated) {
    // Tested here because strlen may not be given null.
    if (zeroTerminated == nullptr) return {};
    return vynFromUtf8(zeroTerminated, std::strlen(zeroTerminated));
}

// --- classification and case mapping ------------------------------------------------

bool vynHasUnicodeCType() {
    return unicodeLocale() != static_cast<locale_t>(nullptr);
}

bool vynIsAlpha(VynChar c) {
    return classify<asciiAlpha, iswalpha_l>(c);
}
bool vynIsDigit(VynChar c) {
    return classify<asciiDigit, iswdigit_l>(c);
}
bool vynIsAlnum(VynChar c) {
    return vynIsAlpha(c) || vynIsDigit(c);
}
bool vynIsSpace(VynChar c) {
    return classify<asciiSpace, iswspace_l>(c);
}
bool vynIsUpper(VynChar c) {
    return classify<asciiUpper, iswupper_l>(c);
}
bool vynIsLower(VynChar c) {
    return classify<asciiLower, iswlower_l>(c);
}
bool vynIsPunct(VynChar c) {
    return classify<asciiPunct, iswpunct_l>(c);
}
bool vynIsCntrl(VynChar c) {
    return classify<asciiCntrl, iswcntrl_l>(c);
}
bool vynIsPrint(VynChar c) {
    return classify<asciiPrint, iswprint_l>(c);
}
bool vynIsGraph(VynChar c) {
    return classify<asciiGraph, iswgraph_l>(c);
}
// Hexadecimal digits are the ASCII ones in every locale.
bool vynIsXDigit(VynChar c) {
    return asciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

VynChar vynToUpper(VynChar c) {
    if (c < 0x80) return asciiLower(c) ? static_cast<VynChar>(c - 0x20) : c;
    return mapCase(c, towupper_l);
}

VynChar vynToLower(VynChar c) {
    if (c < 0x80) return asciiUpper(c) ? static_cast<VynChar>(c + 0x20) : c;
    return mapCase(c, towlower_l);
}

int vynCompareNoCase(const VynChar* a, const VynChar* b) {
    static const VynChar kEmpty[1] = {0};
    if (a == nullptr) a = kEmpty;
    if (b == nullptr) b = kEmpty;
    for (;; ++a, ++b) {
        int ca = vynToLower(*a);
        int cb = vynToLower(*b);
        // Equal units that are zero mean both texts ended together. If one ends first, its zero
        // differs from the other's unit: "ab" against "abc" gives 0 - 0x63 = -99.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// --- numeric locale -----------------------------------------------------------------

VynCLocaleGuard::VynCLocaleGuard() {
    thread_local ThreadCLocale cLocale;
    if (cLocale.loc == static_cast<locale_t>(nullptr)) return;
    // Guards may nest: each saves the locale it replaced, so they must end in reverse order and on
    // the thread that made them.
    locale_t previous = uselocale(cLocale.loc);
    if (previous == static_cast<locale_t>(nullptr)) return;
    _previous = static_cast<void*>(previous);
    _active = true;
}

VynCLocaleGuard::~VynCLocaleGuard() {
    // If the constructor could not switch, the thread's locale was left alone and there is nothing
    // to restore.
    if (_active) uselocale(static_cast<locale_t>(_previous));
}
