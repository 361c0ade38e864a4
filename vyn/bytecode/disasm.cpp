/*
 * Walks bytecode from offset 0 and writes each instruction as a line of text. The buffer and
 * procedure forms both hand their bytes to the one loop, which decodes with vynDecode and moves on
 * by the next offset it reports, so data that is no instruction would shift what follows.
 */
#include "vyn/bytecode/disasm.h"

#include <cstdio>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"

std::string vynDisassemble(const uint8_t* code, uint32_t size, bool withOffsets) {
    std::string out;
    char piece[32];
    uint32_t ip = 0;
    while (code != nullptr && ip < size) {
        if (withOffsets) {
            std::snprintf(piece, sizeof piece, "%04x: ", ip);
            out += piece;
        }
        VynInstruction ins;
        if (!vynDecode(code, size, ip, ins)) {
            out += "<truncated>\n";
            break;
        }
        if (const char* name = vynOpCodeName(ins.code)) {
            out += name;
        } else {
            std::snprintf(piece, sizeof piece, "<unknown> 0x%02X", ins.code);
            out += piece;
        }
        // The width is tested, not the value, so an encoded operand of 0 still prints, as in LIT
        // 0.
        if (ins.width != 0) {
            std::snprintf(piece, sizeof piece, " %u", ins.operand);
            out += piece;
        }
        out += '\n';
        ip = ins.next;
    }
    return out;
}

std::string vynDisassemble(const VynBuffer& code, bool withOffsets) {
    return vynDisassemble(code.data(), code.size(), withOffsets);
}

std::string vynDisassembleProcedure(const VynVector* proc, bool withOffsets) {
    VynProcView view(proc);
    return vynDisassemble(view.getCode(), view.getCodeSize(), withOffsets);
}
