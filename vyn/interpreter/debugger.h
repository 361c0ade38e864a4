#pragma once

// The tracer and procedure lister
//
// A VynDebugger writes human-readable traces to a printer. Attached to an interpreter
// (VynInterpreter::setDebugger) it prints one line per executed instruction while
// tracing or single-stepping is on, with the values the instruction is about to work
// on, and announces every change of the current procedure. Attached to a compiler it
// lists each procedure right after it has been compiled, one instruction per line
// with decoded operands and names.
//
// A trace line:    "0012: 08       ADD SP:0005 SP[-1]:INT 2 SP[0]:INT 3 "
// A listing:       "::main (14 bytes)"
//                  "0000: 28    TSPACE 1 "
//                  "0005: 05      PUSH "
//                  "0006: 1b       LIT lit[5] INT 7 "
//
// Host debuggers derive from it: the listing, the trace line and the mnemonics are
// virtual. Neither the lister nor the tracer trusts the procedure it is shown: a
// truncated instruction, an operand naming a literal, argument, temporary or member that
// does not exist, or a procedure vector of the wrong shape is printed as such instead of
// being read. The tracer reads code within the current frame's code buffer; code of a
// frame it does not know is the caller's to vouch for.

#include <cstdint>
#include <string>

#include "vyn/bytecode/bytecode.h"
#include "vyn/bytecode/procedure_lister.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/platform/types.h"

class IVynPrinter;
class VynInterpreter;
class VynProcInfo;
class VynVirtualMachine;

class VynDebugger : public IVynProcedureLister {
  public:
    // A null printer means the machine's printer.
    explicit VynDebugger(VynVirtualMachine& vm, IVynPrinter* printer = nullptr);
    // Leaves an interpreter that still points at this tracer, so that it cannot call a
    // dead one.
    virtual ~VynDebugger();

    VynDebugger(const VynDebugger&) = delete;
    VynDebugger& operator=(const VynDebugger&) = delete;

    // Lists a procedure vector: a header with class, name and code size, then one line
    // per instruction. Nothing for a null procedure, one of fewer than three elements or
    // one without a code buffer.
    void decodeProcedure(VynVector* proc) override;
    // Prints the trace line of the instruction at ip, before it executes. The code's
    // size is taken from the current frame when code is that frame's code.
    virtual void traceInstruction(ValPtr sp, ValPtr bp, ValPtr fp, const unsigned char* code,
                                  unsigned ip);
    // The mnemonic, "<unknown>" for a code without one.
    virtual const VynChar* getOpCodeName(VynOpCode op) const;

    // --- attachment -------------------------------------------------------------------
    // Attaches this tracer to interp (through interp.setDebugger, which stores the
    // interpreter here and hands the trace-on-start flag to it).
    void attach(VynInterpreter& interp);
    // Detaches from the interpreter this tracer is attached to, if any.
    void detach();
    // Stores the interpreter; called by VynInterpreter::setDebugger.
    void setInterpreter(VynInterpreter* interp) { _interpreter = interp; }
    VynInterpreter* getInterpreter() const { return _interpreter; }
    // Stores the frame and, for a non-null one, announces it:
    // "-->current proc Class::name, 2 arguments".
    void setCurrentProc(VynProcInfo* frame);
    VynProcInfo* getCurrentProc() const { return _currentProc; }

    // The interpreter's tracing flag takes this value when the tracer is attached.
    bool getTraceOnStart() const { return _traceOnStart; }
    void setTraceOnStart(bool on) { _traceOnStart = on; }

    VynVirtualMachine& getVirtualMachine() const { return _vm; }
    IVynPrinter& getPrinter() const { return *_printer; }

  protected:
    // Prints one value: "!" when typed, the short type name, then the payload as the
    // type wants it; brief leaves out reference counts, contents and names.
    void printValue(const VynValue& v, bool brief);
    // Formats with the runtime's printf conventions. Inside a line of the listing, the
    // trace or an announcement the text joins that line, which reaches the printer whole
    // when it ends; anywhere else it goes to the printer at once.
    int print(const VynChar* fmt, ...);

  private:
    // Collects the output of one line and hands it to the printer when it ends.
    class Line;
    void flush();
    void printValue(const VynValue& v, bool brief, unsigned depth);
    // The operand part of a trace line.
    void traceOperands(VynOpCode op, uint32_t n, const ValPtr& sp, const ValPtr& bp,
                       const ValPtr& fp);
    // The operand part of a listing line.
    void listOperands(const VynVector* proc, const VynInstruction& ins);
    // The size of code when it is the code of a frame this tracer knows, else no bound.
    uint32_t traceCodeSize(const unsigned char* code) const;

    bool _traceOnStart = false;
    VynInterpreter* _interpreter = nullptr;
    VynProcInfo* _currentProc = nullptr;
    VynVirtualMachine& _vm;
    IVynPrinter* _printer;
    // The line being built, and whether one is.
    std::u16string _line;
    bool _inLine = false;
};
