#pragma once

// Helpers for the operator, data access and conversion tests: a machine with an
// interpreter whose value stack the tests fill by hand, a way to run one instruction
// handler directly, and a builder for small hand-assembled procedures.

#include <string>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/platform/text.h"

namespace vyn_test {

inline std::u16string text(const VynString* s) {
    return s != nullptr ? std::u16string(s->c_str()) : std::u16string(u"<null>");
}

inline std::u16string text(const VynValue& v) {
    return text(v.asString());
}

// The interpreter's error text without its trailing newline.
inline std::u16string lastError(const VynInterpreter& in) {
    std::u16string e = in.errors().c_str();
    if (!e.empty() && e.back() == u'\n') e.pop_back();
    return e;
}

// The error text in UTF-8, for failure messages.
inline std::string errorText(const VynInterpreter& in) {
    return vynToUtf8(in.errors().c_str());
}

struct VynStackHarness {
    VynVirtualMachine vm{nullptr};
    VynInterpreter in{vm};

    void push(VynValue v) {
        ++in.sp();
        *in.sp() = std::move(v);
    }
    VynValue& top() { return *in.sp(); }
    // The slot n below the top.
    VynValue& below(int n) { return in.stack()[static_cast<unsigned>(in.sp().current() - n)]; }
    int depth() { return in.sp().current(); }
    // Runs one instruction handler on the stack as it is.
    bool op(VynOpCode code, unsigned operand = 0) {
        unsigned ip = 0;
        return (in.*VynInterpreter::opFuncTable[static_cast<unsigned>(code)])(ip, operand);
    }
    // Pushes both operands and runs a binary instruction.
    bool binary(VynOpCode code, VynValue l, VynValue r) {
        push(std::move(l));
        push(std::move(r));
        return op(code);
    }
};

// A procedure assembled by hand: code, literals, and the prologue the interpreter
// relies on (TSPACE n, PUSH).
class VynProcBuilder {
  public:
    explicit VynProcBuilder(unsigned temporaries = 1)
        : _proc(vynNewProcedure(u"test", nullptr)), _value(_proc, true) {
        emit(VynOpCode::TSPACE, temporaries);
        emit(VynOpCode::PUSH);
    }
    unsigned literal(const VynValue& v) {
        _proc->push_back(v);
        return _proc->size() - 1;
    }
    VynProcBuilder& emit(VynOpCode op) {
        vynEmit(code(), op);
        return *this;
    }
    VynProcBuilder& emit(VynOpCode op, uint32_t n) {
        vynEmit(code(), op, n);
        return *this;
    }
    VynVector* proc() { return _proc; }
    VynBuffer& code() { return *(*_proc)[kVynProcCode].asBuffer(); }

  private:
    VynVector* _proc;
    VynValue _value; // owns the procedure
};

} // namespace vyn_test
