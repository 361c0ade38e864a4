// The compiler's frame: entry points, literal names, name resolution, the literal pool,
// the emission helpers (the only code that writes instruction bytes), fixup chains,
// error reporting and line information.

#include "vyn/compiler/compiler.h"

#include <cerrno>
#include <cstdarg>
#include <iterator>
#include <utility>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/core/class.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

// --- function context ----------------------------------------------------------------

VynFuncContext::VynFuncContext() : staticLocals(true) {
    // Temporary 0 is the frame's exception slot; it has no name until a catch names it.
    temporaries.push_back(VynValue());
}

VynFuncContext::~VynFuncContext() {
    if (procedure != nullptr) procedure->release();
}

int32_t VynFuncContext::temporaryIndex(const VynChar* name) {
    const VynString* first = temporaries.size() > 0 ? temporaries[0].asString() : nullptr;
    if (first != nullptr && first->compare(name) == 0) return 0;
    for (; _tempsIndexed < temporaries.size(); ++_tempsIndexed) {
        const VynString* s = temporaries[_tempsIndexed].asString();
        if (s != nullptr)
            _tempIndex.add(std::u16string_view(s->c_str(), s->length()), _tempsIndexed);
    }
    return static_cast<int32_t>(_tempIndex.find(std::u16string_view(name)));
}

int32_t VynFuncContext::integerLiteralIndex(unsigned type, uint32_t low) {
    if (procedure == nullptr) return -1;
    const VynVector& proc = *procedure;
    if (proc.size() < _literalsIndexed) {
        _intLiterals.clear();
        _literalsIndexed = 0;
    }
    if (_literalsIndexed < kVynProcFirstLiteral) _literalsIndexed = kVynProcFirstLiteral;
    for (; _literalsIndexed < proc.size(); ++_literalsIndexed) {
        const VynValue& e = proc[_literalsIndexed];
        const unsigned t = e.getType();
        if (vyn_type::isIntegral(t) && t != VVT_INTPTR && t != VVT_LONG && t != VVT_ULONG)
            _intLiterals.set(static_cast<uint64_t>(t) << 32 | static_cast<unsigned int>(e),
                             _literalsIndexed);
    }
    return static_cast<int32_t>(_intLiterals.find(static_cast<uint64_t>(type) << 32 | low));
}

void VynCompiler::NestingGuard::_refuse(int& errors) {
    _ok = false;
    if (_c._nestingOverflow) return;
    _c._error(vyn_msg::kNestingTooDeep, &errors);
    _c._nestingOverflow = true;
}

// --- construction ----------------------------------------------------------------------

VynCompiler::VynCompiler(VynVirtualMachine& vm, IVynPrinter* printer)
    : _symbols(vm.symbols()), _classes(vm.classes()), _vm(vm),
      _printer(printer != nullptr ? printer : &vm.printer()) {
    // The compiler's own containers are members; a count keeps any value that shares
    // them from deleting them.
    _literals.addRef();
    _literals.hashLookups();
    _conditionStack.addRef();
    _lastSource.addRef();
    _spareSource.addRef();
    _dirList.addRef();
    _operatorName.addRef();
    _typeWord.addRef();
    errno = 0;
}

VynCompiler::~VynCompiler() = default;

namespace {

// Runs its function when the scope ends, by return or by an exception.
template <typename F> struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};
template <typename F> ScopeExit(F) -> ScopeExit<F>;

} // namespace

// --- entry points ----------------------------------------------------------------------

bool VynCompiler::compile(std::FILE* fp, const VynChar* name) {
    if (fp == nullptr) {
        _printer->print(u"%s", vyn_msg::kInvalidFileHandle);
        return false;
    }
    errno = 0;
    auto* scanner = new VynScanner(fp, name != nullptr ? name : u"", 0, 0);
    _dirList.clear();
    _dirList.push_back(VynValue(VynString(scanner->getSourceDir())));
    return _compileWith(scanner);
}

bool VynCompiler::compile(const VynChar* text, const VynChar* name) {
    if (text == nullptr) {
        _printer->print(u"%s", vyn_msg::kInvalidSource);
        return false;
    }
    errno = 0;
    return _compileWith(new VynScanner(text, name != nullptr ? name : u"", 0, 0));
}

void VynCompiler::_endScanner(VynScanner* scanner, VynScanner* savedScanner,
                              VynCompiler* savedLink) {
    // The main scanner goes away without telling anybody: its directory is not one an
    // outer compilation put into its own list.
    VynScanner::_notifyCompiler = nullptr;
    delete scanner;
    VynScanner::_notifyCompiler = savedLink;
    _scanner = savedScanner;
}

bool VynCompiler::_compileWith(VynScanner* scanner) {
    VynScanner* savedScanner = _scanner;
    VynCompiler* savedLink = VynScanner::_notifyCompiler;
    _scanner = scanner;
    VynScanner::_notifyCompiler = this;
    // Also when the memory cap's exception passes.
    const ScopeExit restore{[&] { _endScanner(scanner, savedScanner, savedLink); }};
    return compile();
}

VynVector* VynCompiler::compileFunction(const VynChar* body, const VynChar* args,
                                        const VynChar* resultType, const VynChar* name,
                                        VynClass* cls) {
    if (body == nullptr) {
        _printer->print(u"%s", vyn_msg::kInvalidSource);
        return nullptr;
    }
    VynCLocaleGuard locale;
    initCompiler();
    // The text starts inside the parameter list, as a function body does after "(".
    VynString text = VynString::format(u"%s){\n%s\n}", args != nullptr ? args : u"", body);

    VynScanner* savedScanner = _scanner;
    VynCompiler* savedLink = VynScanner::_notifyCompiler;
    auto* scanner = new VynScanner(text.c_str(), name != nullptr ? name : u"", 0, 0);
    _scanner = scanner;
    VynScanner::_notifyCompiler = this;
    // Also when the memory cap's exception passes.
    const ScopeExit restore{[&] { _endScanner(scanner, savedScanner, savedLink); }};

    int errors = 0;
    VynValueType type = VVT_NULL;
    VynClass* resultClass = nullptr;
    if (resultType != nullptr && resultType[0] != 0) {
        VynString word(resultType);
        if (word != u"var" && word != u"null") {
            type = _typeFromName(word, &resultClass);
            if (type == VVT_NULL) _errorf(&errors, vyn_msg::kInvalidTypename, word.c_str());
        }
    }
    VynVector* proc = _codeFunctionBody(VynString(u"<anonymous>"), errors, cls, type, resultClass);
    if (proc != nullptr) {
        // Nothing may follow the body: text after it would otherwise be ignored.
        VynToken t = _scanner->getToken(errors);
        if (t != VTK_EOF) {
            if (t == VTK_ERROR)
                _printErrorToken(errors);
            else
                _expectCurrent(errors, t, VTK_EOF);
        }
    }

    if (errors != 0 && proc != nullptr) {
        delete proc;
        proc = nullptr;
    }
    return proc;
}

bool VynCompiler::litExpr(const VynChar* text, VynValue& result, const VynChar* name) {
    if (text == nullptr) {
        _printer->print(u"%s", vyn_msg::kInvalidSource);
        return false;
    }
    VynCLocaleGuard locale;
    initCompiler();
    VynScanner* savedScanner = _scanner;
    VynCompiler* savedLink = VynScanner::_notifyCompiler;
    auto* scanner = new VynScanner(text, name != nullptr ? name : u"", 0, 0);
    _scanner = scanner;
    VynScanner::_notifyCompiler = this;
    // Also when the memory cap's exception passes.
    const ScopeExit restore{[&] { _endScanner(scanner, savedScanner, savedLink); }};

    int errors = 0;
    VynDictionaryEntry scratch(VynString(u""));
    VynToken t = _scanner->getToken(errors);
    if (_doLitExpr(t, scratch, errors)) {
        result = scratch.getValue();
        t = _scanner->getToken(errors);
        if (t != VTK_EOF) {
            if (t == VTK_ERROR)
                _printErrorToken(errors);
            else
                _expectCurrent(errors, t, VTK_EOF);
        }
    } else if (errors == 0) {
        // A failed evaluation always counts, even when the failing level printed
        // nothing.
        ++errors;
    }

    return errors == 0;
}

// --- literal names ---------------------------------------------------------------------

void VynCompiler::initCompiler() {
    _literals.clear();
    _conditionStack.clear();
    _preprocOff = 0;

    for (VynDictionaryEntry* e = _vm.predefines().getFirst(); e != nullptr; e = e->getNext())
        if (e->getKey() != nullptr) *_literals[*e->getKey()] = e->getValue();

    for (unsigned code = 0; code <= VVT_DICTIONARYREF; ++code) {
        const VynChar* name = getValueTypeName(static_cast<VynValueType>(code), true, true);
        if (name != nullptr) *_literals[name] = VynValue(static_cast<int>(code));
    }

    struct Fixed {
        const VynChar* name;
        int value;
    };
    // This build's platform: a 64-bit Linux library with UTF-16 text.
    static constexpr Fixed kFixed[] = {
        {u"EDOM", 33},      {u"ERANGE", 34},
        {u"LC_ALL", 0},     {u"LC_COLLATE", 1},
        {u"LC_CTYPE", 2},   {u"LC_MONETARY", 3},
        {u"LC_NUMERIC", 4}, {u"LC_TIME", 5},
        {u"SEEK_SET", 0},   {u"SEEK_CUR", 1},
        {u"SEEK_END", 2},   {u"true", 1},
        {u"false", 0},      {u"UNICODE", 1},
        {u"WIN32", 0},      {u"WINCE", 0},
        {u"MSDOS", 0},      {u"UNIX", 1},
        {u"LINUX", 1},      {u"VYNI64", sizeof(void*) == 8 ? 1 : 0},
    };
    for (const Fixed& f : kFixed)
        *_literals[f.name] = VynValue(f.value);
    *_literals[u"PTRSIZE"] = VynValue(static_cast<unsigned int>(sizeof(void*)));
    *_literals[u"__vynlang"] = VynValue(130u);

    for (uint64_t& bits : _literalFilter)
        bits = 0;
    for (VynDictionaryEntry* e = _literals.getFirst(); e != nullptr; e = e->getNext())
        if (e->getKey() != nullptr) _noteLiteralName(*e->getKey());

    _lastLine = -1;
}

void VynCompiler::_noteLiteralName(const VynString& name) {
    const VynChar* text = name.c_str();
    size_t n = 0;
    while (text[n] != 0 && n < 63)
        ++n;
    _literalFilter[_literalBucket(text)] |= uint64_t{1} << n;
}

bool VynCompiler::_mayBeClass(const VynChar* name) const {
    if (_classes.isSorted()) return true;
    uint64_t created = _classes.insertions();
    if (created != _classInsertions) {
        uint64_t fresh = created - _classInsertions;
        for (VynDictionaryEntry* e = _classes.getLast(); e != nullptr && fresh != 0;
             e = e->getBefore(), --fresh) {
            const VynChar* key = e->getKey() != nullptr ? e->getKey()->c_str() : u"";
            size_t n = 0;
            while (key[n] != 0 && n < 63)
                ++n;
            _classFilter[_literalBucket(key)] |= uint64_t{1} << n;
        }
        _classInsertions = created;
    }
    size_t n = 0;
    while (name[n] != 0 && n < 63)
        ++n;
    return (_classFilter[_literalBucket(name)] >> n & 1) != 0;
}

// --- errors ----------------------------------------------------------------------------

void VynCompiler::_printText(const VynChar* text) {
    _printer->print(u"%s", text != nullptr ? text : u"");
}

void VynCompiler::_error(const VynChar* message, int* errors) {
    // Unwinding from too deep a nesting: the one report already made stands for all.
    if (_nestingOverflow) return;
    if (_scanner != nullptr) {
        _scanner->parseError(message);
        _printText(_scanner->getTokenString());
    } else {
        _printer->print(u"--> %s \n", message);
    }
    if (errors != nullptr) ++*errors;
}

void VynCompiler::_errorf(int* errors, const VynChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VynString message = VynString::formatV(fmt, args);
    va_end(args);
    _error(message.c_str(), errors);
}

void VynCompiler::_printErrorToken(int& errors) {
    if (_nestingOverflow) return;
    _printText(_scanner->getTokenString());
    ++errors;
}

VynString VynCompiler::_tokenName(VynToken t) const {
    return VynString(_scanner->getTokenName(t));
}

bool VynCompiler::_require(VynToken expected, VynToken found, VynChar ch) {
    if (found == expected && (expected != VTK_SPECIAL || ch == 0 || _scanner->getChar() == ch))
        return true;
    VynString expectedName =
        (expected == VTK_SPECIAL && ch != 0) ? VynString(&ch, 1) : _tokenName(expected);
    VynString foundName = _tokenName(found);
    _errorf(nullptr, vyn_msg::kExpected, expectedName.c_str(), foundName.c_str());
    return false;
}

bool VynCompiler::_expectBack(int& errors, VynToken expected, VynChar ch) {
    VynToken t = _get(errors);
    if (t != VTK_ERROR && t == expected &&
        (expected != VTK_SPECIAL || ch == 0 || _scanner->getChar() == ch))
        return true;
    _reportUnexpected(errors, t, expected, ch);
    return false;
}

void VynCompiler::_rejectToken(int& errors, VynToken found, VynToken expected, VynChar ch) {
    _back();
    _require(expected, found, ch);
    ++errors;
}

void VynCompiler::_reportUnexpected(int& errors, VynToken found, VynToken expected, VynChar ch) {
    if (found == VTK_ERROR) {
        // The scanner's own message says what went wrong.
        _printErrorToken(errors);
        return;
    }
    _rejectToken(errors, found, expected, ch);
}

bool VynCompiler::_expectCurrent(int& errors, VynToken found, VynToken expected, VynChar ch) {
    if (found == VTK_ERROR) {
        // The scanner's own message says what went wrong.
        _printErrorToken(errors);
        return false;
    }
    if (_require(expected, found, ch)) return true;
    ++errors;
    return false;
}

// --- name resolution -------------------------------------------------------------------

int32_t VynCompiler::_nameIndex(const VynVector& names, const VynString& name) {
    for (unsigned i = 0; i < names.size(); ++i) {
        const VynString* s = names[i].asString();
        if (s != nullptr && *s == name) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t VynCompiler::_nameIndex(const VynVector& names, const VynChar* name) {
    for (unsigned i = 0; i < names.size(); ++i) {
        const VynString* s = names[i].asString();
        if (s != nullptr && s->compare(name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

VynValueType VynCompiler::_typeFromName(const VynString& word, VynClass** cls) const {
    return _typeFromName(word.c_str(), cls);
}

VynValueType VynCompiler::_typeFromName(const VynChar* word, VynClass** cls) const {
    // As findVTypeFromName with classes: a class entry holding a class first (a
    // placeholder names no type), then the fixed table, whose answers are kept.
    std::u16string_view key(word);
    const VynDictionaryEntry* e = _mayBeClass(word) ? _classes.find(key) : nullptr;
    if (e != nullptr && !e->getValue().isNull()) {
        if (cls != nullptr) *cls = e->getValue().asClass();
        return VVT_STRONGOBJECT;
    }
    if (cls != nullptr) *cls = nullptr;
    auto it = _typeNames.find(key);
    if (it == _typeNames.end())
        it = _typeNames
                 .emplace(std::u16string(key),
                          _vm.findVTypeFromName(VynString(word), false, nullptr))
                 .first;
    return it->second;
}

VynVarInfo VynCompiler::_findVariable(const VynChar* name, VynFuncContext& ctx, bool globalOnly,
                                      int& errors) {
    // A member function's lookup may read a token or report an error before it is done
    // with the name: it gets a copy.
    if (!globalOnly && (*ctx.procedure)[kVynProcClass].asClass() != nullptr) {
        // Locals first, which read nothing: only a member or global lookup needs the copy.
        VynVarInfo local;
        if (_findLocal(name, ctx, local)) return local;
        return _findMemberOrGlobal(VynString(name), ctx, errors);
    }
    VynVarInfo desc;
    // Without a class the member lookup finds nothing.
    if (!globalOnly && _findLocal(name, ctx, desc)) return desc;
    return _findGlobal(name, ctx, errors);
}

VynVarInfo VynCompiler::_findVariable(const VynString& name, VynFuncContext& ctx, bool globalOnly,
                                      int& errors) {
    VynVarInfo desc;
    if (!globalOnly) {
        if (_findLocal(name.c_str(), ctx, desc)) return desc;
        return _findMemberOrGlobal(name, ctx, errors);
    }
    return _findGlobal(name.c_str(), ctx, errors);
}

VynVarInfo VynCompiler::_findMemberOrGlobal(const VynString& name, VynFuncContext& ctx,
                                            int& errors) {
    VynVarInfo member = _findClassVariable(name, ctx, errors, nullptr);
    if (member.index >= 0 || member.kind == VVK_VALUE) return member;
    return _findGlobal(name.c_str(), ctx, errors);
}

// Temporaries, arguments and static locals, in that order.
bool VynCompiler::_findLocal(const VynChar* name, VynFuncContext& ctx, VynVarInfo& desc) {
    int32_t i = ctx.temporaryIndex(name);
    if (i >= 0) {
        desc.kind = VVK_TEMPORARY;
        desc.index = i;
        return true;
    }
    i = _nameIndex(ctx.arguments, name);
    if (i >= 0) {
        desc.kind = VVK_ARGUMENT;
        desc.index = i;
        return true;
    }
    if (VynDictionaryEntry* e = ctx.staticLocals.find(name)) {
        desc.kind = VVK_STATIC;
        desc.index = e->getValue().asInt();
        return true;
    }
    return false;
}

// "self", then global symbols, then classes; otherwise the name is not defined.
VynVarInfo VynCompiler::_findGlobal(const VynChar* name, VynFuncContext& ctx, int& errors) {
    VynVarInfo desc;
    if (name != nullptr && std::u16string_view(name) == u"self") {
        _codeLiteral(*ctx.code, kVynProcSelf);
        desc.kind = VVK_VALUE;
        return desc;
    }
    if (VynDictionaryEntry* e = _symbols.find(name)) {
        desc.kind = VVK_GLOBAL;
        desc.index = static_cast<int32_t>(_varLiteral(ctx, e));
        return desc;
    }
    if (VynDictionaryEntry* e = _classes.find(name)) {
        if (VynClass* c = e->getValue().asClass()) {
            _codeLiteral(*ctx.code, _classLiteral(ctx, c));
            desc.kind = VVK_VALUE;
            return desc;
        }
    }
    _errorf(&errors, vyn_msg::kVariableNotDefined, name);
    return desc;
}

VynVarInfo VynCompiler::_findClassVariable(const VynString& name, VynFuncContext& ctx, int& errors,
                                           VynClass* cls) {
    VynVarInfo desc;
    VynClass* searched = cls != nullptr ? cls : (*ctx.procedure)[kVynProcClass].asClass();
    if (searched == nullptr) return desc;

    const bool hasThis = ctx.arguments.size() > 0 && _nameIndex(ctx.arguments, u"this") == 0;
    if (name == u"self" && hasThis && cls == nullptr) {
        VynVarInfo self;
        self.kind = VVK_ARGUMENT;
        self.index = 0;
        _codeMethodCall(u"self", self, ctx, errors);
        desc.kind = VVK_VALUE;
        return desc;
    }

    VynDictionaryEntry* member = searched->findMember(ctx.cls, name, true, false);
    if (member == nullptr) return desc;
    switch (member->getSymbolType()) {
    case VST_DATAMEMBER: {
        const VynVector* d = member->getValue().asVector();
        if (d == nullptr || d->size() < 1 || !(*d)[0].isIntegralType()) {
            _error(vyn_msg::kInvalidDataMember, &errors);
            return desc;
        }
        desc.kind = VVK_MEMBER;
        desc.index = (*d)[0].asInt();
        return desc;
    }
    case VST_VARIABLE:
        desc.kind = VVK_GLOBAL;
        desc.index = static_cast<int32_t>(_varLiteral(ctx, member));
        return desc;
    case VST_METHOD: {
        VynToken t = _get(errors);
        _back();
        if (_isChar(t, u'(') && hasThis) {
            VynVarInfo self;
            self.kind = VVK_ARGUMENT;
            self.index = 0;
            VynString methodName(name);
            _codeMethodCall(methodName.c_str(), self, ctx, errors);
            desc.kind = VVK_VALUE;
            return desc;
        }
        desc.kind = VVK_GLOBAL;
        desc.index = static_cast<int32_t>(_varLiteral(ctx, member));
        return desc;
    }
    case VST_FUNCTION:
        _codeVariable(*ctx.code, VVA_LOAD, _varLiteral(ctx, member));
        desc.kind = VVK_VALUE;
        return desc;
    default:
        return desc;
    }
}

VynClass* VynCompiler::_findClass(const VynString& name, int& errors) {
    VynDictionaryEntry* e = _classes.find(name);
    if (e == nullptr) {
        _error(vyn_msg::kUndefinedClass, &errors);
        return nullptr;
    }
    return e->getValue().asClass();
}

// --- literal pool ----------------------------------------------------------------------

unsigned VynCompiler::_addLiteral(VynFuncContext& ctx, const VynValue& v, bool reuse) {
    VynVector& proc = *ctx.procedure;
    if (reuse) {
        // Same type as well as equal: null equals every null pointer, and a null FILE
        // literal must not stand in for null.
        const unsigned type = v.getType();
        if (vyn_type::isIntegral(type) && type != VVT_INTPTR && type != VVT_LONG &&
            type != VVT_ULONG) {
            // Integer constants are most of a pool: VynValue's equality for two of these
            // (same bits, or the same 32-bit value), with v's side worked out once.
            const uint64_t bits = v.rawBits();
            const unsigned int low = static_cast<unsigned int>(v);
            // The hashed index answers for the literals; it is checked, and the whole
            // pool searched, only when its entry has changed since.
            const int32_t hit = ctx.integerLiteralIndex(type, low);
            if (hit >= 0) {
                const VynValue& e = proc[static_cast<unsigned>(hit)];
                if (e.getType() == type && (e.getFlags() & VVF_STATICLOCALS) == 0 &&
                    static_cast<unsigned int>(e) == low)
                    return static_cast<unsigned>(hit);
            } else {
                // None among the literals: only the elements before them remain.
                for (unsigned i = kVynProcFirstLiteral; i-- > kVynProcClass + 1;) {
                    const VynValue& e = proc[i];
                    if (i < proc.size() && e.getType() == type &&
                        (e.rawBits() == bits || static_cast<unsigned int>(e) == low))
                        return i;
                }
                proc.push_back(v);
                return proc.size() - 1;
            }
            for (unsigned i = proc.size(); i-- > kVynProcClass;) {
                const VynValue& e = proc[i];
                if (e.getType() != type) continue;
                if (i >= kVynProcFirstLiteral && (e.getFlags() & VVF_STATICLOCALS) != 0) continue;
                if (e.rawBits() == bits || static_cast<unsigned int>(e) == low) return i;
            }
        } else {
            for (unsigned i = proc.size(); i-- > kVynProcClass;) {
                const VynValue& e = proc[i];
                if (i >= kVynProcFirstLiteral && (e.getFlags() & VVF_STATICLOCALS) != 0) continue;
                if (e.getType() == v.getType() && e == v) return i;
            }
        }
    }
    proc.push_back(v);
    return proc.size() - 1;
}

unsigned VynCompiler::_stringLiteral(VynFuncContext& ctx, const VynChar* text) {
    // A non-empty text goes straight into the string the literal owns (the copy of a
    // temporary gave the same text); an empty one keeps the copy's null array.
    if (text != nullptr && text[0] != 0) {
        // The search _addLiteral makes for a string, on the text itself: the string is
        // made only when the pool has none equal.
        VynVector& proc = *ctx.procedure;
        const int32_t found = _findStringLiteral(proc, text, proc.size(), kVynProcClass);
        if (found >= 0) return static_cast<unsigned>(found);
        proc.push_back(VynValue(new VynString(text)));
        return proc.size() - 1;
    }
    return _addLiteral(ctx, VynValue(VynString(u"")), true);
}

int32_t VynCompiler::_findStringLiteral(const VynVector& proc, const VynChar* text, unsigned from,
                                        unsigned to) {
    for (unsigned i = from; i-- > to;) {
        const VynValue& e = proc[i];
        if (e.getType() != VVT_STRING) continue;
        if (i >= kVynProcFirstLiteral && (e.getFlags() & VVF_STATICLOCALS) != 0) continue;
        const VynString* s = e.asString();
        if (s != nullptr && s->compare(text) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

unsigned VynCompiler::_sourceLiteral(VynFuncContext& ctx) {
    const VynChar* text = _lastSource.c_str();
    VynVector& proc = *ctx.procedure;
    const unsigned size = proc.size();
    if (text[0] != 0 && ctx.sourceSerial == _sourceSerial && ctx.sourceLiteral >= 0 &&
        ctx.sourceScanned <= size) {
        // The pool only grows while a procedure is built and literals stay as they
        // were: the answer is among the elements added since, or still the old one.
        int32_t found = _findStringLiteral(proc, text, size, ctx.sourceScanned);
        if (found < 0) {
            // The old one still holds the string it was found with (the pool's strings
            // do not change while the procedure is built), or it is checked again.
            const unsigned old = static_cast<unsigned>(ctx.sourceLiteral);
            const VynValue& e = proc[old];
            if ((ctx.sourceString != nullptr && e.getType() == VVT_STRING &&
                 (e.getFlags() & VVF_STATICLOCALS) == 0 && e.asString() == ctx.sourceString) ||
                _findStringLiteral(proc, text, old + 1, old) >= 0)
                found = ctx.sourceLiteral;
        }
        if (found >= 0) {
            ctx.sourceLiteral = found;
            ctx.sourceString = proc[static_cast<unsigned>(found)].asString();
            ctx.sourceScanned = size;
            return static_cast<unsigned>(found);
        }
    }
    const unsigned index = _stringLiteral(ctx, text);
    ctx.sourceLiteral = static_cast<int32_t>(index);
    ctx.sourceString = proc[index].asString();
    ctx.sourceScanned = proc.size();
    ctx.sourceSerial = _sourceSerial;
    return index;
}

unsigned VynCompiler::_varLiteral(VynFuncContext& ctx, VynDictionaryEntry* entry) {
    int32_t i = ctx.procedure->getVarIndex(entry);
    if (i >= 0) return static_cast<unsigned>(i);
    ctx.procedure->push_back(VynValue(entry));
    return ctx.procedure->size() - 1;
}

unsigned VynCompiler::_classLiteral(VynFuncContext& ctx, VynClass* cls) {
    VynVector& proc = *ctx.procedure;
    for (unsigned i = proc.size(); i-- > kVynProcClass;) {
        const VynValue& e = proc[i];
        if ((e.getType() == VVT_CLASS || e.getType() == VVT_CLASSREF) && e.asClass() == cls)
            return i;
    }
    proc.push_back(VynValue(cls));
    return proc.size() - 1;
}

// --- emission --------------------------------------------------------------------------

namespace {

// The encoding of vynEmit, written in place when the capacity suffices (the code
// buffer is reserved generously), so that most instructions cost no call. Returns
// false, nothing written, when the bytes do not fit.
inline bool emitInPlace(VynBuffer& code, VynOpCode op, uint32_t n, unsigned selector,
                        uint32_t& operand) {
    unsigned c = static_cast<unsigned>(op);
    unsigned head = c >= 64 ? 2u : 1u;
    unsigned width = selector == 0 ? 0u : selector == 3 ? 4u : selector;
    unsigned char* p = code.tryExtend(head + width);
    if (p == nullptr) return false;
    if (c >= 64) *p++ = static_cast<unsigned char>(c & kVynEscapeMask);
    *p++ = static_cast<unsigned char>((c & kVynCodeMask) | (selector << 6));
    operand = code.size() - width;
    switch (width) {
    case 0:
        break;
    case 1:
        p[0] = static_cast<unsigned char>(n);
        break;
    case 2:
        p[0] = static_cast<unsigned char>(n);
        p[1] = static_cast<unsigned char>(n >> 8);
        break;
    default:
        p[0] = static_cast<unsigned char>(n);
        p[1] = static_cast<unsigned char>(n >> 8);
        p[2] = static_cast<unsigned char>(n >> 16);
        p[3] = static_cast<unsigned char>(n >> 24);
        break;
    }
    return true;
}

} // namespace

void VynCompiler::_codeOpcodeSlow(VynBuffer& code, VynOpCode op) {
    uint32_t start = code.size();
    uint32_t operand;
    if (!emitInPlace(code, op, 0, 0, operand)) start = vynEmit(code, op);
    _lastInstr = start;
    _lastCode = &code;
}

uint32_t VynCompiler::_codeIndexedOpcodeSlow(VynBuffer& code, VynOpCode op, uint32_t n,
                                             bool force32) {
    uint32_t start = code.size();
    uint32_t operand;
    // NOP carries no operand: vynEmit handles it.
    unsigned selector = force32 || n > 0xFFFF ? 3u : n > 0xFF ? 2u : 1u;
    if (op == VynOpCode::NOP || !emitInPlace(code, op, n, selector, operand))
        operand = vynEmit(code, op, n, force32);
    _lastInstr = start;
    _lastCode = &code;
    return operand;
}

namespace {

// The load and the store instruction of each descriptor kind (VVK_ARGUMENT ..
// VVK_PROPERTY); the first five carry the index as operand.
struct VarOpcodes {
    VynOpCode load;
    VynOpCode store;
};
constexpr VarOpcodes kVarOpcodes[] = {
    {VynOpCode::NOP, VynOpCode::NOP},   // VVK_NONE
    {VynOpCode::AREF, VynOpCode::ASET}, // VVK_ARGUMENT
    {VynOpCode::TREF, VynOpCode::TSET}, // VVK_TEMPORARY
    {VynOpCode::SREF, VynOpCode::SSET}, // VVK_STATIC
    {VynOpCode::REF, VynOpCode::SET},   // VVK_GLOBAL
    {VynOpCode::MREF, VynOpCode::MSET}, // VVK_MEMBER
    {VynOpCode::VREF, VynOpCode::VSET}, // VVK_SUBSCRIPT
    {VynOpCode::PREF, VynOpCode::PSET}, // VVK_PROPERTY
};
static_assert(std::size(kVarOpcodes) == VVK_PROPERTY + 1);

} // namespace

void VynCompiler::_codeIndexedVar(VynBuffer& code, VynVarKind kind, VynVarAccessType access,
                                  uint32_t i) {
    if (access == VVA_LOAD || access == VVA_STORE)
        _codeIndexedOpcode(
            code, access == VVA_LOAD ? kVarOpcodes[kind].load : kVarOpcodes[kind].store, i);
}

void VynCompiler::_codeArgument(VynBuffer& code, VynVarAccessType access, uint32_t i) {
    _codeIndexedVar(code, VVK_ARGUMENT, access, i);
}

void VynCompiler::_codeTemporary(VynBuffer& code, VynVarAccessType access, uint32_t i) {
    _codeIndexedVar(code, VVK_TEMPORARY, access, i);
}

void VynCompiler::_codeStaticLocal(VynBuffer& code, VynVarAccessType access, uint32_t i) {
    _codeIndexedVar(code, VVK_STATIC, access, i);
}

void VynCompiler::_codeVariable(VynBuffer& code, VynVarAccessType access, uint32_t i) {
    _codeIndexedVar(code, VVK_GLOBAL, access, i);
}

void VynCompiler::_codeMember(VynBuffer& code, VynVarAccessType access, uint32_t i) {
    _codeIndexedVar(code, VVK_MEMBER, access, i);
}

void VynCompiler::_codeTopSlotsVar(VynBuffer& code, VynVarKind kind, VynVarAccessType access) {
    switch (access) {
    case VVA_LOAD:
        _codeOpcode(code, kVarOpcodes[kind].load);
        break;
    case VVA_STORE:
        _codeOpcode(code, kVarOpcodes[kind].store);
        break;
    case VVA_PUSH:
        _codeOpcode(code, VynOpCode::PUSH);
        break;
    case VVA_DUP2:
        _codeOpcode(code, VynOpCode::DUP2);
        break;
    }
}

void VynCompiler::_codeIndexRef(VynBuffer& code, VynVarAccessType access) {
    _codeTopSlotsVar(code, VVK_SUBSCRIPT, access);
}

void VynCompiler::_codePropertyRef(VynBuffer& code, VynVarAccessType access) {
    _codeTopSlotsVar(code, VVK_PROPERTY, access);
}

void VynCompiler::_codeVarInfo(VynBuffer& code, VynVarAccessType access, VynVarInfo& desc) {
    auto emit = [&](VynVarAccessType a) {
        uint32_t i = desc.index < 0 ? 0u : static_cast<uint32_t>(desc.index);
        if (desc.kind >= VVK_ARGUMENT && desc.kind <= VVK_MEMBER)
            _codeIndexedVar(code, static_cast<VynVarKind>(desc.kind), a, i);
        else if (desc.kind == VVK_SUBSCRIPT || desc.kind == VVK_PROPERTY)
            _codeTopSlotsVar(code, static_cast<VynVarKind>(desc.kind), a);
    };
    if (access == VVA_STORE && desc.kind >= VVK_ARGUMENT && desc.kind <= VVK_MEMBER &&
        desc.type != 0) {
        // The first store leaves an empty value of the declared type in the variable, so
        // that the second converts into that type.
        _codeIndexedOpcode(code, VynOpCode::PUSH, static_cast<uint32_t>(desc.type));
        emit(VVA_STORE);
        _codeOpcode(code, VynOpCode::POP);
    }
    emit(access);
}

void VynCompiler::_codeRValue(VynBuffer& code, VynVarInfo& desc) {
    if (desc.kind >= VVK_ARGUMENT && desc.kind <= VVK_PROPERTY) _codeVarInfo(code, VVA_LOAD, desc);
    desc.kind = VVK_VALUE;
}

uint32_t VynCompiler::_here(const VynFuncContext& ctx) {
    return ctx.code->size();
}

uint32_t VynCompiler::_codeForwardJump(VynFuncContext& ctx, VynOpCode op, uint32_t chain) {
    uint32_t start = ctx.code->size();
    uint32_t head = vynEmitChained(*ctx.code, op, chain);
    _lastInstr = start;
    _lastCode = ctx.code;
    return head;
}

void VynCompiler::_codeJumpTo(VynFuncContext& ctx, VynOpCode op, uint32_t target) {
    _codeIndexedOpcode(*ctx.code, op, target, true);
    if (target > ctx.lastTarget) ctx.lastTarget = target;
}

void VynCompiler::_fixupRefChain(VynFuncContext& ctx, uint32_t head, uint32_t target) {
    if (head == 0) return;
    vynResolveChain(*ctx.code, head, target);
    if (target > ctx.lastTarget) ctx.lastTarget = target;
}

bool VynCompiler::_lastIs(const VynFuncContext& ctx, VynOpCode op) const {
    // Only the instruction boundary recorded by the emission helpers is trusted: a
    // trailing operand byte can look like any opcode.
    if (_lastCode != ctx.code || ctx.code == nullptr) return false;
    VynInstruction ins;
    if (!vynDecode(ctx.code->data(), ctx.code->size(), _lastInstr, ins)) return false;
    return ins.next == ctx.code->size() && ins.code == static_cast<uint8_t>(op);
}

void VynCompiler::_patchTempSpace(VynFuncContext& ctx) {
    VynBuffer& code = *ctx.code;
    if (code.size() >= 5 && code[0] == (static_cast<uint8_t>(VynOpCode::TSPACE) | 0xC0))
        vynPatchOperand(code, 1, ctx.temporaries.size());
}

void VynCompiler::_codeSourceInfo(VynFuncContext& ctx, int& errors) {
    (void)errors;
    if (!_generateLineInfo || _scanner == nullptr) return;
    const VynChar* source = _scanner->getSourceName();
    int32_t line = _scanner->getLineNumber();
    bool changed = false;
    const uint64_t sourceId = _scanner->getSourceId();
    if ((sourceId != _sameSourceId || _sourceSerial != _sameSourceSerial) &&
        _lastSource != source) {
        if (_spareSource == source)
            _lastSource = std::move(_spareSource);
        else
            _lastSource = source;
        ++_sourceSerial;
        changed = true;
    }
    _sameSourceId = sourceId;
    _sameSourceSerial = _sourceSerial;
    if (line != _lastLine) {
        _lastLine = line;
        changed = true;
    }
    if (!changed) return;
    _codeOpcode(*ctx.code, VynOpCode::PUSH);
    _codeLiteral(*ctx.code, _sourceLiteral(ctx));
    _codeIndexedOpcode(*ctx.code, VynOpCode::NEWLINE, static_cast<uint32_t>(line < 0 ? 0 : line));
}

// --- procedures ------------------------------------------------------------------------

void VynCompiler::_beginProcedure(VynFuncContext& ctx, const VynString& name, VynClass* cls,
                                  VynVector* params) {
    // Room up front instead of many small steps; _finishProcedure shrinks both.
    ctx.procedure = vynNewProcedure(name.c_str(), cls, 512, 16);
    ctx.procedure->addRef();
    ctx.code = (*ctx.procedure)[kVynProcCode].asBuffer();
    if (params != nullptr) {
        if (VynVector* description = (*ctx.procedure)[kVynProcParams].asVector()) {
            // Copied with their flags: they carry the typed and no-default marks.
            for (unsigned i = 0; i < params->size(); ++i) {
                description->push_back((*params)[i]);
                (*description)[description->size() - 1].setFlags((*params)[i].getFlags());
            }
        }
    }
    // Prologue: the temporaries (patched by every later local definition), then the
    // frame's first expression slot.
    _codeIndexedOpcode(*ctx.code, VynOpCode::TSPACE, ctx.temporaries.size(), true);
    _codeOpcode(*ctx.code, VynOpCode::PUSH);
}

namespace {

// The names of a finished context for its procedure: exactly what a copy of the vector
// gives (same values and capacity, each value keeping only its typed mark), made by
// taking the context's storage instead, which the context needs no more. A strong
// object would get a descriptor of its own in a copy: such a vector is copied.
VynVector* takeNames(VynVector& names) {
    for (unsigned i = 0; i < names.size(); ++i)
        if (names[i].getType() == VVT_STRONGOBJECT) return new VynVector(names);
    auto* taken = new VynVector(std::move(names));
    for (unsigned i = 0; i < taken->size(); ++i) {
        VynValue& v = (*taken)[i];
        v.setFlags(static_cast<unsigned char>(v.getFlags() & VVF_TYPED));
    }
    return taken;
}

} // namespace

void VynCompiler::_finishProcedure(VynFuncContext& ctx) {
    VynVector& proc = *ctx.procedure;
    if (_generateLocalVarInfo) {
        auto* info = new VynVector();
        info->push_back(VynValue(takeNames(ctx.arguments)));
        auto* temporaries = takeNames(ctx.temporaries);
        if (ctx.staticLocals.count() != 0)
            temporaries->push_back(VynValue(ctx.staticLocals.clone()));
        info->push_back(VynValue(temporaries));
        proc.push_back(VynValue(info, true));
    }
    ctx.code->shrink();
    proc.shrink();
    if (ctx.staticLocals.count() != 0)
        proc[kVynProcCode].setFlags(
            static_cast<unsigned char>(proc[kVynProcCode].getFlags() | VVF_STATICLOCALS));
    if (_debugger != nullptr) _debugger->decodeProcedure(&proc);
}
