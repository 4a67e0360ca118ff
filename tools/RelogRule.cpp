/*
 * Sorts the time left on a lockout into the cases of ERelogKeep and turns them into the text of a
 * table column.
 */
#include "RelogRule.h"

#include "TimeText.h"

ERelogKeep RelogKeep(int64_t serverMs)
{
    if (serverMs <= 0)
        return ERelogKeep::NONE;
    if (serverMs <= RECORD_MIN_LEFT_MS)
        return ERelogKeep::TOO_SHORT;
    // Both limits are exclusive: 60000 is TOO_SHORT, 60001 and 1859999 are KEPT, 1860000 is LATE.
    if (serverMs < RECORD_MAX_LEFT_MS)
        return ERelogKeep::KEPT;
    return ERelogKeep::LATE;
}

// For example 61500 gives 62000, while 59500 stays as it is.
int64_t RoundUpToSecond(int64_t ms)
{
    // Below a minute the milliseconds still matter.
    return ms < 60000 ? ms : (ms + 999) / 1000 * 1000;
}

int64_t RelogFreeSpan(int64_t serverMs)
{
    // Saved once the time left is below RECORD_MAX_LEFT_MS.
    const int64_t span = serverMs - RECORD_MAX_LEFT_MS + 1;
    // 1860000 gives 1: one ms later the time left is under the limit.
    return span > 0 ? span : 0;
}

std::string RelogColumn(int64_t serverMs)
{
    switch (RelogKeep(serverMs))
    {
    case ERelogKeep::NONE:
        return "-";
    case ERelogKeep::TOO_SHORT:
        return "no (1 min or less)";
    case ERelogKeep::KEPT:
        return "yes";
    case ERelogKeep::LATE:
        return "after " + FormatSpan(RoundUpToSecond(RelogFreeSpan(serverMs)));
    }
    return "-";
}
