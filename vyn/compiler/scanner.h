#pragma once

// The scanner
//
// VynScanner turns source text into tokens for the compiler and the preprocessor. It
// keeps the current source line so that error messages can show it, and it can hold a
// nested scanner for an included file (the include stack) and take back tokens the
// compiler read one too many (the push-back queue). Every public query acts on the
// innermost active scanner, so the compiler always talks to the outermost one and
// still sees the included file.
//
// A '#' that stands alone is handed to the compiler that is running (the process-wide
// link _notifyCompiler), which reads the directive's tokens from this same scanner.
//
// Characters come from a VynCharReader, one UTF-16 code unit at a time; 0xFFFF marks
// the end of the source (a U+FFFF in the text itself is read as U+FFFD, so that it can
// never end the source early).

#include <cstdint>
#include <cstdio>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/config.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VynCompiler;

// The tokens (vyn/compiler/tokens.def).
enum VynToken : int {
#define VYN_TOKEN(name, code, text, kind) VTK_##name = code,
#include "vyn/compiler/tokens.def"
#undef VYN_TOKEN
};

inline constexpr int kVynTokenCount = 64;

// A source of characters. nextChar returns the next UTF-16 code unit, or kEnd.
class VynCharReader {
  public:
    static constexpr VynChar kEnd = 0xFFFF;

    virtual ~VynCharReader() = default;
    virtual VynChar nextChar() = 0;
    // Appends the characters up to a line feed or the end to line and returns which of
    // the two ended them (neither is appended).
    virtual VynChar readLine(VynCharBuffer& line);
};

// Reads a copy of a text; the terminating zero ends it.
class VynStringCharReader : public VynCharReader {
  public:
    explicit VynStringCharReader(const VynChar* text);
    VynChar nextChar() override;
    VynChar readLine(VynCharBuffer& line) override;

  private:
    std::u16string _text;
    unsigned _pos = 0;
    unsigned _length = 0;
};

// Reads a stream of UTF-8 bytes and owns it (closes it on destruction). A leading
// byte-order mark is skipped, a "\r" before "\n" is dropped, characters outside the
// BMP become surrogate pairs and ill-formed bytes read as U+FFFD.
class VynFileCharReader : public VynCharReader {
  public:
    explicit VynFileCharReader(std::FILE* fp);
    ~VynFileCharReader() override;
    VynFileCharReader(const VynFileCharReader&) = delete;
    VynFileCharReader& operator=(const VynFileCharReader&) = delete;

    VynChar nextChar() override;
    // Plain ASCII runs go from the chunk into the line without decoding each byte.
    VynChar readLine(VynCharBuffer& line) override;

  private:
    // The next byte (0..255), or -1 at the end of the stream or after a read error.
    int _readByte() {
        if (_unreadCount > 0) return _unread[--_unreadCount];
        if (_chunkPos < _chunkEnd) return _chunk[_chunkPos++];
        return _readChunk();
    }
    // Refills the chunk with the next line of the stream (or the next part of a long
    // one) and returns its first byte, or -1 at the end. A stream is never read past
    // the line the scanner asks for, as a terminal delivers a line at a time.
    int _readChunk();
    void _unreadByte(int b);

    static constexpr unsigned kChunkSize = 4096;
    std::FILE* _fp;
    unsigned char _chunk[kChunkSize] = {};
    unsigned _chunkPos = 0;      // next byte of the chunk to deliver
    unsigned _chunkEnd = 0;      // bytes of the chunk read from the stream
    bool _chunkPrepared = false; // the chunk is 0xFF beyond _chunkEnd
    int _seekable = -1;          // 1: read in blocks, 0: a line at a time, -1: not known
    bool _started = false;       // the byte-order mark has been looked for
    bool _ended = false;         // the stream reported its end; it is not read again
    VynChar _pendingLow = 0;     // second half of a surrogate pair still to deliver
    int _unread[4] = {};         // bytes read ahead and given back, last in first out
    int _unreadCount = 0;
};

class VynScanner {
  public:
    // A scanner over an open stream, which it owns from now on. While it exists the
    // working directory is the directory of name, so relative names inside the file
    // resolve there.
    VynScanner(std::FILE* fp, const VynChar* name, int32_t line = 0, unsigned pos = 0);
    // A scanner over a copy of text (null reads as empty).
    VynScanner(const VynChar* text, const VynChar* name, int32_t line = 0, unsigned pos = 0);
    ~VynScanner();
    VynScanner(const VynScanner&) = delete;
    VynScanner& operator=(const VynScanner&) = delete;

    // The next token. errors is the compiler's error counter, handed to the
    // preprocessor. With fresh, the token is read from the source even when tokens
    // wait in the push-back queue (two-token look-ahead).
    VynToken getToken(int& errors, bool fresh = false) {
        // The common cases inline: the token just given back is read again at once, or
        // a new one is read with nothing waiting. A '#' takes the full path.
        if (!fresh && _nested == nullptr) {
            if (_pendingCurrent) {
                if (_curToken != VTK_SPECIAL || _tokenChar != u'#') {
                    _pendingCurrent = false;
                    return _curToken;
                }
            } else if (_queue == nullptr) {
                _curToken = _readToken();
                if (_curToken != VTK_SPECIAL || _tokenChar != u'#') return _curToken;
                return _afterHash(errors);
            }
        }
        return _getToken(errors, fresh);
    }
    // The token given back last while it waits alone (no included source open, nothing
    // queued behind it) and is no '#', whose reading runs the preprocessor: reading it
    // and giving it back again would change nothing, so a caller that does not want it
    // may leave it waiting. VTK_NOTOKEN otherwise.
    VynToken waitingToken() const {
        if (_nested == nullptr && _pendingCurrent && _queue == nullptr &&
            _curToken != VTK_NOTOKEN && (_curToken != VTK_SPECIAL || _tokenChar != u'#'))
            return _curToken;
        return VTK_NOTOKEN;
    }
    // Saves the current token: in front of the queue (read next), or with append at
    // its end (read after the tokens already waiting). False for <notoken>.
    bool back(bool append = false) {
        if (_nested == nullptr && _queue == nullptr && !_pendingCurrent &&
            _curToken != VTK_NOTOKEN) {
            _pendingCurrent = true;
            return true;
        }
        return _back(append);
    }
    // Starts a nested scanner on the innermost one; reading continues in the new
    // source until its end. The stream is owned by the new scanner; false (the stream
    // closed) when includes already nest kVynMaxIncludeDepth deep.
    bool push(std::FILE* fp, const VynChar* name);
    bool push(const VynChar* text, const VynChar* name);
    // Formats message with source name, line, position and the current line into the
    // token text and returns <error>.
    VynToken parseError(const VynChar* message);
    // Ends the innermost source here: the current token becomes <eof> and nothing more
    // is read from it (#endsrc).
    void endSource();

    const VynChar* getTokenName(VynToken t) const;
    const VynChar* getTokenString() const { return _innermost()->_token.data(); }
    VynToken getCurrentToken() const { return _innermost()->_curToken; }
    VynChar getChar() const { return _innermost()->_tokenChar; }
    VynValueType getNumberType() const;
    VynValue getNumberValue() const;
    int8_t getSByte() const;
    uint8_t getByte() const;
    int16_t getShort() const;
    uint16_t getUShort() const;
    int32_t getLong() const;
    uint32_t getULong() const;
    int64_t getLLong() const;
    uint64_t getULLong() const;
    double getDouble() const;

    int32_t getLineNumber() const;
    unsigned getLinePos() const;
    // The current line of the innermost source, ending with a line feed.
    const VynChar* getLine() const;
    const VynChar* getSourceName() const;
    // A number that no other scanner of the process has, for the innermost source: the
    // same number means the same source name.
    uint64_t getSourceId() const { return _innermost()->_sourceId; }
    // The directory of the innermost source's file, without trailing separator, as it
    // was when the file was opened; empty for a text source.
    const VynChar* getSourceDir() const;
    bool isFileSource() const { return _isFile; }
    // How many included sources are open below this scanner.
    int getIncludeDepth() const;
    // Included sources pushed so far by this scanner's whole include stack.
    int getIncludeCount() const;

    // The name __func__ expands to; kept on this (outermost) scanner.
    void setFunctionName(const VynChar* name) { _funcName.assign(name != nullptr ? name : u""); }
    const VynChar* getFunctionName() const { return _funcName.c_str(); }

    static bool isIdChar(VynChar c) {
        // ASCII first: nearly every character of a source is one.
        if (c < 0x80)
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
        return _isWideIdChar(c);
    }

    // The compiler that is compiling, or null. Its entry points set it; the scanner
    // hands it every lone '#' and tells it when a file's scanner goes away.
    static VynCompiler* _notifyCompiler;

  private:
    // A token given back, with everything getToken restores.
    struct SavedToken {
        VynCharBuffer text;
        double doubleValue = 0;
        uint64_t intValue = 0;
        VynValueType numberType = VVT_NULL;
        VynChar ch = 0;
        VynToken token = VTK_NOTOKEN;
        SavedToken* next = nullptr;
    };

    VynScanner(const VynChar* name, int32_t line, unsigned pos);

    static bool _isWideIdChar(VynChar c);
    VynToken _getToken(int& errors, bool fresh);
    // getToken after it read a '#' with nothing waiting: hands it to the compiler.
    VynToken _afterHash(int& errors);
    bool _back(bool append);

    VynScanner* _innermost() {
        VynScanner* s = this;
        while (s->_nested != nullptr)
            s = s->_nested;
        return s;
    }
    const VynScanner* _innermost() const {
        const VynScanner* s = this;
        while (s->_nested != nullptr)
            s = s->_nested;
        return s;
    }
    const VynScanner* _outermost() const;
    // True while this scanner or one below it is inside the preprocessor hook; such a
    // scanner must not be destroyed until the hook returns.
    bool _inHook() const;
    void _deleteNested();
    bool _pushScanner(VynScanner* s);

    // --- characters ---------------------------------------------------------------
    VynChar _get() {
        if (_lookCount > 0) return _lookAhead[--_lookCount];
        if (_linePos < _lineLength) return _line[_linePos++];
        return _getFromNextLine();
    }
    VynChar _getFromNextLine();
    void _unget(VynChar c) {
        if (_lookCount < 2) _lookAhead[_lookCount++] = c;
    }
    bool _readLine();
    // White space and line continuations up to the next character, which is taken.
    // The common cases inline: the character waiting after a word, or white space and a
    // plain ASCII character in the line buffer.
    VynChar _skipWhite() {
        if (_lookCount == 1) {
            const VynChar w = _lookAhead[0];
            if (w < 0x80 && w != u'\\') {
                _lookCount = 0;
                if (w != u' ' && static_cast<unsigned>(w - u'\t') > 4u) return w;
            }
        }
        if (_lookCount == 0) {
            const VynChar* line = _line.data();
            unsigned pos = _linePos;
            const unsigned length = _lineLength;
            while (pos < length &&
                   (line[pos] == u' ' || static_cast<unsigned>(line[pos] - u'\t') <= 4u))
                ++pos;
            _linePos = pos;
            if (pos < length) {
                const VynChar c = line[pos];
                if (c < 0x80 && c != u'\\') {
                    _linePos = pos + 1;
                    return c;
                }
            }
        }
        return _skipWhiteSlow();
    }
    VynChar _skipWhiteSlow();
    void _skipToLineEnd();

    // --- tokens -------------------------------------------------------------------
    VynToken _readToken();
    VynToken _readIdentifier(VynChar first);
    // A number whose text starts with first (and second, when not 0; an 'x' there
    // makes it hexadecimal). quoted: the value of a numeric escape, which has no digit
    // separators and no suffix.
    VynToken _readNumber(VynChar first, bool quoted, VynChar second = 0);
    VynToken _readCharLiteral();
    VynToken _readStringLiteral();
    VynToken _readRawString();
    enum class Escape { kChar, kNumber, kSkip, kError };
    // The escape after a backslash: a character (kChar), a numeric escape whose value
    // is also in the number fields (kNumber), a line continuation (kSkip), or a
    // scanning error with the message already formatted (kError).
    Escape _readEscape(VynChar& out);
    VynToken _operator(VynToken t, const char16_t* text);
    VynToken _special(VynChar c);
    void _setText(const VynChar* s);
    void _clearText() { _token.clearShort(); }
    void _appendText(VynChar c);
    void _terminateText();
    void _restore(SavedToken* node);
    void _freeQueue();
    static void _freeList(SavedToken*& list);
    SavedToken* _saveCurrent();
    // Turns a pending give-back into a real node at the front of the queue; needed
    // before anything overwrites the current token or touches the queue.
    void _materialize();

    // --- state ---------------------------------------------------------------------
    VynCharBuffer _token;                // text of the current token, or an error message
    double _doubleValue = 0;             // floating value of the last number
    VynValueType _numberType = VVT_NULL; // type of the last number token
    uint64_t _intValue = 0;              // integer value of the last number
    VynChar _tokenChar = 0;              // character of a special token or plain char literal
    VynCharReader* _reader = nullptr;    // owned
    SavedToken* _queue = nullptr;        // push-back queue, front first
    SavedToken* _spare = nullptr;        // restored nodes kept for reuse, with their buffers
    // The current token was given back but not copied yet: it is the front of the
    // push-back queue (which is then empty) and still lives in the fields below. Most
    // give-backs are read again at once, so they cost nothing.
    bool _pendingCurrent = false;
    VynToken _curToken = VTK_NOTOKEN;
    // Characters read ahead and given back (at most two: a literal may end on a
    // backslash whose follower is already waiting). A NUL can wait here too.
    VynChar _lookAhead[2] = {};
    int _lookCount = 0;
    VynChar _lastChar = 0;    // last character from the reader; kEnd once exhausted
    VynCharBuffer _line;      // the current line, a line feed and a NUL
    unsigned _lineLength = 0; // characters of _line in use, its line feed included
    unsigned _linePos = 0;    // index in _line of the next character to take
    int32_t _lineNumber = 0;
    VynScanner* _nested = nullptr; // owned; the included source being read
    VynString _sourceName;
    uint64_t _sourceId = 0;   // see getSourceId(); the name never changes
    std::u16string _funcName; // __func__; only the outermost scanner's counts
    VynString _savedDir;      // working directory at construction

    VynScanner* _parent = nullptr; // the scanner that pushed this one
    int _includeCount = 0;         // kept by the outermost scanner
    VynString _sourceDir;          // directory of a file source
    bool _isFile = false;
    bool _ended = false; // endSource: nothing more is read
    int _hookDepth = 0;  // preprocessor calls running on this scanner
    mutable VynChar _specialName[2] = {};
};
