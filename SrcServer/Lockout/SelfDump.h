// A memory dump of the running process, holding the calling thread's state
// at the call, written without stopping the process.
#ifndef LOCKOUT_SELFDUMP_H
#define LOCKOUT_SELFDUMP_H

#include <stdint.h>

namespace Platform
{
struct SThreadState;
}

// The dump filter's answer: the guarded region is left and the caller goes
// on. Same value as the system's own name for it, which may be defined
// already.
#ifndef EXCEPTION_EXECUTE_HANDLER
#define EXCEPTION_EXECUTE_HANDLER 1
#endif

// Writes "<tag>_<tick>.dmp" ("Unknown" for a null tag, the tick counter in
// decimal) into the log directory under the current directory, and returns
// normally. The file is always a new one, readable by its owner only: when
// the name is taken (a second dump in the same millisecond, a file or link
// of someone else's), the first free "<tag>_<tick>_<n>.dmp", n = 1, 2, ...
// A dump that cannot be written whole is removed. A directory or file that
// cannot be made, or a path that does not fit, loses the dump silently.
// Raises nothing.
void WriteSelfDump(const char* dumpTag);

// Writes the dump of `state` as WriteSelfDump names it; nothing for a null
// state. Always answers EXCEPTION_EXECUTE_HANDLER.
int32_t DumpFilter(const Platform::SThreadState* state, const char* dumpTag);

#endif
