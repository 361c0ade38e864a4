#pragma once

// The messages of module and single-value files, each written once. They are printed on
// the machine's printer with the system's printf (a %s takes wide text).

#include "vyn/platform/types.h"

inline constexpr VynChar kVynMsgOpenForWriteFailed[] = u"opening %s for write failed\n";
inline constexpr VynChar kVynMsgOpenForReadFailed[] = u"opening %s for read failed\n";
inline constexpr VynChar kVynMsgEntryWriteFailed[] = u"error while writing dictionary entry %s\n";
// The end of a dictionary's entries is an empty key, so such an entry would vanish.
inline constexpr VynChar kVynMsgEmptyKey[] =
    u"a dictionary entry with an empty key cannot be written\n";
// Text in files is UTF-16; a lone half of a surrogate pair is no text.
inline constexpr VynChar kVynMsgUnpairedSurrogate[] =
    u"a string with an unpaired surrogate cannot be written\n";
inline constexpr VynChar kVynMsgNestedTooDeeply[] = u"values nested too deeply to be written\n";
// Reading: what precedes the damage stays loaded, the read reports false.
inline constexpr VynChar kVynMsgDamaged[] = u"damaged module data at byte %u\n";
inline constexpr VynChar kVynMsgInvalidProcedure[] = u"invalid procedure in module: %s\n";
inline constexpr VynChar kVynMsgNativeModuleRefused[] =
    u"native module not allowed by the machine: %s\n";
inline constexpr VynChar kVynMsgNativeModuleFailed[] = u"native module could not be loaded: %s\n";
