// Stream natives: the runtime's stream functions on VVT_FILE values.
//
// Text on streams is UTF-8 bytes. The narrow natives (fgets, fputs) convert whole
// texts; the wide ones (getwc, putwc, fgetws, fputws) hand out and take UTF-16 units,
// decoding and encoding UTF-8 on the byte stream, with the halves of a surrogate pair
// kept per stream in the stream table between calls. Failures of the stream functions
// are results (EOF, -1, 0, null), not errors; only unusable arguments are errors.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/string.h"
#include "vyn/host/stream_open.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/library/stream_table.h"
#include "vyn/platform/text.h"

namespace {

// What the wide natives answer at the end of the stream or on failure, as the 16-bit
// wide runtimes do.
constexpr int kWideEof = 0xFFFF;
constexpr VynChar kReplacement = 0xFFFD;

// fread reads in steps of this size, so that a huge count costs memory only for the
// bytes that actually arrive.
constexpr uint64_t kReadChunk = uint64_t{1} << 20;
// A buffer's size is a 32-bit count.
constexpr uint64_t kMaxBufferBytes = std::numeric_limits<uint32_t>::max();

VynStreamTable& table() {
    return VynStreamTable::instance();
}

bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The mode handed to the runtime: ASCII letters unchanged, a text-mode 't' dropped.
bool narrowMode(const VynChar* mode, std::string& out) {
    for (const VynChar* m = mode; *m != 0; ++m) {
        if (*m == u't') continue;
        if (*m >= 0x80) return false;
        out += static_cast<char>(*m);
    }
    return !out.empty();
}

// --- UTF-8 on byte streams ------------------------------------------------------------

bool writeCodePoint(std::FILE* f, uint32_t cp) {
    char bytes[4];
    size_t n = 0;
    if (cp < 0x80) {
        bytes[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return std::fwrite(bytes, 1, n, f) == n;
}

// The next UTF-16 unit of the stream, or kWideEof. A character outside the BMP gives
// its high surrogate now and its low one on the next call. An ill-formed sequence
// gives U+FFFD for its longest valid prefix; the byte that broke it stays unread.
int readWideUnit(std::FILE* f) {
    VynChar pending = 0;
    if (table().takePendingRead(f, pending)) return pending;
    int c = std::getc(f);
    if (c == EOF) return kWideEof;
    if (c < 0x80) return c;
    int need = 0;
    uint32_t cp = 0;
    // Allowed range of the second byte: narrower after E0, ED, F0 and F4, which rules
    // out overlong forms, surrogates and values beyond U+10FFFF.
    int low = 0x80;
    int high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = static_cast<uint32_t>(c & 0x1F);
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = static_cast<uint32_t>(c & 0x0F);
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = static_cast<uint32_t>(c & 0x07);
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < need; ++i) {
        int d = std::getc(f);
        if (d == EOF) return kReplacement;
        if (d < low || d > high) {
            std::ungetc(d, f);
            return kReplacement;
        }
        cp = (cp << 6) | static_cast<uint32_t>(d & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    if (cp >= 0x10000) {
        cp -= 0x10000;
        table().setPendingRead(f, static_cast<VynChar>(0xDC00 | (cp & 0x3FF)));
        return static_cast<int>(0xD800 | (cp >> 10));
    }
    return static_cast<int>(cp);
}

// Writes one UTF-16 unit: a high surrogate waits for its low half; a half without its
// partner is written as U+FFFD. Answers the unit, or kWideEof when writing failed.
int writeWideUnit(std::FILE* f, VynChar unit) {
    VynChar high = table().takePendingWrite(f);
    if (high != 0) {
        if (isLowSurrogate(unit)) {
            uint32_t cp =
                0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00u);
            return writeCodePoint(f, cp) ? unit : kWideEof;
        }
        if (!writeCodePoint(f, kReplacement)) return kWideEof;
    }
    if (isHighSurrogate(unit)) {
        table().setPendingWrite(f, unit);
        return unit;
    }
    uint32_t cp = isLowSurrogate(unit) ? kReplacement : unit;
    return writeCodePoint(f, cp) ? unit : kWideEof;
}

VynValue stringValue(const std::u16string& text) {
    return VynValue(VynString(text.data(), text.size()));
}

// --- argument helpers -------------------------------------------------------------------

// The stream of a file argument, or null after reporting message.
std::FILE* fileArg(VynNativeArgs& args, int i, const VynChar* message,
                   const VynChar* context = nullptr) {
    const VynValue& v = args[i];
    if (!vynIsFileArg(v)) {
        (void)args.fail(message, context);
        return nullptr;
    }
    return v.asFile();
}

// A size or count of fread and fwrite; negative counts as 0.
bool countArg(VynNativeArgs& args, int i, uint64_t& out) {
    const VynValue& v = args[i];
    if (!vynIsIntegerArg(v)) return args.fail(kVynMsgInvalidArgumentType, kVynCtxIntExpected);
    if (v.isUIntType()) {
        out = v.asULong();
    } else {
        int64_t n = v.asLong();
        out = n < 0 ? 0 : static_cast<uint64_t>(n);
    }
    return true;
}

// The buffer, size and count of fread and fwrite. With two arguments count stays
// unset (the caller decides what "all" means); size is 1 unless given.
bool bufferTransferArgs(VynNativeArgs& args, VynBuffer*& buffer, std::FILE*& f, uint64_t& size,
                        uint64_t& count, bool& all) {
    f = fileArg(args, args.count(), kVynMsgInvalidArgumentType, kVynCtxFileExpected);
    if (f == nullptr) return false;
    if (!vynIsBufferArg(args[1]))
        return args.fail(kVynMsgInvalidArgumentType, kVynCtxBufferExpected);
    buffer = args[1].asBuffer();
    size = 1;
    count = 0;
    all = args.count() == 2;
    if (args.count() == 3) return countArg(args, 2, count);
    if (args.count() == 4) return countArg(args, 2, size) && countArg(args, 3, count);
    return true;
}

// Reads up to size * count bytes behind the buffer's contents, growing it as the data
// arrives; the buffer keeps the whole items read. Answers the number of items.
uint64_t readIntoBuffer(VynBuffer& b, std::FILE* f, uint64_t size, uint64_t count) {
    const uint64_t old = b.size();
    if (size == 0 || count == 0 || old >= kMaxBufferBytes) return 0;
    count = std::min(count, (kMaxBufferBytes - old) / size);
    const uint64_t total = size * count;
    uint64_t done = 0;
    while (done < total) {
        const uint64_t chunk = std::min(total - done, kReadChunk);
        const uint64_t need = old + done + chunk;
        if (b.capacity() < need) {
            uint64_t grown = std::max(need, std::min(uint64_t{b.capacity()} * 2, kMaxBufferBytes));
            b.setCapacity(static_cast<unsigned>(grown));
        }
        size_t got = std::fread(b.data() + old + done, 1, static_cast<size_t>(chunk), f);
        done += got;
        if (got < chunk) break;
    }
    const uint64_t items = done / size;
    const uint64_t kept = items * size;
    // Bytes of a partial last item are not part of the buffer: beyond its size every
    // byte is zero.
    std::memset(b.data() + old + kept, 0, static_cast<size_t>(done - kept));
    b.setSize(static_cast<unsigned>(old + kept));
    return items;
}

} // namespace

// --- opening and closing ------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_fopen(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsStringArg(args[1]) || !vynIsStringArg(args[2]))
        return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = vynOpenStream(args[1].asString()->c_str(), args[2].asString()->c_str());
    if (f == nullptr) return args.setResult(VynValue());
    table().add(f);
    return args.setResult(VynValue(f));
}

bool VynDefaultFunctions::Vyn_freopen(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsStringArg(args[1]) || !vynIsStringArg(args[2]) || !vynIsFileArg(args[3]))
        return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = args[3].asFile();
    std::string mode;
    const VynString& path = *args[1].asString();
    // A request that cannot name a file leaves the stream as it is.
    if (path.empty() || !narrowMode(args[2].asString()->c_str(), mode))
        return args.setResult(VynValue());
    std::string narrowPath = vynToUtf8(path.c_str());
    // The runtime closes the stream even when the reopen fails, and what is left of it
    // differs between runtimes. Opening the file once beforehand keeps a request that
    // is bound to fail from losing the stream.
    std::FILE* probe = std::fopen(narrowPath.c_str(), mode.c_str());
    if (probe == nullptr) return args.setResult(VynValue());
    std::fclose(probe);
    // The probe created the file an exclusive mode asks for; the reopen must not fail
    // on finding it.
    std::erase(mode, 'x');
    vynFlushPendingWrite(f);
    table().clearPending(f);
    std::FILE* r = std::freopen(narrowPath.c_str(), mode.c_str(), f);
    if (r != f) table().forget(f);
    if (r == nullptr) return args.setResult(VynValue());
    table().add(r);
    return args.setResult(VynValue(r));
}

bool VynDefaultFunctions::Vyn_fclose(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    return args.setResult(VynValue(table().close(f)));
}

// --- position and state ---------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_feof(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    return args.setResult(VynValue(std::feof(f)));
}

bool VynDefaultFunctions::Vyn_ftell(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    long pos = std::ftell(f);
    // A position beyond the 32-bit range stays exact as a long.
    if (pos >= std::numeric_limits<int32_t>::min() && pos <= std::numeric_limits<int32_t>::max())
        return args.setResult(VynValue(static_cast<int>(pos)));
    return args.setResult(VynValue(static_cast<long long>(pos)));
}

bool VynDefaultFunctions::Vyn_fseek(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    // A non-number would seek by the raw bits of a pointer.
    if (!vynIsNumberArg(args[2]) || !vynIsNumberArg(args[3]))
        return args.fail(kVynMsgInvalidArgumentType);
    long offset = static_cast<long>(args[2].asLong());
    int origin = args[3].asInt();
    vynFlushPendingWrite(f);
    table().clearPending(f);
    return args.setResult(VynValue(std::fseek(f, offset, origin)));
}

bool VynDefaultFunctions::Vyn_fflush(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = vynIsFileArg(args[1]) ? args[1].asFile() : nullptr;
    if (f != nullptr) vynFlushPendingWrite(f);
    return args.setResult(VynValue(std::fflush(f)));
}

// --- bytes and narrow text ------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_putc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = fileArg(args, 2, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    vynFlushPendingWrite(f);
    return args.setResult(VynValue(std::putc(args[1].asInt() & 0xFF, f)));
}

bool VynDefaultFunctions::Vyn_fgets(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    std::string bytes;
    for (int c = std::getc(f); c != EOF && c != '\n'; c = std::getc(f))
        bytes += static_cast<char>(c);
    return args.setResult(stringValue(vynFromUtf8(bytes.data(), bytes.size())));
}

bool VynDefaultFunctions::Vyn_fputs(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsStringArg(args[1])) return args.fail(kVynMsgInvalidArgument);
    std::FILE* f = fileArg(args, 2, kVynMsgInvalidArgument);
    if (f == nullptr) return false;
    std::string text = vynToUtf8(args[1].asString()->c_str());
    vynFlushPendingWrite(f);
    // Success is 0 whatever non-negative count the runtime answers.
    int r = std::fputs(text.c_str(), f) < 0 ? EOF : 0;
    return args.setResult(VynValue(r));
}

// --- buffers ---------------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_fread(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynBuffer* buffer = nullptr;
    std::FILE* f = nullptr;
    uint64_t size = 1;
    uint64_t count = 0;
    bool all = false;
    if (!bufferTransferArgs(args, buffer, f, size, count, all)) return false;
    // Two arguments read to the end of the stream, as much as a buffer can hold.
    if (all) count = kMaxBufferBytes;
    uint64_t items = readIntoBuffer(*buffer, f, size, count);
    return args.setResult(VynValue(static_cast<unsigned>(items)));
}

bool VynDefaultFunctions::Vyn_fwrite(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynBuffer* buffer = nullptr;
    std::FILE* f = nullptr;
    uint64_t size = 1;
    uint64_t count = 0;
    bool all = false;
    if (!bufferTransferArgs(args, buffer, f, size, count, all)) return false;
    if (all) count = buffer->size();
    // Never more whole items than the buffer holds.
    uint64_t available = size != 0 ? buffer->size() / size : 0;
    uint64_t items = std::min(count, available);
    vynFlushPendingWrite(f);
    size_t written = items != 0 ? std::fwrite(buffer->data(), static_cast<size_t>(size),
                                              static_cast<size_t>(items), f)
                                : 0;
    return args.setResult(VynValue(static_cast<unsigned>(written)));
}

// --- wide text -------------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_getwc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    return args.setResult(VynValue(readWideUnit(f)));
}

bool VynDefaultFunctions::Vyn_putwc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // A non-number would write the low bits of a pointer.
    if (!vynIsNumberArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = fileArg(args, 2, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    VynChar unit = static_cast<VynChar>(args[1].asInt() & 0xFFFF);
    return args.setResult(VynValue(writeWideUnit(f, unit)));
}

bool VynDefaultFunctions::Vyn_fgetws(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    std::FILE* f = fileArg(args, 1, kVynMsgInvalidArgumentType);
    if (f == nullptr) return false;
    std::u16string line;
    for (int u = readWideUnit(f); u != kWideEof && u != '\n'; u = readWideUnit(f))
        line += static_cast<VynChar>(u);
    return args.setResult(stringValue(line));
}

bool VynDefaultFunctions::Vyn_fputws(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsStringArg(args[1])) return args.fail(kVynMsgInvalidArgument);
    std::FILE* f = fileArg(args, 2, kVynMsgInvalidArgument);
    if (f == nullptr) return false;
    std::string text = vynToUtf8(args[1].asString()->c_str());
    vynFlushPendingWrite(f);
    int r = std::fputs(text.c_str(), f) < 0 ? kWideEof : 0;
    return args.setResult(VynValue(r));
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kIoNatives[] = {
    vynNative<&F::Vyn_fopen, 2, 2>(u"fopen"),   vynNative<&F::Vyn_freopen, 3, 3>(u"freopen"),
    vynNative<&F::Vyn_fclose, 1, 1>(u"fclose"), vynNative<&F::Vyn_feof, 1, 1>(u"feof"),
    vynNative<&F::Vyn_ftell, 1, 1>(u"ftell"),   vynNative<&F::Vyn_fseek, 3, 3>(u"fseek"),
    vynNative<&F::Vyn_fflush, 1, 1>(u"fflush"), vynNative<&F::Vyn_putc, 2, 2>(u"putc"),
    vynNative<&F::Vyn_fgets, 1, 1>(u"fgets"),   vynNative<&F::Vyn_fputs, 2, 2>(u"fputs"),
    vynNative<&F::Vyn_fread, 2, 4>(u"fread"),   vynNative<&F::Vyn_fwrite, 2, 4>(u"fwrite"),
    vynNative<&F::Vyn_getwc, 1, 1>(u"getwc"),   vynNative<&F::Vyn_putwc, 2, 2>(u"putwc"),
    vynNative<&F::Vyn_fgetws, 1, 1>(u"fgetws"), vynNative<&F::Vyn_fputws, 2, 2>(u"fputws"),
};

} // namespace

std::span<const VynNativeDef> vynIoNatives() {
    return kIoNatives;
}
