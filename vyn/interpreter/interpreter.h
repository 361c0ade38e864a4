#pragma once

// The interpreter
//
// A VynInterpreter runs procedures (see bytecode.h) on one value stack. The machine
// makes one per top-level execution; natives reach it through the machine's
// interpreter(). A script-level call runs a fresh instance of a loop inside the native
// call of call(), except the calls the translated loop makes in cell frames (below);
// the nesting is bounded by the machine's depth limit and a guard on the native stack
// ("stack overflow", catchable like any run-time error).
//
// The stack works as an accumulator: the top slot (sp) holds the value being
// computed, loads overwrite it, PUSH opens a new one. A frame (VynProcInfo) describes
// one active call:
//
//     bp                the called function (or the object of a method send)
//     bp+1 .. bp+n      the arguments, defaults included (argument 0: the object)
//     fp = bp+n         the last argument
//     fp+1              temporary 0, the frame's exception slot
//     fp+2 ..           further temporaries
//     frameTop          the first expression slot, opened by the prologue's PUSH
//
// Failure flows as values: a handler that fails returns false after storing an error
// value (returnError); the loop then unwinds to the nearest TRY handler of the frame,
// or ends the call with failure so that the calling instruction fails in its own
// frame. No C++ exception leaves the interpreter.
//
// Three loops run a call: the observed one (tracing, stepping, break polling around
// every instruction), the byte loop, which tests only the cancel flag and runs every
// instruction through its handler (the reference), and the translated loop
// (translated_loop.cpp), which runs the procedure's cells and leaves to the handlers
// every case its inline forms decline. A call hands over between them at instruction
// boundaries: to the observed loop when a handler turns a hook on, back when the hooks
// are off, to the byte loop where no cell starts or the code changed. The machine's
// reference option runs the byte loop instead of the translated one. Frames live in
// call()'s native frame, or in a cell frame: a CALL cell of a script function (or a
// SEND cell of a known script method) whose translation is ready switches the same
// translated loop to the callee's cells and back at its end (enterCellFrame,
// leaveCellFrame), so a recursion takes no native frame per level; where the callee's
// cells stop for another loop, the rest of that call runs natively (finishCellFrame).
// Other script callees are called from the cell (callFromCell), or beyond a shallow
// nesting handed to the loop's caller (runCells), which makes the call and resumes.
//
// Where the handlers live:
//   interpreter.cpp   the byte and observed loops, frames, NOP, TRON, TROFF, TRSTEP,
//                     NEWLINE
//   calls.cpp         RETURN, CALL, SEND, NEW, DELETE, send, argument handling,
//                     the callbacks invoke*, createObject
//   exceptions.cpp    TRY, ENDTRY, THROW, ENDCATCH, returnError, badType, noMethod,
//                     processException
//   operators.cpp     BRT BRF BR NOT NEG ADD..GT INC DEC PINC PDEC PLUS BNOT,
//                     doCompare, doEquals, checkType
//   data_access.cpp   NIL PUSH LIT REF SET VREF VSET MREF MSET AREF ASET TREF TSET
//                     TSPACE DUP2 DUP POP MKREF SWITCH SREF SSET PREF PSET POPC UNREF
//                     STOS LDTOS, safeAssign
//   conversions.cpp   doNumCast, doStrCast, getStringFromValue

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/platform/types.h"

class IVynPrinter;
class VynBuffer;
class VynClass;
class VynDebugger;
class VynDictionary;
class VynDictionaryEntry;
class VynInterpreter;
class VynObject;
class VynTranslation;
struct VynMemberSite;
class VynVirtualMachine;

// One active TRY of a frame: where its catch code starts, the stack pointer to cut
// back to, and the depth of the saved-exception stack once the TRY saved the frame's
// exception slot there. Records of a frame form a stack, innermost first.
struct VynErrorHandler {
    unsigned offset;
    ValPtr sp;
    VynErrorHandler* next;
    unsigned savedDepth;
};

// The record of one active call.
class VynProcInfo {
  public:
    enum LocalVarType { kArgument = 0, kTemporary = 1, kStaticLocal = 2 };

    VynProcInfo(VynInterpreter& interp, VynVector* proc, int nargs, ValPtr bp, ValPtr fp,
                bool detached);
    // Removes the handler records and deletes the parent chain.
    ~VynProcInfo() {
        while (_ehStack != nullptr)
            (void)popErrorHandler();
        delete _parent;
    }

    VynProcInfo(const VynProcInfo&) = delete;
    VynProcInfo& operator=(const VynProcInfo&) = delete;

    VynInterpreter& interpreter() const { return _interp; }
    VynVector* getProc() const { return _proc; }
    ValPtr& bp() { return _bp; }
    ValPtr& fp() { return _fp; }
    int& frameTop() { return _frameTop; }
    VynValue& tosTmp() { return _tosTmp; }
    int getNargs() const { return _nargs; }
    // The frame's own latest line record (-1 before its first), kept for the call
    // stack of an error: the machine's current line is the innermost frame's only.
    int32_t getLine() const { return _line; }
    void noteLine(int32_t line) { _line = line; }
    // The depth of the saved-exception stack when the frame began.
    unsigned& savedBase() { return _savedBase; }
    // The calling frame; null when this frame is detached.
    VynProcInfo* getCaller() const { return _detached ? nullptr : _parent; }
    VynProcInfo* getParent() const { return _parent; }
    void setParent(VynProcInfo* p) { _parent = p; }

    // Element i of the procedure vector; unchecked (see procSize()).
    VynValue& operator[](unsigned i);
    const VynValue& operator[](unsigned i) const;
    // The number of elements of the procedure vector (0 without one).
    unsigned procSize() const;

    // Name lookups on the procedure.
    const VynChar* getName() const { return VynProcView(_proc).getName(); }
    // Inline (VynProcView's own, less the call): every send and property access asks.
    VynClass* getClass() const {
        return _proc != nullptr && _proc->size() > kVynProcClass ? (*_proc)[kVynProcClass].asClass()
                                                                 : nullptr;
    }
    const VynVector* getLocalVarInfo() const { return VynProcView(_proc).getLocalVarInfo(); }
    // The code bytes, or null.
    operator unsigned char*() const {
        return const_cast<unsigned char*>(VynProcView(_proc).getCode());
    }
    uint32_t codeSize() const { return VynProcView(_proc).getCodeSize(); }
    const VynChar* getLocalVarName(unsigned i, LocalVarType kind) const {
        return VynProcView(_proc).getLocalVarName(i, static_cast<VynProcView::LocalVarType>(kind));
    }
    const VynChar* getArgumentName(unsigned i) const { return getLocalVarName(i, kArgument); }
    const VynChar* getLocalVarName(unsigned i) const { return getLocalVarName(i, kTemporary); }
    const VynChar* getLocalStaticVarName(unsigned i) const {
        return getLocalVarName(i, kStaticLocal);
    }

    // The exception slot (temporary 0, fp+1); it exists once the prologue's TSPACE
    // has reserved it.
    bool hasExceptionSlot() const { return _frameTop > _fp.current() + 1; }
    VynValue& exceptionSlot() { return *ValPtr(_fp.getVector(), _fp.current() + 1); }

    // Handler records.
    void pushErrorHandler(unsigned offset, const ValPtr& sp, unsigned savedDepth);
    // False when there is none.
    bool popErrorHandler();
    VynErrorHandler* getEHStack() const { return _ehStack; }

  private:
    VynInterpreter& _interp;
    VynErrorHandler* _ehStack = nullptr;
    VynVector* _proc;
    ValPtr _bp;
    ValPtr _fp;
    int _nargs;
    int _frameTop;
    unsigned _savedBase = 0;
    VynValue _tosTmp;
    VynProcInfo* _parent = nullptr;
    int32_t _line = -1;
    bool _detached;
};

// The class stays inside the library; the members natives use (the native protocol:
// reporting errors, converting, calling back into scripts) are exported one by one, so
// a host's natives and native modules follow the same protocol as the library's own.
class VynInterpreter {
  public:
    // A handler of the dispatch table: (ip, operand) -> success. A handler may change
    // ip (jumps); RETURN's result is the procedure's result.
    using OpHandler = bool (VynInterpreter::*)(unsigned& ip, unsigned operand);
    static const std::array<OpHandler, kVynDispatchCount> opFuncTable;

    explicit VynInterpreter(VynVirtualMachine& vm);
    ~VynInterpreter();

    VynInterpreter(const VynInterpreter&) = delete;
    VynInterpreter& operator=(const VynInterpreter&) = delete;

    // --- running ----------------------------------------------------------------------
    // Runs the global function name with argc string arguments; the result is left at
    // the stack top. False for a null or unknown name, a symbol that is no function, or
    // a failed run (the error text then says why).
    [[nodiscard]] bool execute(const VynChar* name, int argc, const VynChar** argv);
    // Runs proc with the nargs values at the stack top as arguments; the result is left
    // in the slot below them (where the function was).
    [[nodiscard]] bool call(int nargs, VynVector* proc);
    // Empties the stack (one null slot, sp on it), the error text and the saved
    // exceptions, and clears the cancel flag.
    void reset();
    void setDebugger(VynDebugger* d);
    VynDebugger* getDebugger() const { return _debugger; }
    // Safe from any thread: every active call ends as if it had returned, at its next
    // instruction.
    void cancel() { _stop.fetch_or(kStopCancel, std::memory_order_relaxed); }
    // True after a cancel, and after a resource limit stopped the execution: natives
    // that loop for long test it to end early.
    bool isCancelled() const { return _stop.load(std::memory_order_relaxed) != 0; }
    // Ends the execution with the error message (a resource limit): every active call
    // ends at its next instruction and no catch block runs. Safe from any thread.
    void stopForLimit(const VynChar* message);
    bool getAllowBreakRequest() const { return _allowBreakRequest; }
    void setAllowBreakRequest(bool on) { _allowBreakRequest = on; }
    bool isTracing() const { return _tracing; }
    bool isStepping() const { return _stepping; }
    VynVirtualMachine& getVirtualMachine() const { return _vm; }
    const VynString& errors() const { return _errors; }
    // The call stack of the last error, innermost first, one line per frame
    // ("  at NAME, "SOURCE" line N"); empty when no error was reported.
    VynString formatErrorTrace() const;
    VynProcInfo* getProcInfo() const { return _procInfo; }
    // The value stack and its top; natives get sp as their argument.
    VynVector& stack() { return _stack; }
    // The vector sp is in: the value stack, or the scratch stack of a dying object's
    // destructor (which must not move the slot being released).
    VynVector& currentStack() const { return *_sp.getVector(); }
    ValPtr& sp() { return _sp; }
    // The class of the running procedure (null outside member functions): the caller
    // class of member lookups.
    VYN_API VynClass* callerClass() const;
    // The same inline, for the sends and property accesses of the loops.
    VynClass* frameClass() const { return _procInfo != nullptr ? _procInfo->getClass() : nullptr; }

    // --- calls (calls.cpp) --------------------------------------------------------------
    // Calls a method of the object at sp - nargs. With name null the designator (name
    // or function) is at sp - nargs + 1 and is replaced by the object; with a name the
    // slots above the object shift up to make room for it (nargs grows by one). method,
    // when given, is called instead of looking the name up.
    [[nodiscard]] VYN_API bool send(int nargs, const VynChar* name, const VynValue* method);
    // Callbacks from natives and the host; args may be null. result receives a copy of
    // the call's result on success.
    [[nodiscard]] VYN_API bool invoke(VynValue& result, const VynChar* name, VynVector* args);
    [[nodiscard]] VYN_API bool invokeFunc(VynValue& result, const VynValue& fn, VynVector* args);
    [[nodiscard]] VYN_API bool invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                                            VynVector* args);
    [[nodiscard]] VYN_API bool invokeStatic(VynValue& result, VynClass* cls, const VynChar* name,
                                            VynVector* args);
    [[nodiscard]] VYN_API bool createObject(VynValue& result, VynClass* cls, VynVector* args);
    [[nodiscard]] VYN_API bool createObject(VynValue& result, const VynString& className,
                                            VynVector* args);
    // The member name of v's object's class (with bases, access from the running
    // procedure's class) when it is a method, else null (also when v holds no object).
    VYN_API VynDictionaryEntry* findMethod(const VynValue& v, const VynChar* name) const;

    // --- errors (exceptions.cpp) --------------------------------------------------------
    // Each stores the error and returns false, so a failing operation can return it.
    [[nodiscard]] VYN_API bool returnError(const VynValue& error);
    // The text is "context: message" (just the message without context), followed by
    // the current source position when a line is known.
    [[nodiscard]] VYN_API bool returnError(const VynChar* message, const VynChar* context);
    [[nodiscard]] VYN_API bool badType(VynValueType actual, VynValueType expected);
    [[nodiscard]] VYN_API bool badType(const VynValue& actual, const VynValue& expected);
    [[nodiscard]] VYN_API bool noMethod(const VynChar* name);
    // True when v matches the type or category t; otherwise reports badType.
    [[nodiscard]] VYN_API bool checkType(const VynValue& v, VynValueType t);

    // --- conversions (conversions.cpp) --------------------------------------------------
    // v must be the stack top when it is an object (its conversion method is sent to it).
    [[nodiscard]] VYN_API bool doNumCast(VynValue& result, const VynValue& v, VynValueType t,
                                         const VynChar* name);
    [[nodiscard]] VYN_API bool doStrCast(VynValue& result, const VynValue& v);
    // The string of a string or of an object's "string"/"toString" method, or null; not
    // counted for the caller.
    VYN_API VynString* getStringFromValue(VynClass* callerClass, VynValue& v);
    VynString* getStringFromValueExtern(VynValue& v) { return getStringFromValue(nullptr, v); }

    // --- instruction handlers ---------------------------------------------------------
#define VYN_OPCODE(code, name, kind, trace)                                                        \
    [[nodiscard]] bool _OP_##name(unsigned& ip, unsigned operand);
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE

  private:
    friend class VynProcInfo;

    // --- frames and the loops (interpreter.cpp, translated_loop.cpp) ---------------------
    // execute within the machine's limits.
    [[nodiscard]] bool run(const VynChar* name, int argc, const VynChar** argv);
    // Where a loop leaves off, so that another one can take over the same call.
    struct LoopState {
        unsigned ip = 0;
        bool error = false;
        bool result = true;
        // The byte loop stopped at the start of a cell of the translation it was given.
        bool atCell = false;
        // The translated loop goes on after the call its CALL cell handed over, or
        // after an exception ended the cell frame of its call.
        bool resume = false;
    };
    // Tracing, stepping or break polling: the observed loop runs.
    bool observing() const {
        return _tracing || _stepping || _allowBreakRequest;
    }
    // Runs the current frame's code until the call ends (true) or observing() no longer
    // selects this loop (false). Only the observed loop traces, steps and polls. Given
    // a translation, the byte loop also stops (false, s.atCell) where one of its cells
    // starts.
    template <bool Observed>
    [[nodiscard]] bool runLoop(const VynBuffer& code, LoopState& s,
                               const VynTranslation* cells = nullptr);
    // The unobserved part of a call: the translated loop with the byte loop wherever
    // it cannot run; true when the call ended, false when observing() turned on.
    [[nodiscard]] bool runUnobserved(VynBuffer& code, LoopState& s);
    enum class TranslatedExit : uint8_t {
        Ended,   // the call ended (returned, failed or was cancelled)
        Observe, // observing() turned on: the observed loop goes on at s.ip
        Bridge,  // no cell at s.ip (or an unusual stack): the byte loop goes on there
        Stale,   // the code changed: the byte loop runs the rest of the call
        Call,    // a CALL cell hands over its call (_cellCall): runCells makes it
    };
    // A script call the translated loop makes without leaving itself: a CALL (or a
    // SEND of a known method) of a script procedure whose translation is ready switches
    // the loop to the callee's cells, and its end switches back to the caller's. The
    // record holds what callProc and callFromCell would hold in their native frames,
    // and where the caller goes on.
    struct CellFrame {
        alignas(VynProcInfo) unsigned char storage[sizeof(VynProcInfo)];
        LoopState state;
        VynBuffer* code;
        VynTranslation* tr; // counted while the call runs its cells (null after)
        // The counts callFromCell and callProc hold: the function, the procedure and
        // its code (null where nobody else counted the payload).
        VynRefObject* holdFunction;
        VynRefObject* holdProc;
        VynRefObject* holdCode;
        // The caller: its code, translation, loop state and calling cell.
        const VynBuffer* callerCode;
        const VynTranslation* callerTr;
        LoopState* callerState;
        const void* callerCell;
        int slot;          // where the result goes
        unsigned callCode; // CALL or SEND, as _lastOpCode after the call
        VynProcInfo& frame() { return *std::launder(reinterpret_cast<VynProcInfo*>(storage)); }
    };
    static constexpr unsigned kCellFrameChunk = 256;
    CellFrame& cellFrame(unsigned i) {
        return _cellFrameChunks[i / kCellFrameChunk][i % kCellFrameChunk];
    }
    // The call of proc (its nargs arguments at the top, the function at slot f) as a
    // cell frame, made current: every step of callFromCell and callProc up to the
    // loop. Null, with nothing changed, wherever callFromCell must make the call
    // (errors, conversions of arguments, a procedure without a ready translation,
    // hooks, the native stack's depth rule alone).
    CellFrame* enterCellFrame(int nargs, VynVector* proc, int f, unsigned code);
    // The end of the top cell frame, whose cells ended the call (state.result): the
    // steps of callProc and callFromCell after the loop. The call's result.
    [[nodiscard]] bool leaveCellFrame(CellFrame& cf);
    // The top cell frame left its cells with exit (Observe, Bridge, Stale): the rest
    // of the call runs in the other loops, then leaveCellFrame.
    [[nodiscard]] bool finishCellFrame(CellFrame& cf, TranslatedExit exit);
    // An exception left the top cell frame's cells: the frame goes as callProc's
    // frame goes when one passes it (its caller decides what follows).
    void unwindCellFrame(CellFrame& cf);
    // runTranslated with the calls its CALL cells hand over; never returns Call.
    [[nodiscard]] TranslatedExit runCells(const VynBuffer& code, const VynTranslation& tr,
                                          LoopState& s);
    // runUnobserved after the translated loop left with exit.
    [[nodiscard]] bool continueUnobserved(VynBuffer& code, LoopState& s, const VynTranslation& tr,
                                          TranslatedExit exit);
    // The body of call().
    [[nodiscard]] bool callProc(int nargs, VynVector* proc);
    // Runs cells from the one at s.ip, which must exist; the cell frames above base
    // are its own (it returns once they are gone). With cell frames above base at the
    // start, it goes on in the top one, after an exception unwound the frame above.
    [[nodiscard]] TranslatedExit runTranslated(const VynBuffer& code, const VynTranslation& tr,
                                               LoopState& s, unsigned base);
    // Runs a decoded instruction through the handler table; false when the call ends.
    [[nodiscard]] bool dispatch(uint8_t op, unsigned& ip, uint32_t operand, LoopState& s);
    // The frame lives in call()'s native frame: no heap work per call.
    void enterProc(VynProcInfo& frame);
    void leaveProc();
    // False (with "stack overflow") when the native stack is nearly used up or the
    // nesting reaches the machine's depth limit.
    [[nodiscard]] bool checkStackDepth();
    // The same test without the report.
    [[nodiscard]] bool depthAllowsCall() const;
    // The budget is used up: stops the execution.
    void budgetSpent();
    // After a loop stopped: reports a resource limit once; false for a limit, true for
    // a cancel (the call ends as if it had returned).
    [[nodiscard]] bool stoppedResult();
    // Reports an allocation the memory cap refused ("out of memory").
    [[nodiscard]] bool outOfMemory();
    // TRON, TROFF, TRSTEP, NEWLINE; other codes above the table do nothing.
    [[nodiscard]] bool pseudoInstruction(unsigned code, unsigned& ip, unsigned operand);
    // Calls a native with the stack guard; its result slot handling is the caller's.
    [[nodiscard]] bool callNative(VynNativeFunction fn, int nargs);
    // Decodes the instruction at ip and advances ip; false when it does not lie wholly
    // inside the code.
    [[nodiscard]] bool fetch(const VynBuffer& code, unsigned& ip, uint8_t& op,
                             uint32_t& operand) const;
    // Tracing and stepping before an instruction: the trace line, then the host's wait.
    void observe(unsigned ip, const unsigned char* code);
    // The tracer's side of the loop, kept apart so the loop reads without it.
    void traceStep(unsigned ip, const unsigned char* code);
    void tellDebuggerFrame();

    // --- calls (calls.cpp) --------------------------------------------------------------
    [[nodiscard]] bool handleCallArguments(int& nargs, int declared, ValPtr& argp,
                                           VynVector* description);
    // The arguments need nothing but the typed mark: every declared parameter has an
    // argument, untyped or already of the declared type (the mark is set on those).
    // False, with the marks set so far, when handleCallArguments must decide.
    [[nodiscard]] bool markPlainArguments(int nargs, const VynVector& description);
    // CALL of the script function proc at slot f of the stack, from the translated
    // loop: the handler's steps and dispatch's checks; false for an error.
    [[nodiscard]] bool callFromCell(int nargs, VynVector* proc, int f);
    // Leaves the result of a call in slot f: f receives the top when sp is above it,
    // the values above f are released and sp = f. False when sp was below f.
    [[nodiscard]] bool collapseTo(int f);
    // Releases every value above slot f.
    void cutStack(int f);
    // The bodies of collapseTo and cutStack, inlined where a cell's call returns.
    [[nodiscard]] bool collapseBody(int f);
    void cutStackBody(int f);
    // The method lookup of send with its "BC_"/"DC_" prefixes; null when not found. A
    // site, when given, answers first and remembers a plain name's lookup.
    const VynValue* lookupMethod(VynClass* cls, const VynString& name,
                                 VynMemberSite* site = nullptr);
    // send with the lookup memory of the SEND cell that runs it (null: none).
    [[nodiscard]] bool sendFrom(int nargs, const VynChar* name, const VynValue* method,
                                VynMemberSite* site);
    // SEND nargs from the translated loop where the site knows the method and it is a
    // script procedure: the designator slot takes the object as the handler makes it,
    // and the procedure is returned for the loop to call as a CALL cell does (the
    // result collapses into the object's slot alike). Null, with nothing changed,
    // wherever the handler must run.
    VynVector* prepareSend(VynMemberSite& site, int nargs);
    // LIT n; NEW: top becomes a new object of the class literal n, where nothing but
    // the object is made (a script class without native notification, no memory cap
    // whose refusal the handler reports); false, with nothing changed, otherwise.
    [[nodiscard]] bool newObjectFromLiteral(VynValue& top, uint32_t n);

    // --- exceptions (exceptions.cpp) ----------------------------------------------------
    [[nodiscard]] bool processException(unsigned& ip, bool& error);
    // processException for a loop that keeps the instruction budget in a register:
    // unwinding releases values whose destructors run script code, which counts too.
    [[nodiscard]] bool processException(unsigned& ip, bool& error, uint64_t& ticks) {
        _ticks = ticks;
        const bool handled = processException(ip, error);
        ticks = _ticks;
        return handled;
    }
    // Moves the last saved exception back into the frame's slot (null when none).
    void restoreSavedException(VynValue& slot);
    // Drops the saved exceptions above depth.
    void cutSavedExceptions(unsigned depth);

    // --- operators, data access and conversions (owned by the operators engineer) ---
    [[nodiscard]] bool doCompare(VynClass* callerClass);
    [[nodiscard]] bool doEquals(VynClass* callerClass);
    // A typed store, reported with badType when refused.
    [[nodiscard]] bool safeAssign(VynValue& target, const VynValue& source);
    // Operator bodies shared by several instructions (operators.cpp).
    [[nodiscard]] bool binaryOperator(VynOpCode op);
    [[nodiscard]] bool concatenate();
    [[nodiscard]] bool appendInPlace(unsigned next);
    bool storesBackNext(unsigned next, const VynValue& l, const VynValue& r);
    [[nodiscard]] bool shiftOperator(VynOpCode op);
    [[nodiscard]] bool stepOperator(VynOpCode op);
    [[nodiscard]] bool orderOperator(VynOpCode relation);
    [[nodiscard]] bool sendOrderMethod(const VynChar* name, bool objectOnTop, bool negate);
    // Subscripts and properties (data_access.cpp).
    [[nodiscard]] bool subscriptLoad();
    [[nodiscard]] bool subscriptStore();
    [[nodiscard]] bool propertyAccess(bool store);
    // LIT of a name followed by PREF, without cloning the name where PREF only reads it
    // (a data member, a dictionary key); false, with nothing changed, otherwise.
    [[nodiscard]] bool propertyLoadFromLiteral(uint32_t n, VynMemberSite* site);
    // The data member a property name designates in obj's class, found with the lookup
    // memory of a cell when one is given; null when it is no data member.
    VynValue* dataMemberByName(VynObject* obj, const VynString& name, VynMemberSite* site);
    // PREF and PSET of a data member by name for the translated loop, with a site's
    // lookup memory; false, with nothing changed, wherever the handler must decide
    // (dictionaries, operator methods, conversions, a value that dies).
    [[nodiscard]] bool propertyLoadQuiet(VynMemberSite& site);
    // LIT n of a string only a later SEND or PSET reads: the literal itself, shared;
    // false, with nothing changed, where the LIT handler must run.
    [[nodiscard]] bool loadNameLiteral(VynValue& top, uint32_t n);
    [[nodiscard]] bool propertyStoreQuiet(VynMemberSite& site);
    // The current object's member data; null after reporting why there is none.
    VynVector* currentMemberData();
    // Calls a conversion method on receiver (the stack top) and copies its result
    // (conversions.cpp).
    [[nodiscard]] bool callConversion(VynValue& result, const VynValue& receiver,
                                      const VynValue& method);
    const VynValue* findStringMethod(VynClass* callerClass, VynObject* obj,
                                     bool skipNonMethod) const;
    // --- end of the operators engineer's block ---

    // Fields, in the order of the machine's model.
    VynVector _stack;
    ValPtr _sp;
    VynVector _savedExceptions;
    VynDictionary& _classes;
    VynDictionary& _symbols;
    IVynPrinter& _printer;
    VynVirtualMachine& _vm;
    VynString _errors;
    // The frames active when the last error was reported: a counted reference to each
    // procedure and the line it was at. Filled only when an error happens.
    struct TraceRecord {
        VynValue proc;
        int32_t line;
    };
    std::vector<TraceRecord> _errorTrace;
    bool _errorTraceTruncated = false;
    void captureErrorTrace();
    VynProcInfo* _procInfo = nullptr;
    VynDebugger* _debugger = nullptr;
    unsigned _lastOpCode = 0;
    // The lookup memory the translated loop hands to the SEND it runs next.
    VynMemberSite* _sendSite = nullptr;
    bool _tracing = false;
    bool _stepping = false;
    bool _allowBreakRequest = false;
    // An error is being turned into its text (returnError).
    bool _wordingError = false;
    // Why the execution stops: kStopCancel, kStopLimit (with _limitMessage), or 0.
    static constexpr uint8_t kStopCancel = 1;
    static constexpr uint8_t kStopLimit = 2;
    std::atomic<uint8_t> _stop{0};
    std::atomic<const VynChar*> _limitMessage{nullptr};
    bool _limitReported = false;
    // Instructions the budget still allows (the most there is without a budget), and
    // the nesting allowed (0: the native stack guard alone).
    uint64_t _ticks = UINT64_MAX;
    unsigned _maxDepth = 0;
    // The native stack guard: calls fail below this address (0: no bound known, the
    // depth limit alone applies).
    uintptr_t _stackLimit = 0;
    unsigned _depth = 0;
    // The call a CALL cell hands over (TranslatedExit::Call): the script function, its
    // argument count and its slot; kept here rather than in every level's LoopState.
    struct CellCall {
        VynVector* callee = nullptr;
        int nargs = 0;
        int slot = 0;
        unsigned code = static_cast<unsigned>(VynOpCode::CALL);
    };
    CellCall _cellCall;
    // The cell frames (CellFrame) in chunks that never move, and how many are in use.
    std::vector<std::unique_ptr<CellFrame[]>> _cellFrameChunks;
    unsigned _cellFrames = 0;
};
