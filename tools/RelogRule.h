// Whether a lockout survives a relog. A server keeps an entity's running
// lockouts in its database record in whole minutes, and only those with
// more than one minute and less than 31 minutes left (a record holds 1 to 30
// minutes); the rest are free again when the entity is created anew.
#ifndef LOCKOUT_TOOLS_RELOGRULE_H
#define LOCKOUT_TOOLS_RELOGRULE_H

#include <stdint.h>

#include <string>

// A lockout is saved while more than this is left...
const int64_t RECORD_MIN_LEFT_MS = 60000;
// ...and less than this.
const int64_t RECORD_MAX_LEFT_MS = 1860000;

enum class ERelogKeep
{
    // No lockout at all (0 ms).
    NONE,
    // A minute or less: never saved.
    TOO_SHORT,
    // Saved from the start (rounded down to whole minutes).
    KEPT,
    // Saved only once less than 31 minutes are left.
    LATE,
};

// `serverMs`: the time a server part holds (as the library stores it, before
// any reduction of the owner).
ERelogKeep RelogKeep(int64_t serverMs);

// The span at the start of a LATE lockout during which a relog frees it.
int64_t RelogFreeSpan(int64_t serverMs);

// For display: from a minute on, the first whole second at or above `ms`.
int64_t RoundUpToSecond(int64_t ms);

// The "kept over a relog" column: "yes", "no (1 min or less)",
// "after 23 h 29 min", "-" for no lockout.
std::string RelogColumn(int64_t serverMs);

#endif
