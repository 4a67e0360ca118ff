#include "SelfDump.h"

#include "LogDirectory.h"
#include "Platform/Platform.h"

#include <stdio.h>

namespace
{

const size_t DUMP_PATH_BUFFER_SIZE = 256;
const size_t DUMP_NAME_BUFFER_SIZE = 260;
const char UNKNOWN_DUMP_TAG[] = "Unknown";
// Names tried for one dump before it is given up.
const unsigned MAX_DUMP_NAME_VARIANTS = 100;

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

namespace
{

// Creates the dump's file under the first free name: "<tag>_<tick>.dmp",
// then "<tag>_<tick>_1.dmp", "<tag>_<tick>_2.dmp", ... (two dumps in one
// millisecond, or a name someone else holds). Its path is left in `path`.
// NO_FILE when none could be made, or a name's whole path does not fit.
Platform::FileHandle CreateDumpFile(char* path, size_t size, const char* tag, unsigned tick)
{
    for (unsigned variant = 0; variant < MAX_DUMP_NAME_VARIANTS; ++variant)
    {
        char name[DUMP_NAME_BUFFER_SIZE];
        int length = variant == 0
                         ? snprintf(name, sizeof(name), "%s_%u.dmp", tag, tick)
                         : snprintf(name, sizeof(name), "%s_%u_%u.dmp", tag, tick, variant);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(name))
            return Platform::NO_FILE;
        // A current directory that cannot be had, or a path that does not
        // fit whole: no dump rather than one under a cut name.
        if (!BuildLogPath(path, size, name))
            return Platform::NO_FILE;
        Platform::FileHandle file = Platform::NO_FILE;
        switch (Platform::CreateNewFile(path, &file))
        {
        case Platform::FILE_CREATED:
            return file;
        case Platform::FILE_NAME_TAKEN:
            continue;
        case Platform::FILE_NOT_CREATED:
            return Platform::NO_FILE;
        }
    }
    return Platform::NO_FILE;
}

} // namespace

int32_t DumpFilter(const Platform::SThreadState* state, const char* dumpTag)
{
    if (state == nullptr)
        return EXCEPTION_EXECUTE_HANDLER;

    char path[DUMP_PATH_BUFFER_SIZE] = {};
    Platform::FileHandle file =
        CreateDumpFile(path, sizeof(path), dumpTag != nullptr ? dumpTag : UNKNOWN_DUMP_TAG,
                       static_cast<unsigned>(Platform::TickCount()));
    if (file == Platform::NO_FILE)
        return EXCEPTION_EXECUTE_HANDLER;

    // A dump that could not be written whole (a full disk, the file-size
    // limit) is no dump: it is removed, not left for a reader to trip on.
    const bool written = Platform::WriteMiniDump(file, state);
    const bool closed = Platform::CloseFile(file);
    if (!written || !closed)
        Platform::RemoveFile(path);
    return EXCEPTION_EXECUTE_HANDLER;
}
