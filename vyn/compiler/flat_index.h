#pragma once

// Small open-addressing tables for the compiler's per-procedure indexes: one array
// that doubles at half load, no node per entry, no hashing library call.

#include <cstdint>
#include <string_view>
#include <vector>

// 64-bit keys to 32-bit values; set() overwrites.
class VynFlatIndex {
  public:
    // The value of key, or -1.
    int64_t find(uint64_t key) const {
        if (_slots.empty()) return -1;
        const size_t mask = _slots.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            const Slot& s = _slots[i];
            if (!s.used) return -1;
            if (s.key == key) return s.value;
        }
    }
    void set(uint64_t key, uint32_t value) {
        if ((_count + 1) * 2 > _slots.size()) grow();
        const size_t mask = _slots.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            Slot& s = _slots[i];
            if (!s.used) {
                s = Slot{key, value, true};
                ++_count;
                return;
            }
            if (s.key == key) {
                s.value = value;
                return;
            }
        }
    }
    void clear() {
        _slots.clear();
        _count = 0;
    }

  private:
    struct Slot {
        uint64_t key = 0;
        uint32_t value = 0;
        bool used = false;
    };
    static size_t mix(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(_slots);
        _slots.assign(old.empty() ? 32 : old.size() * 2, Slot{});
        _count = 0;
        for (const Slot& s : old)
            if (s.used) set(s.key, s.value);
    }

    std::vector<Slot> _slots;
    size_t _count = 0;
};

// Names (views of texts that stay alive and unchanged) to 32-bit values; add() keeps
// the first value of a name.
class VynNameIndex {
  public:
    static uint64_t hash(std::u16string_view name) {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (char16_t c : name)
            h = (h ^ c) * 0x100000001b3ULL;
        return h;
    }
    // The value of name, or -1.
    int64_t find(std::u16string_view name) const {
        if (_slots.empty()) return -1;
        const uint64_t h = hash(name);
        const size_t mask = _slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = _slots[i];
            if (s.name.data() == nullptr) return -1;
            if (s.hash == h && s.name == name) return s.value;
        }
    }
    void add(std::u16string_view name, uint32_t value) {
        if (name.data() == nullptr) name = std::u16string_view(u"", 0);
        if ((_count + 1) * 2 > _slots.size()) grow();
        const uint64_t h = hash(name);
        const size_t mask = _slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = _slots[i];
            if (s.name.data() == nullptr) {
                s = Slot{name, h, value};
                ++_count;
                return;
            }
            if (s.hash == h && s.name == name) return;
        }
    }

  private:
    struct Slot {
        std::u16string_view name; // a null data pointer marks a free slot
        uint64_t hash = 0;
        uint32_t value = 0;
    };
    void grow() {
        std::vector<Slot> old;
        old.swap(_slots);
        _slots.assign(old.empty() ? 32 : old.size() * 2, Slot{});
        _count = 0;
        for (const Slot& s : old)
            if (s.name.data() != nullptr) add(s.name, s.value);
    }

    std::vector<Slot> _slots;
    size_t _count = 0;
};
