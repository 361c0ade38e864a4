#pragma once

// What the vyn command adds below the text of an uncaught run-time error: the source
// line it happened on, marked, and the call stack that led there.

class IVynPrinter;
class VynVirtualMachine;

void vynPrintErrorReport(VynVirtualMachine& vm, IVynPrinter& err);
