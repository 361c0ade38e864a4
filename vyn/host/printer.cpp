#include "vyn/host/printer.h"

#include <new>
#include <string>

#include "vyn/core/format.h"
#include "vyn/core/memory.h"
#include "vyn/host/stream_open.h"
#include "vyn/platform/text.h"

namespace {

// Formats fmt into text. Answers the number of characters produced; below 1 the text
// is not to be delivered (0: empty output, negative: failure or null fmt).
int formatInto(std::u16string& text, const VynChar* fmt, va_list args) {
    if (fmt == nullptr) return -1;
    int n = vynFormatV(text, fmt, args);
    if (n < 0) return n < -1 ? n : -1;
    return n;
}

// Runs one output so that no C++ exception but the memory cap's (which the interpreter
// reports as "out of memory") leaves a printer: other heap exhaustion ends the process
// as everywhere else in the runtime, any other failure is a failed output.
template <typename Output> int guarded(Output output) {
    try {
        return output();
    } catch (const VynOutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        errorExit(1);
    } catch (...) {
        return -1;
    }
}

} // namespace

int IVynPrinter::print(const VynChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = (*this)(fmt, args);
    va_end(args);
    return n;
}

int VynDummyPrinter::operator()(const VynChar*, va_list) {
    return 0;
}

VynFileStreamPrinter::VynFileStreamPrinter(std::FILE* stream, bool owns)
    : _stream(stream), _owns(owns) {}

VynFileStreamPrinter::VynFileStreamPrinter(const VynChar* path, const VynChar* mode)
    : _stream(vynOpenStream(path, mode)), _owns(true) {}

VynFileStreamPrinter::~VynFileStreamPrinter() {
    if (_owns && _stream != nullptr) std::fclose(_stream);
}

int VynFileStreamPrinter::operator()(const VynChar* fmt, va_list args) {
    if (fmt == nullptr || _stream == nullptr) return -1;
    return guarded([&] {
        std::u16string text;
        int n = formatInto(text, fmt, args);
        if (n < 1) return n;
        // UTF-8 through the byte functions, so the stream stays byte-oriented.
        std::string bytes = vynToUtf8(text.data(), text.size());
        if (std::fwrite(bytes.data(), 1, bytes.size(), _stream) != bytes.size()) return -1;
        return n;
    });
}

int VynStringPrinter::operator()(const VynChar* fmt, va_list args) {
    return guarded([&] {
        std::u16string text;
        int n = formatInto(text, fmt, args);
        if (n < 1) return n;
        _text += VynString(text.data(), text.size());
        return n;
    });
}

int VynCallbackPrinter::operator()(const VynChar* fmt, va_list args) {
    if (_callback == nullptr) return 0;
    return guarded([&] {
        std::u16string text;
        int n = formatInto(text, fmt, args);
        if (n < 1) return n;
        std::string narrow = vynToUtf8(text.data(), text.size());
        _callback(narrow.c_str());
        return n;
    });
}

int VynWinMsgPrinter::operator()(const VynChar* fmt, va_list args) {
    return guarded([&] {
        std::u16string text;
        int n = formatInto(text, fmt, args);
        if (n < 1) return n;
        std::string narrow = vynToUtf8(text.data(), text.size());
        SendMessageW(_window, getPrintStringMsg(), reinterpret_cast<VynWPARAM>(narrow.c_str()),
                     reinterpret_cast<VynLPARAM>(text.c_str()));
        return n;
    });
}

VynUINT VynWinMsgPrinter::getPrintStringMsg() {
    return vynPrintStringMsg();
}
