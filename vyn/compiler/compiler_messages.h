/*
 * Supplies the wide-character texts that the compiler reports, grouped by the stage or construct
 * they concern. The declaration code hands plain texts to _error, passes those with "%s" to
 * _errorf together with their arguments, and sends the information lines straight to the printer.
 * The number and order of "%s" conversions is thus a contract with the call sites: changing it in
 * a text means changing the arguments there too. The constants are inline, so including the header
 * in several sources gives one shared definition and no duplicate symbols.
 */
#pragma once

// The compiler's messages, each written once. The texts are part of the system's
// behaviour (hosts and tests match them), so they never change wording. Texts with
// conversions are formatted with the system's printf ("%s" takes wide text).

#include "vyn/platform/types.h"

namespace vyn_msg {

// Entry points.
inline constexpr const VynChar* kInvalidSource =
    u"VynCompiler::compile(const VynChar* src) invalid source\n";
// Ends in a line break of its own, like the text above and the information lines at the end; the
// error texts in between carry none, so whoever prints them has to supply it.
inline constexpr const VynChar* kInvalidFileHandle =
    u"VynCompiler::compile(FILE* fp) invalid file handle\n";
inline constexpr const VynChar* kInvalidTypename = u"invalid typename %s";

// Literals and tokens, as the scanner reports them.
inline constexpr const VynChar* kInvalidTokenDotDot = u"invalid token ..";
inline constexpr const VynChar* kInvalidQuotedNumber = u"invalid quoted number literal";
inline constexpr const VynChar* kRealOutOfRange = u"real literal out of range";
inline constexpr const VynChar* kInvalidNumber = u"invalid number literal";
inline constexpr const VynChar* kIntegerOutOfRange = u"integer literal out of range";
inline constexpr const VynChar* kNumberExpected = u"number literal expected";
inline constexpr const VynChar* kClosingQuoteExpected = u"closing single quote expected";
inline constexpr const VynChar* kInvalidRawString = u"invalid raw string literal";
inline constexpr const VynChar* kRawStringEof = u"unexpected EOF in raw string literal";

// Tokens and frame.
inline constexpr const VynChar* kExpected = u"expected '%s', found '%s'";
inline constexpr const VynChar* kNestingTooDeep = u"nesting too deep";

// Names.
inline constexpr const VynChar* kVariableNotDefined = u"variable %s not defined";
inline constexpr const VynChar* kUndefinedClass = u"undefined class";
inline constexpr const VynChar* kInvalidDataMember = u"invalid data member";

// Expressions.
inline constexpr const VynChar* kLValueExpected = u"lvalue expected";
inline constexpr const VynChar* kIndexedLiteral = u"Indexed access to literals not allowed";
inline constexpr const VynChar* kPrimaryExpected = u"primary expression expected";
inline constexpr const VynChar* kNotClassMember = u"not a class member";
inline constexpr const VynChar* kNotStaticMember = u"not a static class member";
inline constexpr const VynChar* kNonVirtualCall =
    u"invalid non-virtual member call, use obj->(class::member)() notation";
inline constexpr const VynChar* kNoThisReference =
    u"VynCompiler::_codeMethodCall : no 'this' reference found";

// Statements.
inline constexpr const VynChar* kEofInBlock = u"unexpected EOF in block";
inline constexpr const VynChar* kNoLocalSpace = u"No local variables space in current function";
inline constexpr const VynChar* kStaticDefined = u"Static variable of name '%s' already defined";
inline constexpr const VynChar* kArgumentDefined = u"Argument of name '%s' already defined";
inline constexpr const VynChar* kLocalDefined = u"Local variable of name '%s' already defined";
// Used for class data members declared 'auto' without a value. Global variables have their own
// wording, kAutoGlobalUninitialized, so the two must not be merged.
inline constexpr const VynChar* kAutoUninitialized =
    u"Variables of 'auto' type must be initialized.";
// Takes three arguments in this order: the name of the variable, its declared type, and the type
// of the value that could not be assigned to it.
inline constexpr const VynChar* kTypeMismatch = u"Type mismatch: %s(%s) = (%s).";
inline constexpr const VynChar* kCaseExpected = u"'case' or 'default' expected";
inline constexpr const VynChar* kMultipleDefault = u"multiple 'default' branches not allowed";
inline constexpr const VynChar* kBreakOutside = u"break outside of loop found";
inline constexpr const VynChar* kContinueOutside = u"continue outside of loop found";
inline constexpr const VynChar* kReturnValueExpected = u"return value expected";
inline constexpr const VynChar* kReturnValueNotAllowed = u"return value not allowed";

// Declarations.
inline constexpr const VynChar* kDeclarationExpected = u"declaration expected";
inline constexpr const VynChar* kFuncOrVarExpected =
    u"declaration of function or variable expected";
inline constexpr const VynChar* kAutoReturn = u"return type 'auto' not allowed";
inline constexpr const VynChar* kAutoGlobalUninitialized = u"'auto' variables must be initialized";
inline constexpr const VynChar* kFunctionRedefinition = u"illegal redefinition to function";
// Needs the symbol's name, so it goes through the formatting report; kFunctionRedefinition, for a
// function whose name already belongs to another kind of symbol, is plain.
inline constexpr const VynChar* kGlobalRedefinition =
    u"Illegal redefinition of global symbol '%s'.";
inline constexpr const VynChar* kIllegalRedefinition = u"illegal redefinition";
inline constexpr const VynChar* kIllegalDestructor = u"illegal destructor definition";
// Applies when a result type is written before a conversion operator, as in "int operator
// float()": the operator's own name already gives the type.
inline constexpr const VynChar* kConversionType = u"illegal type before conversion operator";
inline constexpr const VynChar* kDestructorArguments = u"Destructor can't have arguments.";
inline constexpr const VynChar* kEllipsisLast = u"Ellipse (...) must be last argument.";
inline constexpr const VynChar* kDuplicatedIdentifier = u"Duplicated identifier '%s' found.";
inline constexpr const VynChar* kInvalidOperatorPrefix = u"invalid operator prefix";
// Follows a valid R or L when the next token is not a binary operator that can take a prefix;
// kInvalidOperatorPrefix covers a word that is neither a prefix nor a type.
inline constexpr const VynChar* kOperatorBehindPrefix = u"invalid operator token behind prefix";
inline constexpr const VynChar* kInvalidOperator = u"invalid operator definition";

// Classes.
inline constexpr const VynChar* kOwnBase = u"class can't be its own base";
inline constexpr const VynChar* kBaseRedefinition = u"illegal redefinition of base class";
inline constexpr const VynChar* kUnexpectedEof = u"unexpected EOF";
inline constexpr const VynChar* kMemberExpected = u"member declaration expected";
inline constexpr const VynChar* kStaticOperator = u"static operators not allowed";
// Reported when the name behind '~' inside a class is not the name of that class. Outside the
// class the same mistake gives kIllegalDestructor.
inline constexpr const VynChar* kDestructorExpected = u"destructor declaration expected";
inline constexpr const VynChar* kStaticDestructor = u"destructor can't be static";
inline constexpr const VynChar* kStaticConstructor = u"constructor can't be static";
inline constexpr const VynChar* kPublicDestructor = u"destructor must be public";
inline constexpr const VynChar* kDestructorValue = u"destructor can't return a value";
inline constexpr const VynChar* kConstructorValue = u"constructor can't return a value";
inline constexpr const VynChar* kNullStaticMember =
    u"unexpected null-keyword before class variable declaration";
inline constexpr const VynChar* kNullMember =
    u"unexpected null-keyword before member variable declaration";
inline constexpr const VynChar* kUsedAsBase =
    u"classes already used as base must not define new member variables";
inline constexpr const VynChar* kStaticRedefinitionWarning =
    u"warning: redefinition of static data member";
inline constexpr const VynChar* kStaticRedefinition = u"illegal redefinition to static data member";
// Reported without an error counter, so redefining a data member this way does not by itself make
// the compilation fail; kMemberRedefinition below is counted.
inline constexpr const VynChar* kMemberRedefinitionWarning =
    u"warning: redefinition of data member";
inline constexpr const VynChar* kMemberRedefinition = u"illegal redefinition to data member";

// Information lines printed with showInfo.
inline constexpr const VynChar* kInfoFunction = u"function %s\n";
// Class name first, then member name. Destructors and operators appear under their internal names,
// so a destructor of Point prints as "Point::dtor".
inline constexpr const VynChar* kInfoMemberFunction = u"member function %s::%s\n";
inline constexpr const VynChar* kInfoClass = u"class %s\n";
inline constexpr const VynChar* kInfoDerivedClass = u"class %s : %s\n";
inline constexpr const VynChar* kInfoForwardClass = u"class %s forward declaration\n";

} // namespace vyn_msg
