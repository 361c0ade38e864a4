#include "vyn/host/machine.h"

#include "vyn/platform/dynlib.h"
#include "vyn/platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct VynTypeName {
    const VynChar* name;
    VynValueType type;
};

// Source-level type names, searched in this order in both directions. Several types
// share a name; the first row of a type gives its name, and a name read back gives the
// type of its first row. Lookups by name stop after the first reference row, so the
// reference types are never found by name.
constexpr VynTypeName kTypeNames[] = {
    {u"int", VVT_INT},
    {u"uint", VVT_UINT},
    {u"bool", VVT_INT},
    {u"short", VVT_SHORT},
    {u"ushort", VVT_USHORT},
    {u"float", VVT_FLOAT},
    {u"sbyte", VVT_SBYTE},
    {u"byte", VVT_BYTE},
    {u"long", VVT_LONG},
    {u"ulong", VVT_ULONG},
    {u"intptr", VVT_INTPTR},
    {u"double", VVT_DOUBLE},
    {u"FILE", VVT_FILE},
    {u"buffer", VVT_BUFFER},
    {u"charbuffer", VVT_CHARBUFFER},
    {u"object", VVT_OBJECT},
    {u"vector", VVT_VECTOR},
    {u"string", VVT_STRING},
    {u"dictionary", VVT_DICTIONARY},
    {u"function", VVT_BYTECODE},
    {u"function", VVT_CODE},
    {u"Class", VVT_CLASS},
    {u"void", VVT_VOID},
    {u"auto", VVT_AUTO},
    {u"Class", VVT_CLASSREF},
    {u"function", VVT_BYTECODEREF},
    {u"buffer", VVT_BUFFERREF},
    {u"charbuffer", VVT_CHARBUFFERREF},
    {u"object", VVT_OBJECTREF},
    {u"vector", VVT_VECTORREF},
    {u"string", VVT_STRINGREF},
    {u"dictionary", VVT_DICTIONARYREF},
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 32);

bool isValidName(const VynChar* name) {
    return name != nullptr && name[0] != 0;
}

} // namespace

// --- construction and destruction -----------------------------------------------------

VynVirtualMachine::VynVirtualMachine(IVynPrinter* printer)
    : _classes(false), _symbols(false), _modules(false), _predefines(false),
      _printer(printer != nullptr ? printer : new VynDummyPrinter()),
      _ownsPrinter(printer == nullptr), _stdinInput(stdin, false), _currentInput(&_stdinInput) {
    // The tables and the source name are parts of the machine: a value that takes one
    // of them must never free it. (This holds for the predefined symbols too, which a
    // value can reach as well.)
    _classes.addRef();
    _symbols.addRef();
    _modules.addRef();
    _predefines.addRef();
    _classes.hashLookups();
    _symbols.hashLookups();
    _modules.hashLookups();
    _predefines.hashLookups();
    _currentSource.addRef();
    const char* mode = std::getenv("VYN_INTERPRETER");
    _referenceInterpreter = mode != nullptr && std::strcmp(mode, "reference") == 0;
    _libraryMachineStarted();
    _registerStandardContents();
}

void VynVirtualMachine::_forgetSourceName() {
    VynString* name = _currentSourceName;
    VynString* other = _otherSourceName;
    _currentSourceName = nullptr;
    _otherSourceName = nullptr;
    if (name != nullptr) name->release();
    if (other != nullptr) other->release();
}

VynVirtualMachine::~VynVirtualMachine() {
    _clearClasses();
    _symbols.clear();
    _releaseModules();
    if (_ownsPrinter) delete _printer;
    _printer = nullptr;
    _forgetSourceName();
    _currentSource.clear();
    _result.dispose();
    _libraryMachineEnded();
    // The dictionaries go with the machine's members.
}

void VynVirtualMachine::_clearClasses() {
    // The classes this machine made are emptied first: their member procedures count
    // them back. Classes shared from another machine are left to their own.
    for (VynDictionaryEntry* e = _classes.getFirst(); e != nullptr; e = e->getNext()) {
        VynClass* cls = e->getValue().asClass();
        if (cls != nullptr && cls->getLink().machine() == this) cls->releaseMembers();
    }
    _classes.clear();
}

void VynVirtualMachine::_registerStandardContents() {
    _registerRuntimeLibrary();
    _registerRegExClass();
    _registerCStructClasses();
    if (_restricted) _withholdRestricted();
}

void VynVirtualMachine::setRestricted(bool on) {
    if (on == _restricted) return;
    _restricted = on;
    if (on)
        _withholdRestricted();
    else
        _registerRuntimeLibrary();
}

// The runtime library (its natives and six system variables) comes first, then the
// regular-expression class "RegEx", then the structure classes "CStruct",
// "__SubstructProxy" and "__SubArrayProxy": all are defined with the library, in
// vyn/library/machine_contents.cpp.

void VynVirtualMachine::_releaseModules() {
    for (VynDictionaryEntry* e = _modules.getFirst(); e != nullptr; e = e->getNext())
        vynFreeLibrary(reinterpret_cast<void*>(e->getValue().asIntPtr()));
    _modules.clear();
}

bool VynVirtualMachine::loadNativeModule(const VynChar* path) {
    if (path == nullptr) return false;
    // "*" stands for "u", so one name can designate a library's wide variant.
    VynString name(path);
    name.replace(u'*', u'u');
    if (_modules.find(name) != nullptr) return true;
    void* library = vynLoadLibrary(vynToUtf8(name.c_str()).c_str());
    if (library == nullptr) return false;
    auto entry = reinterpret_cast<void (*)(VynVirtualMachine*)>(
        vynLibrarySymbol(library, "RegisterNativeModule"));
    if (entry == nullptr) {
        vynFreeLibrary(library);
        return false;
    }
    _modules[name]->setValue(
        VynValue(static_cast<int64_t>(reinterpret_cast<intptr_t>(library)), true));
    entry(this);
    return true;
}

void VynVirtualMachine::reinit() {
    if (_interpreter != nullptr) {
        _reinitPending = true;
        return;
    }
    _reinitPending = false;
    _clearClasses();
    _symbols.clear();
    _currentLine = -1;
    _forgetSourceName();
    _currentSource.clear();
    _releaseModules();
    _registerStandardContents();
    vynMembersChanged();
}

namespace {

// Each entry of from, in order, into the entry of the same key in to (created when
// missing): the same value, shared, and the same symbol kind.
void copyTable(VynDictionary& to, const VynDictionary& from) {
    for (VynDictionaryEntry* e = from.getFirst(); e != nullptr; e = e->getNext()) {
        VynDictionaryEntry* mine = to[e->getKey()];
        (void)mine->setValue(e->getValue(), false, true);
        mine->setSymbolType(e->getSymbolType());
    }
}

} // namespace

void VynVirtualMachine::cloneSymbols(const VynVirtualMachine& other) {
    if (&other == this || _interpreter != nullptr) return;
    _clearClasses();
    _symbols.clear();
    _releaseModules();
    for (VynDictionaryEntry* e = other._modules.getFirst(); e != nullptr; e = e->getNext())
        loadNativeModule(e->getKey()->c_str());
    copyTable(_classes, other._classes);
    copyTable(_symbols, other._symbols);
}

// --- state ----------------------------------------------------------------------------

IVynInput* VynVirtualMachine::setCurrentInput(IVynInput* in) {
    IVynInput* previous = _currentInput;
    _currentInput = in != nullptr ? in : &_stdinInput;
    return previous;
}

// --- predefined symbols ---------------------------------------------------------------

void VynVirtualMachine::addPredefinedSymbol(const VynChar* name, const VynChar* value) {
    if (name == nullptr) return;
    VynDictionaryEntry* e = _predefines[VynString(name)];
    if (value != nullptr)
        e->setValue(VynValue(VynString(value)));
    else
        e->setValue(VynValue());
}

bool VynVirtualMachine::removePredefinedSymbol(const VynChar* name) {
    if (name == nullptr) return false;
    return _predefines.erase(VynString(name));
}

// --- native registration --------------------------------------------------------------

bool VynVirtualMachine::registerNativeFunction(const VynChar* name, VynNativeFunction fn) {
    if (!isValidName(name) || fn == nullptr) return false;
    VynDictionaryEntry* e = _symbols[VynString(name)];
    if (e->getSymbolType() != VST_UNDEFINED) return false;
    e->setValue(VynValue(fn));
    e->setSymbolType(VST_FUNCTION);
    return true;
}

bool VynVirtualMachine::registerNativeClass(const VynChar* name, VynClass* cls) {
    if (!isValidName(name) || cls == nullptr) return false;
    VynDictionaryEntry* e = _classes[VynString(name)];
    if (e->getSymbolType() != VST_UNDEFINED) return false;
    cls->setClassName(VynString(name));
    cls->setIsNative(true);
    e->setValue(VynValue(cls));
    e->setSymbolType(VST_CLASS);
    return true;
}

// --- type names -----------------------------------------------------------------------

VynValueType VynVirtualMachine::findVTypeFromName(const VynString& name, bool allowClasses,
                                                  VynClass** cls) const {
    if (cls != nullptr) *cls = nullptr;
    if (allowClasses) {
        // A placeholder entry left by a lookup holds no class and names no type.
        const VynDictionaryEntry* e = _classes.find(name);
        if (e != nullptr && !e->getValue().isNull()) {
            if (cls == nullptr) return VVT_OBJECT;
            *cls = e->getValue().asClass();
            return VVT_STRONGOBJECT;
        }
    }
    for (const VynTypeName& row : kTypeNames) {
        if (name == row.name) return row.type;
        if (row.type >= VVT_OBJECTREF) break;
    }
    return VVT_NULL;
}

const VynChar* VynVirtualMachine::getTypeNameFromVType(VynValueType type) {
    for (const VynTypeName& row : kTypeNames)
        if (row.type == type) return row.name;
    return nullptr;
}

// --- calls into the running execution -------------------------------------------------
// execute, cancel, the invoke forwarders and the script destructor's send need the
// interpreter and are defined beside it (vyn/interpreter/machine_execute.cpp).

void VynVirtualMachine::notifyObjDelete(VynObject* obj) {
    // Between executions there is no interpreter to run a destructor on.
    if (_interpreter == nullptr || obj == nullptr) return;
    // Every object's death asks this: the class keeps the answer.
    VynClass* cls = obj->getClass();
    if (cls == nullptr || !cls->hasDestructor()) return;
    _sendToDyingObject(obj, u"dtor");
}

// --- debugger hooks -------------------------------------------------------------------

VynLineChangedProc VynVirtualMachine::setLineChangedProc(VynLineChangedProc proc) {
    VynLineChangedProc previous = _lineChangedProc;
    _lineChangedProc = proc;
    return previous;
}

VynDbgWaitProc VynVirtualMachine::setDbgWaitProc(VynDbgWaitProc proc) {
    VynDbgWaitProc previous = _dbgWaitProc;
    _dbgWaitProc = proc;
    return previous;
}

// A hook's answer is positive when the window returns the message's own identifier;
// a callback, when set, is asked instead of the window.
bool VynVirtualMachine::breakRequest() const {
    _inDbg = true;
    bool result = false;
    if (_breakRequestProc != nullptr)
        result = _breakRequestProc(const_cast<VynVirtualMachine*>(this));
    else if (_dbgWindow != nullptr)
        result = SendMessageW(_dbgWindow, getBreakRequestMsg(), reinterpret_cast<VynWPARAM>(this),
                              0) == static_cast<VynLRESULT>(getBreakRequestMsg());
    _inDbg = false;
    return result;
}

bool VynVirtualMachine::dbgWait() const {
    _inDbg = true;
    bool result = false;
    if (_dbgWaitProc != nullptr)
        result = _dbgWaitProc(const_cast<VynVirtualMachine*>(this));
    else if (_dbgWindow != nullptr)
        result = SendMessageW(_dbgWindow, getDbgWaitMsg(), reinterpret_cast<VynWPARAM>(this), 0) ==
                 static_cast<VynLRESULT>(getDbgWaitMsg());
    _inDbg = false;
    return result;
}

VynUINT VynVirtualMachine::getBreakRequestMsg() {
    return vynBreakRequestMsg();
}

VynUINT VynVirtualMachine::getDbgWaitMsg() {
    return vynDbgWaitMsg();
}

VynUINT VynVirtualMachine::getLineChangedMsg() {
    return vynLineChangedMsg();
}
