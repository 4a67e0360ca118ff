/*
 * Passes the path's bytes to fopen unconverted; null means failure.
 */
#include "Utf8File.h"

FILE* OpenUtf8File(const std::string& path, const char* mode)
{
    return fopen(path.c_str(), mode);
}
