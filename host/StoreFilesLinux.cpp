#include "StoreFiles.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

bool RunWithoutFileSizeSignal(void (*work)(void* context), void* context)
{
    sigset_t fileSize;
    sigset_t previous;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    const bool held = pthread_sigmask(SIG_BLOCK, &fileSize, &previous) == 0;
    work(context);
    if (!held)
        return false;
    // The signal a refused write raised is pending on this thread: taken
    // here, it is never delivered once the mask is restored.
    sigset_t pending;
    const bool met = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    if (met)
    {
        const struct timespec noWait = {0, 0};
        sigtimedwait(&fileSize, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return met;
}

std::string SystemErrorText(int error)
{
    char text[256] = "";
    // The GNU strerror_r: the text may be a static string, not `text`.
    const char* said = strerror_r(error, text, sizeof(text));
    return std::string(said != nullptr ? said : "unknown error") + " (errno " +
           std::to_string(error) + ")";
}
