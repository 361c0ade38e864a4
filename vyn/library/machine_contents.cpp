#include "vyn/host/machine.h"
#include "vyn/library/cstruct.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/regex_class.h"
#include "vyn/library/stream_table.h"

// The machine's standard contents that live in the library layer; the machine calls
// them in this order from its constructor and from reinit.

void VynVirtualMachine::_registerRuntimeLibrary() {
    VynDefaultFunctions::registerFunctions(this);
}

void VynVirtualMachine::_withholdRestricted() {
    VynDefaultFunctions::withholdRestricted(this);
}

void VynVirtualMachine::_registerRegExClass() {
    Vyn_RegEx::createClass(*this);
}

void VynVirtualMachine::_registerCStructClasses() {
    Vyn_CStruct::createClass(*this);
}

void VynVirtualMachine::registerSystemVariables() {
    VynDefaultFunctions::registerSystemSymbols(this);
}

void VynVirtualMachine::_libraryMachineStarted() {
    VynStreamTable::instance().machineStarted();
}

void VynVirtualMachine::_libraryMachineEnded() {
    VynStreamTable::instance().machineEnded();
}
