// System natives: time and random numbers, the command line and the running
// function's arguments, calls of function values, the environment, error numbers,
// the locale, external commands, and the compiler at run time.
//
// getenv, setenv and system reach outside the process; their table rows say so, so
// that a profile for untrusted scripts can leave them out by name.
//
// Run-time compilation is re-entrant: each call makes its own compiler, the compiler
// saves and restores the scanner link of any compilation around it, and a running
// procedure is held by its call, so a script may redefine the function it is in.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vyn/compiler/compiler.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/syserror.h"
#include "vyn/platform/system.h"
#include "vyn/platform/text.h"

namespace {

VynValue stringValue(const std::u16string& text) {
    return VynValue(new VynString(text.data(), text.size()));
}

VynValue utf8Value(const std::string& text) {
    return stringValue(vynFromUtf8(text.data(), text.size()));
}

// The string of argument i, or null when it is not a string.
VynString* stringArg(const VynNativeArgs& args, int i) {
    return vynStringArg(args[i]);
}

// The frame of the script procedure that called the native, or null outside any.
VynProcInfo* callerFrame(const VynNativeArgs& args) {
    VynInterpreter* interp = args.interpreter();
    return interp != nullptr ? interp->getProcInfo() : nullptr;
}

// The argument i (0-based) of a frame; the caller keeps i below its count.
const VynValue& frameArgument(VynProcInfo& frame, int i) {
    ValPtr at = frame.bp();
    at += i + 1;
    return *at;
}

// The text of a stream from its current position to its end, decoded as a source file
// is: UTF-8, a leading byte-order mark skipped, "\r\n" read as "\n".
std::u16string readSource(std::FILE* f) {
    std::string bytes;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) != 0;)
        bytes.append(chunk, got);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::u16string text = vynFromUtf8(bytes.data(), bytes.size());
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) out += text[i];
    return out;
}

// A compiler for one run-time compilation: the machine's options, or line and
// local-variable information throughout when debugInfo is set.
void configure(VynCompiler& compiler, VynVirtualMachine& vm, bool debugInfo) {
    compiler.setGenerateLineInfo(debugInfo || vm.getGenerateLineInfo());
    compiler.setGenerateLocalVarInfo(debugInfo || vm.getGenerateLocalVarInfo());
}

// An optional debugInfo flag at argument i: absent is false.
bool debugFlag(const VynNativeArgs& args, int i) {
    return args.count() >= i && vynFlagArg(args[i]);
}

// An optional string argument: absent or null gives the empty text; false for
// anything else but a string.
bool optionalText(VynNativeArgs& args, int i, const VynChar*& text) {
    text = u"";
    if (args.count() < i || args[i].getType() == VVT_NULL) return true;
    VynString* s = stringArg(args, i);
    if (s == nullptr) return false;
    text = s->c_str();
    return true;
}

// The locale argument of setlocale as UTF-8: a string, a number or character buffer
// by the string conversion, an object by its string method; false for anything else.
bool localeText(VynInterpreter& interp, const VynValue& v, std::string& out) {
    if (vynIsStringArg(v)) {
        out = vynToUtf8(v.asString()->c_str());
        return true;
    }
    if (vynIsNumberArg(v) || vynIsCharBufferArg(v)) {
        VynValue text;
        if (!interp.doStrCast(text, v) || text.asString() == nullptr) return false;
        out = vynToUtf8(text.asString()->c_str());
        return true;
    }
    VynValue copy = v;
    const VynString* s = interp.getStringFromValue(interp.callerClass(), copy);
    if (s == nullptr) return false;
    out = vynToUtf8(s->c_str());
    return true;
}

} // namespace

// --- time and random numbers ---------------------------------------------------------------

bool VynDefaultFunctions::Vyn_time(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return args.setResult(VynValue(static_cast<long long>(vynTimeNow())));
}

bool VynDefaultFunctions::Vyn_timer(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return args.setResult(VynValue(static_cast<unsigned>(vynProcessTimeMs())));
}

bool VynDefaultFunctions::Vyn_rand(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return args.setResult(VynValue(std::rand()));
}

bool VynDefaultFunctions::Vyn_srand(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    // A non-number would seed with the bits of a pointer.
    if (!vynIsNumericArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    std::srand(static_cast<unsigned>(args[1].asInt()));
    return args.setResult(VynValue());
}

bool VynDefaultFunctions::Vyn_ctime(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    std::string text;
    // A time the calendar cannot hold gives the empty text.
    if (!vynTimeText(args[1].asLong(), text)) text.clear();
    return args.setResult(utf8Value(text));
}

bool VynDefaultFunctions::Vyn_localtime(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    int fields[9];
    // A time the calendar cannot hold gives null.
    if (!vynLocalTime(args[1].asLong(), fields)) return args.setResult(VynValue());
    auto* v = new VynVector(9);
    VynValue result(v);
    for (int f : fields)
        v->push_back(VynValue(f));
    return args.setResult(std::move(result));
}

// --- command line and arguments ----------------------------------------------------------

bool VynDefaultFunctions::Vyn_getargs(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    auto* v = new VynVector();
    VynValue result(v);
    VynChar** argv = vm->cmdargv();
    for (int i = 0; argv != nullptr && i < vm->cmdargc(); ++i)
        v->push_back(VynValue(new VynString(argv[i] != nullptr ? argv[i] : u"")));
    return args.setResult(std::move(result));
}

bool VynDefaultFunctions::Vyn_getusrargs(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    auto* v = new VynVector();
    VynValue result(v);
    VynChar** argv = vm->cmdargv();
    bool marked = false;
    for (int i = 0; argv != nullptr && i < vm->cmdargc(); ++i) {
        const VynChar* a = argv[i] != nullptr ? argv[i] : u"";
        if (marked) {
            v->push_back(VynValue(new VynString(a)));
        } else if (a[0] == u'#') {
            // The marker's own text after '#' is the first user argument.
            marked = true;
            if (a[1] != 0) v->push_back(VynValue(new VynString(a + 1)));
        }
    }
    return args.setResult(std::move(result));
}

bool VynDefaultFunctions::Vyn_argcnt(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynProcInfo* frame = callerFrame(args);
    return args.setResult(VynValue(frame != nullptr ? frame->getNargs() : 0));
}

bool VynDefaultFunctions::Vyn_argv(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    auto* v = new VynVector();
    VynValue result(v);
    if (VynProcInfo* frame = callerFrame(args))
        for (int i = 0; i < frame->getNargs(); ++i)
            v->push_back(frameArgument(*frame, i));
    return args.setResult(std::move(result));
}

bool VynDefaultFunctions::Vyn_arg(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (!vynIsIntegerArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
    const int64_t i = args[1].asLong();
    VynProcInfo* frame = callerFrame(args);
    if (frame == nullptr || i < 0 || i >= frame->getNargs()) return args.fail(kVynMsgInvalidIndex);
    VynValue copy = frameArgument(*frame, static_cast<int>(i));
    return args.setResult(std::move(copy));
}

bool VynDefaultFunctions::Vyn_call(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    // Copies: the call runs on the stack, which may grow and move the arguments.
    const VynValue fn = args[1];
    VynValue list;
    if (args.count() >= 2) {
        if (!vynIsVectorArg(args[2])) return args.fail(kVynMsgVectorExpectedSecond);
        list = args[2];
    }
    VynVector* callArgs = list.asVector();
    VynValue result;
    bool ok = false;
    VynObject* obj =
        vyn_type::baseType(fn.getType()) == VVT_OBJECT || fn.getType() == VVT_STRONGOBJECT
            ? fn.asObject()
            : nullptr;
    if (obj != nullptr)
        ok = interp->invokeMember(result, obj, u"OP_CALL", callArgs);
    else
        ok = interp->invokeFunc(result, fn, callArgs);
    if (!ok) return false;
    return args.setResult(std::move(result));
}

// --- environment, errors, locale, commands -------------------------------------------------

bool VynDefaultFunctions::Vyn_getenv(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (args.count() == 0) {
        auto* d = new VynDictionary(true);
        VynValue result(d);
        for (const std::string& entry : vynEnvironmentEntries()) {
            // An entry without a name before its '=' has no place in the dictionary.
            size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::u16string name = vynFromUtf8(entry.data(), eq);
            VynDictionaryEntry* e = (*d)[name.c_str()];
            e->setValue(utf8Value(entry.substr(eq + 1)));
        }
        return args.setResult(std::move(result));
    }
    VynString* name = stringArg(args, 1);
    if (name == nullptr) return args.fail(kVynMsgStringExpected);
    std::u16string value;
    if (!vynGetEnvironment(vynToUtf8(name->c_str()).c_str(), value)) value.clear();
    return args.setResult(stringValue(value));
}

bool VynDefaultFunctions::Vyn_setenv(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* name = stringArg(args, 1);
    VynString* value = stringArg(args, 2);
    if (name == nullptr || value == nullptr) return args.fail(kVynMsgStringExpected);
    if (name->empty()) return args.setResult(VynValue(0));
    const std::string narrowName = vynToUtf8(name->c_str());
    // A name holding '=' cannot be told from its value.
    if (narrowName.find('=') != std::string::npos) return args.setResult(VynValue(0));
    const std::string narrowValue = vynToUtf8(value->c_str());
    // An empty value removes the variable.
    bool ok =
        vynSetEnvironment(narrowName.c_str(), narrowValue.empty() ? nullptr : narrowValue.c_str());
    return args.setResult(VynValue(ok ? 1 : 0));
}

bool VynDefaultFunctions::Vyn_errno(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    if (args.count() >= 1) {
        if (!vynIsNumericArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
        errno = args[1].asInt();
    }
    return args.setResult(VynValue(static_cast<int>(errno)));
}

bool VynDefaultFunctions::Vyn_nerr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    return args.setResult(VynValue(vynErrorCount()));
}

bool VynDefaultFunctions::Vyn_strerror(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    int code = errno;
    if (args.count() >= 1) {
        if (!vynIsNumericArg(args[1])) return args.fail(kVynMsgInvalidArgumentType);
        code = args[1].asInt();
    }
    if (code < 0 || code >= vynErrorCount())
        return args.setResult(VynValue(new VynString(kVynMsgUnknownError)));
    return args.setResult(utf8Value(vynSystemErrorText(static_cast<uint32_t>(code))));
}

bool VynDefaultFunctions::Vyn_setlocale(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynInterpreter* interp = args.interpreter();
    if (interp == nullptr) return false;
    const VynValue categoryArg = args[1];
    const VynValue localeArg = args[2];
    VynValue category;
    if (!interp->doNumCast(category, categoryArg, VVT_INT, u"setlocale")) return false;
    std::string narrow;
    const char* locale = nullptr;
    if (localeArg.getType() != VVT_NULL) {
        if (!localeText(*interp, localeArg, narrow)) return args.fail(kVynMsgStringExpected);
        locale = narrow.c_str();
    }
    std::string answer;
    if (!vynSetLocale(category.asInt(), locale, answer)) answer.clear();
    return args.setResult(utf8Value(answer));
}

bool VynDefaultFunctions::Vyn_system(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* command = stringArg(args, 1);
    if (command == nullptr) return args.fail(kVynMsgStringExpected);
    int status = vynRunCommand(vynToUtf8(command->c_str()).c_str());
    if (status == -1) {
        const VynString context(*command);
        return args.fail(kVynMsgSystemCallFailed, context.c_str());
    }
    return args.setResult(VynValue(status));
}

// --- run-time compilation ------------------------------------------------------------------

bool VynDefaultFunctions::Vyn_compile(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    const VynChar* name = u"";
    if (!optionalText(args, 2, name)) return args.fail(kVynMsgInvalidArgumentType);
    const bool debugInfo = debugFlag(args, 3);
    // The texts are copied: compiling may run destructors of replaced globals, which
    // run script code on the stack.
    const VynString sourceName(name);
    VynString text;
    if (VynString* s = stringArg(args, 1)) {
        text = *s;
    } else if (vynIsFileArg(args[1])) {
        // The rest of the stream is read here, so the stream stays the script's to
        // read on or close.
        std::u16string source = readSource(args[1].asFile());
        text = VynString(source.data(), source.size());
    } else {
        return args.fail(kVynMsgInvalidArgumentType);
    }
    VynCompiler compiler(*vm);
    configure(compiler, *vm, debugInfo);
    bool ok = compiler.compile(text.c_str(), sourceName.c_str());
    return args.setResult(VynValue(ok ? 1 : 0));
}

bool VynDefaultFunctions::Vyn_compilefn(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* body = stringArg(args, 1);
    if (body == nullptr) return args.fail(kVynMsgInvalidArgumentType);
    const VynChar* params = u"";
    const VynChar* resultType = u"";
    const VynChar* name = u"";
    if (!optionalText(args, 2, params) || !optionalText(args, 3, resultType) ||
        !optionalText(args, 5, name))
        return args.fail(kVynMsgInvalidArgumentType);
    VynClass* cls = nullptr;
    if (args.count() >= 4 && args[4].getType() != VVT_NULL) {
        const VynValue& c = args[4];
        if (vynIsClassArg(c)) {
            cls = c.asClass();
        } else if (VynString* className = stringArg(args, 4)) {
            if (!className->empty()) {
                VynDictionaryEntry* e = vm->classes().find(*className);
                cls = e != nullptr ? e->getValue().asClass() : nullptr;
                if (cls == nullptr) {
                    const VynString context(*className);
                    return args.fail(kVynMsgUnknownClassName, context.c_str());
                }
            }
        } else {
            return args.fail(kVynMsgInvalidArgumentType);
        }
    }
    const bool debugInfo = debugFlag(args, 6);
    const VynString bodyText(*body);
    const VynString paramText(params);
    const VynString typeText(resultType);
    const VynString sourceName(name);
    // The class stays alive while its function is compiled, whatever the compilation
    // replaces.
    VynValue holdClass(cls);
    VynCompiler compiler(*vm);
    configure(compiler, *vm, debugInfo);
    VynVector* proc = compiler.compileFunction(bodyText.c_str(), paramText.c_str(),
                                               typeText.c_str(), sourceName.c_str(), cls);
    if (proc == nullptr) return args.setResult(VynValue());
    return args.setResult(VynValue(proc, true));
}

bool VynDefaultFunctions::Vyn_litexpr(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    VynNativeArgs args(vm, nargs, sp);
    VynString* text = stringArg(args, 1);
    const VynChar* name = u"";
    if (text == nullptr || !optionalText(args, 2, name))
        return args.fail(kVynMsgInvalidArgumentType);
    const VynString source(*text);
    const VynString sourceName(name);
    VynStringPrinter messages;
    VynCompiler compiler(*vm, &messages);
    VynValue result;
    if (!compiler.litExpr(source.c_str(), result, sourceName.c_str())) {
        const VynString why(messages.text());
        return args.fail(why.c_str());
    }
    return args.setResult(std::move(result));
}

// --- the family's table ------------------------------------------------------------------

namespace {

using F = VynDefaultFunctions;

constexpr VynNativeDef kSystemNatives[] = {
    vynNative<&F::Vyn_time, 0, 0>(u"time"),
    vynNative<&F::Vyn_timer, 0, 0>(u"timer"),
    vynNative<&F::Vyn_rand, 0, 0>(u"rand"),
    vynNative<&F::Vyn_srand, 1, 1>(u"srand"),
    vynNative<&F::Vyn_ctime, 1, 1>(u"ctime"),
    vynNative<&F::Vyn_localtime, 1, 1>(u"localtime"),
    vynNative<&F::Vyn_getargs, 0, 0>(u"getargs"),
    vynNative<&F::Vyn_getusrargs, 0, 0>(u"getusrargs"),
    vynNative<&F::Vyn_argcnt, 0, 0>(u"argcnt"),
    vynNative<&F::Vyn_arg, 1, 1>(u"arg"),
    vynNative<&F::Vyn_argv, 0, 0>(u"argv"),
    vynNative<&F::Vyn_call, 1, 2>(u"call"),
    vynOutsideNative<&F::Vyn_getenv, 0, 1>(u"getenv"),
    vynOutsideNative<&F::Vyn_setenv, 2, 2>(u"setenv"),
    vynNative<&F::Vyn_errno, 0, 1>(u"errno"),
    vynNative<&F::Vyn_nerr, 0, 0>(u"nerr"),
    vynNative<&F::Vyn_strerror, 0, 1>(u"strerror"),
    vynNative<&F::Vyn_setlocale, 2, 2>(u"setlocale"),
    vynOutsideNative<&F::Vyn_system, 1, 1>(u"system"),
    vynNative<&F::Vyn_compile, 1, 3>(u"compile"),
    vynNative<&F::Vyn_compilefn, 1, 6>(u"compilefn"),
    vynNative<&F::Vyn_litexpr, 1, 2>(u"litexpr"),
};

} // namespace

std::span<const VynNativeDef> vynSystemNatives() {
    return kSystemNatives;
}
