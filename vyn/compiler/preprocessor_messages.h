#pragma once

// The messages of the preprocessor and of literal expressions, each written once. Like
// every compiler message they are part of the system's behaviour and keep their wording.

#include "vyn/platform/types.h"

namespace vyn_msg {

// Directives.
inline constexpr const VynChar* kUnexpectedElse = u"unexpected #else directive";
inline constexpr const VynChar* kUnexpectedElif = u"unexpected #elif directive";
inline constexpr const VynChar* kUnexpectedEndif = u"unexpected #endif directive";
inline constexpr const VynChar* kUndefinedPreprocSymbol = u"undefined preprocessor symbol";
inline constexpr const VynChar* kIncludeNameExpected = u"include file name expected";
inline constexpr const VynChar* kFileNotFound = u"file not found";
inline constexpr const VynChar* kLibraryImportFailed = u"library import failed";
inline constexpr const VynChar* kNativeModuleImportFailed = u"native module import failed";
inline constexpr const VynChar* kIncludeTooDeep = u"#include nested too deeply";
inline constexpr const VynChar* kTooManyIncludes = u"too many #include files";

// Literal expressions.
inline constexpr const VynChar* kLiteralExpected = u"literal expected";
inline constexpr const VynChar* kVectorSeparatorExpected = u"',' or ']' expected";
inline constexpr const VynChar* kDictionarySeparatorExpected = u"',' or '}' expected";
inline constexpr const VynChar* kDivideByZero = u"divide 0 error";

} // namespace vyn_msg
