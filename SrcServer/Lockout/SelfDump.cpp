#include "SelfDump.h"

#include "LogDirectory.h"
#include "Platform/Platform.h"

#include <stdio.h>

namespace
{

const size_t DUMP_PATH_BUFFER_SIZE = 256;
const size_t DUMP_NAME_BUFFER_SIZE = 260;
const char UNKNOWN_DUMP_TAG[] = "Unknown";

} // namespace

// Kept out of line with its own frame (this file is built with frame
// pointers), so the captured stack leads from the capture through here to
// the caller that asked for the dump.
__attribute__((noinline)) void WriteSelfDump(const char* dumpTag)
{
    // The capture hands the state to DumpFilter while this frame and every
    // caller's are intact, then returns here: the caller simply goes on.
    try
    {
        Platform::CaptureThreadState(DumpFilter, dumpTag);
    }
    catch (...)
    {
        // Nothing below throws; a dump is never worth stopping the caller.
    }
}

int32_t DumpFilter(const Platform::SThreadState* state, const char* dumpTag)
{
    if (state == nullptr)
        return EXCEPTION_EXECUTE_HANDLER;

    char name[DUMP_NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s_%u.dmp", dumpTag != nullptr ? dumpTag : UNKNOWN_DUMP_TAG,
             static_cast<unsigned>(Platform::TickCount()));
    char path[DUMP_PATH_BUFFER_SIZE] = {};
    // A current directory that cannot be had (or does not fit) would leave
    // the path rooted at the file system's own log directory: no dump then.
    if (!BuildLogPath(path, sizeof(path), name, false))
        return EXCEPTION_EXECUTE_HANDLER;

    // A file that cannot be created or written loses the dump, silently.
    Platform::WriteMiniDump(path, state);
    return EXCEPTION_EXECUTE_HANDLER;
}
