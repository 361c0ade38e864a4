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
};

class VynCompareScope {
  public:
    // Records the pair (a, b) unless it is already being compared.
    VynCompareScope(const void* a, const void* b);
    ~VynCompareScope();
    VynCompareScope(const VynCompareScope&) = delete;
    VynCompareScope& operator=(const VynCompareScope&) = delete;

    // True when the pair was already being compared further up.
    bool reentered() const { return _reentered; }

  private:
    bool _reentered;
};
