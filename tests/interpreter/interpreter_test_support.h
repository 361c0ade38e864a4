#pragma once

// Helpers for the interpreter core, call and hook tests: an assembler for procedures
// with labels and parameter descriptions, and a machine whose global symbols the tests
// fill by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"

namespace vyn_interp_test {

inline std::u16string text(const VynValue& v) {
    const VynString* s = v.asString();
    return s != nullptr ? std::u16string(s->c_str()) : std::u16string(u"<null>");
}

inline VynValue str(const VynChar* s) {
    return VynValue(VynString(s));
}

// A procedure assembled by hand. The constructor writes the prologue (TSPACE, PUSH).
class Asm {
  public:
    explicit Asm(const VynChar* name, VynClass* cls = nullptr, unsigned temporaries = 1)
        : _proc(vynNewProcedure(name, cls)), _owner(_proc, true) {
        op(VynOpCode::TSPACE, temporaries);
        op(VynOpCode::PUSH);
    }
    unsigned lit(const VynValue& v) {
        _proc->push_back(v);
        return _proc->size() - 1;
    }
    Asm& op(VynOpCode o) {
        vynEmit(code(), o);
        return *this;
    }
    Asm& op(VynOpCode o, uint32_t n) {
        vynEmit(code(), o, n);
        return *this;
    }
    // LIT of a new literal.
    Asm& load(const VynValue& v) { return op(VynOpCode::LIT, lit(v)); }
    // A jump whose target comes later; returns the operand to patch.
    uint32_t jump(VynOpCode o) { return vynEmit(code(), o, 0, true); }
    uint32_t here() { return code().size(); }
    void patch(uint32_t operand, uint32_t target) { vynPatchOperand(code(), operand, target); }
    // Parameters: a typed parameter without default, an untyped one, or a default.
    Asm& param(const VynValue& d) {
        VynVector& params = *(*_proc)[kVynProcParams].asVector();
        params.push_back(d);
        // A plain copy keeps only the typed flag; the description needs them all.
        params[params.size() - 1].setFlags(d.getFlags());
        return *this;
    }
    Asm& typedParam(VynValueType t) {
        return param(VynValue(t, static_cast<VynValueFlags>(VVF_TYPED | VVF_NODEFAULT)));
    }
    Asm& untypedParam() { return param(VynValue(VVT_NULL, VVF_NODEFAULT)); }
    Asm& defaultParam(VynValue d, bool typed) {
        if (typed) d.setFlags(VVF_TYPED);
        return param(d);
    }
    VynVector* proc() { return _proc; }
    const VynValue& value() const { return _owner; }
    VynBuffer& code() { return *(*_proc)[kVynProcCode].asBuffer(); }

  private:
    VynVector* _proc;
    VynValue _owner;
};

// A small deterministic generator, so that a failure can be replayed.
struct Lcg {
    uint32_t state;
    unsigned next() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0xFFFF;
    }
};

// A machine printing into a string.
struct Machine {
    VynStringPrinter out;
    VynVirtualMachine vm{&out};

    VynDictionaryEntry* define(const VynChar* name, const VynValue& v) {
        VynDictionaryEntry* e = vm.symbols()[VynString(name)];
        *e = v;
        e->setSymbolType(vyn_type::isNumber(v.getType()) || v.getType() == VVT_NULL ? VST_VARIABLE
                                                                                    : VST_FUNCTION);
        return e;
    }
    // A VVT_VAR literal naming a global.
    VynValue var(const VynChar* name) { return VynValue(vm.symbols()[VynString(name)]); }
    bool run(const VynChar* name, std::vector<const VynChar*> args = {}) {
        return vm.execute(name, static_cast<int>(args.size()),
                          args.empty() ? nullptr : args.data());
    }
    std::u16string printed() const { return out.c_str(); }
    VynClass* newClass(const VynChar* name, VynClass* base = nullptr) {
        auto* cls = new VynClass(vm, VynString(name), base);
        VynDictionaryEntry* e = vm.classes()[VynString(name)];
        *e = VynValue(cls);
        e->setSymbolType(VST_CLASS);
        return cls;
    }
    // A script method of a class.
    static void method(VynClass* cls, const VynChar* name, const VynValue& proc) {
        VynDictionaryEntry* e = cls->funcMembers()[VynString(name)];
        *e = proc;
        e->setSymbolType(VST_METHOD);
    }
};

} // namespace vyn_interp_test
