#pragma once

// The compiler
//
// VynCompiler turns the tokens of a VynScanner into procedures (procedure vectors, see
// vyn/bytecode/bytecode.h) and enters global functions, global variables and classes
// into the tables of a VynVirtualMachine. One compiler serves one entry point call.
//
// The member functions are spread over files by feature:
//   compiler.cpp             entry points, frame, name resolution, emission, errors
//   expressions.cpp          expressions, one function per precedence level
//   statements.cpp           statements and local variable definitions
//   declarations.cpp         the top-level loop, functions, globals, classes
//   preprocessor.cpp         directives, conditional regions, #include
//   literal_expressions.cpp  compile-time evaluation of literal expressions
//
// Code generators pass a function context (VynFuncContext) and a variable descriptor
// (VynVarInfo) down the parse. A descriptor describes the last thing parsed that has not
// been loaded yet, so that an assignment can still store into it. The error counter
// (int& errors) travels through every parse function; compilation stops after
// kVynMaxCompileErrors errors.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vyn/bytecode/bytecode.h"
#include "vyn/bytecode/procedure_lister.h"
#include "vyn/compiler/flat_index.h"
#include "vyn/compiler/scanner.h"
#include "vyn/core/buffer.h"
#include "vyn/core/config.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"

class VynClass;
class VynVirtualMachine;
class IVynPrinter;

// What a variable descriptor designates.
enum VynVarKind : int32_t {
    VVK_NONE = 0,      // nothing (an error, or an undefined name)
    VVK_ARGUMENT = 1,  // AREF i / ASET i
    VVK_TEMPORARY = 2, // TREF i / TSET i
    VVK_STATIC = 3,    // SREF i / SSET i, i the procedure element
    VVK_GLOBAL = 4,    // REF i / SET i, i the VVT_VAR literal
    VVK_MEMBER = 5,    // MREF i / MSET i, i the member index
    VVK_SUBSCRIPT = 6, // container and subscript in the two top slots: VREF / VSET
    VVK_PROPERTY = 7,  // object and name in the two top slots: PREF / PSET
    VVK_VALUE = 8,     // already loaded into the top slot
};

// How a descriptor is accessed by the emission helpers.
enum VynVarAccessType : int32_t {
    VVA_LOAD = 1,
    VVA_STORE = 2,
    VVA_PUSH = 3, // open a slot (subscripts and properties only)
    VVA_DUP2 = 4, // duplicate container and key (subscripts and properties only)
};

// A binary operator of the precedence levels 6..13 (expr6 '|' .. expr13 '*' '/' '%'):
// its level and instruction; level 0 for a token that is none.
struct VynBinaryOperator {
    int level = 0;
    VynOpCode op = VynOpCode::NOP;
};
// The operator token t (with character ch, for a special character) stands for; the
// expression compiler and the literal-expression evaluator share it. (expressions.cpp)
VynBinaryOperator vynBinaryOperator(VynToken t, VynChar ch);

// The variable descriptor. A fresh one is kind 0, index -1, type 0, no class.
struct VynVarInfo {
    int32_t kind = VVK_NONE;
    int32_t index = -1;
    // The declared type of a variable being defined, or the type of a literal.
    int32_t type = 0;
    // The class of a class-typed definition.
    VynClass* cls = nullptr;

    void reset() {
        kind = VVK_NONE;
        index = -1;
        type = 0;
        cls = nullptr;
    }
    bool isLValue() const { return kind != VVK_NONE && kind != VVK_VALUE; }
};

// Everything the compiler knows about the procedure it is building.
struct VynFuncContext {
    VynFuncContext();
    ~VynFuncContext();
    VynFuncContext(const VynFuncContext&) = delete;
    VynFuncContext& operator=(const VynFuncContext&) = delete;

    // Argument names in order; a member function's first argument is "this".
    VynVector arguments;
    // Local names by temporary number; element 0 is the frame's exception slot, which a
    // catch clause names for the length of its block.
    VynVector temporaries;
    // Stack of chain heads, one per enclosing loop or switch: the unresolved jumps to its
    // end.
    std::vector<uint32_t> breakChains;
    // Stack of code offsets, one per enclosing loop: where continue jumps.
    std::vector<uint32_t> continueTargets;
    // The procedure vector being built and its code buffer (element 0). The context
    // holds one count on the procedure until it is handed out.
    VynVector* procedure = nullptr;
    VynBuffer* code = nullptr;
    // Static local name to a VVT_INT holding its element index in the procedure.
    VynDictionary staticLocals;
    int catchDepth = 0;
    // 0 untyped, VVT_VOID for void, VVT_STRONGOBJECT with resultClass for a class type.
    VynValueType resultType = VVT_NULL;
    VynClass* resultClass = nullptr;
    // The class whose member function is compiled, or null.
    VynClass* cls = nullptr;
    // The highest offset any jump was resolved to: a jump to the end of the code means
    // the code can run past a final RETURN.
    uint32_t lastTarget = 0;
    // The literal the last line information used for the source name, valid while
    // sourceSerial is the compiler's, and the pool size it was looked up at.
    int32_t sourceLiteral = -1;
    const VynString* sourceString = nullptr; // the string of that literal
    unsigned sourceScanned = 0;
    uint64_t sourceSerial = 0;

    // The first temporary of that name, or -1. Hashed, so that a function with very
    // many locals compiles in linear time.
    int32_t temporaryIndex(const VynChar* name);
    // The last literal index at or after the procedure's first literal holding an
    // integer of that type and low 32 bits (wide integers excluded), or -1; it may be a
    // stale entry, which the caller checks.
    int32_t integerLiteralIndex(unsigned type, uint32_t low);

  private:
    // Names of temporaries from 1 up to tempsIndexed (0 is renamed by catch clauses).
    // Keys view the names' own texts, which the temporaries keep alive unchanged.
    VynNameIndex _tempIndex;
    unsigned _tempsIndexed = 1;
    // Integer literals of the procedure up to _literalsIndexed: (type, low bits) to the
    // last index.
    VynFlatIndex _intLiterals;
    unsigned _literalsIndexed = 0;
};

class VynCompiler {
  public:
    // A null printer means the machine's printer.
    explicit VynCompiler(VynVirtualMachine& vm, IVynPrinter* printer = nullptr);
    ~VynCompiler();
    VynCompiler(const VynCompiler&) = delete;
    VynCompiler& operator=(const VynCompiler&) = delete;

    // Compiles an open stream; the stream belongs to the scanner from then on and is
    // closed when the compilation ends. name is used in messages and for #include.
    bool compile(std::FILE* fp, const VynChar* name);
    // Compiles a text.
    bool compile(const VynChar* text, const VynChar* name);
    // Compiles one anonymous function from its parameter text and body; the caller owns
    // the returned procedure (count 0, to be taken by a value), or null after any error.
    VynVector* compileFunction(const VynChar* body, const VynChar* args, const VynChar* resultType,
                               const VynChar* name, VynClass* cls);
    // Evaluates one literal expression.
    bool litExpr(const VynChar* text, VynValue& result, const VynChar* name);

    // The scanner's preprocessor hook: false while preprocessing is off, else the result
    // of the directive. (preprocessor.cpp)
    bool notifyPreproc(int& errors);
    // A scanner is going away: its file's directory leaves the directory list.
    // (preprocessor.cpp)
    void onScannerDelete(VynScanner* s);

    // The tracer that lists every finished procedure (a VynDebugger), or null.
    void setDebugger(IVynProcedureLister* d) { _debugger = d; }
    IVynProcedureLister* getDebugger() const { return _debugger; }
    void setShowInfo(bool on) { _showInfo = on; }
    bool getShowInfo() const { return _showInfo; }
    void setGenerateLineInfo(bool on) { _generateLineInfo = on; }
    bool getGenerateLineInfo() const { return _generateLineInfo; }
    void setGenerateLocalVarInfo(bool on) { _generateLocalVarInfo = on; }
    bool getGenerateLocalVarInfo() const { return _generateLocalVarInfo; }

    VynVirtualMachine& getVM() const { return _vm; }
    IVynPrinter& printer() const { return *_printer; }

  private:
    // --- frame (compiler.cpp) ----------------------------------------------------------
    // The top-level loop over declarations, shared by both compile entry points.
    bool compile();
    // Resets the literal names and the conditional state for a new compilation.
    void initCompiler();
    // Runs compile() on a scanner the caller made; installs and removes the scanner link.
    bool _compileWith(VynScanner* scanner);
    // Deletes a call's main scanner and gives the link to the running compiler and the
    // current scanner back to the outer call (run also when an exception passes).
    void _endScanner(VynScanner* scanner, VynScanner* savedScanner, VynCompiler* savedLink);

    // --- errors (compiler.cpp) ---------------------------------------------------------
    // Reports message through the scanner and counts it when errors is given.
    void _error(const VynChar* message, int* errors);
    // Reports a formatted message (the system's printf conventions) and counts it.
    void _errorf(int* errors, const VynChar* fmt, ...);
    // True when found is expected (and, for a special character with ch set, the token's
    // character is ch); otherwise reports "expected '%s', found '%s'" and returns false
    // without counting.
    bool _require(VynToken expected, VynToken found, VynChar ch = 0);
    // Requires the current token; a mismatch is counted.
    bool _expectCurrent(int& errors, VynToken found, VynToken expected, VynChar ch = 0);
    // Requires the next token; on a mismatch (counted) the token is given back, so that
    // parsing goes on with it.
    bool _expectBack(int& errors, VynToken expected, VynChar ch = 0);
    // Gives found back, reports it in place of expected (or of the character ch) and
    // counts the error: parsing goes on with found. Given back first, because the report
    // overwrites the token text.
    void _rejectToken(int& errors, VynToken found, VynToken expected, VynChar ch = 0);
    // The same, except that a scanning error is printed as the scanner formatted it.
    void _reportUnexpected(int& errors, VynToken found, VynToken expected, VynChar ch);
    // Token reading through the compiler: the count of tokens taken tells a statement
    // loop whether a statement made progress.
    VynToken _get(int& errors, bool fresh = false) {
        ++_consumed;
        return _scanner->getToken(errors, fresh);
    }
    void _back(bool append = false) {
        if (_scanner->back(append)) --_consumed;
    }
    // The token waiting given back (VynScanner::waitingToken): a level that looks for
    // other tokens returns at once instead of reading it and giving it back.
    VynToken _waiting() const { return _scanner->waitingToken(); }
    // Prints the message an <error> token carries and counts it.
    void _printErrorToken(int& errors);
    // Prints text unchanged on the printer.
    void _printText(const VynChar* text);
    // True when t is a special-character token whose character is ch. The character is
    // the scanner's current one, so t must be the token read last.
    bool _isChar(VynToken t, VynChar ch) const {
        return t == VTK_SPECIAL && _scanner->getChar() == ch;
    }
    // The name of a token as error messages print it (the character of a special token).
    VynString _tokenName(VynToken t) const;

    // --- name resolution (compiler.cpp) ------------------------------------------------
    VynVarInfo _findVariable(const VynString& name, VynFuncContext& ctx, bool globalOnly,
                             int& errors);
    // The same for a name that may be the scanner's token text: it is copied only where
    // the lookup could read tokens or report through the scanner.
    VynVarInfo _findVariable(const VynChar* name, VynFuncContext& ctx, bool globalOnly,
                             int& errors);
    bool _findLocal(const VynChar* name, VynFuncContext& ctx, VynVarInfo& desc);
    // The rest of the lookup after the locals: members of the function's class, then
    // globals.
    VynVarInfo _findMemberOrGlobal(const VynString& name, VynFuncContext& ctx, int& errors);
    VynVarInfo _findGlobal(const VynChar* name, VynFuncContext& ctx, int& errors);
    // A member of cls (null: the class of the procedure being built) as seen from the
    // function's own class.
    VynVarInfo _findClassVariable(const VynString& name, VynFuncContext& ctx, int& errors,
                                  VynClass* cls);
    // The class of that name, null (reported as "undefined class" when absent).
    VynClass* _findClass(const VynString& name, int& errors);
    // The type a word names (findVTypeFromName with classes), VVT_NULL when none; cls
    // receives the class of a class type.
    VynValueType _typeFromName(const VynString& word, VynClass** cls) const;
    VynValueType _typeFromName(const VynChar* word, VynClass** cls) const;
    // Index of a local name in a vector of names, or -1.
    static int32_t _nameIndex(const VynVector& names, const VynString& name);
    static int32_t _nameIndex(const VynVector& names, const VynChar* name);

    // --- literal pool (compiler.cpp) ---------------------------------------------------
    // Appends v to the procedure, or with reuse takes an equal element already there
    // (searched from the end, static local storage excluded). Returns the index.
    unsigned _addLiteral(VynFuncContext& ctx, const VynValue& v, bool reuse);
    unsigned _stringLiteral(VynFuncContext& ctx, const VynChar* text);
    // The string literal of the current source name (_lastSource): what _stringLiteral
    // gives, searching only the elements added since the last line.
    unsigned _sourceLiteral(VynFuncContext& ctx);
    // The pool search of _stringLiteral from index `from` down to `to`; -1 when none.
    static int32_t _findStringLiteral(const VynVector& proc, const VynChar* text, unsigned from,
                                      unsigned to);
    // The VVT_VAR literal of a global or static member entry, one per entry.
    unsigned _varLiteral(VynFuncContext& ctx, VynDictionaryEntry* entry);
    // A VVT_CLASS literal, reused when the procedure already holds that class.
    unsigned _classLiteral(VynFuncContext& ctx, VynClass* cls);

    // --- emission (compiler.cpp); the only code that writes instruction bytes ----------
    // The common forms (a one-byte code, with no operand or a one-byte operand, room in
    // the buffer) are written inline; the rest go out of line.
    void _codeOpcode(VynBuffer& code, VynOpCode op) {
        const unsigned c = static_cast<unsigned>(op);
        const uint32_t start = code.size();
        if (c < 64) {
            if (unsigned char* p = code.tryExtend(1)) {
                p[0] = static_cast<unsigned char>(c);
                _lastInstr = start;
                _lastCode = &code;
                return;
            }
        }
        _codeOpcodeSlow(code, op);
    }
    void _codeOpcodeSlow(VynBuffer& code, VynOpCode op);
    // Returns the offset of the operand (useful for chains and patches).
    uint32_t _codeIndexedOpcode(VynBuffer& code, VynOpCode op, uint32_t n, bool force32 = false) {
        const unsigned c = static_cast<unsigned>(op);
        const uint32_t start = code.size();
        if (c < 64 && c != 0 && n <= 0xFF && !force32) {
            if (unsigned char* p = code.tryExtend(2)) {
                p[0] = static_cast<unsigned char>(c | 1u << 6);
                p[1] = static_cast<unsigned char>(n);
                _lastInstr = start;
                _lastCode = &code;
                return start + 1;
            }
        }
        return _codeIndexedOpcodeSlow(code, op, n, force32);
    }
    uint32_t _codeIndexedOpcodeSlow(VynBuffer& code, VynOpCode op, uint32_t n, bool force32);
    void _codeLiteral(VynBuffer& code, uint32_t i) { _codeIndexedOpcode(code, VynOpCode::LIT, i); }
    // The load or store of a kind with an index (VVK_ARGUMENT .. VVK_MEMBER), and the
    // load, store, PUSH or DUP2 of a kind on the two top slots (subscript, property):
    // the kind's instructions come from one table.
    void _codeIndexedVar(VynBuffer& code, VynVarKind kind, VynVarAccessType access, uint32_t i);
    void _codeTopSlotsVar(VynBuffer& code, VynVarKind kind, VynVarAccessType access);
    void _codeArgument(VynBuffer& code, VynVarAccessType access, uint32_t i);
    void _codeTemporary(VynBuffer& code, VynVarAccessType access, uint32_t i);
    void _codeStaticLocal(VynBuffer& code, VynVarAccessType access, uint32_t i);
    void _codeVariable(VynBuffer& code, VynVarAccessType access, uint32_t i);
    void _codeMember(VynBuffer& code, VynVarAccessType access, uint32_t i);
    void _codeIndexRef(VynBuffer& code, VynVarAccessType access);
    void _codePropertyRef(VynBuffer& code, VynVarAccessType access);
    // Writes the load or store of desc's kind; a store into a typed variable first gives
    // it an empty value of its type so that the real store converts.
    void _codeVarInfo(VynBuffer& code, VynVarAccessType access, VynVarInfo& desc);
    // Makes sure desc's value is in the top slot; desc becomes kind 8.
    void _codeRValue(VynBuffer& code, VynVarInfo& desc);
    // A forward jump linked into chain; returns the new chain head.
    uint32_t _codeForwardJump(VynFuncContext& ctx, VynOpCode op, uint32_t chain);
    // A jump to a known offset.
    void _codeJumpTo(VynFuncContext& ctx, VynOpCode op, uint32_t target);
    // The current code offset.
    static uint32_t _here(const VynFuncContext& ctx);
    // Resolves every slot of a chain to target.
    void _fixupRefChain(VynFuncContext& ctx, uint32_t head, uint32_t target);
    // True when the last instruction written is op (also with a one-byte operand).
    bool _lastIs(const VynFuncContext& ctx, VynOpCode op) const;
    // Overwrites the prologue's TSPACE count with the number of temporaries.
    void _patchTempSpace(VynFuncContext& ctx);
    // Line information at the start of a statement.
    void _codeSourceInfo(VynFuncContext& ctx, int& errors);

    // --- procedures (compiler.cpp) -----------------------------------------------------
    // Creates the procedure vector of a context: code, class, name, parameters, self.
    void _beginProcedure(VynFuncContext& ctx, const VynString& name, VynClass* cls,
                         VynVector* params);
    // Adds the local-variable information (taking the context's name vectors), shrinks,
    // flags static locals, hands the procedure to the debugger.
    void _finishProcedure(VynFuncContext& ctx);

    // --- expressions (expressions.cpp) -------------------------------------------------
    // A full expression, loaded.
    void _codeExpr(VynFuncContext& ctx, int& errors);
    void _codeExpr1_comma(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr2_assign(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr3_ternop(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr4_logor(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr5_logand(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr6_binor(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    // Levels minLevel..13 (6 '|', 7 '^', 8 '&', 9 equality, 10 comparison, 11 shifts,
    // 12 '+' '-', 13 '*' '/' '%') in one loop.
    void _codeBinaryLevels(VynFuncContext& ctx, VynVarInfo& desc, int& errors, int minLevel);
    void _codeExpr14_preops(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeExpr15_post(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codePrimary(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeFunctionCall(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeMethodCall(const VynChar* name, VynVarInfo& desc, VynFuncContext& ctx, int& errors);
    void _codeIndexedOp(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codePropertyOp(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeNew(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codeDelete(VynFuncContext& ctx, VynVarInfo& desc, int& errors);
    void _codePreIncDec(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc, int& errors);
    void _codePostIncDec(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc, int& errors);
    void _codeAssign(VynFuncContext& ctx, VynOpCode op, VynVarInfo& desc, int& errors);
    // Call arguments up to the closing parenthesis: PUSH and a level-2 expression each.
    uint32_t _codeArguments(VynFuncContext& ctx, int& errors);
    // Class::member in an expression.
    void _codeScopedMember(const VynString& className, VynFuncContext& ctx, VynVarInfo& desc,
                           int& errors);
    // A literal value computed at compile time (litexp, vector, dictionary, function).
    void _codeLiteralValue(VynToken first, VynFuncContext& ctx, VynVarInfo& desc, int& errors);

    // --- statements (statements.cpp) ---------------------------------------------------
    void _codeStatement(VynFuncContext& ctx, int& errors);
    void _codeBlock(VynFuncContext& ctx, int& errors);
    void _codeIf(VynFuncContext& ctx, int& errors);
    void _codeWhile(VynFuncContext& ctx, int& errors);
    void _codeDoWhile(VynFuncContext& ctx, int& errors);
    void _codeFor(VynFuncContext& ctx, int& errors);
    void _codeSwitch(VynFuncContext& ctx, int& errors);
    void _codeBreak(VynFuncContext& ctx, int& errors);
    void _codeContinue(VynFuncContext& ctx, int& errors);
    void _codeReturn(VynFuncContext& ctx, int& errors);
    void _codeTry(VynFuncContext& ctx, int& errors);
    void _codeThrow(VynFuncContext& ctx, int& errors);
    void _codeCondition(VynFuncContext& ctx, int& errors);
    void _codeVarDefinition(VynFuncContext& ctx, int& errors, VynValueType type, VynClass* cls);
    void _codeStaticVarDefinition(VynFuncContext& ctx, int& errors, VynValueType type,
                                  VynClass* cls);
    // After a word that may name a type: when it does and an identifier follows, the
    // identifier waits behind the type word and the type is returned; otherwise both
    // tokens are given back and VVT_NULL is returned (isType tells which).
    VynValueType _lookAheadTypedDefinition(int& errors, VynClass** cls, bool& isType);
    // An expression statement whose first token has been read and given back.
    void _codeExpressionStatement(VynFuncContext& ctx, int& errors);
    // Checks a new local name against statics, arguments and locals.
    void _checkLocalName(VynFuncContext& ctx, const VynString& name, int& errors);
    // Writes the default value of a typed local without initializer.
    void _codeDefaultValue(VynFuncContext& ctx, VynValueType type, VynClass* cls, int& errors);

    // --- declarations (declarations.cpp) -----------------------------------------------
    // name is the declared name, already read.
    bool _doFunctionOrVariable(const VynString& name, int& errors, VynValueType type,
                               VynClass* cls);
    bool _doRegularFunction(const VynString& name, int& errors, VynValueType type, VynClass* cls);
    bool _doGlobalVariable(const VynString& name, int& errors, VynValueType type, VynClass* cls);
    bool _doMemberFunction(const VynString& className, int& errors, VynValueType type,
                           VynClass* cls);
    bool _doClass(int& errors);
    // One member of a class body; false when the compilation must stop.
    bool _doClassMember(VynClass* cls, bool usedAsBase, unsigned short& protection, int& errors);
    // Reads an operator after "operator" up to and including the "(" of its parameter
    // list and returns the member name (null after an error). A conversion operator
    // returns its type name and leaves its type in _conversionType/_conversionClass.
    const VynChar* _getOperatorFunc(int& errors);
    VynVector* _codeFunctionBody(const VynString& name, int& errors, VynClass* cls,
                                 VynValueType resultType, VynClass* resultClass);
    int _getIdList(VynVector& names, const VynChar* terminators, int& errors,
                   VynVector* descriptors);
    // An empty value of a declared type: a strong object descriptor for a class type,
    // else a null payload of the type, typed when a type was given.
    static VynValue _emptyTypedValue(VynValueType type, VynClass* cls);
    // Evaluates a literal expression and assigns it with typed assignment to target;
    // reports "Type mismatch: %s(%s) = (%s)." with name on failure. False when the
    // expression itself failed.
    bool _assignLiteral(VynValue& target, const VynString& name, VynValueType type, int& errors);
    // Enters the procedure of a member function and applies OP_INC/OP_DEC aliasing.
    void _setMemberProcedure(VynClass* cls, VynDictionaryEntry* member, VynVector* proc,
                             unsigned short protection);

    // Scanner function name for __func__ while a body is compiled.
    void _setFunctionName(const VynChar* name);

    // --- preprocessor and literal expressions (owned by the scanner engineer) ---
    bool _doPreproc(int& errors);
    bool _doPreprocIgnore(int& errors);
    bool _active() const;
    bool _doInclude(int& errors);

    bool _doLitExpr(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr1(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr2(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr3(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr4(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr5(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr6(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr7(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr8(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr9(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr10(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr11(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitExpr12(VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLiteralValue(VynToken first, VynDictionaryEntry& result, int& errors);
    // Levels 1..10 share one left-grouping loop; level is the precedence level (1 is ||).
    bool _doLitBinary(int level, VynToken first, VynDictionaryEntry& result, int& errors);
    bool _doLitLevel(int level, VynToken first, VynDictionaryEntry& result, int& errors);
    // What an element of a vector or dictionary literal leaves for the list.
    enum class LitElement { kNext, kLast, kFailed };
    template <typename ParseElement>
    bool _doLitList(VynChar close, const VynChar* separatorExpected, int& errors,
                    ParseElement&& parse);
    bool _doLitVector(VynDictionaryEntry& result, int& errors);
    bool _doLitDictionary(VynDictionaryEntry& result, int& errors);
    bool _doLitFunction(VynDictionaryEntry& result, int& errors);
    // Requires the special character ch as the next token. Otherwise the token is given
    // back, a mismatch is reported and counted, and evaluation goes on as if ch had been
    // there; an <error> token is given back unreported (its reader reports it).
    void _litExpectChar(VynChar ch, int& errors);
    // Evaluates a literal expression starting with the next token into result.
    bool _preprocValue(VynDictionaryEntry& result, int& errors);
    // Reads the <ident> operand of a directive into name; false (reported, counted)
    // when another token came.
    bool _preprocName(VynString& name, int& errors);
    // The text the host's include hook serves for name, as a stream (path = name); null
    // when there is no hook or it serves nothing.
    std::FILE* _servedInclude(const VynString& name, VynString& path);
    // Opens the file of an #include: the name itself, then (quoted) the directory
    // list, then VYNINC. The path that was opened goes to path.
    std::FILE* _openInclude(const VynString& name, bool quoted, VynString& path);
    // --- end of the block owned by the scanner engineer ---

    // --- state ----------------------------------------------------------------------------
    VynScanner* _scanner = nullptr; // not owned; set by the entry points
    VynDictionary& _symbols;        // the machine's global symbols
    VynDictionary& _classes;        // the machine's classes
    VynDictionary _literals;        // literal names: predefined and #define'd
    VynBuffer _conditionStack;      // one byte per open #if (preprocessor)
    VynVirtualMachine& _vm;
    IVynPrinter* _printer;                    // never null
    IVynProcedureLister* _debugger = nullptr; // lists finished procedures when set
    bool _showInfo = false;
    bool _generateLineInfo = false;
    bool _generateLocalVarInfo = false;
    int32_t _lastLine = -1; // line of the last line information
    VynString _lastSource;  // source of the last line information
    // The source name a finished body ended with, taken back by the next body's first
    // line when it is the same, instead of copying the name again.
    VynString _spareSource;
    uint64_t _sourceSerial = 1; // steps whenever _lastSource changes
    // The scanner source and the _sourceSerial at which _lastSource last held that
    // source's name: while both stand, the names need no comparing.
    uint64_t _sameSourceId = 0;
    uint64_t _sameSourceSerial = 0;
    int _preprocOff = 0; // while not 0, '#' is not a directive
    VynVector _dirList;  // #include directories, most recent first

    // Set by _getOperatorFunc for a conversion operator (VVT_NULL otherwise).
    VynValueType _conversionType = VVT_NULL;
    VynClass* _conversionClass = nullptr;
    // Storage behind the name _getOperatorFunc returns.
    VynString _operatorName;
    // The type word of the definition being compiled, as written ("int", "bool", a
    // class name): constructor syntax calls the function of that name.
    VynString _typeWord;
    // Depth of nested expressions and statements; deeper input is refused with a
    // message instead of exhausting the stack.
    int _nesting = 0;
    // Set when the limit was passed: everything unwinds without parsing or reporting
    // further until the outermost guarded construct is left.
    bool _nestingOverflow = false;
    // The code buffer and offset of the last instruction written.
    VynBuffer* _lastCode = nullptr;
    uint32_t _lastInstr = 0;
    // Tokens taken minus tokens given back through _get and _back.
    int64_t _consumed = 0;
    // Words already looked up in the machine's fixed table of type names (classes are
    // looked up every time); a statement starting with a word asks for its type.
    struct WordHash {
        using is_transparent = void;
        // FNV-1a over the code units, inline: the words are short, where the library's
        // hash is a call with a long set-up.
        size_t operator()(std::u16string_view s) const {
            uint64_t h = 14695981039346656037ull;
            for (char16_t c : s)
                h = (h ^ c) * 1099511628211ull;
            return static_cast<size_t>(h);
        }
    };
    mutable std::unordered_map<std::u16string, VynValueType, WordHash, std::equal_to<>> _typeNames;
    // A filter over the literal names: one bit per (first character, length) class. A
    // name whose bit is clear is no literal name, which spares most identifiers the
    // lookup; every name entered into _literals sets its bit.
    uint64_t _literalFilter[64] = {};
    static unsigned _literalBucket(const VynChar* name) { return name[0] & 63u; }
    void _noteLiteralName(const VynString& name);
    bool _mayBeLiteral(const VynChar* name) const {
        size_t n = 0;
        while (name[n] != 0 && n < 63)
            ++n;
        return (_literalFilter[_literalBucket(name)] >> n & 1) != 0;
    }
    // The same kind of filter over the names in the machine's classes table, which is
    // not sorted: entries created since the last look are the newest in its chain.
    mutable uint64_t _classFilter[64] = {};
    mutable uint64_t _classInsertions = 0;
    bool _mayBeClass(const VynChar* name) const;
    // The identifier _codePrimary resolves; its lookup never parses further.
    std::u16string _identName;
    // "class::member" while a member function body is compiled (reused storage).
    std::u16string _memberFuncName;

    // Counts one level of nesting for its lifetime; ok() is false beyond the limit,
    // which has then been reported.
    class NestingGuard {
      public:
        NestingGuard(VynCompiler& c, int& errors) : _c(c), _ok(true) {
            if (++c._nesting > kVynMaxNesting || c._nestingOverflow) _refuse(errors);
        }
        ~NestingGuard() {
            if (--_c._nesting == 0) _c._nestingOverflow = false;
        }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        bool ok() const { return _ok; }

      private:
        void _refuse(int& errors);

        VynCompiler& _c;
        bool _ok;
    };
};
