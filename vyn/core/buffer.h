#pragma once

// Buffers
//
// VynCharBuffer is a growable array of wide characters (the language's charbuffer,
// where native code writes text in place); VynBuffer a growable byte array (the
// language's buffer, also the container of compiled code and of C structures). Both
// keep size (units in use) and capacity (units allocated, never 0), and every unit at
// or beyond size is zero after growth, clear or pop. Multi-byte items in a VynBuffer
// are little-endian. Indexing and the offset accessors do not check: callers do.
//
// The growth steps are part of the contract: a byte buffer grows by small fixed steps,
// which amortises the compiler's byte-by-byte code emission without doubling, while a
// character buffer doubles.

#include <cstdint>
#include <cstring>

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VYN_API VynCharBuffer : public VynRefObject {
  public:
    // Capacity 1, size 0.
    VynCharBuffer();
    // Capacity at least 1, size clipped to it, all zero.
    VynCharBuffer(unsigned capacity, unsigned size);
    // Size the text's length, capacity one more, terminated; null or empty gives
    // capacity 1 and size 0.
    explicit VynCharBuffer(const VynChar* s);
    VynCharBuffer(const VynCharBuffer& o);
    ~VynCharBuffer() override;

    unsigned size() const { return _size; }
    unsigned capacity() const { return _capacity; }
    VynChar* data() { return _data; }
    const VynChar* data() const { return _data; }
    VynChar& operator[](unsigned i) { return _data[i]; }
    const VynChar& operator[](unsigned i) const { return _data[i]; }

    // The capacity becomes max(n (1 for 0), size); new characters are zero.
    unsigned setCapacity(unsigned n);
    unsigned shrink() { return setCapacity(_size); }

    // A full buffer first doubles (at least 1).
    void push_back(VynChar c);
    // Appends n characters; a buffer too small doubles until they fit.
    void append(const VynChar* s, unsigned n);
    // Inline forms for scanning loops. tryPushTerminated appends c only when a zero
    // still follows it within the capacity (false, nothing done, otherwise);
    // clearShort does what clear() does, without a call for a short text.
    bool tryPushTerminated(VynChar c) {
        if (_size + 1 >= _capacity) return false;
        _data[_size++] = c;
        return true;
    }
    void clearShort() {
        if (_size <= 8 && _capacity >= 8) {
            // A fixed-size store: the units beyond the size are zero already.
            std::memset(_data, 0, 8 * sizeof(VynChar));
            _size = 0;
        } else {
            clear();
        }
    }
    // The last character, zeroed in place; 0 when empty.
    VynChar pop_back();
    void clear();
    // After native code wrote text into data: terminates the capacity and takes the
    // length of the text at the start as size.
    void adjustSize();

    // Copies the text with its terminator (null or empty clears).
    VynCharBuffer& operator=(const VynChar* s);
    VynCharBuffer& operator=(const VynCharBuffer& o);
    // Copies o's used characters, keeping this buffer's capacity when it is large
    // enough (so a buffer reused for many texts stops allocating).
    void assignText(const VynCharBuffer& o);
    void swap(VynCharBuffer& o) noexcept;
    // Grows to exactly the combined size when needed.
    VynCharBuffer& operator+=(const VynCharBuffer& o);
    VynCharBuffer operator+(const VynCharBuffer& o) const;

    bool operator==(const VynCharBuffer& o) const;
    bool operator!=(const VynCharBuffer& o) const { return !(*this == o); }
    // Raw bytes in memory order (low byte of each character first); -1, 0 or 1.
    int compare(const VynCharBuffer& o) const;
    VynCharBuffer* clone() const;

  private:
    // Reallocates to exactly n characters (n >= size), zeroing new ones.
    void _resize(unsigned n);

    unsigned _size = 0;
    unsigned _capacity = 0;
    VynChar* _data = nullptr;
};

class VYN_API VynBuffer : public VynRefObject {
  public:
    // Capacity 1, size 0.
    VynBuffer();
    // Capacity at least 1, size clipped to it, all zero.
    VynBuffer(unsigned capacity, unsigned size);
    VynBuffer(const VynBuffer& o);
    ~VynBuffer() override;

    unsigned size() const { return _size; }
    unsigned capacity() const { return _capacity; }
    // Writable access counts as a change (see generation()).
    unsigned char* data() {
        ++_generation;
        return _data;
    }
    const unsigned char* data() const { return _data; }
    unsigned char& operator[](unsigned i) {
        ++_generation;
        return _data[i];
    }
    const unsigned char& operator[](unsigned i) const { return _data[i]; }

    // Counts the changes of the bytes, size and storage: every mutator and every
    // writable access steps it, so a cache of what the bytes mean (the interpreter's
    // translation of code) is valid while the count it was made at still stands. C++
    // code that keeps a writable pointer and patches bytes through it later calls
    // markChanged() afterwards.
    uint32_t generation() const { return _generation; }
    void markChanged() { ++_generation; }
    // A counted object kept with the bytes for a higher layer (null when none): the
    // buffer holds one count and gives it up when it dies or gets another; copies do
    // not share it.
    VynRefObject* attachment() const { return _attachment; }
    void setAttachment(VynRefObject* a);

    // False when n exceeds the capacity.
    bool setSize(unsigned n);
    // The capacity becomes max(n (1 for 0), size); new bytes are zero.
    unsigned setCapacity(unsigned n);
    unsigned shrink() { return setCapacity(_size); }

    // Each append returns the offset at which its data was written (the old size).
    unsigned push_back(unsigned char b);
    unsigned push_backW(unsigned short w);
    unsigned push_backDW(unsigned int dw);
    // The native word is 32 bits.
    unsigned push_backNW(unsigned int nw);
    unsigned append(const void* p, unsigned n);
    // For emission loops: the place of n more bytes when they fit in the capacity
    // (the size grows by n and the caller writes all of them), else null and nothing
    // done, so the growth steps above stay the only ones.
    unsigned char* tryExtend(unsigned n) {
        if (_capacity - _size < n) return nullptr;
        ++_generation;
        unsigned char* p = _data + _size;
        _size += n;
        return p;
    }

    // Each pop removes the item's bytes from the end (zeroing them) and returns the
    // little-endian item they formed. With fewer bytes left than the item has, the
    // present ones are its high-order bytes and the missing low-order ones count as 0.
    unsigned char pop_back();
    unsigned short pop_backW();
    unsigned int pop_backDW();
    unsigned int pop_backNW() { return pop_backDW(); }

    // Little-endian items at a byte offset, unchecked.
    unsigned short getW(unsigned offset) const;
    unsigned int getDW(unsigned offset) const;
    unsigned int getNW(unsigned offset) const { return getDW(offset); }
    void setW(unsigned offset, unsigned short w);
    void setDW(unsigned offset, unsigned int dw);
    void setNW(unsigned offset, unsigned int nw) { setDW(offset, nw); }

    void clear();

    VynBuffer& operator=(const VynBuffer& o);
    // Grows to exactly the combined size when needed.
    VynBuffer& operator+=(const VynBuffer& o);
    VynBuffer operator+(const VynBuffer& o) const;

    bool operator==(const VynBuffer& o) const;
    bool operator!=(const VynBuffer& o) const { return !(*this == o); }
    // Bytes unsigned in memory order, then the shorter is less; -1, 0 or 1.
    int compare(const VynBuffer& o) const;
    VynBuffer* clone() const;

  private:
    // Reallocates to exactly n bytes (n >= size), zeroing new ones.
    void _resize(unsigned n);
    // Makes room for n more bytes, growing to grownCapacity when they do not fit.
    void _reserve(unsigned n, uint64_t grownCapacity);
    unsigned _popItem(unsigned width);

    unsigned _size = 0;
    unsigned _capacity = 0;
    unsigned char* _data = nullptr;
    uint32_t _generation = 0;
    VynRefObject* _attachment = nullptr;
};
