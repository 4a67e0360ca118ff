// Files named by UTF-8 paths on every system. Linux takes the bytes as they
// are; Windows' narrow file functions read a path in the process's ANSI
// code page, so there a path goes through its UTF-16 form.
// Utf8FileLinux.cpp, Utf8FileWindows.cpp.
#ifndef LOCKOUT_HOST_UTF8FILE_H
#define LOCKOUT_HOST_UTF8FILE_H

#include <stdio.h>

#include <string>

// fopen of the UTF-8 `path` with the C `mode` ("rb", "wb", ...).
FILE* OpenUtf8File(const std::string& path, const char* mode);

#endif
