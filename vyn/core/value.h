#pragma once

// Values
//
// Every datum the language touches is a VynValue: a two-byte tag (type code and flag
// bits) and an eight-byte payload. Numbers live in the payload itself; strings,
// buffers, vectors, dictionaries, classes, objects and procedures live on the heap as
// VynRefObjects and the payload points at them.
//
// Which codes own a count. Codes 160..184 are owning: the value holds one reference
// count on its payload object and gives it up when disposed, assigned over or
// destroyed. Their reference twins (code + 64, 224..248) hold the same pointer without
// a count, as do streams (128), native functions (129) and global-variable references
// (130). Codes 3..10 are categories used by declarations and type checks; they never
// occur in a stored value.
//
// Moved bitwise, only copies change counts. Containers store values in place, one
// after another, and move them with relocate() (a plain memory move): moving a value
// does not touch its payload's count. Only copying a value (copy construction, copy
// assignment) adds a count, and only disposing one releases it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vyn/platform/types.h"

class VynString;
class VynBuffer;
class VynCharBuffer;
class VynVector;
class VynDictionary;
class VynDictionaryEntry;
class VynClass;
class VynObject;

// Base of every heap payload shared by values. A new object has count 0; the first
// owning value that takes it raises the count to 1.
class VYN_API VynRefObject {
  public:
    virtual ~VynRefObject();

    // Payloads live on the accounted heap (vyn/core/memory.h), so a memory cap sees
    // every string, vector, dictionary and object a script makes.
    static void* operator new(std::size_t size);
    // Sized: small blocks are kept for reuse (payload_release.cpp).
    static void operator delete(void* p, std::size_t size) noexcept;

    int32_t addRef() { return ++_refCnt; }
    // Destroys the object when the count drops to 0 or below (see destroy()).
    int32_t release() {
        if (--_refCnt <= 0) {
            destroy(this);
            return 0;
        }
        return _refCnt;
    }
    int32_t getRefCnt() const { return _refCnt; }
    void setRefCnt(int32_t n) { _refCnt = n; }

    // Ends an object nobody counts any more. A payload that dies while others are
    // dying further up the native stack waits in a per-thread queue until the
    // outermost one is done, so releasing a structure of any depth (a long linked
    // list) takes bounded native stack.
    static void destroy(VynRefObject* p);
    // Payloads on the heap that this thread created and has not deleted.
    static int64_t liveCount();

  protected:
    VynRefObject();
    VynRefObject(const VynRefObject&);
    VynRefObject& operator=(const VynRefObject&) = default;
    // The last count is gone: deletes the object. An object whose script destructor
    // may store it somewhere again overrides this to survive.
    virtual void lastReleased() { delete this; }

  private:
    int32_t _refCnt = 0;
};

// No payload is being destroyed on this thread now (VynRefObject::destroy is not on
// the native stack).
bool vynNoPayloadDying() noexcept;

enum VynValueType : uint8_t {
    VVT_NULL = 0,
    VVT_VOID = 1,
    VVT_AUTO = 2,
    VVT_NUMBER = 3,
    VVT_INTNUMBER = 4,
    VVT_UINTNUMBER = 5,
    VVT_INTEGRALTYPE = 6,
    VVT_PTRTYPE = 7,
    VVT_REALNUMBER = 8,
    VVT_REFCNTTYPE = 9,
    VVT_REFERENCE = 10,
    VVT_SBYTE = 64,
    VVT_BYTE = 65,
    VVT_SHORT = 68,
    VVT_USHORT = 69,
    VVT_INT = 72,
    VVT_UINT = 73,
    VVT_INTPTR = 74,
    VVT_LONG = 76,
    VVT_ULONG = 77,
    VVT_FLOAT = 104,
    VVT_DOUBLE = 108,
    VVT_FILE = 128,
    VVT_CODE = 129,
    VVT_VAR = 130,
    VVT_OBJECT = 160,
    VVT_STRONGOBJECT = 161,
    VVT_CLASS = 168,
    VVT_STRING = 176,
    VVT_BUFFER = 177,
    VVT_CHARBUFFER = 178,
    VVT_VECTOR = 180,
    VVT_BYTECODE = 181,
    VVT_LOCALVARINFO = 182,
    VVT_DICTIONARY = 184,
    VVT_OBJECTREF = 224,
    VVT_CLASSREF = 232,
    VVT_STRINGREF = 240,
    VVT_BUFFERREF = 241,
    VVT_CHARBUFFERREF = 242,
    VVT_VECTORREF = 244,
    VVT_BYTECODEREF = 245,
    VVT_DICTIONARYREF = 248,
};

// Bits of the flags byte. 0x01 and 0x04 are unused.
enum VynValueFlags : uint8_t {
    VVF_NONE = 0,
    // The slot has a declared type: assign() converts into it instead of replacing it.
    VVF_TYPED = 0x02,
    // Both bits together, on a parameter description element: no default value.
    VVF_NODEFAULT = 0x18,
    VVF_PRIVATE = 0x20,
    VVF_PROTECTED = 0x40,
    VVF_PUBLIC = 0x60,
    VVF_PROTECTION = 0x60,
    // On element 0 of a procedure vector: the procedure has static locals, so a cloning
    // copy clones the procedure instead of sharing it.
    VVF_STATICLOCALS = 0x80,
};

// Range tests on type codes, on which the whole system relies.
namespace vyn_type {
inline constexpr bool isNumber(unsigned t) {
    return t >= 64 && t <= 108;
}
inline constexpr bool isIntegral(unsigned t) {
    return t >= 64 && t <= 77;
}
inline constexpr bool isReal(unsigned t) {
    return t >= 104 && t <= 108;
}
inline constexpr bool isPointer(unsigned t) {
    return t >= 128;
}
inline constexpr bool isRefCounted(unsigned t) {
    return t >= 160 && t <= 184;
}
inline constexpr bool isReference(unsigned t) {
    return t >= 224;
}
inline constexpr bool isVectorLike(unsigned t) {
    return (t & 0xB4) == 0xB4;
}
// The base type of a pointer code is the code with the reference bit cleared.
inline constexpr unsigned baseType(unsigned t) {
    return t >= 128 ? (t & ~0x40u) : t;
}
} // namespace vyn_type

static_assert(vyn_type::baseType(VVT_STRINGREF) == VVT_STRING);
static_assert(vyn_type::baseType(VVT_BYTECODEREF) == VVT_BYTECODE);
static_assert(vyn_type::isVectorLike(VVT_VECTOR) && vyn_type::isVectorLike(VVT_BYTECODE) &&
              vyn_type::isVectorLike(VVT_LOCALVARINFO) && vyn_type::isVectorLike(VVT_VECTORREF) &&
              vyn_type::isVectorLike(VVT_BYTECODEREF));
static_assert(!vyn_type::isVectorLike(VVT_DICTIONARY) && !vyn_type::isVectorLike(VVT_STRING));

class VYN_API VynValue {
  public:
    struct ExtType {
        uint8_t type;
        uint8_t flags;
    };

    // --- construction -------------------------------------------------------------
    VynValue() { clearBits(); }
    VynValue(char v) {
        setNumber(VVT_SBYTE);
        _payload.sb = static_cast<int8_t>(v);
    }
    VynValue(signed char v) {
        setNumber(VVT_SBYTE);
        _payload.sb = v;
    }
    VynValue(unsigned char v) {
        setNumber(VVT_BYTE);
        _payload.b = v;
    }
    VynValue(short v) {
        setNumber(VVT_SHORT);
        _payload.s = v;
    }
    VynValue(unsigned short v) {
        setNumber(VVT_USHORT);
        _payload.us = v;
    }
    // An intptr holds a pointer-sized signed integer; a narrower source sign-extends.
    VynValue(int v, bool intptr = false) {
        if (intptr) {
            setNumber(VVT_INTPTR);
            _payload.ip = v;
        } else {
            setNumber(VVT_INT);
            _payload.i = v;
        }
    }
    VynValue(unsigned int v) {
        setNumber(VVT_UINT);
        _payload.ui = v;
    }
    VynValue(long v, bool intptr = false) {
        setWide(static_cast<long long>(v), intptr, sizeof(long) == 8);
    }
    VynValue(unsigned long v) {
        if constexpr (sizeof(unsigned long) == 8) {
            setNumber(VVT_ULONG);
            _payload.ul = v;
        } else {
            setNumber(VVT_UINT);
            _payload.ui = static_cast<uint32_t>(v);
        }
    }
    VynValue(long long v, bool intptr = false) { setWide(v, intptr, true); }
    VynValue(unsigned long long v) {
        setNumber(VVT_ULONG);
        _payload.ul = v;
    }
    VynValue(float v) {
        setNumber(VVT_FLOAT);
        _payload.f = v;
    }
    VynValue(double v) {
        setNumber(VVT_DOUBLE);
        _payload.d = v;
    }
    VynValue(std::FILE* f) { setPointer(VVT_FILE, f); }
    VynValue(VynNativeFunction fn) {
        clearBits();
        _ext.type = VVT_CODE;
        _payload.fn = fn;
    }
    VynValue(VynDictionaryEntry* e) { setPointer(VVT_VAR, e); }
    VynValue(VynObject* o, bool ref = false);
    VynValue(VynClass* c, bool ref = false);
    VynValue(VynString* s, bool ref = false);
    VynValue(VynBuffer* b, bool ref = false);
    VynValue(VynCharBuffer* b, bool ref = false);
    VynValue(VynDictionary* d, bool ref = false);
    // A procedure vector whose two elements are both vectors is local-variable
    // information and gets code 182 instead of 181.
    VynValue(VynVector* v, bool code = false, bool ref = false);
    // Any payload with an explicit code; counted when non-null and the code is below
    // 224. A strong object gets the typed flag.
    VynValue(VynRefObject* p, VynValueType type);
    // A string value holding a new copy of s.
    explicit VynValue(const VynString& s);
    // That type and flags with a null payload; with create, a new empty string, buffer,
    // character buffer, vector or insertion-ordered dictionary.
    VynValue(VynValueType type, VynValueFlags flags, bool create = false);
    // A deep copy clones strings, buffers, vectors, dictionaries and objects.
    VynValue(const VynValue& src, bool deep);
    VynValue(const VynValue& src) {
        if (vyn_type::isRefCounted(src._ext.type))
            copyFrom(src, false);
        else
            rawcopy(*this, src);
    }
    VynValue(VynValue&& src) noexcept {
        rawcopy(*this, src);
        if (_ext.type >= 128) src.clearBits();
    }

    // Conversions from pointers that the value model does not know must not compile.
    VynValue(const void*) = delete;
    VynValue(std::nullptr_t) = delete;

    ~VynValue() {
        if (_ext.type >= 128) dispose();
    }

    VynValue& operator=(const VynValue& src) {
        // Numbers and uncounted pointers into a slot that owns nothing: no count moves.
        if (_ext.type < 128 && !vyn_type::isRefCounted(src._ext.type)) {
            uint8_t flags = _ext.flags;
            if (_ext.type == VVT_NULL && (flags & VVF_TYPED) == 0)
                flags |= (src._ext.flags & VVF_TYPED);
            _payload = src._payload;
            _ext.type = src._ext.type;
            _ext.flags = flags;
            return *this;
        }
        return assignCounted(src);
    }
    VynValue& operator=(VynValue&& src) noexcept {
        if (this != &src) {
            // Take the source first: it may live inside the payload disposed below.
            ExtType ext = src._ext;
            Payload payload = src._payload;
            if (ext.type >= 128) src.clearBits();
            if (_ext.type >= 128) dispose();
            _ext = ext;
            _payload = payload;
        }
        return *this;
    }

    // Typed store used for declared variables, members and parameters: converts into a
    // typed target's type, or refuses (false) leaving the target unchanged.
    bool assign(const VynValue& src);

    // --- tag ------------------------------------------------------------------------
    VynValueType getType() const { return static_cast<VynValueType>(_ext.type); }
    unsigned char getFlags() const { return _ext.flags; }
    void setFlags(unsigned char f) { _ext.flags = f; }
    unsigned short getProtection() const { return _ext.flags & VVF_PROTECTION; }
    void setProtection(short p) {
        _ext.flags = static_cast<uint8_t>((_ext.flags & ~VVF_PROTECTION) | (p & VVF_PROTECTION));
    }
    bool isTyped() const { return (_ext.flags & VVF_TYPED) != 0; }
    // The type byte and the flags byte as one word, type in the low byte.
    uint16_t getExtType() const { return static_cast<uint16_t>(_ext.type | (_ext.flags << 8)); }
    void setExtType(uint16_t w) {
        _ext.type = static_cast<uint8_t>(w & 0xFF);
        _ext.flags = static_cast<uint8_t>(w >> 8);
    }

    // --- payload --------------------------------------------------------------------
    void* ptr() const { return _payload.p; }
    void* getRef() const { return _payload.p; }
    void* v_ptr() { return &_payload; }
    const void* v_ptr() const { return &_payload; }
    uint64_t rawBits() const { return _payload.ul; }
    // The interpreter's integer fast paths: an int's payload read and written in place,
    // type and flags untouched; the upper payload bytes stay zero as the constructors
    // leave them.
    int32_t intPayload() const { return _payload.i; }
    void setIntPayload(int32_t v) { _payload.ul = static_cast<uint32_t>(v); }
    // Numbers: the payload's address. Pointers: the datum the payload designates (a
    // string's characters, a buffer's bytes, a strong object's object), or null.
    void* addr() const {
        if (_ext.type < 128) return const_cast<void*>(static_cast<const void*>(&_payload));
        return pointerAddr();
    }

    // --- predicates ---------------------------------------------------------------
    bool inTypeRange(unsigned a, unsigned b) const { return a <= _ext.type && _ext.type <= b; }
    bool isIntegralType() const { return vyn_type::isIntegral(_ext.type); }
    bool isRealType() const { return vyn_type::isReal(_ext.type); }
    bool isNumber() const { return vyn_type::isNumber(_ext.type); }
    bool isRefCounted() const { return vyn_type::isRefCounted(_ext.type); }
    bool isUIntType() const { return (_ext.type & 0x41) == 0x41; }
    bool isSIntType() const { return (_ext.type & 0x41) == 0x40; }
    bool isNull() const {
        if (_ext.type == VVT_NULL) return true;
        return _ext.type >= 128 && pointerAddrIsNull();
    }
    bool asBool() const {
        if (_ext.type == VVT_NULL) return false;
        if (_ext.type >= 128 && pointerAddrIsNull()) return false;
        // An intptr is pointer-sized here, so all its bits count like a long's.
        if (_ext.type < VVT_INTPTR) return static_cast<int>(*this) != 0;
        if (_ext.type == VVT_FLOAT) return _payload.ui != 0;
        return _payload.ul != 0;
    }
    VynVector* getStrongObjDesc() const {
        return _ext.type == VVT_STRONGOBJECT ? static_cast<VynVector*>(_payload.p) : nullptr;
    }

    // --- ownership ----------------------------------------------------------------
    // Copies tag and payload bits without touching any count.
    static void rawcopy(VynValue& dst, const VynValue& src) {
        dst._ext = src._ext;
        dst._payload = src._payload;
    }
    // Moves n values between (possibly overlapping) slots bitwise; counts are not
    // touched, so the source slots must be treated as empty afterwards.
    static void relocate(VynValue* dst, const VynValue* src, std::size_t n) {
        if (n != 0 && dst != src)
            std::memmove(static_cast<void*>(dst), static_cast<const void*>(src),
                         n * sizeof(VynValue));
    }
    // Replaces the payload pointer, releasing the old one when owning and counting the
    // new one when the code is below 224.
    void assignRef(VynRefObject* p);
    // Gives up the payload; the value becomes VVT_NULL with flags 0.
    void dispose();

    // --- conversions --------------------------------------------------------------
    // Numbers convert arithmetically (integers wrap, reals truncate toward zero);
    // any other source gives its raw payload bits, or the largest finite real.
    explicit operator char() const { return static_cast<char>(toInteger<int8_t>()); }
    explicit operator signed char() const { return toInteger<int8_t>(); }
    explicit operator unsigned char() const { return toInteger<uint8_t>(); }
    explicit operator short() const { return toInteger<int16_t>(); }
    explicit operator unsigned short() const { return toInteger<uint16_t>(); }
    explicit operator int() const { return toInteger<int32_t>(); }
    explicit operator unsigned int() const { return toInteger<uint32_t>(); }
    explicit operator long() const { return static_cast<long>(toInteger<int64_t>()); }
    explicit operator unsigned long() const {
        return static_cast<unsigned long>(toInteger<uint64_t>());
    }
    explicit operator long long() const { return toInteger<int64_t>(); }
    explicit operator unsigned long long() const { return toInteger<uint64_t>(); }
    explicit operator float() const;
    explicit operator double() const;

    int32_t asInt() const { return toInteger<int32_t>(); }
    uint32_t asUInt() const { return toInteger<uint32_t>(); }
    int64_t asLong() const { return toInteger<int64_t>(); }
    uint64_t asULong() const { return toInteger<uint64_t>(); }
    double asDouble() const { return static_cast<double>(*this); }
    intptr_t asIntPtr() const { return static_cast<intptr_t>(toInteger<int64_t>()); }

    // Pointer conversions give the payload when the code fits, else null.
    explicit operator VynString*() const {
        return fits(VVT_STRING) ? static_cast<VynString*>(_payload.p) : nullptr;
    }
    explicit operator VynBuffer*() const {
        return fits(VVT_BUFFER) ? static_cast<VynBuffer*>(_payload.p) : nullptr;
    }
    explicit operator VynCharBuffer*() const {
        return fits(VVT_CHARBUFFER) ? static_cast<VynCharBuffer*>(_payload.p) : nullptr;
    }
    explicit operator VynDictionary*() const {
        return fits(VVT_DICTIONARY) ? static_cast<VynDictionary*>(_payload.p) : nullptr;
    }
    explicit operator VynClass*() const {
        return fits(VVT_CLASS) ? static_cast<VynClass*>(_payload.p) : nullptr;
    }
    explicit operator VynVector*() const {
        return vyn_type::isVectorLike(_ext.type) ? static_cast<VynVector*>(_payload.p) : nullptr;
    }
    explicit operator std::FILE*() const {
        return _ext.type == VVT_FILE ? static_cast<std::FILE*>(_payload.p) : nullptr;
    }
    explicit operator VynNativeFunction() const {
        return _ext.type == VVT_CODE ? _payload.fn : nullptr;
    }
    explicit operator VynDictionaryEntry*() const {
        return _ext.type == VVT_VAR ? static_cast<VynDictionaryEntry*>(_payload.p) : nullptr;
    }
    explicit operator VynObject*() const;

    // Named forms of the pointer conversions, easier to read at call sites.
    VynString* asString() const { return static_cast<VynString*>(*this); }
    VynBuffer* asBuffer() const { return static_cast<VynBuffer*>(*this); }
    VynCharBuffer* asCharBuffer() const { return static_cast<VynCharBuffer*>(*this); }
    VynDictionary* asDictionary() const { return static_cast<VynDictionary*>(*this); }
    VynClass* asClass() const { return static_cast<VynClass*>(*this); }
    VynVector* asVector() const { return static_cast<VynVector*>(*this); }
    VynObject* asObject() const { return static_cast<VynObject*>(*this); }
    std::FILE* asFile() const { return static_cast<std::FILE*>(*this); }
    VynNativeFunction asNative() const { return static_cast<VynNativeFunction>(*this); }
    VynDictionaryEntry* asVar() const { return static_cast<VynDictionaryEntry*>(*this); }

    // --- comparison ---------------------------------------------------------------
    // Equality needs equal base types: an int 1 is not equal to a uint 1.
    bool operator==(const VynValue& o) const;
    bool operator!=(const VynValue& o) const { return !(*this == o); }
    // Ordering across numbers in the wider domain; -1, 0 or 1.
    int compare(const VynValue& o) const;

  private:
    union Payload {
        int8_t sb;
        uint8_t b;
        int16_t s;
        uint16_t us;
        int32_t i;
        uint32_t ui;
        intptr_t ip;
        int64_t l;
        uint64_t ul;
        float f;
        double d;
        void* p;
        VynNativeFunction fn;
    };
    static_assert(sizeof(Payload) == 8, "the payload is eight bytes on every build");

    void clearBits() {
        _ext.type = 0;
        _ext.flags = 0;
        _payload.ul = 0;
    }
    void setNumber(VynValueType t) {
        clearBits();
        _ext.type = t;
    }
    void setPointer(VynValueType t, void* p) {
        clearBits();
        _ext.type = t;
        _payload.p = p;
    }
    void setWide(long long v, bool intptr, bool wide) {
        if (intptr) {
            setNumber(VVT_INTPTR);
            _payload.ip = static_cast<intptr_t>(v);
        } else if (wide) {
            setNumber(VVT_LONG);
            _payload.l = v;
        } else {
            setNumber(VVT_INT);
            _payload.i = static_cast<int32_t>(v);
        }
    }
    void setOwned(VynValueType t, VynRefObject* p, bool ref);
    bool fits(VynValueType base) const { return _ext.type == base || _ext.type == base + 64; }
    void* pointerAddr() const;
    // Whether pointerAddr() is null, asked without handing a string's text out for
    // writing.
    bool pointerAddrIsNull() const;
    void copyFrom(const VynValue& src, bool deep);
    VynValue& assignCounted(const VynValue& src);

    // Reals truncate toward zero through a 64-bit integer; a real outside that range,
    // or NaN, gives the 64-bit minimum (the hardware's "indefinite integer") and so
    // its low bits for narrower targets.
    static int64_t truncateReal(double d) {
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
        return INT64_MIN;
    }
    static uint64_t truncateRealUnsigned(double d) {
        if (d >= 9223372036854775808.0 && d < 18446744073709551616.0)
            return static_cast<uint64_t>(d);
        return static_cast<uint64_t>(truncateReal(d));
    }

    template <typename T> T toInteger() const {
        switch (_ext.type) {
        case VVT_SBYTE:
            return static_cast<T>(_payload.sb);
        case VVT_BYTE:
            return static_cast<T>(_payload.b);
        case VVT_SHORT:
            return static_cast<T>(_payload.s);
        case VVT_USHORT:
            return static_cast<T>(_payload.us);
        case VVT_INT:
            return static_cast<T>(_payload.i);
        case VVT_UINT:
            return static_cast<T>(_payload.ui);
        case VVT_INTPTR:
            return static_cast<T>(_payload.ip);
        case VVT_LONG:
            return static_cast<T>(_payload.l);
        case VVT_ULONG:
            return static_cast<T>(_payload.ul);
        case VVT_FLOAT:
            if constexpr (sizeof(T) == 8 && static_cast<T>(-1) > 0)
                return static_cast<T>(truncateRealUnsigned(_payload.f));
            else
                return static_cast<T>(truncateReal(_payload.f));
        case VVT_DOUBLE:
            if constexpr (sizeof(T) == 8 && static_cast<T>(-1) > 0)
                return static_cast<T>(truncateRealUnsigned(_payload.d));
            else
                return static_cast<T>(truncateReal(_payload.d));
        default: {
            // Raw payload bits of the target width (little-endian: the first bytes).
            T bits;
            std::memcpy(&bits, &_payload, sizeof(T));
            return bits;
        }
        }
    }

    ExtType _ext;
    Payload _payload;
};

static_assert(sizeof(VynValue) <= 16, "a value is sixteen bytes at most");
static_assert(sizeof(void*) == 8 ? sizeof(VynValue) == 16 : sizeof(VynValue) == 12);
static_assert(offsetof(VynValue::ExtType, type) == 0 && offsetof(VynValue::ExtType, flags) == 1);

// The printable name of a type code: "VVT_STRING", or "STRING" without the prefix.
// A code outside the table gives "INVALID TYPE", or null when nullIfInvalid.
VYN_API const VynChar* getValueTypeName(VynValueType type, bool withPrefix = true,
                                        bool nullIfInvalid = false);
