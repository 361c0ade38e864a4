#pragma once

// The run-time messages of the interpreter and the runtime library, each text defined
// once and referred to by name. They reach scripts through VynInterpreter::returnError,
// which puts the context (when there is one) in front: "context: message". Texts with
// conversions are formats; their comment names the arguments. The compiler's messages
// are vyn/compiler/compiler_messages.h. scripts/lint.sh fails on a message text written
// inline at a reporting call.

#include "vyn/platform/types.h"

// --- the interpreter ----------------------------------------------------------------

// Contexts of the entry points.
inline constexpr VynChar kVynCtxInterpret[] = u"interpret(VynVector* byteCode)\n";
inline constexpr VynChar kVynCtxInvoke[] = u"VynInterpreter::invoke";
inline constexpr VynChar kVynCtxInvokeStatic[] = u"VynInterpreter::invokeStatic";
inline constexpr VynChar kVynCtxInvokeMember[] = u"VynInterpreter::invokeMember";
inline constexpr VynChar kVynCtxCreateObject[] = u"VynInterpreter::createObject";

// Guards and limits.
inline constexpr VynChar kVynMsgStackOverflow[] = u"stack overflow";
// The resource limits a host sets on a machine.
inline constexpr VynChar kVynMsgInstructionLimit[] = u"instruction limit exceeded";
inline constexpr VynChar kVynMsgTimeLimit[] = u"time limit exceeded";
inline constexpr VynChar kVynMsgOutOfMemory[] = u"out of memory";
inline constexpr VynChar kVynMsgNoBytecode[] = u"no bytecode: ";
inline constexpr VynChar kVynMsgMalformedProcedure[] = u"malformed procedure: ";
inline constexpr VynChar kVynMsgCodeOffsetOutOfRange[] = u"code offset out of range: ";
inline constexpr VynChar kVynMsgNoProcedureRunning[] = u"no procedure running";

// Calls and sends.
inline constexpr VynChar kVynMsgNonProcedure[] = u"call to non-procedure, type ";
inline constexpr VynChar kVynMsgMissingFunctionName[] = u"Missing function name ";
inline constexpr VynChar kVynMsgMissingFunctionObject[] = u"Missing function object reference ";
inline constexpr VynChar kVynMsgMissingClassReference[] = u"Missing class reference ";
inline constexpr VynChar kVynMsgCreateWithoutClass[] = u"Invalid argument (pclass == NULL). ";
inline constexpr VynChar kVynMsgMissingClassName[] = u"Missing class name. ";
inline constexpr VynChar kVynMsgSendWithoutObject[] = u"VynInterpreter::send : object expected\n";
inline constexpr VynChar kVynMsgSendWithoutClass[] =
    u"VynInterpreter::send : no class for object\n";
// The method name is the context in front of these three.
inline constexpr VynChar kVynMsgNullNativeMethod[] = u" : NULL pointer to native function\n";
inline constexpr VynChar kVynMsgNullBytecodeMethod[] = u" : NULL pointer to bytecode\n";
inline constexpr VynChar kVynMsgNoMethodImplementation[] = u"has no method implementation\n";
inline constexpr VynChar kVynMsgNoMethodForName[] = u"no method for name ";
inline constexpr VynChar kVynMsgTooFewArgumentsSpecified[] = u"Too few arguments specified.";
// Formats: (actual type or class, expected type or class).
inline constexpr VynChar kVynFmtInvalidReturnType[] = u"invalid return type %s, %s expected";
// (argument number, declared type, given type).
inline constexpr VynChar kVynFmtArgumentTypeMismatch[] =
    u"Type mismatch for argument %d(%s) = (%s).";
// (name); (name, class).
inline constexpr VynChar kVynFmtSymbolNotFound[] = u"Symbol '%s' not found. ";
inline constexpr VynChar kVynFmtSymbolNotInClass[] = u"Symbol '%s' not found in class '%s'. ";
inline constexpr VynChar kVynFmtSymbolNotStatic[] =
    u"Symbol '%s' not a static member of class '%s'. ";
// (class name).
inline constexpr VynChar kVynFmtClassNotFound[] = u"Class '%s' not found. ";

// Data access.
inline constexpr VynChar kVynMsgInvalidVariable[] = u"invalid variable reference ";
inline constexpr VynChar kVynMsgObjectExpected[] = u"object expected";
inline constexpr VynChar kVynMsgMemberDataExpected[] = u"member data expected";
inline constexpr VynChar kVynMsgSubscriptOutOfRange[] = u"subscript out of range";

// Operators.
inline constexpr VynChar kVynMsgDivideByZero[] = u"divide 0 error";
inline constexpr VynChar kVynMsgLeftStringNull[] = u"left string operand is NULL";
inline constexpr VynChar kVynMsgRightStringNull[] = u"right string operand is NULL";

// Conversions. Formats: (text, type); (type, type); (operator name); (type).
inline constexpr VynChar kVynFmtTrailingCharacters[] =
    u"unable to convert \"%s\" into number of type %s.";
inline constexpr VynChar kVynFmtNotANumberType[] =
    u"unable to convert type %s into number of type %s.";
inline constexpr VynChar kVynFmtNoConversionOperator[] = u"conversion operator %s not defined.";
inline constexpr VynChar kVynFmtInvalidArgumentOfType[] = u"invalid argument of type %s.";
inline constexpr VynChar kVynMsgInvalidBufferSize[] = u"invalid buffer size";

// Type errors. Formats: (actual type, expected type); (actual type, actual class,
// expected class); (actual type, expected class).
inline constexpr VynChar kVynFmtInvalidValueType[] = u"invalid value type %s, %s expected";
inline constexpr VynChar kVynFmtInvalidObjectType[] =
    u"invalid %s type %s, object of class %s expected";
inline constexpr VynChar kVynFmtInvalidValueForClass[] =
    u"invalid value type %s, object of class %s expected";

// How an error text is put together: (context, message); (source, line); an error value
// that cannot be worded: (type name, address).
inline constexpr VynChar kVynFmtErrorContext[] = u"%s: %s";
inline constexpr VynChar kVynFmtErrorLine[] = u"\nin \"%s\" line: %d";
inline constexpr VynChar kVynFmtUnwordedError[] = u"%s:%p";

// --- the runtime library ------------------------------------------------------------

// Argument counts, checked once for every native before its body runs.
inline constexpr VynChar kVynMsgTooFewArguments[] = u"too few arguments";
inline constexpr VynChar kVynMsgTooManyArguments[] = u"too many arguments";
// A native called on a stack that cannot hold its arguments and result slot.
inline constexpr VynChar kVynMsgStackCorrupted[] = u"stack corrupted";

// Argument types.
inline constexpr VynChar kVynMsgInvalidArgumentType[] = u"invalid argument type";
inline constexpr VynChar kVynMsgStringExpected[] = u"invalid argument type - string expected";
inline constexpr VynChar kVynMsgInvalidArgument[] = u"invalid argument";
inline constexpr VynChar kVynMsgInvalidValueType[] = u"invalid value type";
inline constexpr VynChar kVynMsgInvalidIndex[] = u"invalid index";
inline constexpr VynChar kVynMsgIndexOutOfRange[] = u"index out of range";
inline constexpr VynChar kVynMsgInvalidContainer[] = u"invalid container";
inline constexpr VynChar kVynMsgInvalidContainerType[] = u"invalid container type";
inline constexpr VynChar kVynMsgInvalidFunctionArgument[] = u"invalid function argument";
// A comparator of qsort that added or removed elements of the container being sorted.
inline constexpr VynChar kVynMsgContainerChanged[] = u"container changed while sorting";
inline constexpr VynChar kVynMsgVectorExpectedSecond[] =
    u"invalid second argument - vector expected";
inline constexpr VynChar kVynMsgStringOrCharExpected[] =
    u"invalid argument - string or character expected";
inline constexpr VynChar kVynMsgArgumentIsNull[] = u"argument is NULL";
inline constexpr VynChar kVynMsgInvalidArgumentValue[] = u"invalid argument value";
inline constexpr VynChar kVynMsgClassNotFound[] = u"class not found";
inline constexpr VynChar kVynMsgFirstNotClass[] = u"first argument is not a class";
inline constexpr VynChar kVynMsgFirstNotString[] = u"first argument is not a string";
// Trailing blank included: the class name is the context in front of it.
inline constexpr VynChar kVynMsgUnknownClassName[] = u"unknown class name ";
inline constexpr VynChar kVynMsgSystemCallFailed[] = u"System call failed.";
inline constexpr VynChar kVynMsgUnknownError[] = u"Unknown error";

// Contexts of fread and fwrite: the text reads " (FILE expected): invalid argument type".
inline constexpr VynChar kVynCtxFileExpected[] = u" (FILE expected)";
inline constexpr VynChar kVynCtxBufferExpected[] = u" (Buffer expected)";
inline constexpr VynChar kVynCtxIntExpected[] = u" (int expected)";

// The script class "RegEx".
inline constexpr VynChar kVynMsgInvalidThis[] = u"invalid 'this' pointer";
inline constexpr VynChar kVynMsgEmptyPattern[] = u"Pattern must not be empty.";
inline constexpr VynChar kVynMsgTextNull[] = u"text is null";
inline constexpr VynChar kVynMsgReplacementNull[] = u"replacement is null";
inline constexpr VynChar kVynMsgResultTooLong[] = u"replacement result too long";
inline constexpr VynChar kVynMsgVectorExpected[] = u"Invalid argument, vector expected.";
inline constexpr VynChar kVynMsgKeyExpected[] = u"key expected";
inline constexpr VynChar kVynMsgNotInitialized[] = u"Object not initialized";
// Trailing blank included: the key is the context in front of it.
inline constexpr VynChar kVynMsgInvalidKey[] = u"invalid key ";

// The C structure classes "CStruct", "__SubstructProxy" and "__SubArrayProxy" (they
// share "invalid 'this' pointer" above).
inline constexpr VynChar kVynMsgPureVirtualStructDesc[] = u"pure virtual call of 'getStructDesc'";
inline constexpr VynChar kVynMsgMissingStructDesc[] = u"missing structure description";
inline constexpr VynChar kVynMsgInvalidMemberDefinition[] = u"Invalid definition for member.";
inline constexpr VynChar kVynMsgCreateBufferDescFailed[] = u"create buffer description failed";
inline constexpr VynChar kVynMsgInvalidItemDescriptor[] = u"invalid item descriptor";
inline constexpr VynChar kVynMsgMemberNotInStruct[] = u"member not contained in struct";
inline constexpr VynChar kVynMsgInvalidMemberDescriptor[] = u"invalid member descriptor";
inline constexpr VynChar kVynMsgSubstructProxyMissing[] = u"Substructure proxy not defined";
inline constexpr VynChar kVynMsgStructVectorExpected[] = u"vector expected";
inline constexpr VynChar kVynMsgDictionaryExpected[] = u"dictionary expected";
inline constexpr VynChar kVynMsgSetValueFailed[] = u"set value failed";
inline constexpr VynChar kVynMsgGetValueFailed[] = u"get value failed";
inline constexpr VynChar kVynMsgGetDataFailed[] = u"get data failed";
inline constexpr VynChar kVynMsgInvalidBuffer[] = u"invalid buffer";
inline constexpr VynChar kVynCtxValue[] = u"val";
inline constexpr VynChar kVynCtxCStructIntptr[] = u"CStruct::intptr";
inline constexpr VynChar kVynCtxCStructApplyData[] = u"CStruct::applyData";
inline constexpr VynChar kVynCtxSubstructIntptr[] = u"__SubstructProxy::intptr";
inline constexpr VynChar kVynCtxSubArrayIntptr[] = u"__SubArrayProxy::intptr";
inline constexpr VynChar kVynCtxSubstructProxy[] = u"__SubstructProxy";
