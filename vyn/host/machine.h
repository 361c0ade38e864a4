#pragma once

// The virtual machine
//
// A VynVirtualMachine is what a host creates to use the language. It owns the global
// tables (classes, global symbols, loaded native modules, predefined preprocessor
// symbols), the output printer, the current input source, the result of the last
// execution, the compile options and the debugger hooks. Compilers, interpreters and
// module readers are short-lived workers that operate on a machine and end before it.
//
// A new machine holds the standard contents, always registered in this order: the
// runtime library with its system variables, the class "RegEx", then the C structure
// classes. Resetting the tables repeats the same three steps.

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "vyn/core/class.h"
#include "vyn/core/config.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/runtime_link.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/host/input.h"
#include "vyn/host/printer.h"
#include "vyn/platform/winmsg.h"

class VynInterpreter;

// Debugger hooks, each called on the executing thread.
// The source line changed; true starts single-stepping.
using VynLineChangedProc = bool (*)(VynVirtualMachine* vm, const char* source, int32_t line);
// Polled before each instruction while break requests are enabled; true breaks.
using VynBreakRequestProc = bool (*)(VynVirtualMachine* vm);
// Called after each stepped instruction; true keeps stepping, false runs on.
using VynDbgWaitProc = bool (*)(VynVirtualMachine* vm);

class VYN_API VynVirtualMachine : public VynRuntimeLink {
  public:
    // A null printer makes the machine use a silent printer of its own.
    explicit VynVirtualMachine(IVynPrinter* printer = nullptr);
    ~VynVirtualMachine() override;

    VynVirtualMachine(const VynVirtualMachine&) = delete;
    VynVirtualMachine& operator=(const VynVirtualMachine&) = delete;

    // --- tables ---------------------------------------------------------------------
    // Class name to class (kind VST_CLASS).
    VynDictionary& classes() { return _classes; }
    // Global functions (VST_FUNCTION) and global variables (VST_VARIABLE).
    VynDictionary& symbols() { return _symbols; }
    // Loaded native modules: path to the module handle.
    VynDictionary& modules() { return _modules; }
    // Predefined preprocessor symbols: name to a string, or null for a bare symbol.
    VynDictionary& predefines() { return _predefines; }

    // --- state ----------------------------------------------------------------------
    IVynPrinter& printer() { return *_printer; }
    // The interpreter of the execution in progress; null between executions.
    VynInterpreter* interpreter() const { return _interpreter; }
    // The value left by the last execution.
    const VynValue& getResult() const { return _result; }
    // Arguments the host hands to scripts; the host may write both.
    int& cmdargc() { return _cmdargc; }
    VynChar**& cmdargv() { return _cmdargv; }

    IVynInput* getCurrentInput() const { return _currentInput; }
    // Installs in (null: standard input again) and returns the previous input. The
    // machine never deletes an input the host set.
    IVynInput* setCurrentInput(IVynInput* in);

    int32_t getCurrentLine() const { return _currentLine; }
    const VynString& getCurrentSource() const { return _currentSource; }

    // The interpreter runs only the byte loop (no translated form): the reference the
    // translated form is checked against. Starts on when the environment variable
    // VYN_INTERPRETER is "reference".
    bool getReferenceInterpreter() const { return _referenceInterpreter; }
    void setReferenceInterpreter(bool on) { _referenceInterpreter = on; }

    // Compile options, copied by each compiler when it is created.
    bool getGenerateLineInfo() const { return _generateLineInfo; }
    void setGenerateLineInfo(bool on) { _generateLineInfo = on; }
    bool getGenerateLocalVarInfo() const { return _generateLocalVarInfo; }
    void setGenerateLocalVarInfo(bool on) { _generateLocalVarInfo = on; }

    // --- resource limits --------------------------------------------------------------
    // What one execution may use, read when it starts. Each limit stops a script with a
    // run-time error instead of letting it take the host down:
    //   maxDepth         nested calls ("stack overflow", catchable); 0 leaves only the
    //                    native stack guard
    //   maxInstructions  executed instructions ("instruction limit exceeded")
    //   timeout          wall-clock milliseconds ("time limit exceeded")
    //   maxMemory        bytes of script data (strings, buffers, vectors, dictionaries,
    //                    objects) allocated beyond what existed when the execution
    //                    began ("out of memory", catchable: freeing data makes room)
    // The instruction and time limits end the execution: no catch block runs after them.
    // 0 means no limit, the default for all but maxDepth.
    struct Limits {
        unsigned maxDepth = kVynDefaultMaxDepth;
        uint64_t maxInstructions = 0;
        uint64_t timeoutMs = 0;
        uint64_t maxMemory = 0;
    };
    const Limits& getLimits() const { return _limits; }
    void setLimits(const Limits& limits) { _limits = limits; }

    // --- the restricted profile ---------------------------------------------------------
    // For scripts the host does not trust: the library natives that reach outside the
    // process (opening files, the environment, commands, foreign libraries and calls,
    // raw memory, module files) are left out of the symbols, as if they had never been
    // registered, so a script naming one gets the ordinary "not defined" error and no
    // lookup by name finds it; #include, #use and #import read nothing from the file
    // system (an include the host serves through setIncludeProc still works). Turning
    // it on removes those natives now; reinit keeps them out. Turning it off registers
    // them again.
    void setRestricted(bool on);
    bool isRestricted() const { return _restricted; }
    // Serves the text of an #include by name (whatever the host keeps, in memory or
    // elsewhere): true with the source text, false to fall back to the file system
    // (which a restricted machine does not search). Null removes the hook.
    using IncludeProc = bool (*)(VynVirtualMachine* vm, const VynChar* name, VynString& text);
    void setIncludeProc(IncludeProc proc) { _includeProc = proc; }
    IncludeProc getIncludeProc() const { return _includeProc; }

    // --- predefined symbols ---------------------------------------------------------
    // Creates or reuses the symbol; its value becomes the text, or null for a null
    // value. Nothing happens for a null name.
    void addPredefinedSymbol(const VynChar* name, const VynChar* value);
    // False for a null name or one not defined.
    bool removePredefinedSymbol(const VynChar* name);

    // --- native registration ----------------------------------------------------------
    // Enters a global native function. Refused for a null or empty name, a null
    // function, or a name already defined (a definition is never replaced).
    bool registerNativeFunction(const VynChar* name, VynNativeFunction fn);
    // Enters a native class, naming it when it has no name and marking it native; the
    // table takes a count. Refused like registerNativeFunction.
    bool registerNativeClass(const VynChar* name, VynClass* cls);

    // --- type names -----------------------------------------------------------------
    // The value type a source-level type name stands for, or VVT_NULL. With
    // allowClasses a class of the classes table gives VVT_OBJECT, or, when cls is
    // given, VVT_STRONGOBJECT with *cls the class (*cls is null for other results).
    VynValueType findVTypeFromName(const VynString& name, bool allowClasses, VynClass** cls) const;
    // The source-level name of a value type ("int", "function", "Class"...), or null.
    static const VynChar* getTypeNameFromVType(VynValueType type);

    // --- compilation (defined with the compiler) ------------------------------------
    // Compiles a text (empty source name) or the file at path into the machine's
    // tables. A null printer means the machine's; showInfo names every function
    // compiled; debug lists every finished procedure on debugPrinter (null: the
    // machine's printer). True when no error occurred.
    bool compileText(const VynChar* text, bool showInfo = false, bool debug = false,
                     IVynPrinter* printer = nullptr, IVynPrinter* debugPrinter = nullptr);
    bool compileFile(const VynChar* path, bool showInfo = false, bool debug = false,
                     IVynPrinter* printer = nullptr, IVynPrinter* debugPrinter = nullptr);

    // --- execution (defined with the interpreter) ------------------------------------
    // Runs the global function name with argc string arguments on a fresh interpreter;
    // the stack top is kept as the result and a failure's error text is printed on
    // printer (null: the machine's). With trace the run is traced on debugPrinter.
    bool execute(const VynChar* name, int argc, const VynChar** argv, bool trace = false,
                 IVynPrinter* printer = nullptr, IVynPrinter* debugPrinter = nullptr);
    // The call stack of the error that ended the last execution, innermost first, one
    // line per frame ("  at NAME, "SOURCE" line N"); empty after a successful run.
    const VynString& getErrorTrace() const { return _errorTrace; }
    // Stops the running execution at its next instruction; nothing happens between
    // executions. Safe to call from any thread.
    void cancel();

    // Empties the tables (classes first), forgets the current source position, releases
    // the native modules and registers the standard contents again. Predefined symbols,
    // printer, input, options, hooks and the last result stay. Called while an
    // execution runs (from a native), it waits until that execution has ended: the
    // running code uses what the tables hold.
    void reinit();
    // Makes this machine's tables equal to other's, sharing classes, procedures, natives
    // and global variables. Predefined symbols are not copied. Nothing happens while an
    // execution runs, for the same reason.
    void cloneSymbols(const VynVirtualMachine& other);
    // Loads the shared library at path ("*" in it stands for "u") and calls its
    // RegisterNativeModule(VynVirtualMachine*); a library already loaded is not loaded
    // again. False when the library or its entry point is missing.
    bool loadNativeModule(const VynChar* path);

    // --- module files (defined with the module reader) ------------------------------
    // Write or read the compiled tables (native modules, classes, global symbols). The
    // stream forms leave the stream open; the path forms open the file ("wb", "rb"),
    // report a failed open on the machine's printer and close it again. False for a
    // null stream or path, and for a damaged file, of which whatever precedes the
    // damage stays loaded.
    // A printer given to the path forms takes their messages instead of the machine's.
    bool readModule(std::FILE* stream);
    bool readModule(const VynChar* path, IVynPrinter* printer = nullptr);
    bool writeModule(std::FILE* stream);
    bool writeModule(const VynChar* path, IVynPrinter* printer = nullptr);
    // Whether a module file may name native libraries to load (default: yes). A host
    // that loads module files it does not trust turns this off, so that reading one
    // never runs foreign code.
    bool getAllowNativeModules() const { return _allowNativeModules; }
    void setAllowNativeModules(bool on) { _allowNativeModules = on; }
    // Enters the runtime library's standard streams and system variables again (they
    // are not stored in module files); defined with the library.
    void registerSystemVariables();

    // --- calls into the running execution -------------------------------------------
    // Each answers false when no execution is running.
    bool invoke(VynValue& result, const VynChar* name, VynVector* args);
    bool invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                      VynVector* args) override;
    bool invokeStatic(VynValue& result, VynClass* cls, const VynChar* name, VynVector* args);

    // Runs the script destructor "dtor" of a dying object when an execution is running
    // and its class or a base has one; called by every object's destructor.
    void notifyObjDelete(VynObject* obj) override;

    // --- debugger hooks -------------------------------------------------------------
    // Each setter installs its hook (null removes it) and returns the previous one.
    VynLineChangedProc setLineChangedProc(VynLineChangedProc proc);
    VynBreakRequestProc setBreakRequestProc(VynBreakRequestProc proc);
    VynDbgWaitProc setDbgWaitProc(VynDbgWaitProc proc);
    void setDbgWindow(VynHWND window);
    VynLineChangedProc getLineChangedProc() const { return _lineChangedProc; }
    VynBreakRequestProc getBreakRequestProc() const { return _breakRequestProc; }
    VynDbgWaitProc getDbgWaitProc() const { return _dbgWaitProc; }
    VynHWND getDbgWindow() const { return _dbgWindow; }
    // The hooks as the interpreter calls them: a new source line (recorded for error
    // messages; true starts stepping, otherwise the stepping state stays), the poll for
    // a break (true starts stepping) and the wait after a stepped instruction (true
    // keeps stepping). A callback takes precedence over the debug window.
    bool notifySourceLineChanged(const VynChar* source, int32_t line);
    // The same for a source name held in a string: the machine keeps a count on the
    // string whose text it copied, so that the next line of the same name can be
    // recorded by identity (recordSourceLine).
    bool notifySourceLineChanged(VynString* name, int32_t line);
    // The cheap form of a line change: records line when no hook listens, interp runs
    // the execution, and name is a string the current source was copied from; false,
    // with nothing done, otherwise (notifySourceLineChanged then decides).
    bool recordSourceLine(VynString* name, int32_t line, const VynInterpreter* interp) {
        if (name == nullptr || _lineChangedProc != nullptr || _dbgWindow != nullptr ||
            interp != _interpreter ||
            (name != _currentSourceName && name != _otherSourceName && !_adoptSourceName(name)))
            return false;
        recordQuietLine(line);
        return true;
    }
    // The names a line of interp's is recorded against by identity alone (with
    // recordQuietLine) while no hook listens and interp runs the execution: the strings
    // the current source's text is known to be held in (either may be null); both null
    // otherwise. Only a hook, a nested execution or a line of another name changes them.
    struct QuietLineSources {
        const VynString* name;
        const VynString* other;
    };
    [[gnu::always_inline]] QuietLineSources quietLineSources(const VynInterpreter* interp) const {
        if (_lineChangedProc != nullptr || _dbgWindow != nullptr || interp != _interpreter)
            return {nullptr, nullptr};
        return {_currentSourceName, _otherSourceName};
    }
    // recordSourceLine of a name quietLineSources gave, while they hold.
    void recordQuietLine(int32_t line) {
        _currentLine = line;
        _inDbg = false;
    }
    bool breakRequest() const;
    bool dbgWait() const;
    // True while a debugger hook runs.
    bool isInDbg() const { return _inDbg; }
    void setInDbg(bool on) { _inDbg = on; }

    // Identifiers of the messages sent to the debug window.
    static VynUINT getBreakRequestMsg();
    static VynUINT getDbgWaitMsg();
    static VynUINT getLineChangedMsg();

    // --- the link seen by classes and objects ---------------------------------------
    VynVirtualMachine* machine() override { return this; }
    const VynChar* typeNameFromVType(VynValueType type) const override {
        return getTypeNameFromVType(type);
    }

  private:
    // The standard contents, in their fixed order.
    void _clearClasses();
    void _registerStandardContents();
    void _registerRuntimeLibrary();
    // Removes the library natives the restricted profile leaves out.
    void _withholdRestricted();
    void _registerRegExClass();
    void _registerCStructClasses();
    // The library's process-wide state counts the machines that can hold its values.
    void _libraryMachineStarted();
    void _libraryMachineEnded();
    // Releases every loaded native module and empties the modules table.
    void _releaseModules();
    // Sends name with no arguments to a dying object through the running interpreter.
    void _sendToDyingObject(VynObject* obj, const VynChar* name);
    // Forgets both source names (giving up their counts).
    void _forgetSourceName();
    // Keeps name as _currentSourceName when its text is the current source (each
    // procedure holds a string of its own), the current one as the other and the other
    // given up; false, nothing changed, otherwise.
    bool _adoptSourceName(VynString* name);

    bool _generateLineInfo = false;
    bool _generateLocalVarInfo = false;
    bool _allowNativeModules = true;
    VynDictionary _classes;
    VynDictionary _symbols;
    VynDictionary _modules;
    VynDictionary _predefines;
    IVynPrinter* _printer;
    VynInterpreter* _interpreter = nullptr;
    Limits _limits;
    bool _restricted = false;
    IncludeProc _includeProc = nullptr;
    // reinit was called during an execution and runs once it ends.
    bool _reinitPending = false;
    bool _ownsPrinter;
    VynValue _result;
    VynString _errorTrace;
    int _cmdargc = 0;
    VynChar** _cmdargv = nullptr;
    VynDbgWaitProc _dbgWaitProc = nullptr;
    VynBreakRequestProc _breakRequestProc = nullptr;
    VynLineChangedProc _lineChangedProc = nullptr;
    VynHWND _dbgWindow = nullptr;
    VynFileStreamInput _stdinInput;
    IVynInput* _currentInput;
    VynString _currentSource;
    // The string _currentSource was last copied from, counted; null when unknown. The
    // other is the one before, of the same text (a line of another procedure of the
    // same source), counted, or null.
    VynString* _currentSourceName = nullptr;
    VynString* _otherSourceName = nullptr;
    int32_t _currentLine = -1;
    bool _referenceInterpreter = false;
    mutable bool _inDbg = false;
    // Guards the interpreter pointer against a cancel from another thread.
    mutable std::mutex _interpreterLock;
};
