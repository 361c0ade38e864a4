#pragma once

// Printers
//
// All output of the runtime (compiler diagnostics, run-time error text, debugger
// listings and the script's own printing) goes through an IVynPrinter. A printer takes
// a wide format text with the runtime's printf conventions ("%s" and "%c" wide, "%S"
// and "%C" narrow) and delivers the formatted text somewhere: nowhere, a stream, a
// string, a host callback or a host window. Every printer answers the number of
// characters produced, 0 when nothing was produced (and then delivers nothing), and a
// negative count on failure (-1 for a null format).

#include <cstdarg>
#include <cstdio>

#include "vyn/core/string.h"
#include "vyn/platform/types.h"
#include "vyn/platform/winmsg.h"

class VYN_API IVynPrinter {
  public:
    virtual ~IVynPrinter() = default;
    virtual int operator()(const VynChar* fmt, va_list args) = 0;

    // Convenience for callers holding the arguments themselves.
    int print(const VynChar* fmt, ...);
};

// Discards everything.
class VYN_API VynDummyPrinter : public IVynPrinter {
  public:
    VynDummyPrinter() = default;
    int operator()(const VynChar* fmt, va_list args) override;
};

// Writes UTF-8 bytes onto a standard I/O stream. The stream is never made wide-oriented,
// so the host may keep writing its own narrow output to the same stream.
class VYN_API VynFileStreamPrinter : public IVynPrinter {
  public:
    VynFileStreamPrinter(std::FILE* stream, bool owns);
    // Opens path (UTF-8 on the file system) with mode and owns the stream; a failed
    // open leaves no stream, and every output then answers -1.
    VynFileStreamPrinter(const VynChar* path, const VynChar* mode);
    ~VynFileStreamPrinter() override;
    VynFileStreamPrinter(const VynFileStreamPrinter&) = delete;
    VynFileStreamPrinter& operator=(const VynFileStreamPrinter&) = delete;

    int operator()(const VynChar* fmt, va_list args) override;
    std::FILE* stream() const { return _stream; }

  private:
    std::FILE* _stream;
    bool _owns;
};

// Accumulates everything printed.
class VYN_API VynStringPrinter : public IVynPrinter {
  public:
    VynStringPrinter() = default;
    int operator()(const VynChar* fmt, va_list args) override;

    // The accumulated text; an empty text when nothing was printed.
    const VynChar* w_str() const { return _text.w_str(); }
    const VynChar* c_str() const { return _text.c_str(); }
    // The accumulated text in UTF-8, in the process-wide scratch buffer of
    // VynString::a_str (valid until the next a_str call anywhere).
    const char* a_str() const { return _text.a_str(); }
    const VynString& text() const { return _text; }
    void clear() { _text.clear(); }

  private:
    VynString _text;
};

// The host's callback receiving each output as zero-terminated UTF-8, valid only during
// the call.
using VynPrinterCallback = void (*)(const char* text);

class VYN_API VynCallbackPrinter : public IVynPrinter {
  public:
    explicit VynCallbackPrinter(VynPrinterCallback callback) : _callback(callback) {}
    // 0 without a callback, whatever fmt is.
    int operator()(const VynChar* fmt, va_list args) override;

  private:
    VynPrinterCallback _callback;
};

// Sends each non-empty output to a host window as "VynPrintStringMsg", with wParam the
// UTF-8 text and lParam the same text wide (a const VynChar*), both zero-terminated and
// valid only during the call. The window's answer is ignored.
class VYN_API VynWinMsgPrinter : public IVynPrinter {
  public:
    explicit VynWinMsgPrinter(VynHWND window) : _window(window) {}
    int operator()(const VynChar* fmt, va_list args) override;

    VynHWND window() const { return _window; }
    static VynUINT getPrintStringMsg();

  private:
    VynHWND _window;
};
