#pragma once

// The check every procedure read from a file passes before it can run.
//
// A procedure from a file is data anybody may have written. It is accepted only when it
// has the shape the compiler gives every procedure: the element layout (code buffer,
// class or null, name, parameter description, reference to itself, optional
// local-variable information last), code made of whole instructions of known codes,
// value-type operands naming value types,
// literal and variable indices inside the vector (a variable index naming a VVT_VAR
// literal, a static local past the fixed elements), jump targets at instruction starts
// inside the code, the prologue TSPACE n (n at least 1) then PUSH, temporaries below
// the prologue's count, arguments below the declared parameters (plus the object of a
// member function), and a RETURN as the last instruction.

#include "vyn/platform/types.h"

class VynVector;

// True when proc passes; otherwise false, with *why (when given) a short static text
// naming the first fault.
bool vynVerifyProcedure(const VynVector& proc, const char** why = nullptr);
