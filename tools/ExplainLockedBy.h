// `lockout explain FILE --locked-by TYPE VALUE`: every operation whose
// perform locks the operation (TYPE, VALUE) out, with the affect entry and
// the groups it goes through, and the time on a server and on a client.
#ifndef LOCKOUT_TOOLS_EXPLAINLOCKEDBY_H
#define LOCKOUT_TOOLS_EXPLAINLOCKEDBY_H

#include "LoadedConfiguration.h"

#include <stdint.h>

// Prints the answer for the loaded `config` (both tables accepted), as text
// or as JSON in the style of explain's report, and answers the exit status.
int ExplainLockedBy(const CLoadedConfiguration& config, int32_t type, int32_t value, bool asJson);

#endif
