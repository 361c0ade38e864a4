/*
 * Turns source text into tokens, one request at a time. A character reader fills _line with one
 * line, the _read methods consume it through a small look-ahead, and their results stay in the
 * scanner's token fields until another token is read. _getToken sits above them: it first serves
 * an included source, then tokens given back, then new text, and hands a lone '#' to the
 * compiler's preprocessor. Included sources form a chain through _nested and _parent; queries
 * about the current token or line answer for the innermost one, while the include count and the
 * function name are kept in the outermost.
 */
#include "vyn/compiler/scanner.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "vyn/compiler/compiler.h"
#include "vyn/compiler/compiler_messages.h"
#include "vyn/compiler/paths.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/text.h"

// Shared by all scanners. While it is null, a lone '#' comes out as an ordinary special token and
// a destroyed file scanner reports to nobody.
VynCompiler* VynScanner::_notifyCompiler = nullptr;

namespace {

constexpr VynChar kEnd = VynCharReader::kEnd;
// U+FFFF would read as the end of the source; the replacement character stands in.
constexpr VynChar kReplacement = 0xFFFD;

struct Keyword {
    const char16_t* word;
    VynToken token;
};

// The keywords of the token table, in its order.
#define VYN_TOKEN_Keyword(token, text) {text, token},
#define VYN_TOKEN_Named(token, text)
#define VYN_TOKEN_Special(token, text)
constexpr Keyword kKeywords[] = {
#define VYN_TOKEN(name, code, text, kind) VYN_TOKEN_##kind(VTK_##name, text)
#include "vyn/compiler/tokens.def"
#undef VYN_TOKEN
#undef VYN_TOKEN_Keyword
#undef VYN_TOKEN_Named
};
static_assert(std::size(kKeywords) == 31);

// The keywords grouped by first character, so that a word is compared with only the
// few that share its first letter.
struct KeywordTable {
    uint8_t start[128] = {}; // index in words of the first keyword with that letter
    uint8_t count[128] = {};
    Keyword words[std::size(kKeywords)] = {};
    uint8_t lengths[std::size(kKeywords)] = {}; // of each word, in code units
};
// Runs at compile time. One pass over the keywords per first character puts words that share a
// letter next to each other, in table order. A letter without keywords gets a count of 0, so the
// lookup in _readIdentifier compares nothing.
constexpr KeywordTable makeKeywordTable() {
    KeywordTable t;
    unsigned n = 0;
    for (unsigned c = 0; c < 128; ++c) {
        t.start[c] = static_cast<uint8_t>(n);
        for (const Keyword& k : kKeywords)
            if (k.word[0] == c) {
                unsigned length = 0;
                while (k.word[length] != 0)
                    ++length;
                t.lengths[n] = static_cast<uint8_t>(length);
                t.words[n++] = k;
                ++t.count[c];
            }
    }
    return t;
}
constexpr KeywordTable kKeywordTable = makeKeywordTable();

// Names of tokens 0..62; 63 is named after its character.
constexpr const char16_t* kTokenNames[] = {
#define VYN_TOKEN_Keyword(token, text) text,
#define VYN_TOKEN_Named(token, text) text,
#define VYN_TOKEN(name, code, text, kind) VYN_TOKEN_##kind(VTK_##name, text)
#include "vyn/compiler/tokens.def"
#undef VYN_TOKEN
#undef VYN_TOKEN_Keyword
#undef VYN_TOKEN_Named
#undef VYN_TOKEN_Special
};
static_assert(std::size(kTokenNames) == VTK_SPECIAL);
// The names are indexed by token number: the table lists 0..63 in order.
constexpr int kTokenCodes[] = {
#define VYN_TOKEN(name, code, text, kind) code,
#include "vyn/compiler/tokens.def"
#undef VYN_TOKEN
};
constexpr bool tokenCodesAreDense() {
    for (unsigned i = 0; i < std::size(kTokenCodes); ++i)
        if (kTokenCodes[i] != static_cast<int>(i)) return false;
    return std::size(kTokenCodes) == kVynTokenCount;
}
static_assert(tokenCodesAreDense(), "tokens.def lists the tokens 0..63 in order");

// Both texts must end with a zero. The final comparison settles prefixes: for ab against abc the
// loop stops at the zero after ab, which differs from c.
bool equal(const VynChar* a, const char16_t* b) {
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool isDecDigit(VynChar c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(VynChar c) {
    return isDecDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
VynChar lowerAscii(VynChar c) {
    return c >= u'A' && c <= u'Z' ? static_cast<VynChar>(c + 32) : c;
}
int digitValue(VynChar c) {
    if (isDecDigit(c)) return c - u'0';
    c = lowerAscii(c);
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    return 99;
}

// An unsigned 64-bit conversion of the digits from p in base: stops at the first
// character that is not a digit of the base, flags overflow but keeps consuming.
struct Conversion {
    uint64_t value = 0;
    unsigned consumed = 0;
    bool overflow = false;
};
Conversion convertDigits(const VynChar* p, unsigned n, unsigned base) {
    Conversion r;
    while (r.consumed < n) {
        int d = digitValue(p[r.consumed]);
        if (d >= static_cast<int>(base)) break;
        // Tests before multiplying, since the product would wrap. In base 10 with
        // 1844674407370955161 so far, a next digit 5 gives the limit 1844674407370955161 and
        // passes, while 6 gives 1844674407370955160 and sets the flag.
        if (r.value > (UINT64_MAX - static_cast<unsigned>(d)) / base) r.overflow = true;
        r.value = r.value * base + static_cast<unsigned>(d);
        ++r.consumed;
    }
    return r;
}

void appendDecimal(VynCharBuffer& b, int64_t n) {
    char digits[24];
    int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    for (int i = 0; i < len; ++i)
        b.push_back(static_cast<VynChar>(digits[i]));
}

} // namespace

// --- character sources -----------------------------------------------------------

VynChar VynCharReader::readLine(VynCharBuffer& line) {
    // The line feed is not stored; the return value tells whether it or the end of the source
    // finished the line. The overrides in the two readers must append the same characters as this
    // loop would.
    for (;;) {
        VynChar c = nextChar();
        if (c == u'\n' || c == kEnd) return c;
        line.push_back(c);
    }
}

VynStringCharReader::VynStringCharReader(const VynChar* text)
    : _text(text != nullptr ? text : u"") {
    _length = static_cast<unsigned>(_text.size());
}

VynChar VynStringCharReader::nextChar() {
    if (_pos >= _length) return kEnd;
    VynChar c = _text[_pos++];
    return c == kEnd ? kReplacement : c;
}

VynChar VynStringCharReader::readLine(VynCharBuffer& line) {
    const VynChar* text = _text.data();
    const VynChar* end = text + _length;
    const VynChar* p = text + _pos;
    for (;;) {
        const VynChar* start = p;
        // Four characters at a time while none is a line feed or U+FFFF.
        constexpr uint64_t kOnes = 0x0001000100010001u;
        constexpr uint64_t kHigh = 0x8000800080008000u;
        while (end - p >= 4) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // A line feed turns its 16-bit lane of lf to zero, and U+FFFF does so in ff.
            // Subtracting one from each lane then sets the high bit of a zero lane, so a non-zero
            // result means that one of the two is among the four characters. The loop below finds
            // the exact place.
            const uint64_t lf = w ^ (kOnes * u'\n');
            const uint64_t ff = ~w;
            if ((((lf - kOnes) & ~lf) | ((ff - kOnes) & ~ff)) & kHigh) break;
            p += 4;
        }
        while (p != end && *p != u'\n' && *p != kEnd)
            ++p;
        line.append(start, static_cast<unsigned>(p - start));
        if (p == end) {
            _pos = _length;
            return kEnd;
        }
        if (*p == u'\n') {
            _pos = static_cast<unsigned>(p + 1 - text);
            return u'\n';
        }
        line.push_back(kReplacement);
        ++p;
    }
}

VynFileCharReader::VynFileCharReader(std::FILE* fp) : _fp(fp) {
    _ended = fp == nullptr;
}

VynFileCharReader::~VynFileCharReader() {
    if (_fp != nullptr) std::fclose(_fp);
}

// Loads the next chunk and returns its first byte with _chunkPos already at 1, or -1 at the end.
// Once _ended is set the stream is not read again, so a caller may keep asking.
int VynFileCharReader::_readChunk() {
    if (_ended) return -1;
    if (_seekable < 0) {
        // A file that can seek is read in blocks; nobody else reads the stream, and
        // reading ahead of an #endsrc costs nothing. A pipe or terminal is read a line
        // at a time, as it delivers its input. The probe leaves errno as it was.
        const int savedErrno = errno;
        _seekable = std::ftell(_fp) >= 0 ? 1 : 0;
        errno = savedErrno;
    }
    if (_seekable == 1) {
        _chunkPos = 0;
        _chunkEnd = static_cast<unsigned>(std::fread(_chunk, 1, kChunkSize, _fp));
        if (_chunkEnd == 0) {
            _ended = true;
            return -1;
        }
        _chunkPos = 1;
        return _chunk[0];
    }
    // A line at a time (fgets stops after a line feed). The chunk holds 0xFF wherever
    // the last read did not write, so the terminator fgets writes is its last zero: a
    // line may hold NUL bytes of its own.
    if (!_chunkPrepared) {
        std::memset(_chunk, 0xFF, kChunkSize);
        _chunkPrepared = true;
    } else {
        std::memset(_chunk, 0xFF, _chunkEnd + 1);
    }
    _chunkPos = _chunkEnd = 0;
    if (std::fgets(reinterpret_cast<char*>(_chunk), kChunkSize, _fp) == nullptr) {
        // Also after a read error: the source ends, and it is not read again (a
        // terminal would otherwise wait for more input).
        _ended = true;
        _chunkPrepared = false;
        return -1;
    }
    unsigned n = kChunkSize - 1;
    // With a line feed the length is its index plus one. Without one the last zero marks the end:
    // for a, NUL, b at the end of input the chunk holds a 0 b 0, the backward search stops at
    // index 3, and the NUL inside survives.
    if (const void* lf = std::memchr(_chunk, '\n', kChunkSize)) {
        n = static_cast<unsigned>(static_cast<const unsigned char*>(lf) - _chunk) + 1;
    } else {
        while (n > 0 && _chunk[n] != 0)
            --n;
    }
    _chunkEnd = n;
    if (n == 0) {
        _ended = true;
        return -1;
    }
    _chunkPos = 1;
    return _chunk[0];
}

void VynFileCharReader::_unreadByte(int b) {
    // A negative value means the end of input and is not stored, so callers can hand back what
    // they read without testing it. Several bytes are given back last one first.
    if (b >= 0 && _unreadCount < static_cast<int>(std::size(_unread))) _unread[_unreadCount++] = b;
}

VynChar VynFileCharReader::nextChar() {
    if (_pendingLow != 0) {
        VynChar low = _pendingLow;
        _pendingLow = 0;
        return low;
    }
    if (!_started) {
        _started = true;
        // Skips a UTF-8 byte order mark at the very start. If the first bytes are just part of
        // one, they are given back in reverse, so that b0 is read first again.
        int b0 = _readByte();
        if (b0 == 0xEF) {
            int b1 = _readByte();
            int b2 = b1 == 0xBB ? _readByte() : -1;
            if (b1 != 0xBB || b2 != 0xBF) {
                _unreadByte(b2);
                _unreadByte(b1);
                _unreadByte(b0);
            }
        } else {
            _unreadByte(b0);
        }
    }

    int b = _readByte();
    if (b < 0) return kEnd;
    if (b == '\r') {
        // A carriage return with a line feed counts as one line feed. A lone one stays an ordinary
        // character and does not end the line.
        int next = _readByte();
        if (next == '\n') return u'\n';
        _unreadByte(next);
        return u'\r';
    }
    if (b < 0x80) return static_cast<VynChar>(b);

    unsigned need;
    uint32_t cp;
    int lo = 0x80, hi = 0xBF; // the range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0; // no overlong forms
        if (b == 0xED) hi = 0x9F; // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return kReplacement;
    }
    for (unsigned i = 0; i < need; ++i) {
        int c = _readByte();
        // For 0xE2 0x41 the second byte is out of range: the result is one replacement character,
        // and 0x41 is then read as A.
        bool ok = i == 0 ? c >= lo && c <= hi : c >= 0x80 && c <= 0xBF;
        if (!ok) {
            // The ill-formed part reads as one replacement character; the byte that
            // broke it starts the next character.
            _unreadByte(c);
            return kReplacement;
        }
        cp = cp << 6 | static_cast<uint32_t>(c & 0x3F);
    }
    if (cp >= 0x10000) {
        // UTF-16 needs two units here. U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D
        // now and whose lower ten bits 0x200 give 0xDE00 for the next call.
        cp -= 0x10000;
        _pendingLow = static_cast<VynChar>(0xDC00 | (cp & 0x3FF));
        return static_cast<VynChar>(0xD800 | (cp >> 10));
    }
    return cp == kEnd ? kReplacement : static_cast<VynChar>(cp);
}

VynChar VynFileCharReader::readLine(VynCharBuffer& line) {
    VynChar wide[kChunkSize];
    for (;;) {
        // The chunk may be read directly only when nothing is due before it: the byte order mark
        // has been dealt with, no low surrogate waits and no byte was given back. Otherwise
        // nextChar delivers those first.
        if (_started && _pendingLow == 0 && _unreadCount == 0) {
            const unsigned char* start = _chunk + _chunkPos;
            const unsigned char* end = _chunk + _chunkEnd;
            const unsigned char* p = start;
            unsigned n = 0;
            // Eight bytes at a time while none is a line feed, a carriage return or
            // above 0x7F, widened in place (the chunk's bytes past its end are
            // readable; a zero there widens to a character that is not kept).
            constexpr uint64_t kOnes = 0x0101010101010101u;
            constexpr uint64_t kHigh = 0x8080808080808080u;
            while (p < end && p + 8 <= _chunk + kChunkSize) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                const uint64_t lf = w ^ (kOnes * '\n');
                const uint64_t cr = w ^ (kOnes * '\r');
                // The high bits of w itself show bytes above 0x7F; lf and cr have a zero byte
                // where their character stands. A hit leaves these eight bytes to the loop below,
                // which stops at the exact one.
                if (((w | ((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHigh) != 0) break;
                uint64_t lo = w & 0xFFFFFFFFu;
                uint64_t hi = w >> 32;
                // Spreads four bytes into four 16-bit units. On a little-endian machine abcd is
                // 0x64636261 in lo; the first step gives 0x0000646300006261 and the second
                // 0x0064006300620061, which memcpy stores as a, b, c, d.
                lo = (lo | lo << 16) & 0x0000FFFF0000FFFFu;
                lo = (lo | lo << 8) & 0x00FF00FF00FF00FFu;
                hi = (hi | hi << 16) & 0x0000FFFF0000FFFFu;
                hi = (hi | hi << 8) & 0x00FF00FF00FF00FFu;
                std::memcpy(wide + n, &lo, 8);
                std::memcpy(wide + n + 4, &hi, 8);
                p += 8;
                n += 8;
            }
            // The last step of eight may pass the end of the valid data. With 13 valid bytes p and
            // n reach 16, and the three surplus characters are dropped.
            if (p > end) {
                n -= static_cast<unsigned>(p - end);
                p = end;
            }
            while (p < end && *p < 0x80 && *p != '\n' && *p != '\r')
                wide[n++] = *p++;
            if (n != 0) line.append(wide, n);
            _chunkPos = static_cast<unsigned>(p - _chunk);
            if (p != end && *p == '\n') {
                ++_chunkPos;
                return u'\n';
            }
            if (p == end) {
                // The chunk is used up: the next one, read again from its start.
                if (_readChunk() < 0) return kEnd;
                _chunkPos = 0;
                continue;
            }
        }
        // The end of the chunk, a carriage return or a multi-byte character.
        VynChar c = nextChar();
        if (c == u'\n' || c == kEnd) return c;
        line.push_back(c);
    }
}

// --- construction ------------------------------------------------------------------

VynScanner::VynScanner(const VynChar* name, int32_t line, unsigned pos)
    : _token(50, 0), _line(50, 0), _linePos(pos), _lineNumber(line),
      _sourceName(name != nullptr ? name : u"") {
    static std::atomic<uint64_t> lastId{0};
    _sourceId = ++lastId;
    // Taken before a file scanner moves the working directory, which holds because the other
    // constructors delegate to this one first. The destructor goes back to it.
    _savedDir = vynGetWorkingDir().c_str();
}

VynScanner::VynScanner(std::FILE* fp, const VynChar* name, int32_t line, unsigned pos)
    : VynScanner(name, line, pos) {
    _reader = new VynFileCharReader(fp);
    _isFile = true;
    if (!_sourceName.empty()) {
        // Both directories are worked out before the working directory changes, as a relative
        // source name still refers to the old one. The move makes relative names inside the source
        // resolve next to it. _sourceDir has no trailing separator, the form in which _doInclude
        // lists directories and onScannerDelete looks for them.
        if (const VynChar* dir = getFileDir(_sourceName.c_str(), true)) _sourceDir = dir;
        if (const VynChar* dir = getFileDir(_sourceName.c_str(), false)) vynSetWorkingDir(dir);
    }
}

VynScanner::VynScanner(const VynChar* text, const VynChar* name, int32_t line, unsigned pos)
    : VynScanner(name, line, pos) {
    _reader = new VynStringCharReader(text);
}

VynScanner::~VynScanner() {
    // Nested sources go first, so that working directories are restored from the innermost
    // outwards and this scanner's saved one is set last.
    delete _nested;
    // Needed for onScannerDelete below: it asks for getSourceDir, which answers for the innermost
    // scanner, and that must now be this one.
    _nested = nullptr;
    if (!_savedDir.empty()) vynSetWorkingDir(_savedDir.c_str());
    // Only file sources put a directory into the compiler's include list.
    if (_notifyCompiler != nullptr && _isFile) _notifyCompiler->onScannerDelete(this);
    delete _reader;
    _freeQueue();
    _freeList(_spare);
}

void VynScanner::_freeQueue() {
    _pendingCurrent = false;
    _freeList(_queue);
}

void VynScanner::_freeList(SavedToken*& list) {
    while (list != nullptr) {
        SavedToken* next = list->next;
        delete list;
        list = next;
    }
}

const VynScanner* VynScanner::_outermost() const {
    const VynScanner* s = this;
    while (s->_parent != nullptr)
        s = s->_parent;
    return s;
}

bool VynScanner::_inHook() const {
    // True while this scanner or one nested in it is inside notifyPreproc. _getToken then keeps a
    // finished included source, because a directive is still reading from it.
    for (const VynScanner* s = this; s != nullptr; s = s->_nested)
        if (s->_hookDepth > 0) return true;
    return false;
}

void VynScanner::_deleteNested() {
    VynScanner* nested = _nested;
    // Tokens the compiler gave back to the included source are still due: they move
    // in front of this scanner's own queue.
    nested->_materialize();
    // A token of this scanner that is only marked as given back must enter the queue before the
    // join, or it would come out ahead of the nested ones. With X, Y left in the nested source and
    // Z here, the order becomes X, Y, Z.
    _materialize();
    if (nested->_queue != nullptr) {
        SavedToken* tail = nested->_queue;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = _queue;
        _queue = nested->_queue;
        nested->_queue = nullptr;
    }
    _nested = nullptr;
    delete nested;
}

int VynScanner::getIncludeDepth() const {
    int depth = 0;
    for (const VynScanner* s = _nested; s != nullptr; s = s->_nested)
        ++depth;
    return depth;
}

int VynScanner::getIncludeCount() const {
    return _outermost()->_includeCount;
}

bool VynScanner::_pushScanner(VynScanner* s) {
    VynScanner* outer = this;
    while (outer->_parent != nullptr)
        outer = outer->_parent;
    // Not lowered when a source ends, so the limit checked in _doInclude bounds the total number
    // of sources even where the depth stays small.
    ++outer->_includeCount;
    VynScanner* inner = _innermost();
    inner->_nested = s;
    s->_parent = inner;
    return true;
}

bool VynScanner::push(std::FILE* fp, const VynChar* name) {
    if (_outermost()->getIncludeDepth() >= kVynMaxIncludeDepth) {
        if (fp != nullptr) std::fclose(fp);
        return false;
    }
    return _pushScanner(new VynScanner(fp, name, 0, 0));
}

bool VynScanner::push(const VynChar* text, const VynChar* name) {
    if (_outermost()->getIncludeDepth() >= kVynMaxIncludeDepth) return false;
    return _pushScanner(new VynScanner(text, name, 0, 0));
}

// --- tokens --------------------------------------------------------------------------

VynToken VynScanner::_getToken(int& errors, bool fresh) {
    // Repeats after an included source has ended or a directive was handled, so neither shows up
    // as a token. Several directives in a row are worked off in one call.
    for (;;) {
        if (_nested != nullptr) {
            VynToken t = _nested->getToken(errors, fresh);
            if (t != VTK_EOF) return t;
            // A directive running in the included source sees its end; the scanner
            // goes only when the directive is done and the end is read again.
            if (_nested->_inHook()) return t;
            _deleteNested();
        }
        // A fresh read takes a token from the text and goes past the queue. A current token that
        // was given back is queued first, since its fields are about to be overwritten; queued
        // tokens keep waiting for an ordinary read.
        if (fresh) {
            _materialize();
            _curToken = _readToken();
        } else if (_pendingCurrent) {
            _pendingCurrent = false; // the fields still hold it
        } else if (_queue == nullptr) {
            _curToken = _readToken();
        } else {
            SavedToken* node = _queue;
            _queue = node->next;
            _restore(node);
        }
        // Applies to tokens taken from the queue as well. After a false result _curToken is
        // returned as the hook left it: still the '#' when preprocessing is off, or VTK_EOF when
        // the directive ended this source.
        if (_curToken == VTK_SPECIAL && _tokenChar == u'#' && _notifyCompiler != nullptr) {
            ++_hookDepth;
            bool handled = _notifyCompiler->notifyPreproc(errors);
            --_hookDepth;
            if (handled) continue;
        }
        return _curToken;
    }
}

VynToken VynScanner::_afterHash(int& errors) {
    // For a '#' that is already the current token: gives it to the preprocessor as _getToken does
    // and, if it was handled, goes on to the token that follows.
    if (_notifyCompiler != nullptr) {
        ++_hookDepth;
        bool handled = _notifyCompiler->notifyPreproc(errors);
        --_hookDepth;
        if (handled) return _getToken(errors, false);
    }
    return _curToken;
}

void VynScanner::_restore(SavedToken* node) {
    // The node's buffer becomes the token text; the old token buffer stays with the
    // node, which is kept for the next back(), so giving back costs no allocation.
    _token.swap(node->text);
    _doubleValue = node->doubleValue;
    _intValue = node->intValue;
    _numberType = node->numberType;
    _tokenChar = node->ch;
    _curToken = node->token;
    node->next = _spare;
    _spare = node;
}

VynScanner::SavedToken* VynScanner::_saveCurrent() {
    // Copies the current token into a node, reusing one left by _restore where possible. The node
    // is not linked yet; the caller decides whether it goes to the front or the end.
    SavedToken* node = _spare;
    if (node != nullptr)
        _spare = node->next;
    else
        node = new SavedToken;
    node->text.assignText(_token);
    node->doubleValue = _doubleValue;
    node->intValue = _intValue;
    node->numberType = _numberType;
    node->ch = _tokenChar;
    node->token = _curToken;
    node->next = nullptr;
    return node;
}

void VynScanner::_materialize() {
    // Turns the mark left by _back into a real queue node at the front. It must run before the
    // token fields change, because until then they hold the token's one copy.
    if (!_pendingCurrent) return;
    _pendingCurrent = false;
    SavedToken* node = _saveCurrent();
    node->next = _queue;
    _queue = node;
}

bool VynScanner::_back(bool append) {
    VynScanner* s = _innermost();
    if (s->_curToken == VTK_NOTOKEN) return false;
    // With nothing queued, giving back costs just a flag: the fields still hold the token, and
    // front and end of an empty queue are the same. A second call before the next read finds the
    // flag set and queues the token twice.
    if (s->_queue == nullptr && !s->_pendingCurrent) {
        s->_pendingCurrent = true;
        return true;
    }
    s->_materialize();
    SavedToken* node = s->_saveCurrent();
    if (!append || s->_queue == nullptr) {
        if (append) {
            s->_queue = node;
        } else {
            node->next = s->_queue;
            s->_queue = node;
        }
        return true;
    }
    SavedToken* tail = s->_queue;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = node;
    return true;
}

void VynScanner::endSource() {
    // Ends the innermost source at once. The rest of its line, the look-ahead and queued tokens
    // are dropped, and _ended stops _getFromNextLine from reading more, so later reads give
    // VTK_EOF.
    VynScanner* s = _innermost();
    s->_curToken = VTK_EOF;
    s->_ended = true;
    s->_lookCount = 0;
    s->_linePos = s->_lineLength;
    s->_freeQueue();
    s->_clearText();
}

// --- characters ------------------------------------------------------------------

VynChar VynScanner::_getFromNextLine() {
    if (_lastChar == kEnd || _ended || _reader == nullptr) return kEnd;
    _readLine();
    return _line[_linePos++];
}

bool VynScanner::_readLine() {
    if (_line.size() != 0) _line.clear();
    _linePos = 0;
    _lastChar = _reader->readLine(_line);
    // Added even when the source ends without one, so loops over a line can stop at it without
    // checking the length. A source that does end in a line feed yields one more line, which is
    // empty.
    _line.push_back(u'\n');
    _lineLength = _line.size();
    // Keeps the terminating NUL inside the capacity (growing as a push would).
    if (_line.size() >= _line.capacity()) {
        _line.push_back(0);
        _line.pop_back();
    }
    if (_lineNumber < INT32_MAX) ++_lineNumber;
    return true;
}

VynChar VynScanner::_skipWhiteSlow() {
    for (;;) {
        if (_lookCount == 0) {
            while (_linePos < _lineLength) {
                const VynChar w = _line[_linePos];
                // Tab to carriage return are 9 to 13, so the difference is 0 to 4; a smaller
                // character wraps to a huge unsigned number and also stops the loop.
                if (w != u' ' && static_cast<unsigned>(w - u'\t') > 4u) break;
                ++_linePos;
            }
        }
        VynChar c = _get();
        if (c == u'\\') {
            // A backslash right before the line feed joins the two lines. Before anything else it
            // is returned as a character of its own.
            VynChar next = _get();
            if (next == u'\n') continue; // line continuation
            _unget(next);
            return c;
        }
        if (c < 0x80) {
            if (c != u' ' && (c < u'\t' || c > u'\r')) return c;
            continue;
        }
        if (c == kEnd || !vynIsSpace(c)) return c;
    }
}

void VynScanner::_skipToLineEnd() {
    for (;;) {
        VynChar c = _get();
        if (c == u'\n' || c == kEnd) return;
    }
}

void VynScanner::_appendText(VynChar c) {
    if (_token.tryPushTerminated(c)) return;
    _token.push_back(c);
    // The text stays terminated: there is always a zero beyond its size.
    if (_token.size() >= _token.capacity()) _token.setCapacity(_token.size() * 2);
}

void VynScanner::_setText(const VynChar* s) {
    _clearText();
    while (*s != 0)
        _appendText(*s++);
}

void VynScanner::_terminateText() {
    if (_token.size() >= _token.capacity()) _token.setCapacity(_token.size() + 1);
}

VynToken VynScanner::_operator(VynToken t, const char16_t* text) {
    _setText(text);
    return t;
}

VynToken VynScanner::_special(VynChar c) {
    _clearText();
    _appendText(c);
    _tokenChar = c;
    return VTK_SPECIAL;
}

VynToken VynScanner::_readToken() {
    _tokenChar = 0;
    _clearText();
    // The loop restarts after a comment. In the operator cases the longest form wins: a further
    // character is read and, if it does not extend the operator, given back for the next token, so
    // >>= is preferred to >> and that to >.
    for (;;) {
        VynChar c = _skipWhite();
        if (c == kEnd) return VTK_EOF;
        VynChar n;
        switch (c) {
        case u'!':
            if ((n = _get()) == u'=') return _operator(VTK_NE, u"!=");
            _unget(n);
            return _special(c);
        case u'"':
            return _readStringLiteral();
        case u'#':
            // #! starts a comment to the end of the line. #( yields VTK_LITEXP, with the
            // parenthesis given back as the next token. A lone '#' is left to _getToken.
            n = _get();
            if (n == u'!') {
                _skipToLineEnd();
                continue;
            }
            if (n == u'(') {
                _unget(n);
                return _operator(VTK_LITEXP, u"litexp");
            }
            _unget(n);
            return _special(c);
        case u'%':
            if ((n = _get()) == u'=') return _operator(VTK_REM_ASSIGN, u"%=");
            _unget(n);
            return _special(c);
        case u'&':
            n = _get();
            if (n == u'&') return _operator(VTK_AND, u"&&");
            if (n == u'=') return _operator(VTK_AND_ASSIGN, u"&=");
            _unget(n);
            return _special(c);
        case u'\'':
            return _readCharLiteral();
        case u'*':
            if ((n = _get()) == u'=') return _operator(VTK_MUL_ASSIGN, u"*=");
            _unget(n);
            return _special(c);
        case u'+':
            n = _get();
            if (n == u'+') return _operator(VTK_INC, u"++");
            if (n == u'=') return _operator(VTK_ADD_ASSIGN, u"+=");
            _unget(n);
            return _special(c);
        case u'-':
            n = _get();
            if (n == u'-') return _operator(VTK_DEC, u"--");
            if (n == u'=') return _operator(VTK_SUB_ASSIGN, u"-=");
            if (n == u'>') return _operator(VTK_ARROW, u"->");
            _unget(n);
            return _special(c);
        case u'.':
            n = _get();
            if (n == u'.') {
                VynChar third = _get();
                if (third == u'.') return _operator(VTK_ELLIPSIS, u"...");
                _unget(third);
                return parseError(vyn_msg::kInvalidTokenDotDot);
            }
            _unget(n);
            return _special(c);
        case u'/':
            n = _get();
            if (n == u'*') {
                // An unterminated comment ends silently with the source.
                VynChar prev = 0;
                for (;;) {
                    VynChar k = _get();
                    if (k == kEnd || (prev == u'*' && k == u'/')) break;
                    prev = k;
                }
                continue;
            }
            if (n == u'/') {
                _skipToLineEnd();
                continue;
            }
            if (n == u'=') return _operator(VTK_DIV_ASSIGN, u"/=");
            _unget(n);
            return _special(c);
        case u':':
            if ((n = _get()) == u':') return _operator(VTK_SCOPE, u"::");
            _unget(n);
            return _special(c);
        case u'<':
            n = _get();
            if (n == u'<') {
                VynChar third = _get();
                if (third == u'=') return _operator(VTK_SHL_ASSIGN, u"<<=");
                _unget(third);
                return _operator(VTK_SHL, u"<<");
            }
            if (n == u'=') return _operator(VTK_LE, u"<=");
            _unget(n);
            return _special(c);
        case u'=':
            if ((n = _get()) == u'=') return _operator(VTK_EQ, u"==");
            _unget(n);
            return _special(c);
        case u'>':
            n = _get();
            if (n == u'=') return _operator(VTK_GE, u">=");
            if (n == u'>') {
                VynChar third = _get();
                if (third == u'=') return _operator(VTK_SHR_ASSIGN, u">>=");
                _unget(third);
                return _operator(VTK_SHR, u">>");
            }
            _unget(n);
            return _special(c);
        case u'@':
            _skipToLineEnd();
            continue;
        case u'^':
            if ((n = _get()) == u'=') return _operator(VTK_XOR_ASSIGN, u"^=");
            _unget(n);
            return _special(c);
        case u'|':
            n = _get();
            if (n == u'=') return _operator(VTK_OR_ASSIGN, u"|=");
            if (n == u'|') return _operator(VTK_OR, u"||");
            _unget(n);
            return _special(c);
        case u'~':
            if ((n = _get()) == u'=') return _operator(VTK_NOT_ASSIGN, u"~=");
            _unget(n);
            return _special(c);
        default:
            break;
        }
        // A number starts with a digit: .5 gives a '.' token and then the number 5.
        if (isDecDigit(c)) return _readNumber(c, false);
        if (c == u'R') {
            n = _get();
            if (n == u'"') return _readRawString();
            // Giving the character back leaves a look-ahead, so _readIdentifier takes its
            // character-by-character path for words that start with R.
            _unget(n);
        }
        if (isIdChar(c)) return _readIdentifier(c);
        return _special(c);
    }
}

VynToken VynScanner::_readIdentifier(VynChar first) {
    _clearText();
    const VynChar* line = _line.data();
    if (_lookCount == 0 && _linePos < _lineLength && _linePos > 0 && line[_linePos - 1] == first) {
        // The word lies in the line buffer (its first character just before the next
        // one), which always ends with a line feed: it is copied from there unit by
        // unit while a zero still follows within the token's capacity, and the
        // character after it waits as _get and _unget would leave it.
        unsigned end = _linePos;
        // Needs no bound, as the line feed at the end of _line is no identifier character. For
        // foo+1 with _linePos at 1, end becomes 3, the + goes to the look-ahead and _linePos to 4.
        while (isIdChar(line[end]))
            ++end;
        unsigned i = _linePos - 1;
        while (i < end && _token.tryPushTerminated(line[i]))
            ++i;
        if (i < end) {
            _token.append(line + i, end - i);
            if (_token.size() >= _token.capacity()) _token.setCapacity(_token.size() * 2);
        }
        _lookAhead[0] = line[end];
        _lookCount = 1;
        _linePos = end + 1;
    } else if (_lookCount == 0 && _linePos < _lineLength) {
        // The rest of the word lies in the line buffer: copied in one piece.
        _appendText(first);
        unsigned end = _linePos;
        while (isIdChar(line[end]))
            ++end;
        _token.append(line + _linePos, end - _linePos);
        if (_token.size() >= _token.capacity()) _token.setCapacity(_token.size() * 2);
        _lookAhead[0] = line[end];
        _lookCount = 1;
        _linePos = end + 1;
    } else {
        _appendText(first);
        for (;;) {
            VynChar c = _get();
            if (!isIdChar(c)) {
                _unget(c);
                break;
            }
            _appendText(c);
        }
    }
    const VynChar* word = _token.data();
    // Looks for a keyword among those with the same first letter, comparing lengths before
    // characters. A keyword keeps its spelling in _token, which _doInclude relies on when a path
    // contains one.
    if (word[0] < 128) {
        const unsigned length = _token.size();
        const unsigned start = kKeywordTable.start[word[0]];
        for (unsigned i = start, n = kKeywordTable.count[word[0]]; n != 0; --n, ++i)
            if (kKeywordTable.lengths[i] == length && equal(word, kKeywordTable.words[i].word))
                return kKeywordTable.words[i].token;
    }
    if (word[0] != u'_') return VTK_IDENT;
    if (equal(word, u"__FILE__")) {
        _setText(_sourceName.c_str());
        return VTK_STRING;
    }
    if (equal(word, u"__func__")) {
        // Taken from the outermost scanner, so an included source gets the same name as the one
        // that includes it.
        _setText(_outermost()->_funcName.c_str());
        return VTK_STRING;
    }
    if (equal(word, u"__LINE__")) {
        _numberType = VVT_INT;
        _intValue = static_cast<uint64_t>(static_cast<int64_t>(_lineNumber));
        _doubleValue = _lineNumber;
        _clearText();
        appendDecimal(_token, _lineNumber);
        _terminateText();
        return VTK_LONG;
    }
    return VTK_IDENT;
}

// --- numbers -------------------------------------------------------------------------

VynToken VynScanner::_readNumber(VynChar first, bool quoted, VynChar second) {
    // Reads a number whose first character has been consumed. With quoted set, for an escape,
    // digit separators and suffixes are not accepted; second, if not 0, is a further character to
    // place after first. The result is VTK_LONG, VTK_FLOAT or VTK_ERROR.
    _clearText();
    _numberType = VVT_NULL;
    _intValue = 0;
    _doubleValue = 0;

    if (!quoted && second == 0 && first >= u'1' && first <= u'9' && _lookCount == 0 &&
        _linePos < _lineLength) {
        // A plain decimal integer that the line buffer holds whole, followed by nothing
        // that could continue a number (no letter, digit, '.', '\'', '_' or '$'): read
        // in place, with the same text, value, type and waiting character.
        unsigned end = _linePos;
        while (isDecDigit(_line[end]))
            ++end;
        VynChar after = _line[end];
        // At most 18 digits stay below 10 to the power 18, which fits a signed 64-bit value, so
        // neither overflow nor VVT_ULONG can arise here. Requiring a first digit of 1 to 9 keeps
        // octal, 0x and 0b out.
        if (end - _linePos < 18 && after < 0x80 && !isIdChar(after) && after != u'.' &&
            after != u'\'') {
            uint64_t v = static_cast<uint64_t>(first - u'0');
            for (unsigned i = _linePos; i < end; ++i)
                v = v * 10 + static_cast<uint64_t>(_line[i] - u'0');
            _appendText(first);
            _token.append(_line.data() + _linePos, end - _linePos);
            _terminateText();
            _lookAhead[0] = after;
            _lookCount = 1;
            _linePos = end + 1;
            _intValue = v;
            _numberType = v < (1ull << 31) ? VVT_INT : VVT_LONG;
            _doubleValue = static_cast<double>(v);
            return VTK_LONG;
        }
    }

    bool floating = false, hex = false, binary = false, dot = false;
    unsigned binaryStart = 0;
    _appendText(first);
    VynChar prev = lowerAscii(first);
    if (second != 0) {
        _appendText(second);
        prev = lowerAscii(second);
        hex = prev == u'x';
    }

    VynChar c;
    for (;;) {
        c = _get();
        VynChar lc = lowerAscii(c);
        if (!quoted && c == u'\'') {
            // A digit separator, accepted only after a digit.
            if (isDecDigit(prev) || (hex && isHexDigit(prev))) {
                // The separator is not added to the text, so 1'000 is read as 1000. Setting prev
                // to it makes a second one in a row stop the loop, which then ends in
                // kInvalidQuotedNumber.
                prev = c;
                continue;
            }
            break;
        }
        if (isDecDigit(c) || (hex && isHexDigit(c))) {
            _appendText(c);
            prev = lc;
            continue;
        }
        // In a binary number the digits 2 to 9 have been accepted above and fail in the final
        // check: 0b102 has 5 characters, of which 0b and 10 account for 4.
        if (hex || binary) break;
        if (c == u'.') {
            if (dot) break;
            dot = floating = true;
            _appendText(c);
            prev = c;
            continue;
        }
        if (lc == u'e') {
            floating = true;
            _appendText(c);
            prev = lc;
            VynChar next = _get();
            // A sign belongs to the number only directly after the e. If neither digit nor sign
            // follows, the text ends in e, as in 1e; strtod then stops after the 1 and the number
            // is reported as invalid.
            if (isDecDigit(next) || next == u'+' || next == u'-') {
                _appendText(next);
                prev = next;
                continue;
            }
            c = next;
            break;
        }
        if ((lc == u'x' || lc == u'b') && _token.size() < 3 && _token[_token.size() - 1] == u'0') {
            _appendText(c);
            prev = lc;
            if (lc == u'x') {
                hex = true;
            } else {
                binary = true;
                binaryStart = _token.size();
            }
            continue;
        }
        break;
    }
    _unget(c);
    if (!quoted && c == u'\'') return parseError(vyn_msg::kInvalidQuotedNumber);

    // Suffixes: s(igned), u(nsigned), l (size 8) and a size digit; f or l on reals.
    bool markedSigned = false, markedUnsigned = false;
    int size = -1; // -1: no size
    auto sizeDigit = [](VynChar ch) {
        return ch == u'0' || ch == u'1' || ch == u'2' || ch == u'4' || ch == u'8';
    };
    if (!quoted && !floating) {
        VynChar s = lowerAscii(c);
        if (s == u's' || s == u'u' || s == u'l') {
            // Takes the suffix letter again, which was given back above. Suffix characters do not
            // enter the text, so the length check at the end sees the digits alone. After l may
            // come a size digit or a second l, then s or u: 5l2u has size 2 and is unsigned.
            _get();
            VynChar n = _get();
            VynChar ln = lowerAscii(n);
            if (s == u'l') {
                size = 8;
                if (sizeDigit(ln) || ln == u'l') {
                    if (ln != u'l') size = ln - u'0';
                    n = _get();
                    ln = lowerAscii(n);
                }
                if (ln == u's')
                    markedSigned = true;
                else if (ln == u'u')
                    markedUnsigned = true;
                else
                    _unget(n);
            } else {
                (s == u's' ? markedSigned : markedUnsigned) = true;
                // With the sign mark first, a size needs an l: 5ul2 means the same as 5l2u, while
                // in 5u2 the 2 is given back.
                if (ln == u'l') {
                    size = 8;
                    VynChar d = _get();
                    VynChar ld = lowerAscii(d);
                    if (sizeDigit(ld))
                        size = ld - u'0';
                    else if (ld != u'l')
                        _unget(d);
                } else {
                    _unget(n);
                }
            }
        }
    } else if (!quoted) {
        VynChar s = lowerAscii(c);
        if (s == u'f') {
            _get();
            size = 4;
        } else if (s == u'l') {
            _get();
            size = 8;
        }
    }
    _terminateText();
    const VynChar* text = _token.data();
    unsigned length = _token.size();

    if (floating) {
        char narrow[64];
        std::string wide;
        char* buffer = narrow;
        if (length >= sizeof narrow) {
            wide.resize(length + 1);
            buffer = wide.data();
        }
        for (unsigned i = 0; i < length; ++i)
            buffer[i] = static_cast<char>(text[i]);
        buffer[length] = 0;
        // strtod sets errno on a range error but does not clear it on success. A number marked f
        // must also fit a float, so 1e39f is out of range although a double holds it.
        errno = 0;
        char* end = nullptr;
        double d = std::strtod(buffer, &end);
        if (errno == ERANGE || (size == 4 && std::fabs(d) > 3.4028234663852886e38))
            return parseError(vyn_msg::kRealOutOfRange);
        _doubleValue = d;
        _numberType = size == 4 ? VVT_FLOAT : VVT_DOUBLE;
        if (end != buffer + length) return parseError(vyn_msg::kInvalidNumber);
        return VTK_FLOAT;
    }

    // Base 0 conversion: "0x" hexadecimal, a leading 0 octal, else decimal; binary
    // numbers convert the digits after "0b".
    Conversion conv;
    unsigned start = 0;
    if (binary) {
        start = binaryStart;
        conv = convertDigits(text + start, length - start, 2);
        // Puts the start past the end, so that the final length check fails.
        if (conv.consumed == 0) start = length + 1; // "0b" alone is no number
    } else if (hex) {
        conv = convertDigits(text + 2, length - 2, 16);
        start = 2;
        if (conv.consumed == 0) {
            // 0x without digits counts as a converted 0 followed by a stray x: 1 character of 2 is
            // consumed, and the final check rejects it.
            conv = Conversion{0, 1, false}; // only the "0" converts
            start = 0;
        }
    } else {
        // A leading 0 selects octal: 017 is 15, and 089 stops before the 8 with 1 of 3 characters
        // consumed, which is invalid.
        conv = convertDigits(text, length, text[0] == u'0' ? 8 : 10);
    }
    if (conv.overflow) return parseError(vyn_msg::kIntegerOutOfRange);
    uint64_t v = conv.value;
    _intValue = v;
    _numberType = VVT_LONG;

    // Numbers written with a leading 0, so hexadecimal, octal and binary ones, may fill all bits
    // of a signed size. 0xFFsl1 passes with 255 and getNumberValue turns it into -1, whereas
    // 255sl1 exceeds 127 and is refused.
    bool signedLimits = markedSigned && text[0] != u'0';
    bool inRange;
    switch (size) {
    case 1:
        inRange = v <= (signedLimits ? 127u : 255u);
        break;
    case 2:
        inRange = v <= (signedLimits ? 32767u : 65535u);
        break;
    case 4:
        inRange = v <= (signedLimits ? 2147483647u : 4294967295u);
        break;
    default:
        inRange = !signedLimits || v <= 9223372036854775807u;
        break;
    }
    if (!inRange) return parseError(vyn_msg::kIntegerOutOfRange);
    // Size digit 0 asks for the smallest size that holds the value: 200l0 takes 1 byte, 200sl0
    // needs 2.
    if (size == 0) {
        bool s = markedSigned;
        if (v <= (s ? 127u : 255u))
            size = 1;
        else if (v <= (s ? 32767u : 65535u))
            size = 2;
        else if (v <= (s ? 2147483647u : 4294967295u))
            size = 4;
        else
            size = 8;
    }

    constexpr uint64_t k2p31 = 1ull << 31, k2p32 = 1ull << 32, k2p63 = 1ull << 63;
    if (markedUnsigned) {
        switch (size) {
        case 1:
            _numberType = VVT_BYTE;
            break;
        case 2:
            _numberType = VVT_USHORT;
            break;
        case 4:
            _numberType = VVT_UINT;
            break;
        case 8:
            _numberType = VVT_ULONG;
            break;
        default:
            // Without a size the type is at least 4 bytes wide: 4294967295u is VVT_UINT and
            // 4294967296u is VVT_ULONG.
            _numberType = v < k2p32 ? VVT_UINT : VVT_ULONG;
            break;
        }
    } else if (markedSigned) {
        switch (size) {
        case 1:
            _numberType = VVT_SBYTE;
            break;
        case 2:
            _numberType = VVT_SHORT;
            break;
        case 4:
            _numberType = VVT_INT;
            break;
        case 8:
            _numberType = VVT_LONG;
            break;
        default:
            _numberType = v < k2p31 ? VVT_INT : VVT_LONG;
            break;
        }
    } else {
        // Without a sign mark the signed type is preferred and the unsigned one takes the upper
        // half of the range: 100l1 is VVT_SBYTE and 200l1 is VVT_BYTE.
        switch (size) {
        case 1:
            _numberType = v < 128 ? VVT_SBYTE : VVT_BYTE;
            break;
        case 2:
            _numberType = v < 32768 ? VVT_SHORT : VVT_USHORT;
            break;
        case 4:
            _numberType = v < k2p31 ? VVT_INT : VVT_UINT;
            break;
        case 8:
            _numberType = v < k2p63 ? VVT_LONG : VVT_ULONG;
            break;
        default:
            _numberType = v < k2p31 ? VVT_INT : v < k2p63 ? VVT_LONG : VVT_ULONG;
            break;
        }
    }
    _doubleValue = static_cast<double>(v);
    // Text left over after the converted digits makes the whole number invalid; type and value
    // have been set by then but belong to an error token.
    if (start + conv.consumed != length) return parseError(vyn_msg::kInvalidNumber);
    return VTK_LONG;
}

// --- character and string literals -----------------------------------------------------

VynScanner::Escape VynScanner::_readEscape(VynChar& out) {
    // Reads what follows a backslash and reports how to use it: kChar and kNumber leave a
    // character in out, kSkip adds nothing and kError has left a message as the token text. A
    // numeric escape also overwrites the token text and number fields.
    VynChar c = _get();
    switch (c) {
    case u'a':
        out = 7;
        return Escape::kChar;
    case u'b':
        out = 8;
        return Escape::kChar;
    case u'f':
        out = 12;
        return Escape::kChar;
    case u'n':
        out = 10;
        return Escape::kChar;
    case u'r':
        out = 13;
        return Escape::kChar;
    case u't':
        out = 9;
        return Escape::kChar;
    case u'v':
        out = 11;
        return Escape::kChar;
    case u'\n':
        // A backslash at the end of a line continues the literal on the next one without adding
        // the line feed.
        return Escape::kSkip;
    case kEnd:
        // The end is given back so that the caller meets it on its next read; the backslash stands
        // for itself.
        _unget(kEnd);
        out = u'\\';
        return Escape::kChar;
    case u'x':
    case u'u':
    case u'U':
    case u'0':
    case u'1':
    case u'2':
    case u'3':
    case u'4':
    case u'5':
    case u'6':
    case u'7': {
        // Read as a number whose text starts with 0 and then x or the first octal digit,
        // so that the base 0 conversion reads hexadecimal or octal.
        VynChar second = c == u'x' || c == u'u' || c == u'U' ? u'x' : c == u'0' ? 0 : c;
        if (_readNumber(u'0', true, second) != VTK_LONG) {
            parseError(vyn_msg::kNumberExpected);
            return Escape::kError;
        }
        out = static_cast<VynChar>(_intValue & 0xFFFF);
        return Escape::kNumber;
    }
    default:
        out = c;
        return Escape::kChar;
    }
}

VynToken VynScanner::_readCharLiteral() {
    VynChar ch = 0;
    bool numeric = false;
    for (;;) {
        // The first character is taken whatever it is, so ''' is the quote character with value
        // 39, while '' takes its second quote as the content and then misses the closing one.
        VynChar c = _get();
        if (c == u'\\') {
            Escape e = _readEscape(ch);
            if (e == Escape::kSkip) continue;
            if (e == Escape::kError) return VTK_ERROR;
            numeric = e == Escape::kNumber;
        } else {
            ch = c;
        }
        break;
    }
    if (numeric) {
        // _readNumber has already set type, values and text: '\x41' has the value 65 and the text
        // 0x41.
        _tokenChar = 0;
    } else {
        _numberType = VVT_INT;
        _intValue = ch;
        _doubleValue = ch;
        _tokenChar = ch;
        _clearText();
        if (ch != kEnd) _appendText(ch);
    }
    VynChar close = _get();
    if (close != u'\'') {
        _unget(close);
        return parseError(vyn_msg::kClosingQuoteExpected);
    }
    return VTK_LONG;
}

VynToken VynScanner::_readStringLiteral() {
    // Collected apart from _token, because a numeric escape uses _token for its own digits.
    VynCharBuffer text(50, 0);
    for (;;) {
        VynChar c = _get();
        if (c == kEnd) break; // the end of the source also ends the literal
        if (c == u'"') {
            // Adjacent literals, with only white space between, are joined.
            VynChar next = _skipWhite();
            // White space includes line feeds, so a literal can be continued on the next line. A
            // comment in between is not skipped here and ends the joining.
            if (next == u'"') continue;
            _unget(next);
            break;
        }
        if (c == u'\\') {
            VynChar ch = 0;
            Escape e = _readEscape(ch);
            if (e == Escape::kSkip) continue;
            if (e == Escape::kError) return VTK_ERROR;
            text.push_back(ch);
            continue;
        }
        text.push_back(c);
    }
    _clearText();
    // A zero character, for example from an escape, ends the text: what follows it in the literal
    // is dropped.
    for (unsigned i = 0; i < text.size() && text[i] != 0; ++i)
        _appendText(text[i]);
    _terminateText();
    return VTK_STRING;
}

VynToken VynScanner::_readRawString() {
    VynCharBuffer delimiter(16, 0);
    VynChar c;
    for (;;) {
        c = _get();
        if (!isIdChar(c)) break;
        delimiter.push_back(c);
    }
    if (c != u'(') {
        _unget(c);
        return parseError(vyn_msg::kInvalidRawString);
    }
    // The closing sequence is ')', the delimiter and a double quote.
    unsigned closing = delimiter.size() + 2;
    _clearText();
    for (;;) {
        c = _get();
        if (c == kEnd) return parseError(vyn_msg::kRawStringEof);
        // Each character is stored first, and the tail is checked at a double quote. For
        // R"x(a"b)x" closing is 3: the inner quote comes with 2 characters stored, too few; the
        // last one makes 6, with ')' at index 3 and x at index 4, so 3 are removed and a"b is
        // left.
        _appendText(c);
        unsigned n = _token.size();
        if (c != u'"' || n < closing || _token[n - closing] != u')') continue;
        bool match = true;
        for (unsigned i = 0; i < delimiter.size() && match; ++i)
            match = _token[n - closing + 1 + i] == delimiter[i];
        if (!match) continue;
        for (unsigned i = 0; i < closing; ++i)
            _token.pop_back();
        return VTK_STRING;
    }
}

// --- errors and queries ------------------------------------------------------------

VynToken VynScanner::parseError(const VynChar* message) {
    // Replaces the innermost scanner's token text with the report, where getTokenString finds it.
    // The error is not counted here and _curToken is not changed; within a read, _getToken stores
    // the returned VTK_ERROR there.
    VynScanner* s = _innermost();
    s->_materialize(); // the message replaces the token text
    VynCharBuffer& t = s->_token;
    auto put = [&t](const VynChar* p) {
        while (p != nullptr && *p != 0)
            t.push_back(*p++);
    };
    auto putNarrow = [&t](const char* p) {
        while (*p != 0)
            t.push_back(static_cast<VynChar>(*p++));
    };
    t.clear();
    putNarrow("--> ");
    put(message);
    putNarrow(" \nin ");
    put(s->_sourceName.c_str());
    putNarrow(" line ");
    appendDecimal(t, s->_lineNumber);
    putNarrow(" pos ");
    appendDecimal(t, s->_linePos);
    putNarrow(" \n");
    // The line ends with its own line feed; a NUL inside it ends what is shown.
    for (unsigned i = 0; i < s->_lineLength && s->_line[i] != 0; ++i)
        t.push_back(s->_line[i]);
    putNarrow("\n");
    s->_terminateText();
    return VTK_ERROR;
}

const VynChar* VynScanner::getTokenName(VynToken t) const {
    if (t < 0 || t > VTK_SPECIAL) return u"invalid token";
    if (t != VTK_SPECIAL) return kTokenNames[t];
    // The name depends on the current token, not just on t. The returned text lives in this
    // scanner and changes with the next call for a special token.
    VynChar ch = _innermost()->_tokenChar;
    if (ch == 0) return u"special character";
    _specialName[0] = ch;
    _specialName[1] = 0;
    return _specialName;
}

VynValueType VynScanner::getNumberType() const {
    return _innermost()->_numberType;
}

VynValue VynScanner::getNumberValue() const {
    const VynScanner* s = _innermost();
    uint64_t v = s->_intValue;
    // The type chosen by _readNumber decides how _intValue is cut: 255 as VVT_SBYTE becomes -1.
    // VVT_INT goes through the default case. Reals come from _doubleValue.
    switch (s->_numberType) {
    case VVT_SBYTE:
        return VynValue(static_cast<signed char>(v));
    case VVT_BYTE:
        return VynValue(static_cast<unsigned char>(v));
    case VVT_SHORT:
        return VynValue(static_cast<short>(v));
    case VVT_USHORT:
        return VynValue(static_cast<unsigned short>(v));
    case VVT_UINT:
        return VynValue(static_cast<unsigned int>(v));
    case VVT_LONG:
        return VynValue(static_cast<long long>(v));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(v));
    case VVT_FLOAT:
        return VynValue(static_cast<float>(s->_doubleValue));
    case VVT_DOUBLE:
        return VynValue(s->_doubleValue);
    default:
        return VynValue(static_cast<int>(static_cast<uint32_t>(v)));
    }
}

// The integer getters cut the value to their width without looking at the number's type: for 300
// this gives 44. After a real number they give 0, since _readNumber keeps its value in
// _doubleValue alone; getDouble serves integers as well.
int8_t VynScanner::getSByte() const {
    return static_cast<int8_t>(_innermost()->_intValue);
}
uint8_t VynScanner::getByte() const {
    return static_cast<uint8_t>(_innermost()->_intValue);
}
int16_t VynScanner::getShort() const {
    return static_cast<int16_t>(_innermost()->_intValue);
}
uint16_t VynScanner::getUShort() const {
    return static_cast<uint16_t>(_innermost()->_intValue);
}
int32_t VynScanner::getLong() const {
    return static_cast<int32_t>(_innermost()->_intValue);
}
uint32_t VynScanner::getULong() const {
    return static_cast<uint32_t>(_innermost()->_intValue);
}
int64_t VynScanner::getLLong() const {
    return static_cast<int64_t>(_innermost()->_intValue);
}
uint64_t VynScanner::getULLong() const {
    return _innermost()->_intValue;
}
double VynScanner::getDouble() const {
    return _innermost()->_doubleValue;
}

int32_t VynScanner::getLineNumber() const {
    return _innermost()->_lineNumber;
}
unsigned VynScanner::getLinePos() const {
    return _innermost()->_linePos;
}
const VynChar* VynScanner::getLine() const {
    const VynScanner* s = _innermost();
    // The line comes with its line feed. _readLine refills the same buffer, so the pointer serves
    // until the next line is read.
    return s->_lineLength > 0 ? s->_line.data() : u"";
}
const VynChar* VynScanner::getSourceName() const {
    return _innermost()->_sourceName.c_str();
}
const VynChar* VynScanner::getSourceDir() const {
    return _innermost()->_sourceDir.c_str();
}

// kEnd is ruled out before the character tables are asked, so an identifier cannot run past the
// end of the source.
bool VynScanner::_isWideIdChar(VynChar c) {
    // Letters of every script (cased or not) and decimal digits.
    return c != kEnd && (vynIsAlpha(c) || vynIsUpper(c) || vynIsLower(c) || vynIsDigit(c));
}
