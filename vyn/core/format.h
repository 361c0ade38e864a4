#pragma once

// The system's printf
//
// Every message, printer and formatting native formats through vynFormatV, over
// VynChar text. The conventions are the runtime's own, whatever the C library does:
//
//   flags      - + space # 0
//   width      digits or * (a negative * width means left-justified)
//   precision  . followed by digits or * (a negative * precision counts as absent)
//   size       hh h l ll w I I32 I64 L j z t; l and I32 are 32 bits (the system's
//              long), ll, I64 and j are 64 bits, I, z and t pointer-sized; L only
//              concerns reals and reads a double (the system's long double)
//   conversion d i o u x X  f F e E g G a A  c C s S p n %
//
// "%s" and "%c" take wide text (a const VynChar*, a VynChar promoted to int); "%S" and
// "%C" take narrow UTF-8 (a const char*, a char). An h prefix makes s and c narrow, an l
// or w prefix makes S and C wide. A null text prints "(null)". "%p" prints the pointer
// in upper-case hexadecimal with one digit per four bits of pointer width and no
// prefix. "%n" takes its pointer and writes nothing. A zero character ("%c" with 0)
// prints nothing, since a zero unit would end the runtime's text early. Reals always use "." as the
// decimal point. A conversion the formatter does not know is copied to the output as
// written.

#include <cstdarg>
#include <cstddef>
#include <string>

#include "vyn/platform/types.h"

class VynValue;

// Appends the formatted text to out; returns the number of characters produced, or
// -1 for a null fmt.
VYN_API int vynFormatV(std::u16string& out, const VynChar* fmt, va_list args);
VYN_API int vynFormat(std::u16string& out, const VynChar* fmt, ...);

// Formats one script value with the conversion at the start of text (n units, the
// first being "%"), then copies the rest of text unchanged; returns the number of
// characters appended. Never reads memory the value does not own. A conversion that
// does not suit the value is changed to one that does, keeping flags, width and
// precision:
//   - a number given to "%s" or "%S" prints as "%d" (signed integers), "%u"
//     (unsigned) or "%g" (reals) would, 64 bits wide;
//   - a string or character buffer given to a numeric or character conversion
//     (other than "%p") prints its text as "%s" would;
//   - integer and character conversions take a real truncated toward zero, real
//     conversions take an integer's value;
//   - "%p" prints a number's value and any other value's address;
//   - a null value prints "(null)" for "%s"/"%S" and 0 for the other conversions;
//   - any other value (vector, dictionary, object, buffer, ...) prints nothing for
//     "%s"/"%S" and counts as its address, an unsigned integer, elsewhere;
//   - a zero character prints nothing ("%c" with 0 would end the text early).
VYN_API int vynFormatValue(std::u16string& out, const VynChar* text, size_t n,
                           const VynValue& value);
