#pragma once

// Vectors and value pointers
//
// VynVector is the ordered sequence of values: the language's vector, and also the
// record behind procedures, strong object descriptors, object member data and the
// interpreter's value stack. Elements live in place in one array and are moved
// bitwise (VynValue::relocate) when the vector grows or shifts, so relocation never
// touches a count; only copying an element adds one and only disposing it releases.
// Slots at or beyond size are always VVT_NULL with a zero payload, which lets growth
// and ValPtr steps hand out fresh slots without initialising them again.
//
// ValPtr is a position in a vector (vector plus index). The interpreter uses it as
// stack and frame pointer: stepping past the end appends null slots, so pushing is an
// increment that allocates only at the stack's high-water mark, and stepping back never
// shrinks the vector.

#include <cstdint>

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VYN_API VynVector : public VynRefObject {
  public:
    // Size 0, capacity 2.
    VynVector();
    // Capacity max(n, 2); with setSize the size is n, all VVT_NULL.
    explicit VynVector(unsigned n, bool setSize = false);
    // Same size and capacity, elements copy-assigned (payloads shared).
    VynVector(const VynVector& o);
    // Takes the storage; the source is left empty without storage.
    VynVector(VynVector&& o) noexcept;
    ~VynVector() override;

    unsigned size() const { return _size; }
    unsigned capacity() const { return _capacity; }
    VynValue* data() { return _data; }
    const VynValue* data() const { return _data; }
    // Unchecked: the caller keeps i below size().
    VynValue& operator[](unsigned i) { return _data[i]; }
    const VynValue& operator[](unsigned i) const { return _data[i]; }

    // The size becomes n when n lies beyond the size and within the capacity, whose
    // slots are null already (false, nothing done, otherwise): the interpreter opens
    // stack slots this way.
    bool extendWithinCapacity(unsigned n) {
        if (n <= _size || n > _capacity) return false;
        _size = n;
        return true;
    }
    // Unchecked: the size becomes n (n <= size), the caller having made the slots from
    // n on null with a zero payload already (the interpreter closes stack slots this
    // way once it has given up what they held).
    void dropNullTail(unsigned n) { _size = n; }

    // Capacity becomes max(n (2 for 0), size); returns it.
    unsigned setCapacity(unsigned n);
    unsigned shrink() { return setCapacity(_size); }
    // Disposes every element; the capacity is kept.
    void clear();

    // A full vector grows to capacity + capacity/2 + 1 first.
    void push_back(const VynValue& v);
    void push_back(VynValue&& v);
    void push_front(const VynValue& v) { insert(0, v, 1); }
    // A negative pos, or one beyond the size, appends. Inserting a vector into itself
    // inserts a snapshot of its former contents.
    void insert(int32_t pos, const VynValue& v, unsigned count = 1);
    void pop_back() {
        if (_size == 0) return;
        // A value that owns nothing goes without a dispose: clearing it is all there is.
        if (!_data[_size - 1].isRefCounted()) {
            --_size;
            VynValue::rawcopy(_data[_size], VynValue());
            return;
        }
        _popOwned();
    }
    void pop_front() {
        if (_size != 0) erase(0, 1);
    }
    // A negative count, or one reaching past the end, erases to the end.
    void erase(unsigned pos, int32_t count = 1);

    // Appends copies of o's elements (o may be this vector: its former elements once).
    VynVector& operator+=(const VynVector& o);
    VynVector operator+(const VynVector& o) const;
    VynVector& operator=(const VynVector& o);
    VynVector& operator=(VynVector&& o) noexcept;

    // Removes the element at from and reinserts it at to; bitwise, no count changes.
    void move(unsigned from, unsigned to);
    void swap(unsigned i, unsigned j);
    // A new vector (count 0) with copies of count elements from pos.
    VynVector* slice(unsigned pos, int32_t count = -1) const;

    // Positions are -1 when nothing matches.
    int32_t find(const VynValue& v, int32_t from = 0) const;
    int32_t rfind(const VynValue& v, int32_t from = -1) const;
    int32_t getStringIndex(const VynChar* s) const;
    int32_t getVarIndex(const VynDictionaryEntry* e) const;

    bool operator==(const VynVector& o) const;
    bool operator!=(const VynVector& o) const { return !(*this == o); }
    // Element by element; when all compared elements are equal the longer is greater.
    int compare(const VynVector& o) const;

    // A deep copy (count 0): every element cloned, flags bytes kept.
    VynVector* clone() const;

    ValPtr first();
    ValPtr last();

  private:
    friend class ValPtr;

    // pop_back of an owning value: the vector is consistent before it is disposed.
    void _popOwned();
    // Reallocates to exactly n slots (n >= size); new slots are null.
    void _reallocate(unsigned n);
    // The capacity that appending one element to a full vector grows to.
    static unsigned _grownCapacity(unsigned capacity);
    // Makes the size n (n > size), growing as repeated appends would.
    void _extendTo(uint64_t n);
    // Zeroes n slots, making them VVT_NULL without disposing anything.
    static void _nullSlots(VynValue* p, unsigned n);

    unsigned _size = 0;
    unsigned _capacity = 0;
    VynValue* _data = nullptr;
};

// A position in a vector; it does not own the vector, whose holder guarantees it
// outlives the pointer.
class VYN_API ValPtr {
  public:
    ValPtr() = default;
    ValPtr(VynVector* v, int32_t index) : _vector(v), _index(index) {}
    ValPtr(VynVector& v, int32_t index) : _vector(&v), _index(index) {}
    ValPtr(const ValPtr&) = default;
    ValPtr& operator=(const ValPtr&) = default;
    ~ValPtr() {
        _vector = nullptr;
        _index = -1;
    }

    int32_t current() const { return _index; }
    VynVector* getVector() const { return _vector; }
    bool isValid() const {
        return _vector != nullptr && _index >= 0 && static_cast<uint32_t>(_index) < _vector->_size;
    }

    // Outside the vector these give a detached null slot, so a stray read sees
    // VVT_NULL and a stray write lands nowhere; the pointer conversion gives null.
    VynValue& operator*() const { return isValid() ? _vector->_data[_index] : detachedSlot(); }
    VynValue* operator->() const { return &**this; }
    operator VynValue*() const { return isValid() ? _vector->_data + _index : nullptr; }
    // Unchecked: the caller keeps index + i inside the vector.
    VynValue& operator[](int i) const { return _vector->_data[_index + i]; }

    // Stepping forward past the end appends null slots up to the new index.
    ValPtr& operator++() {
        if (_vector != nullptr && _index < INT32_MAX) {
            ++_index;
            if (_index >= 0 && static_cast<uint32_t>(_index) >= _vector->_size) {
                // Within the capacity the slots past the size are null already.
                if (static_cast<uint32_t>(_index) < _vector->_capacity)
                    _vector->_size = static_cast<uint32_t>(_index) + 1;
                else
                    _vector->_extendTo(static_cast<uint64_t>(_index) + 1);
            }
        }
        return *this;
    }
    ValPtr& operator+=(int n);
    // Stepping back never shrinks the vector.
    ValPtr& operator--() {
        if (_vector != nullptr && _index > INT32_MIN) --_index;
        return *this;
    }
    ValPtr& operator-=(int n);
    ValPtr operator++(int) {
        ValPtr old(*this);
        ++*this;
        return old;
    }
    ValPtr operator--(int) {
        ValPtr old(*this);
        --*this;
        return old;
    }

    bool operator==(const ValPtr& o) const { return _vector == o._vector && _index == o._index; }
    bool operator!=(const ValPtr& o) const { return !(*this == o); }

  private:
    // A per-thread null slot, reset on every use.
    static VynValue& detachedSlot();

    VynVector* _vector = nullptr;
    int32_t _index = -1;
};
