// Stream primitives of CMsgChannel on Linux: one socket of a socket pair
// serves as both ends.
#include "MsgChannel.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

size_t CMsgChannel::ReadSome(End end, void* buffer, size_t size)
{
    for (;;)
    {
        ssize_t moved = read(static_cast<int>(end), buffer, size);
        if (moved >= 0)
            return static_cast<size_t>(moved);
        if (errno != EINTR)
            return 0;
    }
}

size_t CMsgChannel::WriteSome(End end, const void* buffer, size_t size)
{
    for (;;)
    {
        // MSG_NOSIGNAL: a peer that has gone away is an error result, not a
        // SIGPIPE that ends this process.
        ssize_t moved = send(static_cast<int>(end), buffer, size, MSG_NOSIGNAL);
        if (moved >= 0)
            return static_cast<size_t>(moved);
        if (errno != EINTR)
            return 0;
    }
}

void CMsgChannel::CloseEnd(End end)
{
    close(static_cast<int>(end));
}

bool CMsgChannel::CreateEnds(End* firstRead, End* firstWrite, End* secondRead, End* secondWrite)
{
    // Close-on-exec: only the end a launcher hands over on purpose reaches a
    // child process.
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    *firstRead = *firstWrite = sockets[0];
    *secondRead = *secondWrite = sockets[1];
    return true;
}
