// VynRegEx: the public object over the compiled program. It keeps the subject of the
// last operation, the position behind the last match and the search range, and turns
// matches into strings, position pairs, group dictionaries and replacements.

#include "vyn/library/regex.h"

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

namespace {

bool isAsciiDigit(VynChar c) {
    return c >= '0' && c <= '9';
}

VynValue stringValue(const VynChar* s, int64_t n) {
    return VynValue(new VynString(s, static_cast<size_t>(n)));
}

} // namespace

// Where an expansion goes: the output itself, or just its length.
class VynRegExOutput {
  public:
    explicit VynRegExOutput(VynRegExArray<VynChar>* chars) : _chars(chars) {}
    size_t size() const { return _size; }
    // False, with nothing appended, when the result would pass the longest string.
    bool append(const VynChar* p, size_t n) {
        if (n > kVynMaxStringLength - _size) return false;
        if (_chars != nullptr) _chars->append(p, n);
        _size += n;
        return true;
    }
    // Appends the first n units of the output itself.
    bool appendOwnPrefix(size_t n) {
        if (n > kVynMaxStringLength - _size) return false;
        if (_chars != nullptr) {
            // Room first: appending from its own storage must not read moved memory.
            _chars->reserve(_size + n > 2 * _size ? _size + n : 2 * _size);
            _chars->append(_chars->data(), n);
        }
        _size += n;
        return true;
    }

  private:
    VynRegExArray<VynChar>* _chars;
    size_t _size = 0;
};

// A replacement string, split once into pieces before any match is replaced.
//   $$ -> "$"    $& and $0 -> the match    $` -> the output built so far
//   $' -> the text behind the match        $n -> group n (see the constructor)
// "$`" inserts what the output holds before this match: the text before the first
// match and, under the global flag, the earlier replacements too, so the result can
// double with every match; the longest string bounds it.
// Any other "$x" and a final "$" stay as they are.
class VynRegExReplacement {
  public:
    VynRegExReplacement(const VynString& replacement, unsigned groupCount);

    bool usesGroups() const { return _usesGroups; }
    bool usesOutput() const { return _usesOutput; }
    // Appends the expansion for the match [matchStart, matchEnd) of text; groups holds
    // the reported span of each group (start -1 when unset). False when the output
    // would grow past the longest string.
    bool expand(VynRegExOutput& out, const VynChar* text, int64_t textLength, int64_t matchStart,
                int64_t matchEnd, const VynRegExArray<VynRegExCapture>& groups) const;

  private:
    enum class Kind : uint8_t { Literal, Match, Before, After, Group };
    struct Piece {
        Kind kind;
        unsigned group;
        // Literal text (for a group: the digits that follow it) in _chars.
        size_t offset;
        size_t length;
    };

    void add(Kind kind, size_t offset, size_t length, unsigned group = 0) {
        _pieces.push_back(Piece{kind, group, offset, length});
    }

    VynRegExArray<VynChar> _chars;
    VynRegExArray<Piece> _pieces;
    bool _usesGroups = false;
    bool _usesOutput = false;
};

VynRegExReplacement::VynRegExReplacement(const VynString& replacement, unsigned groupCount) {
    const size_t n = replacement.length();
    _chars.append(replacement.c_str(), n);
    const VynChar* r = _chars.data();
    size_t literal = 0; // start of the pending literal run
    auto flush = [&](size_t end) {
        if (end > literal) add(Kind::Literal, literal, end - literal);
    };
    size_t i = 0;
    while (i < n) {
        if (r[i] != '$' || i + 1 == n) {
            ++i;
            continue;
        }
        const VynChar c = r[i + 1];
        if (c == '$' || c == '&' || c == '0' || c == '`' || c == '\'') {
            flush(i);
            if (c == '$')
                add(Kind::Literal, i, 1);
            else if (c == '`') {
                add(Kind::Before, 0, 0);
                _usesOutput = true;
            } else if (c == '\'')
                add(Kind::After, 0, 0);
            else
                add(Kind::Match, 0, 0);
            i += 2;
            literal = i;
        } else if (c >= '1' && c <= '9') {
            flush(i);
            size_t digits = i + 1;
            size_t end = digits;
            while (end < n && isAsciiDigit(r[end]))
                ++end;
            // The longest leading number that names a group wins; the digits split
            // off behind it are literal text. A single digit naming no group is dropped.
            size_t k = end - digits;
            for (; k >= 1; --k) {
                if (k <= 9) {
                    unsigned value = 0;
                    for (size_t d = 0; d < k; ++d)
                        value = value * 10 + static_cast<unsigned>(r[digits + d] - '0');
                    if (value < groupCount) {
                        add(Kind::Group, digits + k, end - digits - k, value);
                        _usesGroups = true;
                        break;
                    }
                }
                if (k == 1) add(Kind::Literal, digits + 1, end - digits - 1);
            }
            i = end;
            literal = i;
        } else {
            i += 2; // "$x" stays as it is
        }
    }
    flush(n);
}

bool VynRegExReplacement::expand(VynRegExOutput& out, const VynChar* text, int64_t textLength,
                                 int64_t matchStart, int64_t matchEnd,
                                 const VynRegExArray<VynRegExCapture>& groups) const {
    const size_t before = out.size();
    for (size_t i = 0; i < _pieces.size(); ++i) {
        const Piece& p = _pieces[i];
        bool ok = true;
        switch (p.kind) {
        case Kind::Literal:
            ok = out.append(_chars.data() + p.offset, p.length);
            break;
        case Kind::Match:
            ok = out.append(text + matchStart, static_cast<size_t>(matchEnd - matchStart));
            break;
        case Kind::Before:
            ok = out.appendOwnPrefix(before);
            break;
        case Kind::After:
            if (matchEnd < textLength)
                ok = out.append(text + matchEnd, static_cast<size_t>(textLength - matchEnd));
            break;
        case Kind::Group: {
            const VynRegExCapture& g = groups[p.group];
            if (g.start >= 0) ok = out.append(text + g.start, static_cast<size_t>(g.length));
            ok = ok && out.append(_chars.data() + p.offset, p.length);
            break;
        }
        }
        if (!ok) return false;
    }
    return true;
}

VynRegEx::VynRegEx() = default;

VynRegEx::VynRegEx(const VynRegEx& o) : _pattern(o._pattern), _flags(o._flags) {
    if (!_pattern.empty()) compilePattern();
}

VynRegEx& VynRegEx::operator=(const VynRegEx& o) {
    if (this == &o) return *this;
    _text.clear();
    _textLength = 0;
    _position = 0;
    _window = -1;
    _rangeStart = 0;
    _emptyMatch = false;
    _flags = o._flags;
    if (_pattern != o._pattern) {
        _pattern = o._pattern;
        dropProgram();
        _error.clear();
        if (!_pattern.empty()) compilePattern();
    } else if (_program != nullptr) {
        _program->setFlags(_flags);
        _program->clearCaptures();
    }
    return *this;
}

VynRegEx::~VynRegEx() {
    dropProgram();
}

void VynRegEx::dropProgram() {
    delete _program;
    _program = nullptr;
}

bool VynRegEx::compilePattern() {
    VynRegExError error = VynRegExError::None;
    _program = VynRegExProgram::compile(_pattern.c_str(), _pattern.length(), _flags, error);
    if (_program == nullptr) {
        _error = vynRegExErrorMessage(error);
        return false;
    }
    _program->setSubject(_text.c_str(), _textLength);
    return true;
}

bool VynRegEx::compile(const VynString& pattern, unsigned flags) {
    _flags = flags;
    _position = 0;
    _window = -1;
    _rangeStart = 0;
    _emptyMatch = false;
    _text.clear();
    _textLength = 0;
    _error.clear();
    _pattern = pattern;
    dropProgram();
    return compilePattern();
}

bool VynRegEx::setFlags(unsigned flags) {
    if (_program == nullptr) return false;
    _flags = flags;
    _program->setFlags(flags);
    return true;
}

void VynRegEx::takeText(const VynString& text) {
    _text = text;
    _textLength = _text.length();
    _emptyMatch = false;
    if (_program != nullptr) {
        _program->setSubject(_text.c_str(), _textLength);
        _program->clearCaptures();
    }
}

void VynRegEx::setText(const VynString& text) {
    takeText(text);
    _position = 0;
    _window = -1;
    _rangeStart = 0;
}

void VynRegEx::setPosition(uint32_t position) {
    _position = position;
    _rangeStart = position;
    _emptyMatch = false;
}

void VynRegEx::setWindow(int32_t window) {
    _window = window;
    _rangeStart = _position;
    _emptyMatch = false;
}

bool VynRegEx::searchRange(int64_t from, int64_t to, int64_t& matchStart, int64_t& matchEnd) {
    if (!_program->search(from, to, matchStart, matchEnd)) return false;
    _emptyMatch = matchEnd == matchStart;
    return true;
}

bool VynRegEx::match(const VynString& text) {
    if (_program == nullptr) return false;
    takeText(text);
    const int64_t length = _textLength;
    _position = static_cast<uint32_t>(length);
    _window = static_cast<int32_t>(length);
    _rangeStart = 0;
    // An empty text is still tried once, so a pattern that matches nothing matches it.
    int64_t end = _program->matchAt(0, length, 0);
    if (end < 0) return false;
    _emptyMatch = end == 0;
    return true;
}

bool VynRegEx::search(const VynString& text, unsigned start, int32_t len) {
    if (_program == nullptr) return false;
    takeText(text);
    const int64_t length = _textLength;
    _position = start;
    _rangeStart = start;
    if (start >= length) {
        _window = -1;
        return false;
    }
    const int64_t rest = length - start;
    const int64_t range = len >= 0 && len <= rest ? len : rest;
    _window = static_cast<int32_t>(range);
    int64_t matchStart = 0;
    int64_t matchEnd = 0;
    if (!searchRange(start, start + range, matchStart, matchEnd)) return false;
    _position = static_cast<uint32_t>(matchEnd);
    return true;
}

bool VynRegEx::next() {
    if (_program == nullptr || _window < 0) return false;
    const int64_t length = _textLength;
    int64_t end = static_cast<int64_t>(_rangeStart) + _window;
    if (end > length) end = length;
    if (_position >= end) return false;
    const int64_t from = static_cast<int64_t>(_position) + (_emptyMatch ? 1 : 0);
    int64_t matchStart = 0;
    int64_t matchEnd = 0;
    if (!searchRange(from, end, matchStart, matchEnd)) return false;
    _position = static_cast<uint32_t>(matchEnd);
    return true;
}

// Runs the search over text from start for len characters (the rest when negative or
// too long), once, or for every match with the global flag, calling onMatch(start, end)
// for each; the position ends behind the last match. Returns the number of matches.
template <typename OnMatch>
unsigned VynRegEx::eachMatch(const VynString& text, unsigned start, int32_t len, OnMatch onMatch) {
    if (_program == nullptr) return 0;
    takeText(text);
    const int64_t length = _textLength;
    _position = start;
    _rangeStart = start;
    if (start >= length) {
        _window = -1;
        return 0;
    }
    const int64_t rest = length - start;
    const int64_t range = len >= 0 && len <= rest ? len : rest;
    _window = static_cast<int32_t>(range);
    const int64_t end = start + range;
    unsigned count = 0;
    int64_t from = start;
    int64_t matchStart = 0;
    int64_t matchEnd = 0;
    while (searchRange(from, end, matchStart, matchEnd)) {
        onMatch(matchStart, matchEnd);
        ++count;
        _position = static_cast<uint32_t>(matchEnd);
        if ((_flags & kVynRegExGlobal) == 0) break;
        from = matchEnd == matchStart ? matchEnd + 1 : matchEnd;
    }
    return count;
}

unsigned VynRegEx::getMatches(const VynString& text, VynVector& out, unsigned start, int32_t len) {
    return eachMatch(text, start, len, [&](int64_t matchStart, int64_t matchEnd) {
        out.push_back(stringValue(_text.c_str() + matchStart, matchEnd - matchStart));
    });
}

unsigned VynRegEx::getMatchPositions(const VynString& text, VynVector& out, unsigned start,
                                     int32_t len) {
    return eachMatch(text, start, len, [&](int64_t matchStart, int64_t matchEnd) {
        auto* pair = new VynVector();
        pair->push_back(VynValue(static_cast<unsigned>(matchStart - start)));
        pair->push_back(VynValue(static_cast<unsigned>(matchEnd - matchStart)));
        out.push_back(VynValue(pair));
    });
}

// A capture counts as set only when it starts at or behind the start of the last
// group reported as set (the text start for group 0): a capture left over from an
// earlier attempt, or reset by a failed group, starts before.
static void reportedGroups(const VynRegExProgram& program, int64_t textLength,
                           VynRegExArray<VynRegExCapture>& out) {
    out.clear();
    int64_t lastStart = 0;
    for (unsigned g = 0; g < program.groupCount(); ++g) {
        VynRegExCapture c = program.capture(g);
        if (c.start < lastStart || c.start > textLength) {
            out.push_back(VynRegExCapture{-1, 0});
            continue;
        }
        if (c.length < 0) c.length = 0;
        if (c.length > textLength - c.start) c.length = textLength - c.start;
        out.push_back(c);
        lastStart = c.start;
    }
}

unsigned VynRegEx::getSubExpressions(VynVector& out) {
    if (_program == nullptr) return 0;
    VynRegExArray<VynRegExCapture> groups;
    reportedGroups(*_program, _textLength, groups);
    for (size_t g = 0; g < groups.size(); ++g) {
        auto* dict = new VynDictionary();
        const VynRegExCapture& c = groups[g];
        if (c.start >= 0) {
            (*dict)[u"text"]->setValue(stringValue(_text.c_str() + c.start, c.length));
            (*dict)[u"pos"]->setValue(VynValue(static_cast<int>(c.start)));
        } else {
            (*dict)[u"text"]->setValue(VynValue(new VynString()));
            (*dict)[u"pos"]->setValue(VynValue(-1));
        }
        out.push_back(VynValue(dict));
    }
    return _program->groupCount();
}

unsigned VynRegEx::getSubExpressions(const VynString& text, VynVector& out, unsigned start,
                                     int32_t len) {
    if (_program == nullptr) return 0;
    unsigned count = 0;
    for (bool found = search(text, start, len); found; found = next()) {
        auto* groups = new VynVector();
        getSubExpressions(*groups);
        out.push_back(VynValue(groups));
        ++count;
    }
    return count;
}

VynString VynRegEx::replace(const VynString& text, const VynString& replacement) {
    VynString copy(text);
    strReplace(copy, replacement);
    return copy;
}

unsigned VynRegEx::strReplace(VynString& text, const VynString& replacement) {
    _resultTooLong = false;
    if (_program == nullptr) return 0;
    // The replacement is read before text can change (they may be one string).
    VynRegExReplacement expansion(replacement, _program->groupCount());
    takeText(text);
    VynRegExArray<VynChar> chars;
    unsigned count = 0;
    // Output that doubles with every match is measured first, so that a result too
    // long is refused before any of it is built.
    if (expansion.usesOutput()) {
        VynRegExOutput measure(nullptr);
        if (!replaceInto(measure, expansion, count)) {
            _resultTooLong = true;
            return 0;
        }
    }
    VynRegExOutput out(&chars);
    if (!replaceInto(out, expansion, count)) {
        _resultTooLong = true;
        return 0;
    }
    if (count == 0) return 0;
    text = VynString(chars.data(), chars.size());
    return count;
}

bool VynRegEx::replaceInto(VynRegExOutput& out, const VynRegExReplacement& expansion,
                           unsigned& count) {
    const VynChar* subject = _text.c_str();
    const int64_t length = _textLength;
    _position = 0;
    _rangeStart = 0;
    _window = static_cast<int32_t>(length);
    VynRegExArray<VynRegExCapture> groups;
    count = 0;
    int64_t copied = 0; // the subject is in out up to here
    int64_t from = 0;
    int64_t matchStart = 0;
    int64_t matchEnd = 0;
    while (searchRange(from, length, matchStart, matchEnd)) {
        if (!out.append(subject + copied, static_cast<size_t>(matchStart - copied))) return false;
        if (expansion.usesGroups()) reportedGroups(*_program, length, groups);
        if (!expansion.expand(out, subject, length, matchStart, matchEnd, groups)) return false;
        ++count;
        copied = matchEnd;
        if ((_flags & kVynRegExGlobal) == 0) break;
        _position = static_cast<uint32_t>(matchEnd);
        from = matchEnd;
        if (matchEnd == matchStart) {
            // An empty match: its character is copied and the search moves past it.
            if (matchEnd < length && !out.append(subject + matchEnd, 1)) return false;
            copied = from = matchEnd + 1;
        }
    }
    if (count != 0 && copied < length)
        return out.append(subject + copied, static_cast<size_t>(length - copied));
    return true;
}
