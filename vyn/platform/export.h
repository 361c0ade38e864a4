#pragma once

// VYN_API marks the classes and functions that libvynlibu.so exports; everything else
// is hidden. The tests link the static library and see all symbols.
#if defined(VYN_BUILDING_LIBRARY) || defined(VYN_USING_LIBRARY)
#define VYN_API __attribute__((visibility("default")))
#else
#define VYN_API __attribute__((visibility("default")))
#endif
