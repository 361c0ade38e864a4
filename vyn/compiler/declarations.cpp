// Declarations: the top-level loop, global functions and variables, member functions
// defined outside their class, function bodies (parameters, prologue, epilogue), and
// classes with their members, protection levels, operators, constructors and
// destructors.

#include "vyn/compiler/compiler.h"

#include <string>
#include <utility>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/core/class.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

// Gives the spelling of the keywords that can also stand where a type name is expected. They
// arrive as token kinds of their own, so their text is supplied here; nullptr tells the caller to
// use the scanner's text, as for an ordinary identifier.
const VynChar* keywordText(VynToken t) {
    switch (t) {
    case VTK_FUNCTION:
        return u"function";
    case VTK_VOID:
        return u"void";
    case VTK_AUTO:
        return u"auto";
    default:
        return nullptr;
    }
}

} // namespace

// Callers set the name just before a body is compiled and set empty text right after it, so that a
// later top-level message is not tied to the function compiled last. Without a scanner the call
// does nothing.
void VynCompiler::_setFunctionName(const VynChar* name) {
    if (_scanner != nullptr) _scanner->setFunctionName(name);
}

// source := { declaration }
// declaration := 'class' ... | [type] ident ( '(' function | '::' member | variables )
bool VynCompiler::compile() {
    VynCLocaleGuard locale;
    initCompiler();
    int errors = 0;
    bool go = true;
    // The loop ends at the end of the source, when a handler returns false because it cannot go
    // on, or when the error limit is reached. A handler that reported an error but can resume
    // returns true, so one run can report several errors.
    while (go && errors < kVynMaxCompileErrors) {
        VynToken t = _get(errors);
        switch (t) {
        case VTK_EOF:
            go = false;
            break;
        case VTK_ERROR:
            _printErrorToken(errors);
            break;
        case VTK_CLASS:
            go = _doClass(errors);
            break;
        case VTK_VAR:
        case VTK_NULL:
            // 'var' and 'null' carry no type here: they are dropped, and the identifier behind
            // them is handled like one that opens a declaration. Anything else is rejected before
            // the fall-through, so the code below gets a real name.
            t = _get(errors);
            if (t != VTK_IDENT) {
                _rejectToken(errors, t, VTK_IDENT, 0);
                break;
            }
            [[fallthrough]];
        case VTK_IDENT:
        case VTK_FUNCTION:
        case VTK_VOID:
        case VTK_AUTO: {
            const VynChar* keyword = keywordText(t);
            // Copied, because reading the next token replaces the scanner's text.
            VynString word(keyword != nullptr ? keyword : _scanner->getTokenString());
            VynClass* cls = nullptr;
            VynValueType type = _typeFromName(word, &cls);
            VynString name(word);
            if (type != VVT_NULL) {
                // One more token decides whether a type name really is the type. In "Point p" an
                // identifier follows, so Point is the type and p the name; in "Point::Point(" the
                // next token is '::', so it goes back and Point stays the name.
                VynToken next = _get(errors);
                if (next == VTK_IDENT) {
                    // Made by a constructor, a short name lives in the string itself (an
                    // assignment of text always takes a heap array).
                    name = VynString(_scanner->getTokenString());
                } else {
                    // Point::Point(...) with a class Point: the word is the name.
                    _back();
                    type = VVT_NULL;
                    cls = nullptr;
                }
            }
            go = _doFunctionOrVariable(name, errors, type, cls);
            break;
        }
        default:
            _error(vyn_msg::kDeclarationExpected, &errors);
            break;
        }
    }
    // Stopping early is not a failure by itself; the result depends on the error count alone.
    return errors == 0;
}

// Chooses the handler from the single token behind the name. '(' and '::' stay consumed, because
// the function handlers start after them, while ',', ';' and '=' go back, because
// _doGlobalVariable reads them itself for every name in its list.
bool VynCompiler::_doFunctionOrVariable(const VynString& name, int& errors, VynValueType type,
                                        VynClass* cls) {
    VynToken t = _get(errors);
    if (_isChar(t, u'(')) {
        if (type == VVT_AUTO) _error(vyn_msg::kAutoReturn, &errors);
        return _doRegularFunction(name, errors, type, cls);
    }
    if (t == VTK_SCOPE) {
        if (type == VVT_AUTO) _error(vyn_msg::kAutoReturn, &errors);
        return _doMemberFunction(name, errors, type, cls);
    }
    if (_isChar(t, u',') || _isChar(t, u';')) {
        if (type == VVT_AUTO) _error(vyn_msg::kAutoGlobalUninitialized, &errors);
        _back();
        return _doGlobalVariable(name, errors, type, cls);
    }
    if (_isChar(t, u'=')) {
        _back();
        return _doGlobalVariable(name, errors, type, cls);
    }
    if (t == VTK_ERROR) _printText(_scanner->getTokenString());
    _error(vyn_msg::kFuncOrVarExpected, &errors);
    // The offending token stays consumed, so the main loop resumes behind it and cannot meet it
    // again.
    return true;
}

bool VynCompiler::_doRegularFunction(const VynString& name, int& errors, VynValueType type,
                                     VynClass* cls) {
    VynDictionaryEntry* entry = _symbols.find(name);
    // A name already known as a function passes, so a prototype can be followed by its definition
    // and a later definition replaces an earlier one. With any other defined symbol the
    // compilation stops here, before the body is read.
    if (entry != nullptr && entry->getSymbolType() != VST_UNDEFINED &&
        entry->getSymbolType() != VST_FUNCTION) {
        _error(vyn_msg::kFunctionRedefinition, &errors);
        return false;
    }
    // Known before its body, so that it can call itself; a prototype makes it known.
    _symbols[name]->setSymbolType(VST_FUNCTION);
    if (_showInfo) _printer->print(vyn_msg::kInfoFunction, name.c_str());
    _setFunctionName(name.c_str());
    VynVector* proc = _codeFunctionBody(name, errors, nullptr, type, cls);
    _setFunctionName(u"");
    // A null result means a prototype or a body with errors. The symbol then stays a function and
    // keeps the value it had.
    if (proc != nullptr) {
        // Looked up again: the body's directives may have changed the table.
        entry = _symbols[name];
        entry->setSymbolType(VST_FUNCTION);
        entry->setValue(VynValue(proc, true));
    }
    return true;
}

bool VynCompiler::_doMemberFunction(const VynString& className, int& errors, VynValueType type,
                                    VynClass* cls) {
    // The class has to be known already: a member function outside its class does not create one,
    // and an unknown class ends the compilation.
    VynClass* owner = _findClass(className, errors);
    if (owner == nullptr) return false;

    int errorsBefore = errors;
    VynString member;
    bool isOperator = false;
    VynToken t = _get(errors);
    if (_isChar(t, u'~')) {
        t = _get(errors);
        // Expects the class's own name, as in "Point::~Point". A wrong name is reported but the
        // body is still read as a destructor, which keeps the parser in step with the source.
        if (t != VTK_IDENT || className != _scanner->getTokenString()) {
            if (t != VTK_IDENT) _back();
            _error(vyn_msg::kIllegalDestructor, &errors);
        }
        // Destructors are stored under this fixed key whatever the class is called; _doClassMember
        // and _codeFunctionBody rely on the same key.
        member = u"dtor";
    } else if (t == VTK_OPERATOR) {
        const VynChar* op = _getOperatorFunc(errors);
        if (op == nullptr) return true;
        member = op;
        isOperator = true;
    } else if (t == VTK_IDENT) {
        member = VynString(_scanner->getTokenString());
    } else {
        _reportUnexpected(errors, t, VTK_IDENT, 0);
        return false;
    }
    // _getOperatorFunc has already read the '(' of the parameters, so it is checked here for the
    // other names only. Either way _codeFunctionBody starts behind it.
    if (!isOperator && !_expectBack(errors, VTK_SPECIAL, u'(')) return true;

    // A conversion operator takes its result type from its name: "Point::operator int()" returns
    // int. The error count is compared so that a conversion type is not applied when reading the
    // operator itself reported an error.
    if (isOperator && _conversionType != VVT_NULL && errors == errorsBefore) {
        if (type != VVT_NULL) {
            _error(vyn_msg::kConversionType, &errors);
        } else {
            type = _conversionType;
            cls = _conversionClass;
        }
    }
    if (_showInfo) _printer->print(vyn_msg::kInfoMemberFunction, className.c_str(), member.c_str());

    VynDictionary& functions = owner->funcMembers();
    VynDictionaryEntry* entry = functions.find(member);
    bool store = true;
    if (entry == nullptr) {
        // The kind must be set before the body is compiled, because _codeFunctionBody reads it to
        // decide whether there is a 'this' argument. A member not declared in the class becomes a
        // method; one declared static keeps VST_FUNCTION and gets no 'this'.
        functions[member]->setSymbolType(VST_METHOD);
    } else if (entry->getSymbolType() != VST_METHOD && entry->getSymbolType() != VST_FUNCTION) {
        _error(vyn_msg::kIllegalRedefinition, &errors);
        store = false;
    }
    VynString funcName = VynString::format(u"%s::%s", className.c_str(), member.c_str());
    _setFunctionName(funcName.c_str());
    VynVector* proc = _codeFunctionBody(member, errors, owner, type, cls);
    _setFunctionName(u"");
    if (proc != nullptr) {
        entry = functions.find(member);
        if (store && entry != nullptr) {
            // The protection comes from the entry, where the declaration inside the class left it,
            // so a definition outside does not change the level. A member without such a
            // declaration has 0, which _setMemberProcedure turns into public.
            _setMemberProcedure(owner, entry, proc, entry->getValue().getProtection());
        } else {
            // No entry takes the procedure and _codeFunctionBody has given up its own count, so it
            // has to be deleted here.
            delete proc;
        }
    }
    return true;
}

// Stores a compiled procedure in its member entry, with 0 as protection meaning public. When the
// member is OP_INC or OP_DEC it also fills the postfix name, so that one "operator++()" serves
// both ++p and p++.
void VynCompiler::_setMemberProcedure(VynClass* cls, VynDictionaryEntry* member, VynVector* proc,
                                      unsigned short protection) {
    VynValue value(proc, true);
    value.setProtection(
        static_cast<short>(protection != 0 ? protection : static_cast<unsigned short>(VVF_PUBLIC)));
    // Copied before the value is moved into the entry, with the flags carried over explicitly, so
    // that the postfix entry gets the same protection as the prefix one.
    VynValue alias(value);
    alias.setFlags(value.getFlags());
    VynSymbolType kind = member->getSymbolType();
    const VynString* key = member->getKey();
    member->setValue(std::move(value));
    if (key == nullptr) return;
    // A prefix increment also serves postfix use unless the class defines that too.
    const VynChar* postfix = nullptr;
    if (*key == u"OP_INC")
        postfix = u"OP_PINC";
    else if (*key == u"OP_DEC")
        postfix = u"OP_PDEC";
    if (postfix == nullptr || cls->findMemberPL(VVF_PRIVATE, VynString(postfix), false) != nullptr)
        return;
    // The entry takes the same symbol kind as the prefix form, because the kind records whether
    // the procedure was compiled with a 'this' argument.
    VynDictionaryEntry* e = cls->funcMembers()[postfix];
    e->setSymbolType(kind);
    e->setValue(std::move(alias));
}

// Reads the operator after 'operator' up to and including the '(' of its parameters.
const VynChar* VynCompiler::_getOperatorFunc(int& errors) {
    // Besides the returned name, callers read these two fields to learn whether the operator is a
    // conversion. They are cleared on entry, or the type of an earlier conversion operator would
    // be applied to the next ordinary one.
    _conversionType = VVT_NULL;
    _conversionClass = nullptr;
    bool reversed = false;
    bool prefixed = false;
    VynToken t = _get(errors);

    if (t == VTK_IDENT || t == VTK_FUNCTION) {
        VynString word(t == VTK_FUNCTION ? u"function" : _scanner->getTokenString());
        // R and L may stand before a binary operator. "operator R+" gives OP_ADD_R, while
        // "operator L+" gives plain OP_ADD; both set prefixed, which switches off the unary
        // reading further down.
        if (word == u"R" || word == u"L") {
            reversed = word == u"R";
            prefixed = true;
            t = _get(errors);
            bool binary = t == VTK_SHL || t == VTK_SHR;
            if (t == VTK_SPECIAL) {
                VynChar c = _scanner->getChar();
                binary = c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'%' ||
                         c == u'&' || c == u'|' || c == u'^';
            }
            if (!binary) {
                _error(vyn_msg::kOperatorBehindPrefix, &errors);
                return nullptr;
            }
        } else {
            VynClass* cls = nullptr;
            VynValueType type = _typeFromName(word, &cls);
            if (type == VVT_NULL) {
                _error(vyn_msg::kInvalidOperatorPrefix, &errors);
                return nullptr;
            }
            // A conversion operator is named after its target type.
            _conversionType = type;
            _conversionClass = cls;
            // A class target is named by the class, any other by the standard name of its type, so
            // different spellings of one type lead to the same member name. The word as written is
            // the fallback when there is no such name.
            const VynChar* canonical = type == VVT_STRONGOBJECT && cls != nullptr
                                           ? cls->nameText()
                                           : VynVirtualMachine::getTypeNameFromVType(type);
            _operatorName = canonical != nullptr ? canonical : word.c_str();
            if (!_expectBack(errors, VTK_SPECIAL, u'(')) return nullptr;
            // The pointer refers to _operatorName, which the next call overwrites; callers
            // therefore copy the name into a string of their own at once.
            return _operatorName.c_str();
        }
    }

    const VynChar* name = nullptr;
    bool unaryCapable = false; // + - * mean NEG, PLUS, UNREF with an empty parameter list
    bool incDec = false;
    switch (t) {
    case VTK_SHL:
        name = u"OP_SHL";
        break;
    case VTK_SHR:
        name = u"OP_SHR";
        break;
    case VTK_INC:
        name = u"OP_INC";
        incDec = true;
        break;
    case VTK_DEC:
        name = u"OP_DEC";
        incDec = true;
        break;
    case VTK_SPECIAL:
        switch (_scanner->getChar()) {
        case u'+':
            name = u"OP_ADD";
            unaryCapable = true;
            break;
        case u'-':
            name = u"OP_SUB";
            unaryCapable = true;
            break;
        case u'*':
            name = u"OP_MUL";
            unaryCapable = true;
            break;
        case u'/':
            name = u"OP_DIV";
            break;
        case u'%':
            name = u"OP_REM";
            break;
        case u'&':
            name = u"OP_BAND";
            break;
        case u'|':
            name = u"OP_BOR";
            break;
        case u'^':
            name = u"OP_XOR";
            break;
        case u'!':
            name = u"OP_NOT";
            break;
        case u'~':
            name = u"OP_BNOT";
            break;
        case u'(':
            // In "operator()(" the first pair of brackets is the operator itself. Its ')' is
            // required here, and the '(' that opens the parameters is read by the common check
            // after the switch.
            if (!_expectBack(errors, VTK_SPECIAL, u')')) return nullptr;
            name = u"OP_CALL";
            break;
        case u'.': {
            // One token of look-ahead separates "operator.=(", which is OP_PSET, from
            // "operator.(", which is OP_PREF.
            VynToken n = _get(errors);
            if (_isChar(n, u'=')) {
                name = u"OP_PSET";
            } else {
                _back();
                name = u"OP_PREF";
            }
            break;
        }
        case u'[': {
            VynToken n = _get(errors);
            // Two spellings mean an indexed store: "operator[]=(" and a marker inside the
            // brackets, "operator[int](" or "operator[var](". Both give OP_VSET; plain
            // "operator[](" gives OP_VREF. The identifier's text is compared before the next token
            // replaces it.
            bool marked =
                (n == VTK_IDENT && VynString(_scanner->getTokenString()) == u"int") || n == VTK_VAR;
            if (marked) n = _get(errors);
            if (!_isChar(n, u']')) {
                _rejectToken(errors, n, VTK_SPECIAL, u']');
                return nullptr;
            }
            n = _get(errors);
            bool assign = _isChar(n, u'=');
            if (!assign) _back();
            name = (assign || marked) ? u"OP_VSET" : u"OP_VREF";
            break;
        }
        default:
            break;
        }
        break;
    default:
        break;
    }
    if (name == nullptr) {
        if (t == VTK_ERROR) {
            _printErrorToken(errors);
        } else {
            _back();
            _error(vyn_msg::kInvalidOperator, &errors);
        }
        return nullptr;
    }
    if (!_expectBack(errors, VTK_SPECIAL, u'(')) return nullptr;

    VynString result(name);
    if (unaryCapable && !prefixed) {
        // Peeks at the token behind '(' and puts it back. "operator-()" has no parameter and
        // becomes OP_NEG, "operator-(x)" stays OP_SUB. With an R or L prefix this step is skipped,
        // so "operator L-()" stays OP_SUB.
        VynToken n = _get(errors);
        _back();
        if (_isChar(n, u')')) {
            result = result == u"OP_ADD"   ? u"OP_PLUS"
                     : result == u"OP_SUB" ? u"OP_NEG"
                                           : u"OP_UNREF";
        }
    }
    if (incDec) {
        // "(int)" or "(var)" marks the postfix form; alone, the marker is no parameter.
        VynToken n = _get(errors);
        bool marker =
            (n == VTK_IDENT && VynString(_scanner->getTokenString()) == u"int") || n == VTK_VAR;
        _back();
        if (marker) {
            result = result == u"OP_INC" ? u"OP_PINC" : u"OP_PDEC";
            // For "operator++(int)" the name becomes OP_PINC and the marker stays consumed, so the
            // parameter list that follows is empty. For "operator++(int x)" the name is OP_PINC as
            // well, but the parameter x remains to be read.
            _get(errors);
            // The token after the marker is read past the queue and lined up behind it.
            _back(false);
            VynToken after = _get(errors, true);
            const bool alone = _isChar(after, u')');
            _back(true);
            _get(errors);
            // "(int x)" declares a typed parameter: the marker goes back as its type.
            if (!alone) _back(false);
        }
    }
    // Added last, because the comparisons above look at the bare operator names.
    if (reversed) result += u"_R";
    _operatorName = result;
    return _operatorName.c_str();
}

// Builds the value a declaration starts with. With VVT_NULL it is an ordinary untyped value, and
// other types give an empty value marked VVF_TYPED. A strong object is described by a two-element
// vector, first an empty object and then its class, or an empty class value when none is known.
VynValue VynCompiler::_emptyTypedValue(VynValueType type, VynClass* cls) {
    if (type == VVT_STRONGOBJECT) {
        auto* desc = new VynVector();
        desc->push_back(VynValue(VVT_OBJECT, VVF_NONE, false));
        desc->push_back(cls != nullptr ? VynValue(cls) : VynValue(VVT_CLASS, VVF_NONE, false));
        return VynValue(static_cast<VynRefObject*>(desc), VVT_STRONGOBJECT);
    }
    if (type == VVT_NULL) return VynValue();
    return VynValue(type, VVF_TYPED, false);
}

// Evaluates a literal expression into a scratch entry and assigns the result to the typed target.
// A type mismatch is reported but still returns true, since the expression was read completely and
// parsing can go on; false means that the expression itself failed.
bool VynCompiler::_assignLiteral(VynValue& target, const VynString& name, VynValueType type,
                                 int& errors) {
    VynDictionaryEntry scratch(VynString(u""));
    VynToken first = _get(errors);
    if (!_doLitExpr(first, scratch, errors)) return false;
    const VynValue& value = scratch.getValue();
    if (!target.assign(value)) {
        _errorf(&errors, vyn_msg::kTypeMismatch, name.c_str(), getValueTypeName(type, false),
                getValueTypeName(value.getType(), false));
    }
    return true;
}

// params := [ param { ',' param } ]    param := '...' | [ 'var' | type ] ident [ '=' litexpr ]
int VynCompiler::_getIdList(VynVector& names, const VynChar* terminators, int& errors,
                            VynVector* descriptors) {
    VynToken t = _get(errors);
    if (t == VTK_SPECIAL) {
        // An empty list is recognised by a terminator as its first token. It goes back unread,
        // because the caller decides what follows: for parameters, ';' opens the local variables
        // and ')' ends the list.
        for (const VynChar* p = terminators; *p != 0; ++p) {
            if (*p == _scanner->getChar()) {
                _back();
                return 0;
            }
        }
    }
    _back();
    int added = 0;
    bool ellipsis = false;
    for (;;) {
        t = _get(errors);
        // Set by an earlier '...', so this reports an item that follows it: "(a, ...)" passes and
        // "(..., a)" does not. The ellipsis itself adds neither a name nor a description.
        if (ellipsis) _error(vyn_msg::kEllipsisLast, &errors);
        if (t == VTK_ELLIPSIS) {
            ellipsis = true;
        } else {
            VynValueType type = VVT_NULL;
            VynClass* cls = nullptr;
            VynString name;
            if (t == VTK_VAR) t = _get(errors);
            if (t == VTK_IDENT || t == VTK_FUNCTION) {
                name = VynString(t == VTK_FUNCTION ? u"function" : _scanner->getTokenString());
                VynClass* c = nullptr;
                VynValueType wordType = _typeFromName(name, &c);
                if (wordType != VVT_NULL) {
                    // A type name counts as the type only when an identifier follows. In "(Point
                    // p)" the parameter is p of type Point; in "(Point)" the token goes back and
                    // Point is the name of an untyped parameter.
                    VynToken n = _get(errors);
                    if (n == VTK_IDENT) {
                        type = wordType;
                        cls = c;
                        t = n;
                        name = VynString(_scanner->getTokenString());
                    } else {
                        _back();
                    }
                }
            }
            if (t != VTK_IDENT) {
                _reportUnexpected(errors, t, VTK_IDENT, 0);
                return added;
            }
            // "(a, b, a)" reports the second a and adds two names. A default value behind the
            // duplicate is still read below, so that its tokens are not taken for the next
            // parameter.
            bool duplicate = _nameIndex(names, name) >= 0;
            if (duplicate) _errorf(&errors, vyn_msg::kDuplicatedIdentifier, name.c_str());
            VynValue descriptor = _emptyTypedValue(type, cls);
            bool hasDefault = false;
            if (descriptors != nullptr) {
                VynToken n = _get(errors);
                if (_isChar(n, u'=')) {
                    hasDefault = true;
                    _assignLiteral(descriptor, name, type, errors);
                } else {
                    _back();
                }
            }
            // Name and description stay in step, so that a duplicate adds neither.
            if (!duplicate) {
                // The name is not needed after this: its text moves into the entry.
                names.push_back(VynValue(new VynString(std::move(name))));
                ++added;
                if (descriptors != nullptr) {
                    // Marks a parameter that was written without a default value. An untyped or
                    // typed empty description alone could not be told apart from a default that
                    // happens to be empty.
                    if (!hasDefault)
                        descriptor.setFlags(
                            static_cast<unsigned char>(descriptor.getFlags() | VVF_NODEFAULT));
                    descriptors->push_back(std::move(descriptor));
                }
            }
        }
        t = _get(errors);
        // Whatever ends the list goes back unread. It is not compared with the terminators here;
        // the caller checks it and reports a wrong one.
        if (!_isChar(t, u',')) {
            _back();
            return added;
        }
    }
}

// body := params [ ';' locals ] ')' ( ';' | '{' block )   (the '(' already read)
VynVector* VynCompiler::_codeFunctionBody(const VynString& name, int& errors, VynClass* cls,
                                          VynValueType resultType, VynClass* resultClass) {
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return nullptr;
    // The caller may arrive with errors already counted. Only errors added from here on make this
    // function withhold its procedure.
    const int errorsBefore = errors;
    VynFuncContext ctx;
    ctx.resultType = resultType;
    ctx.resultClass = resultClass;
    ctx.cls = cls;

    VynVector descriptors;
    descriptors.addRef();
    bool hasThis = false;
    bool isDestructor = false;
    if (cls != nullptr) {
        VynDictionaryEntry* e = cls->funcMembers().find(name);
        // A member function not marked static receives its object as argument 0, named "this". The
        // empty description pushed with it keeps names and descriptions at equal indexes: for
        // "f(a, b)" a is argument 1 and b is argument 2.
        if (e == nullptr || e->getSymbolType() != VST_FUNCTION) {
            ctx.arguments.push_back(VynValue(new VynString(u"this")));
            descriptors.push_back(VynValue());
            hasThis = true;
            isDestructor = name == u"dtor";
        }
    }
    _getIdList(ctx.arguments, u";)", errors, &descriptors);
    // 'this' is already in the list, so a size above 1 means that a parameter was declared.
    if (isDestructor && ctx.arguments.size() > 1) _error(vyn_msg::kDestructorArguments, &errors);

    VynToken t = _get(errors);
    if (_isChar(t, u';')) {
        // Names behind ';' are local variables, as in "f(a; i, n)". No description vector is
        // passed, so an '=' behind such a name is not read as a default value and fails the check
        // for ')' below.
        _getIdList(ctx.temporaries, u")", errors, nullptr);
        t = _get(errors);
    }
    if (!_isChar(t, u')')) {
        if (t == VTK_ERROR) {
            _printErrorToken(errors);
        } else {
            _rejectToken(errors, t, VTK_SPECIAL, u')');
        }
        return nullptr;
    }
    t = _get(errors);
    if (_isChar(t, u';')) return nullptr; // a prototype
    _back();

    // Comes after both lists, so the procedure is begun with its argument and local names
    // complete. The returns above happen before any line or source state is replaced, so they have
    // nothing to restore.
    _beginProcedure(ctx, name, cls, &descriptors);
    // Every procedure starts its own line information.
    const int32_t savedLine = _lastLine;
    // Moved out and back: the body starts with no source, as after clear().
    VynString savedSource(std::move(_lastSource));
    _lastLine = -1;
    ++_sourceSerial;

    // Without '{' the body is compiled all the same, up to its '}'.
    _expectBack(errors, VTK_SPECIAL, u'{');
    _codeBlock(ctx, errors);

    VynBuffer& code = *ctx.code;
    // At the end of a derived class's destructor, argument 0 (the object) and the name "BC_dtor"
    // are pushed and sent with no further arguments. The operand 1 counts the object alone.
    if (isDestructor && cls->getBaseClass() != nullptr) {
        // The base class's destructor runs after this one.
        _codeOpcode(code, VynOpCode::PUSH);
        _codeIndexedOpcode(code, VynOpCode::AREF, 0);
        _codeOpcode(code, VynOpCode::PUSH);
        _codeLiteral(code, _stringLiteral(ctx, u"BC_dtor"));
        _codeIndexedOpcode(code, VynOpCode::SEND, 1);
    }
    if (hasThis && cls->getClassName() != nullptr && name == *cls->getClassName()) {
        // A constructor returns its object.
        _codeIndexedOpcode(code, VynOpCode::AREF, 0);
    }
    // A RETURN that a jump passes over does not end the code.
    if (!(_lastIs(ctx, VynOpCode::RETURN) && ctx.lastTarget < _here(ctx))) {
        if (resultType == VVT_NULL) {
            _codeOpcode(code, VynOpCode::RETURN);
        } else {
            // A typed RETURN carries the declared type as its operand. For void the type is also
            // pushed first; for a class type the class is appended to the procedure's literals and
            // pushed by its index, which is the size after appending minus one.
            if (resultType == VVT_VOID) {
                _codeIndexedOpcode(code, VynOpCode::PUSH, VVT_VOID);
            } else if (resultType == VVT_STRONGOBJECT && resultClass != nullptr) {
                _codeOpcode(code, VynOpCode::PUSH);
                ctx.procedure->push_back(VynValue(resultClass));
                _codeLiteral(code, ctx.procedure->size() - 1);
            }
            _codeIndexedOpcode(code, VynOpCode::RETURN, resultType);
        }
    }

    // Puts back the line and source of the enclosing code, which may itself be in the middle of a
    // body. The serial is raised again, because the source text has changed once more.
    _lastLine = savedLine;
    _spareSource = std::move(_lastSource);
    _lastSource = std::move(savedSource);
    ++_sourceSerial;
    // Code compiled from erroneous source is never handed out.
    if (errors != errorsBefore) return nullptr;

    _finishProcedure(ctx);
    VynVector* proc = ctx.procedure;
    // Detached before the count is lowered, so that ctx no longer refers to a procedure that now
    // belongs to the caller.
    ctx.procedure = nullptr;
    // The context's count goes; the caller's value takes the procedure.
    proc->setRefCnt(proc->getRefCnt() - 1);
    return proc;
}

// global := ident [ ('=' | '(') litexpr [')'] ] { ',' ident ... } ';'
bool VynCompiler::_doGlobalVariable(const VynString& firstName, int& errors, VynValueType type,
                                    VynClass* cls) {
    VynString name(firstName);
    // One pass handles one name. The declared type stays the same throughout, so in "int a = 1,
    // b;" both a and b are int, while each gets a fresh value.
    for (;;) {
        VynDictionaryEntry* entry = _symbols.find(name);
        // A symbol already defined keeps its value: the redefinition is evaluated and
        // dropped, so that an erroneous declaration cannot replace a function.
        bool redefined = entry != nullptr && entry->getSymbolType() != VST_UNDEFINED;
        if (redefined) {
            _errorf(&errors, vyn_msg::kGlobalRedefinition, name.c_str());
        } else {
            entry = _symbols[name];
            entry->setSymbolType(VST_VARIABLE);
        }
        VynValue value = _emptyTypedValue(type, cls);
        VynToken t = _get(errors);
        bool paren = _isChar(t, u'(');
        if (paren || _isChar(t, u'=')) {
            _assignLiteral(value, name, type, errors);
            if (paren && !_expectBack(errors, VTK_SPECIAL, u')')) return false;
        } else {
            _back();
        }
        if (!redefined) {
            // Looked up by name again instead of using the pointer taken before the initializer
            // was evaluated.
            entry = _symbols[name];
            entry->setSymbolType(VST_VARIABLE);
            entry->setValue(std::move(value));
        }

        t = _get(errors);
        // The count covers the whole source so far: after any earlier error this returns false,
        // and the main loop stops at this declaration.
        if (_isChar(t, u';')) return errors == 0;
        if (_isChar(t, u',')) {
            t = _get(errors);
            if (t == VTK_IDENT) {
                name = _scanner->getTokenString();
                continue;
            }
            _reportUnexpected(errors, t, VTK_IDENT, 0);
            return false;
        }
        _reportUnexpected(errors, t, VTK_SPECIAL, u';');
        return false;
    }
}

// class := 'class' ident ( ';' | [ ':' ident ] ( ';' | '{' { member } '}' [';'] ) )
bool VynCompiler::_doClass(int& errors) {
    VynToken t = _get(errors);
    if (t != VTK_IDENT) {
        _reportUnexpected(errors, t, VTK_IDENT, 0);
        return false;
    }
    VynString name(_scanner->getTokenString());
    VynClass* cls = nullptr;
    // A known class is reopened and extended, whether it was only declared forward or already has
    // members.
    if (VynDictionaryEntry* e = _classes.find(name)) cls = e->getValue().asClass();

    VynClass* base = nullptr;
    bool forward = false;
    t = _get(errors);
    if (_isChar(t, u':')) {
        VynToken n = _get(errors);
        if (n != VTK_IDENT) {
            _rejectToken(errors, n, VTK_IDENT, 0);
            return false;
        }
        VynString baseName(_scanner->getTokenString());
        if (baseName == name) {
            _error(vyn_msg::kOwnBase, &errors);
            return false;
        }
        // If the base is not found, base stays null and the class is still parsed, without a base,
        // so errors in its members can be reported too.
        base = _findClass(baseName, errors);
        if (_showInfo) _printer->print(vyn_msg::kInfoDerivedClass, name.c_str(), baseName.c_str());
        t = _get(errors);
        forward = _isChar(t, u';');
    } else if (_isChar(t, u';')) {
        forward = true;
        if (_showInfo) _printer->print(vyn_msg::kInfoForwardClass, name.c_str());
    } else if (_showInfo) {
        _printer->print(vyn_msg::kInfoClass, name.c_str());
    }

    bool usedAsBase = false;
    // The class is entered in the table before its body is read, so its own members can already
    // use its name as a type.
    if (cls == nullptr) {
        cls = new VynClass(_vm, name, nullptr);
        VynDictionaryEntry* e = _classes[name];
        e->setValue(VynValue(cls));
        e->setSymbolType(VST_CLASS);
    } else {
        // Looks for a class that names this one as its direct base. That also covers deeper
        // chains: with C derived from B and B from A, B is what marks A as used.
        for (VynDictionaryEntry* e = _classes.getFirst(); e != nullptr; e = e->getNext()) {
            VynClass* other = e->getValue().asClass();
            if (other != nullptr && other->getBaseClass() == cls) usedAsBase = true;
        }
    }
    if (base != nullptr) {
        // A base can be given once. Later declarations may repeat the same base or leave it out,
        // but a different one is reported.
        if (cls->getBaseClass() == nullptr) {
            // Refused when it would make the chain of bases circular.
            if (!cls->setBaseClass(base)) _error(vyn_msg::kBaseRedefinition, &errors);
        } else if (cls->getBaseClass() != base) {
            _error(vyn_msg::kBaseRedefinition, &errors);
        }
    }
    if (forward) {
        cls->computeDataSize();
        return true;
    }
    if (!_isChar(t, u'{')) {
        _reportUnexpected(errors, t, VTK_SPECIAL, u'{');
        return false;
    }

    // 0 means that no protection label has been seen yet. Each kind of member then takes its own
    // default: public for functions and static data, protected for instance data.
    unsigned short protection = 0;
    for (;;) {
        // The same limit as in the main loop, which gets no control while a class body is being
        // read.
        if (errors >= kVynMaxCompileErrors) return false;
        t = _get(errors);
        if (_isChar(t, u'}')) {
            t = _get(errors);
            if (!_isChar(t, u';')) _back();
            cls->fixupDataDefs();
            return true;
        }
        if (t == VTK_EOF) {
            _back();
            _error(vyn_msg::kUnexpectedEof, &errors);
            return false;
        }
        _back();
        int64_t before = _consumed;
        if (!_doClassMember(cls, usedAsBase, protection, errors)) return false;
        // When a member attempt has consumed nothing, one token is dropped. Otherwise the same
        // token would come back on every pass and the loop would not end.
        if (_consumed <= before) _get(errors);
    }
}

// member := { 'public' ':' | 'protected' ':' | 'private' ':' | 'static' ['var'] | 'var'
//            | 'null' | '~' | type } ( 'operator' op | ident ) ( '(' body | data ';' )
bool VynCompiler::_doClassMember(VynClass* cls, bool usedAsBase, unsigned short& protection,
                                 int& errors) {
    bool isStatic = false;
    bool isVar = false;
    bool isNull = false;
    bool isTilde = false;
    VynValueType type = VVT_NULL;
    VynClass* typeClass = nullptr;

    VynToken t = _get(errors);
    // The text of t when it is an identifier (the scanner's text moves on with look-ahead).
    VynString text(_scanner->getTokenString());
    // Collects the prefixes before a member's name, in any sequence, until a token arrives that
    // cannot be one. Each prefix reads the following token and refreshes text, so that t and text
    // describe the same token.
    for (bool leading = true; leading;) {
        switch (t) {
        case VTK_PUBLIC:
        case VTK_PROTECTED:
        case VTK_PRIVATE:
            protection = t == VTK_PUBLIC      ? VVF_PUBLIC
                         : t == VTK_PROTECTED ? VVF_PROTECTED
                                              : VVF_PRIVATE;
            _expectBack(errors, VTK_SPECIAL, u':');
            // A label counts as a complete member. protection is a reference to the caller's
            // variable, so the new level holds for the following members until the next label.
            return true;
        case VTK_STATIC:
            isStatic = true;
            t = _get(errors);
            if (t == VTK_VAR) {
                isVar = true;
                t = _get(errors);
            }
            text = _scanner->getTokenString();
            break;
        case VTK_VAR:
            isVar = true;
            t = _get(errors);
            text = _scanner->getTokenString();
            break;
        case VTK_NULL:
            isNull = true;
            t = _get(errors);
            text = _scanner->getTokenString();
            break;
        case VTK_SPECIAL:
            if (_scanner->getChar() != u'~') {
                leading = false;
                break;
            }
            isTilde = true;
            t = _get(errors);
            text = _scanner->getTokenString();
            break;
        case VTK_IDENT:
        case VTK_VOID:
        case VTK_FUNCTION:
        case VTK_AUTO: {
            const VynChar* keyword = keywordText(t);
            // Looked up before the next token replaces the text: no copy needed.
            const VynChar* word = keyword != nullptr ? keyword : _scanner->getTokenString();
            VynClass* c = nullptr;
            VynValueType wordType = type == VVT_NULL ? _typeFromName(word, &c) : VVT_NULL;
            leading = false;
            if (wordType == VVT_NULL) break;
            VynToken n = _get(errors);
            // "Point p" and "Point operator+" make Point the type. In "Point(" the token goes
            // back, and t and text still hold Point, which is later recognised as the
            // constructor's name.
            if (n == VTK_IDENT || n == VTK_OPERATOR) {
                type = wordType;
                typeClass = c;
                t = n;
                text = _scanner->getTokenString();
            } else {
                _back();
            }
            break;
        }
        default:
            leading = false;
            break;
        }
    }

    VynString name;
    bool isOperator = false;
    if (t == VTK_OPERATOR) {
        if (isStatic) _error(vyn_msg::kStaticOperator, &errors);
        int before = errors;
        const VynChar* op = _getOperatorFunc(errors);
        if (op == nullptr) return true;
        // As for definitions outside the class, the conversion's target becomes the result type;
        // errors is compared with its value from just before the operator was read.
        if (_conversionType != VVT_NULL && errors == before) {
            if (type != VVT_NULL) {
                _error(vyn_msg::kConversionType, &errors);
            } else {
                type = _conversionType;
                typeClass = _conversionClass;
            }
        }
        name = op;
        isOperator = true;
    } else if (t == VTK_IDENT) {
        name = std::move(text);
    } else {
        if (t == VTK_ERROR)
            _printErrorToken(errors);
        else
            _error(vyn_msg::kMemberExpected, &errors);
        return true;
    }

    const VynChar* const className = cls->nameText();
    if (isTilde) {
        if (name != className) _error(vyn_msg::kDestructorExpected, &errors);
        name = u"dtor";
    }
    const bool isCtor = !isOperator && name == className;
    const bool isDtor = name == u"dtor";
    if (isStatic && isDtor) _error(vyn_msg::kStaticDestructor, &errors);
    if (isStatic && isCtor) _error(vyn_msg::kStaticConstructor, &errors);
    // 0 is accepted as well, since a destructor declared before any label is public by default.
    if (isDtor && protection != 0 && protection != VVF_PUBLIC)
        _error(vyn_msg::kPublicDestructor, &errors);
    if (isDtor && (isVar || isNull)) _error(vyn_msg::kDestructorValue, &errors);
    if (isCtor && (isVar || isNull)) _error(vyn_msg::kConstructorValue, &errors);

    // An operator has no token left to read here: _getOperatorFunc has consumed everything up to
    // and including '('.
    if (!isOperator) t = _get(errors);
    if (isOperator || _isChar(t, u'(')) {
        VynDictionary& functions = cls->funcMembers();
        VynDictionaryEntry* entry = functions.find(name);
        bool store = true;
        if (entry == nullptr)
            entry = functions[name];
        else if (entry->getSymbolType() != VST_METHOD && entry->getSymbolType() != VST_FUNCTION &&
                 entry->getSymbolType() != VST_UNDEFINED) {
            _error(vyn_msg::kIllegalRedefinition, &errors);
            store = false;
        }
        const unsigned short level =
            protection != 0 ? protection : static_cast<unsigned short>(VVF_PUBLIC);
        if (store) {
            // Set before the body is compiled, because the symbol kind decides there whether
            // argument 0 is 'this'. The protection is stored now too, so that a prototype keeps
            // its level until _doMemberFunction supplies the body.
            entry->setSymbolType(isStatic ? VST_FUNCTION : VST_METHOD);
            entry->getValueRef().setProtection(static_cast<short>(level));
        }
        if (_showInfo) _printer->print(vyn_msg::kInfoMemberFunction, className, name.c_str());
        // "class::member", joined without the formatter in a buffer that is reused.
        _memberFuncName.assign(className);
        _memberFuncName += u"::";
        _memberFuncName += name.c_str();
        _setFunctionName(_memberFuncName.c_str());
        VynVector* proc = _codeFunctionBody(name, errors, cls, type, typeClass);
        _setFunctionName(u"");
        if (proc != nullptr) {
            // Found again by name after the body has been compiled. When the redefinition was
            // refused above, the procedure is deleted instead of stored.
            entry = functions.find(name);
            if (store && entry != nullptr)
                _setMemberProcedure(cls, entry, proc, level);
            else
                delete proc;
        }
        return true;
    }

    // Data members: name [ '=' litexpr ] { ',' name ... } ';'
    _back();
    bool instanceMembers = false;
    for (;;) {
        // Created anew for each name in the list, so a value given to one member does not carry
        // over: in "int a = 1, b;" b starts as an empty int.
        VynValue value = _emptyTypedValue(type, typeClass);
        t = _get(errors);
        if (_isChar(t, u'=')) {
            _assignLiteral(value, name, type, errors);
        } else {
            _back();
            if (type == VVT_AUTO) _error(vyn_msg::kAutoUninitialized, &errors);
        }
        if (isStatic) {
            if (isNull) _error(vyn_msg::kNullStaticMember, &errors);
            value.setProtection(static_cast<short>(
                protection != 0 ? protection : static_cast<unsigned short>(VVF_PUBLIC)));
            if (!cls->addStaticDataMember(name.c_str(), value)) {
                if (cls->defineStaticDataMember(name.c_str(), value))
                    _error(vyn_msg::kStaticRedefinitionWarning, &errors);
                else
                    _error(vyn_msg::kStaticRedefinition, &errors);
            }
        } else {
            if (isNull) _error(vyn_msg::kNullMember, &errors);
            if (usedAsBase) {
                // Objects of derived classes number their members after this class's:
                // a new member would overlap theirs.
                _error(vyn_msg::kUsedAsBase, &errors);
            } else {
                // Unlike functions and static data, an instance member without a label is
                // protected.
                value.setProtection(static_cast<short>(
                    protection != 0 ? protection : static_cast<unsigned short>(VVF_PROTECTED)));
                // Adding is tried first. If that is refused, defineDataMember gets the chance to
                // take the value for the existing member, which gives a warning; only when it
                // refuses too is an error counted.
                if (!cls->addDataMember(name.c_str(), value)) {
                    if (cls->defineDataMember(name.c_str(), value))
                        _error(vyn_msg::kMemberRedefinitionWarning, nullptr);
                    else
                        _error(vyn_msg::kMemberRedefinition, &errors);
                }
                instanceMembers = true;
            }
        }
        t = _get(errors);
        if (!_isChar(t, u',')) {
            _back();
            break;
        }
        t = _get(errors);
        if (t != VTK_IDENT) {
            _rejectToken(errors, t, VTK_IDENT, 0);
            break;
        }
        name = _scanner->getTokenString();
    }
    _expectBack(errors, VTK_SPECIAL, u';');
    // Done here as well as at the closing brace, so the members declared so far are already fixed
    // up when a later method body of the same class is compiled.
    if (instanceMembers) cls->fixupDataDefs();
    return true;
}
