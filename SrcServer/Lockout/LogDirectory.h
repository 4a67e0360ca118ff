// The module's log directory: Platform::LOG_DIR_SUFFIX under the process's
// current directory. The trace log and the self-dump write their files
// there, each path built into a fixed buffer of its caller, so building one
// never allocates.
#ifndef LOCKOUT_LOGDIRECTORY_H
#define LOCKOUT_LOGDIRECTORY_H

#include <stddef.h>

// Builds "<current directory><LOG_DIR_SUFFIX><name>" into `path` (`size`
// bytes, zero-terminated, cut to fit) after making the log directory (an
// existing one is fine). False when the current directory cannot be had:
// with `rootedFallback` the directory is still made and the path built,
// rooted at the file system's own log directory (a log line is still
// written somewhere); without it nothing is made and `path` is left empty.
bool BuildLogPath(char* path, size_t size, const char* name, bool rootedFallback);

#endif
