// The machine's module-file entry points live with the reader and writer they create.

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/modules/dictionary_io.h"

bool VynVirtualMachine::readModule(std::FILE* stream) {
    if (stream == nullptr) return false;
    // The reader is built for this one call, so its identity tags, pending references and damage
    // state cannot carry over into the next read.
    VynDictionaryIO io(*this);
    return io.readModule(stream);
}

bool VynVirtualMachine::readModule(const VynChar* path, IVynPrinter* printer) {
    if (path == nullptr) return false;
    VynDictionaryIO io(*this, printer);
    return io.readModule(VynString(path));
}

bool VynVirtualMachine::writeModule(std::FILE* stream) {
    if (stream == nullptr) return false;
    VynDictionaryIO io(*this);
    return io.writeModule(stream);
}

bool VynVirtualMachine::writeModule(const VynChar* path, IVynPrinter* printer) {
    // A null path returns false before any writer exists, so unlike a failed open it prints no
    // message.
    if (path == nullptr) return false;
    VynDictionaryIO io(*this, printer);
    return io.writeModule(VynString(path));
}
