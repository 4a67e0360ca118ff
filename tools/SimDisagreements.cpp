/*
 * Prints one block per kind of disagreement counted: its total and meaning, then that total split
 * into the part tied to full lists and the rest. The rest is put down to differing configurations
 * when the two file names differ, and otherwise to the library or the host. A closing note on the
 * list limit follows if any kind had a full-list part.
 */
#include "SimDisagreements.h"

#include "TimeText.h"
#include <lockout/LockoutWire.h>

#include <algorithm>

namespace
{

struct SKindMeaning
{
    const char* Kind;
    const char* Meaning;
};

const SKindMeaning MEANINGS[] = {
    {"client-free", "the client allowed what the server still refused"},
    {"client-ends-first", "the client's lockout ended before the server's"},
    {"client-ends-late",
     "the client's lockout ended later than the server's, beyond the allowance"},
    {"client-locked-alone",
     "the client locked out an operation the server never reported locked since the login"},
};

// Returns a string literal, so the pointer stays valid; an unknown kind gives "" rather than null,
// which lets the caller test its first character and print the kind without a colon.
const char* MeaningOf(const std::string& kind)
{
    for (const SKindMeaning& meaning : MEANINGS)
    {
        if (kind == meaning.Kind)
            return meaning.Meaning;
    }
    return "";
}

} // namespace

void PrintDisagreements(FILE* out, const SSimCounters& counters, const std::string& file,
                        const std::string& clientFile)
{
    uint64_t leftOutTotal = 0;
    for (const auto& kind : counters.Disagreements)
    {
        const char* meaning = MeaningOf(kind.first);
        fprintf(out, "  %s: %s%s%s\n", kind.first.c_str(), Thousands(kind.second).c_str(),
                *meaning != '\0' ? ": " : "", meaning);
        // A kind may have no entry here; find reads that as 0 without inserting, which the const
        // map would not allow.
        auto found = counters.AfterFullList.find(kind.first);
        const uint64_t leftOut = found != counters.AfterFullList.end() ? found->second : 0;
        leftOutTotal += leftOut;
        if (leftOut > 0)
            fprintf(out,
                    "    %s of them on operations a full list left out: the client never learnt "
                    "the server's time\n",
                    Thousands(leftOut).c_str());
        // The counts are unsigned, so the min keeps the subtraction from wrapping. With 5 counted
        // and 2 left out, the lines below say 2 and "3 others"; with 5 and 5 the rest is 0 and its
        // explanation is skipped.
        const uint64_t rest = kind.second - std::min(leftOut, kind.second);
        if (rest == 0)
            continue;
        if (clientFile != file)
            fprintf(out,
                    "    %s%s: the client loads %s (--client-file), whose IDs or times differ "
                    "from the server's %s\n",
                    Thousands(rest).c_str(), leftOut > 0 ? " others" : "", clientFile.c_str(),
                    file.c_str());
        else
            fprintf(out,
                    "    %s%s not explained by a full list: both sides load the same file, so "
                    "the library or the host is at fault (the examples below show where)\n",
                    Thousands(rest).c_str(), leftOut > 0 ? " others" : "");
    }
    if (leftOutTotal > 0)
        fprintf(out,
                "  a list carries at most %d running lockouts and the client never learns of "
                "the rest: `lockout check %s` names the cause, a perform that starts more than "
                "%d timers (list-overflow) or more than %d lockouts a player can hold at once "
                "(too-many-lockouts)\n",
                static_cast<int>(LOCKOUT_LIST_MAX_ENTRIES), file.c_str(),
                static_cast<int>(LOCKOUT_LIST_MAX_ENTRIES),
                static_cast<int>(LOCKOUT_LIST_MAX_ENTRIES));
}
