// Natives over the module value format: single values on streams (freadval, fwriteval)
// and module files read at run time (loadmodule).

#include <cstdio>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/library/stream_table.h"
#include "vyn/modules/dictionary_io.h"

bool VynDefaultFunctions::Vyn_freadval(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsFileArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = args[1].asFile();
    // Half a character put back by the wide natives belongs before the value.
    vynFlushPendingWrite(f);
    VynStreamTable::instance().clearPending(f);
    VynValue value;
    VynDictionaryIO io(*vm);
    // A value that cannot be read gives null; that is not an error.
    (void)io.readSingleValue(f, value);
    return args.setResult(std::move(value));
}

bool VynDefaultFunctions::Vyn_fwriteval(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsFileArg(args[2])) return args.fail(kVynMsgInvalidArgumentType);
    std::FILE* f = args[2].asFile();
    vynFlushPendingWrite(f);
    VynStreamTable::instance().clearPending(f);
    // The value is written from a copy: writing may run notifications that move the
    // stack.
    VynValue value(args[1]);
    VynDictionaryIO io(*vm);
    return args.setResult(VynValue(io.writeSingleValue(f, value) ? 1 : 0));
}

bool VynDefaultFunctions::Vyn_loadmodule(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsStringArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const VynString path(*args[1].asString());
    VynDictionaryIO io(*vm);
    return args.setResult(VynValue(io.readModule(path) ? 1 : 0));
}

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kValueFileNatives[] = {
    vynNative<&F::Vyn_freadval, 1, 1>(u"freadval"),
    vynNative<&F::Vyn_fwriteval, 2, 2>(u"fwriteval"),
    vynNative<&F::Vyn_loadmodule, 1, 1>(u"loadmodule"),
};

} // namespace

std::span<const VynNativeDef> vynValueFileNatives() {
    return kValueFileNatives;
}
