// The node matcher and the search over start positions.
//
// matchNode(n, pos, follower) matches the one node n at pos and returns the position
// behind it, or -1. Groups and alternations walk their sequences in loops; a
// repetition tests its follower after every iteration and stops at the first count
// within its bounds after which the follower matches. Nothing is ever given back, so
// one attempt costs at most the follower tests beyond a plain scan.

#include <algorithm>

#include "vyn/library/regex_program.h"
#include "vyn/platform/text.h"

namespace {

// Classes of the ASCII characters, the same as the "C" locale's, kept in a table
// because the escapes are tested once per character of the subject. Characters from
// 128 up go to the platform's Unicode-aware classification.
enum : uint16_t {
    kAlpha = 1,
    kDigit = 2,
    kSpace = 4,
    kUpper = 8,
    kLower = 16,
    kPunct = 32,
    kCntrl = 64,
    kXDigit = 128,
};

constexpr uint16_t asciiClasses(unsigned c) {
    uint16_t bits = 0;
    if (c >= 'A' && c <= 'Z') bits |= kAlpha | kUpper;
    if (c >= 'a' && c <= 'z') bits |= kAlpha | kLower;
    if (c >= '0' && c <= '9') bits |= kDigit | kXDigit;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kXDigit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kSpace;
    if (c < 0x20 || c == 0x7F) bits |= kCntrl;
    if (c > 0x20 && c < 0x7F && (bits & (kAlpha | kDigit)) == 0) bits |= kPunct;
    return bits;
}

struct AsciiTable {
    uint16_t bits[128];
    constexpr AsciiTable() : bits() {
        for (unsigned c = 0; c < 128; ++c)
            bits[c] = asciiClasses(c);
    }
};
constexpr AsciiTable kAscii;

// The class escapes: a lower-case letter tests its class, the capital negates it.
bool escapeMatches(int32_t letter, VynChar c) {
    bool member;
    if (c < 128) {
        const uint16_t bits = kAscii.bits[c];
        switch (letter | 0x20) {
        case 'a':
            member = (bits & kAlpha) != 0;
            break;
        case 'c':
            member = (bits & kCntrl) != 0;
            break;
        case 'd':
            member = (bits & kDigit) != 0;
            break;
        case 'l':
            member = (bits & kLower) != 0;
            break;
        case 'p':
            member = (bits & kPunct) != 0;
            break;
        case 's':
            member = (bits & kSpace) != 0;
            break;
        case 'u':
            member = (bits & kUpper) != 0;
            break;
        case 'w':
            member = (bits & (kAlpha | kDigit)) != 0 || c == '_';
            break;
        case 'x':
            member = (bits & kXDigit) != 0;
            break;
        default:
            return false;
        }
    } else {
        switch (letter | 0x20) {
        case 'a':
            member = vynIsAlpha(c);
            break;
        case 'c':
            member = vynIsCntrl(c);
            break;
        case 'd':
            member = vynIsDigit(c);
            break;
        case 'l':
            member = vynIsLower(c);
            break;
        case 'p':
            member = vynIsPunct(c);
            break;
        case 's':
            member = vynIsSpace(c);
            break;
        case 'u':
            member = vynIsUpper(c);
            break;
        case 'w':
            member = vynIsAlnum(c) || c == '_';
            break;
        case 'x':
            member = vynIsXDigit(c);
            break;
        default:
            return false;
        }
    }
    return (letter >= 'A' && letter <= 'Z') ? !member : member;
}

bool isSpace(VynChar c) {
    return c < 128 ? (kAscii.bits[c] & kSpace) != 0 : vynIsSpace(c);
}
bool isAlpha(VynChar c) {
    return c < 128 ? (kAscii.bits[c] & kAlpha) != 0 : vynIsAlpha(c);
}
VynChar toLower(VynChar c) {
    if (c < 128) return (kAscii.bits[c] & kUpper) != 0 ? static_cast<VynChar>(c + 0x20) : c;
    return vynToLower(c);
}

uint32_t repeatMin(int32_t b) {
    return static_cast<uint32_t>(b) >> 16;
}
uint32_t repeatMax(int32_t b) {
    return static_cast<uint32_t>(b) & 0xFFFFu;
}

void sortUnique(VynRegExArray<VynChar>& a) {
    std::sort(a.data(), a.data() + a.size());
    size_t n = static_cast<size_t>(std::unique(a.data(), a.data() + a.size()) - a.data());
    a.truncate(n);
}

bool contains(const VynRegExArray<VynChar>& a, VynChar c) {
    return std::binary_search(a.data(), a.data() + a.size(), c);
}

} // namespace

void VynRegExProgram::setSubject(const VynChar* text, size_t length) {
    _text = text;
    _textLength = static_cast<int64_t>(length);
}

void VynRegExProgram::clearCaptures() {
    for (size_t g = 0; g < _captures.size(); ++g)
        _captures[g] = VynRegExCapture{-1, 0};
}

int64_t VynRegExProgram::attempt(int64_t pos) {
    _cursor = 0;
    _depth = 0;
    return matchNode(_root, pos, -1);
}

int64_t VynRegExProgram::matchAt(int64_t start, int64_t end, int64_t pos) {
    _start = start;
    _end = end;
    _tooDeep = false;
    return attempt(pos);
}

bool VynRegExProgram::search(int64_t from, int64_t to, int64_t& matchStart, int64_t& matchEnd) {
    if (from >= to) return false;
    _start = from;
    _end = to;
    _tooDeep = false;
    bool filter = false;
    if (_prefilterEnabled) {
        if (_prefilter == Prefilter::Unknown || _prefilterFlags != (_flags & kVynRegExIgnoreCase))
            analysePrefilter();
        filter = _prefilter != Prefilter::Off;
    }
    for (int64_t p = from; p < to; ++p) {
        if (filter && !canStartAt(_text[p])) {
            // No match can begin anywhere in p..q-1. Their attempts would all take the
            // same path and fail at their first character; leave the captures as the
            // last of them would have left them (replaying it is the safe way: should
            // it ever match, that match is reported).
            int64_t q = p + 1;
            while (q < to && !canStartAt(_text[q]))
                ++q;
            if (_prefilter == Prefilter::Replay) {
                int64_t end = attempt(q - 1);
                if (end >= 0) {
                    matchStart = q - 1;
                    matchEnd = end;
                    return true;
                }
                if (_tooDeep) return false;
            } else {
                _captures[0] = VynRegExCapture{-1, 0};
            }
            p = q - 1;
            continue;
        }
        int64_t end = attempt(p);
        if (end >= 0) {
            matchStart = p;
            matchEnd = end;
            return true;
        }
        if (_tooDeep) return false;
    }
    return false;
}

// Nodes that match exactly one character.
static bool isSingle(int32_t kind) {
    return kind < 65536 || kind == VRX_ANY || kind == VRX_ESCAPE || kind == VRX_CLASS ||
           kind == VRX_NCLASS;
}

// One character: literals may match up to the end of the text, everything else only
// inside the range.
inline int64_t VynRegExProgram::matchSingle(const VynRegExNode& node, int64_t pos) const {
    if (node.kind < 65536)
        return pos < _textLength && literalEquals(node.kind, _text[pos]) ? pos + 1 : -1;
    if (pos >= _end) return -1;
    switch (node.kind) {
    case VRX_ANY:
        return pos + 1;
    case VRX_ESCAPE:
        return escapeMatches(node.a, _text[pos]) ? pos + 1 : -1;
    case VRX_CLASS:
        return classContains(node.a, _text[pos]) ? pos + 1 : -1;
    case VRX_NCLASS:
        return classContains(node.a, _text[pos]) ? -1 : pos + 1;
    default:
        return -1;
    }
}

int64_t VynRegExProgram::matchNode(int32_t n, int64_t pos, int32_t follower) {
    // Too deep: this attempt fails, and so does every call still on its way back.
    if (_tooDeep) return -1;
    const VynRegExNode& node = _nodes[static_cast<size_t>(n)];
    if (isSingle(node.kind)) return matchSingle(node, pos);
    if (_depth >= kVynRegExMaxDepth) {
        _tooDeep = true;
        return -1;
    }
    int64_t result = -1;
    ++_depth;
    switch (node.kind) {
    case VRX_END:
        if (pos == _end || ((_flags & kVynRegExMultiline) != 0 && charAt(pos) == 10)) result = pos;
        break;
    case VRX_START:
        if (pos == _start ||
            ((_flags & kVynRegExMultiline) != 0 && pos > _start && _text[pos - 1] == 10))
            result = pos;
        break;
    case VRX_BOUNDARY:
        if (isBoundary(pos) == (node.a == 'b')) result = pos;
        break;
    case VRX_GROUP:
    case VRX_NCGROUP:
        result = matchGroup(node, pos, follower);
        break;
    case VRX_ALTERNATION:
        result = matchAlternation(node, pos);
        break;
    case VRX_REPEAT:
        result = matchRepeat(node, pos, follower);
        break;
    default:
        break;
    }
    --_depth;
    return result;
}

// Records its capture only when its number is the next one due in this attempt;
// each member of the contents gets its next node as follower, the last one the
// group's own follower.
int64_t VynRegExProgram::matchGroup(const VynRegExNode& group, int64_t pos, int32_t follower) {
    VynRegExCapture* capture = nullptr;
    if (group.kind == VRX_GROUP && static_cast<unsigned>(group.b) == _cursor) {
        capture = &_captures[_cursor];
        capture->start = pos;
        ++_cursor;
    }
    int64_t cur = pos;
    for (int32_t m = group.a; m != -1;) {
        int32_t next = _nodes[static_cast<size_t>(m)].next;
        cur = matchNode(m, cur, next != -1 ? next : follower);
        if (cur < 0) {
            if (capture != nullptr) *capture = VynRegExCapture{-1, 0};
            return -1;
        }
        m = next;
    }
    if (capture != nullptr) capture->length = cur - pos;
    return cur;
}

// A sequence inside an alternative: every node without a follower.
int64_t VynRegExProgram::matchSequence(int32_t first, int64_t pos) {
    for (int32_t m = first; m != -1; m = _nodes[static_cast<size_t>(m)].next) {
        pos = matchNode(m, pos, -1);
        if (pos < 0) return -1;
    }
    return pos;
}

// The first alternative that matches wins; a|b|c nests to the right and is walked
// in a loop.
int64_t VynRegExProgram::matchAlternation(const VynRegExNode& node, int64_t pos) {
    const VynRegExNode* alt = &node;
    for (;;) {
        int64_t end = matchSequence(alt->a, pos);
        if (end >= 0 || _tooDeep) return end;
        const VynRegExNode& right = _nodes[static_cast<size_t>(alt->b)];
        if (right.kind == VRX_ALTERNATION && right.next == -1) {
            alt = &right;
            continue;
        }
        return matchSequence(alt->b, pos);
    }
}

int64_t VynRegExProgram::matchRepeat(const VynRegExNode& node, int64_t pos, int32_t follower) {
    const uint32_t min = repeatMin(node.b);
    const uint32_t max = repeatMax(node.b);
    const bool unbounded = max == static_cast<uint32_t>(kVynRegExUnbounded);
    const VynRegExNode& body = _nodes[static_cast<size_t>(node.a)];
    const bool singleBody = isSingle(body.kind);
    const int32_t f = node.next != -1 ? node.next : follower;
    const VynRegExNode* fn = nullptr;
    int32_t fFollower = -1;
    if (f != -1) {
        fn = &_nodes[static_cast<size_t>(f)];
        fFollower = fn->next != -1
                        ? fn->next
                        : (follower != -1 ? _nodes[static_cast<size_t>(follower)].next : -1);
        // A follower that may match nothing would always stop the repetition at once.
        if (fn->kind == VRX_REPEAT && repeatMin(fn->b) == 0) fn = nullptr;
    }
    const bool singleFollower = fn != nullptr && isSingle(fn->kind);
    uint32_t count = 0;
    int64_t last = pos;
    for (;;) {
        // Unbounded: 65,536 iterations at most.
        if (count != 65535 && count >= max) break;
        int64_t end = singleBody ? matchSingle(body, last) : matchNode(node.a, last, f);
        if (end < 0) break;
        ++count;
        const int64_t before = last;
        last = end;
        if (fn != nullptr) {
            int64_t stop = singleFollower ? matchSingle(*fn, last) : matchNode(f, last, fFollower);
            if (stop >= 0 && min <= count && (unbounded || count <= max)) break;
            if (_tooDeep) return -1;
        }
        if (last >= _end) break;
        // An iteration that matched nothing would match nothing again here, with the
        // same follower test, until the count ran out: the outcome is already known.
        if (last == before) return (unbounded || min <= max) ? last : -1;
    }
    if (_tooDeep) return -1;
    if (min == max && count == min) return last;
    if (count < min) return -1;
    if (unbounded) return last;
    if (count > max) return -1;
    return last;
}

bool VynRegExProgram::literalEquals(int32_t literal, VynChar c) const {
    if (c == literal) return true;
    return (_flags & kVynRegExIgnoreCase) != 0 &&
           toLower(c) == toLower(static_cast<VynChar>(literal));
}

// With ignoreCase, a letter and the letters among the members and bounds compare
// lower-cased; class escapes test the character as it is.
bool VynRegExProgram::classContains(int32_t member, VynChar c) const {
    const bool fold = (_flags & kVynRegExIgnoreCase) != 0 && isAlpha(c);
    const VynChar lc = fold ? toLower(c) : c;
    auto folded = [fold](int32_t v) -> int32_t {
        VynChar ch = static_cast<VynChar>(v);
        return fold && isAlpha(ch) ? toLower(ch) : v;
    };
    for (int32_t m = member; m != -1; m = _nodes[static_cast<size_t>(m)].next) {
        const VynRegExNode& node = _nodes[static_cast<size_t>(m)];
        if (node.kind == VRX_ESCAPE) {
            if (escapeMatches(node.a, c)) return true;
        } else if (node.kind == VRX_RANGE) {
            if (folded(node.a) <= lc && lc <= folded(node.b)) return true;
        } else if (folded(node.kind) == lc) {
            return true;
        }
    }
    return false;
}

// The "word boundary" of this dialect is a white-space edge, judged from the
// character at pos and the one after it.
bool VynRegExProgram::isBoundary(int64_t pos) const {
    if (pos == _start && pos < _end && !isSpace(_text[pos])) return true;
    if (pos == _end && pos > _start && !isSpace(_text[pos - 1])) return true;
    if (pos < _end) {
        const bool here = isSpace(_text[pos]);
        const bool after = isSpace(charAt(pos + 1));
        return here != after;
    }
    return false;
}

bool VynRegExProgram::consumes(const VynRegExNode& node, VynChar c) const {
    if (node.kind < 65536) return literalEquals(node.kind, c);
    switch (node.kind) {
    case VRX_ESCAPE:
        return escapeMatches(node.a, c);
    case VRX_CLASS:
        return classContains(node.a, c);
    case VRX_NCLASS:
        return !classContains(node.a, c);
    default:
        return true;
    }
}

// The start-position filter. The consuming nodes a match can begin with are those
// reached from the root through nodes that may match nothing. A start position whose
// character none of them accepts cannot begin a match, and its attempt would fail at
// its first character; skipping it must leave the captures exactly as that attempt
// would. Without capturing groups on the way that is capture 0 reset; with groups
// (but no anchors, whose outcome varies by position) every such attempt takes the
// same path, so replaying the last skipped one reproduces the state.
void VynRegExProgram::analysePrefilter() {
    _prefilterFlags = _flags & kVynRegExIgnoreCase;
    _firstAny = false;
    _firstAssertion = false;
    _firstGroup = false;
    _firstNodes.clear();
    _firstLiterals.clear();
    _firstFolded.clear();
    std::memset(_firstTable, 0, sizeof(_firstTable));
    bool nullable = firstOfNode(_root);
    if (nullable || _firstAny || (_firstGroup && _firstAssertion)) {
        _prefilter = Prefilter::Off;
        return;
    }
    _prefilter = _firstGroup ? Prefilter::Replay : Prefilter::ResetOnly;
    sortUnique(_firstLiterals);
    if ((_flags & kVynRegExIgnoreCase) != 0) {
        for (size_t i = 0; i < _firstLiterals.size(); ++i)
            _firstFolded.push_back(toLower(_firstLiterals[i]));
        sortUnique(_firstFolded);
    }
    for (unsigned c = 0; c < 256; ++c)
        if (firstTest(static_cast<VynChar>(c)))
            _firstTable[c >> 3] = static_cast<uint8_t>(_firstTable[c >> 3] | (1u << (c & 7)));
}

bool VynRegExProgram::firstTest(VynChar c) const {
    if (contains(_firstLiterals, c)) return true;
    if ((_flags & kVynRegExIgnoreCase) != 0 && contains(_firstFolded, toLower(c))) return true;
    for (size_t i = 0; i < _firstNodes.size(); ++i)
        if (consumes(_nodes[static_cast<size_t>(_firstNodes[i])], c)) return true;
    return false;
}

bool VynRegExProgram::canStartAt(VynChar c) const {
    if (c < 256) return (_firstTable[c >> 3] & (1u << (c & 7))) != 0;
    return firstTest(c);
}

// Collects the first consuming nodes of a sequence; true when it may match nothing.
bool VynRegExProgram::firstOfSequence(int32_t first) {
    for (int32_t m = first; m != -1; m = _nodes[static_cast<size_t>(m)].next)
        if (!firstOfNode(m)) return false;
    return true;
}

bool VynRegExProgram::firstOfNode(int32_t n) {
    const VynRegExNode& node = _nodes[static_cast<size_t>(n)];
    if (node.kind < 65536) {
        _firstLiterals.push_back(static_cast<VynChar>(node.kind));
        return false;
    }
    switch (node.kind) {
    case VRX_ESCAPE:
    case VRX_CLASS:
    case VRX_NCLASS:
        _firstNodes.push_back(n);
        return false;
    case VRX_ANY:
        _firstAny = true;
        return false;
    case VRX_START:
    case VRX_END:
    case VRX_BOUNDARY:
        _firstAssertion = true;
        return true;
    case VRX_GROUP:
        if (node.b != 0) _firstGroup = true;
        return firstOfSequence(node.a);
    case VRX_NCGROUP:
        return firstOfSequence(node.a);
    case VRX_ALTERNATION: {
        bool nullable = false;
        const VynRegExNode* alt = &node;
        for (;;) {
            if (firstOfSequence(alt->a)) nullable = true;
            const VynRegExNode& right = _nodes[static_cast<size_t>(alt->b)];
            if (right.kind == VRX_ALTERNATION && right.next == -1) {
                alt = &right;
                continue;
            }
            return firstOfSequence(alt->b) || nullable;
        }
    }
    case VRX_REPEAT: {
        const uint32_t min = repeatMin(node.b);
        const uint32_t max = repeatMax(node.b);
        bool bodyNullable = firstOfNode(node.a);
        // A repetition that can never match (minimum above maximum) counts as
        // possibly empty: that only widens the set.
        return min == 0 || bodyNullable ||
               (max != static_cast<uint32_t>(kVynRegExUnbounded) && min > max);
    }
    default:
        return true;
    }
}
