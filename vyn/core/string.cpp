#include "vyn/core/string.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/format.h"
#include "vyn/core/memory.h"
#include "vyn/core/vector.h"
#include "vyn/platform/heap.h"
#include "vyn/platform/text.h"

const VynChar VynString::kEmpty[1] = {0};

namespace {

size_t unitsOf(const VynChar* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

// A heap array holding n units from s and a terminator.
VynChar* newArray(const VynChar* s, size_t n) {
    auto* a = static_cast<VynChar*>(allocmem((n + 1) * sizeof(VynChar)));
    if (n != 0) std::memcpy(a, s, n * sizeof(VynChar));
    a[n] = 0;
    return a;
}

constexpr size_t kNotFound = static_cast<size_t>(-1);

// Finds a pattern of m > 0 units in a text in time linear in the text and the pattern.
// Candidates are found by their first unit and checked one by one, which is fastest
// on ordinary text; once checking has cost more than twice the distance advanced (a
// pattern like "aaab" in "aaaa..."), the search goes on with the pattern's failure
// table (Knuth-Morris-Pratt), built once per searcher.
class UnitSearcher {
  public:
    UnitSearcher(const VynChar* pattern, size_t m) : _pattern(pattern), _m(m) {}

    // The first occurrence in text[from, n), or kNotFound.
    size_t find(const VynChar* text, size_t n, size_t from) {
        if (_m > n || from > n - _m) return kNotFound;
        const size_t last = n - _m;
        const VynChar first = _pattern[0];
        size_t work = 0;
        for (size_t i = from; i <= last; ++i) {
            const VynChar* hit = std::char_traits<char16_t>::find(text + i, last - i + 1, first);
            if (hit == nullptr) return kNotFound;
            i = static_cast<size_t>(hit - text);
            size_t k = 1;
            while (k < _m && text[i + k] == _pattern[k])
                ++k;
            if (k == _m) return i;
            work += k;
            if (work > 2 * (i - from) + 256) return _findWithTable(text, n, i + 1);
        }
        return kNotFound;
    }

  private:
    size_t _findWithTable(const VynChar* text, size_t n, size_t from) {
        if (_border.empty()) {
            // _border[k]: the length of the longest proper border of pattern[0..k].
            _border.assign(_m, 0);
            for (size_t k = 1, b = 0; k < _m; ++k) {
                while (b > 0 && _pattern[k] != _pattern[b])
                    b = _border[b - 1];
                if (_pattern[k] == _pattern[b]) ++b;
                _border[k] = b;
            }
        }
        size_t q = 0;
        for (size_t i = from; i < n; ++i) {
            while (q > 0 && text[i] != _pattern[q])
                q = _border[q - 1];
            if (text[i] == _pattern[q]) ++q;
            if (q == _m) return i + 1 - _m;
        }
        return kNotFound;
    }

    const VynChar* _pattern;
    size_t _m;
    std::vector<size_t> _border;
};

// The process-wide scratch buffer of a_str; it only grows.
char* gScratch = nullptr;
size_t gScratchSize = 0;

} // namespace

// --- construction -------------------------------------------------------------------

VynString::VynString(const VynChar* s) {
    if (s == nullptr) return;
    size_t n = unitsOf(s);
    _str = _fill(s, n);
    _length = static_cast<uint32_t>(n);
}

VynString::VynString(const VynChar* s, size_t n) {
    if (s == nullptr || n == 0) return;
    // A zero unit among the n ends the text there.
    size_t text = 0;
    while (text < n && s[text] != 0)
        ++text;
    _str = _fill(s, n);
    _length = static_cast<uint32_t>(text);
}

VynString::VynString(const char* s) {
    if (s == nullptr) return;
    size_t bytes = std::strlen(s);
    size_t units = vynUtf16Length(s, bytes);
    _str = _room(units);
    vynDecodeUtf8(_str, s, bytes);
    _str[units] = 0;
    _length = static_cast<uint32_t>(unitsOf(_str));
}

VynString::VynString(const VynString& o) : VynRefObject(o) {
    size_t n = o.length();
    if (n == 0) return;
    _str = _fill(o._str, n);
    _length = static_cast<uint32_t>(n);
}

VynString::VynString(const VynString& a, const VynString& b) {
    const size_t an = a.length();
    const size_t bn = b.length();
    if (an + bn == 0) return;
    _str = _room(an + bn);
    if (an != 0) std::memcpy(_str, a._str, an * sizeof(VynChar));
    if (bn != 0) std::memcpy(_str + an, b._str, bn * sizeof(VynChar));
    _str[an + bn] = 0;
    _length = static_cast<uint32_t>(an + bn);
}

VynString::VynString(VynString&& o) noexcept : VynRefObject(o), _length(o._length), _str(o._str) {
    if (o._str == o._inline)
        _str = static_cast<VynChar*>(std::memcpy(_inline, o._inline, sizeof(_inline)));
    o._str = nullptr;
    o._length = 0;
}

VynString::VynString(const VynBuffer& b) {
    const auto* bytes = reinterpret_cast<const char*>(b.data());
    size_t n = 0;
    while (n < b.size() && bytes[n] != 0)
        ++n;
    if (n == 0) return;
    size_t units = vynUtf16Length(bytes, n);
    _str = _room(units);
    vynDecodeUtf8(_str, bytes, n);
    _str[units] = 0;
    _length = static_cast<uint32_t>(unitsOf(_str));
}

VynString::VynString(const VynCharBuffer& b) {
    size_t n = 0;
    while (n < b.size() && b.data()[n] != 0)
        ++n;
    if (n == 0) return;
    _str = _fill(b.data(), n);
    _length = static_cast<uint32_t>(n);
}

// The formatting of script values, piece by piece:
//  - the second "%" of every "%%" pair is marked, then the text is cut at each "%";
//  - the text before the first "%" is copied, a marked piece gives "%" and its rest;
//  - once the values run out every piece is copied without its "%";
//  - otherwise a piece is flags, digits, a precision, size prefixes and a conversion
//    character; a piece that does not have that shape is copied as text and uses no
//    value, one that does formats "%" plus the whole piece with the next value.
VynString::VynString(const VynChar* fmt, unsigned n, ValPtr& values) {
    if (fmt == nullptr || fmt[0] == 0) return;
    // Never read beyond the values the vector really holds.
    const VynVector* vec = values.getVector();
    int32_t at = values.current();
    unsigned available = (vec == nullptr || at < 0 || static_cast<unsigned>(at) >= vec->size())
                             ? 0
                             : vec->size() - static_cast<unsigned>(at);
    if (n > available) n = available;
    constexpr VynChar kMark = 1;
    std::u16string text(fmt);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] == '%') text[++i] = kMark;
    }

    static constexpr std::u16string_view kFlags = u"+-0 #";
    static constexpr std::u16string_view kSizes = u"whlI2346FN";
    static constexpr std::u16string_view kConversions = u"diouxXfegEGcspCSaA\x01";
    auto in = [](std::u16string_view set, VynChar c) {
        return set.find(c) != std::u16string_view::npos;
    };
    auto isDigit = [](VynChar c) { return c >= '0' && c <= '9'; };

    std::u16string out;
    std::u16string conversion;
    size_t i = text.find(u'%');
    out.append(text, 0, i == std::u16string::npos ? text.size() : i);
    unsigned used = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '%')
            ++i;
        if (i >= text.size()) break;
        size_t end = text.find(u'%', i);
        if (end == std::u16string::npos) end = text.size();
        std::u16string_view piece(text.data() + i, end - i);
        i = end;

        if (piece[0] == kMark) {
            out.push_back('%');
            out.append(piece.substr(1));
            continue;
        }
        if (used >= n) {
            out.append(piece);
            continue;
        }
        // A plain "%s" of a string, the common case, prints the string's text.
        const VynValue& value = values[static_cast<int>(used)];
        if (piece[0] == u's' &&
            (value.getType() == VVT_STRING || value.getType() == VVT_STRINGREF) &&
            value.ptr() != nullptr) {
            const VynString* str = value.asString();
            out.append(str->c_str(), str->length());
            out.append(piece.substr(1));
            ++used;
            continue;
        }
        size_t k = 0;
        while (k < piece.size() && in(kFlags, piece[k]))
            ++k;
        while (k < piece.size() && isDigit(piece[k]))
            ++k;
        if (k < piece.size() && piece[k] == '.') {
            ++k;
            while (k < piece.size() && isDigit(piece[k]))
                ++k;
        }
        while (k < piece.size() && in(kSizes, piece[k]))
            ++k;
        if (k < piece.size() && !in(kConversions, piece[k])) {
            out.append(piece);
            continue;
        }
        conversion.assign(1, u'%');
        conversion.append(piece);
        vynFormatValue(out, conversion.data(), conversion.size(), value);
        ++used;
    }
    if (!out.empty()) _assign(out.data(), out.size());
}

VynString::~VynString() {
    _freeArray();
}

VynChar* VynString::_room(size_t n) {
    if (n < kInlineUnits) return _inline;
    return static_cast<VynChar*>(allocmem((n + 1) * sizeof(VynChar)));
}

VynChar* VynString::_fill(const VynChar* s, size_t n) {
    VynChar* a = _room(n);
    std::memcpy(a, s, n * sizeof(VynChar));
    a[n] = 0;
    return a;
}

void VynString::_freeArray() {
    if (_str != _inline) freemem(_str);
}

// --- access -------------------------------------------------------------------------

unsigned VynString::_measure() const {
    return static_cast<unsigned>(unitsOf(_str));
}

VynChar* VynString::writableData() {
    _length = kUnmeasured;
    return _str != nullptr ? _str : const_cast<VynChar*>(kEmpty);
}

const char* VynString::a_str() const {
    size_t n = length();
    if (n == 0) return "";
    size_t bytes = vynUtf8Length(_str, n);
    size_t need = bytes + 1 > 2 * n + 2 ? bytes + 1 : 2 * n + 2;
    if (need > gScratchSize) {
        gScratch = static_cast<char*>(reallocmem(gScratch, need));
        gScratchSize = need;
    }
    vynEncodeUtf8(gScratch, _str, n);
    gScratch[bytes] = 0;
    return gScratch;
}

// --- comparison ---------------------------------------------------------------------

int VynString::compare(const VynChar* s) const {
    const VynChar* a = c_str();
    const VynChar* b = s != nullptr ? s : kEmpty;
    if (a == b) return 0;
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
}

int VynString::icompare(const VynString& o) const {
    return vynCompareNoCase(c_str(), o.c_str());
}

int VynString::icompare(const VynChar* s) const {
    return vynCompareNoCase(c_str(), s);
}

// --- assignment ---------------------------------------------------------------------

void VynString::_adopt(VynChar* array, size_t n) {
    _freeArray();
    _str = array;
    _length = array != nullptr ? static_cast<uint32_t>(n) : 0;
}

void VynString::_assign(const VynChar* s, size_t n) {
    // The new array is filled before the old one goes, so s may point into this string.
    // A zero unit among the n ends the text there.
    size_t text = 0;
    while (text < n && s[text] != 0)
        ++text;
    _adopt(n != 0 ? newArray(s, n) : nullptr, text);
}

VynString& VynString::operator=(const VynString& o) {
    if (this != &o) _assign(o._str, o.length());
    return *this;
}

VynString& VynString::operator=(VynString&& o) noexcept {
    if (this != &o) {
        _freeArray();
        _str = o._str != o._inline
                   ? o._str
                   : static_cast<VynChar*>(std::memcpy(_inline, o._inline, sizeof(_inline)));
        _length = o._length;
        o._str = nullptr;
        o._length = 0;
    }
    return *this;
}

VynString& VynString::operator=(const VynChar* s) {
    if (s == nullptr) {
        clear();
        return *this;
    }
    if (_str != nullptr && compare(s) == 0) return *this;
    _assign(s, unitsOf(s));
    return *this;
}

// --- appending and inserting --------------------------------------------------------

void VynString::_insertUnits(size_t pos, const VynChar* s, size_t n) {
    size_t len = length();
    auto* a = static_cast<VynChar*>(allocmem((len + n + 1) * sizeof(VynChar)));
    if (pos != 0) std::memcpy(a, _str, pos * sizeof(VynChar));
    std::memcpy(a + pos, s, n * sizeof(VynChar));
    if (len > pos) std::memcpy(a + pos + n, _str + pos, (len - pos) * sizeof(VynChar));
    a[len + n] = 0;
    _adopt(a, len + n);
}

void VynString::append(const VynChar* s, size_t n) {
    if (n == 0) return;
    const size_t len = length();
    const size_t need = len + n + 1;
    // A string without text starts in its own inline array.
    if (_str == nullptr) _str = _inline;
    const size_t room = _str == _inline ? kInlineUnits : vynHeapBlockSize(_str) / sizeof(VynChar);
    if (need > room) {
        // Half as much again as needed: appending one piece at a time costs amortised
        // linear time, and the spare room never exceeds a third of the array.
        const size_t grown = need + need / 2;
        const size_t units = grown > need && grown <= kVynMaxStringLength + 1 ? grown : need;
        if (_str == _inline) {
            // The inline array stays where it is, so s stays valid even inside it.
            auto* a = static_cast<VynChar*>(allocmem(units * sizeof(VynChar)));
            std::memcpy(a, _str, len * sizeof(VynChar));
            _str = a;
        } else {
            // s may lie in the array that moves.
            const bool inside = s >= _str && s < _str + len;
            const size_t offset = inside ? static_cast<size_t>(s - _str) : 0;
            _str = static_cast<VynChar*>(reallocmem(_str, units * sizeof(VynChar)));
            if (inside) s = _str + offset;
        }
    }
    std::memmove(_str + len, s, n * sizeof(VynChar));
    _str[len + n] = 0;
    _length = static_cast<uint32_t>(len + n);
}

VynString& VynString::operator+=(const VynString& o) {
    append(o._str, o.length());
    return *this;
}

VynString& VynString::operator+=(const VynChar* s) {
    append(s, unitsOf(s));
    return *this;
}

VynString& VynString::operator+=(VynChar c) {
    // A zero unit cannot be part of the text.
    if (c != 0) append(&c, 1);
    return *this;
}

VynString VynString::operator+(const VynString& o) const {
    VynString r(*this);
    r += o;
    return r;
}

VynString VynString::operator+(const VynChar* s) const {
    VynString r(*this);
    r += s;
    return r;
}

VynString VynString::operator+(VynChar c) const {
    VynString r(*this);
    r += c;
    return r;
}

VynString operator+(const VynChar* a, const VynString& b) {
    VynString r(a);
    r += b;
    return r;
}

void VynString::insert(unsigned pos, const VynString& s) {
    size_t n = s.length();
    if (n == 0 || pos > length()) return;
    _insertUnits(pos, s._str, n);
}

void VynString::insert(unsigned pos, VynChar ch, unsigned count) {
    // A zero unit would cut the text at pos, losing its tail.
    if (count == 0 || ch == 0 || pos > length()) return;
    std::u16string units(count, ch);
    _insertUnits(pos, units.data(), count);
}

// --- erasing and extracting ---------------------------------------------------------

void VynString::erase(unsigned pos, int32_t count) {
    size_t len = length();
    if (count == 0 || len == 0 || pos >= len) return;
    size_t n = (count < 0 || static_cast<size_t>(count) > len - pos) ? len - pos
                                                                     : static_cast<size_t>(count);
    if (n == len) {
        clear();
        return;
    }
    auto* a = static_cast<VynChar*>(allocmem((len - n + 1) * sizeof(VynChar)));
    if (pos != 0) std::memcpy(a, _str, pos * sizeof(VynChar));
    std::memcpy(a + pos, _str + pos + n, (len - pos - n) * sizeof(VynChar));
    a[len - n] = 0;
    _adopt(a, len - n);
}

VynString VynString::substr(unsigned pos, int32_t count) const {
    size_t len = length();
    if (len == 0 || pos >= len || count == 0) return VynString();
    size_t n = (count < 0 || static_cast<size_t>(count) > len - pos) ? len - pos
                                                                     : static_cast<size_t>(count);
    return VynString(_str + pos, n);
}

// --- searching and replacing --------------------------------------------------------

int32_t VynString::_find(const VynChar* s, size_t n, unsigned from) const {
    size_t len = length();
    if (len == 0 || from >= len) return -1;
    if (n == 0) return static_cast<int32_t>(from);
    size_t at = UnitSearcher(s, n).find(_str, len, from);
    return at == kNotFound ? -1 : static_cast<int32_t>(at);
}

int32_t VynString::find(const VynString& s, unsigned from) const {
    return _find(s._str, s.length(), from);
}

int32_t VynString::find(const VynChar* s, unsigned from) const {
    return _find(s, unitsOf(s), from);
}

int32_t VynString::find(VynChar ch, unsigned from) const {
    // A zero unit is never inside the text.
    if (ch == 0) return -1;
    return _find(&ch, 1, from);
}

void VynString::replace(const VynString& what, const VynString& with) {
    size_t wn = what.length();
    size_t len = length();
    if (wn == 0 || len == 0) return;
    // Built in one pass; what and with may be this string, whose array lives until
    // the result is adopted.
    std::u16string_view self(_str, len);
    std::u16string_view replacement(with.c_str(), with.length());
    UnitSearcher searcher(what._str, wn);
    size_t at = searcher.find(_str, len, 0);
    if (at == kNotFound) return;
    std::u16string result;
    size_t from = 0;
    while (at != kNotFound) {
        result.append(self.substr(from, at - from));
        result.append(replacement);
        from = at + wn;
        at = from < len ? searcher.find(_str, len, from) : kNotFound;
    }
    result.append(self.substr(from));
    _assign(result.data(), result.size());
}

void VynString::replace(VynChar a, VynChar b) {
    // Neither a zero unit to look for nor one to write can be inside the text.
    if (_str == nullptr || a == 0 || b == 0) return;
    for (VynChar* p = _str; *p != 0; ++p)
        if (*p == a) *p = b;
}

unsigned VynString::split(VynVector& out, const VynString& delimiters, bool keepEmpty,
                          bool keepDelimiters, SplitProgress progress, void* context) const {
    size_t len = length();
    if (len == 0) return 0;
    // The pieces are read from a copy: out may hold this very string.
    std::u16string text(_str, len);
    std::u16string_view delims(delimiters.c_str(), delimiters.length());
    // A long set of delimiters is looked up in a bitmap, so the split stays linear.
    std::vector<uint64_t> set;
    if (delims.size() > 8) {
        set.assign(65536 / 64, 0);
        for (VynChar d : delims)
            set[d >> 6] |= uint64_t{1} << (d & 63);
    }
    // One delimiter, the common case, is a single compare.
    const bool single = delims.size() == 1;
    const VynChar only = single ? delims[0] : 0;
    auto isDelimiter = [&](VynChar c) {
        if (single) return c == only;
        if (!set.empty()) return (set[c >> 6] >> (c & 63) & 1) != 0;
        return delims.find(c) != std::u16string_view::npos;
    };
    // Room for every piece at once: each delimiter adds at most one piece, and one
    // more value when it is kept itself.
    size_t delimiterCount = 0;
    for (size_t i = 0; i < len; ++i)
        delimiterCount += isDelimiter(text[i]) ? 1 : 0;
    const size_t need = (keepDelimiters ? 2 : 1) * delimiterCount + 1;
    if (out.size() + need <= UINT32_MAX / 2 && out.capacity() < out.size() + need)
        out.setCapacity(static_cast<unsigned>(out.size() + need));
    unsigned count = 0;
    auto pushText = [&](size_t from, size_t n) {
        out.push_back(VynValue(new VynString(text.data() + from, n)));
        ++count;
    };
    size_t start = 0;
    constexpr size_t kStretch = size_t{1} << 16;
    for (size_t i = 0; i < len; ++i) {
        if (progress != nullptr && (i & (kStretch - 1)) == 0 && i != 0 && !progress(context))
            return count;
        if (!isDelimiter(text[i])) continue;
        if (i > start || keepEmpty) pushText(start, i - start);
        if (keepDelimiters) {
            out.push_back(VynValue(static_cast<int>(text[i])));
            ++count;
        }
        start = i + 1;
    }
    if (start < len || keepEmpty) pushText(start, len - start);
    return count;
}

// --- case ---------------------------------------------------------------------------

void VynString::upper() {
    if (_str == nullptr) return;
    for (VynChar* p = _str; *p != 0; ++p)
        *p = vynToUpper(*p);
}

void VynString::lower() {
    if (_str == nullptr) return;
    for (VynChar* p = _str; *p != 0; ++p)
        *p = vynToLower(*p);
}

VynString VynString::strupper(const VynChar* s) {
    VynString r(s);
    r.upper();
    return r;
}

VynString VynString::strlower(const VynChar* s) {
    VynString r(s);
    r.lower();
    return r;
}

// --- whole string -------------------------------------------------------------------

void VynString::clear() {
    _adopt(nullptr, 0);
}

VynString* VynString::clone() const {
    return new VynString(*this);
}

namespace {

// A new string with the decimal text of a magnitude, after a minus sign when negative.
VynString* newDecimal(uint64_t m, bool negative) {
    VynChar digits[24];
    constexpr size_t kEnd = sizeof(digits) / sizeof(digits[0]);
    size_t at = kEnd;
    do {
        digits[--at] = static_cast<VynChar>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (negative) digits[--at] = '-';
    return new VynString(digits + at, kEnd - at);
}

} // namespace

VynString* VynString::decimal(uint64_t v) {
    return newDecimal(v, false);
}

VynString* VynString::decimal(int64_t v) {
    // The magnitude of the most negative number does not fit in its own type.
    return v >= 0 ? newDecimal(static_cast<uint64_t>(v), false)
                  : newDecimal(0 - static_cast<uint64_t>(v), true);
}

VynString VynString::format(const VynChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VynString r = formatV(fmt, args);
    va_end(args);
    return r;
}

VynString VynString::formatV(const VynChar* fmt, va_list args) {
    std::u16string out;
    if (vynFormatV(out, fmt, args) <= 0) return VynString();
    return VynString(out.data(), out.size());
}
