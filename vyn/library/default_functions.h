#pragma once

// The runtime library
//
// Every machine carries the same library of native functions and six predefined
// global variables (the three standard streams, "__OSTYPE__", "__UNICODE__" and
// "__PTRSIZE__"). registerFunctions enters them into the machine's global symbols; the
// machine calls it first among its standard contents, at construction and again on
// every reset of its tables. Names already present are overwritten, except
// "GetCoreFunc", which keeps an existing definition.
//
// Each native is a public static member named Vyn_ plus its script name, with the
// native signature of vyn/platform/types.h. The members are the bodies; the functions the
// machine's symbols hold check the argument count first (see native_args.h), so a
// host that calls a member directly should pass a count the native accepts.
//
// Where the natives live:
//   natives_registry.cpp  registration order, the system variables
//   natives_io.cpp        streams: fopen freopen fclose feof ftell fseek fflush putc
//                         fgets fputs fread fwrite getwc putwc fgetws fputws
//   natives_console.cpp   the machine's printer and input: print gets getc
//   natives_graphics.cpp  the console screen and canvas: setscrmode setpixel line

#include "vyn/platform/types.h"

class VYN_API VynDefaultFunctions {
  public:
    static void registerFunctions(VynVirtualMachine* vm);

    // --- streams (natives_io.cpp) -------------------------------------------------
    // fopen(path, mode): the stream, or null when the file cannot be opened.
    static bool Vyn_fopen(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // freopen(path, mode, file): the stream reopened, or null.
    static bool Vyn_freopen(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_fclose(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_feof(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_ftell(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fseek(file, offset, origin)
    static bool Vyn_fseek(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fflush(file): anything but a stream flushes every output stream.
    static bool Vyn_fflush(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // putc(ch, file)
    static bool Vyn_putc(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fgets(file): the next line without its line feed, UTF-8 decoded.
    static bool Vyn_fgets(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fputs(text, file): the text as UTF-8.
    static bool Vyn_fputs(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fread(buffer, [size,] [count,] file) and fwrite(buffer, [size,] [count,] file).
    static bool Vyn_fread(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_fwrite(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The wide natives read and write UTF-16 units as UTF-8 on the byte stream.
    static bool Vyn_getwc(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_putwc(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_fgetws(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_fputws(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- the machine's printer and input (natives_console.cpp) -----------------------
    // print(x1, ..., xn): each value on the machine's printer, nothing in between.
    static bool Vyn_print(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // gets(...): the next line of the machine's current input; arguments are ignored.
    static bool Vyn_gets(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // getc([file]): a byte of the stream, or a character of the current input.
    static bool Vyn_getc(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- the console screen and canvas (natives_graphics.cpp) ------------------------
    // setscrmode(mode): clears the terminal on standard output, the cursor visible for
    // mode 7 and hidden otherwise; the mode as int.
    static bool Vyn_setscrmode(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // setpixel(x, y, color): one pixel of the canvas, x and y as unsigned 16 bits.
    static bool Vyn_setpixel(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // line(x1, y1, x2, y2, color): a line on the canvas, the coordinates as signed
    // 16 bits, the end point not drawn.
    static bool Vyn_line(VynVirtualMachine* vm, int nargs, ValPtr& sp);

  private:
    // The sub-registrations, in the order registerFunctions runs them among the
    // other groups of names.
    static void registerFiles(VynVirtualMachine* vm);
    static void registerSysVariables(VynVirtualMachine* vm);
    static void registerIOFunctions(VynVirtualMachine* vm);
    static void registerMathFunctions(VynVirtualMachine* vm);
    static void registerDictFunctions(VynVirtualMachine* vm);
};
