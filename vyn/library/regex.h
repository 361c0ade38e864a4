#pragma once

// VynRegEx: the runtime's own regular-expression engine, behind the script class
// "RegEx".
//
// compile() turns a pattern into a node program (vyn/library/regex_program.h holds
// the dialect). The matching operations copy their subject into the object, so every
// result (captures, positions) refers to that private copy, which stays valid until
// the next operation that copies a text. A search covers a range of the text: its
// start positions are the range's characters, "^" and "$" anchor to the range, and an
// empty range never matches.

#include <cstdint>

#include "vyn/core/string.h"
#include "vyn/library/regex_program.h"

class VynVector;
class VynRegExOutput;
class VynRegExReplacement;

class VYN_API VynRegEx {
  public:
    // No program, empty strings, flags 0, position 0, window -1.
    VynRegEx();
    // Copies pattern and flags and compiles the pattern when it is not empty.
    VynRegEx(const VynRegEx& o);
    // Clears the text; recompiles only when the patterns differ.
    VynRegEx& operator=(const VynRegEx& o);
    ~VynRegEx();

    // Stores flags and pattern and compiles; on failure getError() holds the message.
    bool compile(const VynString& pattern, unsigned flags);
    const VynString& getError() const { return _error; }
    unsigned getFlags() const { return _flags; }
    // False, changing nothing, when there is no program.
    bool setFlags(unsigned flags);
    bool isCompiled() const { return _program != nullptr; }

    // True when the pattern matches at the first character of text.
    bool match(const VynString& text);
    // The first match starting in [start, start + len) (len < 0, or too long: to the end).
    bool search(const VynString& text, unsigned start = 0, int32_t len = -1);
    // The next match of the last search, behind the last match and within its range.
    bool next();
    // Appends each match as a string (only the first without the global flag).
    unsigned getMatches(const VynString& text, VynVector& out, unsigned start = 0,
                        int32_t len = -1);
    // Appends a two-element vector (offset from start, length) of VVT_UINT per match.
    unsigned getMatchPositions(const VynString& text, VynVector& out, unsigned start = 0,
                               int32_t len = -1);
    // Appends one dictionary {"text", "pos"} per group of the last match; returns the
    // group count.
    unsigned getSubExpressions(VynVector& out);
    // For every match of the range, appends a vector of its group dictionaries.
    unsigned getSubExpressions(const VynString& text, VynVector& out, unsigned start = 0,
                               int32_t len = -1);
    // A copy of text with the matches replaced (see strReplace).
    VynString replace(const VynString& text, const VynString& replacement);
    // Replaces the first match, or every match with the global flag, in place.
    // "$$" "$&" "$0" "$'" and "$n" in the replacement insert parts of the match, "$`"
    // the output built so far. A result longer than the longest string
    // (kVynMaxStringLength) replaces nothing: 0, and resultTooLong() tells why.
    unsigned strReplace(VynString& text, const VynString& replacement);
    // The last strReplace or replace refused a result longer than the longest string.
    bool resultTooLong() const { return _resultTooLong; }

    // The engine's state, as the script class's properties show it.
    const VynString& getPattern() const { return _pattern; }
    const VynString& getText() const { return _text; }
    // Replaces the text; position 0, no search range.
    void setText(const VynString& text);
    uint32_t getPosition() const { return _position; }
    // Where next() continues; the search range then starts there.
    void setPosition(uint32_t position);
    int32_t getWindow() const { return _window; }
    // The length of the range next() searches, counted from the position.
    void setWindow(int32_t window);

    // The compiled program, or null.
    VynRegExProgram* program() const { return _program; }

  private:
    bool compilePattern();
    void dropProgram();
    // Copies text into the subject and forgets every capture.
    void takeText(const VynString& text);
    // Searches [from, to) of the subject; on success records the match.
    bool searchRange(int64_t from, int64_t to, int64_t& matchStart, int64_t& matchEnd);
    // The replacement loop of strReplace over the subject; false when the output would
    // pass the longest string.
    bool replaceInto(VynRegExOutput& out, const VynRegExReplacement& expansion, unsigned& count);
    template <typename OnMatch>
    unsigned eachMatch(const VynString& text, unsigned start, int32_t len, OnMatch onMatch);
    // The text and position of group g as reported: unset groups give false.
    bool groupSpan(unsigned g, int64_t& start, int64_t& length) const;

    VynRegExProgram* _program = nullptr;
    VynString _error;
    VynString _pattern;
    uint32_t _flags = 0;
    VynString _text;
    // The text's length, kept because a string has to count its characters.
    uint32_t _textLength = 0;
    uint32_t _position = 0;
    int32_t _window = -1;
    // Where the current search range begins (its end is this plus the window).
    uint32_t _rangeStart = 0;
    // The last match was empty, so next() must move one character on.
    bool _emptyMatch = false;
    bool _resultTooLong = false;
};
