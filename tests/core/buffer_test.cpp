/*
 * Exercises two growable buffers, one of bytes and one of 16-bit characters, by checking size and
 * capacity along with the contents. The exact capacities are part of what is tested, so a changed
 * growth step in the buffers also changes the numbers here. Small helpers build a buffer from
 * literal items or confirm that the slots between size and capacity are zero. Some tests run a
 * table of cases in one loop; others take one buffer through several steps, where a line depends
 * on the state left by those before it.
 */
#include "vyn/core/buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pushes one byte at a time, so the capacity comes from push_back's growth and not from the number
// of bytes: two or three bytes leave a capacity of 11. A test that needs a full buffer calls
// shrink() afterwards.
VynBuffer bytesOf(std::vector<unsigned char> bytes) {
    VynBuffer b;
    for (unsigned char c : bytes)
        b.push_back(c);
    return b;
}

VynCharBuffer charsOf(const VynChar* s) {
    return VynCharBuffer(s);
}

// Reads the slots from size up to capacity through operator[], which therefore has to accept an
// index past the size. A full buffer has no such slots and passes at once.
bool tailIsZero(const VynBuffer& b) {
    for (unsigned i = b.size(); i < b.capacity(); ++i)
        if (b[i] != 0) return false;
    return true;
}

bool tailIsZero(const VynCharBuffer& b) {
    for (unsigned i = b.size(); i < b.capacity(); ++i)
        if (b[i] != 0) return false;
    return true;
}

// --- VynBuffer ----------------------------------------------------------------------

TEST(BufferConstruction, CapacityAndSize) {
    // A capacity of 0 is raised to 1, and a size beyond the capacity is cut down to it: {0, 5}
    // gives capacity 1 and size 1, {4, 9} gives 4 and 4.
    const struct {
        unsigned capacity, size, expectCapacity, expectSize;
    } cases[] = {{0, 0, 1, 0}, {0, 5, 1, 1}, {8, 3, 8, 3}, {4, 9, 4, 4}};
    for (const auto& c : cases) {
        VynBuffer b(c.capacity, c.size);
        EXPECT_EQ(b.capacity(), c.expectCapacity);
        EXPECT_EQ(b.size(), c.expectSize);
        for (unsigned i = 0; i < b.capacity(); ++i)
            EXPECT_EQ(b[i], 0);
    }
    VynBuffer d;
    EXPECT_EQ(d.capacity(), 1u);
    EXPECT_EQ(d.size(), 0u);
}

// Each kind of append grows by its own fixed step and returns the old size.
TEST(BufferGrowth, StepsOfEachAppend) {
    VynBuffer b;
    EXPECT_EQ(b.push_back(1), 0u);
    EXPECT_EQ(b.capacity(), 1u);
    EXPECT_EQ(b.push_back(2), 1u);
    EXPECT_EQ(b.capacity(), 11u); // size 1 + 10
    EXPECT_EQ(b.push_back(3), 2u);
    EXPECT_EQ(b.capacity(), 11u);

    // The cases start with capacity 4. An item that does not fit brings the capacity to the old
    // size plus 22 for a word, or plus 44 for a dword or native word. append() starts from the new
    // size and adds ten times the length for up to 8 bytes: 3 bytes at size 3 give 6 + 30 = 36,
    // while 9 bytes at size 4 get exactly 13.
    const struct {
        const char* name;
        unsigned (*append)(VynBuffer&);
        unsigned startSize;
        unsigned expectCapacity;
    } cases[] = {
        {"wordFits", [](VynBuffer& x) { return x.push_backW(0x1234); }, 2, 4},
        {"wordGrows", [](VynBuffer& x) { return x.push_backW(0x1234); }, 3, 3 + 22},
        {"dwordGrows", [](VynBuffer& x) { return x.push_backDW(1); }, 1, 1 + 44},
        {"nativeWordGrows", [](VynBuffer& x) { return x.push_backNW(1); }, 2, 2 + 44},
        {"smallAppendGrows", [](VynBuffer& x) { return x.append("abc", 3); }, 3, 6 + 30},
        {"eightByteAppend", [](VynBuffer& x) { return x.append("abcdefgh", 8); }, 4, 12 + 80},
        {"largeAppendFitsExactly", [](VynBuffer& x) { return x.append("abcdefghi", 9); }, 4, 13},
        {"emptyAppend", [](VynBuffer& x) { return x.append("abc", 0); }, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With capacity 4 and the size set back to 0, the pushes below fill up to four bytes
        // without growing, so the capacity checked at the end comes from the tested append alone.
        VynBuffer x(4, 4);
        x.setSize(0);
        for (unsigned i = 0; i < c.startSize; ++i)
            x.push_back(static_cast<unsigned char>(0xA0 + i));
        ASSERT_EQ(x.size(), c.startSize);
        EXPECT_EQ(c.append(x), c.startSize);
        EXPECT_EQ(x.capacity(), c.expectCapacity);
        EXPECT_TRUE(tailIsZero(x));
    }
}

TEST(BufferWords, LittleEndianPushAndPop) {
    VynBuffer b;
    EXPECT_EQ(b.push_backDW(0x01020304u), 0u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(b.getDW(0), 0x01020304u);
    EXPECT_EQ(b.pop_backDW(), 0x01020304u);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(tailIsZero(b));

    // Items of different widths lie side by side without padding: the word at offsets 0 and 1, the
    // native word at 2 to 5, the byte at 6. They have to be popped in reverse order, and popping
    // the empty buffer gives 0.
    EXPECT_EQ(b.push_backW(0xBEEF), 0u);
    EXPECT_EQ(b.push_backNW(0xCAFEF00Du), 2u);
    EXPECT_EQ(b.push_back(0x7F), 6u);
    EXPECT_EQ(b.getW(0), 0xBEEF);
    EXPECT_EQ(b.getNW(2), 0xCAFEF00Du);
    EXPECT_EQ(b.pop_back(), 0x7F);
    EXPECT_EQ(b.pop_backNW(), 0xCAFEF00Du);
    EXPECT_EQ(b.pop_backW(), 0xBEEF);
    EXPECT_EQ(b.pop_back(), 0);
    EXPECT_EQ(b.pop_backDW(), 0u);
}

// With fewer bytes left than the item has, the present ones are the high-order bytes.
TEST(BufferWords, ShortPops) {
    // The last byte in the buffer is taken as the highest, and missing low bytes read as zero. A
    // dword popped from 56 34 12 has 12 on top, then 34, then 56, which gives 0x12345600.
    const struct {
        std::vector<unsigned char> bytes;
        unsigned width;
        unsigned expected;
    } cases[] = {
        {{0x12}, 2, 0x1200},
        {{0x12}, 4, 0x12000000},
        {{0x34, 0x12}, 4, 0x12340000},
        {{0x56, 0x34, 0x12}, 4, 0x12345600},
        {{0x99, 0x56, 0x34, 0x12}, 2, 0x1234},
    };
    for (const auto& c : cases) {
        VynBuffer b = bytesOf(c.bytes);
        unsigned got = c.width == 2 ? b.pop_backW() : b.pop_backDW();
        EXPECT_EQ(got, c.expected);
        unsigned left =
            c.bytes.size() > c.width ? static_cast<unsigned>(c.bytes.size()) - c.width : 0;
        EXPECT_EQ(b.size(), left);
        EXPECT_TRUE(tailIsZero(b));
    }
}

TEST(BufferAccess, SetAndGetAtOffsets) {
    VynBuffer b(12, 12);
    b.setW(1, 0xA1B2);
    b.setDW(5, 0x11223344u);
    b.setNW(8, 0xFFEEDDCCu);
    EXPECT_EQ(b[1], 0xB2);
    EXPECT_EQ(b[2], 0xA1);
    EXPECT_EQ(b.getW(1), 0xA1B2);
    EXPECT_EQ(b.getDW(5), 0xCC223344u); // its top byte was overwritten by setNW(8)
    EXPECT_EQ(b.getNW(8), 0xFFEEDDCCu);
}

TEST(BufferSize, SetSizeCapacityAndShrink) {
    VynBuffer b(4, 2);
    EXPECT_FALSE(b.setSize(5));
    EXPECT_EQ(b.size(), 2u);
    EXPECT_TRUE(b.setSize(4));
    EXPECT_EQ(b.setCapacity(1), 4u); // never below the size
    EXPECT_EQ(b.setCapacity(0), 4u);
    b.setSize(1);
    EXPECT_EQ(b.setCapacity(16), 16u);
    EXPECT_EQ(b.shrink(), 1u);
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.shrink(), 1u);
}

TEST(BufferCompare, OrderAndEquality) {
    // Bytes compare as unsigned values, so 0x80 is above 0x7F, and the first difference decides.
    // When one buffer is the start of the other, the shorter one is lower; a zero byte counts as
    // content, which puts {} below {0}.
    const struct {
        std::vector<unsigned char> a, b;
        int expected;
    } cases[] = {
        {{1, 2}, {1, 2, 3}, -1}, {{1, 2, 3}, {1, 2}, 1}, {{}, {}, 0},
        {{}, {0}, -1},           {{0}, {}, 1},           {{1, 0x80}, {1, 0x7F}, 1},
        {{5, 1}, {5, 1}, 0},     {{4, 9}, {5, 0}, -1},
    };
    for (const auto& c : cases) {
        VynBuffer a = bytesOf(c.a), b = bytesOf(c.b);
        EXPECT_EQ(a.compare(b), c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a != b, c.expected != 0);
    }
    VynBuffer x = bytesOf({1, 2});
    EXPECT_EQ(x.compare(x), 0);
}

TEST(BufferCombine, AppendCopyAndClone) {
    VynBuffer a = bytesOf({1, 2});
    VynBuffer b = bytesOf({3, 4, 5});
    a += b;
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a.capacity(), 11u); // 11 from the pushes is enough
    VynBuffer grown = bytesOf({9});
    grown.shrink();
    grown += b;
    EXPECT_EQ(grown.capacity(), 4u); // exactly the combined size
    a += a;                          // appending to itself doubles
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(a[7], 3);
    VynBuffer sum = b + bytesOf({6});
    EXPECT_EQ(sum, bytesOf({3, 4, 5, 6}));
    VynBuffer copy;
    copy = b;
    EXPECT_EQ(copy.capacity(), b.capacity());
    EXPECT_EQ(copy, b);
    VynBuffer* c = b.clone();
    EXPECT_EQ(c->getRefCnt(), 0);
    EXPECT_EQ(*c, b);
    EXPECT_NE(c->data(), b.data());
    delete c;
}

// An append from the buffer's own bytes survives the reallocation it causes.
TEST(BufferCombine, AppendFromOwnBytes) {
    VynBuffer b = bytesOf({1, 2, 3});
    // The capacity now equals the size of 3, so two more bytes force a new block while the source
    // pointer still refers to the old one. They must be read before that block is freed.
    b.shrink();
    b.append(b.data() + 1, 2);
    EXPECT_EQ(b, bytesOf({1, 2, 3, 2, 3}));
}

// --- VynCharBuffer ------------------------------------------------------------------

TEST(CharBufferConstruction, FromText) {
    const struct {
        const VynChar* text;
        unsigned size, capacity;
    } cases[] = {{nullptr, 0, 1}, {u"", 0, 1}, {u"abc", 3, 4}};
    for (const auto& c : cases) {
        VynCharBuffer b(c.text);
        EXPECT_EQ(b.size(), c.size);
        EXPECT_EQ(b.capacity(), c.capacity);
        EXPECT_EQ(b[b.size()], 0);
    }
    VynCharBuffer z(0, 3);
    EXPECT_EQ(z.capacity(), 1u);
    EXPECT_EQ(z.size(), 1u);
}

TEST(CharBufferGrowth, PushDoublesAndPopZeroes) {
    VynCharBuffer b;
    const unsigned expected[] = {1, 2, 4, 4, 8};
    for (unsigned i = 0; i < 5; ++i) {
        b.push_back(static_cast<VynChar>(u'a' + i));
        EXPECT_EQ(b.capacity(), expected[i]);
    }
    EXPECT_EQ(b.pop_back(), u'e');
    EXPECT_EQ(b.size(), 4u);
    EXPECT_TRUE(tailIsZero(b));
    b.clear();
    EXPECT_EQ(b.pop_back(), 0);
    EXPECT_TRUE(tailIsZero(b));
}

TEST(CharBufferCapacity, SetCapacityNeverBelowSize) {
    VynCharBuffer b(u"abcd");
    // The capacity may go down to the size itself, so four characters can fill the buffer with no
    // slot left for a terminator.
    EXPECT_EQ(b.setCapacity(2), 4u);
    EXPECT_EQ(b.setCapacity(10), 10u);
    EXPECT_TRUE(tailIsZero(b));
    EXPECT_EQ(b.shrink(), 4u);
    VynCharBuffer e;
    EXPECT_EQ(e.setCapacity(0), 1u);
}

TEST(CharBufferText, AssignTextAndAdjustSize) {
    VynCharBuffer b(u"a much longer text");
    b = u"xy";
    EXPECT_EQ(b.size(), 2u);
    EXPECT_GE(b.capacity(), 3u);
    EXPECT_EQ(b[2], 0);
    EXPECT_TRUE(tailIsZero(b));
    // Source and destination overlap here, so the assignment must not clear the buffer before it
    // has read the text.
    b = b.data() + 1; // a text inside the buffer itself
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], u'y');
    b = static_cast<const VynChar*>(nullptr);
    EXPECT_EQ(b.size(), 0u);

    // Native code writes text into data, then the buffer learns its size.
    VynCharBuffer w(6, 0);
    w[0] = u'h';
    w[1] = u'i';
    w.adjustSize();
    EXPECT_EQ(w.size(), 2u);
    // All 6 slots are filled and no zero can be found, so adjustSize() gives up the last character
    // for a terminator: the size becomes 5 and slot 5 becomes 0.
    for (unsigned i = 0; i < 6; ++i)
        w[i] = u'z'; // no terminator at all
    w.adjustSize();
    EXPECT_EQ(w.size(), 5u);
    EXPECT_EQ(w[5], 0);
}

TEST(CharBufferCompare, OrderAndEquality) {
    const struct {
        const VynChar* a;
        const VynChar* b;
        int expected;
    } cases[] = {
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"a", u"", 1},
        {u"abc", u"abc", 0},
        // The low byte comes first in memory, so the order is not the numeric one:
        // U+0100 (bytes 00 01) is below U+0001 (bytes 01 00).
        {u"\u0201", u"\u0102", -1},
        {u"\u0100", u"\u0001", -1},
        {u"\u0001", u"\u0100", 1},
    };
    for (const auto& c : cases) {
        VynCharBuffer a = charsOf(c.a), b = charsOf(c.b);
        EXPECT_EQ(a.compare(b), c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
    }
}

TEST(CharBufferCombine, AppendCopyAndClone) {
    VynCharBuffer a(u"ab");
    VynCharBuffer b(u"cd");
    // Growth goes to exactly the combined size, so the four characters have no terminator after
    // them and must be compared one by one, not as a terminated text.
    a += b;
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a.capacity(), 4u);
    const VynChar expected[] = u"abcd";
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], expected[i]);
    a += a;
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(a[6], u'c');
    VynCharBuffer sum = b + VynCharBuffer(u"e");
    EXPECT_EQ(sum, VynCharBuffer(u"cde"));
    VynCharBuffer copy;
    copy = sum;
    EXPECT_EQ(copy.capacity(), sum.capacity());
    EXPECT_EQ(copy, sum);
    VynCharBuffer* c = sum.clone();
    EXPECT_EQ(c->getRefCnt(), 0);
    EXPECT_EQ(*c, sum);
    delete c;
}

} // namespace
