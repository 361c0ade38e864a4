#include "vyn/core/vector.h"

#include <cstring>
#include <utility>

#include "vyn/core/block_cache.h"
#include "vyn/core/config.h"
#include "vyn/core/cycle_guard.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"

namespace {

// Values that leave the vector (erase) are first moved into a side buffer and only
// disposed once the vector is consistent again: disposing an object can run a script
// destructor, which may well look at this very vector.
constexpr unsigned kEraseStackSlots = 8;

unsigned maxOf(unsigned a, unsigned b) {
    return a > b ? a : b;
}

// Exchanges two slots bit for bit; neither count changes.
void swapSlots(VynValue* a, VynValue* b) {
    alignas(VynValue) unsigned char tmp[sizeof(VynValue)];
    std::memcpy(tmp, static_cast<void*>(a), sizeof(VynValue));
    std::memcpy(static_cast<void*>(a), static_cast<const void*>(b), sizeof(VynValue));
    std::memcpy(static_cast<void*>(b), tmp, sizeof(VynValue));
}

} // namespace

// --- storage ------------------------------------------------------------------------

// The storage of small vectors (an object's member data, short lists) is kept per
// thread and per capacity for the next vector of that capacity: a kept block is the one
// the heap gave for exactly that capacity, so handing it out again changes no
// accounting.
namespace {

#if VYN_BLOCK_CACHE
// Capacities 2 to 9; at most 256 blocks of each wait (about 180 KB per thread).
constexpr unsigned kFirstKeptCapacity = 2;
constexpr unsigned kKeptCapacities = 8;
VYN_HOT_THREAD_LOCAL VynBlockCache<kKeptCapacities, 256> tSlotBlocks;

struct SlotBlocksReturn {
    ~SlotBlocksReturn() { tSlotBlocks.releaseAll(); }
};

void arrangeSlotBlocksReturn() {
    thread_local SlotBlocksReturn atExit;
    (void)atExit;
}
#endif

// New storage of n slots (their contents undefined).
VynValue* takeSlots(unsigned n) {
#if VYN_BLOCK_CACHE
    if (const unsigned k = n - kFirstKeptCapacity; k < kKeptCapacities) {
        if (void* b = tSlotBlocks.take(k)) return static_cast<VynValue*>(b);
    }
#endif
    return static_cast<VynValue*>(allocmem(static_cast<std::size_t>(n) * sizeof(VynValue)));
}

// Gives up storage of capacity n (null: none).
void giveSlots(VynValue* p, unsigned n) {
    if (p == nullptr) return;
#if VYN_BLOCK_CACHE
    const unsigned k = n - kFirstKeptCapacity;
    if (k < kKeptCapacities && tSlotBlocks.keep(k, p, &arrangeSlotBlocksReturn)) return;
#else
    (void)n;
#endif
    freemem(p);
}

} // namespace

void VynVector::_nullSlots(VynValue* p, unsigned n) {
    if (n != 0)
        std::memset(static_cast<void*>(p), 0, static_cast<std::size_t>(n) * sizeof(VynValue));
}

void VynVector::_reallocate(unsigned n) {
    if (n < _size) n = _size;
    if (_data == nullptr)
        _data = takeSlots(n);
    else
        _data = static_cast<VynValue*>(
            reallocmem(_data, static_cast<std::size_t>(n) * sizeof(VynValue)));
    if (n > _capacity) _nullSlots(_data + _capacity, n - _capacity);
    _capacity = n;
}

unsigned VynVector::_grownCapacity(unsigned capacity) {
    uint64_t grown = static_cast<uint64_t>(capacity) + capacity / 2 + 1;
    // Beyond 2^32 slots the heap is exhausted long before; treat it the same way.
    if (grown > UINT32_MAX) {
        if (capacity == UINT32_MAX) errorExit(1);
        grown = UINT32_MAX;
    }
    return static_cast<unsigned>(grown);
}

void VynVector::_extendTo(uint64_t n) {
    if (n <= _size) return;
    if (n > UINT32_MAX) errorExit(1);
    uint64_t capacity = _capacity;
    while (capacity < n)
        capacity = _grownCapacity(static_cast<unsigned>(capacity));
    if (capacity != _capacity) _reallocate(static_cast<unsigned>(capacity));
    // The slots beyond the old size are null already.
    _size = static_cast<unsigned>(n);
}

// --- construction -------------------------------------------------------------------

VynVector::VynVector() {
    _reallocate(2);
}

VynVector::VynVector(unsigned n, bool setSize) {
    _reallocate(maxOf(n, 2));
    if (setSize) _size = n;
}

VynVector::VynVector(const VynVector& o) : VynRefObject(o) {
    _reallocate(maxOf(o._capacity, maxOf(o._size, 2)));
    for (unsigned i = 0; i < o._size; ++i) {
        _data[i] = o._data[i];
        _size = i + 1;
    }
}

VynVector::VynVector(VynVector&& o) noexcept
    : VynRefObject(o), _size(o._size), _capacity(o._capacity), _data(o._data) {
    o._size = 0;
    o._capacity = 0;
    o._data = nullptr;
}

VynVector::~VynVector() {
    for (unsigned i = 0; i < _size; ++i)
        _data[i].~VynValue();
    giveSlots(_data, _capacity);
}

unsigned VynVector::setCapacity(unsigned n) {
    unsigned target = maxOf(maxOf(n, 2), _size);
    if (target != _capacity) _reallocate(target);
    return _capacity;
}

void VynVector::clear() {
    // From the end, one element at a time, so that a destructor run by a disposal
    // always sees a consistent vector.
    while (_size != 0)
        pop_back();
}

// --- adding and removing ------------------------------------------------------------

void VynVector::push_back(const VynValue& v) {
    if (_size == _capacity) {
        auto at = reinterpret_cast<uintptr_t>(&v);
        bool inside = at >= reinterpret_cast<uintptr_t>(_data) &&
                      at < reinterpret_cast<uintptr_t>(_data + _capacity);
        if (inside) {
            // v lives in the storage about to move: keep a copy across the growth.
            VynValue keep(v);
            _reallocate(_grownCapacity(_capacity));
            _data[_size] = keep;
            ++_size;
            return;
        }
        _reallocate(_grownCapacity(_capacity));
    }
    _data[_size] = v;
    ++_size;
}

void VynVector::push_back(VynValue&& v) {
    VynValue* src = &v;
    if (_size == _capacity) {
        auto at = reinterpret_cast<uintptr_t>(&v);
        auto base = reinterpret_cast<uintptr_t>(_data);
        bool inside = at >= base && at < reinterpret_cast<uintptr_t>(_data + _capacity);
        std::size_t index = inside ? (at - base) / sizeof(VynValue) : 0;
        _reallocate(_grownCapacity(_capacity));
        if (inside) src = _data + index;
    }
    _data[_size] = std::move(*src);
    ++_size;
}

void VynVector::insert(int32_t pos, const VynValue& v, unsigned count) {
    unsigned at =
        (pos < 0 || static_cast<uint32_t>(pos) > _size) ? _size : static_cast<unsigned>(pos);
    if (count == 0) return;

    // One copy, taken before anything moves (v may be one of our own elements). A
    // vector inserted into itself goes in as a snapshot, never as a cycle; a reference
    // to itself becomes an owning value, as nothing else would own the snapshot.
    VynValue c;
    if (vyn_type::isVectorLike(v.getType()) && v.ptr() == this) {
        auto type = static_cast<VynValueType>(vyn_type::baseType(v.getType()));
        c = VynValue(static_cast<VynRefObject*>(clone()), type);
        c.setFlags(v.getFlags());
    } else {
        c = v;
        c.setFlags(v.getFlags());
    }

    uint64_t total = static_cast<uint64_t>(_size) + count;
    if (total > _capacity) {
        uint64_t grown = _capacity / 2 + total;
        if (grown > UINT32_MAX) {
            if (total > UINT32_MAX) errorExit(1);
            grown = UINT32_MAX;
        }
        _reallocate(static_cast<unsigned>(grown));
    }
    if (at != _size) {
        VynValue::relocate(_data + at + count, _data + at, _size - at);
        _nullSlots(_data + at, count);
    }
    _size += count;
    for (unsigned i = 0; i < count; ++i)
        _data[at + i] = c;
}

void VynVector::_popOwned() {
    --_size;
    VynValue gone;
    VynValue::relocate(&gone, _data + _size, 1);
    _nullSlots(_data + _size, 1);
    // gone is disposed here, with the vector already consistent.
}

void VynVector::erase(unsigned pos, int32_t count) {
    if (_size == 0 || pos >= _size) return;
    unsigned rest = _size - pos;
    unsigned n =
        (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : static_cast<unsigned>(count);
    if (n == 0) return;

    alignas(VynValue) unsigned char stackSlots[kEraseStackSlots * sizeof(VynValue)];
    VynValue* gone =
        n <= kEraseStackSlots
            ? reinterpret_cast<VynValue*>(stackSlots)
            : static_cast<VynValue*>(allocmem(static_cast<std::size_t>(n) * sizeof(VynValue)));
    VynValue::relocate(gone, _data + pos, n);
    VynValue::relocate(_data + pos, _data + pos + n, rest - n);
    _nullSlots(_data + _size - n, n);
    _size -= n;

    for (unsigned i = 0; i < n; ++i)
        gone[i].~VynValue();
    if (n > kEraseStackSlots) freemem(gone);
}

VynVector& VynVector::operator+=(const VynVector& o) {
    // Taken first: o may be this vector, which then appends its former elements once.
    unsigned n = o._size;
    if (n == 0) return *this;
    uint64_t total = static_cast<uint64_t>(_size) + n;
    if (total > UINT32_MAX) errorExit(1);
    if (total > _capacity) _reallocate(static_cast<unsigned>(total));
    for (unsigned i = 0; i < n; ++i) {
        _data[_size] = o._data[i];
        ++_size;
    }
    return *this;
}

VynVector VynVector::operator+(const VynVector& o) const {
    uint64_t total = static_cast<uint64_t>(_size) + o._size;
    if (total > UINT32_MAX) errorExit(1);
    VynVector r(static_cast<unsigned>(total));
    r += *this;
    r += o;
    return r;
}

VynVector& VynVector::operator=(const VynVector& o) {
    if (this == &o) return *this;
    // The reference count is the object's own: it is never copied from o. While the
    // elements are replaced, o is kept alive, as it may be reachable only through one
    // of the elements being overwritten.
    VynVector& source = const_cast<VynVector&>(o);
    bool held = source.getRefCnt() > 0;
    if (held) source.addRef();

    if (_size > o._size) erase(o._size, -1);
    setCapacity(maxOf(o._capacity, _size));
    for (unsigned i = 0; i < o._size; ++i) {
        if (i >= _capacity) _reallocate(maxOf(o._size, _size));
        _data[i] = o._data[i];
        if (i >= _size) _size = i + 1;
    }

    if (held) source.release();
    return *this;
}

VynVector& VynVector::operator=(VynVector&& o) noexcept {
    if (this == &o) return *this;
    unsigned oldSize = _size;
    unsigned oldCapacity = _capacity;
    VynValue* oldData = _data;
    _size = o._size;
    _capacity = o._capacity;
    _data = o._data;
    o._size = 0;
    o._capacity = 0;
    o._data = nullptr;
    // The old elements go last, when both vectors are consistent.
    for (unsigned i = 0; i < oldSize; ++i)
        oldData[i].~VynValue();
    giveSlots(oldData, oldCapacity);
    return *this;
}

// --- rearranging --------------------------------------------------------------------

void VynVector::move(unsigned from, unsigned to) {
    if (from == to || from >= _size || to >= _size) return;
    alignas(VynValue) unsigned char moving[sizeof(VynValue)];
    std::memcpy(moving, static_cast<const void*>(_data + from), sizeof(VynValue));
    if (from < to)
        VynValue::relocate(_data + from, _data + from + 1, to - from);
    else
        VynValue::relocate(_data + to + 1, _data + to, from - to);
    std::memcpy(static_cast<void*>(_data + to), moving, sizeof(VynValue));
}

void VynVector::swap(unsigned i, unsigned j) {
    if (i == j || i >= _size || j >= _size) return;
    swapSlots(_data + i, _data + j);
}

VynVector* VynVector::slice(unsigned pos, int32_t count) const {
    if (pos >= _size || count == 0) return new VynVector();
    unsigned rest = _size - pos;
    unsigned n =
        (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : static_cast<unsigned>(count);
    auto* r = new VynVector(n);
    for (unsigned i = 0; i < n; ++i) {
        r->_data[i] = _data[pos + i];
        r->_size = i + 1;
    }
    return r;
}

// --- searching and comparing --------------------------------------------------------

int32_t VynVector::find(const VynValue& v, int32_t from) const {
    if (from < 0 || static_cast<uint32_t>(from) >= _size) return -1;
    for (unsigned i = static_cast<unsigned>(from); i < _size; ++i)
        if (_data[i] == v) return static_cast<int32_t>(i);
    return -1;
}

int32_t VynVector::rfind(const VynValue& v, int32_t from) const {
    if (_size == 0) return -1;
    unsigned start = (from < 0 || static_cast<uint32_t>(from) >= _size)
                         ? _size - 1
                         : static_cast<unsigned>(from);
    for (unsigned i = start + 1; i-- > 0;)
        if (_data[i] == v) return static_cast<int32_t>(i);
    return -1;
}

int32_t VynVector::getStringIndex(const VynChar* s) const {
    if (s == nullptr) return -1;
    for (unsigned i = 0; i < _size; ++i) {
        const VynValue& e = _data[i];
        if ((e.getType() != VVT_STRING && e.getType() != VVT_STRINGREF) || e.ptr() == nullptr)
            continue;
        const VynChar* t = static_cast<const VynString*>(e.ptr())->c_str();
        unsigned k = 0;
        while (t[k] == s[k] && s[k] != 0)
            ++k;
        if (t[k] == s[k]) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t VynVector::getVarIndex(const VynDictionaryEntry* e) const {
    if (e == nullptr) return -1;
    for (unsigned i = 0; i < _size; ++i)
        if (_data[i].getType() == VVT_VAR && _data[i].ptr() == e) return static_cast<int32_t>(i);
    return -1;
}

bool VynVector::operator==(const VynVector& o) const {
    if (this == &o) return true;
    if (_size != o._size) return false;
    VynCompareScope scope(this, &o);
    if (scope.reentered()) return true;
    for (unsigned i = 0; i < _size; ++i)
        if (!(_data[i] == o._data[i])) return false;
    return true;
}

int VynVector::compare(const VynVector& o) const {
    if (this == &o) return 0;
    VynCompareScope scope(this, &o);
    if (scope.reentered()) return 0;
    unsigned n = _size < o._size ? _size : o._size;
    for (unsigned i = 0; i < n; ++i) {
        int c = _data[i].compare(o._data[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (_size == o._size) return 0;
    return _size < o._size ? -1 : 1;
}

VynVector* VynVector::clone() const {
    // Reached again through one of its own elements: the copy under construction
    // stands for it, so the clone has the same shape as the original.
    if (VynRefObject* partial = VynCloneScope::inProgress(this))
        return static_cast<VynVector*>(partial);
    // Nested too deep for the native stack: the walk stops (the caller reports it).
    if (VynDeepWalk::tooDeep()) return new VynVector();

    auto* r = new VynVector(_size, true);
    // Only an element whose copy clones can lead back here (a class is shared, never
    // cloned): without one, no scope is needed.
    bool recursive = false;
    for (unsigned i = 0; i < _size && !recursive; ++i)
        recursive = _data[i].isRefCounted() && _data[i].getType() != VVT_CLASS;
    if (!recursive) {
        // Numbers and shared classes: the bits and, for a class, a count (what the deep
        // copy and its store would leave, without the traffic of counts).
        for (unsigned i = 0; i < _size && i < r->_size; ++i) {
            const VynValue& v = _data[i];
            VynValue::rawcopy(r->_data[i], v);
            if (v.isRefCounted() && v.ptr() != nullptr)
                static_cast<VynRefObject*>(v.ptr())->addRef();
        }
        return r;
    }
    VynCloneScope scope(this, r);
    for (unsigned i = 0; i < _size && i < r->_size; ++i) {
        r->_data[i] = VynValue(_data[i], true);
        r->_data[i].setFlags(_data[i].getFlags());
    }
    return r;
}

ValPtr VynVector::first() {
    return ValPtr(this, _size != 0 ? 0 : -1);
}

ValPtr VynVector::last() {
    return ValPtr(this, static_cast<int32_t>(_size) - 1);
}

// --- value pointers -----------------------------------------------------------------

VynValue& ValPtr::detachedSlot() {
    thread_local VynValue slot;
    slot = VynValue();
    return slot;
}

ValPtr& ValPtr::operator+=(int n) {
    if (_vector == nullptr) return *this;
    int64_t index = static_cast<int64_t>(_index) + n;
    if (index > INT32_MAX) index = INT32_MAX;
    if (index < INT32_MIN) index = INT32_MIN;
    _index = static_cast<int32_t>(index);
    if (_index >= 0 && static_cast<uint32_t>(_index) >= _vector->_size)
        _vector->_extendTo(static_cast<uint64_t>(_index) + 1);
    return *this;
}

ValPtr& ValPtr::operator-=(int n) {
    if (_vector == nullptr) return *this;
    int64_t index = static_cast<int64_t>(_index) - n;
    if (index > INT32_MAX) index = INT32_MAX;
    if (index < INT32_MIN) index = INT32_MIN;
    _index = static_cast<int32_t>(index);
    // Stepping forward (a negative n) appends just as += does.
    if (n < 0 && _index >= 0 && static_cast<uint32_t>(_index) >= _vector->_size)
        _vector->_extendTo(static_cast<uint64_t>(_index) + 1);
    return *this;
}
