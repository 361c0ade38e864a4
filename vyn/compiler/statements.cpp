// Statements: blocks, local and static variable definitions, the control statements,
// try/catch/throw, the tracing statements and expression statements. All jumps are
// absolute code offsets with four-byte operands; forward jumps wait in fixup chains.

#include "vyn/compiler/compiler.h"

#include <utility>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/core/class.h"

namespace {

// A continue-target entry with this bit holds a chain of forward jumps (a do loop,
// whose condition comes after the body) instead of a known offset.
constexpr uint32_t kContinueChain = 0x80000000u;

// The loop and switch bookkeeping of one statement: pushes its break chain (and its
// continue target) and takes them off again, however the statement ends.
class LoopScope {
  public:
    LoopScope(VynFuncContext& ctx, uint32_t breakChain, bool hasContinue, uint32_t continueTarget)
        : _ctx(ctx), _breakDepth(ctx.breakChains.size()),
          _continueDepth(ctx.continueTargets.size()) {
        ctx.breakChains.push_back(breakChain);
        if (hasContinue) ctx.continueTargets.push_back(continueTarget);
    }
    ~LoopScope() { finish(); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

    // The chain of continue jumps waiting for a do loop's condition.
    uint32_t takeContinueChain() {
        if (_ctx.continueTargets.size() <= _continueDepth) return 0;
        uint32_t top = _ctx.continueTargets[_continueDepth];
        _ctx.continueTargets[_continueDepth] = kContinueChain;
        return (top & kContinueChain) != 0 ? (top & ~kContinueChain) : 0;
    }
    // Removes everything this statement pushed; returns its final break chain.
    uint32_t finish() {
        if (_done) return 0;
        _done = true;
        uint32_t head = 0;
        if (_ctx.breakChains.size() > _breakDepth) head = _ctx.breakChains[_breakDepth];
        if (_ctx.breakChains.size() > _breakDepth) _ctx.breakChains.resize(_breakDepth);
        if (_ctx.continueTargets.size() > _continueDepth)
            _ctx.continueTargets.resize(_continueDepth);
        return head;
    }

  private:
    VynFuncContext& _ctx;
    size_t _breakDepth;
    size_t _continueDepth;
    bool _done = false;
};

} // namespace

// statement := block | ';' | if | while | do | for | switch | try | throw | return
//            | break | continue | 'var' definition ';' | 'static' definition ';'
//            | 'TRON' ';' | 'TROFF' ';' | 'TRSTEP' ';' | type definition ';' | expr ';'
void VynCompiler::_codeStatement(VynFuncContext& ctx, int& errors) {
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return;
    VynToken t = _get(errors);
    if (_generateLineInfo) {
        // With the first token read the scanner stands on the statement's line.
        _back();
        _codeSourceInfo(ctx, errors);
        t = _get(errors);
    }
    switch (t) {
    case VTK_IF:
        _codeIf(ctx, errors);
        return;
    case VTK_WHILE:
        _codeWhile(ctx, errors);
        return;
    case VTK_DO:
        _codeDoWhile(ctx, errors);
        return;
    case VTK_FOR:
        _codeFor(ctx, errors);
        return;
    case VTK_SWITCH:
        _codeSwitch(ctx, errors);
        return;
    case VTK_TRY:
        _codeTry(ctx, errors);
        return;
    case VTK_THROW:
        _codeThrow(ctx, errors);
        return;
    case VTK_RETURN:
        _codeReturn(ctx, errors);
        return;
    case VTK_BREAK:
        _codeBreak(ctx, errors);
        return;
    case VTK_CONTINUE:
        _codeContinue(ctx, errors);
        return;
    case VTK_VAR:
        _typeWord = VynString(u"var");
        _codeVarDefinition(ctx, errors, VVT_NULL, nullptr);
        _expectBack(errors, VTK_SPECIAL, u';');
        return;
    case VTK_STATIC:
        _codeStaticVarDefinition(ctx, errors, VVT_NULL, nullptr);
        _expectBack(errors, VTK_SPECIAL, u';');
        return;
    case VTK_TRON:
    case VTK_TROFF:
    case VTK_TRSTEP:
        _codeOpcode(*ctx.code, t == VTK_TRON    ? VynOpCode::TRON
                               : t == VTK_TROFF ? VynOpCode::TROFF
                                                : VynOpCode::TRSTEP);
        _expectBack(errors, VTK_SPECIAL, u';');
        return;
    case VTK_IDENT:
    case VTK_FUNCTION:
    case VTK_AUTO: {
        VynClass* cls = nullptr;
        bool isType = false;
        VynValueType type = _lookAheadTypedDefinition(errors, &cls, isType);
        if (isType) {
            _codeVarDefinition(ctx, errors, type, cls);
            _expectBack(errors, VTK_SPECIAL, u';');
        } else {
            _codeExpressionStatement(ctx, errors);
        }
        return;
    }
    case VTK_SPECIAL:
        if (_scanner->getChar() == u'{') {
            _codeBlock(ctx, errors);
            return;
        }
        if (_scanner->getChar() == u';') return;
        break;
    default:
        break;
    }
    _back();
    _codeExpressionStatement(ctx, errors);
}

VynValueType VynCompiler::_lookAheadTypedDefinition(int& errors, VynClass** cls, bool& isType) {
    isType = false;
    VynToken first = _scanner->getCurrentToken();
    const VynChar* text = first == VTK_FUNCTION ? u"function"
                          : first == VTK_AUTO   ? u"auto"
                                                : _scanner->getTokenString();
    VynValueType type = _typeFromName(text, cls);
    if (type == VVT_NULL) {
        _back();
        return VVT_NULL;
    }
    // Copied before the next token replaces the text.
    VynString word(text);
    // The type word waits in front; the next token is read past it.
    _back(false);
    VynToken next = _get(errors, true);
    if (next == VTK_IDENT) {
        _back(true);
        _get(errors);
        _typeWord = std::move(word);
        isType = true;
        return type;
    }
    if (first == VTK_FUNCTION) {
        _back(true);
        _require(VTK_IDENT, next, 0);
        ++errors;
        return VVT_NULL;
    }
    _back(true);
    return VVT_NULL;
}

// expr ';'
void VynCompiler::_codeExpressionStatement(VynFuncContext& ctx, int& errors) {
    // No POP: the value stays in the frame's expression slot until the next load.
    _codeExpr(ctx, errors);
    _expectBack(errors, VTK_SPECIAL, u';');
}

// block := '{' { statement } '}'  (the '{' already read)
void VynCompiler::_codeBlock(VynFuncContext& ctx, int& errors) {
    VynToken t = _get(errors);
    if (_isChar(t, u'}')) {
        _codeOpcode(*ctx.code, VynOpCode::NIL);
        return;
    }
    _back();
    if (t == VTK_EOF) {
        _error(vyn_msg::kEofInBlock, &errors);
        return;
    }
    for (;;) {
        // Past the error limit the compilation ends at the next declaration boundary;
        // there is no point in reading the rest of the body.
        if (errors >= kVynMaxCompileErrors) return;
        int64_t before = _consumed;
        _codeStatement(ctx, errors);
        t = _get(errors);
        if (_consumed - 1 <= before && !_isChar(t, u'}') && t != VTK_EOF) {
            // The statement could not take even its first token: step over it.
            t = _get(errors);
        }
        if (_isChar(t, u'}')) return;
        if (t == VTK_EOF) {
            _back();
            _error(vyn_msg::kEofInBlock, &errors);
            return;
        }
        _back();
    }
}

// '(' expr1 ')', loaded
void VynCompiler::_codeCondition(VynFuncContext& ctx, int& errors) {
    _expectBack(errors, VTK_SPECIAL, u'(');
    _codeExpr(ctx, errors);
    _expectBack(errors, VTK_SPECIAL, u')');
}

// 'if' cond statement [ 'else' statement ]
void VynCompiler::_codeIf(VynFuncContext& ctx, int& errors) {
    _codeCondition(ctx, errors);
    uint32_t toElse = _codeForwardJump(ctx, VynOpCode::BRF, 0);
    _codeStatement(ctx, errors);
    VynToken t = _get(errors);
    if (t != VTK_ELSE) {
        _back();
        _fixupRefChain(ctx, toElse, _here(ctx));
        return;
    }
    uint32_t toEnd = _codeForwardJump(ctx, VynOpCode::BR, 0);
    _fixupRefChain(ctx, toElse, _here(ctx));
    _codeStatement(ctx, errors);
    _fixupRefChain(ctx, toEnd, _here(ctx));
}

// 'while' cond statement:  top: cond BRF exit; body; POPC; BR top; exit:
void VynCompiler::_codeWhile(VynFuncContext& ctx, int& errors) {
    uint32_t top = _here(ctx);
    _codeCondition(ctx, errors);
    uint32_t exitChain = _codeForwardJump(ctx, VynOpCode::BRF, 0);
    LoopScope scope(ctx, exitChain, true, top);
    _codeStatement(ctx, errors);
    _codeOpcode(*ctx.code, VynOpCode::POPC);
    _codeJumpTo(ctx, VynOpCode::BR, top);
    _fixupRefChain(ctx, scope.finish(), _here(ctx));
}

// 'do' statement 'while' cond ';':  top: body; cond; POPC; BRT top; exit:
// continue goes to the condition, as in C.
void VynCompiler::_codeDoWhile(VynFuncContext& ctx, int& errors) {
    uint32_t top = _here(ctx);
    LoopScope scope(ctx, 0, true, kContinueChain);
    _codeStatement(ctx, errors);
    _expectBack(errors, VTK_WHILE);
    _fixupRefChain(ctx, scope.takeContinueChain(), _here(ctx));
    _codeCondition(ctx, errors);
    _expectBack(errors, VTK_SPECIAL, u';');
    _codeOpcode(*ctx.code, VynOpCode::POPC);
    _codeJumpTo(ctx, VynOpCode::BRT, top);
    _fixupRefChain(ctx, scope.finish(), _here(ctx));
}

// 'for' '(' [init] ';' [cond] ';' [step] ')' statement
//   condTop: cond BRT body (or BR body); BR exit; stepTop: step; BR condTop;
//   body: statement; POPC; BR stepTop; exit:
void VynCompiler::_codeFor(VynFuncContext& ctx, int& errors) {
    _expectBack(errors, VTK_SPECIAL, u'(');
    VynToken t = _get(errors);
    if (!_isChar(t, u';')) {
        bool done = false;
        if (t == VTK_VAR) {
            _typeWord = VynString(u"var");
            _codeVarDefinition(ctx, errors, VVT_NULL, nullptr);
            done = true;
        } else if (t == VTK_IDENT || t == VTK_FUNCTION || t == VTK_AUTO) {
            VynClass* cls = nullptr;
            bool isType = false;
            VynValueType type = _lookAheadTypedDefinition(errors, &cls, isType);
            if (isType)
                _codeVarDefinition(ctx, errors, type, cls);
            else
                _codeExpr(ctx, errors);
            done = true;
        }
        if (!done) {
            _back();
            _codeExpr(ctx, errors);
        }
        _expectBack(errors, VTK_SPECIAL, u';');
    }

    uint32_t condTop = _here(ctx);
    uint32_t toBody;
    t = _get(errors);
    if (_isChar(t, u';')) {
        toBody = _codeForwardJump(ctx, VynOpCode::BR, 0);
    } else {
        _back();
        _codeExpr(ctx, errors);
        toBody = _codeForwardJump(ctx, VynOpCode::BRT, 0);
        _expectBack(errors, VTK_SPECIAL, u';');
    }
    uint32_t exitChain = _codeForwardJump(ctx, VynOpCode::BR, 0);

    uint32_t stepTop = _here(ctx);
    t = _get(errors);
    if (!_isChar(t, u')')) {
        _back();
        _codeExpr(ctx, errors);
        _expectBack(errors, VTK_SPECIAL, u')');
    }
    _codeJumpTo(ctx, VynOpCode::BR, condTop);

    _fixupRefChain(ctx, toBody, _here(ctx));
    LoopScope scope(ctx, exitChain, true, stepTop);
    _codeStatement(ctx, errors);
    _codeOpcode(*ctx.code, VynOpCode::POPC);
    _codeJumpTo(ctx, VynOpCode::BR, stepTop);
    _fixupRefChain(ctx, scope.finish(), _here(ctx));
}

// 'switch' cond '{' { 'case' expr1 ':' | 'default' ':' | statement } '}'
//   value; SWITCH; PUSH; each case: POP DUP DUP value EQ BRF next-test; body ...
void VynCompiler::_codeSwitch(VynFuncContext& ctx, int& errors) {
    VynBuffer& code = *ctx.code;
    _codeCondition(ctx, errors);
    _expectBack(errors, VTK_SPECIAL, u'{');
    // SWITCH does nothing at run time; its operand starts the break chain.
    uint32_t breakChain = _codeForwardJump(ctx, VynOpCode::SWITCH, 0);
    _codeOpcode(code, VynOpCode::PUSH);
    LoopScope scope(ctx, breakChain, false, 0);

    uint32_t pendingTest = 0; // BRF of the last case test, to the next test
    uint32_t fallThrough = 0; // BR from a body over the next test into its body
    uint32_t entryJump = 0;   // BR from the entry over a leading default body
    int64_t defaultTarget = -1;
    bool anyLabel = false;
    for (;;) {
        if (errors >= kVynMaxCompileErrors) break;
        VynToken t = _get(errors);
        if (_isChar(t, u'}')) break;
        if (t == VTK_EOF) {
            _back();
            break;
        }
        if (t == VTK_CASE) {
            // Code before this label falls through into its body, over its test.
            if (anyLabel) fallThrough = _codeForwardJump(ctx, VynOpCode::BR, fallThrough);
            _fixupRefChain(ctx, pendingTest, _here(ctx));
            _fixupRefChain(ctx, entryJump, _here(ctx));
            pendingTest = entryJump = 0;
            _codeOpcode(code, VynOpCode::POP);
            _codeOpcode(code, VynOpCode::DUP);
            _codeOpcode(code, VynOpCode::DUP);
            _codeExpr(ctx, errors);
            _expectBack(errors, VTK_SPECIAL, u':');
            _codeOpcode(code, VynOpCode::EQ);
            pendingTest = _codeForwardJump(ctx, VynOpCode::BRF, 0);
            _fixupRefChain(ctx, fallThrough, _here(ctx));
            fallThrough = 0;
            anyLabel = true;
        } else if (t == VTK_DEFAULT) {
            bool second = defaultTarget >= 0;
            if (second) _error(vyn_msg::kMultipleDefault, &errors);
            _expectBack(errors, VTK_SPECIAL, u':');
            // A default before every case is taken only when no case matches: the
            // entry jumps over its body to the first test.
            if (!anyLabel) entryJump = _codeForwardJump(ctx, VynOpCode::BR, 0);
            if (!second) defaultTarget = _here(ctx);
            _fixupRefChain(ctx, fallThrough, _here(ctx));
            fallThrough = 0;
            anyLabel = true;
        } else {
            _back();
            if (!anyLabel) _error(vyn_msg::kCaseExpected, &errors);
            int64_t before = _consumed;
            _codeStatement(ctx, errors);
            if (_consumed <= before) {
                t = _get(errors);
                if (_isChar(t, u'}') || t == VTK_EOF) _back();
            }
        }
    }
    uint32_t end = _here(ctx);
    _fixupRefChain(ctx, scope.finish(), end);
    uint32_t noMatch = defaultTarget >= 0 ? static_cast<uint32_t>(defaultTarget) : end;
    _fixupRefChain(ctx, pendingTest, noMatch);
    _fixupRefChain(ctx, entryJump, noMatch);
    _fixupRefChain(ctx, fallThrough, end);
    _codeOpcode(code, VynOpCode::POPC);
}

// 'break' ';'
void VynCompiler::_codeBreak(VynFuncContext& ctx, int& errors) {
    std::vector<uint32_t>& chains = ctx.breakChains;
    if (chains.empty()) {
        _error(vyn_msg::kBreakOutside, &errors);
    } else {
        chains.back() = _codeForwardJump(ctx, VynOpCode::BR, chains.back());
    }
    _expectBack(errors, VTK_SPECIAL, u';');
}

// 'continue' ';'
void VynCompiler::_codeContinue(VynFuncContext& ctx, int& errors) {
    std::vector<uint32_t>& targets = ctx.continueTargets;
    if (targets.empty()) {
        _error(vyn_msg::kContinueOutside, &errors);
    } else {
        uint32_t target = targets.back();
        if ((target & kContinueChain) != 0)
            targets.back() =
                _codeForwardJump(ctx, VynOpCode::BR, target & ~kContinueChain) | kContinueChain;
        else
            _codeJumpTo(ctx, VynOpCode::BR, target);
    }
    _expectBack(errors, VTK_SPECIAL, u';');
}

// 'return' [ expr1 ] ';'
void VynCompiler::_codeReturn(VynFuncContext& ctx, int& errors) {
    VynBuffer& code = *ctx.code;
    VynToken t = _get(errors);
    if (_isChar(t, u';')) {
        if (ctx.resultType != VVT_NULL && ctx.resultType != VVT_VOID)
            _error(vyn_msg::kReturnValueExpected, &errors);
    } else {
        _back();
        if (ctx.resultType == VVT_VOID) _error(vyn_msg::kReturnValueNotAllowed, &errors);
        _codeExpr(ctx, errors);
        _expectBack(errors, VTK_SPECIAL, u';');
    }
    if (ctx.resultType == VVT_NULL) {
        _codeOpcode(code, VynOpCode::RETURN);
        return;
    }
    if (ctx.resultType == VVT_STRONGOBJECT && ctx.resultClass != nullptr) {
        // The declared class rides above the value for RETURN to check against.
        _codeOpcode(code, VynOpCode::PUSH);
        ctx.procedure->push_back(VynValue(ctx.resultClass));
        _codeLiteral(code, ctx.procedure->size() - 1);
    } else if (ctx.resultType == VVT_VOID) {
        _codeIndexedOpcode(code, VynOpCode::PUSH, VVT_VOID);
    }
    _codeIndexedOpcode(code, VynOpCode::RETURN, ctx.resultType);
}

// 'try' block 'catch' '(' ident ')' block:  TRY handler; block; ENDTRY end;
//   handler: block; ENDCATCH; end:
void VynCompiler::_codeTry(VynFuncContext& ctx, int& errors) {
    uint32_t handler = _codeForwardJump(ctx, VynOpCode::TRY, 0);
    if (_expectBack(errors, VTK_SPECIAL, u'{')) _codeBlock(ctx, errors);
    uint32_t end = _codeForwardJump(ctx, VynOpCode::ENDTRY, 0);
    _fixupRefChain(ctx, handler, _here(ctx));

    VynString name;
    bool ok = _expectBack(errors, VTK_CATCH) && _expectBack(errors, VTK_SPECIAL, u'(');
    if (ok) {
        VynToken t = _get(errors);
        if (t == VTK_IDENT) {
            name = VynString(_scanner->getTokenString());
        } else {
            _rejectToken(errors, t, VTK_IDENT, 0);
        }
        ok = _expectBack(errors, VTK_SPECIAL, u')') && _expectBack(errors, VTK_SPECIAL, u'{');
    }
    if (ok) {
        // The catch name is the frame's exception slot, temporary 0, for this block only.
        VynValue previous = ctx.temporaries[0];
        ctx.temporaries[0] = name.empty() ? VynValue() : VynValue(name);
        ++ctx.catchDepth;
        _codeBlock(ctx, errors);
        --ctx.catchDepth;
        ctx.temporaries[0] = previous;
    }
    _codeOpcode(*ctx.code, VynOpCode::ENDCATCH);
    _fixupRefChain(ctx, end, _here(ctx));
}

// 'throw' [ expr1 ] ';'  (no expression: rethrow, inside a catch block)
void VynCompiler::_codeThrow(VynFuncContext& ctx, int& errors) {
    VynToken t = _get(errors);
    if (_isChar(t, u';') && ctx.catchDepth > 0) {
        _codeIndexedOpcode(*ctx.code, VynOpCode::TREF, 0);
        _codeOpcode(*ctx.code, VynOpCode::THROW);
        return;
    }
    _back();
    _codeExpr(ctx, errors);
    _codeOpcode(*ctx.code, VynOpCode::THROW);
    _expectBack(errors, VTK_SPECIAL, u';');
}

void VynCompiler::_checkLocalName(VynFuncContext& ctx, const VynString& name, int& errors) {
    if (ctx.staticLocals.find(name) != nullptr)
        _errorf(&errors, vyn_msg::kStaticDefined, name.c_str());
    else if (_nameIndex(ctx.arguments, name) >= 0)
        _errorf(&errors, vyn_msg::kArgumentDefined, name.c_str());
    else if (ctx.temporaryIndex(name.c_str()) >= 0)
        _errorf(&errors, vyn_msg::kLocalDefined, name.c_str());
}

void VynCompiler::_codeDefaultValue(VynFuncContext& ctx, VynValueType type, VynClass* cls,
                                    int& errors) {
    VynBuffer& code = *ctx.code;
    if (type == VVT_AUTO) _error(vyn_msg::kAutoUninitialized, &errors);
    if (vyn_type::isNumber(type)) {
        _codeLiteral(code, _addLiteral(ctx, VynValue(type, VVF_NONE, false), true));
    } else if (type == VVT_FILE) {
        _codeLiteral(code, _addLiteral(ctx, VynValue(VVT_FILE, VVF_NONE, false), false));
    } else if (type == VVT_STRING) {
        _codeLiteral(code, _stringLiteral(ctx, u""));
    } else if (type == VVT_BUFFER || type == VVT_CHARBUFFER || type == VVT_VECTOR ||
               type == VVT_DICTIONARY) {
        // LIT clones the container, so every execution starts with an empty one.
        _codeLiteral(code, _addLiteral(ctx, VynValue(type, VVF_NONE, true), false));
    } else if (type == VVT_STRONGOBJECT && cls != nullptr) {
        // The class's default constructor.
        ctx.procedure->push_back(VynValue(cls));
        _codeLiteral(code, ctx.procedure->size() - 1);
        _codeOpcode(code, VynOpCode::NEW);
        VynVarInfo object;
        object.kind = VVK_VALUE;
        _codeOpcode(code, VynOpCode::PUSH);
        _codeLiteral(code, _stringLiteral(ctx, cls->nameText()));
        _codeIndexedOpcode(code, VynOpCode::SEND, 1);
    } else {
        _codeLiteral(code, _addLiteral(ctx, VynValue(), true));
    }
}

// definition := ident [ '=' expr2 | '(' args ')' ] { ',' ident ... }
void VynCompiler::_codeVarDefinition(VynFuncContext& ctx, int& errors, VynValueType type,
                                     VynClass* cls) {
    VynBuffer& code = *ctx.code;
    // Every caller sets the type word just before: it is taken over.
    const VynString typeWord(std::move(_typeWord));
    if (!(code.size() >= 5 && code[0] == (static_cast<uint8_t>(VynOpCode::TSPACE) | 0xC0)))
        _error(vyn_msg::kNoLocalSpace, &errors);
    for (;;) {
        VynToken t = _get(errors);
        if (t != VTK_IDENT) {
            _reportUnexpected(errors, t, VTK_IDENT, 0);
            break;
        }
        VynString name(_scanner->getTokenString());
        _checkLocalName(ctx, name, errors);
        // The name is not needed after this: its text moves into the entry.
        ctx.temporaries.push_back(VynValue(new VynString(std::move(name))));
        _patchTempSpace(ctx);

        VynVarInfo var;
        var.kind = VVK_TEMPORARY;
        var.index = static_cast<int32_t>(ctx.temporaries.size() - 1);
        var.type = type;
        var.cls = cls;

        t = _get(errors);
        if (_isChar(t, u'=')) {
            if (type == VVT_STRONGOBJECT && cls != nullptr) {
                // The variable first receives an empty strong object of its class, so
                // that the value stored next is checked against that class. LIT (not a
                // static load) hands over the literal's typed flag and a descriptor of
                // its own, whatever flags the stack slot had.
                ctx.procedure->push_back(_emptyTypedValue(type, cls));
                _codeLiteral(code, ctx.procedure->size() - 1);
                _codeTemporary(code, VVA_STORE, static_cast<uint32_t>(var.index));
            }
            VynVarInfo value;
            _codeExpr2_assign(ctx, value, errors);
            _codeRValue(code, value);
            _codeVarInfo(code, VVA_STORE, var);
        } else if (_isChar(t, u'(')) {
            // Constructor syntax: int x(5) is int x = int(5).
            if (vyn_type::isNumber(type) || type == VVT_STRING || type == VVT_BUFFER ||
                type == VVT_CHARBUFFER || type == VVT_VECTOR || type == VVT_DICTIONARY ||
                type == VVT_FILE) {
                VynVarInfo fn = _findVariable(type == VVT_FILE ? VynString(u"fopen") : typeWord,
                                              ctx, true, errors);
                _codeRValue(code, fn);
                _codeIndexedOpcode(code, VynOpCode::CALL, _codeArguments(ctx, errors));
            } else if (type == VVT_STRONGOBJECT && cls != nullptr) {
                ctx.procedure->push_back(VynValue(cls));
                _codeLiteral(code, ctx.procedure->size() - 1);
                _codeOpcode(code, VynOpCode::NEW);
                _back();
                VynVarInfo object;
                object.kind = VVK_VALUE;
                VynString className(cls->nameText());
                _codeMethodCall(className.c_str(), object, ctx, errors);
            } else {
                VynVarInfo value;
                _codeExpr1_comma(ctx, value, errors);
                _codeRValue(code, value);
                _expectBack(errors, VTK_SPECIAL, u')');
            }
            _codeVarInfo(code, VVA_STORE, var);
        } else {
            _back();
            if (type != VVT_NULL) {
                _codeDefaultValue(ctx, type, cls, errors);
                _codeVarInfo(code, VVA_STORE, var);
            }
        }

        t = _get(errors);
        if (!_isChar(t, u',')) {
            _back();
            break;
        }
    }
    _patchTempSpace(ctx);
}

// 'static' [ 'var' | type ] ident [ ('=' | '(') litexpr [')'] ] { ',' ... }
void VynCompiler::_codeStaticVarDefinition(VynFuncContext& ctx, int& errors, VynValueType type,
                                           VynClass* cls) {
    VynToken t = _get(errors);
    VynString pendingName;
    bool havePendingName = false;
    if (t == VTK_VAR) {
        type = VVT_NULL;
        cls = nullptr;
    } else if (t == VTK_IDENT || t == VTK_FUNCTION || t == VTK_AUTO) {
        VynString word(t == VTK_FUNCTION ? u"function"
                       : t == VTK_AUTO   ? u"auto"
                                         : _scanner->getTokenString());
        VynClass* c = nullptr;
        VynValueType wordType = _typeFromName(word, &c);
        VynToken next = wordType != VVT_NULL ? _get(errors) : VTK_NOTOKEN;
        if (next == VTK_IDENT) {
            type = wordType;
            cls = c;
            _back();
        } else {
            // The word is the first name.
            if (next != VTK_NOTOKEN) _back();
            pendingName = word;
            havePendingName = t == VTK_IDENT;
            if (!havePendingName) {
                _require(VTK_IDENT, t, 0);
                ++errors;
                return;
            }
        }
    } else {
        _back();
    }

    for (;;) {
        VynString name;
        if (havePendingName) {
            name = pendingName;
            havePendingName = false;
        } else {
            t = _get(errors);
            if (t != VTK_IDENT) {
                _reportUnexpected(errors, t, VTK_IDENT, 0);
                return;
            }
            name = VynString(_scanner->getTokenString());
        }
        _checkLocalName(ctx, name, errors);

        // The storage is an element of the procedure vector, initialised once, now.
        VynValue storage = _emptyTypedValue(type, cls);
        storage.setFlags(static_cast<unsigned char>(storage.getFlags() | VVF_STATICLOCALS));
        ctx.procedure->push_back(std::move(storage));
        unsigned index = ctx.procedure->size() - 1;
        *ctx.staticLocals[name] = VynValue(static_cast<int>(index));

        t = _get(errors);
        if (_isChar(t, u'=') || _isChar(t, u'(')) {
            bool paren = _isChar(t, u'(');
            VynValue value = (*ctx.procedure)[index];
            _assignLiteral(value, name, type, errors);
            (*ctx.procedure)[index] = value;
            (*ctx.procedure)[index].setFlags(value.getFlags());
            if (paren) _expectBack(errors, VTK_SPECIAL, u')');
        } else {
            _back();
            if (type == VVT_AUTO) _error(vyn_msg::kAutoUninitialized, &errors);
        }

        t = _get(errors);
        if (!_isChar(t, u',')) {
            _back();
            return;
        }
    }
}
