// Expressions: recursive descent, one function per precedence level, lowest first.
// Every level leaves in the descriptor what it parsed: a variable, subscript or
// property not loaded yet (so that an assignment can still store into it), or kind 8,
// a value in the top slot. The stack works as an accumulator: loads overwrite the top
// slot and PUSH opens a new one before a second operand. Every level reads one token
// too many and gives it back.

#include "vyn/compiler/compiler.h"

#include <iterator>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/core/class.h"

namespace {

// Compound assignment tokens and the instruction of their operator.
struct CompoundOp {
    VynToken token;
    VynOpCode op;
};
constexpr CompoundOp kCompoundOps[] = {
    {VTK_ADD_ASSIGN, VynOpCode::ADD},  {VTK_SUB_ASSIGN, VynOpCode::SUB},
    {VTK_MUL_ASSIGN, VynOpCode::MUL},  {VTK_DIV_ASSIGN, VynOpCode::DIV},
    {VTK_REM_ASSIGN, VynOpCode::REM},  {VTK_AND_ASSIGN, VynOpCode::BAND},
    {VTK_OR_ASSIGN, VynOpCode::BOR},   {VTK_XOR_ASSIGN, VynOpCode::XOR},
    {VTK_NOT_ASSIGN, VynOpCode::BNOT}, {VTK_SHL_ASSIGN, VynOpCode::SHL},
    {VTK_SHR_ASSIGN, VynOpCode::SHR},
};

bool isSubscriptOrProperty(const VynVarInfo& d) {
    return d.kind == VVK_SUBSCRIPT || d.kind == VVK_PROPERTY;
}

} // namespace

// expr := expr1, loaded
void VynCompiler::_codeExpr(VynFuncContext& ctx, int& errors) {
    VynVarInfo desc;
    _codeExpr1_comma(ctx, desc, errors);
    _codeRValue(*ctx.code, desc);
}

// expr1 := expr2 [ ',' expr1 ]
// Commas group to the right, but as nothing is pushed between the operands (the value
// of the last one replaces the others) the code is the same as for a left-to-right loop,
// which a long list cannot drive into the nesting limit.
void VynCompiler::_codeExpr1_comma(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return;
    _codeExpr2_assign(ctx, desc, errors);
    for (;;) {
        if (const VynToken w = _waiting(); w != VTK_NOTOKEN && !_isChar(w, u',')) return;
        VynToken t = _get(errors);
        if (!_isChar(t, u',')) {
            _back();
            return;
        }
        _codeRValue(*ctx.code, desc);
        VynVarInfo next;
        _codeExpr2_assign(ctx, next, errors);
        _codeRValue(*ctx.code, next);
        desc.reset();
        desc.kind = VVK_VALUE;
    }
}

// expr2 := expr3 [ assignop expr1 ]
void VynCompiler::_codeExpr2_assign(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return;
    _codeExpr3_ternop(ctx, desc, errors);
    for (;;) {
        if (const VynToken w = _waiting();
            w != VTK_NOTOKEN && !_isChar(w, u'=') && (w < VTK_ADD_ASSIGN || w > VTK_SHR_ASSIGN))
            return;
        VynToken t = _get(errors);
        const CompoundOp* compound = nullptr;
        if (t >= VTK_ADD_ASSIGN && t <= VTK_SHR_ASSIGN)
            for (const CompoundOp& c : kCompoundOps)
                if (c.token == t) compound = &c;
        if (!_isChar(t, u'=') && compound == nullptr) {
            _back();
            return;
        }
        if (!desc.isLValue()) _error(vyn_msg::kLValueExpected, &errors);
        if (compound != nullptr && compound->op != VynOpCode::BNOT) {
            _codeAssign(ctx, compound->op, desc, errors);
            continue;
        }
        // "a = b"; "a ~= b" stores the complement of b (there is no binary complement).
        if (isSubscriptOrProperty(desc)) _codeVarInfo(*ctx.code, VVA_PUSH, desc);
        VynVarInfo value;
        _codeExpr1_comma(ctx, value, errors);
        _codeRValue(*ctx.code, value);
        if (compound != nullptr) _codeOpcode(*ctx.code, VynOpCode::BNOT);
        _codeVarInfo(*ctx.code, VVA_STORE, desc);
        desc.reset();
        desc.kind = VVK_VALUE;
    }
}

// target op= value: DUP2 for subscripts and properties, load, PUSH, value, op, store
void VynCompiler::_codeAssign(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc, int& errors) {
    VynBuffer& code = *ctx.code;
    if (isSubscriptOrProperty(desc)) _codeVarInfo(code, VVA_DUP2, desc);
    _codeVarInfo(code, VVA_LOAD, desc);
    _codeOpcode(code, VynOpCode::PUSH);
    VynVarInfo value;
    _codeExpr1_comma(ctx, value, errors);
    _codeRValue(code, value);
    _codeOpcode(code, op);
    _codeVarInfo(code, VVA_STORE, desc);
    desc.reset();
    desc.kind = VVK_VALUE;
}

// expr3 := expr4 [ '?' expr1 ':' expr1 ]
void VynCompiler::_codeExpr3_ternop(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeExpr4_logor(ctx, desc, errors);
    for (;;) {
        if (const VynToken w = _waiting(); w != VTK_NOTOKEN && !_isChar(w, u'?')) return;
        VynToken t = _get(errors);
        if (!_isChar(t, u'?')) {
            _back();
            return;
        }
        _codeRValue(*ctx.code, desc);
        uint32_t toElse = _codeForwardJump(ctx, VynOpCode::BRF, 0);
        VynVarInfo first;
        _codeExpr1_comma(ctx, first, errors);
        _codeRValue(*ctx.code, first);
        _expectBack(errors, VTK_SPECIAL, u':');
        uint32_t toEnd = _codeForwardJump(ctx, VynOpCode::BR, 0);
        _fixupRefChain(ctx, toElse, _here(ctx));
        VynVarInfo second;
        _codeExpr1_comma(ctx, second, errors);
        _codeRValue(*ctx.code, second);
        _fixupRefChain(ctx, toEnd, _here(ctx));
        desc.reset();
        desc.kind = VVK_VALUE;
    }
}

// expr4 := expr5 { '||' expr5 }, short-circuit: the result is the deciding operand
void VynCompiler::_codeExpr4_logor(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeExpr5_logand(ctx, desc, errors);
    uint32_t chain = 0;
    for (;;) {
        if (const VynToken w = _waiting(); w != VTK_NOTOKEN && w != VTK_OR) break;
        VynToken t = _get(errors);
        if (t != VTK_OR) {
            _back();
            break;
        }
        _codeRValue(*ctx.code, desc);
        chain = _codeForwardJump(ctx, VynOpCode::BRT, chain);
        VynVarInfo right;
        _codeExpr5_logand(ctx, right, errors);
        _codeRValue(*ctx.code, right);
        desc.reset();
        desc.kind = VVK_VALUE;
    }
    _fixupRefChain(ctx, chain, _here(ctx));
}

// expr5 := expr6 { '&&' expr6 }, short-circuit: the result is the deciding operand
void VynCompiler::_codeExpr5_logand(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeExpr6_binor(ctx, desc, errors);
    uint32_t chain = 0;
    for (;;) {
        if (const VynToken w = _waiting(); w != VTK_NOTOKEN && w != VTK_AND) break;
        VynToken t = _get(errors);
        if (t != VTK_AND) {
            _back();
            break;
        }
        _codeRValue(*ctx.code, desc);
        chain = _codeForwardJump(ctx, VynOpCode::BRF, chain);
        VynVarInfo right;
        _codeExpr6_binor(ctx, right, errors);
        _codeRValue(*ctx.code, right);
        desc.reset();
        desc.kind = VVK_VALUE;
    }
    _fixupRefChain(ctx, chain, _here(ctx));
}

// The operators of levels 6..13, one table for the expression compiler and the
// literal-expression evaluator.
namespace {

struct BinaryOperatorRow {
    VynToken token;
    VynChar ch; // for VTK_SPECIAL
    int level;
    VynOpCode op;
};
constexpr BinaryOperatorRow kBinaryOperators[] = {
    {VTK_SPECIAL, u'|', 6, VynOpCode::BOR},  {VTK_SPECIAL, u'^', 7, VynOpCode::XOR},
    {VTK_SPECIAL, u'&', 8, VynOpCode::BAND}, {VTK_EQ, 0, 9, VynOpCode::EQ},
    {VTK_NE, 0, 9, VynOpCode::NE},           {VTK_SPECIAL, u'<', 10, VynOpCode::LT},
    {VTK_LE, 0, 10, VynOpCode::LE},          {VTK_SPECIAL, u'>', 10, VynOpCode::GT},
    {VTK_GE, 0, 10, VynOpCode::GE},          {VTK_SHL, 0, 11, VynOpCode::SHL},
    {VTK_SHR, 0, 11, VynOpCode::SHR},        {VTK_SPECIAL, u'+', 12, VynOpCode::ADD},
    {VTK_SPECIAL, u'-', 12, VynOpCode::SUB}, {VTK_SPECIAL, u'*', 13, VynOpCode::MUL},
    {VTK_SPECIAL, u'/', 13, VynOpCode::DIV}, {VTK_SPECIAL, u'%', 13, VynOpCode::REM},
};

// The table by token, and its special-character rows by character: the first row that
// matches, as a scan of the table finds it.
struct BinaryOperatorIndex {
    VynBinaryOperator byToken[kVynTokenCount] = {};
    VynBinaryOperator byChar[128] = {};
};
constexpr BinaryOperatorIndex makeBinaryOperatorIndex() {
    BinaryOperatorIndex index;
    for (size_t i = std::size(kBinaryOperators); i-- > 0;) {
        const BinaryOperatorRow& row = kBinaryOperators[i];
        if (row.token == VTK_SPECIAL)
            index.byChar[row.ch] = {row.level, row.op};
        else
            index.byToken[row.token] = {row.level, row.op};
    }
    return index;
}
constexpr BinaryOperatorIndex kBinaryOperatorIndex = makeBinaryOperatorIndex();

} // namespace

VynBinaryOperator vynBinaryOperator(VynToken t, VynChar ch) {
    if (t == VTK_SPECIAL) return ch < 128 ? kBinaryOperatorIndex.byChar[ch] : VynBinaryOperator{};
    return t >= 0 && t < kVynTokenCount ? kBinaryOperatorIndex.byToken[t] : VynBinaryOperator{};
}

// Levels 6..13, all left-grouping binary operators:
//   expr6 := expr7 { '|' expr7 }            expr10 := expr11 { ('<' | '<=' | '>' | '>=') expr11 }
//   expr7 := expr8 { '^' expr8 }            expr11 := expr12 { ('<<' | '>>') expr12 }
//   expr8 := expr9 { '&' expr9 }            expr12 := expr13 { ('+' | '-') expr13 }
//   expr9 := expr10 { ('==' | '!=') expr10 } expr13 := expr14 { ('*' | '/' | '%') expr14 }
// One loop stands for the nested loops of levels minLevel..13: level is the one whose
// loop would be reading. A token that is no operator of that level would be given back
// and read again by each enclosing level in turn; those reads change nothing, so the
// loop goes straight to the level the token belongs to. Only a '#' is read again level
// by level, since reading it runs the preprocessor, which may replace it.
void VynCompiler::_codeBinaryLevels(VynFuncContext& ctx, VynVarInfo& desc, int& errors,
                                    int minLevel) {
    _codeExpr14_preops(ctx, desc, errors);
    int level = 13;
    for (;;) {
        // A token waiting given back is looked at where it waits: read only when it is
        // taken.
        VynToken t = _waiting();
        const bool waiting = t != VTK_NOTOKEN;
        if (!waiting) t = _get(errors);
        const VynBinaryOperator binary = vynBinaryOperator(t, _scanner->getChar());
        const int tokenLevel = binary.level;
        const VynOpCode op = binary.op;
        if (tokenLevel == level) {
            if (waiting) _get(errors);
            _codeRValue(*ctx.code, desc);
            _codeOpcode(*ctx.code, VynOpCode::PUSH);
            VynVarInfo right;
            if (level < 13)
                _codeBinaryLevels(ctx, right, errors, level + 1);
            else
                _codeExpr14_preops(ctx, right, errors);
            _codeRValue(*ctx.code, right);
            _codeOpcode(*ctx.code, op);
            desc.reset();
            desc.kind = VVK_VALUE;
            continue;
        }
        if (!waiting) _back();
        if (level == minLevel) return;
        if (t == VTK_SPECIAL && _scanner->getChar() == u'#') {
            --level;
            continue;
        }
        // Levels outside minLevel..level-1 are not looking for it.
        if (tokenLevel < minLevel || tokenLevel > level) return;
        level = tokenLevel;
    }
}

// expr6 and the levels above it
void VynCompiler::_codeExpr6_binor(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeBinaryLevels(ctx, desc, errors, 6);
}

// expr14 := ('!' | '&' | '*' | '+' | '-' | '~') expr14 | ('++' | '--') expr15
//         | 'new' ident '(' args ')' | 'delete' primary | expr15
void VynCompiler::_codeExpr14_preops(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    NestingGuard guard(*this, errors);
    if (!guard.ok()) return;
    VynToken t = _get(errors);
    switch (t) {
    case VTK_NEW:
        _codeNew(ctx, desc, errors);
        return;
    case VTK_DELETE:
        _codeDelete(ctx, desc, errors);
        return;
    case VTK_INC:
        _codePreIncDec(ctx, VynOpCode::INC, desc, errors);
        return;
    case VTK_DEC:
        _codePreIncDec(ctx, VynOpCode::DEC, desc, errors);
        return;
    case VTK_SPECIAL: {
        VynOpCode op;
        switch (_scanner->getChar()) {
        case u'!':
            op = VynOpCode::NOT;
            break;
        case u'&':
            op = VynOpCode::MKREF;
            break;
        case u'*':
            op = VynOpCode::UNREF;
            break;
        case u'+':
            op = VynOpCode::PLUS;
            break;
        case u'-':
            op = VynOpCode::NEG;
            break;
        case u'~':
            op = VynOpCode::BNOT;
            break;
        default:
            goto postfix;
        }
        VynVarInfo operand;
        _codeExpr14_preops(ctx, operand, errors);
        _codeRValue(*ctx.code, operand);
        _codeOpcode(*ctx.code, op);
        desc.reset();
        desc.kind = VVK_VALUE;
        return;
    }
    default:
        break;
    }
postfix:
    _back();
    _codeExpr15_post(ctx, desc, errors);
}

// '++' expr15: DUP2 for subscripts and properties, load, INC, store
void VynCompiler::_codePreIncDec(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc, int& errors) {
    VynBuffer& code = *ctx.code;
    _codeExpr15_post(ctx, desc, errors);
    if (!desc.isLValue()) _error(vyn_msg::kLValueExpected, &errors);
    if (isSubscriptOrProperty(desc)) _codeVarInfo(code, VVA_DUP2, desc);
    _codeVarInfo(code, VVA_LOAD, desc);
    _codeOpcode(code, op);
    _codeVarInfo(code, VVA_STORE, desc);
    desc.reset();
    desc.kind = VVK_VALUE;
}

// expr15 '++': the old value survives the store in the frame's scratch slot
void VynCompiler::_codePostIncDec(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc,
                                  int& errors) {
    VynBuffer& code = *ctx.code;
    if (!desc.isLValue()) _error(vyn_msg::kLValueExpected, &errors);
    if (isSubscriptOrProperty(desc)) _codeVarInfo(code, VVA_DUP2, desc);
    _codeVarInfo(code, VVA_LOAD, desc);
    _codeOpcode(code, VynOpCode::STOS);
    _codeOpcode(code, op);
    _codeVarInfo(code, VVA_STORE, desc);
    _codeOpcode(code, VynOpCode::LDTOS);
    desc.reset();
    desc.kind = VVK_VALUE;
}

// expr15 := primary { '(' args ')' | '[' expr1 ']' | '.' ident | '->' method | '++' | '--' }
void VynCompiler::_codeExpr15_post(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codePrimary(ctx, desc, errors);
    for (;;) {
        if (_nestingOverflow) return;
        if (const VynToken w = _waiting(); w != VTK_NOTOKEN && w != VTK_ARROW && w != VTK_INC &&
                                           w != VTK_DEC && !_isChar(w, u'(') && !_isChar(w, u'[') &&
                                           !_isChar(w, u'.'))
            return;
        VynToken t = _get(errors);
        if (_isChar(t, u'(')) {
            _codeFunctionCall(ctx, desc, errors);
        } else if (_isChar(t, u'[')) {
            _codeIndexedOp(ctx, desc, errors);
        } else if (_isChar(t, u'.')) {
            _codePropertyOp(ctx, desc, errors);
        } else if (t == VTK_ARROW) {
            VynToken n = _get(errors);
            if (_isChar(n, u'(')) {
                _codeMethodCall(nullptr, desc, ctx, errors);
            } else if (n == VTK_IDENT) {
                VynString name(_scanner->getTokenString());
                _codeMethodCall(name.c_str(), desc, ctx, errors);
            } else {
                _rejectToken(errors, n, VTK_IDENT, 0);
                desc.reset();
                return;
            }
        } else if (t == VTK_INC || t == VTK_DEC) {
            _codePostIncDec(ctx, t == VTK_INC ? VynOpCode::PINC : VynOpCode::PDEC, desc, errors);
        } else {
            _back();
            return;
        }
    }
}

uint32_t VynCompiler::_codeArguments(VynFuncContext& ctx, int& errors) {
    VynToken t = _get(errors);
    if (_isChar(t, u')')) return 0;
    _back();
    uint32_t n = 0;
    for (;;) {
        if (_nestingOverflow) return n;
        _codeOpcode(*ctx.code, VynOpCode::PUSH);
        VynVarInfo arg;
        _codeExpr2_assign(ctx, arg, errors);
        _codeRValue(*ctx.code, arg);
        ++n;
        t = _get(errors);
        if (_isChar(t, u',')) continue;
        if (_isChar(t, u')')) return n;
        if (t == VTK_ERROR) {
            _printErrorToken(errors);
        } else {
            _rejectToken(errors, t, VTK_SPECIAL, u')');
        }
        return n;
    }
}

// callee '(' [ expr2 { ',' expr2 } ] ')'
void VynCompiler::_codeFunctionCall(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeRValue(*ctx.code, desc);
    uint32_t n = _codeArguments(ctx, errors);
    _codeIndexedOpcode(*ctx.code, VynOpCode::CALL, n);
    desc.reset();
    desc.kind = VVK_VALUE;
}

// container '[' expr1 ']'
void VynCompiler::_codeIndexedOp(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeRValue(*ctx.code, desc);
    // A literal is loaded as a fresh copy on every execution: a store into it is lost.
    if (_lastIs(ctx, VynOpCode::LIT)) _error(vyn_msg::kIndexedLiteral, &errors);
    _codeOpcode(*ctx.code, VynOpCode::PUSH);
    VynVarInfo subscript;
    _codeExpr1_comma(ctx, subscript, errors);
    _codeRValue(*ctx.code, subscript);
    _expectBack(errors, VTK_SPECIAL, u']');
    desc.reset();
    desc.kind = VVK_SUBSCRIPT;
}

// object '.' ident
void VynCompiler::_codePropertyOp(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codeRValue(*ctx.code, desc);
    _codeOpcode(*ctx.code, VynOpCode::PUSH);
    VynToken t = _get(errors);
    if (t != VTK_IDENT) {
        _rejectToken(errors, t, VTK_IDENT, 0);
        desc.reset();
        desc.kind = VVK_VALUE;
        return;
    }
    _codeLiteral(*ctx.code, _stringLiteral(ctx, _scanner->getTokenString()));
    desc.reset();
    desc.kind = VVK_PROPERTY;
}

// object '->' (ident | 'self' | '(' expr1 ')') '(' args ')'
void VynCompiler::_codeMethodCall(const VynChar* name, VynVarInfo& desc, VynFuncContext& ctx,
                                  int& errors) {
    VynBuffer& code = *ctx.code;
    VynString method(name);
    if (desc.kind == VVK_NONE) _error(vyn_msg::kNoThisReference, &errors);
    _codeRValue(code, desc);
    _codeOpcode(code, VynOpCode::PUSH);
    if (name != nullptr) {
        if (method == u"self")
            _codeLiteral(code, kVynProcSelf);
        else
            _codeLiteral(code, _stringLiteral(ctx, method.c_str()));
    } else {
        // A method name, or a member's procedure (Class::member), called without
        // virtual lookup.
        VynVarInfo designator;
        _codeExpr1_comma(ctx, designator, errors);
        _codeRValue(code, designator);
        _expectBack(errors, VTK_SPECIAL, u')');
    }
    uint32_t n = 1;
    if (_expectBack(errors, VTK_SPECIAL, u'(')) n += _codeArguments(ctx, errors);
    _codeIndexedOpcode(code, VynOpCode::SEND, n);
    desc.reset();
    desc.kind = VVK_VALUE;
}

// 'new' ident '(' args ')': the object, then its constructor (named like the class)
void VynCompiler::_codeNew(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    desc.reset();
    VynToken t = _get(errors);
    if (t != VTK_IDENT) {
        _reportUnexpected(errors, t, VTK_IDENT, 0);
        return;
    }
    VynString className(_scanner->getTokenString());
    VynClass* cls = _findClass(className, errors);
    if (cls != nullptr) {
        ctx.procedure->push_back(VynValue(cls));
        _codeLiteral(*ctx.code, ctx.procedure->size() - 1);
        _codeOpcode(*ctx.code, VynOpCode::NEW);
    }
    // The constructor call is compiled even for an unknown class, so that its
    // arguments are parsed and reported in place.
    desc.kind = VVK_VALUE;
    _codeMethodCall(className.c_str(), desc, ctx, errors);
}

// 'delete' primary
void VynCompiler::_codeDelete(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    _codePrimary(ctx, desc, errors);
    _codeRValue(*ctx.code, desc);
    _codeOpcode(*ctx.code, VynOpCode::DELETE);
    desc.reset();
    desc.kind = VVK_VALUE;
}

void VynCompiler::_codeLiteralValue(VynToken first, VynFuncContext& ctx, VynVarInfo& desc,
                                    int& errors) {
    VynDictionaryEntry scratch(VynString(u""));
    _doLiteralValue(first, scratch, errors);
    // Anonymous functions share an equal element; containers never do, since a
    // container literal is cloned on each load.
    unsigned i = _addLiteral(ctx, scratch.getValue(), first == VTK_FUNCTION);
    _codeLiteral(*ctx.code, i);
    desc.reset();
    desc.kind = VVK_VALUE;
    desc.type = scratch.getValue().getType();
}

// Class '::' member
void VynCompiler::_codeScopedMember(const VynString& className, VynFuncContext& ctx,
                                    VynVarInfo& desc, int& errors) {
    desc.reset();
    VynClass* cls = _findClass(className, errors);
    VynToken t = _get(errors);
    if (t != VTK_IDENT) {
        _rejectToken(errors, t, VTK_IDENT, 0);
        return;
    }
    VynString memberName(_scanner->getTokenString());
    if (cls == nullptr) return;
    VynDictionaryEntry* member = cls->findMember(ctx.cls, memberName, true, false);
    if (member == nullptr) {
        _error(vyn_msg::kNotClassMember, &errors);
        return;
    }
    switch (member->getSymbolType()) {
    case VST_DATAMEMBER: {
        if (ctx.cls == nullptr || !ctx.cls->isSubtypeOf(cls)) {
            _error(vyn_msg::kNotStaticMember, &errors);
            return;
        }
        const VynVector* d = member->getValue().asVector();
        if (d == nullptr || d->size() < 1 || !(*d)[0].isIntegralType()) {
            _error(vyn_msg::kInvalidDataMember, &errors);
            return;
        }
        desc.kind = VVK_MEMBER;
        desc.index = (*d)[0].asInt();
        return;
    }
    case VST_VARIABLE:
        desc.kind = VVK_GLOBAL;
        desc.index = static_cast<int32_t>(_varLiteral(ctx, member));
        return;
    case VST_METHOD: {
        VynToken next = _get(errors);
        _back();
        if (_isChar(next, u'(')) _error(vyn_msg::kNonVirtualCall, &errors);
        // The member's procedure, for the obj->(Class::member)() notation.
        desc.kind = VVK_GLOBAL;
        desc.index = static_cast<int32_t>(_varLiteral(ctx, member));
        return;
    }
    case VST_FUNCTION:
        _codeVariable(*ctx.code, VVA_LOAD, _varLiteral(ctx, member));
        desc.kind = VVK_VALUE;
        return;
    default:
        _error(vyn_msg::kNotClassMember, &errors);
        return;
    }
}

// primary := string | number | 'null' | literal value | '(' expr1 ')' | ident
//          | ident '::' ident | '::' ident
void VynCompiler::_codePrimary(VynFuncContext& ctx, VynVarInfo& desc, int& errors) {
    VynBuffer& code = *ctx.code;
    desc.reset();
    VynToken t = _get(errors);
    switch (t) {
    case VTK_STRING:
        _codeLiteral(code, _stringLiteral(ctx, _scanner->getTokenString()));
        desc.kind = VVK_VALUE;
        desc.type = VVT_STRING;
        return;
    case VTK_LONG:
    case VTK_FLOAT: {
        VynValue number = _scanner->getNumberValue();
        _codeLiteral(code, _addLiteral(ctx, number, true));
        desc.kind = VVK_VALUE;
        desc.type = number.getType();
        return;
    }
    case VTK_NULL:
        _codeLiteral(code, _addLiteral(ctx, VynValue(), true));
        desc.kind = VVK_VALUE;
        return;
    case VTK_FUNCTION:
    case VTK_LITEXP:
        _codeLiteralValue(t, ctx, desc, errors);
        return;
    case VTK_IDENT: {
        // Literal names shadow every variable.
        const VynChar* word = _scanner->getTokenString();
        if (VynDictionaryEntry* lit = _mayBeLiteral(word) ? _literals.find(word) : nullptr) {
            ctx.procedure->push_back(lit->getValue());
            _codeLiteral(code, ctx.procedure->size() - 1);
            desc.kind = VVK_VALUE;
            desc.type = lit->getValue().getType();
            return;
        }
        // Kept in a buffer that is reused, as the token text goes with the next token.
        _identName.assign(word);
        VynToken next = _get(errors);
        if (next != VTK_SCOPE) {
            _back();
            desc = _findVariable(_identName.c_str(), ctx, false, errors);
            return;
        }
        _codeScopedMember(VynString(_identName.c_str()), ctx, desc, errors);
        return;
    }
    case VTK_SCOPE: {
        VynToken n = _get(errors);
        if (n != VTK_IDENT) {
            _rejectToken(errors, n, VTK_IDENT, 0);
            return;
        }
        desc = _findVariable(VynString(_scanner->getTokenString()), ctx, true, errors);
        return;
    }
    case VTK_ERROR:
        _printErrorToken(errors);
        return;
    case VTK_SPECIAL:
        switch (_scanner->getChar()) {
        case u'[':
        case u'{':
            _codeLiteralValue(t, ctx, desc, errors);
            return;
        case u'(': {
            _codeExpr1_comma(ctx, desc, errors);
            _expectBack(errors, VTK_SPECIAL, u')');
            return;
        }
        // Delimiters stay for the construct that expects them.
        case u';':
        case u')':
        case u']':
        case u'}':
        case u',':
        case u':':
            _back();
            break;
        default:
            break;
        }
        break;
    case VTK_EOF:
        _back();
        break;
    default:
        break;
    }
    _error(vyn_msg::kPrimaryExpected, &errors);
}
