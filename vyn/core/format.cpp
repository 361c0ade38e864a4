/*
 * Expands printf-style formats into UTF-16 text that is appended to the caller's string, with
 * arguments taken from a va_list or from one script value. Both routes parse a "%" sequence into a
 * Conversion, settle its "*" fields, and then choose an emitter by conversion letter. The emitters
 * share the padding and digit code, so a field looks the same whichever route supplied the value.
 * Stars have to be resolved before an emitter runs, because emitters read only the final width and
 * precision. The entry points return the number of 16-bit units appended, capped at INT_MAX, and
 * vynFormatV returns -1 for a null format.
 */
#include "vyn/core/format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/config.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/platform/text.h"

namespace {

// The width an argument is narrowed to, or for text and characters the choice between wide and
// narrow. "l" stays at 32 bits whatever the host's long is, while kPtr follows the pointer size.
enum class Size { kDefault, kChar, kShort, kLong32, kInt64, kPtr, kWide, kLongDouble };

// One parsed "%" sequence. After resolveStars the width lies between 0 and kVynMaxFormatField, and
// the precision is either -1 or in that same range.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    bool widthStar = false;
    // -1 means no precision was given, which differs from 0: "%.0d" prints nothing for the value
    // 0, while "%d" prints "0".
    int precision = -1;
    bool precisionStar = false;
    Size size = Size::kDefault;
    VynChar conv = 0; // 0 when the text ended before a conversion character
};

const VynChar kNullText[] = u"(null)";

bool isDigit(VynChar c) {
    return c >= '0' && c <= '9';
}

// Parses the conversion after a "%" up to end (or the terminator when end is
// null); returns the position after the conversion character, or where the text
// ended.
const VynChar* parseConversion(const VynChar* p, const VynChar* end, Conversion& s) {
    // Reads as 0 at or past end, so a bounded text without a terminator parses like a terminated
    // one and the lookahead below needs no checks of its own.
    auto at = [&](const VynChar* q) -> VynChar { return (end != nullptr && q >= end) ? 0 : *q; };
    auto number = [&](const VynChar*& q) {
        int v = 0;
        while (isDigit(at(q))) {
            // Growth stops once the value passes the limit, which keeps v from overflowing on a
            // long run of digits. The remaining digits are still consumed, since otherwise the
            // first of them would be taken for the conversion character.
            if (v <= kVynMaxFormatField) v = v * 10 + (*q - '0');
            ++q;
        }
        return v > kVynMaxFormatField ? kVynMaxFormatField : v;
    };
    // Flags come in any order and may repeat. A "0" counts as a flag only before the width:
    // "%010d" gives the zero flag and width 10, because the "1" ends this loop.
    for (;; ++p) {
        VynChar c = at(p);
        if (c == '-')
            s.left = true;
        else if (c == '+')
            s.plus = true;
        else if (c == ' ')
            s.space = true;
        else if (c == '#')
            s.alt = true;
        else if (c == '0')
            s.zero = true;
        else
            break;
    }
    if (at(p) == '*') {
        s.widthStar = true;
        ++p;
    } else {
        s.width = number(p);
    }
    if (at(p) == '.') {
        ++p;
        if (at(p) == '*') {
            s.precisionStar = true;
            ++p;
        } else {
            // A point with no digits after it gives precision 0, so "%.f" equals "%.0f".
            s.precision = number(p);
        }
    }
    switch (at(p)) {
    case 'h':
        ++p;
        if (at(p) == 'h') {
            ++p;
            s.size = Size::kChar;
        } else {
            s.size = Size::kShort;
        }
        break;
    case 'l':
        ++p;
        if (at(p) == 'l') {
            ++p;
            s.size = Size::kInt64;
        } else {
            s.size = Size::kLong32;
        }
        break;
    case 'w':
        ++p;
        s.size = Size::kWide;
        break;
    case 'L':
        ++p;
        s.size = Size::kLongDouble;
        break;
    case 'j':
        ++p;
        s.size = Size::kInt64;
        break;
    case 'z':
    case 't':
        ++p;
        s.size = Size::kPtr;
        break;
    case 'I':
        ++p;
        // "I64" and "I32" name a fixed width, and a bare "I" means pointer size. The second
        // character is looked at only when the first matched, so the lookahead stays within the
        // text.
        if (at(p) == '6' && at(p + 1) == '4') {
            p += 2;
            s.size = Size::kInt64;
        } else if (at(p) == '3' && at(p + 1) == '2') {
            p += 2;
            s.size = Size::kLong32;
        } else {
            s.size = Size::kPtr;
        }
        break;
    default:
        break;
    }
    s.conv = at(p);
    // At the end of the text the position stays on the terminator, so the caller's loop still
    // finds it and stops.
    return s.conv != 0 ? p + 1 : p;
}

// Applies the values fetched for "*" fields and leaves fields written as digits alone. A negative
// width means left-justified: -6 becomes width 6 with the left flag set. A negative precision
// counts as not given.
void resolveStars(Conversion& s, int width, int precision) {
    if (s.widthStar) {
        if (width < 0) {
            s.left = true;
            // INT_MIN has no positive counterpart in an int, so it goes straight to the limit
            // instead of being negated.
            width = width == INT_MIN ? kVynMaxFormatField : -width;
        }
        s.width = width > kVynMaxFormatField ? kVynMaxFormatField : width;
    }
    if (s.precisionStar)
        s.precision =
            precision < 0 ? -1 : (precision > kVynMaxFormatField ? kVynMaxFormatField : precision);
}

void appendAscii(std::u16string& out, const char* s, size_t n) {
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into a unit such
    // as 0xFFxx.
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(s[i]));
}

// Zero and negative counts add nothing, so callers can pass a computed fill unchecked.
void pad(std::u16string& out, int n, VynChar c) {
    if (n > 0) out.append(static_cast<size_t>(n), c);
}

// Text of n units, justified in the field; the precision was applied by the caller.
void emitText(std::u16string& out, const Conversion& s, const VynChar* text, size_t n) {
    // The comparison is made in 64 bits, and n is narrowed to int only once it is known to be
    // below the width. A text longer than its field is printed whole.
    int fill = s.width > static_cast<int64_t>(n) ? s.width - static_cast<int>(n) : 0;
    if (!s.left) pad(out, fill, ' ');
    out.append(text, n);
    if (s.left) pad(out, fill, ' ');
}

// A wide text, reading no further than the precision allows.
void emitWide(std::u16string& out, const Conversion& s, const VynChar* text) {
    if (text == nullptr) text = kNullText;
    size_t n = 0;
    size_t limit = s.precision < 0 ? SIZE_MAX : static_cast<size_t>(s.precision);
    // The limit is tested before the unit is read, so a text with no terminator is acceptable when
    // the precision covers no more than its length.
    while (n < limit && text[n] != 0)
        ++n;
    emitText(out, s, text, n);
}

// A narrow UTF-8 text: decoded character by character so that a precision limits what
// is read; a surrogate pair is never split.
void emitNarrow(std::u16string& out, const Conversion& s, const char* text) {
    if (text == nullptr) {
        emitWide(out, s, kNullText);
        return;
    }
    size_t limit = s.precision < 0 ? SIZE_MAX : static_cast<size_t>(s.precision);
    std::u16string decoded;
    size_t i = 0;
    while (decoded.size() < limit && text[i] != 0) {
        // Only the bytes the lead byte announces are read, and none past a zero.
        auto lead = static_cast<unsigned char>(text[i]);
        // Bytes that cannot begin a multi-byte sequence (continuation bytes, 0xC0, 0xC1, and 0xF5
        // upward) are offered to the decoder alone.
        size_t expected = lead >= 0xF5   ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC2 ? 2
                                         : 1;
        size_t avail = 1;
        while (avail < expected && text[i + avail] != 0)
            ++avail;
        VynChar unit[2];
        unsigned units;
        size_t used = vynDecodeUtf8Char(text + i, avail, unit, units);
        // A character that needs two units when only one is left ends the text. With precision 1
        // and a character outside the basic plane, nothing but padding is printed.
        if (decoded.size() + units > limit) break;
        decoded.append(unit, units);
        i += used;
    }
    emitText(out, s, decoded.data(), decoded.size());
}

void emitChar(std::u16string& out, const Conversion& s, VynChar c) {
    // The zero character prints as empty text, so no terminator lands inside the output; "%3c"
    // with 0 gives three blanks.
    emitText(out, s, &c, c == 0 ? 0 : 1);
}

// A narrow character is one byte of UTF-8: only ASCII stands alone.
VynChar narrowChar(int c) {
    // Going through unsigned char makes the test independent of char's signedness: 0x41 gives "A",
    // and 0xE9 gives U+FFFD.
    auto b = static_cast<unsigned char>(c);
    return b < 0x80 ? static_cast<VynChar>(b) : static_cast<VynChar>(0xFFFD);
}

bool isSignedConv(VynChar c) {
    return c == 'd' || c == 'i';
}
bool isUnsignedConv(VynChar c) {
    return c == 'o' || c == 'u' || c == 'x' || c == 'X';
}
bool isRealConv(VynChar c) {
    switch (c) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return true;
    default:
        return false;
    }
}
bool isTextConv(VynChar c) {
    return c == 's' || c == 'S';
}
bool isCharConv(VynChar c) {
    return c == 'c' || c == 'C';
}

// Whether s/S or c/C takes wide text under the size prefix.
bool takesWide(const Conversion& s) {
    // Lower-case s and c are wide unless "h" is given. Upper-case S and C are the reverse, narrow
    // unless "l" or "w" is given.
    if (s.conv == 's' || s.conv == 'c') return s.size != Size::kShort;
    return s.size == Size::kLong32 || s.size == Size::kWide;
}

// Narrows a 64-bit integer to the width its size prefix names.
int64_t narrowSigned(int64_t v, Size size) {
    switch (size) {
    case Size::kChar:
        return static_cast<int8_t>(v);
    case Size::kShort:
        return static_cast<int16_t>(v);
    case Size::kInt64:
        return v;
    case Size::kPtr:
        return static_cast<intptr_t>(v);
    default:
        return static_cast<int32_t>(v);
    }
}

// The unsigned counterpart: a value with all bits set prints as 65535 under "h" and as 4294967295
// with no prefix.
uint64_t narrowUnsigned(uint64_t v, Size size) {
    switch (size) {
    case Size::kChar:
        return static_cast<uint8_t>(v);
    case Size::kShort:
        return static_cast<uint16_t>(v);
    case Size::kInt64:
        return v;
    case Size::kPtr:
        return static_cast<uintptr_t>(v);
    default:
        return static_cast<uint32_t>(v);
    }
}

// Lays out sign or "0x", then zeros, then digits. The base, letter case and sign all depend on
// s.conv, so a caller printing a number for another conversion has to set conv first. For 26 under
// "%#08x" there are two prefix characters and two digits, leaving a fill of 4, which gives
// "0x00001a".
void emitInteger(std::u16string& out, const Conversion& s, uint64_t magnitude, bool negative) {
    unsigned base = 10;
    const char* digitSet = "0123456789abcdef";
    if (s.conv == 'o') base = 8;
    if (s.conv == 'x') base = 16;
    if (s.conv == 'X') {
        base = 16;
        digitSet = "0123456789ABCDEF";
    }
    // The longest case is a 64-bit value in octal, which takes 22 digits.
    char digits[24];
    int nd = 0;
    // An explicit precision of 0 with the value 0 yields no digits at all, only sign and padding.
    if (!(s.precision == 0 && magnitude == 0)) {
        uint64_t m = magnitude;
        do {
            // Digits come out lowest first, so 26 in hexadecimal is stored as "a", "1" and read
            // backwards when printed.
            digits[nd++] = digitSet[m % base];
            m /= base;
        } while (m != 0);
    }
    int zeros = s.precision > nd ? s.precision - nd : 0;
    // "#" with octal makes sure the text begins with a zero.
    if (s.conv == 'o' && s.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

    char prefix[3];
    int np = 0;
    if (isSignedConv(s.conv)) {
        if (negative)
            prefix[np++] = '-';
        else if (s.plus)
            prefix[np++] = '+';
        else if (s.space)
            prefix[np++] = ' ';
    }
    if (s.alt && magnitude != 0 && (s.conv == 'x' || s.conv == 'X')) {
        prefix[np++] = '0';
        prefix[np++] = static_cast<char>(s.conv);
    }

    int length = np + zeros + nd;
    int fill = s.width > length ? s.width - length : 0;
    // Left justification or an explicit precision turns the zero flag off: "%05.2d" with 7 gives
    // three blanks and "07".
    bool zeroFill = s.zero && !s.left && s.precision < 0;
    if (!s.left && !zeroFill) pad(out, fill, ' ');
    // The prefix goes after a blank fill but before a zero fill, so -7 under "%05d" reads "-0007"
    // and not "000-7".
    appendAscii(out, prefix, static_cast<size_t>(np));
    if (zeroFill) pad(out, fill, '0');
    pad(out, zeros, '0');
    while (nd > 0)
        out.push_back(static_cast<unsigned char>(digits[--nd]));
    if (s.left) pad(out, fill, ' ');
}

void emitSigned(std::u16string& out, const Conversion& s, int64_t v) {
    // Negating in unsigned arithmetic gives the right magnitude for the lowest int64_t too, where
    // negating the signed value would overflow.
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    emitInteger(out, s, magnitude, v < 0);
}

// Pointers print as upper-case hexadecimal, one digit per four bits, no prefix.
void emitPointer(std::u16string& out, const Conversion& s, uint64_t p) {
    constexpr int kDigits = static_cast<int>(sizeof(void*) * 2);
    char digits[kDigits];
    // Fills from the last place backwards, four bits at a time, so leading zeros are kept and the
    // length is fixed. Precision and the other numeric flags have no effect on a pointer.
    for (int i = kDigits - 1; i >= 0; --i, p >>= 4)
        digits[i] = "0123456789ABCDEF"[p & 0xF];
    int fill = s.width > kDigits ? s.width - kDigits : 0;
    if (!s.left) pad(out, fill, ' ');
    appendAscii(out, digits, kDigits);
    if (s.left) pad(out, fill, ' ');
}

// Reals go through the C library under the "C" locale, so the point is always ".".
void emitReal(std::u16string& out, const Conversion& s, double v) {
    // The conversion is rebuilt as a narrow format from the parsed fields. Stars are already plain
    // numbers here, so the C library needs just the one double.
    char fmt[40];
    int n = 0;
    fmt[n++] = '%';
    if (s.left) fmt[n++] = '-';
    if (s.plus) fmt[n++] = '+';
    if (s.space) fmt[n++] = ' ';
    if (s.alt) fmt[n++] = '#';
    if (s.zero) fmt[n++] = '0';
    if (s.width > 0)
        n += std::snprintf(fmt + n, sizeof fmt - static_cast<size_t>(n), "%d", s.width);
    if (s.precision >= 0)
        n += std::snprintf(fmt + n, sizeof fmt - static_cast<size_t>(n), ".%d", s.precision);
    fmt[n++] = static_cast<char>(s.conv);
    fmt[n] = 0;

    // Has to stay alive across both snprintf calls below, so that the measured length and the
    // second output agree.
    VynCLocaleGuard cLocale;
    char small[128];
    int len = std::snprintf(small, sizeof small, fmt, v);
    if (len < 0) return;
    // snprintf returns the length without the terminator, so a result equal to the buffer size was
    // already cut. Such texts are printed again into an exact buffer; 1e300 under "%f" has 301
    // digits before the point.
    if (static_cast<size_t>(len) < sizeof small) {
        appendAscii(out, small, static_cast<size_t>(len));
        return;
    }
    std::string big(static_cast<size_t>(len) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, v);
    appendAscii(out, big.data(), static_cast<size_t>(len));
}

// --- arguments from a va_list ---------------------------------------------------------

void formatFromArgs(std::u16string& out, const Conversion& s, va_list* ap) {
    // Each branch takes one argument of the type the conversion implies, and the caller sees the
    // list advance through the pointer. A wrong type here would shift every later argument.
    VynChar c = s.conv;
    if (isSignedConv(c)) {
        int64_t v;
        switch (s.size) {
        case Size::kInt64:
            v = va_arg(*ap, int64_t);
            break;
        case Size::kPtr:
            v = va_arg(*ap, intptr_t);
            break;
        default:
            // char and short arguments arrive promoted to int, so they are read as int and cut
            // down afterwards by narrowSigned.
            v = va_arg(*ap, int);
            break;
        }
        emitSigned(out, s, narrowSigned(v, s.size));
    } else if (isUnsignedConv(c)) {
        uint64_t v;
        switch (s.size) {
        case Size::kInt64:
            v = va_arg(*ap, uint64_t);
            break;
        case Size::kPtr:
            v = va_arg(*ap, uintptr_t);
            break;
        default:
            v = va_arg(*ap, unsigned int);
            break;
        }
        emitInteger(out, s, narrowUnsigned(v, s.size), false);
    } else if (isRealConv(c)) {
        emitReal(out, s, va_arg(*ap, double));
    } else if (isCharConv(c)) {
        int v = va_arg(*ap, int);
        emitChar(out, s, takesWide(s) ? static_cast<VynChar>(v) : narrowChar(v));
    } else if (isTextConv(c)) {
        if (takesWide(s))
            emitWide(out, s, va_arg(*ap, const VynChar*));
        else
            emitNarrow(out, s, va_arg(*ap, const char*));
    } else if (c == 'p') {
        emitPointer(out, s, reinterpret_cast<uintptr_t>(va_arg(*ap, void*)));
    } else if (c == 'n') {
        // The count is never stored: a format text must not be able to write memory.
        (void)va_arg(*ap, void*);
    }
}

// Has to accept the same letters formatFromArgs handles. A letter accepted here but not handled
// there would print nothing and leave its argument unread, misaligning the rest.
bool isKnownConv(VynChar c) {
    return isSignedConv(c) || isUnsignedConv(c) || isRealConv(c) || isCharConv(c) ||
           isTextConv(c) || c == 'p' || c == 'n';
}

int producedSince(const std::u16string& out, size_t before) {
    size_t n = out.size() - before;
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// --- arguments from a script value ----------------------------------------------------

enum class ValueKind { kSigned, kUnsigned, kReal, kText, kNull, kOther };

// A borrowed look at a script value: text points into the value's own string or buffer, so the
// view must not outlive it. Numbers are not copied here and are read from the value when printed.
struct ValueView {
    ValueKind kind = ValueKind::kNull;
    const VynChar* text = nullptr;
    size_t length = 0;
    uintptr_t address = 0;
};

ValueView viewOf(const VynValue& v) {
    ValueView view;
    unsigned t = v.getType();
    if (vyn_type::isIntegral(t)) {
        view.kind = v.isUIntType() ? ValueKind::kUnsigned : ValueKind::kSigned;
    } else if (vyn_type::isReal(t)) {
        // The order of the tests matters: integers and reals are taken out first, so what remains
        // below 64 has no number to print and counts as null.
        view.kind = ValueKind::kReal;
    } else if (t < 64 || v.isNull()) {
        view.kind = ValueKind::kNull;
    } else if (VynString* str = v.asString()) {
        view.kind = ValueKind::kText;
        view.text = str->c_str();
        view.length = str->length();
        // The same address addr() gives, without handing the text out for writing.
        view.address = reinterpret_cast<uintptr_t>(view.text);
    } else if (VynCharBuffer* cb = v.asCharBuffer()) {
        // A character buffer need not be terminated: its size bounds the text.
        view.kind = ValueKind::kText;
        view.text = cb->data();
        while (view.length < cb->size() && view.text[view.length] != 0)
            ++view.length;
        view.address = reinterpret_cast<uintptr_t>(v.addr());
    } else {
        view.kind = ValueKind::kOther;
        view.address = reinterpret_cast<uintptr_t>(v.addr());
    }
    return view;
}

// Takes its own copy of the conversion because "%s" with a number rewrites it into a numeric one.
// Text is settled before the numeric branches, so "%.2d" with "abc" prints "ab".
void formatFromValue(std::u16string& out, Conversion s, const VynValue& v) {
    ValueView view = viewOf(v);
    VynChar c = s.conv;
    if (c == 'n') return;
    if (c == 'p') {
        // A number is printed as if it were the address; null has address 0 and gives all zeros.
        bool number = view.kind == ValueKind::kSigned || view.kind == ValueKind::kUnsigned ||
                      view.kind == ValueKind::kReal;
        emitPointer(out, s, number ? v.asULong() : view.address);
        return;
    }
    // Text is printed as text whatever the conversion asked for.
    if (view.kind == ValueKind::kText) {
        size_t n = view.length;
        if (s.precision >= 0 && static_cast<size_t>(s.precision) < n)
            n = static_cast<size_t>(s.precision);
        emitText(out, s, view.text, n);
        return;
    }
    if (isTextConv(c)) {
        switch (view.kind) {
        case ValueKind::kSigned:
            // emitInteger adds a sign only for d and i, so leaving conv as "s" would print -5 as
            // "5". The precision now counts digits: "%.3s" with 7 gives "007".
            s.conv = 'd';
            s.size = Size::kInt64;
            emitSigned(out, s, v.asLong());
            return;
        case ValueKind::kUnsigned:
            s.conv = 'u';
            s.size = Size::kInt64;
            emitInteger(out, s, v.asULong(), false);
            return;
        case ValueKind::kReal:
            s.conv = 'g';
            emitReal(out, s, v.asDouble());
            return;
        case ValueKind::kNull:
            // Goes through emitWide for its null text, which the precision still cuts.
            emitWide(out, s, nullptr);
            return;
        default:
            // Other objects have no text form here, so only the field's blanks appear.
            emitText(out, s, nullptr, 0);
            return;
        }
    }
    // Numeric and character conversions: numbers by value, null as 0, other values as
    // their address.
    bool number = view.kind != ValueKind::kNull && view.kind != ValueKind::kOther;
    uint64_t address = view.kind == ValueKind::kOther ? view.address : 0;
    if (isSignedConv(c)) {
        emitSigned(out, s,
                   narrowSigned(number ? v.asLong() : static_cast<int64_t>(address), s.size));
    } else if (isUnsignedConv(c)) {
        emitInteger(out, s, narrowUnsigned(number ? v.asULong() : address, s.size), false);
    } else if (isRealConv(c)) {
        emitReal(out, s, number ? v.asDouble() : static_cast<double>(address));
    } else if (isCharConv(c)) {
        int code = number ? v.asInt() : static_cast<int>(address);
        emitChar(out, s, takesWide(s) ? static_cast<VynChar>(code) : narrowChar(code));
    }
}

} // namespace

int vynFormatV(std::u16string& out, const VynChar* fmt, va_list args) {
    if (fmt == nullptr) return -1;
    size_t before = out.size();
    va_list ap;
    // Works on a copy, so the caller's list is not advanced. The copy is also a true local va_list
    // whose address can be passed on, which a parameter is not where va_list is an array type.
    va_copy(ap, args);
    const VynChar* p = fmt;
    while (*p != 0) {
        if (*p != '%') {
            const VynChar* run = p;
            while (*p != 0 && *p != '%')
                ++p;
            out.append(run, static_cast<size_t>(p - run));
            continue;
        }
        Conversion s;
        const VynChar* next = parseConversion(p + 1, nullptr, s);
        // The arguments must be fetched in this order, width, precision, then the value, as printf
        // lays them out. They are separate statements because function arguments have no fixed
        // evaluation order.
        int width = s.widthStar ? va_arg(ap, int) : 0;
        int precision = s.precisionStar ? va_arg(ap, int) : 0;
        resolveStars(s, width, precision);
        if (s.conv == '%')
            out.push_back('%');
        else if (isKnownConv(s.conv))
            formatFromArgs(out, s, &ap);
        else
            out.append(p, static_cast<size_t>(next - p));
        // An unknown or unfinished sequence was copied as written, so "abc%5" comes out unchanged.
        // Any "*" in it has still consumed its int.
        p = next;
    }
    va_end(ap);
    return producedSince(out, before);
}

int vynFormat(std::u16string& out, const VynChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vynFormatV(out, fmt, args);
    va_end(args);
    return n;
}

// Formats one value with a text that holds at most one conversion, at its very start. Everything
// after it is copied verbatim, so "%d%%" with 5 gives "5%%". A text that does not begin with "%"
// is copied whole and the value goes unused.
int vynFormatValue(std::u16string& out, const VynChar* text, size_t n, const VynValue& value) {
    if (text == nullptr || n == 0) return 0;
    size_t before = out.size();
    const VynChar* end = text + n;
    if (text[0] != '%') {
        out.append(text, n);
        return producedSince(out, before);
    }
    Conversion s;
    const VynChar* next = parseConversion(text + 1, end, s);
    // A value brings no width or precision of its own.
    resolveStars(s, 0, -1);
    if (s.conv == '%')
        out.push_back('%');
    else if (isKnownConv(s.conv))
        formatFromValue(out, s, value);
    else
        out.append(text, static_cast<size_t>(next - text));
    // When the text ends inside the conversion, next equals end and this adds nothing.
    out.append(next, static_cast<size_t>(end - next));
    return producedSince(out, before);
}
