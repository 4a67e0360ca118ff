// Stream primitives of CMsgChannel on Windows: two anonymous pipes, one per
// direction.
#include "MsgChannel.h"

#include <windows.h>

namespace
{

HANDLE ToHandle(CMsgChannel::End end)
{
    return reinterpret_cast<HANDLE>(end);
}

CMsgChannel::End ToEnd(HANDLE handle)
{
    return reinterpret_cast<CMsgChannel::End>(handle);
}

// Pipes move at most a DWORD at a time.
DWORD Chunk(size_t size)
{
    return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

} // namespace

size_t CMsgChannel::ReadSome(End end, void* buffer, size_t size)
{
    DWORD moved = 0;
    // A closed writer reads as ERROR_BROKEN_PIPE, that is the end of the
    // stream.
    if (!ReadFile(ToHandle(end), buffer, Chunk(size), &moved, nullptr))
        return 0;
    return moved;
}

size_t CMsgChannel::WriteSome(End end, const void* buffer, size_t size)
{
    DWORD moved = 0;
    if (!WriteFile(ToHandle(end), buffer, Chunk(size), &moved, nullptr))
        return 0;
    return moved;
}

void CMsgChannel::CloseEnd(End end)
{
    CloseHandle(ToHandle(end));
}

bool CMsgChannel::CreateEnds(End* firstRead, End* firstWrite, End* secondRead, End* secondWrite)
{
    // Not inheritable: a launcher marks the child's ends itself.
    HANDLE toSecondRead, toSecondWrite, toFirstRead, toFirstWrite;
    if (!CreatePipe(&toSecondRead, &toSecondWrite, nullptr, 0))
        return false;
    if (!CreatePipe(&toFirstRead, &toFirstWrite, nullptr, 0))
    {
        CloseHandle(toSecondRead);
        CloseHandle(toSecondWrite);
        return false;
    }
    *firstRead = ToEnd(toFirstRead);
    *firstWrite = ToEnd(toSecondWrite);
    *secondRead = ToEnd(toSecondRead);
    *secondWrite = ToEnd(toFirstWrite);
    return true;
}
