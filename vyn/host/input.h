#pragma once

// Input sources
//
// All console-style input of scripts comes from an IVynInput: one character at a time
// (getChar) or one line at a time (getString, without its line terminator). A source
// that has nothing to give answers 0xFFFF and an empty string.

#include <cstdio>

#include "vyn/core/string.h"
#include "vyn/platform/types.h"
#include "vyn/platform/winmsg.h"

// What getChar answers when the source has no characters at all.
inline constexpr int kVynNoInput = 0xFFFF;

class VYN_API IVynInput {
  public:
    virtual int getChar() = 0;
    virtual VynString getString() = 0;
    // Declared after the two reading slots so they keep their places; virtual because
    // hosts release inputs through this interface.
    virtual ~IVynInput() = default;

    IVynInput() = default;
    IVynInput(const IVynInput&) = default;
    IVynInput& operator=(const IVynInput&) = default;
};

// Reads a standard I/O stream. getChar answers the next byte, or -1 at end of file;
// getString decodes UTF-8 up to a line feed or end of file (a carriage return right
// before the line feed is dropped too). Without a stream: 0xFFFF and empty strings.
class VYN_API VynFileStreamInput : public IVynInput {
  public:
    VynFileStreamInput(std::FILE* stream, bool owns);
    // Opens path (UTF-8 on the file system) with mode and owns the stream; a failed
    // open leaves no stream.
    VynFileStreamInput(const VynChar* path, const VynChar* mode);
    ~VynFileStreamInput() override;
    VynFileStreamInput(const VynFileStreamInput&) = delete;
    VynFileStreamInput& operator=(const VynFileStreamInput&) = delete;

    int getChar() override;
    VynString getString() override;
    std::FILE* stream() const { return _stream; }

  private:
    VynString readLine();

    std::FILE* _stream;
    bool _owns;
};

// The host's callbacks: the next character, and the next line as zero-terminated UTF-8
// (null counts as an empty line). The text is copied before the next callback.
using VynInputCharCallback = int (*)();
using VynInputStringCallback = const char* (*)();

class VYN_API VynCallbackInput : public IVynInput {
  public:
    VynCallbackInput(VynInputCharCallback getCharCallback, VynInputStringCallback getStringCallback)
        : _getChar(getCharCallback), _getString(getStringCallback) {}

    int getChar() override;
    VynString getString() override;

  private:
    VynInputCharCallback _getChar;
    VynInputStringCallback _getString;
};

// Answers what the host deposited, typically when its window received one of the input
// messages from another part of the host.
class VYN_API VynWinMsgInput : public IVynInput {
  public:
    explicit VynWinMsgInput(VynHWND window) : _window(window) {}

    // Replaces the deposited text; null deposits an empty text. The narrow form is UTF-8.
    void setString(const VynChar* text);
    void setString(const char* text);
    // Replaces the deposited character; a narrow character is zero-extended.
    void setChar(VynChar ch) { _char = ch; }
    void setChar(char ch) { _char = static_cast<VynChar>(static_cast<unsigned char>(ch)); }

    // The deposited character, 0 until one is set.
    int getChar() override { return _char; }
    // A copy of the deposited text.
    VynString getString() override { return _text; }

    VynHWND window() const { return _window; }
    static VynUINT getCharInputMsg();
    static VynUINT getStringInputMsg();

  private:
    VynHWND _window;
    VynString _text;
    VynChar _char = 0;
};
