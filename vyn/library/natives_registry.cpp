// Registration of the runtime library and the conventions every native shares.

#include <array>
#include <cstdio>
#include <span>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/interpreter/interpreter.h"
#include "vyn/interpreter/runtime_messages.h"
#include "vyn/library/default_functions.h"
#include "vyn/library/native_args.h"
#include "vyn/library/natives_registry.h"
#include "vyn/library/stream_table.h"

namespace {

// The script-visible names in their order of registration, one group per step.
// Names whose family is not part of the build yet are skipped by the registration.

constexpr const VynChar* kConstructionNames[] = {
    u"newvector", u"newstring", u"newbuffer", u"newcbuffer", u"newobject", u"clone",
};

constexpr const VynChar* kIoNames[] = {
    u"fopen",     u"freopen", u"fclose", u"feof",  u"getc",  u"ftell",  u"fseek",
    u"fflush",    u"putc",    u"gets",   u"fgets", u"fputs", u"print",  u"freadval",
    u"fwriteval", u"fread",   u"fwrite", u"getwc", u"putwc", u"fgetws", u"fputws",
};

constexpr const VynChar* kGeneralNames[] = {
    u"strlen",      u"strcmp",     u"stricmp",      u"strsplit",   u"strfind",      u"strerase",
    u"strinsert",   u"strreplace", u"substr",       u"strupr",     u"strlwr",       u"vecsize",
    u"vinsert",     u"verase",     u"vswap",        u"vmove",      u"vslice",       u"vclear",
    u"size",        u"shrink",     u"Vec",          u"T",          u"CBuf",         u"qsort",
    u"foreach",     u"find",       u"rfind",        u"compile",    u"compilefn",    u"litexpr",
    u"loadmodule",  u"bool",       u"sbyte",        u"byte",       u"short",        u"ushort",
    u"int",         u"uint",       u"long",         u"ulong",      u"intptr",       u"float",
    u"double",      u"string",     u"buffer",       u"charbuffer", u"vector",       u"dictionary",
    u"gettypename", u"gettype",    u"getclassname", u"getclass",   u"dynamic_cast", u"getsymbol",
    u"time",        u"timer",
};

constexpr const VynChar* kMathNames[] = {
    u"sin", u"cos", u"tan", u"atan", u"sqrt", u"log", u"exp", u"abs", u"pow",
};

constexpr const VynChar* kSystemNames[] = {
    u"rand",           u"srand",          u"ctime",        u"localtime",     u"getargs",
    u"getusrargs",     u"argcnt",         u"arg",          u"argv",          u"call",
    u"addr",           u"getenv",         u"setenv",       u"LoadLibrary",   u"FreeLibrary",
    u"GetProcAddress", u"CallLibFunc",    u"errno",        u"nerr",          u"strerror",
    u"setlocale",      u"memmove",        u"system",       u"GetUser32Func", u"GetKernel32Func",
    u"GetGdi32Func",   u"GetShell32Func", u"GetOle32Func", u"GetLastError",  u"GetSysErrorMsg",
};

// Entered like a host's native: an existing definition is kept.
constexpr const VynChar* kCoreNames[] = {
    u"GetCoreFunc",
};

constexpr const VynChar* kDictNames[] = {
    u"newdict", u"dictcontains", u"dicterase", u"dictclear", u"dictgetkeys", u"dictgetvalues",
};

constexpr const VynChar* kConsoleGraphicsNames[] = {
    u"setscrmode",
    u"setpixel",
    u"line",
};

// The natives of the restricted profile: everything that reaches outside the process.
// Named by the library's names whether or not their family is built yet, so a family
// that joins later is withheld from the start.
constexpr const VynChar* kRestrictedNames[] = {
    // Files: the natives that open a path (the others act on the standard streams).
    u"fopen",
    u"freopen",
    // The environment and commands.
    u"getenv",
    u"setenv",
    u"system",
    // Foreign libraries, calls into them and raw memory.
    u"LoadLibrary",
    u"FreeLibrary",
    u"GetProcAddress",
    u"CallLibFunc",
    u"GetUser32Func",
    u"GetKernel32Func",
    u"GetGdi32Func",
    u"GetShell32Func",
    u"GetOle32Func",
    u"GetCoreFunc",
    u"addr",
    u"memmove",
    // Module files read from a path.
    u"loadmodule",
};

constexpr std::span<const VynChar* const> kGroups[] = {
    kConstructionNames, kIoNames,   kGeneralNames, kMathNames,
    kSystemNames,       kCoreNames, kDictNames,    kConsoleGraphicsNames,
};

constexpr std::size_t countNames() {
    std::size_t n = 0;
    for (auto group : kGroups)
        n += group.size();
    return n;
}
// 132 names, two pairs of which are aliases of one native.
static_assert(countNames() == 132);

constexpr auto makeOrder() {
    std::array<const VynChar*, countNames()> order{};
    std::size_t i = 0;
    for (auto group : kGroups)
        for (const VynChar* name : group)
            order[i++] = name;
    return order;
}
constexpr auto kOrder = makeOrder();

bool sameName(const VynChar* a, const VynChar* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Enters the natives of one group that some family defines, overwriting what the
// names held before.
void registerGroup(VynVirtualMachine* vm, std::span<const VynChar* const> names) {
    for (const VynChar* name : names) {
        const VynNativeDef* def = vynFindNative(name);
        if (def == nullptr) continue;
        VynDictionaryEntry* e = vm->symbols()[name];
        e->setValue(VynValue(def->function));
        e->setSymbolType(VST_FUNCTION);
    }
}

void registerVariable(VynVirtualMachine* vm, const VynChar* name, VynValue value) {
    VynDictionaryEntry* e = vm->symbols()[name];
    e->setValue(std::move(value));
    e->setSymbolType(VST_VARIABLE);
}

} // namespace

// --- the tables -----------------------------------------------------------------------

std::span<const std::span<const VynNativeDef>> vynNativeFamilies() {
    // Each family joins the library with its accessor here.
    static const std::span<const VynNativeDef> families[] = {
        vynIoNatives(),        vynConsoleNatives(), vynGraphicsNatives(),  vynStringNatives(),
        vynMathNatives(),      vynSystemNatives(),  vynValueFileNatives(), vynConversionNatives(),
        vynContainerNatives(), vynFfiNatives(),
    };
    return families;
}

const VynNativeDef* vynFindNative(const VynChar* name) {
    if (name == nullptr) return nullptr;
    for (auto family : vynNativeFamilies())
        for (const VynNativeDef& def : family)
            if (sameName(def.name, name)) return &def;
    return nullptr;
}

std::span<const VynChar* const> vynNativeOrder() {
    return kOrder;
}

// --- registration ---------------------------------------------------------------------

void VynDefaultFunctions::registerFunctions(VynVirtualMachine* vm) {
    if (vm == nullptr) return;
    registerFiles(vm);
    registerSysVariables(vm);
    registerGroup(vm, kConstructionNames);
    registerIOFunctions(vm);
    registerGroup(vm, kGeneralNames);
    registerMathFunctions(vm);
    registerGroup(vm, kSystemNames);
    for (const VynChar* name : kCoreNames) {
        const VynNativeDef* def = vynFindNative(name);
        if (def != nullptr) (void)vm->registerNativeFunction(name, def->function);
    }
    registerDictFunctions(vm);
    registerGroup(vm, kConsoleGraphicsNames);
}

std::span<const VynChar* const> VynDefaultFunctions::restrictedNames() {
    return kRestrictedNames;
}

void VynDefaultFunctions::withholdRestricted(VynVirtualMachine* vm) {
    if (vm == nullptr) return;
    for (const VynChar* name : kRestrictedNames) {
        VynDictionaryEntry* e = vm->symbols().find(name);
        const VynNativeDef* def = vynFindNative(name);
        if (e == nullptr) continue;
        // A host's own native of that name is the host's choice.
        if (def != nullptr && e->getValue().getType() == VVT_CODE &&
            e->getValue().asNative() != def->function)
            continue;
        (void)vm->symbols().erase(e);
    }
}

void VynDefaultFunctions::registerSystemSymbols(VynVirtualMachine* vm) {
    if (vm == nullptr) return;
    registerFiles(vm);
    registerSysVariables(vm);
}

void VynDefaultFunctions::registerFiles(VynVirtualMachine* vm) {
    registerVariable(vm, u"stdin", VynValue(stdin));
    registerVariable(vm, u"stdout", VynValue(stdout));
    registerVariable(vm, u"stderr", VynValue(stderr));
}

void VynDefaultFunctions::registerSysVariables(VynVirtualMachine* vm) {
    registerVariable(vm, u"__OSTYPE__", VynValue(VynString(u"LINUX")));
    registerVariable(vm, u"__UNICODE__", VynValue(1));
    registerVariable(vm, u"__PTRSIZE__", VynValue(static_cast<unsigned>(sizeof(void*))));
}

void VynDefaultFunctions::registerIOFunctions(VynVirtualMachine* vm) {
    registerGroup(vm, kIoNames);
}

void VynDefaultFunctions::registerMathFunctions(VynVirtualMachine* vm) {
    registerGroup(vm, kMathNames);
}

void VynDefaultFunctions::registerDictFunctions(VynVirtualMachine* vm) {
    registerGroup(vm, kDictNames);
}

// --- shared conventions ---------------------------------------------------------------

bool vynNativeError(VynVirtualMachine* vm, const VynChar* message, const VynChar* context) {
    // Outside an execution there is nobody to tell; the failure still shows as false.
    VynInterpreter* interp = vm != nullptr ? vm->interpreter() : nullptr;
    if (interp == nullptr) return false;
    return interp->returnError(message, context);
}

bool vynCheckArgCount(VynVirtualMachine* vm, int nargs, ValPtr& sp, int minArgs, int maxArgs) {
    if (vm == nullptr) return false;
    // The result slot lies nargs slots below sp and must be on the stack.
    if (nargs < 0 || !sp.isValid() || sp.current() < nargs)
        return vynNativeError(vm, kVynMsgStackCorrupted);
    if (nargs < minArgs) return vynNativeError(vm, kVynMsgTooFewArguments);
    if (maxArgs != kVynAnyCount && nargs > maxArgs)
        return vynNativeError(vm, kVynMsgTooManyArguments);
    return true;
}

bool vynIsFileArg(const VynValue& v) {
    return v.getType() == VVT_FILE && VynStreamTable::instance().contains(v.asFile());
}

VynInterpreter* VynNativeArgs::interpreter() const {
    return _vm != nullptr ? _vm->interpreter() : nullptr;
}

VynValue& VynNativeArgs::operator[](int i) const {
    VynVector* stack = _sp.getVector();
    int64_t index = static_cast<int64_t>(_sp.current()) - _nargs + i;
    if (stack == nullptr || i < 1 || i > _nargs || index < 0 || index >= stack->size()) {
        // Declared here, so that a read inside the arguments never touches it.
        static thread_local VynValue detached;
        detached.dispose();
        return detached;
    }
    return (*stack)[static_cast<unsigned>(index)];
}

bool VynNativeArgs::setResult(VynValue v) {
    VynVector* stack = _sp.getVector();
    int64_t slot = static_cast<int64_t>(_sp.current()) - _nargs;
    if (stack == nullptr || slot < 0 || slot >= stack->size()) return fail(kVynMsgStackCorrupted);
    _sp -= _nargs;
    *_sp = std::move(v);
    return true;
}

bool VynNativeArgs::fail(const VynChar* message, const VynChar* context) const {
    return vynNativeError(_vm, message, context);
}

bool VynNativeArgs::badType(VynValueType found, VynValueType expected) const {
    VynInterpreter* interp = interpreter();
    if (interp == nullptr) return false;
    return interp->badType(found, expected);
}
