// A native module for the machine tests: it registers one function, "moduleAnswer",
// which returns 42, and counts how often it was registered.

#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"

namespace {
int gRegistrations = 0;

bool moduleAnswer(VynVirtualMachine*, int nargs, ValPtr& sp) {
    sp -= nargs;
    *sp = VynValue(42);
    return true;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void RegisterNativeModule(VynVirtualMachine* vm) {
    ++gRegistrations;
    vm->registerNativeFunction(u"moduleAnswer", moduleAnswer);
}

extern "C" __attribute__((visibility("default"))) int TestModuleRegistrations() {
    return gRegistrations;
}
