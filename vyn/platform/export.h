#pragma once

// VYN_API marks what libvynlibu.so exports: the class interface (the machine, values,
// strings and buffers with the formatter, vectors, dictionaries, classes and objects,
// printers and inputs, VynRegEx), the flat Vyn_* functions, the window-message
// channel and the few host services the vyn command uses (UTF-8 conversion, running on
// a large stack, the environment, the console canvas). Everything else is hidden: the
// library builds with hidden visibility by default, so compiler, interpreter, tracer,
// bytecode, natives and platform internals never leave it. The tests link the static
// library and reach every symbol.
#if defined(VYN_BUILDING_LIBRARY)
#define VYN_API __attribute__((visibility("default")))
#else
#define VYN_API
#endif
