#include "ConfigurationDiff.h"

#include "OperationReport.h"
#include "TimeText.h"

#include <map>
#include <utility>

namespace
{

std::string TargetName(const SReach& reach, const SConfigNode& operation)
{
    if (reach.LeafID == operation.ID)
        return "itself";
    if (reach.Leaf != nullptr)
        return CConfigModel::Describe(*reach.Leaf);
    return "ID " + std::to_string(reach.LeafID);
}

// A lockout is known by the node it falls on; an operation's own lockout
// stays its own when the operation's ID changes.
using SLockoutKey = std::pair<bool, int32_t>;

SLockoutKey KeyOf(const SLockoutSnapshot& lockout, const SOperationSnapshot& operation)
{
    if (lockout.TargetID == operation.ID)
        return {true, 0};
    return {false, lockout.TargetID};
}

std::string Pair(int32_t type, int32_t value)
{
    return "(Type " + std::to_string(type) + ", Value " + std::to_string(value) + ")";
}

// "1,300 ms on a server and 1,500 ms on a client"
std::string BothTimes(int32_t server, int32_t client)
{
    return FormatMilliseconds(server) + " on a server and " + FormatMilliseconds(client) +
           " on a client";
}

std::string FromTo(int32_t before, int32_t after, const char* side)
{
    if (before == after)
        return FormatMilliseconds(after) + " on a " + side + " (unchanged)";
    return FormatMilliseconds(before) + " -> " + FormatMilliseconds(after) + " on a " + side;
}

const SLockoutSnapshot* SelfLockout(const SOperationSnapshot& operation)
{
    for (const SLockoutSnapshot& lockout : operation.Lockouts)
    {
        if (lockout.TargetID == operation.ID)
            return &lockout;
    }
    return nullptr;
}

SChange Start(EChangeKind kind, const SOperationSnapshot& operation, bool inOld)
{
    SChange change;
    change.Kind = kind;
    change.InOld = inOld;
    change.Line = operation.Line;
    change.Type = operation.Type;
    change.Value = operation.Value;
    change.ID = operation.ID;
    return change;
}

SChange WholeOperation(EChangeKind kind, const SOperationSnapshot& operation)
{
    const bool removed = kind == EChangeKind::REMOVED;
    SChange change = Start(kind, operation, removed);
    const SLockoutSnapshot* self = SelfLockout(operation);
    int32_t* server = removed ? &change.OldServer : &change.NewServer;
    int32_t* client = removed ? &change.OldClient : &change.NewClient;
    change.Text = operation.Description + (removed ? " is removed" : " is added");
    if (self != nullptr)
    {
        *server = self->Server;
        *client = self->Client;
        change.Text += std::string(removed ? "; it locked" : "; it locks") + " itself out " +
                       BothTimes(self->Server, self->Client);
    }
    const size_t others = operation.Lockouts.size() - (self != nullptr ? 1 : 0);
    if (others > 0)
        change.Text += std::string(self != nullptr ? " and " : "; it ") +
                       (removed ? "locked " : "locks ") + std::to_string(others) +
                       (others == 1 ? " other node" : " other nodes") + " out";
    return change;
}

void CompareLockouts(const SOperationSnapshot& before, const SOperationSnapshot& after,
                     std::vector<SChange>* out)
{
    std::map<SLockoutKey, const SLockoutSnapshot*> old;
    for (const SLockoutSnapshot& lockout : before.Lockouts)
        old.emplace(KeyOf(lockout, before), &lockout);
    for (const SLockoutSnapshot& lockout : after.Lockouts)
    {
        auto found = old.find(KeyOf(lockout, after));
        if (found == old.end())
        {
            SChange change = Start(EChangeKind::LOCKOUT_ADDED, after, false);
            change.Line = lockout.Line;
            change.TargetID = lockout.TargetID;
            change.NewServer = lockout.Server;
            change.NewClient = lockout.Client;
            change.Text = after.Description + " now locks " + lockout.Target + " out " +
                          BothTimes(lockout.Server, lockout.Client);
            out->push_back(change);
            continue;
        }
        const SLockoutSnapshot& was = *found->second;
        old.erase(found);
        if (was.Server == lockout.Server && was.Client == lockout.Client)
            continue;
        // A server's time is the client's less 200 ms, never below 0, so the
        // client's time says which way it went whenever it moved.
        const bool longer = was.Client != lockout.Client ? lockout.Client > was.Client
                                                         : lockout.Server > was.Server;
        SChange change =
            Start(longer ? EChangeKind::LENGTHENED : EChangeKind::SHORTENED, after, false);
        change.Line = lockout.Line;
        change.TargetID = lockout.TargetID;
        change.OldServer = was.Server;
        change.NewServer = lockout.Server;
        change.OldClient = was.Client;
        change.NewClient = lockout.Client;
        change.Text = after.Description + " locks " + lockout.Target + " out " +
                      (longer ? "longer: " : "shorter: ") +
                      FromTo(was.Client, lockout.Client, "client") + ", " +
                      FromTo(was.Server, lockout.Server, "server");
        out->push_back(change);
    }
    // What the old perform started and the new one does not, in the old order.
    for (const SLockoutSnapshot& lockout : before.Lockouts)
    {
        if (old.count(KeyOf(lockout, before)) == 0)
            continue;
        SChange change = Start(EChangeKind::LOCKOUT_REMOVED, after, false);
        change.TargetID = lockout.TargetID;
        change.OldServer = lockout.Server;
        change.OldClient = lockout.Client;
        change.Text = after.Description + " no longer locks " +
                      (lockout.TargetID == before.ID ? std::string("itself") : lockout.Target) +
                      " out (it did for " + BothTimes(lockout.Server, lockout.Client) + ")";
        out->push_back(change);
    }
}

} // namespace

std::string FormatMilliseconds(int32_t milliseconds)
{
    return milliseconds < 0 ? std::string("-") : FormatMs(milliseconds);
}

const char* ChangeKindName(EChangeKind kind)
{
    switch (kind)
    {
    case EChangeKind::ADDED:
        return "added";
    case EChangeKind::REMOVED:
        return "removed";
    case EChangeKind::ID_CHANGED:
        return "id-changed";
    case EChangeKind::LOCKOUT_ADDED:
        return "lockout-added";
    case EChangeKind::LOCKOUT_REMOVED:
        return "lockout-removed";
    case EChangeKind::LENGTHENED:
        return "lengthened";
    case EChangeKind::SHORTENED:
        return "shortened";
    }
    return "changed";
}

std::vector<SOperationSnapshot> SnapshotOperations(const CLoadedConfiguration& config)
{
    std::vector<SOperationSnapshot> operations;
    const CConfigModel* model = config.Model();
    if (model == nullptr || !config.BothLoaded())
        return operations;
    for (const SProbePair& pair : config.Pairs())
    {
        const SConfigNode& op = *model->OperationsWithPair(pair.Type, pair.Value).front();
        SOperationReport report =
            ReportOperation(*model, op, config.ServerSys(), config.ClientSys());
        SOperationSnapshot snapshot;
        snapshot.Type = op.Type;
        snapshot.Value = op.Value;
        snapshot.ID = op.ID;
        snapshot.Description = CConfigModel::Describe(op);
        snapshot.Line = op.Line;
        std::map<int32_t, size_t> byTarget;
        for (const SReachReport& reach : report.Reaches)
        {
            auto known = byTarget.find(reach.Reach.LeafID);
            if (known == byTarget.end())
            {
                SLockoutSnapshot lockout;
                lockout.TargetID = reach.Reach.LeafID;
                lockout.Target = TargetName(reach.Reach, op);
                lockout.Line = reach.Reach.Affect->Line;
                known = byTarget.emplace(lockout.TargetID, snapshot.Lockouts.size()).first;
                snapshot.Lockouts.push_back(lockout);
            }
            // The time is the one the timer started with; later ends of the
            // same perform keep it.
            SLockoutSnapshot& lockout = snapshot.Lockouts[known->second];
            if (lockout.Server < 0 && reach.Server.Started)
                lockout.Server = reach.Server.Duration;
            if (lockout.Client < 0 && reach.Client.Started)
                lockout.Client = reach.Client.Duration;
        }
        operations.push_back(std::move(snapshot));
    }
    return operations;
}

std::vector<SChange> DiffOperations(const std::vector<SOperationSnapshot>& before,
                                    const std::vector<SOperationSnapshot>& after)
{
    std::map<std::pair<int32_t, int32_t>, const SOperationSnapshot*> old;
    for (const SOperationSnapshot& operation : before)
        old.emplace(std::make_pair(operation.Type, operation.Value), &operation);
    std::vector<SChange> changes;
    for (const SOperationSnapshot& operation : after)
    {
        auto found = old.find(std::make_pair(operation.Type, operation.Value));
        if (found == old.end())
        {
            changes.push_back(WholeOperation(EChangeKind::ADDED, operation));
            continue;
        }
        const SOperationSnapshot& was = *found->second;
        old.erase(found);
        if (was.ID != operation.ID)
        {
            SChange change = Start(EChangeKind::ID_CHANGED, operation, false);
            change.Text = "the operation " + Pair(operation.Type, operation.Value) +
                          " has node ID " + std::to_string(operation.ID) + ", was " +
                          std::to_string(was.ID) +
                          ": running timers and saved records name the old ID, so they no "
                          "longer lock it out";
            changes.push_back(change);
        }
        CompareLockouts(was, operation, &changes);
    }
    for (const SOperationSnapshot& operation : before)
    {
        if (old.count(std::make_pair(operation.Type, operation.Value)) != 0)
            changes.push_back(WholeOperation(EChangeKind::REMOVED, operation));
    }
    return changes;
}
