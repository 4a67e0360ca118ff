// The self-dump on Windows: the system's minidump writer, given exception
// information made from the calling thread's captured context.
//
// Built with frame pointers: on 32-bit Windows the captured context is
// found through the frame chain.
#include "Platform/Platform.h"

#include <string.h>
#include <windows.h>

#include <dbghelp.h>

namespace Platform
{

struct SThreadState
{
    EXCEPTION_POINTERS* Pointers;
    DWORD ThreadId;
};

// GCC has no structured exception handling, so instead of faulting inside a
// guarded region the context is captured directly and an exception record
// is made for it: the dump then carries the call stack that led here, and
// nothing is raised. The record states what a self-dump has always shown,
// a write of zero to address 0 at the capture.
__attribute__((noinline)) void CaptureThreadState(ThreadStateFilter filter, const char* tag)
{
    if (filter == nullptr)
        return;
    CONTEXT context;
    memset(&context, 0, sizeof(context));
    RtlCaptureContext(&context);

    EXCEPTION_RECORD record;
    memset(&record, 0, sizeof(record));
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
#if defined(_M_IX86) || defined(__i386__)
    record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(context.Eip));
#else
    record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(context.Rip));
#endif
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1; // a write
    record.ExceptionInformation[1] = 0; // at address 0

    EXCEPTION_POINTERS pointers = {&record, &context};
    SThreadState state = {&pointers, GetCurrentThreadId()};
    filter(&state, tag);
}

bool WriteMiniDump(FileHandle file, const SThreadState* state)
{
    if (file == NO_FILE || state == nullptr)
        return false;
    // Without exception information the calling thread would be written
    // with no usable context.
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = state->ThreadId;
    exception.ExceptionPointers = state->Pointers;
    exception.ClientPointers = TRUE;
    return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(),
                             reinterpret_cast<HANDLE>(file), MiniDumpNormal, &exception, nullptr,
                             nullptr) != FALSE;
}

} // namespace Platform
