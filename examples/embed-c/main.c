/* A C host of the runtime, through the flat interface alone: it compiles a text, calls a
 * script function with arguments, reads the result and captures the script's output
 * through a callback printer. */

#include <stdio.h>
#include <string.h>

#include "vyn/host/flat.h"

static char captured[1024];

/* Each piece of output arrives as UTF-8, valid during the call only. */
static void capture(const char* text) {
    size_t used = strlen(captured);
    size_t room = sizeof captured - used - 1;
    strncat(captured, text, room);
}

static const char* const program = "int area(string width, string height) {\n"
                                   "    int w = strlen(width), h = strlen(height);\n"
                                   "    print(\"area of \", width, \" by \", height, \"\\n\");\n"
                                   "    return w * h;\n"
                                   "}\n";

int main(void) {
    IVynPrinter* printer = Vyn_CreateCallbackPrinter(capture);
    VynVirtualMachine* vm = Vyn_CreateVM(printer);
    if (vm == NULL || !Vyn_CompileTextA(vm, program, 0, 0, NULL, NULL)) {
        fprintf(stderr, "compilation failed:\n%s", captured);
        return 1;
    }
    const char* args[] = {"abc", "defg"};
    if (!Vyn_ExecuteA(vm, "area", 2, args, 0, NULL, NULL)) {
        fprintf(stderr, "execution failed:\n%s", captured);
        return 1;
    }
    printf("script printed: %s", captured);
    printf("result: %d\n", Vyn_GetIntResult(vm));
    /* Nothing happens for a missing machine, and nothing is thrown. */
    printf("null machine: %d\n", Vyn_GetIntResult(NULL));
    Vyn_ReleaseVM(vm);
    Vyn_ReleasePrinter(printer);
    return 0;
}
