// Runs a function on a stack whose alignment the caller chooses.
//
// 32-bit MSVC code keeps the stack 4-byte aligned only, so a module it calls
// may be entered at any 4-byte offset from a 16-byte boundary. This moves the
// stack pointer to a 16-byte boundary less `offset` bytes (0, 4, 8 or 12)
// before it calls `body`; every call `body` then makes is entered at an
// alignment that differs, modulo 16, by the same `offset` between runs.
#ifndef LOCKOUT_TESTS_MSVCHOST_STACKOFFSET_H
#define LOCKOUT_TESTS_MSVCHOST_STACKOFFSET_H

typedef void(__cdecl* PFN_StackBody)(void* context);

extern "C" void __cdecl RunAtStackOffset(PFN_StackBody body, void* context, unsigned offset);

// The stack pointer of the caller just before the call instruction.
extern "C" unsigned __cdecl CallerStackPointer();

#endif
