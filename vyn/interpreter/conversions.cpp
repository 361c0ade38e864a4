// Conversions: numbers from numbers, number text, raw buffers and objects; strings from
// numbers, strings, character buffers and objects. Number text is read and written in
// the "C" locale whatever the process locale is.
//
// Objects take part through member functions of their class: one named like the target
// number type ("int", "double", ...) and "string" or "toString" for text. Such a call
// runs on the value stack with the object on the top as receiver.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/format.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/numeric.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/interpreter/stack_anchor.h"
#include "vyn/platform/text.h"

namespace {

// --- reading number text ----------------------------------------------------------------

bool isBlank(VynChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

unsigned digitValue(VynChar c) {
    if (c >= u'0' && c <= u'9') return static_cast<unsigned>(c - u'0');
    if (c >= u'a' && c <= u'z') return static_cast<unsigned>(c - u'a') + 10;
    if (c >= u'A' && c <= u'Z') return static_cast<unsigned>(c - u'A') + 10;
    return 99;
}

struct ParsedInteger {
    uint64_t magnitude = 0; // saturated at UINT64_MAX when overflowed
    bool negative = false;
    bool overflow = false;
    const VynChar* end = nullptr; // the text itself when nothing was read
};

// Reads an integer as the strtol family does: blanks, a sign, then digits of base (0:
// a 0x prefix means 16, a leading 0 means 8, else 10).
ParsedInteger parseInteger(const VynChar* s, unsigned base) {
    ParsedInteger r;
    r.end = s;
    const VynChar* p = s;
    while (isBlank(*p))
        ++p;
    if (*p == u'+' || *p == u'-') {
        r.negative = *p == u'-';
        ++p;
    }
    if (base == 0) {
        if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = p[0] == u'0' ? 8 : 10;
        }
    }
    const VynChar* digits = p;
    for (unsigned d; (d = digitValue(*p)) < base; ++p) {
        if (r.overflow) continue;
        if (r.magnitude > (UINT64_MAX - d) / base) {
            r.overflow = true;
            r.magnitude = UINT64_MAX;
        } else {
            r.magnitude = r.magnitude * base + d;
        }
    }
    if (p != digits) r.end = p;
    return r;
}

// The clamping of the 32-bit and 64-bit, signed and unsigned readers.
int64_t clampSigned(const ParsedInteger& n, int64_t min, int64_t max) {
    const uint64_t limit =
        n.negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    if (n.overflow || n.magnitude > limit) return n.negative ? min : max;
    return n.negative ? static_cast<int64_t>(0 - n.magnitude) : static_cast<int64_t>(n.magnitude);
}

uint64_t clampUnsigned(const ParsedInteger& n, uint64_t max) {
    if (n.overflow || n.magnitude > max) return max;
    // A negative text is negated in the unsigned type, as the library does.
    return n.negative ? (0 - n.magnitude) & max : n.magnitude;
}

// Reads a real with the C library's reader under the "C" locale; returns the number of
// characters used (0 when nothing could be read).
size_t parseReal(const VynChar* s, double& out) {
    // Only ASCII can belong to a number; anything else stops the reader.
    std::string narrow;
    for (const VynChar* p = s; *p != 0; ++p)
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '\x01');
    VynCLocaleGuard cLocale;
    char* end = nullptr;
    out = std::strtod(narrow.c_str(), &end);
    return static_cast<size_t>(end - narrow.c_str());
}

// The number of type t read from text; false (text not fully used, or t no number type)
// leaves out unchanged. unsupported is set for a t that is no number type.
bool numberFromText(const VynChar* text, VynValueType t, VynValue& out, bool& unsupported) {
    unsupported = false;
    if (t == VVT_FLOAT || t == VVT_DOUBLE) {
        double d = 0;
        const size_t used = parseReal(text, d);
        if (text[used] != 0) return false;
        out = t == VVT_FLOAT ? VynValue(static_cast<float>(d)) : VynValue(d);
        return true;
    }
    if (!vynIsNumberType(t)) {
        unsupported = true;
        return false;
    }
    // A 0b prefix (not just the two characters) means binary digits follow.
    const bool binary = text[0] == u'0' && (text[1] == u'b' || text[1] == u'B') && text[2] != 0;
    const ParsedInteger n = binary ? parseInteger(text + 2, 2) : parseInteger(text, 0);
    const VynChar* end = n.end == (binary ? text + 2 : text) ? text : n.end;
    // Nothing read at all is fine only for an empty text.
    if (*end != 0) return false;
    switch (t) {
    case VVT_SBYTE:
        out = VynValue(static_cast<signed char>(clampSigned(n, INT32_MIN, INT32_MAX)));
        break;
    case VVT_SHORT:
        out = VynValue(static_cast<short>(clampSigned(n, INT32_MIN, INT32_MAX)));
        break;
    case VVT_INT:
        out = VynValue(static_cast<int32_t>(clampSigned(n, INT32_MIN, INT32_MAX)));
        break;
    // The reader of the pointer-sized integer.
    case VVT_INTPTR:
        out = VynValue(static_cast<long long>(clampSigned(n, INTPTR_MIN, INTPTR_MAX)), true);
        break;
    case VVT_BYTE:
        out = VynValue(static_cast<unsigned char>(clampUnsigned(n, UINT32_MAX)));
        break;
    case VVT_USHORT:
        out = VynValue(static_cast<unsigned short>(clampUnsigned(n, UINT32_MAX)));
        break;
    case VVT_UINT:
        out = VynValue(static_cast<uint32_t>(clampUnsigned(n, UINT32_MAX)));
        break;
    case VVT_LONG:
        out = VynValue(static_cast<long long>(clampSigned(n, INT64_MIN, INT64_MAX)));
        break;
    default:
        out = VynValue(static_cast<unsigned long long>(clampUnsigned(n, UINT64_MAX)));
        break;
    }
    return true;
}

// A buffer of 1, 2, 4 or 8 bytes read as the number its bytes hold in memory order.
bool numberFromBuffer(const VynBuffer& b, VynValueType t, VynValue& out) {
    const unsigned char* p = b.data();
    switch (b.size()) {
    case 1:
        out = VynValue(static_cast<signed char>(p[0]));
        return true;
    case 2: {
        int16_t x;
        std::memcpy(&x, p, 2);
        out = VynValue(static_cast<short>(x));
        return true;
    }
    case 4:
        if (t == VVT_FLOAT) {
            float f;
            std::memcpy(&f, p, 4);
            out = VynValue(f);
        } else {
            int32_t x;
            std::memcpy(&x, p, 4);
            out = VynValue(x);
        }
        return true;
    case 8:
        if (t == VVT_DOUBLE) {
            double d;
            std::memcpy(&d, p, 8);
            out = VynValue(d);
        } else {
            int64_t x;
            std::memcpy(&x, p, 8);
            out = VynValue(static_cast<long long>(x));
        }
        return true;
    default:
        return false;
    }
}

bool isObjectType(unsigned t) {
    return t == VVT_OBJECT || t == VVT_OBJECTREF || t == VVT_STRONGOBJECT;
}

const VynChar* shortTypeName(unsigned t) {
    return getValueTypeName(static_cast<VynValueType>(t), false, false);
}

} // namespace

// Calls method on the receiver at the top of the stack (pushing a copy of receiver
// first when it is not the top value) and copies the call's result into result. The
// stack pointer is back at its position afterwards, whatever happened.
bool VynInterpreter::callConversion(VynValue& result, const VynValue& receiver,
                                    const VynValue& method) {
    VynStackAnchor target(currentStack(), result);
    const ValPtr saved = _sp;
    const bool onTop = &receiver == static_cast<VynValue*>(_sp);
    VynValue methodCopy(method);
    if (!onTop) {
        VynValue copy(receiver);
        ++_sp;
        *_sp = std::move(copy);
    }
    ++_sp;
    *_sp = std::move(methodCopy);
    const bool ok = send(1, nullptr, nullptr);
    if (ok) target.get() = *_sp;
    if (!onTop && _sp.current() > saved.current()) _sp->dispose();
    _sp = saved;
    return ok;
}

bool VynInterpreter::doNumCast(VynValue& result, const VynValue& v, VynValueType t,
                               const VynChar* name) {
    const VynChar* context = name != nullptr ? name : u"";
    const unsigned vt = v.getType();
    if ((vt == VVT_STRING || vt == VVT_STRINGREF) && v.asString() != nullptr) {
        const VynString& text = *v.asString();
        VynValue number;
        bool unsupported = false;
        if (!numberFromText(text.c_str(), t, number, unsupported)) {
            if (unsupported) return returnError(kVynMsgInvalidArgumentType, context);
            const VynString message =
                VynString::format(kVynFmtTrailingCharacters, text.c_str(), shortTypeName(t));
            return returnError(message.c_str(), context);
        }
        result = std::move(number);
        return true;
    }

    VynValue c(v);
    if (vyn_type::baseType(vt) == VVT_BUFFER && c.asBuffer() != nullptr) {
        VynValue number;
        if (!numberFromBuffer(*c.asBuffer(), t, number))
            return returnError(kVynMsgInvalidBufferSize, context);
        c = std::move(number);
    }
    if (c.isNumber()) {
        if (!vynIsNumberType(t)) {
            const VynString message = VynString::format(
                kVynFmtNotANumberType, shortTypeName(c.getType()), shortTypeName(t));
            return returnError(message.c_str(), context);
        }
        result = vynNumberCast(c, t);
        return true;
    }
    VynObject* obj = isObjectType(c.getType()) ? c.asObject() : nullptr;
    if (obj != nullptr) {
        VynClass* cls = obj->getClass();
        VynDictionaryEntry* e =
            cls != nullptr ? cls->findMember(callerClass(), VynString(context), true, false)
                           : nullptr;
        if (e == nullptr || e->getSymbolType() != VST_METHOD) {
            const VynString message = VynString::format(kVynFmtNoConversionOperator, context);
            return returnError(message.c_str(), cls != nullptr ? cls->nameText() : u"");
        }
        return callConversion(result, v, e->getValue());
    }
    const VynString message =
        VynString::format(kVynFmtInvalidArgumentOfType, shortTypeName(c.getType()));
    return returnError(message.c_str(), context);
}

namespace {

const VynChar* formatNumber(std::u16string& out, const VynValue& v) {
    switch (v.getType()) {
    case VVT_SBYTE:
    case VVT_SHORT:
    case VVT_INT:
        vynFormat(out, u"%d", v.asInt());
        break;
    case VVT_BYTE:
    case VVT_USHORT:
    case VVT_UINT:
        vynFormat(out, u"%u", v.asUInt());
        break;
    case VVT_INTPTR:
        vynFormat(out, u"%p", reinterpret_cast<void*>(v.asIntPtr()));
        break;
    case VVT_LONG:
        vynFormat(out, u"%lld", static_cast<long long>(v.asLong()));
        break;
    case VVT_ULONG:
        vynFormat(out, u"%llu", static_cast<unsigned long long>(v.asULong()));
        break;
    case VVT_FLOAT:
    case VVT_DOUBLE:
        vynFormat(out, u"%g", static_cast<double>(v));
        break;
    default:
        return nullptr;
    }
    return out.c_str();
}

} // namespace

// The string method of obj's class as seen from callerClass: "string", or "toString"
// when there is no member "string". With skipNonMethod a member "string" that is no
// method leads on to "toString" too.
const VynValue* VynInterpreter::findStringMethod(VynClass* callerClass, VynObject* obj,
                                                 bool skipNonMethod) const {
    VynClass* cls = obj != nullptr ? obj->getClass() : nullptr;
    if (cls == nullptr) return nullptr;
    static const VynString kString(u"string");
    static const VynString kToString(u"toString");
    VynDictionaryEntry* e = cls->findMember(callerClass, kString, true, false);
    if (e == nullptr || (skipNonMethod && e->getSymbolType() != VST_METHOD))
        e = cls->findMember(callerClass, kToString, true, false);
    if (e == nullptr || e->getSymbolType() != VST_METHOD) return nullptr;
    return &e->getValue();
}

bool VynInterpreter::doStrCast(VynValue& result, const VynValue& v) {
    // Integers, the common case, skip the formatter: the same digits in one step.
    if (v.isIntegralType() && v.getType() != VVT_INTPTR) {
        result = VynValue(v.isUIntType() ? VynString::decimal(v.asULong())
                                         : VynString::decimal(v.asLong()));
        return true;
    }
    std::u16string text;
    if (formatNumber(text, v) != nullptr) {
        result = VynValue(VynString(text.c_str()));
        return true;
    }
    const unsigned bt = vyn_type::baseType(v.getType());
    if (bt == VVT_STRING && v.asString() != nullptr) {
        result = VynValue(*v.asString());
        return true;
    }
    if (bt == VVT_CHARBUFFER && v.asCharBuffer() != nullptr) {
        result = VynValue(VynString(*v.asCharBuffer()));
        return true;
    }
    VynObject* obj = isObjectType(v.getType()) ? v.asObject() : nullptr;
    const VynValue* method = findStringMethod(callerClass(), obj, true);
    if (method != nullptr) {
        // result may lie in the stack, which can grow while the method runs.
        const VynStackAnchor target(currentStack(), result);
        VynValue converted;
        if (callConversion(converted, v, *method)) {
            if (converted.getType() == VVT_STRING) {
                target.get() = std::move(converted);
                return true;
            }
            // A reference result still gives an owning string.
            if (converted.getType() == VVT_STRINGREF) {
                target.get() = VynValue(converted.asString());
                return true;
            }
        }
    }
    return returnError(kVynMsgInvalidArgumentType, nullptr);
}

VynString* VynInterpreter::getStringFromValue(VynClass* callerClass, VynValue& v) {
    const unsigned vt = v.getType();
    if (vt == VVT_STRING || vt == VVT_STRINGREF) return v.asString();
    VynObject* obj = isObjectType(vt) ? v.asObject() : nullptr;
    const VynValue* method = findStringMethod(callerClass, obj, false);
    if (method == nullptr) return nullptr;

    // Above everything the stack holds, so that no value in use is overwritten; the
    // answer stays in its slot until that slot is reused.
    VynValue receiver(v);
    VynValue methodCopy(*method);
    const ValPtr saved = _sp;
    _sp = ValPtr(_stack, static_cast<int32_t>(_stack.size()) - 1);
    ++_sp;
    *_sp = std::move(receiver);
    ++_sp;
    *_sp = std::move(methodCopy);
    VynString* answer = nullptr;
    if (send(1, nullptr, nullptr) &&
        (_sp->getType() == VVT_STRING || _sp->getType() == VVT_STRINGREF))
        answer = _sp->asString();
    _sp = saved;
    return answer;
}
