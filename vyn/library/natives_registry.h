#pragma once

// How the runtime library's tables come together
//
// Each family file owns a constexpr table of its natives (VynNativeDef rows, see
// native_args.h) and hands it out through one accessor declared here. The registry
// (natives_registry.cpp) holds the one list of script-visible names in their order of
// registration and, for each name, enters the row some family table gives for it. A
// name no family defines yet is skipped, so a family joins the library by adding its
// accessor below and to the registry's list of families.

#include <span>

#include "vyn/library/native_args.h"
#include "vyn/platform/types.h"

// Family tables.
std::span<const VynNativeDef> vynIoNatives();
std::span<const VynNativeDef> vynConsoleNatives();
std::span<const VynNativeDef> vynFfiNatives();
std::span<const VynNativeDef> vynConversionNatives();
std::span<const VynNativeDef> vynContainerNatives();
std::span<const VynNativeDef> vynValueFileNatives();
std::span<const VynNativeDef> vynStringNatives();
std::span<const VynNativeDef> vynMathNatives();
std::span<const VynNativeDef> vynSystemNatives();
std::span<const VynNativeDef> vynGraphicsNatives();

// The row for a script name in any family table, or null.
const VynNativeDef* vynFindNative(const VynChar* name);
// Every family table, for checks that each row has its place in the order.
std::span<const std::span<const VynNativeDef>> vynNativeFamilies();
// The native names in their order of registration (system variables excluded).
std::span<const VynChar* const> vynNativeOrder();
