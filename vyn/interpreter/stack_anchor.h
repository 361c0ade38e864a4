#pragma once

// A reference that may lie inside a value stack, kept as an index there so that it
// survives the stack's growth while a conversion method (or any other script code)
// runs on that stack. A reference elsewhere is kept as it is.

#include <cstdint>

#include "vyn/core/value.h"
#include "vyn/core/vector.h"

class VynStackAnchor {
  public:
    VynStackAnchor(VynVector& stack, VynValue& v) : _stack(stack), _direct(&v) {
        const auto at = reinterpret_cast<uintptr_t>(&v);
        const auto first = reinterpret_cast<uintptr_t>(stack.data());
        const auto end = first + stack.size() * sizeof(VynValue);
        if (stack.data() != nullptr && at >= first && at < end) {
            _index = static_cast<unsigned>((at - first) / sizeof(VynValue));
            _direct = nullptr;
        }
    }
    VynValue& get() const { return _direct != nullptr ? *_direct : _stack[_index]; }

  private:
    VynVector& _stack;
    VynValue* _direct;
    unsigned _index = 0;
};
