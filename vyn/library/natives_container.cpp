// Container natives: editing vectors and dictionaries in place, sorting vectors, buffers
// and character buffers, and calling a function for every element of a container.
//
// The editing natives change the container object itself and return that same value,
// so every value sharing it sees the change. Procedures are vectors too, but no native
// edits them: a running procedure keeps its code.
//
// qsort and foreach call back into script code, which may do anything meanwhile: grow,
// shrink or clear the container, throw, cancel the run. Neither keeps a reference into
// a container or the value stack across a call; every position is checked against the
// container's size again after each call.

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"

namespace {

// Keeps a container alive while callbacks run. An owning value counts its payload
// already; a reference counts only a payload that something else owns too, so that
// letting go never destroys what nobody owned before.
class VynPayloadHold {
  public:
    explicit VynPayloadHold(const VynValue& v) {
        if (vyn_type::isReference(v.getType()) && v.ptr() != nullptr) {
            auto* p = static_cast<VynRefObject*>(v.ptr());
            if (p->getRefCnt() > 0) {
                p->addRef();
                _p = p;
            }
        }
    }
    ~VynPayloadHold() {
        if (_p != nullptr) _p->release();
    }
    VynPayloadHold(const VynPayloadHold&) = delete;
    VynPayloadHold& operator=(const VynPayloadHold&) = delete;

  private:
    VynRefObject* _p = nullptr;
};

bool isObjectValue(const VynValue& v) {
    return (v.getType() == VVT_OBJECT || v.getType() == VVT_OBJECTREF ||
            v.getType() == VVT_STRONGOBJECT) &&
           v.asObject() != nullptr;
}

// A position or count given as a value that is no number converts to its payload bits:
// an address, past every end of a container. Without a payload it converts to 0.
bool readsAsAddress(const VynValue& v) {
    return !vynIsNumericArg(v) && v.ptr() != nullptr;
}
int64_t numberOrZero(const VynValue& v) {
    return vynIsNumericArg(v) ? vynWideArg(v) : 0;
}

// A position argument that selects from the end when negative: the int conversion, kept
// inside the 32-bit range without wrapping (beyond it counts as "past the end").
int32_t positionArg(const VynValue& v, int32_t beyond) {
    if (readsAsAddress(v)) return beyond;
    int64_t n = numberOrZero(v);
    if (n > INT32_MAX || n < INT32_MIN) return beyond;
    return static_cast<int32_t>(n);
}

// An index that must lie inside the container; negative and huge values never do.
uint64_t indexArg(const VynValue& v) {
    if (readsAsAddress(v)) return UINT64_MAX;
    int64_t n = numberOrZero(v);
    return n < 0 ? UINT64_MAX : static_cast<uint64_t>(n);
}

// A count where negative means "to the end", kept inside the 32-bit range.
int32_t restCountArg(const VynValue& v) {
    if (readsAsAddress(v)) return -1;
    int64_t n = numberOrZero(v);
    if (n < 0) return -1;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// --- callbacks ------------------------------------------------------------------------

// What a callback's result says as an int: numbers convert, null is 0, anything else
// goes through the int conversion (an object's "int" method, a number's text).
bool callbackInt(VynInterpreter& interp, const VynValue& r, int32_t& out) {
    if (vyn_type::isNumber(r.getType())) {
        out = r.asInt();
        return true;
    }
    if (r.getType() == VVT_NULL) {
        out = 0;
        return true;
    }
    VynValue n;
    if (!interp.doNumCast(n, r, VVT_INT, u"int")) return false;
    out = n.asInt();
    return true;
}

// Whether foreach goes on after a call: the result's int conversion is not 0. A value
// that is no number converts to its payload, so null stops and any text, container or
// object goes on (all of an address counts: no live payload reads as 0).
bool goesOn(const VynValue& r) {
    if (vyn_type::isNumber(r.getType())) return r.asInt() != 0;
    return r.ptr() != nullptr;
}

// A function value that a native calls back: the function itself and, for an object,
// the object, which goes first among the arguments of its "OP_CALL" method.
struct VynCallee {
    VynValue function;
    VynValue object;
    bool hasObject = false;
};

// The "OP_CALL" method of an object; false when it has none.
bool objectCallee(VynInterpreter& interp, const VynValue& object, VynCallee& out) {
    VynDictionaryEntry* e = interp.findMethod(object, u"OP_CALL");
    if (e == nullptr) return false;
    out.function = e->getValue();
    out.object = VynValue(object.asObject());
    out.hasObject = true;
    return true;
}

// The comparison of one qsort call: the comparator when there is one, else the natural
// order. A comparator call that fails, a cancelled run and a container that changed
// size all stop the sort; status() then tells whether the native succeeds.
class VynSortContext {
  public:
    VynSortContext(VynInterpreter* interp, const VynValue& comparator) : _interp(interp) {
        if (interp == nullptr || comparator.getType() == VVT_NULL) return;
        if (isObjectValue(comparator)) {
            _hasComparator = objectCallee(*interp, comparator, _callee);
        } else {
            _callee.function = comparator;
            _hasComparator = true;
        }
        if (!_hasComparator) return;
        unsigned slots = _callee.hasObject ? 3 : 2;
        _first = slots - 2;
        _arguments = VynVector(slots, true);
        if (_callee.hasObject) _arguments[0] = _callee.object;
    }

    bool hasComparator() const { return _hasComparator; }
    bool status() const { return _status; }
    bool stopped() const { return _stopped; }

    // Calls the comparator on (x, y); false when the sort must stop.
    bool call(const VynValue& x, const VynValue& y, int32_t& out) {
        VynValue r;
        _status = invoke(x, y, r) && (_interp->isCancelled() || callbackInt(*_interp, r, out));
        // A cancelled run ends every active call as if it had returned.
        if (_interp->isCancelled()) return stop();
        if (!_status) return stop();
        return true;
    }
    // The comparator changed the container's size: the sort cannot go on.
    bool changed() {
        _status = vynNativeError(&_interp->getVirtualMachine(), kVynMsgContainerChanged);
        return stop();
    }

  private:
    bool stop() {
        _stopped = true;
        return false;
    }

    // One comparator call. A procedure is called on the stack directly, as invokeFunc
    // would call it, without going through the argument vector: the sort makes millions.
    bool invoke(const VynValue& x, const VynValue& y, VynValue& r) {
        const VynValue& fn = _callee.function;
        if (fn.getType() != VVT_BYTECODE || fn.ptr() == nullptr) {
            _arguments[_first] = x;
            _arguments[_first + 1] = y;
            return _interp->invokeFunc(r, fn, &_arguments);
        }
        ValPtr& sp = _interp->sp();
        const ValPtr saved = sp;
        push(sp, fn);
        if (_callee.hasObject) push(sp, _callee.object);
        push(sp, x);
        push(sp, y);
        const bool ok = _interp->call(static_cast<int>(_first) + 2, fn.asVector());
        if (ok) r = *sp;
        sp = saved;
        return ok;
    }
    // A fresh slot takes v without the flags a former occupant left behind.
    static void push(ValPtr& sp, const VynValue& v) {
        ++sp;
        VynValue& slot = *sp;
        // A former number only needs its tag cleared: the store below sets the payload.
        if (slot.getType() >= 128)
            slot.dispose();
        else
            slot.setExtType(VVT_NULL);
        slot = v;
    }

    VynInterpreter* _interp;
    VynCallee _callee;
    VynVector _arguments;
    unsigned _first = 0;
    bool _hasComparator = false;
    bool _status = true;
    bool _stopped = false;
};

// The elements of a vector as qsort sees them: pivots and comparator arguments are
// copies, exchanges move the values.
class VectorItems {
  public:
    using Pivot = VynValue;
    static constexpr bool kVectorOrder = true;

    explicit VectorItems(VynVector& v) : _v(v), _size(v.size()) {}
    int64_t size() const { return _size; }
    bool intact() const { return _v.size() == _size; }
    Pivot pivot(int64_t i) const { return _v[static_cast<unsigned>(i)]; }
    const VynValue& argument(int64_t i) const { return _v[static_cast<unsigned>(i)]; }
    static const VynValue& argument(const Pivot& p) { return p; }
    int natural(int64_t i, const Pivot& p) const { return _v[static_cast<unsigned>(i)].compare(p); }
    int natural(int64_t i, int64_t j) const {
        return _v[static_cast<unsigned>(i)].compare(_v[static_cast<unsigned>(j)]);
    }
    void exchange(int64_t i, int64_t j) {
        _v.swap(static_cast<unsigned>(i), static_cast<unsigned>(j));
    }

  private:
    VynVector& _v;
    unsigned _size;
};

// The bytes of a buffer or the characters of a character buffer: compared as numbers,
// handed to a comparator as VVT_UINT values.
template <typename Container> class UnitItems {
  public:
    using Pivot = unsigned;
    static constexpr bool kVectorOrder = false;

    explicit UnitItems(Container& c) : _c(c), _size(c.size()) {}
    int64_t size() const { return _size; }
    bool intact() const { return _c.size() == _size; }
    Pivot pivot(int64_t i) const { return unit(i); }
    VynValue argument(int64_t i) const { return VynValue(unit(i)); }
    static VynValue argument(Pivot p) { return VynValue(p); }
    int natural(int64_t i, Pivot p) const {
        unsigned a = unit(i);
        return a < p ? -1 : (a > p ? 1 : 0);
    }
    int natural(int64_t i, int64_t j) const { return natural(i, unit(j)); }
    void exchange(int64_t i, int64_t j) { std::swap(_c.data()[i], _c.data()[j]); }

  private:
    unsigned unit(int64_t i) const { return static_cast<unsigned>(_c.data()[i]); }

    Container& _c;
    unsigned _size;
};

// compare(a[i], pivot) or compare(a[i], a[j]); false when the sort stops.
template <typename Items, typename Other>
bool compareAt(Items& a, VynSortContext& ctx, int64_t i, const Other& other, int32_t& out) {
    if (!ctx.hasComparator()) {
        out = a.natural(i, other);
        return true;
    }
    bool going;
    if constexpr (std::is_same_v<Other, int64_t>)
        going = ctx.call(a.argument(i), a.argument(other), out);
    else
        going = ctx.call(a.argument(i), Items::argument(other), out);
    if (!going) return false;
    return a.intact() || ctx.changed();
}

// The quicksort over [0, size - 1]: pivot at the middle, scans from the right and the
// left, exchange, then both parts. The scans stop at the range's ends, so a comparator
// that contradicts itself cannot move a position out of the container; the parts wait
// on a list of their own instead of the native stack. For vectors the smaller part is
// sorted first and a range of two takes one comparison; buffers sort the left part
// first. False when the sort stopped.
template <typename Items> bool quicksort(Items& a, VynSortContext& ctx) {
    struct Range {
        int64_t lo;
        int64_t hi;
    };
    std::vector<Range> waiting;
    int64_t lo = 0;
    int64_t hi = a.size() - 1;
    int32_t r = 0;
    for (;;) {
        if (hi > lo && Items::kVectorOrder && hi - lo == 1) {
            if (!compareAt(a, ctx, lo, hi, r)) return false;
            if (r >= 1) a.exchange(lo, hi);
        } else if (hi > lo) {
            const typename Items::Pivot pivot = a.pivot(lo + (hi - lo) / 2);
            int64_t i = lo;
            int64_t j = hi;
            while (i <= j) {
                for (;;) {
                    if (!compareAt(a, ctx, j, pivot, r)) return false;
                    if (r < 1 || j == lo) break;
                    --j;
                }
                for (;;) {
                    if (!compareAt(a, ctx, i, pivot, r)) return false;
                    if (r >= 0 || i == hi) break;
                    ++i;
                }
                if (i <= j) {
                    if (i != j) a.exchange(i, j);
                    ++i;
                    --j;
                }
            }
            Range first{lo, j};
            Range second{i, hi};
            if (Items::kVectorOrder && (j - lo) >= (hi - i)) std::swap(first, second);
            waiting.push_back(second);
            lo = first.lo;
            hi = first.hi;
            continue;
        }
        if (waiting.empty()) return true;
        lo = waiting.back().lo;
        hi = waiting.back().hi;
        waiting.pop_back();
    }
}

template <typename Items, typename Container>
bool sortContainer(VynNativeArgs& args, Container& c, VynSortContext& ctx) {
    Items items(c);
    if (!quicksort(items, ctx) && !ctx.status()) return false;
    return args.setResult(VynValue());
}

} // namespace

// --- vectors ------------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_vecsize(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    return args.setResult(VynValue(args[1].asVector()->size()));
}

bool VynDefaultFunctions::Vyn_vinsert(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsPlainVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    VynValue target = args[1];
    VynVector& v = *target.asVector();
    // A negative count, or an address read as one, would be billions of copies.
    if (nargs >= 4 && readsAsAddress(args[4])) return args.fail(kVynMsgInvalidArgumentValue);
    int64_t count = nargs >= 4 ? numberOrZero(args[4]) : 1;
    if (count < 0 || static_cast<uint64_t>(count) > kVynMaxElements - v.size())
        return args.fail(kVynMsgInvalidArgumentValue);
    // Beyond the 32-bit range the position is past the end: the value is appended.
    v.insert(positionArg(args[2], -1), args[3], static_cast<unsigned>(count));
    return args.setResult(std::move(target));
}

bool VynDefaultFunctions::Vyn_verase(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsPlainVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    VynValue target = args[1];
    uint64_t pos = nargs >= 2 ? indexArg(args[2]) : 0;
    int32_t count = nargs >= 3 ? restCountArg(args[3]) : -1;
    VynVector& v = *target.asVector();
    if (pos < v.size()) v.erase(static_cast<unsigned>(pos), count);
    return args.setResult(std::move(target));
}

bool VynDefaultFunctions::Vyn_vslice(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const VynVector& v = *args[1].asVector();
    uint64_t pos = nargs >= 2 ? indexArg(args[2]) : 0;
    int32_t count = nargs >= 3 ? restCountArg(args[3]) : -1;
    VynVector* slice =
        pos < v.size() ? v.slice(static_cast<unsigned>(pos), count) : new VynVector();
    return args.setResult(VynValue(slice));
}

namespace {

// vswap and vmove: a plain vector and two positions inside it.
bool twoIndices(VynNativeArgs& args, uint64_t& i, uint64_t& j) {
    if (!vynIsPlainVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    i = indexArg(args[2]);
    j = indexArg(args[3]);
    const unsigned n = args[1].asVector()->size();
    if (i >= n || j >= n) return args.fail(kVynMsgIndexOutOfRange);
    return true;
}

} // namespace

bool VynDefaultFunctions::Vyn_vswap(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    uint64_t i = 0;
    uint64_t j = 0;
    if (!twoIndices(args, i, j)) return false;
    VynValue target = args[1];
    target.asVector()->swap(static_cast<unsigned>(i), static_cast<unsigned>(j));
    return args.setResult(std::move(target));
}

bool VynDefaultFunctions::Vyn_vmove(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    uint64_t from = 0;
    uint64_t to = 0;
    if (!twoIndices(args, from, to)) return false;
    VynValue target = args[1];
    target.asVector()->move(static_cast<unsigned>(from), static_cast<unsigned>(to));
    return args.setResult(std::move(target));
}

bool VynDefaultFunctions::Vyn_vclear(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsPlainVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    // Held while the elements go: a dying object's destructor runs script code.
    VynValue target = args[1];
    target.asVector()->clear();
    return args.setResult(VynValue());
}

namespace {

bool findNative(VynNativeArgs& args, bool reverse) {
    if (!vynIsVectorArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const VynVector& v = *args[1].asVector();
    int32_t from = reverse ? -1 : 0;
    if (args.count() >= 3) from = positionArg(args[3], reverse ? -1 : INT32_MAX);
    int32_t at = reverse ? v.rfind(args[2], from) : v.find(args[2], from);
    return args.setResult(VynValue(at));
}

} // namespace

bool VynDefaultFunctions::Vyn_find(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return findNative(args, false);
}

bool VynDefaultFunctions::Vyn_rfind(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return findNative(args, true);
}

// --- sorting ------------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_qsort(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // Copies: the container and the comparator stay alive whatever the calls do.
    VynValue container = args[1];
    VynValue comparator = nargs >= 2 ? args[2] : VynValue();
    const unsigned type = container.getType();
    const bool vector = type == VVT_VECTOR || type == VVT_VECTORREF;
    const bool buffer = vyn_type::baseType(type) == VVT_BUFFER;
    const bool chars = vyn_type::baseType(type) == VVT_CHARBUFFER;
    if (!vector && !buffer && !chars)
        return args.fail(type == VVT_NULL ? kVynMsgInvalidContainer : kVynMsgInvalidContainerType);
    if (container.ptr() == nullptr) return args.fail(kVynMsgInvalidContainer);
    VynPayloadHold hold(container);
    VynSortContext ctx(args.interpreter(), comparator);
    if (vector) return sortContainer<VectorItems>(args, *container.asVector(), ctx);
    if (buffer) return sortContainer<UnitItems<VynBuffer>>(args, *container.asBuffer(), ctx);
    return sortContainer<UnitItems<VynCharBuffer>>(args, *container.asCharBuffer(), ctx);
}

// --- iteration ----------------------------------------------------------------------------

namespace {

// The calls of one foreach: the argument vector holds the function's object (when it
// is one), the two slots of the element and the extra arguments.
class VynForeachCalls {
  public:
    VynForeachCalls(VynInterpreter& interp, const VynCallee& callee, VynNativeArgs& args)
        : _interp(interp), _callee(callee) {
        const unsigned extra = static_cast<unsigned>(args.count() - 2);
        _first = callee.hasObject ? 1 : 0;
        _arguments = VynVector(_first + 2 + extra, true);
        if (callee.hasObject) _arguments[0] = callee.object;
        for (unsigned k = 0; k < extra; ++k)
            _arguments[_first + 2 + k] = args[static_cast<int>(3 + k)];
    }

    // One call; false when the iteration ends (the function said 0, failed, or the
    // run was cancelled); ok() then tells whether it failed.
    bool call(VynValue first, VynValue second) {
        _arguments[_first] = std::move(first);
        _arguments[_first + 1] = std::move(second);
        ++_calls;
        VynValue r;
        if (!_interp.invokeFunc(r, _callee.function, &_arguments)) return fail();
        if (_interp.isCancelled()) return false;
        return goesOn(r);
    }
    bool ok() const { return _ok; }
    unsigned calls() const { return _calls; }

  private:
    bool fail() {
        _ok = false;
        return false;
    }

    VynInterpreter& _interp;
    const VynCallee& _callee;
    VynVector _arguments;
    unsigned _first = 0;
    unsigned _calls = 0;
    bool _ok = true;
};

// Walks the container, each position checked against its size again after every
// call. A string is walked as it was when foreach began (its characters handed out
// are the ones it had then, whatever the calls do to it in place), a dictionary
// through the keys it had then, each looked up again when its turn comes: entries
// erased meanwhile are skipped, entries added are not visited.
bool walk(VynForeachCalls& calls, const VynValue& container) {
    switch (vyn_type::baseType(container.getType())) {
    case VVT_STRING: {
        const VynString& s = *container.asString();
        const std::u16string text(s.c_str(), s.length());
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!calls.call(VynValue(static_cast<unsigned>(i)),
                            VynValue(static_cast<int>(text[i]))))
                return calls.ok();
        return true;
    }
    case VVT_BUFFER: {
        const VynBuffer& b = *container.asBuffer();
        for (unsigned i = 0; i < b.size(); ++i)
            if (!calls.call(VynValue(i), VynValue(b[i]))) return calls.ok();
        return true;
    }
    case VVT_CHARBUFFER: {
        const VynCharBuffer& b = *container.asCharBuffer();
        for (unsigned i = 0; i < b.size(); ++i)
            if (!calls.call(VynValue(i), VynValue(static_cast<int>(b[i])))) return calls.ok();
        return true;
    }
    case VVT_VECTOR: {
        const VynVector& v = *container.asVector();
        for (unsigned i = 0; i < v.size(); ++i)
            if (!calls.call(VynValue(i), v[i])) return calls.ok();
        return true;
    }
    default: {
        const VynDictionary& d = *container.asDictionary();
        VynVector keys(d.count());
        for (VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
            keys.push_back(VynValue(e->getKey()));
        for (unsigned i = 0; i < keys.size(); ++i) {
            VynDictionaryEntry* e = d.find(*keys[i].asString());
            if (e == nullptr) continue;
            if (!calls.call(keys[i], e->getValue())) return calls.ok();
        }
        return true;
    }
    }
}

} // namespace

bool VynDefaultFunctions::Vyn_foreach(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    VynValue container = args[1];
    VynValue function = args[2];
    VynCallee callee;
    const unsigned ft = function.getType();
    if ((ft == VVT_CODE && function.asNative() != nullptr) ||
        ((ft == VVT_BYTECODE || ft == VVT_BYTECODEREF) && function.ptr() != nullptr)) {
        callee.function = function;
    } else if (!isObjectValue(function) || !objectCallee(*interp, function, callee)) {
        return args.fail(kVynMsgInvalidFunctionArgument);
    }

    if (isObjectValue(container)) {
        // The object iterates itself: its own "foreach" gets the function and the extras.
        VynVector forwarded(static_cast<unsigned>(nargs - 1), true);
        for (int k = 2; k <= nargs; ++k)
            forwarded[static_cast<unsigned>(k - 2)] = args[k];
        VynValue r;
        if (!interp->invokeMember(r, container.asObject(), u"foreach", &forwarded)) return false;
        return args.setResult(std::move(r));
    }

    const unsigned ct = container.getType();
    const unsigned base = vyn_type::baseType(ct);
    const bool supported = base == VVT_STRING || base == VVT_BUFFER || base == VVT_CHARBUFFER ||
                           ct == VVT_VECTOR || ct == VVT_VECTORREF || base == VVT_DICTIONARY;
    if (!supported) {
        // A value with no payload at all has no container to walk.
        return args.fail(ct == VVT_NULL ? kVynMsgInvalidContainer : kVynMsgInvalidContainerType);
    }
    if (container.ptr() == nullptr) return args.fail(kVynMsgInvalidContainer);

    VynPayloadHold hold(container);
    VynForeachCalls calls(*interp, callee, args);
    if (!walk(calls, container)) return false;
    return args.setResult(VynValue(calls.calls()));
}

// --- dictionaries -------------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_newdict(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    bool sorted = nargs >= 1 && vynFlagArg(args[1]);
    return args.setResult(VynValue(new VynDictionary(sorted)));
}

namespace {

// A dictionary and a string key; false after reporting "invalid argument type".
bool dictionaryAndKey(VynNativeArgs& args) {
    if (!vynIsDictionaryArg(args[1]) || !vynIsStringArg(args[2]))
        return args.fail(kVynMsgInvalidArgumentType);
    return true;
}

} // namespace

bool VynDefaultFunctions::Vyn_dictcontains(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!dictionaryAndKey(args)) return false;
    bool found = args[1].asDictionary()->find(*args[2].asString()) != nullptr;
    return args.setResult(VynValue(found ? 1 : 0));
}

bool VynDefaultFunctions::Vyn_dicterase(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!dictionaryAndKey(args)) return false;
    // Held: the value erased may be what keeps the dictionary or the key alive.
    VynValue dict = args[1];
    VynValue key = args[2];
    bool erased = dict.asDictionary()->erase(*key.asString());
    return args.setResult(VynValue(erased ? 1 : 0));
}

bool VynDefaultFunctions::Vyn_dictclear(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsDictionaryArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    VynValue dict = args[1];
    dict.asDictionary()->clear();
    return args.setResult(VynValue());
}

bool VynDefaultFunctions::Vyn_dictgetkeys(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsDictionaryArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const VynDictionary& d = *args[1].asDictionary();
    auto* keys = new VynVector(d.count());
    VynValue result(keys);
    for (VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
        keys->push_back(VynValue(*e->getKey()));
    return args.setResult(std::move(result));
}

bool VynDefaultFunctions::Vyn_dictgetvalues(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsDictionaryArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const VynDictionary& d = *args[1].asDictionary();
    auto* values = new VynVector(d.count());
    VynValue result(values);
    for (VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
        values->push_back(e->getValue());
    return args.setResult(std::move(result));
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kContainerNatives[] = {
    vynNative<&F::Vyn_vecsize, 1, 1>(u"vecsize"),
    vynNative<&F::Vyn_vinsert, 3, 4>(u"vinsert"),
    vynNative<&F::Vyn_verase, 1, 3>(u"verase"),
    vynNative<&F::Vyn_vswap, 3, 3>(u"vswap"),
    vynNative<&F::Vyn_vmove, 3, 3>(u"vmove"),
    vynNative<&F::Vyn_vslice, 1, 3>(u"vslice"),
    vynNative<&F::Vyn_vclear, 1, 1>(u"vclear"),
    vynNative<&F::Vyn_qsort, 1, 2>(u"qsort"),
    vynNative<&F::Vyn_foreach, 2, kVynAnyCount>(u"foreach"),
    vynNative<&F::Vyn_find, 2, 3>(u"find"),
    vynNative<&F::Vyn_rfind, 2, 3>(u"rfind"),
    vynNative<&F::Vyn_newdict, 0, 1>(u"newdict"),
    vynNative<&F::Vyn_dictcontains, 2, 2>(u"dictcontains"),
    vynNative<&F::Vyn_dicterase, 2, 2>(u"dicterase"),
    vynNative<&F::Vyn_dictclear, 1, 1>(u"dictclear"),
    vynNative<&F::Vyn_dictgetkeys, 1, 1>(u"dictgetkeys"),
    vynNative<&F::Vyn_dictgetvalues, 1, 1>(u"dictgetvalues"),
};

} // namespace

std::span<const VynNativeDef> vynContainerNatives() {
    return kContainerNatives;
}
