#pragma once

// Number-to-number conversion shared by the operators and the cast instructions.

#include "vyn/core/value.h"

// The domain intptr arithmetic computes in, and the type it yields: the pointer-sized
// integer, so a long on a 64-bit build and an int on a 32-bit one.
inline constexpr VynValueType kVynIntPtrDomain = sizeof(void*) == 8 ? VVT_LONG : VVT_INT;

// v (a number) converted to the number type t with the value model's conversions; an
// intptr takes the pointer-sized conversion. A t that names no number type gives
// VVT_NULL.
inline VynValue vynNumberCast(const VynValue& v, VynValueType t) {
    switch (t) {
    case VVT_SBYTE:
        return VynValue(static_cast<signed char>(v));
    case VVT_BYTE:
        return VynValue(static_cast<unsigned char>(v));
    case VVT_SHORT:
        return VynValue(static_cast<short>(v));
    case VVT_USHORT:
        return VynValue(static_cast<unsigned short>(v));
    case VVT_INT:
        return VynValue(v.asInt());
    case VVT_UINT:
        return VynValue(v.asUInt());
    case VVT_INTPTR:
        return VynValue(static_cast<long long>(v.asIntPtr()), true);
    case VVT_LONG:
        return VynValue(static_cast<long long>(v.asLong()));
    case VVT_ULONG:
        return VynValue(static_cast<unsigned long long>(v.asULong()));
    case VVT_FLOAT:
        return VynValue(static_cast<float>(v));
    case VVT_DOUBLE:
        return VynValue(static_cast<double>(v));
    default:
        return VynValue();
    }
}

inline bool vynIsNumberType(unsigned t) {
    switch (t) {
    case VVT_SBYTE:
    case VVT_BYTE:
    case VVT_SHORT:
    case VVT_USHORT:
    case VVT_INT:
    case VVT_UINT:
    case VVT_INTPTR:
    case VVT_LONG:
    case VVT_ULONG:
    case VVT_FLOAT:
    case VVT_DOUBLE:
        return true;
    default:
        return false;
    }
}
