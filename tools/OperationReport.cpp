#include "OperationReport.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace
{

void Align(const SProbeResult& probe, const char* side, std::vector<SReachReport>* reaches,
           SReachTime SReachReport::*member, std::vector<std::string>* notes)
{
    std::map<int32_t, std::deque<int32_t>> pairTimers;
    for (const SStartedTimer& timer : probe.PairTimers)
        pairTimers[timer.ID].push_back(timer.Duration);
    std::map<int32_t, int32_t> others = probe.OtherTimers;
    std::set<int32_t> othersUsed;
    std::set<int32_t> reached;

    for (SReachReport& report : *reaches)
    {
        SReachTime& time = report.*member;
        const int32_t id = report.Reach.LeafID;
        const bool first = reached.insert(id).second;
        auto queued = pairTimers.find(id);
        auto other = others.find(id);
        if (queued != pairTimers.end() && !queued->second.empty())
        {
            time.Started = true;
            time.Duration = queued->second.front();
            queued->second.pop_front();
        }
        else if (other != others.end() && (othersUsed.insert(id).second || other->second == 0))
        {
            time.Started = true;
            // Durations are never negative; a remaining time below 0 is a
            // 0 ms timer measured after a tick passed.
            time.Duration = other->second > 0 ? other->second : 0;
        }
        else if (first && report.Reach.Leaf != nullptr)
        {
            notes->push_back(std::string(side) + ": the file leads to ID " + std::to_string(id) +
                             " but the library started no timer on it");
        }
    }
    for (const auto& queued : pairTimers)
    {
        for (int32_t duration : queued.second)
            notes->push_back(std::string(side) + ": the library started a timer on ID " +
                             std::to_string(queued.first) + " (" + std::to_string(duration) +
                             " ms) that the file does not lead to");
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

// The operations the reaches end on, as pairs the library resolves to them.
std::vector<SProbePair> WatchedPairs(const CConfigModel& model,
                                     const std::vector<SReachReport>& reaches)
{
    std::vector<SProbePair> pairs;
    std::set<int32_t> ids;
    for (const SReachReport& report : reaches)
    {
        const SConfigNode* leaf = report.Reach.Leaf;
        if (leaf == nullptr || leaf->Level != ENodeLevel::OPERATION ||
            model.FirstWithPair(leaf->Type, leaf->Value) != leaf || !ids.insert(leaf->ID).second)
            continue;
        pairs.push_back(SProbePair{leaf->Type, leaf->Value, leaf->ID});
    }
    return pairs;
}

size_t DistinctTimers(const SProbeResult& probe)
{
    std::set<int32_t> ids;
    for (const SStartedTimer& timer : probe.PairTimers)
        ids.insert(timer.ID);
    for (const auto& other : probe.OtherTimers)
        ids.insert(other.first);
    return ids.size();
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
    for (const SReach& reach : model.Reaches(operation))
    {
        SReachReport entry;
        entry.Reach = reach;
        report.Reaches.push_back(entry);
    }
    const std::vector<SProbePair> pairs = WatchedPairs(model, report.Reaches);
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
        const int32_t written = std::max<int32_t>(0, reach.Affect->Lockout);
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

std::string FormatTime(const SReachTime& time)
{
    return time.Started ? std::to_string(time.Duration) + " ms" : "-";
}
