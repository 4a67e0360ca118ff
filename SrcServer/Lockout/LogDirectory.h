// The module's log directory: Platform::LOG_DIR_SUFFIX under the process's
// current directory. The trace log and the self-dump write their files
// there, each path built into a fixed buffer of its caller, so building one
// never allocates.
#ifndef LOCKOUT_LOGDIRECTORY_H
#define LOCKOUT_LOGDIRECTORY_H

#include <stddef.h>

// Builds "<current directory><LOG_DIR_SUFFIX><name>" into `path` (`size`
// bytes, zero-terminated) after making the log directory (an existing one
// is fine). False, with nothing made and `path` empty, when the current
// directory cannot be had or the whole path does not fit: a path cut short
// would name another file (a day-less log, a dump without its tick, a file
// at the root), so the caller writes nothing instead.
bool BuildLogPath(char* path, size_t size, const char* name);

#endif
