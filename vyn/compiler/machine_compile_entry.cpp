/*
 * Forwards the machine's two compile methods to the free functions that build the compiler, moving
 * the printer ahead of the two flags.
 */
#include "vyn/compiler/machine_compile.h"
#include "vyn/host/machine.h"

// The machine's compile entry points live with the compiler they create.

bool VynVirtualMachine::compileText(const VynChar* text, bool showInfo, bool debug,
                                    IVynPrinter* printer, IVynPrinter* debugPrinter) {
    // A text has no path to be named after, so its source name is empty.
    return vynCompileText(*this, text, nullptr, printer, showInfo, debug, debugPrinter);
}

bool VynVirtualMachine::compileFile(const VynChar* path, bool showInfo, bool debug,
                                    IVynPrinter* printer, IVynPrinter* debugPrinter) {
    return vynCompileFile(*this, path, printer, showInfo, debug, debugPrinter);
}
