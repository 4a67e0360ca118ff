#include "LogDirectory.h"

#include "Platform/Platform.h"

#include <string.h>

namespace
{

// Appends `text` to the zero-terminated `buffer` of `size` bytes, cutting it
// so the terminator still fits.
void AppendCut(char* buffer, size_t size, const char* text)
{
    size_t used = strlen(buffer);
    if (used + 1 >= size)
        return;
    size_t room = size - 1 - used;
    size_t length = strlen(text);
    if (length > room)
        length = room;
    memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

} // namespace

bool BuildLogPath(char* path, size_t size, const char* name, bool rootedFallback)
{
    if (path == nullptr || size == 0)
        return false;
    path[0] = '\0';
    const bool found = Platform::CurrentDirectory(path, size) != 0;
    if (!found && !rootedFallback)
        return false;
    AppendCut(path, size, Platform::LOG_DIR_SUFFIX);
    Platform::MakeDirectory(path); // an existing directory is fine
    AppendCut(path, size, name);
    return found;
}
