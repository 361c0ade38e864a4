#pragma once

// The machine as the core layer sees it.
//
// Classes and objects live in the core layer, but three of their duties need the
// machine, which lives in the host layer above: a dying object's script destructor
// runs through the machine's interpreter, an object stored into a variable of another
// type converts through one of its member functions, and that conversion is named
// after the source-level name of the target type, which the machine's type-name table
// knows. VynVirtualMachine derives from this interface, so the core layer reaches the
// machine without depending on the host layer.

#include "vyn/core/value.h"

class VYN_API VynRuntimeLink {
  public:
    // The machine behind the link; handed on to native notify procedures and returned
    // by VynClass::getVM(). A stand-in link used without a machine answers null.
    virtual VynVirtualMachine* machine() = 0;

    // Called by every dying object before its class's native notification: runs the
    // object's script destructor when an execution is in progress.
    virtual void notifyObjDelete(VynObject* obj) = 0;

    // Calls the member function name of obj with the arguments of args (null: none)
    // through the running interpreter; result receives a copy of the call's result on
    // success. False when no execution is running or the call fails.
    virtual bool invokeMember(VynValue& result, VynObject* obj, const VynChar* name,
                              VynVector* args) = 0;

    // The source-level name of a value type ("int", "string", "function"...), or null
    // when the type has none.
    virtual const VynChar* typeNameFromVType(VynValueType type) const = 0;

  protected:
    VynRuntimeLink() = default;
    VynRuntimeLink(const VynRuntimeLink&) = default;
    VynRuntimeLink& operator=(const VynRuntimeLink&) = default;
    // Links are never deleted through this interface.
    virtual ~VynRuntimeLink() = default;
};
