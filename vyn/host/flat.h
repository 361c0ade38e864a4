#pragma once

/* The flat interface: plain exported functions for hosts that cannot use classes.
 *
 * Every function takes the machine (or printer, input or canvas) as an opaque pointer
 * and forwards to the class interface. Functions ending in W take UTF-16 text
 * (VynChar), those ending in A UTF-8 text (char); an A function converts its text
 * arguments before forwarding and its text results after, and such a result stays valid
 * only until the next narrow conversion anywhere in the library.
 *
 * Conventions: a null machine, printer, input or canvas makes a function do nothing and
 * return 0 (or null), unless another value is named. Booleans are int (0 or 1). A null
 * text argument counts as the empty text. Nothing is thrown; none prints by itself.
 * Objects made here belong to the host until released with the matching function; a
 * printer or input must outlive every machine that uses it, and releasing a machine
 * releases none of them.
 *
 * This header is C11 and C++ alike and includes only the C library. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class VynVirtualMachine;
class IVynPrinter;
class IVynInput;
class VynConsoleCanvas;
struct VynHostWindow;
typedef char16_t VynChar;
extern "C" {
#else
#include <stdbool.h>
#include <uchar.h>
typedef struct VynVirtualMachine VynVirtualMachine;
typedef struct IVynPrinter IVynPrinter;
typedef struct IVynInput IVynInput;
typedef struct VynConsoleCanvas VynConsoleCanvas;
typedef char16_t VynChar;
#endif

#if defined(VYN_BUILDING_LIBRARY)
#define VYN_FLAT_API __attribute__((visibility("default")))
#else
#define VYN_FLAT_API
#endif
/* Nothing is thrown across this interface. */
#ifdef __cplusplus
#define VYN_FLAT_NOTHROW noexcept
#else
#define VYN_FLAT_NOTHROW
#endif

/* An opaque window handle of the host (see Vyn_CreateHostWindow). */
typedef struct VynHostWindow* VynHWND;
typedef uint32_t VynUINT;
typedef uintptr_t VynWPARAM;
typedef intptr_t VynLPARAM;
typedef intptr_t VynLRESULT;
typedef VynLRESULT (*VynWindowProc)(VynHWND window, VynUINT msg, VynWPARAM wParam, VynLPARAM lParam,
                                    void* user);

/* Host callbacks. A printer callback receives each output as zero-terminated UTF-8,
 * valid during the call only. An input's character callback answers one character, its
 * string callback a line as UTF-8 (null: an empty line). */
typedef void (*VynPrinterCallback)(const char* text);
typedef int (*VynInputCharCallback)(void);
typedef const char* (*VynInputStringCallback)(void);
/* Debugger hooks, called on the executing thread: a new source line (true starts
 * single-stepping), the poll for a break (true breaks), the wait after a stepped
 * instruction (true keeps stepping). */
typedef bool (*VynLineChangedProc)(VynVirtualMachine* vm, const char* source, int32_t line);
typedef bool (*VynBreakRequestProc)(VynVirtualMachine* vm);
typedef bool (*VynDbgWaitProc)(VynVirtualMachine* vm);

/* --- machine lifetime and compilation ---------------------------------------------- */

/* A new machine printing on printer (null: a silent printer of its own). */
VYN_FLAT_API VynVirtualMachine* Vyn_CreateVM(IVynPrinter* printer) VYN_FLAT_NOTHROW;
/* Destroys the machine; 1. */
VYN_FLAT_API int Vyn_ReleaseVM(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* Empties the tables and registers the standard contents again; 1. */
VYN_FLAT_API int Vyn_Reinit(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* 1 when the text compiled without error. Null printers mean the machine's. */
VYN_FLAT_API int Vyn_CompileTextW(VynVirtualMachine* vm, const VynChar* text, int showInfo,
                                  int debug, IVynPrinter* printer,
                                  IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_CompileTextA(VynVirtualMachine* vm, const char* text, int showInfo, int debug,
                                  IVynPrinter* printer, IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_CompileFileW(VynVirtualMachine* vm, const VynChar* path, int showInfo,
                                  int debug, IVynPrinter* printer,
                                  IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_CompileFileA(VynVirtualMachine* vm, const char* path, int showInfo, int debug,
                                  IVynPrinter* printer, IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
/* Runs the global function name with argc string arguments (copied first and never
 * written, so any array of texts will do; a null one is an empty string; argc 0 or less
 * passes none); 1 on success. */
VYN_FLAT_API int Vyn_ExecuteW(VynVirtualMachine* vm, const VynChar* name, int argc,
                              const VynChar* const* argv, int trace, IVynPrinter* printer,
                              IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_ExecuteA(VynVirtualMachine* vm, const char* name, int argc,
                              const char* const* argv, int trace, IVynPrinter* printer,
                              IVynPrinter* debugPrinter) VYN_FLAT_NOTHROW;
/* The int conversion of the last execution's result; -2147483648 for a null machine. */
VYN_FLAT_API int Vyn_GetIntResult(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* Module files: 1 on success. */
VYN_FLAT_API int Vyn_ReadModuleW(VynVirtualMachine* vm, const VynChar* path) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_ReadModuleA(VynVirtualMachine* vm, const char* path) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_WriteModuleW(VynVirtualMachine* vm, const VynChar* path) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_WriteModuleA(VynVirtualMachine* vm, const char* path) VYN_FLAT_NOTHROW;
/* Stops the running execution at its next instruction; callable from any thread. No
 * meaningful result (0). */
VYN_FLAT_API int Vyn_Cancel(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;

/* --- options and predefined symbols ------------------------------------------------ */

VYN_FLAT_API int Vyn_SetGenerateLineInfo(VynVirtualMachine* vm, int on) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_SetGenerateLocalVarInfo(VynVirtualMachine* vm, int on) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_GetGenerateLineInfo(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_GetGenerateLocalVarInfo(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* A null value defines the symbol without a value; 1. */
VYN_FLAT_API int Vyn_AddPredefinedSymbolW(VynVirtualMachine* vm, const VynChar* name,
                                          const VynChar* value) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_AddPredefinedSymbolA(VynVirtualMachine* vm, const char* name,
                                          const char* value) VYN_FLAT_NOTHROW;
/* 1 when the symbol was removed. */
VYN_FLAT_API int Vyn_RemovePredefinedSymbolW(VynVirtualMachine* vm,
                                             const VynChar* name) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_RemovePredefinedSymbolA(VynVirtualMachine* vm,
                                             const char* name) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_ClearPredefinedSymbols(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;

/* --- source position --------------------------------------------------------------- */

/* The current line; -1 for a null machine. */
VYN_FLAT_API int Vyn_GetCurrentLine(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* The current source name, an empty text when there is none. */
VYN_FLAT_API const VynChar* Vyn_GetCurrentSourceW(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
VYN_FLAT_API const char* Vyn_GetCurrentSourceA(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
/* The call stack of the error that ended the last execution, innermost first, one line
 * per frame ("  at NAME, \"SOURCE\" line N"); an empty text after a successful run, null
 * for a null machine. The narrow text lives until the next narrow conversion. */
VYN_FLAT_API const VynChar* Vyn_GetErrorTraceW(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;
VYN_FLAT_API const char* Vyn_GetErrorTraceA(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;

/* --- printers and inputs ----------------------------------------------------------- */

/* A printer on the process's standard output (which it does not own). */
VYN_FLAT_API IVynPrinter* Vyn_CreateConsolePrinter(void) VYN_FLAT_NOTHROW;
/* Null for a null callback. */
VYN_FLAT_API IVynPrinter* Vyn_CreateCallbackPrinter(VynPrinterCallback callback) VYN_FLAT_NOTHROW;
VYN_FLAT_API IVynPrinter* Vyn_CreateWinMsgPrinter(VynHWND window) VYN_FLAT_NOTHROW;
/* Deletes the printer; 1. */
VYN_FLAT_API int Vyn_ReleasePrinter(IVynPrinter* printer) VYN_FLAT_NOTHROW;
/* The identifier of "VynPrintStringMsg". */
VYN_FLAT_API VynUINT Vyn_GetPrintStringMsg(void) VYN_FLAT_NOTHROW;
VYN_FLAT_API IVynInput* Vyn_CreateCallbackInput(VynInputCharCallback getChar,
                                                VynInputStringCallback getString) VYN_FLAT_NOTHROW;
VYN_FLAT_API IVynInput* Vyn_CreateWinMsgInput(VynHWND window) VYN_FLAT_NOTHROW;
/* Deletes the input; 1. */
VYN_FLAT_API int Vyn_ReleaseInput(IVynInput* input) VYN_FLAT_NOTHROW;
/* Deposit a character (narrow: zero-extended) or a text in an input made by
 * Vyn_CreateWinMsgInput; 1, or 0 for an input of another kind. */
VYN_FLAT_API int Vyn_SetWinInputCharW(IVynInput* input, VynChar ch) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_SetWinInputCharA(IVynInput* input, char ch) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_SetWinInputStringW(IVynInput* input, const VynChar* text) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_SetWinInputStringA(IVynInput* input, const char* text) VYN_FLAT_NOTHROW;
/* The identifiers of "VynCharInputMsg" and "VynStringInputMsg". */
VYN_FLAT_API VynUINT Vyn_GetCharInputMsg(void) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynUINT Vyn_GetStringInputMsg(void) VYN_FLAT_NOTHROW;
/* Installs input (null: standard input again); the previous input. */
VYN_FLAT_API IVynInput* Vyn_SetCurrentInput(VynVirtualMachine* vm,
                                            IVynInput* input) VYN_FLAT_NOTHROW;
VYN_FLAT_API IVynInput* Vyn_GetCurrentInput(VynVirtualMachine* vm) VYN_FLAT_NOTHROW;

/* --- debug hooks ------------------------------------------------------------------- */

/* Each installs its hook (null removes it) and returns the previous one. Installing a
 * break-request procedure or a debug window during an execution enables its break
 * requests exactly when it is not null. */
VYN_FLAT_API VynLineChangedProc Vyn_SetLineChangedProc(VynVirtualMachine* vm,
                                                       VynLineChangedProc proc) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynBreakRequestProc Vyn_SetBreakRequestProc(VynVirtualMachine* vm,
                                                         VynBreakRequestProc proc) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynDbgWaitProc Vyn_SetDbgWaitProc(VynVirtualMachine* vm,
                                               VynDbgWaitProc proc) VYN_FLAT_NOTHROW;
/* No meaningful result (0). */
VYN_FLAT_API int Vyn_SetDbgWindow(VynVirtualMachine* vm, VynHWND window) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynUINT Vyn_GetLineChangedMsg(void) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynUINT Vyn_GetDbgWaitMsg(void) VYN_FLAT_NOTHROW;
VYN_FLAT_API VynUINT Vyn_GetBreakRequestMsg(void) VYN_FLAT_NOTHROW;

/* --- environment ------------------------------------------------------------------- */

/* Puts name=value into the process environment; an empty (or null) value removes the
 * variable. 1 on success. */
VYN_FLAT_API int Vyn_SetEnvW(const VynChar* name, const VynChar* value) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_SetEnvA(const char* name, const char* value) VYN_FLAT_NOTHROW;
/* The variable's value (an empty text when it is not set), in a buffer of the library
 * valid until the next Vyn_GetEnvW (narrow: the next narrow conversion). */
VYN_FLAT_API const VynChar* Vyn_GetEnvW(const VynChar* name) VYN_FLAT_NOTHROW;
VYN_FLAT_API const char* Vyn_GetEnvA(const char* name) VYN_FLAT_NOTHROW;

/* --- host windows ------------------------------------------------------------------ */

/* A window whose messages go to proc with user, for the window-message printer, input
 * and debug window; null for a null proc. */
VYN_FLAT_API VynHWND Vyn_CreateHostWindow(VynWindowProc proc, void* user) VYN_FLAT_NOTHROW;
/* 1 when the window was alive. */
VYN_FLAT_API int Vyn_DestroyHostWindow(VynHWND window) VYN_FLAT_NOTHROW;

/* --- the console canvas ------------------------------------------------------------ */

/* The process's canvas, where setpixel and line draw: black, width x height pixels.
 * Null when the size is not valid or the process has a canvas already. Colours are
 * 0x00BBGGRR. */
VYN_FLAT_API VynConsoleCanvas* Vyn_CreateConsoleCanvas(int width, int height) VYN_FLAT_NOTHROW;
/* 1 when the canvas was destroyed. */
VYN_FLAT_API int Vyn_DestroyConsoleCanvas(VynConsoleCanvas* canvas) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_GetConsoleCanvasWidth(VynConsoleCanvas* canvas) VYN_FLAT_NOTHROW;
VYN_FLAT_API int Vyn_GetConsoleCanvasHeight(VynConsoleCanvas* canvas) VYN_FLAT_NOTHROW;
/* The colour at (x, y); 0xFFFFFFFF outside the canvas or for a null canvas. */
VYN_FLAT_API uint32_t Vyn_GetConsoleCanvasPixel(VynConsoleCanvas* canvas, int x,
                                                int y) VYN_FLAT_NOTHROW;
/* Copies the pixels row by row from the top into out, at most count; how many. */
VYN_FLAT_API size_t Vyn_CopyConsoleCanvasPixels(VynConsoleCanvas* canvas, uint32_t* out,
                                                size_t count) VYN_FLAT_NOTHROW;

#ifdef __cplusplus
} /* extern "C" */
#endif
