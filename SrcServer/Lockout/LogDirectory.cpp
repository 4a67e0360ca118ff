#include "LogDirectory.h"

#include "Platform/Platform.h"

#include <string.h>

namespace
{

// Appends `text` to the zero-terminated `buffer` of `size` bytes. False,
// with the buffer unchanged, when it does not fit whole.
bool AppendWhole(char* buffer, size_t size, const char* text)
{
    const size_t used = strlen(buffer);
    const size_t length = strlen(text);
    if (used >= size || length >= size - used)
        return false;
    memcpy(buffer + used, text, length + 1);
    return true;
}

} // namespace

bool BuildLogPath(char* path, size_t size, const char* name)
{
    if (path == nullptr || size == 0)
        return false;
    path[0] = '\0';
    if (name == nullptr || Platform::CurrentDirectory(path, size) == 0 ||
        !AppendWhole(path, size, Platform::LOG_DIR_SUFFIX))
    {
        path[0] = '\0';
        return false;
    }
    const size_t directoryLength = strlen(path);
    if (!AppendWhole(path, size, name))
    {
        path[0] = '\0';
        return false;
    }
    // The directory alone, made only once the whole path is known to fit.
    const char kept = path[directoryLength];
    path[directoryLength] = '\0';
    Platform::MakeDirectory(path); // an existing directory is fine
    path[directoryLength] = kept;
    return true;
}
