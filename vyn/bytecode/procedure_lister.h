#pragma once

// What the compiler sees of a tracer: something that lists each procedure it finishes.
// VynDebugger (vyn/interpreter/debugger.h) is the one implementation; the compiler
// reaches it through this interface so that it depends on the procedure format alone,
// not on the interpreter.

class VynVector;

class IVynProcedureLister {
  public:
    virtual ~IVynProcedureLister() = default;
    // Lists a finished procedure vector.
    virtual void decodeProcedure(VynVector* proc) = 0;
};
