#pragma once

#include <span>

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
//   natives_ffi.cpp       shared libraries and foreign calls: LoadLibrary FreeLibrary
//                         GetProcAddress GetUser32Func (GetCoreFunc) GetKernel32Func
//                         GetGdi32Func GetShell32Func GetOle32Func CallLibFunc addr
//                         CBuf memmove GetLastError GetSysErrorMsg
//   natives_conversion.cpp  conversions, construction, types and classes: newvector
//                         newstring newbuffer newcbuffer newobject clone bool, the
//                         number casts, string buffer charbuffer vector dictionary
//                         gettypename gettype getclassname getclass dynamic_cast
//                         getsymbol size shrink Vec/T
//   natives_container.cpp vectors, dictionaries, sorting, iteration: vecsize vinsert
//                         verase vswap vmove vslice vclear qsort foreach find rfind
//                         newdict dictcontains dicterase dictclear dictgetkeys
//                         dictgetvalues
//   natives_values.cpp    the module value format: freadval fwriteval loadmodule
//   natives_string.cpp    strings: strlen strcmp stricmp strsplit strfind strerase
//                         strinsert strreplace substr strupr strlwr
//   natives_math.cpp      sin cos tan atan sqrt log exp abs pow
//   natives_system.cpp    time timer rand srand ctime localtime getargs getusrargs
//                         argcnt arg argv call getenv setenv errno nerr strerror
//                         setlocale system compile compilefn litexpr
//   natives_graphics.cpp  the console screen and canvas: setscrmode setpixel line

#include "vyn/core/value.h"
#include "vyn/platform/types.h"

class VynDefaultFunctions {
  public:
    static void registerFunctions(VynVirtualMachine* vm);
    // Removes from the symbols every library native of the restricted profile's list
    // that still holds the library's own function (a host's native of that name stays).
    static void withholdRestricted(VynVirtualMachine* vm);
    // The names the restricted profile leaves out.
    static std::span<const VynChar* const> restrictedNames();
    // The standard streams and the system variables alone, as registerFunctions enters
    // them: module files leave them out, so reading one enters them again.
    static void registerSystemSymbols(VynVirtualMachine* vm);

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

    // --- the module value format (natives_values.cpp) --------------------------------
    // freadval(file): the next single value of the stream, or null.
    static bool Vyn_freadval(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // fwriteval(value, file): 1 when the value was written, else 0.
    static bool Vyn_fwriteval(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // loadmodule(path): 1 when the module file was read into the machine, else 0.
    static bool Vyn_loadmodule(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- the machine's printer and input (natives_console.cpp) -----------------------
    // print(x1, ..., xn): each value on the machine's printer, nothing in between.
    static bool Vyn_print(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // gets(...): the next line of the machine's current input; arguments are ignored.
    static bool Vyn_gets(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // getc([file]): a byte of the stream, or a character of the current input.
    static bool Vyn_getc(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- shared libraries and foreign calls (natives_ffi.cpp) --------------------------
    // Handles and addresses are intptr values. A library or function that cannot be
    // found gives 0, and GetLastError() says why.
    // LoadLibrary(name): "*" in the name stands for "u".
    static bool Vyn_LoadLibrary(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // FreeLibrary(handle): 1 when handle came from LoadLibrary and is released, else 0.
    static bool Vyn_FreeLibrary(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // GetProcAddress(handle, name): "?" in the name stands for "W".
    static bool Vyn_GetProcAddress(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The system libraries by name: user32 (also GetCoreFunc) is the runtime library
    // itself, kernel32 the C library; gdi32, shell32 and ole32 answer 0 here.
    static bool Vyn_GetUser32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_GetKernel32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_GetGdi32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_GetShell32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_GetOle32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // CallLibFunc(address, a1, ..., an): one word per argument (float and double as
    // floating arguments); the whole return register as an intptr, 0 when the call
    // faulted or threw.
    static bool Vyn_CallLibFunc(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // addr(x): a number converted to intptr, otherwise the address of x's data.
    static bool Vyn_addr(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // CBuf(x1, ..., xn): a character buffer of the values' characters, unterminated.
    static bool Vyn_CBuf(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // memmove(destination, source, count): destination, or 0 when an address faulted.
    static bool Vyn_memmove(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_GetLastError(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // GetSysErrorMsg([code]): the system's text for code (default: the last error).
    static bool Vyn_GetSysErrorMsg(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // --- conversion, construction and objects (natives_conversion.cpp) -----------------
    // newvector([size [, filled]]): size null elements unless filled converts to 0.
    static bool Vyn_newvector(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // newstring(count [, char]), newstring(text [, values...]) (a format with values),
    // newstring(buffer or charbuffer).
    static bool Vyn_newstring(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // newbuffer(size [, fill]) or newbuffer(text, buffer or charbuffer): a new buffer.
    static bool Vyn_newbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // newcbuffer(size [, fill]) or newcbuffer(text, buffer or charbuffer).
    static bool Vyn_newcbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // newobject(class, constructor arguments...): the constructor's result.
    static bool Vyn_newobject(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // clone(x): a deep copy of strings, buffers, vectors, dictionaries and objects.
    static bool Vyn_clone(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // bool(x): 0 or 1; objects through their "bool" or "int" method.
    static bool Vyn_bool(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The number casts, each through numcast with its own name and type.
    static bool Vyn_sbyte(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_byte(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_short(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_ushort(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_int(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_uint(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_long(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_ulong(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_intptr(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_float(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_double(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_string(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // buffer, charbuffer, vector, dictionary: the value as that container (the same
    // container when it already is one; objects through the method of that name).
    static bool Vyn_buffer(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_charbuffer(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_vector(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dictionary(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // gettypename(type [, withPrefix]), gettype(x).
    static bool Vyn_gettypename(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_gettype(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_getclassname(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // getclass(class, object or class name).
    static bool Vyn_getclass(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // dynamic_cast(class or class name, value): the object when it is of that class.
    static bool Vyn_dynamic_cast(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // getsymbol(name [, fromClasses]): a copy of the global (or class) of that name.
    static bool Vyn_getsymbol(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_size(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_shrink(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // T(x1, ..., xn), also named Vec: a new vector of the arguments.
    static bool Vyn_T(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- vectors, dictionaries, sorting, iteration (natives_container.cpp) ----------------
    static bool Vyn_vecsize(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // vinsert(v, pos, value [, count]), verase(v [, pos [, count]]),
    // vslice(v [, pos [, count]]), vswap(v, i, j), vmove(v, from, to), vclear(v).
    static bool Vyn_vinsert(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_verase(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_vswap(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_vmove(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_vslice(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_vclear(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // qsort(container [, comparator]): a vector, buffer or character buffer in place.
    static bool Vyn_qsort(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // foreach(container, function, extra arguments...): the number of calls made.
    static bool Vyn_foreach(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // find(v, value [, from]) and rfind(v, value [, from]): an index or -1.
    static bool Vyn_find(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_rfind(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_newdict(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dictcontains(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dicterase(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dictclear(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dictgetkeys(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_dictgetvalues(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // --- strings (natives_string.cpp) -------------------------------------------------
    // strlen(text): the number of characters.
    static bool Vyn_strlen(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // strcmp(a, b): -1, 0 or 1 by code unit; stricmp(a, b): ignoring case.
    static bool Vyn_strcmp(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_stricmp(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // strsplit(text, delimiters [, keepEmpty [, keepDelimiters]]): a new vector.
    static bool Vyn_strsplit(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // strfind(text, string or character [, from]): the index, or -1.
    static bool Vyn_strfind(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The editing natives change the text in place and return it.
    // strerase(text, pos [, count]); strinsert(text, pos, s) or (text, pos, ch [, count]);
    // strreplace(text, what, with) for strings or characters.
    static bool Vyn_strerase(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_strinsert(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_strreplace(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // substr(text, pos [, count]): a new string.
    static bool Vyn_substr(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // strupr(text), strlwr(text): case mapped in place, letters of every script.
    static bool Vyn_strupr(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_strlwr(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- mathematics (natives_math.cpp) ------------------------------------------------
    // Of x converted to double; the result is a double.
    static bool Vyn_sin(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_cos(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_tan(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_atan(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_sqrt(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_log(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_exp(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // pow(x, y)
    static bool Vyn_pow(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // abs(x): in x's own type.
    static bool Vyn_abs(VynVirtualMachine* vm, int nargs, ValPtr& sp);

    // --- the process, arguments and the compiler (natives_system.cpp) -----------------
    // time(): seconds since 1970 (long); timer(): processor time in milliseconds.
    static bool Vyn_time(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_timer(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_rand(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_srand(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // ctime(t): the local time text; localtime(t): its nine calendar fields.
    static bool Vyn_ctime(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_localtime(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The host's command line, and the part after a "#" marker.
    static bool Vyn_getargs(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_getusrargs(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // The arguments of the script function that calls them.
    static bool Vyn_argcnt(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_arg(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_argv(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // call(function [, arguments]): calls a function value or an object's "OP_CALL".
    static bool Vyn_call(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // getenv([name]), setenv(name, value): the process environment.
    static bool Vyn_getenv(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_setenv(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // errno([value]), nerr(), strerror([code]): error numbers and their texts.
    static bool Vyn_errno(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_nerr(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    static bool Vyn_strerror(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // setlocale(category, locale): the process locale; scripts keep the "C" numbers.
    static bool Vyn_setlocale(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // system(command): runs it with the shell and answers its exit status.
    static bool Vyn_system(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // compile(source [, name [, debugInfo]]): 1 or 0.
    static bool Vyn_compile(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // compilefn(body [, args [, resultType [, class [, name [, debugInfo]]]]]).
    static bool Vyn_compilefn(VynVirtualMachine* vm, int nargs, ValPtr& sp);
    // litexpr(text [, name]): the value of a literal expression.
    static bool Vyn_litexpr(VynVirtualMachine* vm, int nargs, ValPtr& sp);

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
    // The body of the number casts: the argument converted to type, typeName being
    // the context of a failure and the name of an object's conversion method.
    static bool numcast(VynVirtualMachine* vm, int nargs, ValPtr& sp, const VynChar* typeName,
                        VynValueType type);
    // strupr and strlwr.
    static bool Vyn_struplow(VynVirtualMachine* vm, int nargs, ValPtr& sp, bool upper);

    // The sub-registrations, in the order registerFunctions runs them among the
    // other groups of names.
    static void registerFiles(VynVirtualMachine* vm);
    static void registerSysVariables(VynVirtualMachine* vm);
    static void registerIOFunctions(VynVirtualMachine* vm);
    static void registerMathFunctions(VynVirtualMachine* vm);
    static void registerDictFunctions(VynVirtualMachine* vm);
};
