/*
 * Sets the ends that a model's structure gives for an operation beside the timers that a probe saw
 * start, and turns what does not match into notes. ReportOperation first lists the reaches,
 * derives from them the pairs to watch, probes each table it is given with those pairs and lets
 * Align write the times back into the same reaches. ReportOperationFromFile fills the same report
 * by calculation, without a table. Both reports keep pointers to the operation and to nodes of the
 * model, which must therefore outlive them.
 */
#include "OperationReport.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{

bool IDBefore(const SStartedTimer& a, const SStartedTimer& b)
{
    return a.ID < b.ID;
}

// Whether each entry of `ids` is the first of its value in the list.
std::vector<bool> FirstOfEach(const std::vector<int32_t>& ids)
{
    // Sorts positions instead of IDs, so that equal IDs become neighbours while each answer still
    // finds its entry. The stable sort keeps equal IDs in list order: for {7, 3, 7} the order is
    // 1, 0, 2 and the result is {true, true, false}.
    std::vector<size_t> order(ids.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    std::vector<bool> first(ids.size(), false);
    for (size_t i = 0; i < order.size(); ++i)
        first[order[i]] = i == 0 || ids[order[i - 1]] != ids[order[i]];
    return first;
}

// Every operation is probed, so what is made here per probe is kept to a
// few flat lists: the watched timers sorted by ID (each ID's in the order
// they started), and how many of each ID's run the reaches have taken.
void Align(const SProbeResult& probe, const char* side, std::vector<SReachReport>* reaches,
           SReachTime SReachReport::*member, std::vector<std::string>* notes)
{
    // A sorted copy lets each reach find its ID's run by binary search. The sort must be stable,
    // because the timers of one ID are handed to its reaches in the order they started: with 100
    // ms and then 300 ms on ID 5, its first reach gets 100, its second 300 and a third none.
    std::vector<SStartedTimer> queued = probe.PairTimers;
    std::stable_sort(queued.begin(), queued.end(), IDBefore);
    // At the first entry of each ID's run: how many of the run are taken.
    std::vector<size_t> taken(queued.size(), 0);
    const std::map<int32_t, int32_t>& others = probe.OtherTimers;
    std::set<int32_t> othersUsed;
    std::vector<int32_t> ids;
    ids.reserve(reaches->size());
    for (const SReachReport& report : *reaches)
        ids.push_back(report.Reach.LeafID);
    const std::vector<bool> first = FirstOfEach(ids);

    for (size_t r = 0; r < reaches->size(); ++r)
    {
        SReachReport& report = (*reaches)[r];
        SReachTime& time = report.*member;
        const int32_t id = report.Reach.LeafID;
        const size_t run = static_cast<size_t>(
            std::lower_bound(queued.begin(), queued.end(), SStartedTimer{id, 0}, IDBefore) -
            queued.begin());
        // An ID greater than all those in the list puts `run` at the end, where `taken` has no
        // entry to read.
        const size_t next = run < queued.size() ? run + taken[run] : run;
        auto other = others.find(id);
        if (next < queued.size() && queued[next].ID == id)
        {
            time.Started = true;
            time.Duration = queued[next].Duration;
            ++taken[run];
        }
        else if (other != others.end() && (othersUsed.insert(id).second || other->second == 0))
        {
            // This ID has no watched timer left, but the list message named it. The list holds one
            // remaining time per ID, so the first reach takes it and later ones count as not
            // started, unless that time is exactly 0, when they are marked started too. The insert
            // in the condition also marks the ID as explained for the last check.
            time.Started = true;
            // Durations are never negative; a remaining time below 0 is a
            // 0 ms timer measured after a tick passed.
            time.Duration = other->second > 0 ? other->second : 0;
        }
        else if (first[r] && report.Reach.Leaf != nullptr)
        {
            // Only the first reach of an ID is reported; a later one without a timer is normal,
            // since the timer is already running.
            notes->push_back(std::string(side) + ": the file leads to ID " + std::to_string(id) +
                             " but the library started no timer on it");
        }
    }
    // What the reaches left over in each run was started without an end in the file to explain it.
    // `taken` is valid only at a run's first entry, so `run` must jump from one run to the next.
    for (size_t run = 0; run < queued.size();)
    {
        size_t end = run;
        while (end < queued.size() && queued[end].ID == queued[run].ID)
            ++end;
        for (size_t i = run + taken[run]; i < end; ++i)
            notes->push_back(std::string(side) + ": the library started a timer on ID " +
                             std::to_string(queued[i].ID) + " (" +
                             std::to_string(queued[i].Duration) +
                             " ms) that the file does not lead to");
        run = end;
    }
    for (const auto& other : others)
    {
        if (othersUsed.count(other.first) == 0)
            notes->push_back(std::string(side) + ": the library started a timer on ID " +
                             std::to_string(other.first) + " that the file does not lead to");
    }
    if (probe.ListFull)
        notes->push_back(std::string(side) +
                         ": more timers ran than one list message carries; some timers on "
                         "groups without operations may be missing");
}

// The operations the reaches end on, as pairs the library resolves to them,
// each once, in the order of the reaches.
std::vector<SProbePair> WatchedPairs(const CConfigModel& model,
                                     const std::vector<SReachReport>& reaches)
{
    std::vector<int32_t> ids;
    ids.reserve(reaches.size());
    for (const SReachReport& report : reaches)
        ids.push_back(report.Reach.LeafID);
    const std::vector<bool> first = FirstOfEach(ids);
    std::vector<SProbePair> pairs;
    for (size_t r = 0; r < reaches.size(); ++r)
    {
        // An end without a node, one that is not an operation, or one whose pair resolves to an
        // earlier operation cannot be watched by pair; Align can find its timer only in
        // OtherTimers.
        const SConfigNode* leaf = reaches[r].Reach.Leaf;
        if (!first[r] || leaf == nullptr || leaf->Level != ENodeLevel::OPERATION ||
            model.FirstWithPair(leaf->Type, leaf->Value) != leaf)
            continue;
        pairs.push_back(SProbePair{leaf->Type, leaf->Value, leaf->ID});
    }
    return pairs;
}

// Counts IDs, not starts: watched timers on 4, 4 and 9 with others on 9 and 12 make 3. The sort
// comes first because std::unique drops only neighbouring duplicates.
size_t DistinctTimers(const SProbeResult& probe)
{
    std::vector<int32_t> ids;
    ids.reserve(probe.PairTimers.size() + probe.OtherTimers.size());
    for (const SStartedTimer& timer : probe.PairTimers)
        ids.push_back(timer.ID);
    for (const auto& other : probe.OtherTimers)
        ids.push_back(other.first);
    std::sort(ids.begin(), ids.end());
    return static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

} // namespace

std::vector<SProbePair> ProbePairs(const CConfigModel& model)
{
    std::vector<SProbePair> pairs;
    for (const SConfigNode* op : model.Operations())
    {
        if (model.FirstWithPair(op->Type, op->Value) == op)
            pairs.push_back(SProbePair{op->Type, op->Value, op->ID});
    }
    return pairs;
}

SOperationReport ReportOperation(const CConfigModel& model, const SConfigNode& operation,
                                 ILockoutSys* server, ILockoutSys* client)
{
    SOperationReport report;
    report.Operation = &operation;
    // The reaches must be complete before the probes, as both the watched pairs and the alignment
    // are built on them.
    for (const SReach& reach : model.Reaches(operation))
    {
        SReachReport entry;
        entry.Reach = reach;
        report.Reaches.push_back(entry);
    }
    const std::vector<SProbePair> pairs = WatchedPairs(model, report.Reaches);
    // A table that is null or could not be probed leaves its Probed flag false and its times
    // unstarted, and adds no notes, so "not asked" can be told from "nothing started".
    if (server != nullptr)
    {
        SProbeResult probe = ProbePerform(*server, pairs, operation.Type, operation.Value);
        report.ServerProbed = probe.Probed;
        report.ServerPerform = probe.PerformResult;
        report.ServerTimers = DistinctTimers(probe);
        if (probe.Probed)
            Align(probe, "server", &report.Reaches, &SReachReport::Server, &report.Notes);
    }
    if (client != nullptr)
    {
        SProbeResult probe = ProbePerform(*client, pairs, operation.Type, operation.Value);
        report.ClientProbed = probe.Probed;
        report.ClientPerform = probe.PerformResult;
        if (probe.Probed)
            Align(probe, "client", &report.Reaches, &SReachReport::Client, &report.Notes);
    }
    return report;
}

SOperationReport ReportOperationFromFile(const CConfigModel& model, const SConfigNode& operation)
{
    // The server's shortening of every stored lockout.
    const int32_t serverShorter = 200;
    SOperationReport report;
    report.Operation = &operation;
    std::set<int32_t> started;
    for (const SReach& reach : model.Reaches(operation))
    {
        SReachReport entry;
        entry.Reach = reach;
        // Raising a negative time to 0 before the subtraction also keeps it from overflowing. A
        // lockout of 1300 gives 1300 on the client and 1100 on the server; one of 150 gives 150
        // and 0.
        const int32_t written = std::max<int32_t>(0, reach.Affect->Lockout);
        // The insert succeeds only for an ID's first reach; later ones keep the default, which is
        // not started.
        if (started.insert(reach.LeafID).second)
        {
            entry.Client = {true, written};
            entry.Server = {true, std::max<int32_t>(0, written - serverShorter)};
        }
        report.Reaches.push_back(entry);
    }
    report.ServerTimers = started.size();
    return report;
}

// A timer of 0 ms that did start reads "0 ms", which keeps it apart from "-".
std::string FormatTime(const SReachTime& time)
{
    return time.Started ? std::to_string(time.Duration) + " ms" : "-";
}
