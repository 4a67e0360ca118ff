// What a check learns from the library itself: the messages of its two
// loads (kept verbatim, each with an English gloss, a kind and the line of
// the node it names), and what performing each operation does on a server
// and on a client table, where that is probably not what the designer
// meant.
#ifndef LOCKOUT_TOOLS_LIBRARYCHECKS_H
#define LOCKOUT_TOOLS_LIBRARYCHECKS_H

#include "LoadedConfiguration.h"
#include "Problems.h"

// One message of the load `side` ("server", "client") as a problem: the
// text verbatim with its gloss, kind and severity. False for a message that
// only repeats another (the loader's word that the library refused).
// `nesting`, when given, says where the file's element nesting breaks
// (XmlNesting.h): it leads a loader's complaint of mismatched tags.
bool LoadMessageProblem(const CLoadedConfiguration& config, const char* side, const SLoadSide& load,
                        const SLoadMessage& message, SProblem* problem,
                        const std::string& nesting = std::string());

// The library's and the loader's messages of both loads. `fileText`, when
// given, is the file's text, to say which element a parser's complaint of
// mismatched tags leaves open.
void AddLoadProblems(const CLoadedConfiguration& config, CProblemList* problems,
                     const std::string* fileText = nullptr);

// What the performs of a file add up to, for the check's summary.
struct SPerformTotals
{
    // Affect entries whose lockout a server holds for more than 0 ms, and
    // of them those of a minute or less, which no relog keeps.
    size_t Lockouts = 0;
    size_t MinuteOrLess = 0;
};

// Performs every operation on fresh parts of each accepted table and warns
// of lockouts a server does not keep, lockouts lost over a relog, timers
// the client never learns of, groups without operations, operations that
// do not lock themselves out and differences from the file's structure,
// and of more lockouts than the client's list carries held at once.
void CheckPerforms(const CLoadedConfiguration& config, CProblemList* problems,
                   SPerformTotals* totals = nullptr);

#endif
