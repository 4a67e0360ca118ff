// Files named by UTF-8 paths on every system. Linux takes the bytes as they
// are; Windows' narrow file functions read a path in the process's ANSI
// code page, so there a path goes through its UTF-16 form.
// Utf8FileLinux.cpp, Utf8FileWindows.cpp.
#ifndef LOCKOUT_HOST_UTF8FILE_H
#define LOCKOUT_HOST_UTF8FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// fopen of the UTF-8 `path` with the C `mode` ("rb", "wb", ...).
FILE* OpenUtf8File(const std::string& path, const char* mode);

enum class EFileKind
{
    REGULAR,
    DIRECTORY,
    // A device, a FIFO, a socket: what may never end, or never begin.
    OTHER,
};

// fopen(path, "rb") of the UTF-8 `path` when it names a regular file, with
// its size in `*size`. Whatever else it names is refused without being
// read or waited for (opening a FIFO that has no writer would block): null
// with `*kind` saying what it is. Null with `*kind` REGULAR and errno set
// when it cannot be opened at all.
FILE* OpenUtf8RegularFile(const std::string& path, EFileKind* kind, uint64_t* size);

#endif
