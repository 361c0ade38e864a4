#pragma once

// A machine with a string printer for compiler tests, and helpers to reach what a
// compilation entered into the machine's tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn/bytecode/disasm.h"
#include "vyn/compiler/compiler.h"
#include "vyn/core/class.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace vyn_test {

inline bool nativeNop(VynVirtualMachine*, int, ValPtr&) {
    return true;
}

inline std::u16string wide(const char* s) {
    return vynFromUtf8(s);
}
inline std::string narrow(const VynChar* s) {
    return vynToUtf8(s);
}

// Joins listing lines the way the disassembler writes them.
inline std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += s + "\n";
    return out;
}

// A class and its member procedures count each other; a machine breaks that cycle when
// it is destroyed, and tests that empty a classes table themselves do the same first.
inline void breakClassCycles(VynVirtualMachine& vm) {
    for (VynDictionaryEntry* e = vm.classes().getFirst(); e != nullptr; e = e->getNext())
        if (VynClass* c = e->getValue().asClass()) c->releaseMembers();
}

class CompilerFixture : public ::testing::Test {
  protected:
    CompilerFixture() : vm(&printer) {
        // The runtime library may not provide these; the tests only need their names.
        vm.registerNativeFunction(u"print", nativeNop);
        vm.registerNativeFunction(u"fopen", nativeNop);
        vm.registerNativeFunction(u"int", nativeNop);
    }

    void breakClassCycles() { vyn_test::breakClassCycles(vm); }

    bool compile(const char* source, bool lineInfo = false, bool localVarInfo = false) {
        printer.clear();
        VynCompiler c(vm, &printer);
        c.setGenerateLineInfo(lineInfo);
        c.setGenerateLocalVarInfo(localVarInfo);
        std::u16string text = wide(source);
        return c.compile(text.c_str(), u"test");
    }

    std::string messages() const { return narrow(printer.w_str()); }

    // The procedure of a global function, or of "Class::member".
    VynVector* procedure(const char* name) {
        std::u16string n = wide(name);
        size_t sep = n.find(u"::");
        VynDictionaryEntry* e = nullptr;
        if (sep == std::u16string::npos) {
            e = vm.symbols().find(n.c_str());
        } else {
            VynDictionaryEntry* c = vm.classes().find(n.substr(0, sep).c_str());
            VynClass* cls = c != nullptr ? c->getValue().asClass() : nullptr;
            if (cls != nullptr) e = cls->funcMembers().find(n.substr(sep + 2).c_str());
        }
        if (e == nullptr || e->getValue().getType() != VVT_BYTECODE) return nullptr;
        return e->getValue().asVector();
    }

    std::string listing(const char* name) {
        VynVector* p = procedure(name);
        return p != nullptr ? vynDisassembleProcedure(p)
                            : std::string("<no procedure ") + name + ">\n";
    }

    VynClass* klass(const char* name) {
        std::u16string n = wide(name);
        VynDictionaryEntry* e = vm.classes().find(n.c_str());
        return e != nullptr ? e->getValue().asClass() : nullptr;
    }

    VynStringPrinter printer;
    VynVirtualMachine vm;
};

} // namespace vyn_test
