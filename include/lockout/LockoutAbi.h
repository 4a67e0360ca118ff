// Calling conventions and export markers shared by the library and its host.
//
// The host may be built with another compiler than the library, so every
// interface operation uses the platform's member-function convention
// explicitly (thiscall on 32-bit Windows), and the one exported function uses
// cdecl so that its name stays undecorated in the DLL's export table.
#ifndef LOCKOUT_ABI_H
#define LOCKOUT_ABI_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define LOCKOUT_THISCALL __thiscall
#else
#define LOCKOUT_THISCALL
#endif

#if defined(_WIN32)
#define LOCKOUT_CDECL __cdecl
#if defined(LOCKOUT_BUILDING_LIBRARY)
#define LOCKOUT_EXPORT __declspec(dllexport)
#else
#define LOCKOUT_EXPORT __declspec(dllimport)
#endif
#else
#define LOCKOUT_CDECL
#if defined(LOCKOUT_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define LOCKOUT_EXPORT __attribute__((visibility("default")))
#else
#define LOCKOUT_EXPORT
#endif
#endif

// Interfaces are never deleted through their own pointer: objects handed out
// by the library end through Release, host objects belong to the host. So
// each interface has a protected non-virtual destructor, which takes no slot
// in the table of operations whose order is the binary contract.

#endif
