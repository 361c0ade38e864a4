/*
 * Runs shared output checks against five destinations by wrapping each printer in a PrinterSink
 * that can read back what arrived as UTF-8. A table of factories feeds the PrinterOutput fixture,
 * which builds a new sink for each test so that no text carries over. Separate tests cover
 * behaviour tied to one printer, such as missing callbacks, dead windows, failed opens and stream
 * ownership. Results of print() count UTF-16 units, while the text read back is measured in bytes.
 */
#include "vyn/host/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vyn/platform/text.h"

namespace {

// A printer together with a way to read back what it delivered, as UTF-8.
class PrinterSink {
  public:
    // Sinks are deleted through a pointer to this base, so the destructor has to be virtual.
    virtual ~PrinterSink() = default;
    virtual IVynPrinter& printer() = 0;
    virtual std::string delivered() = 0;
    // Number of separate deliveries, or -1 where the destination cannot tell.
    virtual int deliveries() { return -1; }
};

class StringSink : public PrinterSink {
  public:
    IVynPrinter& printer() override { return _printer; }
    std::string delivered() override {
        // w_str, c_str and a_str all expose the same text.
        std::string wide = vynToUtf8(_printer.w_str());
        EXPECT_EQ(wide, vynToUtf8(_printer.c_str()));
        EXPECT_EQ(wide, std::string(_printer.a_str()));
        return wide;
    }

  private:
    VynStringPrinter _printer;
};

// The callback receives nothing but the text, so this pointer leads it to the current sink. It
// supports one CallbackSink at a time.
std::vector<std::string>* gCallbackTexts = nullptr;

void recordCallback(const char* text) {
    if (gCallbackTexts != nullptr) gCallbackTexts->push_back(text);
}

class CallbackSink : public PrinterSink {
  public:
    CallbackSink() { gCallbackTexts = &_texts; }
    // Clearing the pointer turns a late callback into a no-op instead of a write into a destroyed
    // vector.
    ~CallbackSink() override { gCallbackTexts = nullptr; }
    IVynPrinter& printer() override { return _printer; }
    std::string delivered() override {
        std::string all;
        for (const std::string& t : _texts)
            all += t;
        return all;
    }
    int deliveries() override { return static_cast<int>(_texts.size()); }

  private:
    std::vector<std::string> _texts;
    VynCallbackPrinter _printer{recordCallback};
};

class WinMsgSink : public PrinterSink {
  public:
    WinMsgSink() : _window(Vyn_CreateHostWindow(proc, this)), _printer(_window) {}
    // The window goes first, while the members that proc writes to still exist.
    ~WinMsgSink() override { Vyn_DestroyHostWindow(_window); }
    IVynPrinter& printer() override { return _printer; }
    std::string delivered() override { return _all; }
    int deliveries() override { return _messages; }

  private:
    static VynLRESULT proc(VynHWND, VynUINT msg, VynWPARAM wParam, VynLPARAM lParam, void* user) {
        auto* self = static_cast<WinMsgSink*>(user);
        EXPECT_EQ(msg, VynWinMsgPrinter::getPrintStringMsg());
        // Both message parameters are pointers to text. The text is appended to _all before
        // returning, so nothing depends on them after the call.
        const char* narrow = reinterpret_cast<const char*>(wParam);
        const VynChar* wide = reinterpret_cast<const VynChar*>(lParam);
        EXPECT_NE(narrow, nullptr);
        EXPECT_NE(wide, nullptr);
        // EXPECT_NE records a failure but does not stop, so the null case has to be left
        // explicitly before the pointers are used.
        if (narrow == nullptr || wide == nullptr) return 0;
        // Both parameters carry the same text.
        EXPECT_EQ(std::string(narrow), vynToUtf8(wide));
        self->_all += narrow;
        ++self->_messages;
        return 12345; // ignored by the printer
    }

    // Members are initialised in declaration order, so the window must stay ahead of the printer
    // that is built from it.
    VynHWND _window;
    VynWinMsgPrinter _printer;
    std::string _all;
    int _messages = 0;
};

std::string readWholeStream(std::FILE* stream) {
    std::fflush(stream);
    long end = std::ftell(stream);
    // The position after the last write equals the size. ftell answers -1 on failure, which is
    // turned into an empty buffer here.
    std::string bytes(static_cast<size_t>(end > 0 ? end : 0), '\0');
    std::rewind(stream);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    bytes.resize(got);
    // Returns to the end so that the next print appends, and provides the repositioning C requires
    // when a stream goes from reading to writing.
    std::fseek(stream, 0, SEEK_END);
    return bytes;
}

class StreamSink : public PrinterSink {
  public:
    StreamSink() : _printer(std::tmpfile(), true) {}
    IVynPrinter& printer() override { return _printer; }
    std::string delivered() override { return readWholeStream(_printer.stream()); }

  private:
    VynFileStreamPrinter _printer;
};

// Test processes may run side by side, so every name carries a random part.
std::filesystem::path tempPath(const char* name) {
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           (std::string("vyn_printer_test_") + name + "_" + std::to_string(random()));
}

// Opens by name ("w+t": the text-mode letter is accepted and has no effect).
class PathSink : public PrinterSink {
  public:
    PathSink()
        : _path(tempPath("path")), _printer(vynFromUtf8(_path.string().c_str()).c_str(), u"w+t") {}
    // This runs before _printer is destroyed and closes its stream; POSIX allows an open file to
    // be removed.
    ~PathSink() override { std::filesystem::remove(_path); }
    IVynPrinter& printer() override { return _printer; }
    std::string delivered() override {
        EXPECT_NE(_printer.stream(), nullptr);
        return _printer.stream() ? readWholeStream(_printer.stream()) : std::string();
    }

  private:
    std::filesystem::path _path;
    VynFileStreamPrinter _printer;
};

struct SinkKind {
    const char* name;
    // A factory rather than a ready sink, because the table is static and shared by all tests of
    // the suite.
    std::unique_ptr<PrinterSink> (*make)();
};

template <typename T> std::unique_ptr<PrinterSink> makeSink() {
    return std::make_unique<T>();
}

const SinkKind kSinks[] = {
    {"String", makeSink<StringSink>}, {"Callback", makeSink<CallbackSink>},
    {"WinMsg", makeSink<WinMsgSink>}, {"Stream", makeSink<StreamSink>},
    {"Path", makeSink<PathSink>},
};

// Where the destination counts deliveries, their number must match.
void expectDeliveries(PrinterSink& sink, int expected) {
    // A negative count means the destination cannot tell, and the check is skipped.
    int n = sink.deliveries();
    if (n >= 0) {
        EXPECT_EQ(n, expected);
    }
}

class PrinterOutput : public ::testing::TestWithParam<SinkKind> {
  protected:
    void SetUp() override { sink = GetParam().make(); }
    std::unique_ptr<PrinterSink> sink;
};

} // namespace

TEST_P(PrinterOutput, FormatsAndAppends) {
    IVynPrinter& p = sink->printer();
    EXPECT_EQ(p.print(u"%d-%s", 7, u"x"), 3);
    EXPECT_EQ(sink->delivered(), "7-x");
    // The result covers this call alone, 4 for "8-yz", although seven characters have been
    // delivered by now.
    EXPECT_EQ(p.print(u"%d-%s", 8, u"yz"), 4);
    EXPECT_EQ(sink->delivered(), "7-x8-yz");
    expectDeliveries(*sink, 2);
}

TEST_P(PrinterOutput, EmptyOutputIsNeverDelivered) {
    IVynPrinter& p = sink->printer();
    EXPECT_EQ(p.print(u""), 0);
    // Here the format is not empty but its result is, so the decision has to be made after
    // formatting.
    EXPECT_EQ(p.print(u"%s", u""), 0);
    EXPECT_EQ(sink->delivered(), "");
    expectDeliveries(*sink, 0);
}

TEST_P(PrinterOutput, NullFormatFailsAndDeliversNothing) {
    // The -1 sets a null format apart from empty output, which answers 0.
    EXPECT_EQ(sink->printer().print(nullptr), -1);
    EXPECT_EQ(sink->delivered(), "");
    expectDeliveries(*sink, 0);
}

TEST_P(PrinterOutput, NonAsciiTextArrivesAsUtf8) {
    // "é" and "€" are one unit each, the clef a surrogate pair: 1+1+1+2 units, and "ü"
    // comes in narrow (UTF-8) through %S.
    EXPECT_EQ(sink->printer().print(u"%s \u20AC\U0001D11E%S", u"\u00E9", "\xC3\xBC"), 6);
    // The six units arrive as 2 + 1 + 3 + 4 + 2 = 12 bytes.
    EXPECT_EQ(sink->delivered(), "\xC3\xA9 \xE2\x82\xAC\xF0\x9D\x84\x9E\xC3\xBC");
}

INSTANTIATE_TEST_SUITE_P(PrinterSinks, PrinterOutput, ::testing::ValuesIn(kSinks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrinterSilent, DummyPrinterAnswersZeroForEverything) {
    VynDummyPrinter dummy;
    EXPECT_EQ(dummy.print(u"%d-%s", 7, u"x"), 0);
    EXPECT_EQ(dummy.print(u""), 0);
    // Unlike the printers that deliver, the dummy does not report a null format as an error.
    EXPECT_EQ(dummy.print(nullptr), 0);
}

TEST(PrinterSilent, CallbackPrinterWithoutCallbackAnswersZero) {
    VynCallbackPrinter printer(nullptr);
    EXPECT_EQ(printer.print(u"%d", 42), 0);
    EXPECT_EQ(printer.print(nullptr), 0);
}

TEST(PrinterWinMsg, PrintMessageIsTheRegisteredOne) {
    EXPECT_EQ(VynWinMsgPrinter::getPrintStringMsg(), RegisterWindowMessageW(u"VynPrintStringMsg"));
}

TEST(PrinterWinMsg, WindowPrinterWithoutLiveWindowStillCounts) {
    // The window is created and destroyed to obtain a handle that was once valid, which is a
    // different case from the null handle below.
    VynHWND window = Vyn_CreateHostWindow(
        [](VynHWND, VynUINT, VynWPARAM, VynLPARAM, void*) -> VynLRESULT { return 0; }, nullptr);
    ASSERT_NE(window, nullptr);
    Vyn_DestroyHostWindow(window);
    VynWinMsgPrinter dead(window);
    VynWinMsgPrinter none(nullptr);
    // The result is the formatted length, so it does not tell the host whether a window received
    // the text.
    EXPECT_EQ(dead.print(u"abc"), 3);
    EXPECT_EQ(none.print(u"abc"), 3);
    EXPECT_EQ(none.print(nullptr), -1);
}

TEST(PrinterFile, FailedOpenAnswersMinusOneForEveryOutput) {
    // The parent directory does not exist, so opening the file for writing cannot create it.
    std::filesystem::path missing = tempPath("missing_dir") / "out.txt";
    std::u16string path = vynFromUtf8(missing.string().c_str());
    VynFileStreamPrinter noFile(path.c_str(), u"w");
    VynFileStreamPrinter noPath(nullptr, u"w");
    VynFileStreamPrinter noMode(path.c_str(), nullptr);
    VynFileStreamPrinter noStream(nullptr, false);
    for (VynFileStreamPrinter* p : {&noFile, &noPath, &noMode, &noStream}) {
        EXPECT_EQ(p->stream(), nullptr);
        EXPECT_EQ(p->print(u"%d", 1), -1);
        // The missing stream is reported even for empty output, which a working printer would
        // answer with 0.
        EXPECT_EQ(p->print(u""), -1);
        EXPECT_EQ(p->print(nullptr), -1);
    }
}

TEST(PrinterFile, OwnedFileIsClosedAndKeptOnDisk) {
    // A non-ASCII file name goes to the file system as UTF-8.
    std::filesystem::path target = tempPath("\xC3\xA9t\xC3\xA9");
    {
        VynFileStreamPrinter printer(vynFromUtf8(target.string().c_str()).c_str(), u"w");
        ASSERT_NE(printer.stream(), nullptr);
        EXPECT_EQ(printer.print(u"line %d\n", 1), 7);
        // Two units are counted, but U+00FC takes two bytes, so three bytes reach the file.
        EXPECT_EQ(printer.print(u"%s\n", u"\u00FC"), 2);
    }
    // The printer's scope has ended, so its stream is closed and the buffered text is on disk.
    std::FILE* back = std::fopen(target.string().c_str(), "rb");
    ASSERT_NE(back, nullptr);
    char bytes[32] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, back);
    std::fclose(back);
    std::filesystem::remove(target);
    EXPECT_EQ(std::string(bytes, got), "line 1\n\xC3\xBC\n");
}

TEST(PrinterFile, StreamStaysByteOriented) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        // Passing false leaves ownership with the test, which closes the stream at the end.
        VynFileStreamPrinter printer(stream, false);
        EXPECT_EQ(printer.print(u"%s", u"a"), 1);
    }
    // Not owned: still open, and narrow output by the host keeps working.
    EXPECT_LT(std::fwide(stream, 0), 1);
    EXPECT_GE(std::fputs("b", stream), 0);
    EXPECT_EQ(readWholeStream(stream), "ab");
    std::fclose(stream);
}

TEST(PrinterString, ClearEmptiesTheText) {
    VynStringPrinter printer;
    // A new printer already exposes a terminated empty string, so the pointer can be read before
    // any output.
    EXPECT_EQ(printer.w_str()[0], 0);
    printer.print(u"abc");
    printer.clear();
    EXPECT_EQ(printer.c_str()[0], 0);
    EXPECT_STREQ(printer.a_str(), "");
    // Printing after clear() starts from nothing: the text is "d", not "abcd".
    printer.print(u"d");
    EXPECT_EQ(vynToUtf8(printer.w_str()), "d");
}
