#pragma once

// A plain listing of bytecode: one line per instruction, the mnemonic and, when the
// instruction carries one, its operand in decimal ("LIT 5", "PUSH", "BRF 17"). Codes
// without mnemonic print as "<unknown> 0xNN"; an instruction cut off by the end of the
// code ends the listing with "<truncated>". The compiler's golden tests compare these
// listings; the tracer, with values and names, is a separate piece.

#include <cstdint>
#include <string>

#include "vyn/platform/types.h"

class VynBuffer;
class VynVector;

// With offsets, every line starts with the instruction's offset as "%04x: ".
std::string vynDisassemble(const uint8_t* code, uint32_t size, bool withOffsets = false);
std::string vynDisassemble(const VynBuffer& code, bool withOffsets = false);
// The code of a procedure vector (element 0); empty when it has none.
std::string vynDisassembleProcedure(const VynVector* proc, bool withOffsets = false);
