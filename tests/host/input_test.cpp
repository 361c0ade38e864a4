/*
 * Drives the host input classes with known bytes and compares what they return, converting text to
 * UTF-8 for the comparison. A table of byte strings covers line splitting and decoding on streams;
 * the remaining tests cover raw characters, absent sources, host callbacks and deposited input.
 * Order matters on a stream, because getChar and getString advance one shared position, while
 * VynWinMsgInput keeps its values until they are replaced.
 */
#include "vyn/host/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vyn/platform/text.h"

namespace {

std::string utf8(const VynString& s) {
    return vynToUtf8(s.c_str());
}

// A temporary stream holding bytes, positioned at its start.
std::FILE* streamWith(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Besides going back to the start, this is the positioning call C requires between writing and
    // reading the same update stream.
    std::rewind(stream);
    return stream;
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines; // getString results up to and including end of file
};

// A final "" is a read at end of file: "ab\ncd" takes three reads, giving ab, cd and then nothing.
// A carriage return is dropped just before a line feed, so "ab\r\ncd\r" yields "ab" and "cd\r".
// InvalidBytes is written as split literals because a hex escape swallows following hex digits,
// and the A would become part of \xFF.
const LineCase kLineCases[] = {
    {"TwoLines", "ab\ncd", {"ab", "cd", ""}},
    {"TrailingLineFeed", "ab\n", {"ab", ""}},
    {"EmptyLines", "\n\nx", {"", "", "x", ""}},
    {"CarriageReturnLineFeed", "ab\r\ncd\r", {"ab", "cd\r", ""}},
    {"LoneCarriageReturnIsText", "a\rb\n", {"a\rb", ""}},
    {"Utf8",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\nz",
     {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "z"}},
    // A sequence cut short by the line feed decodes to U+FFFD and keeps the line feed.
    {"TruncatedBeforeLineFeed", "a\xC3\nb", {"a\xEF\xBF\xBD", "b"}},
    {"TruncatedAtEnd", "\xE2\x82", {"\xEF\xBF\xBD", ""}},
    {"InvalidBytes",
     "\xFF"
     "A\x80",
     {"\xEF\xBF\xBD"
      "A\xEF\xBF\xBD"}},
    {"EmptyStream", "", {"", ""}},
};

class InputLines : public ::testing::TestWithParam<LineCase> {};

} // namespace

TEST_P(InputLines, GetStringReadsLineByLine) {
    const LineCase& c = GetParam();
    VynFileStreamInput input(streamWith(c.bytes), true);
    // A failed tmpfile must stop the test here, since an input without a stream also returns empty
    // lines and the EmptyStream case would pass for the wrong reason.
    ASSERT_NE(input.stream(), nullptr);
    for (const std::string& expected : c.lines)
        EXPECT_EQ(utf8(input.getString()), expected);
}

INSTANTIATE_TEST_SUITE_P(InputStreams, InputLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputStream, GetCharReadsBytesThenMinusOne) {
    VynFileStreamInput input(streamWith("a\xC3\xA9"), true);
    EXPECT_EQ(input.getChar(), 'a');
    // Bytes come back undecoded in the range 0 to 255, so 0xC3 is 195 and not a negative char that
    // could be mistaken for the end marker.
    EXPECT_EQ(input.getChar(), 0xC3);
    EXPECT_EQ(input.getChar(), 0xA9);
    EXPECT_EQ(input.getChar(), -1);
    EXPECT_EQ(input.getChar(), -1);
}

TEST(InputStream, CharactersAndLinesShareThePosition) {
    VynFileStreamInput input(streamWith("xy\nz\n"), true);
    EXPECT_EQ(input.getChar(), 'x');
    // The 'x' is already consumed, so the line is just "y". Its line feed is consumed too, which
    // is why the next character is 'z'.
    EXPECT_EQ(utf8(input.getString()), "y");
    EXPECT_EQ(input.getChar(), 'z');
    EXPECT_EQ(input.getChar(), '\n');
    EXPECT_EQ(input.getChar(), -1);
}

TEST(InputStream, WithoutStreamNothingIsRead) {
    std::random_device random;
    std::filesystem::path missing = std::filesystem::temp_directory_path() /
                                    ("vyn_input_test_missing_" + std::to_string(random()));
    std::u16string path = vynFromUtf8(missing.string().c_str());
    VynFileStreamInput noFile(path.c_str(), u"r");
    VynFileStreamInput noPath(nullptr, u"r");
    VynFileStreamInput noStream(nullptr, false);
    // A failed open, a null path and a null stream must all end in the same state.
    for (VynFileStreamInput* in : {&noFile, &noPath, &noStream}) {
        EXPECT_EQ(in->stream(), nullptr);
        // An input without a stream answers 65535, whereas an open stream at its end answers -1,
        // so a caller has to handle both values.
        EXPECT_EQ(in->getChar(), 65535);
        EXPECT_EQ(utf8(in->getString()), "");
    }
}

TEST(InputStream, OpensByPathAndIsReleasedThroughTheInterface) {
    std::random_device random;
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vyn_input_test_" + std::to_string(random()));
    // Binary mode puts the carriage return on disk unchanged, so the reader has to remove it.
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("first\r\nsecond", out);
    std::fclose(out);

    // The converted path is a temporary that dies with this statement, so the pointer is valid
    // just while the constructor runs.
    IVynInput* input = new VynFileStreamInput(vynFromUtf8(file.string().c_str()).c_str(), u"rt");
    EXPECT_EQ(utf8(input->getString()), "first");
    EXPECT_EQ(utf8(input->getString()), "second");
    delete input; // closes the owned stream
    std::filesystem::remove(file);
}

namespace {

int answerChar() {
    return 'q';
}
const char* answerUtf8() {
    return "gr\xC3\xBC\xC3\x9F";
}
const char* answerNull() {
    return nullptr;
}

} // namespace

TEST(InputCallback, WithoutCallbacksThereIsNoInput) {
    VynCallbackInput input(nullptr, nullptr);
    EXPECT_EQ(input.getChar(), 65535);
    EXPECT_EQ(utf8(input.getString()), "");
}

TEST(InputCallback, AnswersComeFromTheHost) {
    VynCallbackInput input(answerChar, answerUtf8);
    EXPECT_EQ(input.getChar(), 'q');
    VynString line = input.getString();
    // The length counts UTF-16 units: the six UTF-8 bytes from the callback become g, r, U+00FC
    // and U+00DF.
    EXPECT_EQ(line.length(), 4u);
    EXPECT_EQ(utf8(line), "gr\xC3\xBC\xC3\x9F");

    // A missing character callback and a text callback that returns null are both treated as no
    // input.
    VynCallbackInput nullText(nullptr, answerNull);
    EXPECT_EQ(nullText.getChar(), 65535);
    EXPECT_EQ(utf8(nullText.getString()), "");
}

TEST(InputWinMsg, ReturnsWhatWasDeposited) {
    VynWinMsgInput input(nullptr);
    // Before anything is deposited the character is 0, not the 65535 of an input without a source.
    EXPECT_EQ(input.getChar(), 0);
    EXPECT_EQ(utf8(input.getString()), "");

    input.setString(u"h\u00E9");
    input.setChar(u'\u20AC');
    EXPECT_EQ(utf8(input.getString()), "h\xC3\xA9");
    EXPECT_EQ(input.getChar(), 0x20AC);
    // Reading does not consume.
    EXPECT_EQ(utf8(input.getString()), "h\xC3\xA9");
    EXPECT_EQ(input.getChar(), 0x20AC);

    // Narrow forms: the text is UTF-8, the character zero-extended.
    input.setString("\xE2\x82\xAC!");
    // Where char is signed this value is negative; zero extension keeps it at 0xE9 instead of
    // 0xFFE9.
    input.setChar('\xE9');
    EXPECT_EQ(input.getString().length(), 2u);
    EXPECT_EQ(utf8(input.getString()), "\xE2\x82\xAC!");
    EXPECT_EQ(input.getChar(), 0xE9);

    // The cast selects the narrow overload, as a bare nullptr would be ambiguous between the two.
    input.setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(utf8(input.getString()), "");
    // Text is put back first, so that the wide null has something to clear.
    input.setString(u"x");
    input.setString(static_cast<const VynChar*>(nullptr));
    EXPECT_EQ(utf8(input.getString()), "");
}

TEST(InputWinMsg, ReturnedTextIsACopy) {
    VynWinMsgInput input(nullptr);
    input.setString(u"abc");
    VynString copy = input.getString();
    copy += u"def";
    EXPECT_EQ(utf8(input.getString()), "abc");
}

TEST(InputWinMsg, MessageIdentifiersAreTheRegisteredOnes) {
    EXPECT_EQ(VynWinMsgInput::getCharInputMsg(), RegisterWindowMessageW(u"VynCharInputMsg"));
    EXPECT_EQ(VynWinMsgInput::getStringInputMsg(), RegisterWindowMessageW(u"VynStringInputMsg"));
}
