#pragma once

// Guards for the deep operations of containers.
//
// Script code can build containers that hold themselves (a vector inside a dictionary
// inside the same vector). Cloning, equality and ordering walk into elements, so on
// such a structure they would recurse without end. While a clone runs, every container
// being cloned is mapped to its partial copy, and a container reached again receives
// that copy: cycles are reproduced rather than unrolled. Equality and ordering treat a
// pair of containers met again, while that same pair is still being compared, as equal.
//
// The walks recurse on the native stack, so nesting deep enough to exhaust it (a vector
// inside a vector a million times) stops the walk: the scope reports itself reentered,
// the walk unwinds with an answer of no meaning, and VynDeepWalk::overflowed() tells the
// caller, which reports "stack overflow" instead of using the answer.
//
// The records are per thread, like everything else a machine touches.

class VynRefObject;

class VynCloneScope {
  public:
    // Records that original is being cloned into copy until the scope ends.
    VynCloneScope(const void* original, VynRefObject* copy);
    ~VynCloneScope();
    VynCloneScope(const VynCloneScope&) = delete;
    VynCloneScope& operator=(const VynCloneScope&) = delete;

    // The partial copy of original while it is being cloned, else null.
    static VynRefObject* inProgress(const void* original);

  private:
    const void* _original;
};

class VynCompareScope {
  public:
    // Records the pair (a, b) unless it is already being compared (or the native stack
    // is nearly used up).
    VynCompareScope(const void* a, const void* b);
    ~VynCompareScope();
    VynCompareScope(const VynCompareScope&) = delete;
    VynCompareScope& operator=(const VynCompareScope&) = delete;

    // True when the pair was already being compared further up.
    bool reentered() const { return _reentered; }

  private:
    bool _reentered;
    const void* _a;
    const void* _b;
};

namespace VynDeepWalk {
// True when the native stack is too nearly used up for one more level of a deep walk;
// the walk is then marked overflowed.
bool tooDeep();
// Whether a deep walk since the last call was stopped for depth; clears the mark.
bool overflowed();
// The same without clearing the mark.
bool marked();
} // namespace VynDeepWalk
