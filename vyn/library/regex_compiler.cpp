// The pattern compiler: recursive descent over the pattern's characters, building
// the node array of a VynRegExProgram.
//
// Grammar (the dialect is small and exact):
//   alternative := ["^"] sequence ["|" alternative]
//   sequence    := atom [quantifier] [sequence]      (ends at "|", ")", "*", "+" or the end)
//   atom        := "$" | "(" ["?:"] alternative ")" | "." | "[" class "]" | escape | character
//   quantifier  := "*" | "+" | "?" | "{" m "}" | "{" m "," [n] "}"
//
// A parse function returns the index of the node it built, or kFailed after storing
// the error. The nodes live in the program's array, which the caller frees with the
// program when compiling fails, so an error exit releases everything built so far.

#include <memory>

#include "vyn/library/regex_program.h"
#include "vyn/platform/text.h"

namespace {

constexpr int32_t kFailed = -2;

bool isAsciiDigit(VynChar c) {
    return c >= '0' && c <= '9';
}

// The escapes \f \n \r \t \v stand for control characters; 0 for any other letter.
VynChar controlEscape(VynChar c) {
    switch (c) {
    case 'f':
        return 12;
    case 'n':
        return 10;
    case 'r':
        return 13;
    case 't':
        return 9;
    case 'v':
        return 11;
    default:
        return 0;
    }
}

bool isClassEscapeLetter(VynChar c) {
    switch (c) {
    case 'a':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
    case 'u':
    case 'w':
    case 'x':
    case 'A':
    case 'C':
    case 'D':
    case 'P':
    case 'S':
    case 'W':
    case 'X':
        return true;
    default:
        return false;
    }
}

} // namespace

class VynRegExCompiler {
  public:
    VynRegExCompiler(VynRegExProgram& program, const VynChar* pattern, size_t length)
        : _program(program), _pattern(pattern), _length(length) {}

    bool run();
    VynRegExError error() const { return _error; }

  private:
    bool atEnd() const { return _pos >= _length; }
    VynChar peek() const { return _pattern[_pos]; }
    bool next(VynChar c) const { return !atEnd() && peek() == c; }
    int32_t fail(VynRegExError e) {
        if (_error == VynRegExError::None) _error = e;
        return kFailed;
    }
    bool refuse(VynRegExError e) {
        fail(e);
        return false;
    }
    VynRegExNode& node(int32_t i) { return _program._nodes[static_cast<size_t>(i)]; }
    int32_t newNode(int32_t kind) { return _program.newNode(kind); }

    int32_t parseAlternative();
    int32_t parseSequence();
    int32_t parseAtom();
    int32_t parseGroup();
    int32_t parseClass();
    int32_t parseEscape(bool inClass);
    bool parseQuantifier(uint32_t& min, uint32_t& max);
    bool parseNumber(uint32_t& value);
    bool parseRangeHigh(VynChar& high);

    VynRegExProgram& _program;
    const VynChar* _pattern;
    size_t _length;
    size_t _pos = 0;
    int _nesting = 0;
    uint32_t _groupCount = 1;
    VynRegExError _error = VynRegExError::None;
};

int32_t VynRegExProgram::newNode(int32_t kind) {
    _nodes.push_back(VynRegExNode{kind, -1, -1, -1});
    return static_cast<int32_t>(_nodes.size() - 1);
}

VynRegExProgram* VynRegExProgram::compile(const VynChar* pattern, size_t length, uint32_t flags,
                                          VynRegExError& error) {
    std::unique_ptr<VynRegExProgram> program(new VynRegExProgram());
    program->_flags = flags;
    VynRegExCompiler compiler(*program, pattern, length);
    if (!compiler.run()) {
        error = compiler.error();
        return nullptr;
    }
    error = VynRegExError::None;
    return program.release();
}

bool VynRegExCompiler::run() {
    _program._nodes.reserve(_length == 0 ? 1 : 2 * _length);
    int32_t root = newNode(VRX_GROUP);
    node(root).b = 0;
    int32_t contents = parseAlternative();
    if (contents == kFailed) return false;
    if (!atEnd()) return refuse(VynRegExError::UnexpectedCharacter);
    node(root).a = contents;
    _program._root = root;
    _program._captures.assign(_groupCount, VynRegExCapture{-1, 0});
    return true;
}

// alternative := ["^"] sequence ["|" alternative]
// The chain a|b|c nests to the right; it is built in a loop so that a long list of
// alternatives costs no stack.
int32_t VynRegExCompiler::parseAlternative() {
    int32_t result = -1;
    int32_t open = -1; // the alternation node whose right alternative comes next
    for (;;) {
        int32_t first;
        if (next('^')) {
            ++_pos;
            first = newNode(VRX_START);
            int32_t sequence = parseSequence();
            if (sequence == kFailed) return kFailed;
            node(first).next = sequence;
        } else {
            first = parseSequence();
            if (first == kFailed) return kFailed;
        }
        int32_t piece = first;
        bool more = next('|');
        if (more) {
            ++_pos;
            piece = newNode(VRX_ALTERNATION);
            node(piece).a = first;
        }
        if (open == -1)
            result = piece;
        else
            node(open).b = piece;
        if (!more) return result;
        open = piece;
    }
}

// sequence := atom [quantifier] [sequence]
int32_t VynRegExCompiler::parseSequence() {
    int32_t first = -1;
    int32_t last = -1;
    for (;;) {
        int32_t atom = parseAtom();
        if (atom == kFailed) return kFailed;
        if (!atEnd() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
            uint32_t min = 0;
            uint32_t max = 0;
            if (!parseQuantifier(min, max)) return kFailed;
            int32_t repeat = newNode(VRX_REPEAT);
            node(repeat).a = atom;
            node(repeat).b = static_cast<int32_t>(((min & 0xFFFFu) << 16) | (max & 0xFFFFu));
            atom = repeat;
        }
        if (first == -1)
            first = atom;
        else
            node(last).next = atom;
        last = atom;
        // A second quantifier ends the sequence; the caller then rejects it.
        if (atEnd() || peek() == '|' || peek() == ')' || peek() == '*' || peek() == '+')
            return first;
    }
}

// atom := "$" | group | "." | class | escape | character
int32_t VynRegExCompiler::parseAtom() {
    if (atEnd()) return fail(VynRegExError::CharacterExpected);
    VynChar c = peek();
    switch (c) {
    case '$':
        ++_pos;
        return newNode(VRX_END);
    case '(':
        return parseGroup();
    case '.':
        ++_pos;
        return newNode(VRX_ANY);
    case '[':
        return parseClass();
    case '\\':
        return parseEscape(false);
    default:
        ++_pos;
        return newNode(c);
    }
}

// group := "(" ["?:"] alternative ")"
int32_t VynRegExCompiler::parseGroup() {
    ++_pos;
    if (++_nesting > kVynRegExMaxNesting) return fail(VynRegExError::TooDeeplyNested);
    bool capturing = true;
    if (next('?')) {
        ++_pos;
        if (!next(':')) return fail(VynRegExError::ExpectedParen);
        ++_pos;
        capturing = false;
    }
    int32_t group = newNode(capturing ? VRX_GROUP : VRX_NCGROUP);
    if (capturing) node(group).b = static_cast<int32_t>(_groupCount++);
    int32_t contents = parseAlternative();
    if (contents == kFailed) return kFailed;
    if (!next(')')) return fail(VynRegExError::ExpectedParen);
    ++_pos;
    node(group).a = contents;
    --_nesting;
    return group;
}

// class := "[" ["^"] member {member} "]",  member := single | single "-" high
int32_t VynRegExCompiler::parseClass() {
    ++_pos;
    int32_t kind = VRX_CLASS;
    if (next('^')) {
        ++_pos;
        kind = VRX_NCLASS;
    }
    if (next(']')) return fail(VynRegExError::EmptyClass);
    int32_t cls = newNode(kind);
    int32_t last = -1;
    for (;;) {
        if (atEnd()) return fail(VynRegExError::CharacterExpected);
        if (peek() == ']') {
            ++_pos;
            return cls;
        }
        int32_t member;
        if (peek() == '\\') {
            member = parseEscape(true);
            if (member == kFailed) return kFailed;
        } else {
            member = newNode(peek());
            ++_pos;
        }
        if (last == -1)
            node(cls).a = member;
        else
            node(last).next = member;
        last = member;
        // A "-" behind a single member makes it the low bound of a range; a "-" with
        // no member before it was read above as a literal member.
        if (next('-')) {
            ++_pos;
            if (node(member).kind == VRX_ESCAPE) return fail(VynRegExError::ClassInRange);
            VynChar high = 0;
            if (!parseRangeHigh(high)) return kFailed;
            int32_t low = node(member).kind;
            if (low > high) return fail(VynRegExError::InvalidRange);
            node(member).kind = VRX_RANGE;
            node(member).a = low;
            node(member).b = high;
        }
    }
}

// The high bound of a range: one printable character, or an escaped one.
bool VynRegExCompiler::parseRangeHigh(VynChar& high) {
    if (atEnd()) return refuse(VynRegExError::LetterExpected);
    VynChar c = peek();
    ++_pos;
    if (c == '\\') {
        if (atEnd()) return refuse(VynRegExError::LetterExpected);
        c = peek();
        ++_pos;
        VynChar control = controlEscape(c);
        high = control != 0 ? control : c;
        return true;
    }
    if (!vynIsPrint(c)) return refuse(VynRegExError::LetterExpected);
    high = c;
    return true;
}

// escape := "\" character; inside a class \b and \B are the plain letters.
int32_t VynRegExCompiler::parseEscape(bool inClass) {
    ++_pos;
    if (atEnd()) return fail(VynRegExError::CharacterExpected);
    VynChar c = peek();
    ++_pos;
    if (isClassEscapeLetter(c)) {
        int32_t escape = newNode(VRX_ESCAPE);
        node(escape).a = c;
        return escape;
    }
    if ((c == 'b' || c == 'B') && !inClass) {
        int32_t boundary = newNode(VRX_BOUNDARY);
        node(boundary).a = c;
        return boundary;
    }
    VynChar control = controlEscape(c);
    return newNode(control != 0 ? control : c);
}

// quantifier := "*" | "+" | "?" | "{" m "}" | "{" m "," [n] "}"
bool VynRegExCompiler::parseQuantifier(uint32_t& min, uint32_t& max) {
    VynChar c = peek();
    ++_pos;
    switch (c) {
    case '*':
        min = 0;
        max = kVynRegExUnbounded;
        return true;
    case '+':
        min = 1;
        max = kVynRegExUnbounded;
        return true;
    case '?':
        min = 0;
        max = 1;
        return true;
    default:
        break;
    }
    if (!parseNumber(min)) return false;
    if (next('}')) {
        ++_pos;
        max = min;
        return true;
    }
    if (!next(',')) return refuse(VynRegExError::CommaOrBraceExpected);
    ++_pos;
    max = kVynRegExUnbounded;
    if (!atEnd() && isAsciiDigit(peek()) && !parseNumber(max)) return false;
    if (!next('}')) return refuse(VynRegExError::ExpectedParen);
    ++_pos;
    return true;
}

// At most seven decimal digits; the value keeps its low 16 bits.
bool VynRegExCompiler::parseNumber(uint32_t& value) {
    if (atEnd() || !isAsciiDigit(peek())) return refuse(VynRegExError::NumberExpected);
    uint32_t v = 0;
    int digits = 0;
    while (!atEnd() && isAsciiDigit(peek())) {
        if (++digits > 7) return refuse(VynRegExError::NumericOverflow);
        v = v * 10 + static_cast<uint32_t>(peek() - '0');
        ++_pos;
    }
    value = v & 0xFFFFu;
    return true;
}

const VynChar* vynRegExErrorMessage(VynRegExError error) {
    switch (error) {
    case VynRegExError::None:
        return u"";
    case VynRegExError::ExpectedParen:
        return u"expected paren";
    case VynRegExError::LetterExpected:
        return u"letter expected";
    case VynRegExError::CharacterExpected:
        return u"character expected";
    case VynRegExError::EmptyClass:
        return u"empty class";
    case VynRegExError::InvalidRange:
        return u"invalid range";
    case VynRegExError::ClassInRange:
        return u"cannot use character classes in ranges";
    case VynRegExError::NumericOverflow:
        return u"overflow in numeric constant";
    case VynRegExError::NumberExpected:
        return u"number expected";
    case VynRegExError::CommaOrBraceExpected:
        return u", or } expected";
    case VynRegExError::UnexpectedCharacter:
        return u"unexpected character";
    case VynRegExError::TooDeeplyNested:
        return u"groups nested too deeply";
    }
    return u"";
}
