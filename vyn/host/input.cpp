#include "vyn/host/input.h"

#include <new>
#include <string>

#include "vyn/core/memory.h"
#include "vyn/host/stream_open.h"
#include "vyn/platform/text.h"

VynFileStreamInput::VynFileStreamInput(std::FILE* stream, bool owns)
    : _stream(stream), _owns(owns) {}

VynFileStreamInput::VynFileStreamInput(const VynChar* path, const VynChar* mode)
    : _stream(vynOpenStream(path, mode)), _owns(true) {}

VynFileStreamInput::~VynFileStreamInput() {
    if (_owns && _stream != nullptr) std::fclose(_stream);
}

int VynFileStreamInput::getChar() {
    if (_stream == nullptr) return kVynNoInput;
    return std::fgetc(_stream);
}

namespace {

// The number of bytes a UTF-8 sequence starting with lead claims; the decoder decides
// whether they really form a character.
size_t claimedLength(int lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool isContinuation(int byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

VynString VynFileStreamInput::getString() {
    if (_stream == nullptr) return VynString();
    try {
        return readLine();
    } catch (const std::bad_alloc&) {
        // Heap exhaustion ends the process, as everywhere in the runtime.
        errorExit(1);
    }
}

VynString VynFileStreamInput::readLine() {
    std::u16string line;
    for (;;) {
        int byte = std::fgetc(_stream);
        if (byte == EOF || byte == '\n') break;
        if (byte == '\r') {
            // A line may end in "\r\n"; a lone carriage return is text.
            int next = std::fgetc(_stream);
            if (next == '\n') break;
            if (next != EOF) std::ungetc(next, _stream);
            line += u'\r';
            continue;
        }
        if (byte < 0x80) {
            line += static_cast<VynChar>(byte);
            continue;
        }
        // Gather the continuation bytes the lead claims. The first byte that is not
        // one goes back to the stream: it starts the next character (or ends the line).
        char bytes[4];
        size_t count = 0;
        bytes[count++] = static_cast<char>(byte);
        for (size_t want = claimedLength(byte); count < want;) {
            int next = std::fgetc(_stream);
            if (next == EOF) break;
            if (!isContinuation(next)) {
                std::ungetc(next, _stream);
                break;
            }
            bytes[count++] = static_cast<char>(next);
        }
        for (size_t pos = 0; pos < count;) {
            VynChar units[2];
            unsigned produced = 0;
            pos += vynDecodeUtf8Char(bytes + pos, count - pos, units, produced);
            line.append(units, produced);
        }
    }
    return VynString(line.data(), line.size());
}

int VynCallbackInput::getChar() {
    if (_getChar == nullptr) return kVynNoInput;
    return _getChar();
}

VynString VynCallbackInput::getString() {
    if (_getString == nullptr) return VynString();
    const char* text = _getString();
    if (text == nullptr) return VynString();
    return VynString(text);
}

void VynWinMsgInput::setString(const VynChar* text) {
    _text = text != nullptr ? VynString(text) : VynString();
}

void VynWinMsgInput::setString(const char* text) {
    _text = text != nullptr ? VynString(text) : VynString();
}

VynUINT VynWinMsgInput::getCharInputMsg() {
    return vynCharInputMsg();
}

VynUINT VynWinMsgInput::getStringInputMsg() {
    return vynStringInputMsg();
}
