#pragma once

// The fixed error texts of the runtime library, each defined once and referred to by
// name. A native reports them through VynInterpreter::returnError, which puts the
// context (when there is one) in front: "context: message".

#include "vyn/platform/types.h"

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
