#pragma once

// The interactive prompt of the vyn command, and the pieces of it that tests reach.

#include <string>

class VynVirtualMachine;
class IVynPrinter;

// Whether text is a complete unit of input: every bracket closed, no string, raw
// string or block comment left open, no line continued with a backslash.
bool vynReplInputComplete(const std::string& text);

// Runs the prompt on vm until the end of input: declarations enter the machine, other
// input runs at once and an expression's value is shown. Script output goes to the
// machine's printer, messages to err. Answers the exit status (0).
int vynRunRepl(VynVirtualMachine& vm, IVynPrinter& err);
