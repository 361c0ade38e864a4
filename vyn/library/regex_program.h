#pragma once

// The compiled form of a regular expression and its matcher.
//
// A pattern compiles into a flat array of four-word nodes (kind, a, b, next). next
// links the nodes of a sequence; the kind is either a literal character (below 65536)
// or one of the node kinds below. Node 0 is the root: capturing group 0 whose contents
// are the whole pattern.
//
// The matcher takes a node, a position and a follower (the node that comes next) and
// returns the position behind what the node matched. Its dialect is deliberately
// small: a repetition is greedy but stops at the first count after which its follower
// can match and never gives iterations back, an alternation never retries once an
// alternative matched, and a group records its capture only when its number is the
// next one due in the current attempt. Anchors refer to the searched range.
//
// Recursion follows the pattern's nesting, never the subject's length: sequences are
// walked in loops, and so are chains of alternatives. The nesting a pattern may have
// is bounded when it is compiled, and the matcher's depth is bounded as well (an
// attempt that would go deeper fails), so no pattern and no subject can exhaust the
// native stack.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vyn/core/config.h"
#include "vyn/core/memory.h"
#include "vyn/platform/types.h"

// Flag bits, the same in the compiled program, in VynRegEx and in the script class.
inline constexpr uint32_t kVynRegExIgnoreCase = 1;
inline constexpr uint32_t kVynRegExMultiline = 2;
inline constexpr uint32_t kVynRegExGlobal = 4;

enum VynRegExNodeKind : int32_t {
    VRX_REPEAT = 65536,      // a: repeated node; b: minimum << 16 | maximum (65535: unbounded)
    VRX_ALTERNATION = 65537, // a: first node of the left sequence; b: the right alternative
    VRX_GROUP = 65538,       // a: first node of the contents; b: group number
    VRX_NCGROUP = 65539,     // a: first node of the contents; b: -1
    VRX_ANY = 65540,         // "."
    VRX_CLASS = 65541,       // a: first member
    VRX_ESCAPE = 65542,      // a: the escape letter (\d, \W, ...)
    VRX_NCLASS = 65543,      // a: first member
    VRX_RANGE = 65544,       // class member only; a: low character, b: high character
    VRX_END = 65546,         // "$"
    VRX_START = 65547,       // "^"
    VRX_BOUNDARY = 65548,    // a: 'b' (boundary) or 'B' (no boundary)
};

inline constexpr int32_t kVynRegExUnbounded = 65535;

struct VynRegExNode {
    int32_t kind;
    int32_t a;
    int32_t b;
    int32_t next;
};

// A capture as an offset into the subject text; start -1 means not set.
struct VynRegExCapture {
    int64_t start;
    int64_t length;
};

// Compile errors, each with one fixed message.
enum class VynRegExError {
    None,
    ExpectedParen,
    LetterExpected,
    CharacterExpected,
    EmptyClass,
    InvalidRange,
    ClassInRange,
    NumericOverflow,
    NumberExpected,
    CommaOrBraceExpected,
    UnexpectedCharacter,
    TooDeeplyNested,
};

const VynChar* vynRegExErrorMessage(VynRegExError error);

// A growable array of trivially copyable items on the runtime's heap helpers, so that
// running out of memory ends the process as every container does.
template <typename T> class VynRegExArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    VynRegExArray() = default;
    ~VynRegExArray() { freemem(_data); }
    VynRegExArray(const VynRegExArray&) = delete;
    VynRegExArray& operator=(const VynRegExArray&) = delete;

    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }
    T* data() { return _data; }
    const T* data() const { return _data; }
    T& operator[](size_t i) { return _data[i]; }
    const T& operator[](size_t i) const { return _data[i]; }

    void reserve(size_t n) {
        if (n <= _capacity) return;
        _data = static_cast<T*>(reallocmem(_data, n * sizeof(T)));
        _capacity = n;
    }
    void push_back(const T& v) {
        if (_size == _capacity) reserve(_capacity == 0 ? 1 : _capacity * 2);
        _data[_size++] = v;
    }
    void append(const T* p, size_t n) {
        if (n == 0) return;
        if (_size + n > _capacity) reserve(_size + n > _capacity * 2 ? _size + n : _capacity * 2);
        std::memcpy(static_cast<void*>(_data + _size), p, n * sizeof(T));
        _size += n;
    }
    void assign(size_t n, const T& fill) {
        reserve(n);
        for (size_t i = 0; i < n; ++i)
            _data[i] = fill;
        _size = n;
    }
    void clear() { _size = 0; }
    void truncate(size_t n) {
        if (n < _size) _size = n;
    }

  private:
    T* _data = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

class VynRegExProgram {
  public:
    // Compiles length characters of pattern. On failure returns null and sets error;
    // everything built so far is released.
    static VynRegExProgram* compile(const VynChar* pattern, size_t length, uint32_t flags,
                                    VynRegExError& error);

    ~VynRegExProgram() = default;
    VynRegExProgram(const VynRegExProgram&) = delete;
    VynRegExProgram& operator=(const VynRegExProgram&) = delete;
    // The program lives on the runtime's heap like every other engine allocation.
    static void* operator new(size_t size) { return allocmem(size); }
    static void operator delete(void* p) { freemem(p); }

    uint32_t flags() const { return _flags; }
    void setFlags(uint32_t flags) { _flags = flags; }

    // The text that positions and captures refer to; it must stay valid while
    // matching. Literal characters may match up to length, beyond a searched range.
    void setSubject(const VynChar* text, size_t length);
    // Every capture becomes unset.
    void clearCaptures();
    // One attempt of the whole pattern at pos, anchored to the range [start, end).
    // The result is the end of the match, or -1.
    int64_t matchAt(int64_t start, int64_t end, int64_t pos);
    // The first match starting in [from, to): start positions are tried in order.
    bool search(int64_t from, int64_t to, int64_t& matchStart, int64_t& matchEnd);

    unsigned groupCount() const { return static_cast<unsigned>(_captures.size()); }
    const VynRegExCapture& capture(unsigned g) const { return _captures[g]; }

    // The node program, for inspection.
    int32_t root() const { return _root; }
    size_t nodeCount() const { return _nodes.size(); }
    const VynRegExNode& node(size_t i) const { return _nodes[i]; }

    // The start-position filter may be switched off, so that tests can prove it never
    // changes a result.
    void setPrefilterEnabled(bool on) { _prefilterEnabled = on; }

  private:
    friend class VynRegExCompiler;

    enum class Prefilter : uint8_t {
        Unknown,   // not analysed for the current flags yet
        Off,       // every start position is tried
        ResetOnly, // a skipped attempt would only have reset capture 0
        Replay,    // a skipped run is replayed once at its last position
    };

    VynRegExProgram() = default;

    int32_t newNode(int32_t kind);

    int64_t matchNode(int32_t n, int64_t pos, int32_t follower);
    int64_t matchSingle(const VynRegExNode& node, int64_t pos) const;
    int64_t matchGroup(const VynRegExNode& node, int64_t pos, int32_t follower);
    int64_t matchAlternation(const VynRegExNode& node, int64_t pos);
    int64_t matchSequence(int32_t first, int64_t pos);
    int64_t matchRepeat(const VynRegExNode& node, int64_t pos, int32_t follower);
    bool isBoundary(int64_t pos) const;
    bool classContains(int32_t member, VynChar c) const;
    bool literalEquals(int32_t literal, VynChar c) const;
    // The test of a consuming node (literal, escape, class) on one character.
    bool consumes(const VynRegExNode& node, VynChar c) const;
    VynChar charAt(int64_t pos) const { return pos < _textLength ? _text[pos] : VynChar(0); }
    int64_t attempt(int64_t pos);

    void analysePrefilter();
    bool firstOfSequence(int32_t first);
    bool firstOfNode(int32_t n);
    bool canStartAt(VynChar c) const;
    bool firstTest(VynChar c) const;

    VynRegExArray<VynRegExNode> _nodes;
    VynRegExArray<VynRegExCapture> _captures;
    int32_t _root = -1;
    uint32_t _flags = 0;

    // The subject of the current match.
    const VynChar* _text = nullptr;
    int64_t _textLength = 0;
    int64_t _start = 0;
    int64_t _end = 0;
    unsigned _cursor = 0;
    int _depth = 0;
    bool _tooDeep = false;

    // Start-position filter: the consuming nodes that can begin a match, literals
    // apart (sorted, and lower-cased when case is ignored), and a table for the
    // first 256 characters.
    bool _prefilterEnabled = true;
    Prefilter _prefilter = Prefilter::Unknown;
    uint32_t _prefilterFlags = 0;
    bool _firstAny = false;
    bool _firstAssertion = false;
    bool _firstGroup = false;
    VynRegExArray<int32_t> _firstNodes;
    VynRegExArray<VynChar> _firstLiterals;
    VynRegExArray<VynChar> _firstFolded;
    uint8_t _firstTable[256 / 8] = {};
};
