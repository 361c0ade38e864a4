// A host that embeds Vyn: it registers a native function, compiles a script, runs it,
// and the native calls a script function back while the script runs.

#include <cstdio>

#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"

namespace {

// twice(f, x): calls the script function named f on x, then on the result. Natives find
// their arguments at sp-nargs+1 .. sp and leave their result in the slot below them.
bool twice(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    if (nargs != 2) return false;
    VynString* name = sp[-1].asString();
    if (name == nullptr) return false;

    VynVector args;
    args.push_back(sp[0]);
    VynValue once;
    if (!vm->invoke(once, name->c_str(), &args)) return false;
    args[0] = once;
    VynValue result;
    if (!vm->invoke(result, name->c_str(), &args)) return false;

    sp -= nargs;
    *sp = result;
    return true;
}

const VynChar* kScript = u"int square(int x) { return x * x; }\n"
                         u"int main() {\n"
                         u"    print(\"twice square of 3 = \", twice(\"square\", 3), \"\\n\");\n"
                         u"    return 0;\n"
                         u"}\n";

} // namespace

int main() {
    VynFileStreamPrinter out(stdout, false);
    VynVirtualMachine vm(&out);
    if (!vm.registerNativeFunction(u"twice", twice)) return 3;
    if (!vm.compileText(kScript, false, false, nullptr, nullptr)) return 2;
    if (!vm.execute(u"main", 0, nullptr)) return 1;
    return vm.getResult().asInt();
}
