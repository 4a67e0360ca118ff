/*
 * Opens files by handing the path's bytes straight to the system. The regular-file variant opens
 * first and then examines the descriptor, so kind and size describe the very file returned, even
 * if the path is renamed meanwhile.
 */
#include "Utf8File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* OpenUtf8File(const std::string& path, const char* mode)
{
    return fopen(path.c_str(), mode);
}

FILE* OpenUtf8RegularFile(const std::string& path, EFileKind* kind, uint64_t* size)
{
    *kind = EFileKind::REGULAR;
    *size = 0;
    // Without O_NONBLOCK, opening a FIFO waits for a writer; what is opened
    // is looked at before anything is read from it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0)
    {
        // close may overwrite errno, which the caller reads for its message.
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode))
    {
        *kind = S_ISDIR(status.st_mode) ? EFileKind::DIRECTORY : EFileKind::OTHER;
        close(fd);
        return nullptr;
    }
    *size = static_cast<uint64_t>(status.st_size);
    // The flag was needed only for the open; the stream gets ordinary blocking reads.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
    {
        // fdopen takes over the descriptor only on success, so it must be closed here.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}
