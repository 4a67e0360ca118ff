/*
 * Prints the closing report of a simulation run to standard output and turns the same counters
 * into the exit status. PrintSimSummary works down one SSimOutcome, whether it came from one
 * server or was gathered over several lives, and adds a restart section when it is given a restart
 * summary. Percent and PrintTraces format its ratios and its trace messages. Nothing here changes
 * the counters, so the printed figures and the returned status rest on the same numbers.
 */
#include "SimSummary.h"

#include "SimDisagreements.h"
#include "SimServer.h"
#include "TimeText.h"
#include "ToolCommands.h"

#include <stdio.h>

#include <map>

namespace
{

// An empty whole gives "0.0%" instead of a division by zero. Multiplying by 100.0 first makes the
// arithmetic floating point: 1 of 8 gives "12.5%", where an integer division would give 0.
std::string Percent(uint64_t part, uint64_t whole)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f%%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

// Folds repeated messages into one line each, in the order they first appeared. The map holds the
// counts but sorts by text, so the vector keeps the order: b, a, b prints b with "(2 times)", then
// a.
void PrintTraces(const char* side, const std::vector<std::string>& texts)
{
    std::map<std::string, uint64_t> counts;
    std::vector<std::string> order;
    for (const std::string& text : texts)
    {
        // A text not seen before starts at 0 in the map, so the old value is 0 just at its first
        // occurrence, and it enters the order once.
        if (counts[text]++ == 0)
            order.push_back(text);
    }
    for (const std::string& text : order)
        printf("  %s: %s%s\n", side, text.c_str(),
               counts[text] > 1 ? (" (" + Thousands(counts[text]) + " times)").c_str() : "");
}

} // namespace

int PrintSimSummary(const SSimArguments& arguments, const SSimOutcome& outcome,
                    const SSimRestartSummary* restarts)
{
    const SSimCounters& c = outcome.Counters;
    // Requests for an operation are those performed plus those refused; with 30 performed and 10
    // refused, the line below shows 25.0%. PerformFailed is shown beside them and not added.
    const uint64_t asked = c.Performed + c.Refused;
    const uint64_t disagreements = c.DisagreementTotal();
    printf("\n");
    // The test on Elapsed keeps a run of no measurable length from converting an infinity or NaN
    // to an integer, which is undefined. The rate drops its fraction.
    printf("actions              %s in %.2f s: %s per second\n", Thousands(c.Actions).c_str(),
           c.Elapsed,
           Thousands(static_cast<uint64_t>(c.Elapsed > 0 ? c.Actions / c.Elapsed : 0)).c_str());
    printf("refused by cooldowns %s of %s asked (%s); %s performed%s\n",
           Thousands(c.Refused).c_str(), Thousands(asked).c_str(),
           Percent(c.Refused, asked).c_str(), Thousands(c.Performed).c_str(),
           c.PerformFailed > 0 ? (" (" + Thousands(c.PerformFailed) + " answered 0)").c_str() : "");
    printf("relogs               %s, %s with lockouts kept (%s of %s lockouts kept); "
           "relog faults %s\n",
           Thousands(c.Relogs).c_str(), Thousands(c.RelogsKept).c_str(),
           Thousands(c.LockoutsKept).c_str(), Thousands(c.LockoutsBeforeRelog).c_str(),
           Thousands(c.RelogFaults).c_str());
    printf("records              %s saved (%s rounds of every entity, the rest at relogs); "
           "%s refused, %s store errors\n",
           Thousands(c.RecordsSaved).c_str(), Thousands(c.SaveRounds).c_str(),
           Thousands(c.RecordsRefused).c_str(), Thousands(c.StoreErrors).c_str());
    for (const std::string& message : c.StoreMessages)
        printf("  %s\n", message.c_str());
    if (restarts != nullptr)
    {
        printf("restarts             %s (the server process killed at random moments), "
               "%s entities restored, %s lockouts kept; restart faults %s\n",
               Thousands(restarts->Restarts).c_str(), Thousands(restarts->EntitiesRestored).c_str(),
               Thousands(restarts->LockoutsKept).c_str(), Thousands(restarts->Faults).c_str());
        for (const std::string& example : restarts->Examples)
            printf("  e.g. %s\n", example.c_str());
    }
    if (c.Reloads > 0)
        printf("reloads              %s (%s refused)\n", Thousands(c.Reloads).c_str(),
               Thousands(c.ReloadsFailed).c_str());
    printf("messages sent        %s lists 0x104A to the client (%s bytes, %s full), "
           "%s applied\n",
           Thousands(c.ListsSent).c_str(), Thousands(c.ListBytes).c_str(),
           Thousands(c.ListsFull).c_str(),
           // A killed server's client cannot say what it applied: the
           // answers the server had by its last report stand for it.
           Thousands(restarts != nullptr ? c.ListsAnswered : outcome.ListsApplied).c_str());
    printf("disagreements        %s in %s comparisons over %s actions of the watched "
           "player\n",
           Thousands(disagreements).c_str(), Thousands(c.Comparisons).c_str(),
           Thousands(c.WatchedActions).c_str());
    PrintDisagreements(stdout, c, arguments.File, arguments.ClientFile);
    // The limit is worked out again from the longest round trip of the run, through the function
    // the server's own Allowance uses, so both follow one rule.
    printf("  the client's lockouts ended at most %d ms after the server's (allowed: 200 ms "
           "+ in flight = %d ms; longest round trip %.2f ms)\n",
           c.MaxLonger, SimAllowance(c.MaxRoundTripMs), c.MaxRoundTripMs);
    for (const std::string& example : c.Examples)
        printf("  e.g. %s\n", example.c_str());
    if (outcome.ServerTraces.empty() && outcome.ClientTraces.empty())
    {
        printf("trace messages       none\n");
    }
    else
    {
        printf("trace messages       %s from the server, %s from the client\n",
               Thousands(outcome.ServerTraces.size()).c_str(),
               Thousands(outcome.ClientTraces.size()).c_str());
        PrintTraces("server", outcome.ServerTraces);
        PrintTraces("client", outcome.ClientTraces);
    }
    fflush(stdout);
    // Disagreements and faults outrank store errors: a run with both answers EXIT_DISAGREEMENT.
    // Refused records, refused reloads and trace messages are printed but leave the status alone.
    if (disagreements > 0 || c.RelogFaults > 0 || (restarts != nullptr && restarts->Faults > 0))
        return EXIT_DISAGREEMENT;
    return c.StoreErrors > 0 ? EXIT_CANNOT_RUN : EXIT_DONE;
}
