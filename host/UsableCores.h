// How many processors this process may run on: its affinity, not the
// machine's count, so a process pinned to two cores starts two workers.
#ifndef LOCKOUT_HOST_USABLECORES_H
#define LOCKOUT_HOST_USABLECORES_H

#include <stddef.h>

// At least 1.
size_t UsableCores();

#endif
