// Module-wide state: the client flag that every system object sets.
#ifndef LOCKOUT_LOCKOUTMODULE_H
#define LOCKOUT_LOCKOUTMODULE_H

#include <stdint.h>

// Non-zero when the library runs in a game client. Read when a part is made
// and when a system object starts loading a table (the table is handed the
// value and reads no module-wide state); written by every system object's
// Init, so the last initialisation decides for all system objects of the
// process.
int32_t ModuleIsClient();
void SetModuleIsClient(int32_t isClient);

#endif
