/* The flat header alone, as C11: it must compile without any other header. */
#include "vyn/host/flat.h"

/* Every declaration is usable from C. */
int vyn_flat_header_check(void) {
    VynVirtualMachine* vm = Vyn_CreateVM(NULL);
    int r = Vyn_GetIntResult(vm);
    Vyn_ReleaseVM(vm);
    return r;
}
