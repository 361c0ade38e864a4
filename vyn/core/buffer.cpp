/*
 * Implements two growable heap buffers, one of characters and one of raw bytes whose wider items
 * are stored low byte first. Each object owns one block of storage, of which the size counts the
 * used elements and the capacity the allocated ones. Methods that need room work out the new count
 * in 64 bits, pass it through checkedCapacity and let _resize move the block and zero the added
 * tail, so pointers into the storage do not outlast such a call. The byte buffer also raises a
 * generation counter as it is modified and holds a reference on an optional attachment.
 */
#include "vyn/core/buffer.h"

#include <cstring>
#include <utility>

#include "vyn/core/memory.h"

namespace {

// A capacity beyond 32 bits cannot be held; treat it like heap exhaustion.
unsigned checkedCapacity(uint64_t n) {
    if (n > UINT32_MAX) errorExit(1);
    // Zero becomes one, because push_back and append grow by doubling and would never get beyond a
    // capacity of zero.
    return static_cast<unsigned>(n == 0 ? 1 : n);
}

// Null counts as an empty text. The terminator is not counted.
size_t textLength(const VynChar* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

int sign(int d) {
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

} // namespace

// --- VynCharBuffer ------------------------------------------------------------------

VynCharBuffer::VynCharBuffer() : VynCharBuffer(1, 0) {}

VynCharBuffer::VynCharBuffer(unsigned capacity, unsigned size) {
    _capacity = capacity == 0 ? 1 : capacity;
    // The size is cut to the capacity: a request for capacity 4 and size 9 gives 4 and 4.
    _size = size > _capacity ? _capacity : size;
    _data = static_cast<VynChar*>(allocmem(size_t{_capacity} * sizeof(VynChar)));
    std::memset(_data, 0, size_t{_capacity} * sizeof(VynChar));
}

VynCharBuffer::VynCharBuffer(const VynChar* s) {
    size_t n = textLength(s);
    // One slot more than the text, for the terminator: "abc" gets capacity 4 and size 3.
    _capacity = checkedCapacity(uint64_t{n} + 1);
    _size = static_cast<unsigned>(n);
    _data = static_cast<VynChar*>(allocmem(size_t{_capacity} * sizeof(VynChar)));
    if (n != 0) std::memcpy(_data, s, n * sizeof(VynChar));
    _data[n] = 0;
}

VynCharBuffer::VynCharBuffer(const VynCharBuffer& o)
    : VynRefObject(o), _size(o._size), _capacity(o._capacity) {
    // The whole capacity is copied, not just the used part, so the zeros after the text come
    // along.
    _data = static_cast<VynChar*>(allocmem(size_t{_capacity} * sizeof(VynChar)));
    std::memcpy(_data, o._data, size_t{_capacity} * sizeof(VynChar));
}

VynCharBuffer::~VynCharBuffer() {
    freemem(_data);
}

// Does not look at the size, so callers must pass at least _size. The tail is zeroed here because
// reallocated memory has no defined content there.
void VynCharBuffer::_resize(unsigned n) {
    _data = static_cast<VynChar*>(reallocmem(_data, size_t{n} * sizeof(VynChar)));
    if (n > _capacity) std::memset(_data + _capacity, 0, size_t{n - _capacity} * sizeof(VynChar));
    _capacity = n;
}

unsigned VynCharBuffer::setCapacity(unsigned n) {
    if (n == 0) n = 1;
    if (n == _capacity) return _capacity;
    // Shrinking stops at the used part: asking for 2 with size 5 and capacity 8 gives 5, which is
    // why the resulting capacity is returned.
    if (n < _size) n = _size;
    if (n != _capacity) _resize(n);
    return _capacity;
}

void VynCharBuffer::push_back(VynChar c) {
    if (_size == _capacity) _resize(checkedCapacity(uint64_t{_size} * 2));
    // No terminator is written. The text stays terminated only through the zeros already behind
    // it, and a buffer filled to its capacity has none.
    _data[_size++] = c;
}

void VynCharBuffer::append(const VynChar* s, unsigned n) {
    if (n == 0) return;
    uint64_t needed = uint64_t{_size} + n;
    if (needed > _capacity) {
        // Doubles until the text fits: capacity 4 and size 3 with 6 more characters needs 9, so it
        // goes 4, 8, 16.
        uint64_t grown = _capacity;
        while (grown < needed)
            grown *= 2;
        _resize(checkedCapacity(grown));
    }
    std::memcpy(_data + _size, s, size_t{n} * sizeof(VynChar));
    _size = static_cast<unsigned>(needed);
}

VynChar VynCharBuffer::pop_back() {
    // An empty buffer gives 0, which looks the same as a popped zero character.
    if (_size == 0) return 0;
    VynChar c = _data[--_size];
    _data[_size] = 0;
    return c;
}

void VynCharBuffer::clear() {
    std::memset(_data, 0, size_t{_size} * sizeof(VynChar));
    _size = 0;
}

// Takes the size from the first zero character in the storage. The last slot is set to zero first
// so that the scan must end inside the block; a completely filled capacity of 8 therefore yields
// size 7.
void VynCharBuffer::adjustSize() {
    if (_data == nullptr) {
        _size = 0;
        return;
    }
    _data[_capacity - 1] = 0;
    _size = static_cast<unsigned>(textLength(_data));
}

VynCharBuffer& VynCharBuffer::operator=(const VynChar* s) {
    if (s == _data) return *this;
    size_t n = textLength(s);
    if (n == 0) {
        clear();
        return *this;
    }
    // A text inside this buffer would move when the storage is reallocated.
    VynChar* copy = nullptr;
    if (s >= _data && s < _data + _capacity) {
        copy = static_cast<VynChar*>(allocmem(n * sizeof(VynChar)));
        std::memcpy(copy, s, n * sizeof(VynChar));
        s = copy;
    }
    // With size 10, capacity 16 and a new text of 3, this asks for 4 but gets 10, so the fill
    // below clears slots 3 to 9.
    setCapacity(checkedCapacity(uint64_t{n} + 1));
    std::memcpy(_data, s, n * sizeof(VynChar));
    // The terminator and every character after the new text are zero, even where the
    // capacity could not shrink below the old size.
    std::memset(_data + n, 0, (_capacity - n) * sizeof(VynChar));
    _size = static_cast<unsigned>(n);
    freemem(copy);
    return *this;
}

// Takes over the capacity as well, which can shrink the storage. It reallocates directly instead
// of through _resize, since the whole block is overwritten next and needs no zeroing.
VynCharBuffer& VynCharBuffer::operator=(const VynCharBuffer& o) {
    if (this == &o) return *this;
    if (_capacity != o._capacity) {
        _data = static_cast<VynChar*>(reallocmem(_data, size_t{o._capacity} * sizeof(VynChar)));
        _capacity = o._capacity;
    }
    std::memcpy(_data, o._data, size_t{_capacity} * sizeof(VynChar));
    _size = o._size;
    return *this;
}

// Unlike operator=, keeps the present capacity unless the text and one more character do not fit,
// so a zero always follows the text and the storage never shrinks.
void VynCharBuffer::assignText(const VynCharBuffer& o) {
    if (this == &o) return;
    if (o._size >= _capacity) _resize(checkedCapacity(uint64_t{o._size} + 1));
    std::memcpy(_data, o._data, size_t{o._size} * sizeof(VynChar));
    // Characters beyond the size stay zero.
    if (_size > o._size) std::memset(_data + o._size, 0, size_t{_size - o._size} * sizeof(VynChar));
    _size = o._size;
}

void VynCharBuffer::swap(VynCharBuffer& o) noexcept {
    std::swap(_size, o._size);
    std::swap(_capacity, o._capacity);
    std::swap(_data, o._data);
}

VynCharBuffer& VynCharBuffer::operator+=(const VynCharBuffer& o) {
    unsigned extra = o._size;
    if (extra == 0) return *this;
    uint64_t total = uint64_t{_size} + extra;
    // Grows to exactly the total, without the spare room that append leaves.
    if (total > _capacity) _resize(checkedCapacity(total));
    // o may be this buffer: its data pointer is read after the reallocation.
    std::memmove(_data + _size, o._data, size_t{extra} * sizeof(VynChar));
    _size = static_cast<unsigned>(total);
    return *this;
}

VynCharBuffer VynCharBuffer::operator+(const VynCharBuffer& o) const {
    VynCharBuffer result(*this);
    result += o;
    return result;
}

bool VynCharBuffer::operator==(const VynCharBuffer& o) const {
    if (this == &o) return true;
    return _size == o._size && std::memcmp(_data, o._data, size_t{_size} * sizeof(VynChar)) == 0;
}

// Orders like a byte comparison of the storage, not by character value: 0x0100 comes before 0x00FF
// because its low byte is smaller. If one text begins with the other, the shorter comes first.
int VynCharBuffer::compare(const VynCharBuffer& o) const {
    if (this == &o) return 0;
    if (_size == 0) return o._size != 0 ? -1 : 0;
    if (o._size == 0) return 1;
    unsigned n = _size < o._size ? _size : o._size;
    for (unsigned i = 0; i < n; ++i) {
        unsigned a = _data[i], b = o._data[i];
        if (a == b) continue;
        // Memory order of a little-endian character: the low byte comes first.
        if ((a & 0xFF) != (b & 0xFF))
            return sign(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF));
        return sign(static_cast<int>(a >> 8) - static_cast<int>(b >> 8));
    }
    return _size == o._size ? 0 : (_size < o._size ? -1 : 1);
}

VynCharBuffer* VynCharBuffer::clone() const {
    return new VynCharBuffer(*this);
}

// --- VynBuffer ----------------------------------------------------------------------

VynBuffer::VynBuffer() : VynBuffer(1, 0) {}

VynBuffer::VynBuffer(unsigned capacity, unsigned size) {
    _capacity = capacity == 0 ? 1 : capacity;
    _size = size > _capacity ? _capacity : size;
    _data = static_cast<unsigned char*>(allocmem(_capacity));
    std::memset(_data, 0, _capacity);
}

// The attachment of o is not taken over, so copies, clones and sums start without it.
VynBuffer::VynBuffer(const VynBuffer& o) : VynRefObject(o), _size(o._size), _capacity(o._capacity) {
    _data = static_cast<unsigned char*>(allocmem(_capacity));
    std::memcpy(_data, o._data, _capacity);
}

void VynBuffer::setAttachment(VynRefObject* a) {
    if (a == _attachment) return;
    // The new object is referenced before the old one is released, and the field is already
    // switched by then, so it never points to an object that the release may have destroyed.
    if (a != nullptr) a->addRef();
    VynRefObject* old = _attachment;
    _attachment = a;
    if (old != nullptr) old->release();
}

VynBuffer::~VynBuffer() {
    if (_attachment != nullptr) _attachment->release();
    freemem(_data);
}

void VynBuffer::_resize(unsigned n) {
    // One call can raise the counter several times, and some raise it without changing anything. A
    // different value means a possible change, not a number of changes.
    ++_generation;
    _data = static_cast<unsigned char*>(reallocmem(_data, n));
    if (n > _capacity) std::memset(_data + _capacity, 0, n - _capacity);
    _capacity = n;
}

void VynBuffer::_reserve(unsigned n, uint64_t grownCapacity) {
    if (uint64_t{_size} + n > _capacity) _resize(checkedCapacity(grownCapacity));
}

// Never grows the storage. Only the count moves: lowering it leaves the bytes in place, and
// raising it again uncovers them.
bool VynBuffer::setSize(unsigned n) {
    ++_generation;
    if (n > _capacity) return false;
    _size = n;
    return true;
}

unsigned VynBuffer::setCapacity(unsigned n) {
    if (n == 0) n = 1;
    if (n < _size) n = _size;
    if (n != _capacity) _resize(n);
    return _capacity;
}

unsigned VynBuffer::push_back(unsigned char b) {
    ++_generation;
    // Room for this byte and nine more: a full buffer of 8 grows to 18.
    _reserve(1, uint64_t{_size} + 10);
    _data[_size] = b;
    return _size++;
}

unsigned VynBuffer::push_backW(unsigned short w) {
    ++_generation;
    // Room for this item and ten more, as in push_backDW with its 44 bytes.
    _reserve(2, uint64_t{_size} + 22);
    unsigned at = _size;
    setW(at, w);
    _size += 2;
    return at;
}

unsigned VynBuffer::push_backDW(unsigned int dw) {
    ++_generation;
    _reserve(4, uint64_t{_size} + 44);
    unsigned at = _size;
    setDW(at, dw);
    _size += 4;
    return at;
}

unsigned VynBuffer::push_backNW(unsigned int nw) {
    return push_backDW(nw);
}

unsigned VynBuffer::append(const void* p, unsigned n) {
    ++_generation;
    // With nothing to add, the returned offset is the current end.
    if (n == 0 || p == nullptr) return _size;
    uint64_t newSize = uint64_t{_size} + n;
    if (newSize > _capacity) {
        // A source inside this buffer would move with the storage.
        const auto* src = static_cast<const unsigned char*>(p);
        bool inside = src >= _data && src < _data + _capacity;
        size_t offset = inside ? static_cast<size_t>(src - _data) : 0;
        // Short pieces get room for ten more of their length: 3 bytes onto a full 100 give 133.
        // From 9 bytes on the fit is exact.
        _resize(checkedCapacity(n < 9 ? newSize + 10ull * n : newSize));
        if (inside) p = _data + offset;
    }
    unsigned at = _size;
    std::memmove(_data + at, p, n);
    _size = static_cast<unsigned>(newSize);
    return at;
}

// Removes up to width bytes from the end. Bytes 78 56 34 12 popped with width 4 give 0x12345678,
// undoing push_backDW. If only 34 12 are left, they are shifted by 16 and 24 and give 0x12340000;
// an empty buffer gives 0.
unsigned VynBuffer::_popItem(unsigned width) {
    ++_generation;
    unsigned k = _size < width ? _size : width;
    unsigned value = 0;
    // The popped bytes are the item's high-order bytes, the last one the most
    // significant.
    for (unsigned j = 0; j < k; ++j) {
        unsigned char b = _data[_size - k + j];
        value |= static_cast<unsigned>(b) << (8 * (width - k + j));
    }
    std::memset(_data + _size - k, 0, k);
    _size -= k;
    return value;
}

unsigned char VynBuffer::pop_back() {
    return static_cast<unsigned char>(_popItem(1));
}
unsigned short VynBuffer::pop_backW() {
    return static_cast<unsigned short>(_popItem(2));
}
unsigned int VynBuffer::pop_backDW() {
    return _popItem(4);
}

// Offsets are not checked: the caller keeps the whole item inside the storage.
unsigned short VynBuffer::getW(unsigned offset) const {
    return static_cast<unsigned short>(_data[offset] | (_data[offset + 1] << 8));
}

unsigned int VynBuffer::getDW(unsigned offset) const {
    // Each byte is widened to unsigned first, since a high byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    return static_cast<unsigned>(_data[offset]) | (static_cast<unsigned>(_data[offset + 1]) << 8) |
           (static_cast<unsigned>(_data[offset + 2]) << 16) |
           (static_cast<unsigned>(_data[offset + 3]) << 24);
}

// Leaves the size alone, which lets push_backW write behind the end once room is reserved and
// count the bytes afterwards.
void VynBuffer::setW(unsigned offset, unsigned short w) {
    ++_generation;
    _data[offset] = static_cast<unsigned char>(w);
    _data[offset + 1] = static_cast<unsigned char>(w >> 8);
}

void VynBuffer::setDW(unsigned offset, unsigned int dw) {
    ++_generation;
    for (unsigned i = 0; i < 4; ++i)
        _data[offset + i] = static_cast<unsigned char>(dw >> (8 * i));
}

void VynBuffer::clear() {
    ++_generation;
    std::memset(_data, 0, _size);
    _size = 0;
}

// Copies bytes, size and capacity; the attachment of this buffer stays.
VynBuffer& VynBuffer::operator=(const VynBuffer& o) {
    ++_generation;
    if (this == &o) return *this;
    if (_capacity != o._capacity) {
        _data = static_cast<unsigned char*>(reallocmem(_data, o._capacity));
        _capacity = o._capacity;
    }
    std::memcpy(_data, o._data, _capacity);
    _size = o._size;
    return *this;
}

VynBuffer& VynBuffer::operator+=(const VynBuffer& o) {
    ++_generation;
    unsigned extra = o._size;
    if (extra == 0) return *this;
    uint64_t total = uint64_t{_size} + extra;
    if (total > _capacity) _resize(checkedCapacity(total));
    // o may be this buffer: its data pointer is read after the reallocation.
    std::memmove(_data + _size, o._data, extra);
    _size = static_cast<unsigned>(total);
    return *this;
}

VynBuffer VynBuffer::operator+(const VynBuffer& o) const {
    VynBuffer result(*this);
    result += o;
    return result;
}

bool VynBuffer::operator==(const VynBuffer& o) const {
    if (this == &o) return true;
    return _size == o._size && std::memcmp(_data, o._data, _size) == 0;
}

int VynBuffer::compare(const VynBuffer& o) const {
    if (this == &o) return 0;
    if (_size == 0) return o._size != 0 ? -1 : 0;
    if (o._size == 0) return 1;
    unsigned n = _size < o._size ? _size : o._size;
    int d = std::memcmp(_data, o._data, n);
    // memcmp promises only the sign of its result, so it is reduced to -1 or 1 here.
    if (d != 0) return sign(d);
    return _size == o._size ? 0 : (_size < o._size ? -1 : 1);
}

VynBuffer* VynBuffer::clone() const {
    return new VynBuffer(*this);
}
