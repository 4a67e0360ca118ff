/*
 * Takes the executable's directory from the /proc/self/exe link.
 */
#include "ProgramLocation.h"

#include <limits.h>
#include <unistd.h>

std::string ProgramDirectory()
{
    char path[PATH_MAX];
    // readlink adds no terminating null, so the returned length bounds the string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    std::string file(path, static_cast<size_t>(length));
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}
