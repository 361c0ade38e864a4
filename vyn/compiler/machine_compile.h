#pragma once

// The compile half of the machine's entry points: each call makes a compiler (and, for
// a debug compilation, a debugger that lists every finished procedure) for itself
// alone. The machine's compileText and compileFile forward here.

#include "vyn/platform/types.h"

class IVynPrinter;
class VynVirtualMachine;

// Compiles a text into the machine's tables with the source name given (null: empty).
// A null printer means the machine's; with showInfo every function, member function
// and class compiled is named on the printer; with debug each finished procedure is
// listed on debugPrinter (null: the machine's printer). True when no error occurred.
bool vynCompileText(VynVirtualMachine& vm, const VynChar* text, const VynChar* name,
                    IVynPrinter* printer, bool showInfo = false, bool debug = false,
                    IVynPrinter* debugPrinter = nullptr);

// Compiles the file at path (its directory joins the #include search); a file that
// cannot be opened prints "error opening file %s\n" and gives false.
bool vynCompileFile(VynVirtualMachine& vm, const VynChar* path, IVynPrinter* printer,
                    bool showInfo = false, bool debug = false, IVynPrinter* debugPrinter = nullptr);
