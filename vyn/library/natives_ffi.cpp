// Shared libraries and calls into them: loading and releasing libraries, looking up
// exported functions, calling them by address with one word per argument, and the
// memory helpers scripts use to build what such functions read and write.
//
// Text for foreign functions. A script's strings are UTF-16 and "CallLibFunc" hands
// over the string object, not its text: addr(s) gives the characters. The C library's
// narrow functions want bytes (a buffer holding them, passed as addr(b)); its wide
// functions count 32-bit wchar_t units, which UTF-16 text is not: wcslen of the
// characters "abcd" followed by two zero characters is 2, each unit pairing two
// characters. A temporary (a literal handed straight to addr) lives until the end of
// the statement's call at most: addr of it must not be kept.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn/core/buffer.h"
#include "vyn/core/memory.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/dynlib.h"
#include "vyn/platform/ffi_call.h"
#include "vyn/platform/syserror.h"
#include "vyn/platform/text.h"

namespace {

using F = VynDefaultFunctions;

// An invalid handle, in the C library's numbering (EINVAL): the last error of a
// release or lookup on a handle that LoadLibrary did not give.
constexpr uint32_t kInvalidHandle = 22;

// The libraries scripts loaded, with the loads each still holds. Only these handles
// reach the loader again: a made-up number handed to FreeLibrary or GetProcAddress
// answers 0 instead of crashing in the loader. Machines on any thread share it.
class ScriptLibraries {
  public:
    static ScriptLibraries& instance() {
        static ScriptLibraries libraries;
        return libraries;
    }
    void add(void* h) {
        std::lock_guard<std::mutex> lock(_lock);
        ++_loads[h];
    }
    bool contains(void* h) {
        std::lock_guard<std::mutex> lock(_lock);
        return _loads.count(h) != 0;
    }
    // False for a handle that holds no load.
    bool release(void* h) {
        std::lock_guard<std::mutex> lock(_lock);
        auto it = _loads.find(h);
        if (it == _loads.end()) return false;
        if (--it->second == 0) _loads.erase(it);
        return true;
    }

  private:
    std::mutex _lock;
    std::unordered_map<void*, unsigned> _loads;
};

VynValue intptrValue(uintptr_t v) {
    return VynValue(static_cast<long long>(static_cast<intptr_t>(v)), true);
}
VynValue intptrValue(const void* p) {
    return intptrValue(reinterpret_cast<uintptr_t>(p));
}

void* addressOf(const VynValue& v) {
    return reinterpret_cast<void*>(v.asIntPtr());
}

// The UTF-8 form of text with every from replaced by to.
std::string narrowWith(const VynString& text, VynChar from, VynChar to) {
    std::u16string s(text.c_str());
    for (VynChar& c : s)
        if (c == from) c = to;
    return vynToUtf8(s.c_str(), s.size());
}

// One argument word: the value of a 32-bit integer (sign-extended when signed, so a
// negative int reaches a long or pointer-sized parameter unchanged), the stored payload
// of the other integers, floats and doubles as floating arguments, and for every other
// type the payload pointer (the library's own object; addr gives its data).
VynForeignArg foreignArg(const VynValue& v) {
    switch (v.getType()) {
    case VVT_INT:
        return VynForeignArg::ofWord(static_cast<uintptr_t>(static_cast<intptr_t>(v.asInt())));
    case VVT_UINT:
        return VynForeignArg::ofWord(static_cast<uintptr_t>(v.asUInt()));
    case VVT_FLOAT:
        return VynForeignArg::ofFloat(static_cast<float>(v));
    case VVT_DOUBLE:
        return VynForeignArg::ofDouble(static_cast<double>(v));
    default:
        return VynForeignArg::ofWord(static_cast<uintptr_t>(v.rawBits()));
    }
}

// The Get...Func natives: the name as a string (an object through its "string"
// method), "?" standing for "W", looked up in one system library.
bool systemFunction(VynVirtualMachine* vm, int nargs, ValPtr& sp, VynSystemLibrary which) {
    VynNativeArgs a(vm, nargs, sp);
    VynInterpreter* interp = a.interpreter();
    if (interp == nullptr) return false;
    VynValue name = a[1];
    const VynString* text = interp->getStringFromValue(interp->callerClass(), name);
    if (text == nullptr) return a.fail(kVynMsgInvalidArgumentType);
    const std::string narrow = narrowWith(*text, u'?', u'W');
    void* library = vynSystemLibrary(which);
    void* fn = library != nullptr ? vynLibrarySymbol(library, narrow.c_str()) : nullptr;
    return a.setResult(intptrValue(fn));
}

} // namespace

bool F::Vyn_LoadLibrary(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    if (!vynIsStringArg(a[1])) return a.fail(kVynMsgInvalidArgumentType);
    const std::string path = narrowWith(*a[1].asString(), u'*', u'u');
    void* h = vynLoadLibrary(path.c_str());
    if (h != nullptr) ScriptLibraries::instance().add(h);
    return a.setResult(intptrValue(h));
}

bool F::Vyn_FreeLibrary(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    if (!vynIsIntegerArg(a[1])) return a.fail(kVynMsgInvalidArgumentType);
    void* h = addressOf(a[1]);
    if (!ScriptLibraries::instance().release(h)) {
        vynSetLastError(kInvalidHandle);
        return a.setResult(VynValue(0));
    }
    // Non-zero on success, whatever the loader says about its own bookkeeping.
    (void)vynFreeLibrary(h);
    return a.setResult(VynValue(1));
}

bool F::Vyn_GetProcAddress(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    if (!vynIsIntegerArg(a[1]) || !vynIsStringArg(a[2])) return a.fail(kVynMsgInvalidArgumentType);
    void* h = addressOf(a[1]);
    if (!ScriptLibraries::instance().contains(h)) {
        vynSetLastError(kInvalidHandle);
        return a.setResult(intptrValue(nullptr));
    }
    const std::string name = narrowWith(*a[2].asString(), u'?', u'W');
    return a.setResult(intptrValue(vynLibrarySymbol(h, name.c_str())));
}

bool F::Vyn_GetUser32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return systemFunction(vm, nargs, sp, VynSystemLibrary::kUser);
}
bool F::Vyn_GetKernel32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return systemFunction(vm, nargs, sp, VynSystemLibrary::kKernel);
}
bool F::Vyn_GetGdi32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return systemFunction(vm, nargs, sp, VynSystemLibrary::kGdi);
}
bool F::Vyn_GetShell32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return systemFunction(vm, nargs, sp, VynSystemLibrary::kShell);
}
bool F::Vyn_GetOle32Func(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    return systemFunction(vm, nargs, sp, VynSystemLibrary::kOle);
}

bool F::Vyn_CallLibFunc(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    if (!vynIsIntegerArg(a[1])) return a.fail(kVynMsgInvalidArgumentType);
    const unsigned n = static_cast<unsigned>(nargs - 1);
    constexpr unsigned kInline = 16;
    VynForeignArg inlineArgs[kInline];
    std::vector<VynForeignArg> manyArgs;
    VynForeignArg* args = inlineArgs;
    if (n > kInline) {
        manyArgs.resize(n);
        args = manyArgs.data();
    }
    for (unsigned i = 0; i < n; ++i)
        args[i] = foreignArg(a[static_cast<int>(i) + 2]);
    uintptr_t result = 0;
    // A fault or an exception inside the callee gives 0; the last error says EFAULT.
    (void)vynForeignCall(addressOf(a[1]), args, n, result);
    return a.setResult(intptrValue(result));
}

bool F::Vyn_addr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    const VynValue& v = a[1];
    if (v.getType() == VVT_NULL) return a.fail(kVynMsgArgumentIsNull);
    if (vynIsNumberArg(v)) {
        // A number is no address: it converts to intptr as intptr(x) does.
        VynInterpreter* interp = a.interpreter();
        VynValue converted;
        if (interp == nullptr || !interp->doNumCast(converted, v, VVT_INTPTR, u"intptr"))
            return false;
        return a.setResult(std::move(converted));
    }
    return a.setResult(intptrValue(v.addr()));
}

bool F::Vyn_CBuf(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    auto* out = new VynCharBuffer(nargs > 0 ? static_cast<unsigned>(nargs) : 1u, 0);
    VynValue result(out);
    for (int i = 1; i <= nargs; ++i) {
        const VynValue& v = a[i];
        const unsigned t = v.getType();
        if (t == VVT_SBYTE || t == VVT_BYTE) {
            out->push_back(static_cast<VynChar>(v.rawBits() & 0xFF));
        } else if (vyn_type::isIntegral(t)) {
            out->push_back(static_cast<VynChar>(v.rawBits() & 0xFFFF));
        } else if (const VynString* s = vynIsStringArg(v) ? v.asString() : nullptr) {
            out->append(s->c_str(), s->length());
        } else if (const VynBuffer* b = vynIsBufferArg(v) ? v.asBuffer() : nullptr) {
            for (unsigned k = 0; k < b->size(); ++k)
                out->push_back(static_cast<VynChar>((*b)[k]));
        } else if (const VynCharBuffer* c = vynIsCharBufferArg(v) ? v.asCharBuffer() : nullptr) {
            out->append(c->data(), c->size());
        }
        // Floating-point numbers, null payloads and every other type add nothing.
    }
    return a.setResult(std::move(result));
}

bool F::Vyn_memmove(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    VynInterpreter* interp = a.interpreter();
    if (interp == nullptr) return false;
    VynValue dst;
    VynValue src;
    VynValue count;
    if (!interp->doNumCast(dst, a[1], VVT_INTPTR, u"memmove") ||
        !interp->doNumCast(src, a[2], VVT_INTPTR, u"memmove") ||
        !interp->doNumCast(count, a[3], VVT_UINT, u"memmove"))
        return false;
    // An address that cannot be read or written gives 0 instead of ending the process.
    if (!vynGuardedMove(addressOf(dst), addressOf(src), count.asUInt()))
        return a.setResult(intptrValue(nullptr));
    return a.setResult(std::move(dst));
}

bool F::Vyn_GetLastError(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    return a.setResult(VynValue(static_cast<unsigned>(vynLastError())));
}

bool F::Vyn_GetSysErrorMsg(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs a(vm, nargs, sp);
    const uint32_t code = nargs >= 1 ? a[1].asUInt() : vynLastError();
    const std::string text = vynSystemErrorText(code);
    return a.setResult(VynValue(VynString(text.c_str())));
}

namespace {

constexpr VynNativeDef kFfiNatives[] = {
    vynNative<&F::Vyn_addr, 1, 1>(u"addr"),
    vynNative<&F::Vyn_LoadLibrary, 1, 1>(u"LoadLibrary"),
    vynNative<&F::Vyn_FreeLibrary, 1, 1>(u"FreeLibrary"),
    vynNative<&F::Vyn_GetProcAddress, 2, 2>(u"GetProcAddress"),
    vynNative<&F::Vyn_CallLibFunc, 1, kVynAnyCount>(u"CallLibFunc"),
    vynNative<&F::Vyn_memmove, 3, 3>(u"memmove"),
    vynNative<&F::Vyn_GetUser32Func, 1, 1>(u"GetUser32Func"),
    vynNative<&F::Vyn_GetKernel32Func, 1, 1>(u"GetKernel32Func"),
    vynNative<&F::Vyn_GetGdi32Func, 1, 1>(u"GetGdi32Func"),
    vynNative<&F::Vyn_GetShell32Func, 1, 1>(u"GetShell32Func"),
    vynNative<&F::Vyn_GetOle32Func, 1, 1>(u"GetOle32Func"),
    vynNative<&F::Vyn_GetLastError, 0, 0>(u"GetLastError"),
    vynNative<&F::Vyn_GetSysErrorMsg, 0, 1>(u"GetSysErrorMsg"),
    // The same native as GetUser32Func.
    vynNative<&F::Vyn_GetUser32Func, 1, 1>(u"GetCoreFunc"),
    vynNative<&F::Vyn_CBuf, 0, kVynAnyCount>(u"CBuf"),
};

} // namespace

std::span<const VynNativeDef> vynFfiNatives() {
    return kFfiNatives;
}
