// What a record store needs of the system around the database library's own
// file handling: a write past the process's file-size limit (Linux: ulimit
// -f, systemd's LimitFSIZE) must fail like any other failed write instead of
// ending the server, and a failed file call is reported with the system's
// own words.
#ifndef LOCKOUT_HOST_STOREFILES_H
#define LOCKOUT_HOST_STOREFILES_H

#include <string>
#include <type_traits>

// Runs `work(context)` on the calling thread with the file-size signal held
// off it (Linux: SIGXFSZ blocked for the call, and one it raised taken back
// before the thread's mask is restored, so the write answers EFBIG and the
// signal is never delivered). True when a write of `work` met the limit.
// Windows has no such signal: it just runs, and answers false.
bool RunWithoutFileSizeSignal(void (*work)(void* context), void* context);

template <typename TWork> bool WithoutFileSizeSignal(TWork&& work)
{
    return RunWithoutFileSizeSignal(
        [](void* context)
        { (*static_cast<typename std::remove_reference<TWork>::type*>(context))(); },
        &work);
}

// The system's text for an error number as the database library reports it
// (errno on Linux, GetLastError on Windows), with the number.
std::string SystemErrorText(int error);

#endif
