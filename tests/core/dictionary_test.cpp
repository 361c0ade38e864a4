/*
 * Exercises VynDictionary and VynDictionaryEntry: chain order, lookup, removal, reference counts,
 * equality and cloning. Entries are made through operator[], which creates a missing key, and the
 * results are read back along the linked chain, through find() and from count(); chain() and
 * expectConsistent() compare these views after changes. Strings, vectors and dictionaries are
 * reference counted, so tests that read a count first wrap the raw pointer in a VynValue, which
 * keeps the object alive until the last check.
 */
#include "vyn/core/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn/core/string.h"
#include "vyn/core/vector.h"

namespace {

// A null key and an empty key both come out as empty text here, so a test that has to tell them
// apart must look at getKey() itself.
std::u16string keyOf(const VynDictionaryEntry* e) {
    return e->getKey() != nullptr ? e->getKey()->c_str() : u"";
}

// Records the order by following getNext() only; the backward links are left to
// expectConsistent().
std::vector<std::u16string> chain(const VynDictionary& d) {
    std::vector<std::u16string> keys;
    for (VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
        keys.push_back(keyOf(e));
    return keys;
}

// The chain runs both ways, every entry is owned by d and found under its key, and
// chain and index hold the same number of entries.
void expectConsistent(const VynDictionary& d) {
    unsigned n = 0;
    VynDictionaryEntry* before = nullptr;
    for (VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext()) {
        EXPECT_EQ(e->getBefore(), before);
        EXPECT_EQ(e->getDictionary(), &d);
        // Looks the entry up by the current text of its key, so each key must be non-null and
        // still read as it did on insertion. A test that has changed a key in place must restore
        // it before calling this helper.
        EXPECT_EQ(d.find(*e->getKey()), e);
        before = e;
        ++n;
    }
    // For an empty dictionary the loop never runs, so this demands a null last entry and the next
    // line a count of 0.
    EXPECT_EQ(d.getLast(), before);
    EXPECT_EQ(d.count(), n);
}

// Each value is the length of its key, so "bb" stores 2. Two dictionaries filled with the same
// keys therefore hold equal values too, which the equality tests rely on.
void fill(VynDictionary& d, const std::vector<std::u16string>& keys) {
    for (const std::u16string& k : keys)
        d[k.c_str()]->setValue(VynValue(static_cast<int>(k.size())));
}

} // namespace

// --- order ----------------------------------------------------------------------------

TEST(DictionaryOrder, InsertionOrderOrOrdinalKeyOrder) {
    // Each row gives the insertion order and the order expected from a sorted dictionary.
    // Comparison is by code unit, so "B" (0x42) comes before "a" (0x61), and a prefix comes before
    // the longer key, which puts the empty key first.
    struct Case {
        std::vector<std::u16string> keys;
        std::vector<std::u16string> sorted;
    } cases[] = {
        {{u"b", u"a", u"c"}, {u"a", u"b", u"c"}},
        {{u"a", u"B"}, {u"B", u"a"}},
        {{u"key", u"Key"}, {u"Key", u"key"}},
        {{u"ab", u"a", u"abc", u""}, {u"", u"a", u"ab", u"abc"}},
        // Ordinal by code unit: no locale, no folding, surrogates as plain units.
        {{u"\u00e9", u"z", u"\uffff", u"\xd800"}, {u"z", u"\u00e9", u"\xd800", u"\uffff"}},
        {{u"m", u"c", u"x", u"a", u"n", u"b"}, {u"a", u"b", u"c", u"m", u"n", u"x"}},
    };
    for (const Case& c : cases) {
        VynDictionary unsortedDict, sortedDict(true);
        fill(unsortedDict, c.keys);
        fill(sortedDict, c.keys);
        EXPECT_EQ(chain(unsortedDict), c.keys);
        EXPECT_EQ(chain(sortedDict), c.sorted);
        EXPECT_EQ(unsortedDict.count(), c.keys.size());
        EXPECT_EQ(sortedDict.count(), c.keys.size());
        EXPECT_FALSE(unsortedDict.isSorted());
        EXPECT_TRUE(sortedDict.isSorted());
        expectConsistent(unsortedDict);
        expectConsistent(sortedDict);
    }
}

// --- lookup ---------------------------------------------------------------------------

TEST(DictionaryLookup, LookupOrInsertAndFind) {
    VynDictionary d;
    VynDictionaryEntry* e = d[VynString(u"x")];
    ASSERT_NE(e, nullptr);
    // A lookup that inserts leaves a null value and VST_UNDEFINED, which is how a caller can
    // recognise an entry it has just created.
    EXPECT_EQ(e->getValue().getType(), VVT_NULL);
    EXPECT_EQ(e->getSymbolType(), VST_UNDEFINED);
    EXPECT_EQ(d.count(), 1u);

    e->setValue(VynValue(42));
    e->setSymbolType(VST_VARIABLE);
    VynString sameText(u"x");
    EXPECT_EQ(d[sameText], e) << "an existing key gives the same entry";
    EXPECT_EQ(d[&sameText], e);
    EXPECT_EQ(d[u"x"], e);
    EXPECT_EQ(e->getValue().asInt(), 42) << "and leaves it alone";
    EXPECT_EQ(e->getSymbolType(), VST_VARIABLE);
    EXPECT_NE(e->getKey(), &sameText) << "the entry holds its own copy of the key";
    EXPECT_EQ(d.count(), 1u);

    EXPECT_EQ(d.find(VynString(u"y")), nullptr);
    EXPECT_EQ(d.find(u"X"), nullptr) << "case-sensitive";
    EXPECT_EQ(d.count(), 1u) << "find never creates";
    EXPECT_EQ(d.find(u"x"), e);
    // The view covers only the first of the two characters, so the lookup must respect its length
    // instead of reading on to the terminator, which would give "xy".
    EXPECT_EQ(d.find(std::u16string_view(u"xy", 1)), e);

    // A null string object yields no entry and inserts nothing, whereas a null character pointer,
    // tested below, stands for the empty key. The casts select the overload.
    EXPECT_EQ(d[static_cast<const VynString*>(nullptr)], nullptr);
    EXPECT_EQ(d.count(), 1u);

    // A string without characters is the empty key, like an empty text.
    VynDictionaryEntry* empty = d[VynString()];
    EXPECT_EQ(d[u""], empty);
    EXPECT_EQ(d[static_cast<const VynChar*>(nullptr)], empty);
    EXPECT_EQ(d.find(VynString(u"")), empty);
    EXPECT_EQ(d.count(), 2u);
    expectConsistent(d);
}

TEST(DictionaryLookup, EntriesNeverMove) {
    // A sorted dictionary is the harder case, since later keys are linked in between entries whose
    // addresses were already handed out.
    VynDictionary d(true);
    std::vector<VynDictionaryEntry*> early;
    for (int i = 0; i < 500; ++i)
        early.push_back(d[VynString::format(u"k%d", i)]);
    for (int i = 0; i < 5000; ++i)
        d[VynString::format(u"later%05d", (i * 7919) % 5000)];
    // 7919 shares no factor with 5000, so (i * 7919) % 5000 visits each number from 0 to 4999
    // once, in scattered order. The 5000 later keys are thus distinct and add up with the 500
    // early ones to 5500.
    ASSERT_EQ(d.count(), 5500u);
    for (int i = 0; i < 500; ++i) {
        VynString key = VynString::format(u"k%d", i);
        EXPECT_EQ(d.find(key), early[i]);
        EXPECT_EQ(*early[i]->getKey(), key);
    }
    // The sorted chain stays in ascending order.
    for (VynDictionaryEntry* e = d.getFirst(); e->getNext() != nullptr; e = e->getNext())
        ASSERT_LT(e->getKey()->compare(*e->getNext()->getKey()), 0);
    expectConsistent(d);
}

TEST(DictionaryLookup, ManyKeysErasuresAndAKeyChangedInPlace) {
    VynDictionary d;
    for (int i = 0; i < 5000; ++i)
        d[VynString::format(u"k%d", i)]->setValue(VynValue(i));
    for (int i = 0; i < 5000; i += 3)
        EXPECT_TRUE(d.erase(VynString::format(u"k%d", i)));
    // The multiples of 3 from 0 to 4998 are 1667 keys, and 5000 - 1667 leaves 3333.
    ASSERT_EQ(d.count(), 3333u);
    for (int i = 0; i < 5000; ++i) {
        VynDictionaryEntry* e = d.find(VynString::format(u"k%d", i));
        if (i % 3 == 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->getValue().asInt(), i);
        }
    }
    // The index keeps its own copy of the key: the entry is still found, and erased,
    // under the key it was created with after its shared key string changed.
    VynDictionaryEntry* e = d.find(u"k1");
    // Writes into the string the entry itself holds, so its key now reads "z1" while the index
    // still knows it as "k1".
    e->getKey()->writableData()[0] = u'z';
    EXPECT_EQ(d.find(u"k1"), e);
    EXPECT_EQ(d.find(u"z1"), nullptr);
    // Erasing by pointer must remove the index record for "k1" although the key text no longer
    // matches it; otherwise the next find() would return a deleted entry.
    EXPECT_TRUE(d.erase(e));
    EXPECT_EQ(d.find(u"k1"), nullptr);
    EXPECT_EQ(d.count(), 3332u);
    // The insertion order is kept across the erasures.
    EXPECT_EQ(keyOf(d.getFirst()), u"k2");
    // k0 went in the loop and k1 just now, so k2 leads; 4999 leaves remainder 1 when divided by 3,
    // so it survived as the last key.
    EXPECT_EQ(keyOf(d.getLast()), u"k4999");
}

// Growing past a few dozen keys, shrinking by erasures in every pattern, emptying and
// growing again: every key is found exactly while it is in, sorted or not, with and
// without hashed lookups. A key string changed before the growth still finds its entry
// under the old text.
TEST(DictionaryLookup, GrowingShrinkingAndRefilling) {
    for (int kind = 0; kind < 4; ++kind) {
        // Bit 0 of kind selects sorting and bit 1 hashed lookups, so the values 0 to 3 cover the
        // four combinations.
        const bool sorted = (kind & 1) != 0;
        VynDictionary d(sorted);
        if ((kind & 2) != 0) d.hashLookups();
        d[VynString(u"early")];
        d.find(u"early")->getKey()->writableData()[0] = u'E';
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 300; ++i)
                d[VynString::format(u"key%d", i)]->setValue(VynValue(i));
            // Mixes scattered holes (0, 7, 14 and so on) with one solid run from 101 to 139. The
            // two overlap at 105, 112, 119, 126 and 133, so 43 + 39 - 5 = 77 of the 300 keys go in
            // each round.
            auto erased = [](int i) { return i % 7 == 0 || (i > 100 && i < 140); };
            for (int i = 0; i < 300; ++i) {
                if (erased(i)) d.erase(VynString::format(u"key%d", i));
            }
            for (int i = 0; i < 300; ++i) {
                VynDictionaryEntry* e = d.find(VynString::format(u"key%d", i));
                // Checks both directions at once: an erased key must be absent and a kept one
                // present. It has to be an assertion that stops the test, because the value is
                // read through e right after.
                ASSERT_EQ(e == nullptr, erased(i)) << sorted << " " << i;
                if (e != nullptr) {
                    EXPECT_EQ(e->getValue().asInt(), i);
                }
            }
            VynDictionaryEntry* early = d.find(u"early");
            ASSERT_NE(early, nullptr);
            EXPECT_EQ(d.find(u"Early"), nullptr);
            EXPECT_EQ(d[VynString(u"early")], early);
            // Puts the original text back before expectConsistent(), which looks entries up by
            // their current key and would miss this one under "Early".
            early->getKey()->writableData()[0] = u'e';
            expectConsistent(d);
            if (sorted) {
                for (VynDictionaryEntry* e = d.getFirst(); e->getNext() != nullptr;
                     e = e->getNext())
                    ASSERT_TRUE(VynKeyLess::less(keyOf(e), keyOf(e->getNext())));
            }
            d.clear();
            EXPECT_EQ(d.find(u"key1"), nullptr);
            // Sets up the changed key again after clear(), so the second round starts from the
            // same state as the first.
            d[VynString(u"early")];
            d.find(u"early")->getKey()->writableData()[0] = u'E';
        }
    }
}

// --- removal --------------------------------------------------------------------------

TEST(DictionaryErase, FirstMiddleLastKeepTheChainConsistent) {
    // The insertion order is d, a, c, b. Unsorted, d is first, a in the middle and b last; sorted,
    // a is first, b in the middle and d last. The six rows so cover each position for both kinds.
    struct Case {
        bool sorted;
        std::u16string key;
        std::vector<std::u16string> expected;
    } cases[] = {
        {false, u"d", {u"a", u"c", u"b"}}, {false, u"a", {u"d", u"c", u"b"}},
        {false, u"b", {u"d", u"a", u"c"}}, {true, u"a", {u"b", u"c", u"d"}},
        {true, u"d", {u"a", u"b", u"c"}},  {true, u"b", {u"a", u"c", u"d"}},
    };
    for (const Case& c : cases) {
        VynDictionary d(c.sorted);
        fill(d, {u"d", u"a", u"c", u"b"});
        EXPECT_TRUE(d.erase(VynString(c.key.c_str())));
        EXPECT_EQ(chain(d), c.expected);
        EXPECT_EQ(d.find(c.key.c_str()), nullptr);
        expectConsistent(d);
        EXPECT_FALSE(d.erase(VynString(c.key.c_str()))) << "already gone";

        // Erasing by entry, down to empty, from the far end.
        while (d.getLast() != nullptr) {
            // Takes the entry pointer from the chain itself, and the consistency check after each
            // step shows that getLast() has moved back to the predecessor.
            EXPECT_TRUE(d.erase(d.getLast()));
            expectConsistent(d);
        }
        EXPECT_EQ(d.getFirst(), nullptr);
        EXPECT_EQ(d.count(), 0u);

        d[c.key.c_str()];
        EXPECT_EQ(chain(d), std::vector<std::u16string>{c.key}) << "usable again";
    }
}

TEST(DictionaryErase, ForeignAndNullEntriesAreRefused) {
    VynDictionary a, b;
    VynDictionaryEntry* ea = a[u"k"];
    b[u"k"];
    VynDictionaryEntry freeEntry(VynString(u"k"));
    // Both dictionaries hold a key "k", so the refusal has to depend on which dictionary owns the
    // entry. Matching by key text would wrongly remove b's own entry.
    EXPECT_FALSE(b.erase(ea));
    EXPECT_FALSE(b.erase(&freeEntry));
    EXPECT_FALSE(b.erase(nullptr));
    EXPECT_FALSE(b.erase(VynString(u"missing")));
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);

    // Deleting an owned entry directly takes it out of its dictionary.
    a[u"j"];
    // The entry's destructor has to unlink it from the chain and the index, leaving "j" as both
    // first and last. The pointer ea must not be used afterwards.
    delete ea;
    EXPECT_EQ(chain(a), std::vector<std::u16string>{u"j"});
    expectConsistent(a);
}

TEST(DictionaryErase, ClearReleasesEverything) {
    VynString* shared = new VynString(u"payload");
    VynValue holder(shared);
    {
        // The inner block ends the dictionary's life before the last check, so the destructor's
        // effect on the count can be seen.
        VynDictionary d;
        for (int i = 0; i < 20; ++i)
            d[VynString::format(u"%d", i)]->setValue(VynValue(shared));
        // One count belongs to holder and one to each of the 20 entries. Erasing "3" brings it to
        // 20, and clear() leaves holder's alone.
        EXPECT_EQ(shared->getRefCnt(), 21);
        VynString* key = d.getFirst()->getKey();
        // The extra count keeps the key string alive past clear(), so that its count can still be
        // read; it is given back with release() below.
        key->addRef();
        EXPECT_EQ(key->getRefCnt(), 2) << "the entry holds one count on its key";

        d.erase(VynString(u"3"));
        EXPECT_EQ(shared->getRefCnt(), 20);
        d.clear();
        EXPECT_EQ(shared->getRefCnt(), 1);
        EXPECT_EQ(d.count(), 0u);
        EXPECT_EQ(d.getFirst(), nullptr);
        EXPECT_EQ(d.getLast(), nullptr);
        EXPECT_EQ(key->getRefCnt(), 1);
        key->release();

        d[u"again"]->setValue(VynValue(shared));
        EXPECT_EQ(shared->getRefCnt(), 2);
    }
    EXPECT_EQ(shared->getRefCnt(), 1) << "the destructor clears";
}

// --- entries --------------------------------------------------------------------------

TEST(DictionaryEntry, KeysAndValuesAreCounted) {
    VynString* key = new VynString(u"name");
    VynValue keyHolder(key);
    VynString* text = new VynString(u"text");
    VynValue textHolder(text);
    {
        // Passing a key pointer shares the string and adds a count, while passing a reference, as
        // for copied below, makes a new string and leaves the count of the original alone.
        VynDictionaryEntry shared(key, VynValue(text), VST_FUNCTION);
        EXPECT_EQ(shared.getKey(), key);
        EXPECT_EQ(key->getRefCnt(), 2);
        EXPECT_EQ(text->getRefCnt(), 2);
        EXPECT_EQ(shared.getSymbolType(), VST_FUNCTION);
        EXPECT_EQ(shared.getDictionary(), nullptr);

        VynDictionaryEntry copied(*key, VynValue(1));
        EXPECT_NE(copied.getKey(), key);
        EXPECT_EQ(*copied.getKey(), *key);
        EXPECT_EQ(key->getRefCnt(), 2);

        VynDictionaryEntry duplicate(shared);
        EXPECT_EQ(duplicate.getKey(), key);
        EXPECT_EQ(key->getRefCnt(), 3);
        EXPECT_EQ(text->getRefCnt(), 3);
        EXPECT_TRUE(duplicate == shared);

        // The counts rise from 3 to 4 because copied drops its own key string and shares this one,
        // along with the value.
        copied = shared; // a free entry takes the key
        EXPECT_EQ(copied.getKey(), key);
        EXPECT_EQ(copied.getSymbolType(), VST_FUNCTION);
        EXPECT_EQ(key->getRefCnt(), 4);
        EXPECT_EQ(text->getRefCnt(), 4);

        VynDictionary d;
        VynDictionaryEntry* owned = d[u"other"];
        *owned = shared; // an owned entry keeps its key
        EXPECT_EQ(keyOf(owned), u"other");
        EXPECT_EQ(owned->getValue().asString(), text);
        // The key count stays at 4 because owned took only the value. Replacing the key of an
        // owned entry would leave the index pointing to it under the wrong text.
        EXPECT_EQ(key->getRefCnt(), 4);
        EXPECT_EQ(d.find(u"other"), owned);

        *owned = VynValue(3);
        EXPECT_EQ(owned->getValue().asInt(), 3);
        VynValue moving(text);
        *owned = std::move(moving);
        EXPECT_EQ(moving.getType(), VVT_NULL);
        // The holders are textHolder, shared, duplicate, copied and owned. The move hands over the
        // count held by moving, so the total stays at 5 instead of reaching 6.
        EXPECT_EQ(text->getRefCnt(), 5);
    }
    EXPECT_EQ(key->getRefCnt(), 1);
    EXPECT_EQ(text->getRefCnt(), 1);

    VynDictionaryEntry noKey(static_cast<VynString*>(nullptr));
    EXPECT_EQ(noKey.getKey(), nullptr);
}

TEST(DictionaryEntry, SetValue) {
    VynDictionaryEntry e(VynString(u"v"));
    VynValue typedInt(7);
    typedInt.setFlags(VVF_TYPED);
    EXPECT_TRUE(e.setValue(typedInt, false, false));
    EXPECT_EQ(e.getValue().asInt(), 7);
    EXPECT_TRUE(e.getValue().isTyped()) << "an untyped null takes the typed bit";

    VynValue text(new VynString(u"s"));
    EXPECT_FALSE(e.setValue(text, true, false)) << "a typed int refuses a string";
    EXPECT_EQ(e.getValue().getType(), VVT_INT);
    EXPECT_EQ(e.getValue().asInt(), 7);

    // With the second argument true, a number is converted to the typed target: 2.9 is cut to 2
    // and the value stays an int.
    EXPECT_TRUE(e.setValue(VynValue(2.9), true, false));
    EXPECT_EQ(e.getValue().getType(), VVT_INT);
    EXPECT_EQ(e.getValue().asInt(), 2);

    VynValue flagged(5);
    flagged.setFlags(VVF_PRIVATE);
    EXPECT_TRUE(e.setValue(flagged, false, false));
    EXPECT_EQ(e.getValue().getFlags(), VVF_TYPED) << "operator= keeps the target's flags";
    EXPECT_TRUE(e.setValue(flagged, false, true));
    EXPECT_EQ(e.getValue().getFlags(), VVF_PRIVATE);

    // The previous step replaced the flags with VVF_PRIVATE alone, so the typed bit is gone when
    // the string arrives.
    EXPECT_TRUE(e.setValue(VynValue(new VynString(u"moved"))));
    EXPECT_EQ(e.getValue().getType(), VVT_STRING);
    // Source and target are the same object here. Releasing the old string before taking the new
    // one would destroy the text that is about to be stored.
    EXPECT_TRUE(e.setValue(e.getValue(), false, true)) << "storing the value into itself";
    EXPECT_EQ(*e.getValue().asString(), u"moved");
}

TEST(DictionaryEntry, Equality) {
    VynString* key = new VynString(u"k");
    VynValue keyHolder(key);
    // The rows separate sharing a key string from having equal text, which both count as equal. An
    // int 1 and an unsigned 1 differ by type, and a null key differs from an empty one.
    struct Case {
        VynDictionaryEntry a, b;
        bool equal;
    } cases[] = {
        {VynDictionaryEntry(key, VynValue(1)), VynDictionaryEntry(key, VynValue(1)), true},
        {VynDictionaryEntry(VynString(u"k"), VynValue(1)),
         VynDictionaryEntry(VynString(u"k"), VynValue(1)), true},
        {VynDictionaryEntry(VynString(u"k"), VynValue(1)),
         VynDictionaryEntry(VynString(u"K"), VynValue(1)), false},
        {VynDictionaryEntry(key, VynValue(1)), VynDictionaryEntry(key, VynValue(1u)), false},
        {VynDictionaryEntry(key, VynValue(), VST_VARIABLE),
         VynDictionaryEntry(key, VynValue(), VST_FUNCTION), false},
        {VynDictionaryEntry(static_cast<VynString*>(nullptr)),
         VynDictionaryEntry(static_cast<VynString*>(nullptr)), true},
        {VynDictionaryEntry(static_cast<VynString*>(nullptr)), VynDictionaryEntry(VynString(u"")),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << keyOf(&c.a).size();
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_TRUE(c.a == c.a);
    }

    // Entries that refer to each other through VVT_VAR values still compare, and end.
    VynDictionary d1, d2;
    VynDictionaryEntry* x1 = d1[u"x"];
    VynDictionaryEntry* x2 = d2[u"x"];
    x1->setValue(VynValue(x1));
    x2->setValue(VynValue(x2));
    // Following each reference leads back to the same pair, x1 and x2, so a comparison that simply
    // descended would never return.
    EXPECT_TRUE(*x1 == *x2);
}

// --- equality and cloning of dictionaries ---------------------------------------------

TEST(DictionaryEquality, OrderKindAndValueMatter) {
    EXPECT_TRUE(VynDictionary() == VynDictionary());
    EXPECT_TRUE(VynDictionary() == VynDictionary(true));

    VynDictionary ab, ba, sortedAb(true), sortedBa(true);
    fill(ab, {u"a", u"bb"});
    fill(ba, {u"bb", u"a"});
    fill(sortedAb, {u"a", u"bb"});
    fill(sortedBa, {u"bb", u"a"});
    EXPECT_FALSE(ab == ba) << "insertion order matters";
    EXPECT_TRUE(sortedAb == sortedBa);
    // Being sorted is not part of equality: both chains read a, bb with values 1 and 2, and that
    // is enough.
    EXPECT_TRUE(ab == sortedAb);
    EXPECT_TRUE(ab == ab);

    VynDictionary more;
    fill(more, {u"a", u"bb", u"c"});
    EXPECT_TRUE(ab != more);

    VynDictionary otherValue;
    fill(otherValue, {u"a", u"bb"});
    // Only the value of "bb" changes, from its length 2 to 99, so keys, order and kinds cannot be
    // what makes the comparison fail.
    otherValue[u"bb"]->setValue(VynValue(99));
    EXPECT_FALSE(ab == otherValue);

    VynDictionary otherKind;
    fill(otherKind, {u"a", u"bb"});
    otherKind[u"a"]->setSymbolType(VST_CLASS);
    EXPECT_FALSE(ab == otherKind);
}

TEST(DictionaryClone, DeepCopyWithKindsReset) {
    VynDictionary d(true);
    VynVector* vec = new VynVector();
    vec->push_back(VynValue(1));
    vec->push_back(VynValue(new VynString(u"two")));
    d[u"vec"]->setValue(VynValue(vec));
    d[u"num"]->setValue(VynValue(3.5));
    d[u"str"]->setValue(VynValue(new VynString(u"s")));
    VynValue flagged(4);
    flagged.setFlags(VVF_PROTECTED | VVF_TYPED);
    // The third argument makes the entry take over the source's flags; without it the clone would
    // have no such flags to preserve.
    d[u"flag"]->setValue(flagged, false, true);
    auto* owner = reinterpret_cast<VynClass*>(&d); // only stored and compared, never used
    d.setOwnerClass(owner);

    VynValue holder(d.clone());
    const VynDictionary& c = *holder.asDictionary();
    EXPECT_EQ(c.getRefCnt(), 1);
    EXPECT_TRUE(c.isSorted());
    EXPECT_EQ(c.getOwnerClass(), owner);
    EXPECT_EQ(chain(c), chain(d));
    // Holds only while the source's kinds are still VST_UNDEFINED, since the clone resets them;
    // setting one kind further down makes the same comparison fail.
    EXPECT_TRUE(c == d) << "kind 0 entries holding numbers, strings and vectors";
    expectConsistent(c);

    const VynValue& copiedVec = c.find(u"vec")->getValue();
    EXPECT_NE(copiedVec.asVector(), vec);
    EXPECT_TRUE(*copiedVec.asVector() == *vec);
    // The string inside the vector must be a new object too, which shows that the copy goes below
    // the first level.
    EXPECT_NE((*copiedVec.asVector())[1].asString(), (*vec)[1].asString());
    EXPECT_NE(c.find(u"str")->getKey(), d.find(u"str")->getKey()) << "new key strings";
    EXPECT_NE(c.find(u"str")->getValue().asString(), d.find(u"str")->getValue().asString());
    EXPECT_EQ(c.find(u"flag")->getValue().getFlags(), VVF_PROTECTED | VVF_TYPED);
    // The source's entry is still the only holder of the vector, so the clone kept no count on it.
    EXPECT_EQ(vec->getRefCnt(), 1);

    d[u"num"]->setSymbolType(VST_VARIABLE);
    VynValue second(d.clone());
    EXPECT_EQ(second.asDictionary()->find(u"num")->getSymbolType(), VST_UNDEFINED);
    EXPECT_FALSE(*second.asDictionary() == d) << "the clone's kinds are 0";

    VynDictionary unsortedSource;
    fill(unsortedSource, {u"z", u"a", u"m"});
    VynValue third(unsortedSource.clone());
    EXPECT_FALSE(third.asDictionary()->isSorted());
    EXPECT_EQ(chain(*third.asDictionary()), (std::vector<std::u16string>{u"z", u"a", u"m"}));
}

TEST(DictionaryClone, CyclesAreReproducedNotUnrolled) {
    // d = {self: d, list: [d]}
    VynValue holder(new VynDictionary());
    VynDictionary* d = holder.asDictionary();
    (*d)[u"self"]->setValue(holder, false, false);
    VynVector* list = new VynVector();
    list->push_back(holder);
    (*d)[u"list"]->setValue(VynValue(list));
    // The three counts are holder, the "self" value and the element in list.
    ASSERT_EQ(d->getRefCnt(), 3);

    VynValue copyHolder(d->clone());
    VynDictionary* c = copyHolder.asDictionary();
    ASSERT_NE(c, d);
    // The copy's own reference must lead to the copy, not to d and not to a further clone, so
    // clone() has to recognise a dictionary it is already copying.
    EXPECT_EQ(c->find(u"self")->getValue().asDictionary(), c);
    VynVector* copiedList = c->find(u"list")->getValue().asVector();
    ASSERT_NE(copiedList, list);
    EXPECT_EQ((*copiedList)[0].asDictionary(), c);
    EXPECT_EQ(d->getRefCnt(), 3) << "the clone does not share the original";
    EXPECT_TRUE(*c == *d);

    // Each dictionary holds counts on itself through "self" and "list", so dropping the holders
    // alone would never bring the count to zero. Clearing the entries breaks both cycles and lets
    // the memory go.
    c->clear();
    d->clear();
}
