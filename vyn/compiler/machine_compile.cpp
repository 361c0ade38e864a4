// The compile half of the machine's entry points.

#include "vyn/compiler/machine_compile.h"

#include <cstdio>

#include "vyn/compiler/compiler.h"
#include "vyn/core/dictionary.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/host/stream_open.h"
#include "vyn/interpreter/debugger.h"

namespace {

// Runs one compilation with a fresh compiler configured from the machine's options.
template <typename Compile>
bool runCompiler(VynVirtualMachine& vm, IVynPrinter* printer, bool showInfo, bool debug,
                 IVynPrinter* debugPrinter, Compile&& compile) {
    // What the compile defines or redefines outdates every cached member lookup.
    struct MembersChanged {
        ~MembersChanged() { vynMembersChanged(); }
    } changed;
    VynCompiler compiler(vm, printer);
    compiler.setShowInfo(showInfo);
    compiler.setGenerateLineInfo(vm.getGenerateLineInfo());
    compiler.setGenerateLocalVarInfo(vm.getGenerateLocalVarInfo());
    if (debug) {
        VynDebugger debugger(vm, debugPrinter != nullptr ? debugPrinter : &vm.printer());
        compiler.setDebugger(&debugger);
        bool ok = compile(compiler);
        compiler.setDebugger(nullptr);
        return ok;
    }
    return compile(compiler);
}

} // namespace

bool vynCompileText(VynVirtualMachine& vm, const VynChar* text, const VynChar* name,
                    IVynPrinter* printer, bool showInfo, bool debug, IVynPrinter* debugPrinter) {
    if (text == nullptr) return false;
    return runCompiler(vm, printer, showInfo, debug, debugPrinter, [&](VynCompiler& c) {
        return c.compile(text, name != nullptr ? name : u"");
    });
}

bool vynCompileFile(VynVirtualMachine& vm, const VynChar* path, IVynPrinter* printer, bool showInfo,
                    bool debug, IVynPrinter* debugPrinter) {
    IVynPrinter& out = printer != nullptr ? *printer : vm.printer();
    std::FILE* fp = path != nullptr ? vynOpenStream(path, u"rt") : nullptr;
    if (fp == nullptr) {
        out.print(u"error opening file %s\n", path != nullptr ? path : u"");
        return false;
    }
    // The scanner owns the stream from here on and closes it exactly once.
    return runCompiler(vm, &out, showInfo, debug, debugPrinter,
                       [&](VynCompiler& c) { return c.compile(fp, path); });
}
