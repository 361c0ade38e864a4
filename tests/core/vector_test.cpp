/*
 * Exercises the growable vector of values, the ValPtr cursor that steps through it, and the limits
 * on cloning and comparing nested data. Tables of cases drive the editing and searching tests,
 * with lists built by ints() and read back by contents(), while expectTailNull() looks at the
 * unused slots that a plain comparison would miss. The ownership tests follow one shared string
 * through a sequence of edits, where each expected count builds on the step before. Vectors
 * created with new are handed to a VynValue or released by one, since the value owns the count.
 */
#include "vyn/core/vector.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "vyn/core/cycle_guard.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"

namespace {

// Elements are pushed one by one, so the capacity follows normal growth and not the list length:
// three or four values give capacity 4, five give 7. Tests below rely on this.
VynVector ints(std::initializer_list<int> values) {
    VynVector v;
    for (int x : values)
        v.push_back(VynValue(x));
    return v;
}

// Reads every element with asInt(), so it is meant for vectors of integers only.
std::vector<int> contents(const VynVector& v) {
    std::vector<int> out;
    for (unsigned i = 0; i < v.size(); ++i)
        out.push_back(v[i].asInt());
    return out;
}

// Every slot past the size must be VVT_NULL with a zero payload.
void expectTailNull(const VynVector& v) {
    // Goes through data() because these slots lie beyond size(). A leftover copy of a shifted
    // element here would look like a second owner of a single count.
    for (unsigned i = v.size(); i < v.capacity(); ++i) {
        EXPECT_EQ(v.data()[i].getType(), VVT_NULL) << "slot " << i;
        EXPECT_EQ(v.data()[i].getFlags(), 0) << "slot " << i;
        EXPECT_EQ(v.data()[i].rawBits(), 0u) << "slot " << i;
    }
}

// A string kept alive by the test, so that its count shows exactly what the vectors
// under test hold on top of that one reference.
struct SharedString {
    // Must stay declared before holder, which is initialised from it. holder takes the first
    // count, so extra() starts at 0.
    VynString* s = new VynString(u"shared");
    VynValue holder{s};
    int32_t extra() const { return s->getRefCnt() - 1; }
    // Returns a new owner. A temporary from here adds a count until the end of its statement, so
    // counts are read in the statement after.
    VynValue value() const { return VynValue(s); }
};

} // namespace

// --- construction and growth ----------------------------------------------------------

TEST(VectorGrowth, PushBackGrowsByHalfPlusOne) {
    // After n pushes into a default vector: 2 -> 4 (2 + 1 + 1) -> 7 -> 11 -> 17.
    const unsigned expected[] = {2, 2, 2, 4, 4, 7, 7, 7, 11, 11, 11, 11, 17};
    VynVector v;
    // Capacity is read before push n, so a step shows up one entry after the vector was full: 4 +
    // 2 + 1 = 7, 7 + 3 + 1 = 11, 11 + 5 + 1 = 17. The last push leaves 13 elements in 17 slots,
    // which gives the tail check something to look at.
    for (unsigned n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(v.capacity(), expected[n]) << "after " << n << " pushes";
        EXPECT_EQ(v.size(), n);
        v.push_back(VynValue(static_cast<int>(n)));
    }
    expectTailNull(v);
}

TEST(VectorGrowth, ConstructorsAndCapacity) {
    // n asks for slots, and setSize decides whether they count as elements. Requests below 2 are
    // raised to 2, so {1, true} has size 1 and capacity 2, while {5, false} has five slots and no
    // element.
    struct Case {
        unsigned n;
        bool setSize;
        unsigned size, capacity;
    } cases[] = {
        {0, false, 0, 2}, {0, true, 0, 2}, {1, true, 1, 2}, {5, false, 0, 5}, {5, true, 5, 5}};
    for (const Case& c : cases) {
        VynVector v(c.n, c.setSize);
        EXPECT_EQ(v.size(), c.size) << c.n << " " << c.setSize;
        EXPECT_EQ(v.capacity(), c.capacity) << c.n << " " << c.setSize;
        for (unsigned i = 0; i < v.size(); ++i)
            EXPECT_EQ(v[i].getType(), VVT_NULL);
        expectTailNull(v);
    }

    VynVector v = ints({1, 2, 3, 4, 5});
    // Five pushes left a capacity of 7. Asking for 0 trims it to the size, and the return value is
    // the capacity actually reached, not the one asked for.
    EXPECT_EQ(v.setCapacity(0), 5u) << "never below the size";
    EXPECT_EQ(v.setCapacity(20), 20u);
    expectTailNull(v);
    EXPECT_EQ(v.shrink(), 5u);
    v.clear();
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 5u) << "clear keeps the capacity";
    EXPECT_EQ(v.setCapacity(1), 2u) << "never below 2";
    expectTailNull(v);
}

TEST(VectorGrowth, MovedFromVectorIsUsable) {
    VynVector a = ints({1, 2, 3});
    VynVector b(std::move(a));
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3}));
    // A moved-from vector has no storage at all, below the usual minimum of 2. Code that grows or
    // reads a vector must therefore cope with a null data pointer.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    // Growth from no storage: 0 -> 1 -> 2 -> 4.
    a.push_back(VynValue(7));
    a.push_back(VynValue(8));
    a.push_back(VynValue(9));
    EXPECT_EQ(contents(a), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(a.capacity(), 4u);
    // c is copied before a is overwritten and must keep 7, 8, 9, which shows that the copy has its
    // own storage.
    VynVector c(a);
    a = std::move(b);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(contents(c), (std::vector<int>{7, 8, 9}));
}

// --- adding and removing --------------------------------------------------------------

TEST(VectorEdit, EraseCases) {
    // A negative count removes everything from pos on, and a count that runs past the end is cut:
    // erase(3, 5) removes one element. A pos at or beyond the size changes nothing, even with
    // count -1.
    struct Case {
        unsigned pos;
        int32_t count;
        std::vector<int> expected;
    } cases[] = {
        {1, -1, {0}},         {0, 1, {1, 2, 3}},    {1, 2, {0, 3}},
        {3, 5, {0, 1, 2}},    {4, 1, {0, 1, 2, 3}}, {9, -1, {0, 1, 2, 3}},
        {0, 0, {0, 1, 2, 3}}, {0, -1, {}},          {2, 1, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        VynVector v = ints({0, 1, 2, 3});
        v.erase(c.pos, c.count);
        EXPECT_EQ(contents(v), c.expected) << "erase(" << c.pos << ", " << c.count << ")";
        expectTailNull(v);
    }

    // More elements than fit in the side buffer kept on the stack.
    VynVector big;
    for (int i = 0; i < 30; ++i)
        big.push_back(VynValue(i));
    // Removes indexes 2 to 26, so three elements have to move down over a gap much longer than
    // themselves.
    big.erase(2, 25);
    EXPECT_EQ(contents(big), (std::vector<int>{0, 1, 27, 28, 29}));
    expectTailNull(big);

    VynVector empty;
    // Removing from an empty vector is a no-op; the size must not wrap below zero.
    empty.erase(0, -1);
    empty.pop_back();
    empty.pop_front();
    EXPECT_EQ(empty.size(), 0u);
}

TEST(VectorEdit, InsertCases) {
    // A negative pos, or one beyond the size, appends: both -7 and 5 put the 9 after the 0. A
    // count of 0 inserts nothing.
    struct Case {
        int32_t pos;
        unsigned count;
        std::vector<int> expected;
    } cases[] = {
        {-1, 2, {0, 9, 9}}, {0, 0, {0}},          {0, 1, {9, 0}},  {1, 1, {0, 9}},
        {5, 1, {0, 9}},     {0, 3, {9, 9, 9, 0}}, {-7, 1, {0, 9}},
    };
    for (const Case& c : cases) {
        VynVector v = ints({0});
        v.insert(c.pos, VynValue(9), c.count);
        EXPECT_EQ(contents(v), c.expected) << "insert(" << c.pos << ", 9, " << c.count << ")";
        expectTailNull(v);
    }

    VynVector v = ints({1, 2, 3, 4});
    // Size and capacity are both 4 here, so the insertion has to grow the storage and open a gap
    // at index 2 as well.
    v.insert(2, VynValue(0), 1);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 0, 3, 4}));
    // A full insert grows to capacity/2 + size + count: 4/2 + 4 + 1 = 7.
    EXPECT_EQ(v.capacity(), 7u);
    v.push_front(VynValue(-1));
    EXPECT_EQ(contents(v), (std::vector<int>{-1, 1, 2, 0, 3, 4}));
    v.pop_front();
    v.pop_back();
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 0, 3}));
    expectTailNull(v);
}

TEST(VectorEdit, AppendOperators) {
    VynVector a = ints({1, 2, 3});
    // One slot is free but two elements are coming, so += must reallocate. It then takes 3 + 2 = 5
    // slots, where growth by push_back would have given 7.
    ASSERT_EQ(a.capacity(), 4u);
    a += ints({4, 5});
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(a.capacity(), 5u) << "+= fits exactly";

    // The source grows along with the target. Its length has to be fixed before the first element
    // is added, or the copy would run after its own output.
    a += a;
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}))
        << "former elements once";

    VynVector b = ints({7});
    VynVector sum = b + ints({8, 9});
    EXPECT_EQ(contents(sum), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(sum.capacity(), 3u);
    EXPECT_EQ(contents(b), (std::vector<int>{7}));
    // Exact fitting stops at the minimum: a sum of no elements still gets two slots.
    VynVector none = VynVector() + VynVector();
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.capacity(), 2u);
}

TEST(VectorEdit, CopyAssignment) {
    VynVector a = ints({1, 2, 3});
    VynVector b(2, false);
    b.push_back(VynValue(8));
    b.push_back(VynValue(9));
    // Raised well above the two elements so that the assertion can tell a copied capacity from a
    // copied size.
    b.setCapacity(10);
    a = b;
    EXPECT_EQ(contents(a), (std::vector<int>{8, 9}));
    EXPECT_EQ(a.capacity(), 10u);
    expectTailNull(a);

    VynVector& same = a;
    // Releasing the old elements before reading the source would empty both sides, as they are the
    // same vector.
    a = same;
    EXPECT_EQ(contents(a), (std::vector<int>{8, 9}));

    VynVector c = ints({1, 2, 3, 4, 5, 6});
    // The target had 7 slots for six elements and drops to 2, so assignment can reduce storage as
    // well as enlarge it.
    c = ints({1});
    EXPECT_EQ(contents(c), (std::vector<int>{1}));
    EXPECT_EQ(c.capacity(), 2u) << "takes the source's capacity";
    expectTailNull(c);
}

TEST(VectorEdit, AssignFromVectorHeldOnlyByAnElement) {
    // outer = [inner]; assigning inner's contents over outer drops the only owner of
    // inner midway; it must stay alive until the copy is done.
    VynValue outer(new VynVector());
    VynVector* inner = new VynVector();
    inner->push_back(VynValue(new VynString(u"a")));
    inner->push_back(VynValue(5));
    outer.asVector()->push_back(VynValue(inner));
    // The count of 1 is what gives the test its force: with a second owner, inner would survive
    // without any protection. After the assignment inner may already be freed, so only outer is
    // read.
    ASSERT_EQ(inner->getRefCnt(), 1);
    *outer.asVector() = *inner;
    ASSERT_EQ(outer.asVector()->size(), 2u);
    EXPECT_EQ(*outer.asVector()->data()[0].asString(), u"a");
    EXPECT_EQ(outer.asVector()->data()[1].asInt(), 5);
}

TEST(VectorEdit, PushBackOfOwnElementAcrossGrowth) {
    VynVector v;
    v.push_back(VynValue(new VynString(u"x")));
    v.push_back(VynValue(new VynString(u"y")));
    // The vector has to be full, because only then does the next push replace the storage while
    // its argument still refers to an element in the old one.
    ASSERT_EQ(v.size(), v.capacity());
    v.push_back(v[0]);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2].asString(), v[0].asString());
    EXPECT_EQ(v[0].asString()->getRefCnt(), 2);

    ASSERT_EQ(v.size() + 1, v.capacity());
    v.push_back(VynValue(1));
    ASSERT_EQ(v.size(), v.capacity());
    VynString* y = v[1].asString();
    // The same situation with a move: the storage grows from 4 to 7 slots, y ends up at index 4,
    // and the slot it came from must read as null in the new storage. Two slots sharing its one
    // count would release it twice.
    v.push_back(std::move(v[1]));
    EXPECT_EQ(v[4].asString(), y);
    EXPECT_EQ(v[1].getType(), VVT_NULL);
    EXPECT_EQ(y->getRefCnt(), 1);
}

// --- rearranging and searching --------------------------------------------------------

TEST(VectorRearrange, MoveAndSwap) {
    // to is the element's final index after it has been taken out: move(0, 2) turns 0, 1, 2 into
    // 1, 2, 0. If either index is out of range the order stays as it is, with no clamping to the
    // last element.
    struct Case {
        unsigned from, to;
        std::vector<int> expected;
    } moves[] = {
        {0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {0, 5, {0, 1, 2}},
        {1, 1, {0, 1, 2}}, {1, 2, {0, 2, 1}}, {5, 0, {0, 1, 2}},
    };
    for (const Case& c : moves) {
        VynVector v = ints({0, 1, 2});
        v.move(c.from, c.to);
        EXPECT_EQ(contents(v), c.expected) << "move(" << c.from << ", " << c.to << ")";
    }
    // An index equal to the size is already out of range, so swap(0, 3) on three elements does
    // nothing.
    struct SwapCase {
        unsigned i, j;
        std::vector<int> expected;
    } swaps[] = {{0, 2, {2, 1, 0}}, {1, 1, {0, 1, 2}}, {0, 3, {0, 1, 2}}, {2, 1, {0, 2, 1}}};
    for (const SwapCase& c : swaps) {
        VynVector v = ints({0, 1, 2});
        v.swap(c.i, c.j);
        EXPECT_EQ(contents(v), c.expected) << "swap(" << c.i << ", " << c.j << ")";
    }
}

TEST(VectorRearrange, Slice) {
    // Works like erase at the edges: a count past the end is cut, a negative one means the rest,
    // and a pos equal to the size gives an empty vector instead of null.
    struct Case {
        unsigned pos;
        int32_t count;
        std::vector<int> expected;
    } cases[] = {
        {1, 10, {1, 2}}, {3, 1, {}}, {0, -1, {0, 1, 2}}, {1, 1, {1}}, {0, 0, {}}, {2, -5, {2}},
    };
    VynVector v = ints({0, 1, 2});
    for (const Case& c : cases) {
        // slice() returns a vector that nobody owns yet. Wrapping it gives it its first count and
        // makes sure it is freed at the end of each round.
        VynValue s(v.slice(c.pos, c.count));
        EXPECT_EQ(contents(*s.asVector()), c.expected)
            << "slice(" << c.pos << ", " << c.count << ")";
        EXPECT_GE(s.asVector()->capacity(), 2u);
        EXPECT_EQ(s.asVector()->getRefCnt(), 1) << "a new vector starts with count 0";
    }
}

TEST(VectorSearch, FindAndRfind) {
    VynVector v;
    v.push_back(VynValue(1u));
    v.push_back(VynValue(1));
    v.push_back(VynValue(2));
    v.push_back(VynValue(1));
    // Searching uses typed equality, so the int 1 is first found at index 1 and not at the
    // unsigned 1 in slot 0. The start index differs by direction: find() gives -1 for a negative
    // start or one at the size, whereas rfind() takes -1 as the last element and lowers 99 to it.
    struct Case {
        bool reverse;
        VynValue what;
        int32_t from, expected;
    } cases[] = {
        {false, VynValue(1), 0, 1},  {false, VynValue(1), 2, 3},  {false, VynValue(1), -1, -1},
        {false, VynValue(1), 4, -1}, {false, VynValue(1u), 0, 0}, {false, VynValue(5), 0, -1},
        {true, VynValue(1), 99, 3},  {true, VynValue(1), 2, 1},   {true, VynValue(1u), -1, 0},
        {true, VynValue(1u), 0, 0},  {true, VynValue(5), -1, -1}, {false, VynValue(1.0), 0, -1},
    };
    for (const Case& c : cases) {
        int32_t got = c.reverse ? v.rfind(c.what, c.from) : v.find(c.what, c.from);
        EXPECT_EQ(got, c.expected)
            << (c.reverse ? "rfind " : "find ") << int(c.what.getType()) << " from " << c.from;
    }
    EXPECT_EQ(VynVector().rfind(VynValue(), -1), -1);
    EXPECT_EQ(VynVector().find(VynValue(), 0), -1);
}

TEST(VectorSearch, StringAndVarIndex) {
    VynString cd(u"cd");
    VynVector v;
    v.push_back(VynValue(7));
    v.push_back(VynValue(new VynString(u"ab")));
    // A reference does not own cd, which lives on the stack. Being declared before v, cd is
    // destroyed after it.
    v.push_back(VynValue(&cd, true));
    // This slot must not match the empty text, which is found at index 4, nor a null search
    // pointer, which gives -1.
    v.push_back(VynValue(VVT_STRING, VVF_NONE)); // a string value without string
    v.push_back(VynValue(new VynString(u"")));
    struct Case {
        const VynChar* s;
        int32_t expected;
    } cases[] = {{u"ab", 1}, {u"cd", 2}, {u"", 4}, {u"a", -1}, {u"abc", -1}, {nullptr, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(v.getStringIndex(c.s), c.expected);
    EXPECT_EQ(VynVector().getStringIndex(u"ab"), -1);

    // Declared before refs, so the entries outlive the values that point to them. y is stored
    // ahead of x, so that the expected indexes differ from the order of declaration.
    VynDictionaryEntry x(VynString(u"x")), y(VynString(u"y"));
    VynVector refs;
    refs.push_back(VynValue(1));
    refs.push_back(VynValue(&y));
    refs.push_back(VynValue(&x));
    EXPECT_EQ(refs.getVarIndex(&x), 2);
    EXPECT_EQ(refs.getVarIndex(&y), 1);
    VynDictionaryEntry z(VynString(u"z"));
    EXPECT_EQ(refs.getVarIndex(&z), -1);
    EXPECT_EQ(refs.getVarIndex(nullptr), -1);
}

TEST(VectorCompare, OrderAndEquality) {
    // The first differing element decides, and length matters only when one list is the start of
    // the other: {1, 3} is above {1, 2, 9}, but {1, 2} is below {1, 2, 0}.
    struct Case {
        std::vector<int> a, b;
        int expected;
    } cases[] = {
        {{1, 2}, {1, 2, 0}, -1}, {{2}, {1, 5}, 1}, {{}, {}, 0},     {{1, 2}, {1, 2}, 0},
        {{1, 3}, {1, 2, 9}, 1},  {{}, {0}, -1},    {{-1}, {1}, -1},
    };
    for (const Case& c : cases) {
        VynVector a, b;
        for (int x : c.a)
            a.push_back(VynValue(x));
        for (int x : c.b)
            b.push_back(VynValue(x));
        EXPECT_EQ(a.compare(b), c.expected);
        // Swapping the operands must flip the sign, or sorting with compare() would have no
        // consistent order.
        EXPECT_EQ(b.compare(a), -c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a != b, c.expected != 0);
    }
    // With mixed element types compare() can give 0 for vectors that are not equal, just as it
    // does for single values.
    VynVector signedOne = ints({1});
    VynVector unsignedOne;
    unsignedOne.push_back(VynValue(1u));
    EXPECT_FALSE(signedOne == unsignedOne) << "element equality needs equal types";
    EXPECT_EQ(signedOne.compare(unsignedOne), 0);
    EXPECT_TRUE(signedOne == signedOne);
}

// --- reference counts -----------------------------------------------------------------

TEST(VectorCounts, EachOwnerHoldsExactlyOneCount) {
    SharedString s;
    {
        VynVector v;
        v.push_back(s.value());
        EXPECT_EQ(s.extra(), 1) << "push_back copy";
        VynValue moved = s.value();
        v.push_back(std::move(moved));
        EXPECT_EQ(s.extra(), 2) << "push_back move takes the count";
        EXPECT_EQ(moved.getType(), VVT_NULL);

        // Two strings plus three copies make 5. The two integers inserted next leave the layout 1,
        // 1 and five strings, which the later steps depend on.
        v.insert(1, s.value(), 3);
        EXPECT_EQ(s.extra(), 5) << "insert of 3 copies";
        v.insert(0, VynValue(1), 2);
        EXPECT_EQ(s.extra(), 5);

        {
            VynVector copy(v);
            EXPECT_EQ(s.extra(), 10) << "copy constructor";
            VynVector assigned = ints({1});
            assigned = v;
            EXPECT_EQ(s.extra(), 15) << "copy assignment";
            // Takes out both integers and two of the five strings, so the total drops from 15 to
            // 13.
            assigned.erase(0, 4);
            EXPECT_EQ(s.extra(), 13) << "erase of two strings and two ints";
            VynVector taken(std::move(assigned));
            EXPECT_EQ(s.extra(), 13) << "move construction";
            // copy gives up its own 5 strings and takes over the remaining 3: 13 - 5 = 8. When the
            // block ends those 3 go as well, leaving the 5 in v.
            copy = std::move(taken);
            EXPECT_EQ(s.extra(), 8) << "move assignment releases the old elements only";
        }
        EXPECT_EQ(s.extra(), 5);

        // Puts one integer at each end with the five strings between them, so slice(1, 3) below
        // picks strings only.
        v.move(0, 6);
        v.swap(1, 5);
        EXPECT_EQ(s.extra(), 5) << "rearranging is bitwise";

        VynValue part(v.slice(1, 3));
        EXPECT_EQ(s.extra(), 8) << "slice copies";
        part.dispose();

        // Doubles v to 14 elements with 10 strings. The sum v + v then holds 20 more, which makes
        // 30.
        v += v;
        EXPECT_EQ(s.extra(), 10);
        VynVector sum = v + v;
        EXPECT_EQ(s.extra(), 30);
        sum.clear();
        EXPECT_EQ(s.extra(), 10);

        // The ten strings in v are one shared object, yet each slot of the clone gets a separate
        // string with a count of 1.
        VynValue deep(v.clone());
        EXPECT_EQ(s.extra(), 10) << "a clone holds its own strings";
        const VynVector& c = *deep.asVector();
        ASSERT_EQ(c.size(), v.size());
        for (unsigned i = 0; i < c.size(); ++i) {
            if (c[i].getType() != VVT_STRING) continue;
            EXPECT_NE(c[i].asString(), s.s);
            EXPECT_EQ(*c[i].asString(), *s.s);
            EXPECT_EQ(c[i].asString()->getRefCnt(), 1);
        }

        v.pop_back();
        v.pop_front();
        EXPECT_EQ(s.extra(), 10) << "both ends hold integers";
        // Both outer integers are gone by now, so this is the first pop that releases a string.
        v.pop_back();
        EXPECT_EQ(s.extra(), 9);
        v.clear();
        EXPECT_EQ(s.extra(), 0);
        // Leaves one string behind so that the destructor has something to release at the end of
        // the block.
        v.push_back(s.value());
    }
    EXPECT_EQ(s.extra(), 0) << "the destructor releases";
}

TEST(VectorCounts, EraseKeepsOneCountPerSurvivor) {
    VynVector v;
    // Three separate strings, unlike the single shared one in the test before, so a survivor that
    // was doubled or lost in the shift would show up in its own count.
    VynString* names[3];
    for (VynString*& n : names) {
        n = new VynString(u"n");
        v.push_back(VynValue(n));
    }
    v.erase(0, 1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].asString(), names[1]);
    EXPECT_EQ(v[1].asString(), names[2]);
    EXPECT_EQ(names[1]->getRefCnt(), 1);
    EXPECT_EQ(names[2]->getRefCnt(), 1);
}

// --- self reference, cloning and cycles -----------------------------------------------

TEST(VectorClone, InsertIntoItselfInsertsASnapshot) {
    // Covers an owning value and a plain reference. Both must end up as an owned VVT_VECTOR
    // holding 1, 2, the contents from before the insertion. Storing the vector itself would raise
    // its count to 2, and dropping holder could no longer free it.
    for (bool ref : {false, true}) {
        VynValue holder(new VynVector());
        VynVector* v = holder.asVector();
        v->push_back(VynValue(1));
        v->push_back(VynValue(2));
        v->insert(-1, VynValue(v, false, ref), 1);
        ASSERT_EQ(v->size(), 3u);
        EXPECT_EQ(v->getRefCnt(), 1) << "no count cycle";
        ASSERT_EQ((*v)[2].getType(), VVT_VECTOR);
        VynVector* snap = (*v)[2].asVector();
        EXPECT_NE(snap, v);
        EXPECT_EQ(contents(*snap), (std::vector<int>{1, 2}));
        EXPECT_EQ(snap->getRefCnt(), 1);
    }
}

TEST(VectorClone, DeepCopyKeepsFlags) {
    VynVector inner = ints({4, 5});
    VynVector v;
    v.push_back(VynValue(new VynString(u"s")));
    v.push_back(VynValue(new VynVector(inner)));
    v.push_back(VynValue(3));
    v[2].setFlags(VVF_PRIVATE | VVF_TYPED);
    v[1].setFlags(VVF_STATICLOCALS);

    VynValue holder(v.clone());
    const VynVector& c = *holder.asVector();
    ASSERT_EQ(c.size(), 3u);
    // The clone is sized to its elements: v has 4 slots for three values, the clone 3.
    EXPECT_EQ(c.capacity(), 3u);
    EXPECT_TRUE(c == v);
    EXPECT_NE(c[0].asString(), v[0].asString());
    EXPECT_NE(c[1].asVector(), v[1].asVector());
    EXPECT_EQ(contents(*c[1].asVector()), (std::vector<int>{4, 5}));
    EXPECT_EQ(c[2].getFlags(), VVF_PRIVATE | VVF_TYPED);
    // Flags belong to the slot and not to the payload, so cloning has to carry them over
    // separately for nested vectors as well as for numbers.
    EXPECT_EQ(c[1].getFlags(), VVF_STATICLOCALS);

    VynVector empty;
    VynValue emptyClone(empty.clone());
    EXPECT_EQ(emptyClone.asVector()->size(), 0u);
    EXPECT_EQ(emptyClone.asVector()->capacity(), 2u);
}

TEST(VectorClone, CyclesAreReproducedNotUnrolled) {
    // v = [1, v]: a vector holding itself (push_back does not snapshot).
    VynValue holder(new VynVector());
    VynVector* v = holder.asVector();
    v->push_back(VynValue(1));
    v->push_back(holder);
    // One count is holder's and the other belongs to the vector's own element. Destroying holder
    // would leave it at 1 for good, which is why the elements are cleared at the end.
    ASSERT_EQ(v->getRefCnt(), 2);

    VynValue copyHolder(v->clone());
    VynVector* c = copyHolder.asVector();
    ASSERT_NE(c, v);
    ASSERT_EQ(c->size(), 2u);
    EXPECT_EQ((*c)[1].asVector(), c) << "the clone refers to itself, not to the original";
    EXPECT_EQ(v->getRefCnt(), 2) << "the original is not shared by the clone";

    // Two distinct but alike cycles compare equal, and the comparison ends.
    EXPECT_TRUE(*c == *v);
    EXPECT_EQ(c->compare(*v), 0);

    // Break the cycles so that both are freed.
    c->clear();
    v->clear();
}

// --- value pointers -------------------------------------------------------------------

TEST(ValuePointer, SteppingForwardExtends) {
    VynVector v = ints({0, 1, 2});
    ValPtr p(v, 2);
    // Stepping beyond the last element appends null values until the new index exists, so moving a
    // cursor can change the vector and replace its storage.
    ++p;
    EXPECT_EQ(p.current(), 3);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v[3].getType(), VVT_NULL);

    // 3 + 3 = 6, so the size has to become 7 for that index to be valid.
    p += 3;
    EXPECT_EQ(p.current(), 6);
    EXPECT_EQ(v.size(), 7u);
    for (unsigned i = 3; i < 7; ++i)
        EXPECT_EQ(v[i].getType(), VVT_NULL);
    expectTailNull(v);

    p -= 5;
    EXPECT_EQ(p.current(), 1);
    EXPECT_EQ(v.size(), 7u) << "stepping back never shrinks";
    EXPECT_EQ(p->asInt(), 1);
    // The subscript is relative to the cursor, which stands at 1: p[1] is element 2 and p[-1] is
    // element 0.
    EXPECT_EQ(p[1].asInt(), 2);
    EXPECT_EQ(p[-1].asInt(), 0);

    ValPtr old = p++;
    EXPECT_EQ(old.current(), 1);
    EXPECT_EQ(p.current(), 2);
    old = p--;
    EXPECT_EQ(old.current(), 2);
    EXPECT_EQ(p.current(), 1);
    EXPECT_TRUE(old != p);
    --old;
    EXPECT_TRUE(old == p);

    p += -1;
    EXPECT_EQ(p.current(), 0);
    // From 0 this moves to 8 and adds indexes 7 and 8. Whether the vector grows depends on the
    // direction of the step, not on the operator used.
    p -= -8;
    EXPECT_EQ(p.current(), 8);
    EXPECT_EQ(v.size(), 9u) << "a negative -= steps forward and extends";
}

TEST(ValuePointer, ExtensionGrowsLikePushBack) {
    VynVector v;
    // Starts before the first element, so the first step lands on index 0 and creates it.
    ValPtr sp(v, -1);
    const unsigned expected[] = {2, 2, 4, 4, 7, 7, 7, 11};
    for (unsigned capacity : expected) {
        ++sp;
        EXPECT_EQ(v.capacity(), capacity) << "at index " << sp.current();
        EXPECT_EQ(v.size(), static_cast<unsigned>(sp.current()) + 1);
    }
    ValPtr big(v, 0);
    // Reaching index 20 needs 21 slots. The growth rule is repeated until that fits, 11 + 5 + 1 =
    // 17 and 17 + 8 + 1 = 26, instead of jumping straight to 21.
    big += 20;
    EXPECT_EQ(v.size(), 21u);
    EXPECT_EQ(v.capacity(), 26u) << "11 -> 17 -> 26";
}

TEST(ValuePointer, OutsideTheVectorIsNull) {
    VynVector v = ints({5});
    ValPtr p(v, 0);
    --p;
    EXPECT_EQ(p.current(), -1);
    // Outside the vector the conversion gives a null pointer, but dereferencing still gives a
    // readable null value. Code that has to tell the two cases apart must use the conversion.
    EXPECT_EQ(static_cast<VynValue*>(p), nullptr);
    EXPECT_EQ((*p).getType(), VVT_NULL);
    // The index is not held at -1, so it takes two steps forward to get back to element 0.
    --p;
    EXPECT_EQ(p.current(), -2);
    EXPECT_EQ(v.size(), 1u);
    ++p;
    ++p;
    EXPECT_EQ(p.current(), 0);
    EXPECT_EQ(v.size(), 1u) << "reaching an existing index does not extend";
    EXPECT_EQ(static_cast<VynValue*>(p), v.data());

    ValPtr none;
    EXPECT_EQ(none.current(), -1);
    ++none;
    none += 5;
    EXPECT_EQ(none.current(), -1) << "a pointer without vector does not move";
    EXPECT_EQ(static_cast<VynValue*>(none), nullptr);
    EXPECT_EQ(none->getType(), VVT_NULL);
    EXPECT_TRUE(none == ValPtr());

    // A stray write lands in the detached slot and is released by the next stray use.
    SharedString s;
    *none = s.value();
    EXPECT_EQ(s.extra(), 1);
    // A different pointer triggers the release, so the slot is shared between pointers. What was
    // written through one stray pointer lasts only until the next stray use.
    EXPECT_EQ((*ValPtr()).getType(), VVT_NULL);
    EXPECT_EQ(s.extra(), 0);

    VynVector empty;
    // With no elements, first() and last() both stand at -1, the same index as a pointer without a
    // vector.
    EXPECT_EQ(empty.first().current(), -1);
    EXPECT_EQ(empty.last().current(), -1);
    VynVector three = ints({1, 2, 3});
    EXPECT_EQ(three.first().current(), 0);
    EXPECT_EQ(three.last().current(), 2);
    EXPECT_EQ(three.last()->asInt(), 3);
}

namespace {

// Vectors nested n deep: element 0 of each holds the next.
VynValue nestedVectors(int n) {
    // Built from the inside out with a loop, so making the chain needs no deep stack itself. Each
    // vector ends up owned only by the one around it, and a depth of 0 gives a plain null.
    VynValue v;
    for (int i = 0; i < n; ++i) {
        auto* w = new VynVector(1, true);
        (*w)[0] = v;
        v = VynValue(w);
    }
    return v;
}

} // namespace

TEST(VectorDeepWalk, CloningOrComparingTooDeepStopsAndSaysSo) {
    // On an ordinary 8 MB thread, where 300,000 levels of recursion do not fit.
    std::thread worker([] {
        // These values are also destroyed on this thread, so releasing 300,000 levels has to fit
        // its stack too.
        VynValue a = nestedVectors(300000);
        VynValue b = nestedVectors(300000);
        (void)VynDeepWalk::overflowed();
        VynValue copy(a, true);
        EXPECT_TRUE(VynDeepWalk::overflowed());
        // True is returned although the walk was cut short, so for very deep data the result means
        // equal only if overflowed() then reports false.
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(VynDeepWalk::overflowed());
        VynValue small = nestedVectors(100);
        VynValue smallCopy(small, true);
        EXPECT_TRUE(small == smallCopy);
        // False here although the calls above returned true: an earlier overflow must not cling to
        // later walks that stay within the limit.
        EXPECT_FALSE(VynDeepWalk::overflowed());
    });
    // A std::thread that is still joinable when destroyed ends the process, and the expectations
    // in the worker must finish before the test does.
    worker.join();
}
