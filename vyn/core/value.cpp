/*
 * Carries the ownership, conversion and comparison rules of VynValue, a slot whose _ext holds a
 * type and flags and whose _payload holds a number or a pointer. A counted type owns one count on
 * its payload object: construction and copying take it, assignRef swaps it and dispose gives it
 * back, while a reference type holds the pointer without a count. A strong object's payload is a
 * small vector that belongs to one value, so copying it builds a new vector instead of adding a
 * count. Typed assignment keeps the target's declared type and converts or refuses, and the
 * comparisons dispatch on the types of both sides.
 */
#include "vyn/core/value.h"

#include <cfloat>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"

namespace {

// A strong object descriptor belongs to exactly one value: [object, declared class].
VynVector* makeStrongDesc(VynObject* object, VynClass* cls) {
    // No count is added to the vector here: copyFrom and assignCounted each add the one their
    // value owns. The elements are ordinary counted values, so the descriptor itself keeps the
    // object and the class alive.
    auto* desc = new VynVector(2, true);
    (*desc)[0] = VynValue(object);
    (*desc)[1] = VynValue(cls);
    return desc;
}

// A null descriptor and an empty vector both give null, so callers need no check of their own.
VynObject* descObject(const VynVector* desc) {
    return desc != nullptr && desc->size() > 0 ? (*desc)[0].asObject() : nullptr;
}

VynClass* descClass(const VynVector* desc) {
    return desc != nullptr && desc->size() > 1 ? (*desc)[1].asClass() : nullptr;
}

// Lets a string value without a string object convert to a character buffer holding an empty text.
const VynChar kEmptyText[1] = {0};

} // namespace

// --- construction -------------------------------------------------------------------

void VynValue::setOwned(VynValueType t, VynRefObject* p, bool ref) {
    // The old payload is dropped without a release, because the constructors come here with a slot
    // that owns nothing yet. Called on a value that already owns an object, this would leak its
    // count.
    clearBits();
    // A reference type is its counted type plus 64, so one addition turns the tag into the
    // uncounted kind.
    _ext.type = static_cast<uint8_t>(ref ? t + 64 : t);
    _payload.p = p;
    if (p != nullptr && !ref) p->addRef();
}

VynValue::VynValue(VynObject* o, bool ref) {
    setOwned(VVT_OBJECT, o, ref);
}
VynValue::VynValue(VynClass* c, bool ref) {
    setOwned(VVT_CLASS, c, ref);
}
VynValue::VynValue(VynString* s, bool ref) {
    setOwned(VVT_STRING, s, ref);
}
VynValue::VynValue(VynBuffer* b, bool ref) {
    setOwned(VVT_BUFFER, b, ref);
}
VynValue::VynValue(VynCharBuffer* b, bool ref) {
    setOwned(VVT_CHARBUFFER, b, ref);
}
VynValue::VynValue(VynDictionary* d, bool ref) {
    setOwned(VVT_DICTIONARY, d, ref);
}

// The content of a bytecode vector can change its tag, but only for an owning value: with ref set
// the test is skipped and the value stays a bytecode reference.
VynValue::VynValue(VynVector* v, bool code, bool ref) {
    VynValueType t = code ? VVT_BYTECODE : VVT_VECTOR;
    // Local-variable information is a procedure-like vector of exactly two vectors.
    if (code && !ref && v != nullptr && v->size() == 2 && (*v)[0].getType() == VVT_VECTOR &&
        (*v)[1].getType() == VVT_VECTOR)
        t = VVT_LOCALVARINFO;
    setOwned(t, v, ref);
}

// The type is taken on trust and must match what p really is, since later code casts the payload
// by type alone. For VVT_STRONGOBJECT, p has to be the descriptor vector and not the object; the
// count then goes on the vector.
VynValue::VynValue(VynRefObject* p, VynValueType type) {
    clearBits();
    _ext.type = type;
    _payload.p = p;
    if (type == VVT_STRONGOBJECT) _ext.flags = VVF_TYPED;
    if (p != nullptr && vyn_type::isRefCounted(type)) p->addRef();
}

// The value gets a string object of its own instead of sharing s, which may well live on the
// caller's stack.
VynValue::VynValue(const VynString& s) {
    setOwned(VVT_STRING, new VynString(s), false);
}

// With create false the result is a null of the given type: the tag and flags are set and no
// object is made.
VynValue::VynValue(VynValueType type, VynValueFlags flags, bool create) {
    clearBits();
    _ext.type = type;
    _ext.flags = flags;
    if (!create) return;
    VynRefObject* p = nullptr;
    switch (type) {
    case VVT_STRING:
        p = new VynString();
        break;
    case VVT_BUFFER:
        p = new VynBuffer();
        break;
    case VVT_CHARBUFFER:
        p = new VynCharBuffer();
        break;
    case VVT_VECTOR:
        p = new VynVector();
        break;
    case VVT_DICTIONARY:
        p = new VynDictionary(false);
        break;
    default:
        // Types without a default object, such as VVT_OBJECT, VVT_CLASS and VVT_BYTECODE, stay
        // null even when create is true.
        return;
    }
    _payload.p = p;
    p->addRef();
}

VynValue::VynValue(const VynValue& src, bool deep) {
    copyFrom(src, deep);
}

// Overwrites the slot without releasing what it held, so the target must own nothing, as under
// construction. A shallow copy shares the payload object and a deep one clones it, with exceptions
// for classes, strong objects and procedures.
void VynValue::copyFrom(const VynValue& src, bool deep) {
    rawcopy(*this, src);
    // Numbers, uncounted pointers and nulls are complete after the raw copy. For the rest, both
    // slots now hold the same pointer with one count between them, until the addRef at the end
    // settles it.
    if (_payload.p == nullptr || !vyn_type::isRefCounted(_ext.type)) return;

    VynRefObject* p = static_cast<VynRefObject*>(_payload.p);
    switch (_ext.type) {
    case VVT_CLASS:
        break; // a class is never cloned
    case VVT_STRONGOBJECT: {
        auto* desc = static_cast<VynVector*>(_payload.p);
        // Even a shallow copy needs its own descriptor, because dispose and the assignment of null
        // empty element 0 in place; with a shared vector, clearing one value would empty the
        // other.
        p = deep ? desc->clone() : makeStrongDesc(descObject(desc), descClass(desc));
        break;
    }
    case VVT_OBJECT:
        if (deep) p = static_cast<VynObject*>(p)->clone();
        break;
    case VVT_STRING:
        if (deep) p = static_cast<VynString*>(p)->clone();
        break;
    case VVT_BUFFER:
        if (deep) p = static_cast<VynBuffer*>(p)->clone();
        break;
    case VVT_CHARBUFFER:
        if (deep) p = static_cast<VynCharBuffer*>(p)->clone();
        break;
    case VVT_VECTOR:
    case VVT_LOCALVARINFO:
        if (deep) p = static_cast<VynVector*>(p)->clone();
        break;
    case VVT_DICTIONARY:
        if (deep) p = static_cast<VynDictionary*>(p)->clone();
        break;
    case VVT_BYTECODE: {
        // Only a procedure with static locals is cloned, so that the copy has statics
        // of its own; all others are shared.
        auto* proc = static_cast<VynVector*>(p);
        // The flag sits on the first element of the procedure vector, hence the size test before
        // it is read.
        if (deep && proc->size() > 0 && ((*proc)[0].getFlags() & VVF_STATICLOCALS) != 0)
            p = proc->clone();
        break;
    }
    default:
        break;
    }
    // p is now the shared object, a clone or a new descriptor, and in each case this slot still
    // has to take its own count.
    _payload.p = p;
    p->addRef();
}

// --- ownership ----------------------------------------------------------------------

void VynValue::assignRef(VynRefObject* p) {
    // Storing the same pointer again must not release first: with a count of one, that would
    // destroy the object about to be kept.
    if (p == _payload.p) return;
    if (vyn_type::isRefCounted(_ext.type) && _payload.p != nullptr)
        static_cast<VynRefObject*>(_payload.p)->release();
    _payload.p = p;
    if (p != nullptr && vyn_type::isRefCounted(_ext.type)) p->addRef();
}

void VynValue::dispose() {
    if (vyn_type::isRefCounted(_ext.type) && _payload.p != nullptr) {
        auto* p = static_cast<VynRefObject*>(_payload.p);
        if (_ext.type == VVT_STRONGOBJECT) {
            auto* desc = static_cast<VynVector*>(p);
            // The object is let go through its own slot before the descriptor that holds it is
            // released.
            if (desc->size() > 0) (*desc)[0].dispose();
        }
        // Clear first: the release may run destructors that look at this slot.
        clearBits();
        // The payload is already cleared, so the release works from the local pointer and nothing
        // of this slot is touched afterwards.
        p->release();
        return;
    }
    clearBits();
}

// The new count is taken before the old one is given up, so that assigning something reachable
// only through the target's present object does not destroy it on the way.
VynValue& VynValue::assignCounted(const VynValue& src) {
    if (this == &src) return *this;

    // Read out first, because the dispose below may destroy the container src lives in; src is not
    // touched after that.
    ExtType srcExt = src._ext;
    Payload srcPayload = src._payload;
    bool owning = vyn_type::isRefCounted(srcExt.type) && srcExt.type != VVT_STRONGOBJECT;
    if (owning && srcPayload.p != nullptr) {
        if (srcPayload.p == _payload.p) return *this;
        static_cast<VynRefObject*>(srcPayload.p)->addRef();
    }
    // A strong object gets a descriptor of its own; build it before the target lets go
    // of anything, since src may live inside what the target holds.
    if (srcExt.type == VVT_STRONGOBJECT && srcPayload.p != nullptr) {
        auto* desc = static_cast<VynVector*>(srcPayload.p);
        VynVector* own = makeStrongDesc(descObject(desc), descClass(desc));
        // This is the count the target will own; the source keeps its own descriptor and count.
        own->addRef();
        srcPayload.p = own;
    }

    uint8_t flags = _ext.flags;
    // Flags belong to the target and are not copied. The one exception is an untyped null slot,
    // which picks up VVF_TYPED: assigning a typed string to it makes it typed, while an untyped
    // slot already holding a string stays untyped.
    if (_ext.type == VVT_NULL && (flags & VVF_TYPED) == 0) flags |= (srcExt.flags & VVF_TYPED);
    // Numbers sit below 128 and own nothing, so they are simply overwritten.
    if (_ext.type >= 128) dispose();
    _ext.type = srcExt.type;
    _ext.flags = flags;
    _payload = srcPayload;
    return *this;
}

// --- typed assignment ---------------------------------------------------------------

bool VynValue::assign(const VynValue& src) {
    if (this == &src) return true;
    const unsigned st = src._ext.type;
    const unsigned tt = _ext.type;
    if (st == VVT_VOID) return false;
    if (!isTyped() || tt == VVT_NULL || tt == VVT_AUTO) {
        *this = src;
        return true;
    }
    // Two strong objects may declare different classes, and the target's class is kept in its own
    // descriptor, so they go on to the object cases below instead of being assigned plainly.
    if (st == tt && tt != VVT_STRONGOBJECT) {
        *this = src;
        return true;
    }

    // Numbers (and streams) convert into the target's own type.
    if (st >= 64 && st <= 128 && tt >= 64 && tt <= 128) {
        switch (tt) {
        case VVT_SBYTE:
            // The narrow cases clear the whole payload before writing their few bytes, so that
            // nothing of the previous value remains in the upper part of the union.
            _payload.ul = 0;
            _payload.sb = static_cast<int8_t>(src);
            return true;
        case VVT_BYTE:
            _payload.ul = 0;
            _payload.b = static_cast<uint8_t>(src);
            return true;
        case VVT_SHORT:
            _payload.ul = 0;
            _payload.s = static_cast<int16_t>(src);
            return true;
        case VVT_USHORT:
            _payload.ul = 0;
            _payload.us = static_cast<uint16_t>(src);
            return true;
        case VVT_INT:
            _payload.ul = 0;
            _payload.i = static_cast<int32_t>(src);
            return true;
        case VVT_UINT:
            _payload.ul = 0;
            _payload.ui = static_cast<uint32_t>(src);
            return true;
        // An intptr is pointer-sized here, so it takes the pointer-sized conversion.
        case VVT_INTPTR:
            _payload.ip = src.asIntPtr();
            return true;
        case VVT_LONG:
            _payload.l = src.asLong();
            return true;
        case VVT_ULONG:
            _payload.ul = src.asULong();
            return true;
        case VVT_FLOAT:
            _payload.ul = 0;
            _payload.f = static_cast<float>(src);
            return true;
        case VVT_DOUBLE:
            _payload.d = static_cast<double>(src);
            return true;
        case VVT_FILE:
            // A stream slot accepts only an empty payload from another type in this range: an
            // integer 0 gives a null stream, a 5 is refused. Stream to stream was handled by the
            // same-type case.
            if (src._payload.p != nullptr) return false;
            _payload.p = nullptr;
            return true;
        default:
            return false;
        }
    }

    // From here on at least one side is outside the number range, and the two types differ unless
    // both are strong objects.
    switch (st) {
    case VVT_NULL:
        switch (tt) {
        case VVT_FILE:
        case VVT_CODE:
        case VVT_OBJECTREF:
        case VVT_CLASSREF:
        case VVT_STRINGREF:
        case VVT_BUFFERREF:
        case VVT_CHARBUFFERREF:
        case VVT_VECTORREF:
        case VVT_BYTECODEREF:
        case VVT_DICTIONARYREF:
            // These types hold their pointer without a count, so clearing the bits is enough. The
            // counted types in the next group must go through assignRef to release what they held.
            // Both keep their type and become a null of it.
            _payload.ul = 0;
            return true;
        case VVT_OBJECT:
        case VVT_STRING:
        case VVT_BUFFER:
        case VVT_CHARBUFFER:
        case VVT_VECTOR:
        case VVT_BYTECODE:
        case VVT_DICTIONARY:
            assignRef(nullptr);
            return true;
        case VVT_STRONGOBJECT: {
            VynVector* desc = getStrongObjDesc();
            // Only the object is dropped. The descriptor stays, because it carries the declared
            // class for later assignments.
            if (desc != nullptr && desc->size() > 0) (*desc)[0].dispose();
            return true;
        }
        // Typed numbers end here and refuse null, and so does VVT_CLASS, which is in neither list
        // above.
        default:
            return false;
        }
    case VVT_CODE:
        if (tt != VVT_BYTECODE) return false;
        // The old procedure has to be released while the slot is still tagged as bytecode; after
        // the tag changes, assignRef would no longer treat the payload as counted.
        assignRef(nullptr);
        _ext.type = VVT_CODE;
        _payload.fn = src._payload.fn;
        return true;
    case VVT_BYTECODE:
        if (tt != VVT_CODE) return false;
        // The reverse order applies here: the function pointer is wiped before the tag becomes a
        // counted type, otherwise assignRef would call release on a code address.
        _payload.p = nullptr;
        _ext.type = VVT_BYTECODE;
        assignRef(static_cast<VynRefObject*>(src._payload.p));
        return true;
    case VVT_OBJECT: {
        VynObject* obj = src.asObject();
        // Object to object has already been assigned plainly, so for the remaining targets, such
        // as a strong object, the object itself decides whether it fits and does the store.
        return obj != nullptr && obj->safeAssignToValue(*this);
    }
    case VVT_STRONGOBJECT: {
        VynObject* obj = src.asObject();
        if (obj != nullptr) return obj->safeAssignToValue(*this);
        // A strong object that holds no object acts like null for object and strong object
        // targets, and is refused by any other.
        if (tt == VVT_OBJECT) {
            assignRef(nullptr);
            return true;
        }
        if (tt == VVT_STRONGOBJECT) {
            VynVector* desc = getStrongObjDesc();
            if (desc != nullptr && desc->size() > 0) (*desc)[0].dispose();
            return true;
        }
        return false;
    }
    case VVT_STRING:
        if (tt != VVT_CHARBUFFER) return false;
        assignRef(
            new VynCharBuffer(src.asString() != nullptr ? src.asString()->c_str() : kEmptyText));
        return true;
    case VVT_CHARBUFFER:
        if (tt != VVT_STRING) return false;
        assignRef(src.asCharBuffer() != nullptr ? new VynString(*src.asCharBuffer())
                                                : new VynString());
        return true;
    default:
        return false;
    }
}

// --- payload access -----------------------------------------------------------------

void* VynValue::pointerAddr() const {
    if (_payload.p == nullptr) return nullptr;
    switch (vyn_type::baseType(_ext.type)) {
    case VVT_STRONGOBJECT:
        return descObject(static_cast<const VynVector*>(_payload.p));
    case VVT_STRING:
        // The address may be written through (a foreign function filling the text).
        return static_cast<VynString*>(_payload.p)->writableData();
    case VVT_BUFFER:
        return static_cast<VynBuffer*>(_payload.p)->data();
    case VVT_CHARBUFFER:
        return static_cast<VynCharBuffer*>(_payload.p)->data();
    default:
        return _payload.p;
    }
}

// Answers whether pointerAddr would give null without calling it, since for a string that call
// makes the string give up its remembered length, and operator== asks this in comparisons with
// null. The two functions must be changed together.
bool VynValue::pointerAddrIsNull() const {
    if (_payload.p == nullptr) return true;
    switch (vyn_type::baseType(_ext.type)) {
    case VVT_STRONGOBJECT:
        return descObject(static_cast<const VynVector*>(_payload.p)) == nullptr;
    case VVT_BUFFER:
        return static_cast<const VynBuffer*>(_payload.p)->data() == nullptr;
    case VVT_CHARBUFFER:
        return static_cast<const VynCharBuffer*>(_payload.p)->data() == nullptr;
    default:
        // A string's address is its array or the static empty text, never null.
        return false;
    }
}

VynValue::operator VynObject*() const {
    switch (_ext.type) {
    case VVT_OBJECT:
    case VVT_OBJECTREF:
        return static_cast<VynObject*>(_payload.p);
    case VVT_STRONGOBJECT:
        return descObject(static_cast<const VynVector*>(_payload.p));
    default:
        return nullptr;
    }
}

VynValue::operator float() const {
    if (_ext.type == VVT_FLOAT) return _payload.f;
    if (_ext.type == VVT_DOUBLE) return static_cast<float>(_payload.d);
    if (vyn_type::isIntegral(_ext.type)) {
        // Unsigned values go through uint64_t because the top half of their range does not fit a
        // signed one: 18446744073709551615 read as int64_t would convert to -1.
        if (isUIntType()) return static_cast<float>(toInteger<uint64_t>());
        return static_cast<float>(toInteger<int64_t>());
    }
    // A type that is neither real nor integral gives this extreme value instead of an error, so
    // callers that care must test the type first. The double conversion does the same with
    // DBL_MAX.
    return FLT_MAX;
}

VynValue::operator double() const {
    if (_ext.type == VVT_DOUBLE) return _payload.d;
    if (_ext.type == VVT_FLOAT) return _payload.f;
    if (vyn_type::isIntegral(_ext.type)) {
        if (isUIntType()) return static_cast<double>(toInteger<uint64_t>());
        return static_cast<double>(toInteger<int64_t>());
    }
    return DBL_MAX;
}

// --- comparison ---------------------------------------------------------------------

bool VynValue::operator==(const VynValue& o) const {
    const unsigned a = vyn_type::baseType(_ext.type);
    const unsigned b = vyn_type::baseType(o._ext.type);
    // Null equals a pointer value whose address is null, such as an empty object slot or a buffer
    // without data. A string value that has a string object is not equal to null, even when its
    // text is empty.
    if (_ext.type == VVT_NULL &&
        (o._ext.type == VVT_NULL || (o._ext.type >= 128 && o.pointerAddrIsNull())))
        return true;
    if (o._ext.type == VVT_NULL && _ext.type >= 128 && pointerAddrIsNull()) return true;
    if (a != b) return false;
    if (a == VVT_NULL) return true;
    // Reals must be compared before the raw payload test below: 0.0 and -0.0 are equal with
    // different bits, and a NaN is unequal to itself with the same bits.
    if (vyn_type::isReal(a)) return static_cast<double>(*this) == static_cast<double>(o);
    if (a == VVT_LONG || a == VVT_ULONG || a == VVT_INTPTR) return _payload.ul == o._payload.ul;
    // One shared object is equal to itself without looking at its contents, which also spares
    // large vectors and dictionaries a full walk.
    if (_payload.p == o._payload.p) return true;
    if (vyn_type::isIntegral(a))
        return static_cast<unsigned int>(*this) == static_cast<unsigned int>(o);
    // Different pointers of one type: one of them may be null.
    if (_payload.p == nullptr || o._payload.p == nullptr) return false;

    switch (a) {
    case VVT_VAR:
        return *static_cast<const VynDictionaryEntry*>(_payload.p) ==
               *static_cast<const VynDictionaryEntry*>(o._payload.p);
    case VVT_STRONGOBJECT:
    case VVT_VECTOR:
    case VVT_LOCALVARINFO:
        return *static_cast<const VynVector*>(_payload.p) ==
               *static_cast<const VynVector*>(o._payload.p);
    case VVT_STRING:
        return static_cast<const VynString*>(_payload.p)
                   ->compare(*static_cast<const VynString*>(o._payload.p)) == 0;
    case VVT_BUFFER:
        return *static_cast<const VynBuffer*>(_payload.p) ==
               *static_cast<const VynBuffer*>(o._payload.p);
    case VVT_CHARBUFFER:
        return *static_cast<const VynCharBuffer*>(_payload.p) ==
               *static_cast<const VynCharBuffer*>(o._payload.p);
    case VVT_DICTIONARY:
        return *static_cast<const VynDictionary*>(_payload.p) ==
               *static_cast<const VynDictionary*>(o._payload.p);
    case VVT_BYTECODE: {
        // Element 4 is the procedure's reference to itself and never matches.
        const auto& x = *static_cast<const VynVector*>(_payload.p);
        const auto& y = *static_cast<const VynVector*>(o._payload.p);
        if (x.size() != y.size()) return false;
        // Procedures are equal when all other elements are, in order. Comparing element 4 as well
        // would lead from the self-reference back into this same comparison.
        for (unsigned i = 0; i < x.size(); ++i)
            if (i != 4 && x[i] != y[i]) return false;
        return true;
    }
    default:
        return false;
    }
}

namespace {
// Uses comparisons and not a subtraction, which could overflow: for INT32_MIN and 1 the difference
// does not fit an int, while this gives -1.
template <typename T> int order(T x, T y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}
} // namespace

// Orders two values as -1, 0 or 1 for numbers, converting mixed types to a common one first. Null
// comes before other values, and types without an ordering of their own fall back on their integer
// conversion.
int VynValue::compare(const VynValue& o) const {
    const unsigned ta = _ext.type;
    const unsigned tb = o._ext.type;
    if (vyn_type::isIntegral(ta) && vyn_type::isIntegral(tb)) {
        // The operand with the higher type number picks the common type, so this relies on how the
        // integer types are numbered. When that is VVT_UINT, a VVT_INT of -1 is read as 4294967295
        // and sorts above 1.
        switch (ta > tb ? ta : tb) {
        case VVT_UINT:
            return order(asUInt(), o.asUInt());
        case VVT_INTPTR:
        case VVT_LONG:
            return order(asLong(), o.asLong());
        case VVT_ULONG:
            return order(asULong(), o.asULong());
        default:
            return order(asInt(), o.asInt());
        }
    }
    if ((vyn_type::isReal(ta) && vyn_type::isNumber(tb)) ||
        (vyn_type::isReal(tb) && vyn_type::isNumber(ta))) {
        // A NaN on either side makes both tests false and so gives 0. Large integers are rounded
        // on the way: 9007199254740993 compares as equal to 9007199254740992.0.
        double x = static_cast<double>(*this), y = static_cast<double>(o);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const unsigned a = vyn_type::baseType(ta);
    const unsigned b = vyn_type::baseType(tb);
    if (a == VVT_NULL) return (b == VVT_NULL || o.isNull()) ? 0 : -1;
    if (b == VVT_NULL) return 1;
    if (a == b && (a == VVT_STRING || a == VVT_BUFFER || a == VVT_CHARBUFFER || a == VVT_VECTOR)) {
        // A missing object sorts before a present one: null against a string gives 0 - 1 = -1, the
        // reverse gives 1, and two nulls give 0.
        if (_payload.p == nullptr || o._payload.p == nullptr)
            return (_payload.p == nullptr ? 0 : 1) - (o._payload.p == nullptr ? 0 : 1);
        switch (a) {
        case VVT_STRING:
            return static_cast<const VynString*>(_payload.p)
                ->compare(*static_cast<const VynString*>(o._payload.p));
        case VVT_BUFFER:
            return static_cast<const VynBuffer*>(_payload.p)
                ->compare(*static_cast<const VynBuffer*>(o._payload.p));
        case VVT_CHARBUFFER:
            return static_cast<const VynCharBuffer*>(_payload.p)
                ->compare(*static_cast<const VynCharBuffer*>(o._payload.p));
        default:
            return static_cast<const VynVector*>(_payload.p)
                ->compare(*static_cast<const VynVector*>(o._payload.p));
        }
    }
    // What is left, such as a string against a number or two dictionaries, is ordered by what
    // asInt makes of each side, so a 0 from here does not mean equal contents.
    return order(asInt(), o.asInt());
}

// --- type names ---------------------------------------------------------------------

namespace {
struct TypeName {
    VynValueType type;
    const VynChar* name;
};

// Each name must begin with the four characters VVT_, because getValueTypeName skips exactly four
// to drop the prefix. The table is searched from the start, so its order carries no meaning for
// distinct types.
constexpr TypeName kTypeNames[] = {
    {VVT_NULL, u"VVT_NULL"},
    {VVT_VOID, u"VVT_VOID"},
    {VVT_AUTO, u"VVT_AUTO"},
    {VVT_NUMBER, u"VVT_NUMBER"},
    {VVT_INTNUMBER, u"VVT_INTNUMBER"},
    {VVT_UINTNUMBER, u"VVT_UINTNUMBER"},
    {VVT_INTEGRALTYPE, u"VVT_INTEGRALTYPE"},
    {VVT_PTRTYPE, u"VVT_PTRTYPE"},
    {VVT_REALNUMBER, u"VVT_REALNUMBER"},
    {VVT_REFCNTTYPE, u"VVT_REFCNTTYPE"},
    {VVT_REFERENCE, u"VVT_REFERENCE"},
    {VVT_SBYTE, u"VVT_SBYTE"},
    {VVT_BYTE, u"VVT_BYTE"},
    {VVT_SHORT, u"VVT_SHORT"},
    {VVT_USHORT, u"VVT_USHORT"},
    {VVT_INT, u"VVT_INT"},
    {VVT_UINT, u"VVT_UINT"},
    {VVT_INTPTR, u"VVT_INTPTR"},
    {VVT_LONG, u"VVT_LONG"},
    {VVT_ULONG, u"VVT_ULONG"},
    {VVT_FLOAT, u"VVT_FLOAT"},
    {VVT_DOUBLE, u"VVT_DOUBLE"},
    {VVT_FILE, u"VVT_FILE"},
    {VVT_CODE, u"VVT_CODE"},
    {VVT_VAR, u"VVT_VAR"},
    {VVT_OBJECT, u"VVT_OBJECT"},
    {VVT_STRONGOBJECT, u"VVT_STRONGOBJECT"},
    {VVT_CLASS, u"VVT_CLASS"},
    {VVT_STRING, u"VVT_STRING"},
    {VVT_BUFFER, u"VVT_BUFFER"},
    {VVT_CHARBUFFER, u"VVT_CHARBUFFER"},
    {VVT_VECTOR, u"VVT_VECTOR"},
    {VVT_BYTECODE, u"VVT_BYTECODE"},
    {VVT_LOCALVARINFO, u"VVT_LOCALVARINFO"},
    {VVT_DICTIONARY, u"VVT_DICTIONARY"},
    {VVT_OBJECTREF, u"VVT_OBJECTREF"},
    {VVT_CLASSREF, u"VVT_CLASSREF"},
    {VVT_STRINGREF, u"VVT_STRINGREF"},
    {VVT_BUFFERREF, u"VVT_BUFFERREF"},
    {VVT_CHARBUFFERREF, u"VVT_CHARBUFFERREF"},
    {VVT_VECTORREF, u"VVT_VECTORREF"},
    {VVT_BYTECODEREF, u"VVT_BYTECODEREF"},
    {VVT_DICTIONARYREF, u"VVT_DICTIONARYREF"},
};
} // namespace

// The result points into static text and must not be freed. Without the prefix, VVT_INT gives INT,
// which is the same literal entered four characters later. A type missing from the table gives
// null or a fixed message, as nullIfInvalid asks.
const VynChar* getValueTypeName(VynValueType type, bool withPrefix, bool nullIfInvalid) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return withPrefix ? t.name : t.name + 4;
    return nullIfInvalid ? nullptr : u"INVALID TYPE";
}
