/*
 * Compares two loaded configurations by what their operations lock out, and words each difference
 * for a report. SnapshotOperations first reduces a configuration to plain snapshots, one lockout
 * per target; DiffOperations matches these by (Type, Value) pair and leaves the lockouts of
 * matched operations to CompareLockouts. Changes that one group causes are collected first and
 * worded only when the collection is complete. Snapshots point into the model they came from, so
 * both configurations must stay alive until the comparison is done.
 */
#include "ConfigurationDiff.h"

#include "OperationReport.h"
#include "TimeText.h"

#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace
{

// "itself", "operation 112 "Cleave" (Type 1, Value 2)", "sub-group 210 ...".
std::string TargetName(const SLockoutSnapshot& lockout, int32_t operationID)
{
    // The caller passes the ID from the same file as the lockout, so an operation's own lockout
    // reads "itself" in both old and new snapshots.
    if (lockout.TargetID == operationID)
        return "itself";
    if (lockout.Target != nullptr)
        return CConfigModel::Describe(*lockout.Target);
    return "ID " + std::to_string(lockout.TargetID);
}

std::string Describe(const SOperationSnapshot& operation)
{
    return CConfigModel::Describe(*operation.Operation);
}

// A lockout is known by the node it falls on; an operation's own lockout
// stays its own when the operation's ID changes.
using SLockoutKey = std::pair<bool, int32_t>;

SLockoutKey KeyOf(const SLockoutSnapshot& lockout, const SOperationSnapshot& operation)
{
    // Own lockouts share the key {true, 0}: if an operation moves from ID 111 to 211, its old and
    // new own lockouts still match and only their times are compared. Other targets are matched by
    // ID, so a target that was renumbered appears as one lockout removed and one added.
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
    // An unchanged side is still printed, since the other side may be the one that moved.
    if (before == after)
        return FormatMilliseconds(after) + " on a " + side + " (unchanged)";
    return FormatMilliseconds(before) + " -> " + FormatMilliseconds(after) + " on a " + side;
}

// Null when the operation does not lock itself out; WholeOperation then leaves that part out of
// its text.
const SLockoutSnapshot* SelfLockout(const SOperationSnapshot& operation)
{
    for (const SLockoutSnapshot& lockout : operation.Lockouts)
    {
        if (lockout.TargetID == operation.ID)
            return &lockout;
    }
    return nullptr;
}

// Fills what every kind of change has in common. Times, targets and text are left to the caller,
// and so is the line where a lockout has a better one than the operation's.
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

// Describes an operation found in only one of the files. A removed one is marked InOld, because
// its line refers to the old file.
SChange WholeOperation(EChangeKind kind, const SOperationSnapshot& operation)
{
    const bool removed = kind == EChangeKind::REMOVED;
    SChange change = Start(kind, operation, removed);
    const SLockoutSnapshot* self = SelfLockout(operation);
    // Picks the pair of time fields once: a removal fills only the old times, an addition only the
    // new ones.
    int32_t* server = removed ? &change.OldServer : &change.NewServer;
    int32_t* client = removed ? &change.OldClient : &change.NewClient;
    change.Text = Describe(operation) + (removed ? " is removed" : " is added");
    if (self != nullptr)
    {
        *server = self->Server;
        *client = self->Client;
        change.Text += std::string(removed ? "; it locked" : "; it locks") + " itself out " +
                       BothTimes(self->Server, self->Client);
    }
    // Snapshots hold one lockout per target, so at most one is the operation's own and the rest
    // are others. With its own and 2 more, the text ends in "and locks 2 other nodes out"; without
    // its own, the part starts with "; it ".
    const size_t others = operation.Lockouts.size() - (self != nullptr ? 1 : 0);
    if (others > 0)
        change.Text += std::string(self != nullptr ? " and " : "; it ") +
                       (removed ? "locked " : "locks ") + std::to_string(others) +
                       (others == 1 ? " other node" : " other nodes") + " out";
    return change;
}

// One lockout change before its text, with what the text names.
struct SPendingChange
{
    SChange Change;
    const SConfigNode* Via;
    std::vector<std::string> Targets;
};

// The same change of one affect entry on a group, to any of its nodes.
using SChangeGroup =
    std::tuple<const SConfigNode*, EChangeKind, int32_t, int32_t, int32_t, int32_t, int32_t>;

// The pending changes of one operation, those of one affect entry on a
// group joined into one wherever they come: nodes the perform reached
// earlier keep their time, so a group's changed nodes need not follow each
// other.
class CPendingChanges
{
public:
    void Add(SPendingChange change)
    {
        // Changes without a group are never joined: each stays a separate entry.
        if (change.Via != nullptr)
        {
            const SChange& c = change.Change;
            // The line and all four times are part of the key, so two nodes of one group are
            // joined only when they changed in the same way. If one went from 1,500 to 1,200 ms
            // and another from 1,500 to 1,000 ms, they stay apart.
            const SChangeGroup key(change.Via, c.Kind, c.Line, c.OldServer, c.NewServer,
                                   c.OldClient, c.NewClient);
            auto found = m_ByGroup.find(key);
            if (found != m_ByGroup.end())
            {
                // The joined entry keeps the place of its first node. Both target lists grow
                // together: the IDs for the change itself and the names for its text.
                SPendingChange& joined = m_List[found->second];
                joined.Change.Targets.push_back(c.TargetID);
                joined.Targets.push_back(change.Targets.front());
                return;
            }
            // Stores the index the entry is about to get, so this has to come before the
            // push_back. An index also survives the list's reallocation, which a pointer would
            // not.
            m_ByGroup.emplace(key, m_List.size());
        }
        m_List.push_back(std::move(change));
    }

    std::vector<SPendingChange>& List() { return m_List; }

private:
    std::vector<SPendingChange> m_List;
    // Used for lookup only. Its order depends on node addresses, so output follows m_List instead.
    std::map<SChangeGroup, size_t> m_ByGroup;
};

// Builds a change with a single target, placed at the lockout's own line. Callers must set the
// times, and any other line, before Add, which uses them in its key.
SPendingChange Pending(EChangeKind kind, const SOperationSnapshot& operation,
                       const SLockoutSnapshot& lockout, int32_t ownID)
{
    SPendingChange pending;
    pending.Change = Start(kind, operation, false);
    pending.Change.Line = lockout.Line;
    pending.Change.TargetID = lockout.TargetID;
    pending.Change.Targets.push_back(lockout.TargetID);
    pending.Via = lockout.Via;
    if (lockout.Via != nullptr)
        pending.Change.Via = lockout.Via->ID;
    // ownID decides what counts as "itself": the new ID for added or changed lockouts, the old one
    // for removed ones.
    pending.Targets.push_back(TargetName(lockout, ownID));
    return pending;
}

// "operation 111 "Slash" (Type 1, Value 1)", or for several nodes of one
// group "3 nodes through sub-group 110 "Melee" (operation 112 ..., ...)".
std::string Targets(const SPendingChange& pending)
{
    // More than one target can only come from joining, which needs a group, so Via is not null
    // past this point.
    if (pending.Targets.size() == 1)
        return pending.Targets.front();
    // At most three names are written out: 5 targets give three names and "and 2 more".
    const size_t shown = 3;
    std::string text = std::to_string(pending.Targets.size()) + " nodes through " +
                       CConfigModel::Describe(*pending.Via) + " (";
    for (size_t i = 0; i < pending.Targets.size() && i < shown; ++i)
        text += (i > 0 ? ", " : "") + pending.Targets[i];
    if (pending.Targets.size() > shown)
        text += " and " + std::to_string(pending.Targets.size() - shown) + " more";
    return text + ")";
}

// Works in two passes: the new lockouts are matched against the old ones and take their partners
// out of the map, then whatever is left in the map was removed.
void CompareLockouts(const SOperationSnapshot& before, const SOperationSnapshot& after,
                     std::vector<SChange>* out)
{
    std::map<SLockoutKey, const SLockoutSnapshot*> old;
    for (const SLockoutSnapshot& lockout : before.Lockouts)
        old.emplace(KeyOf(lockout, before), &lockout);
    CPendingChanges pending;
    for (const SLockoutSnapshot& lockout : after.Lockouts)
    {
        auto found = old.find(KeyOf(lockout, after));
        if (found == old.end())
        {
            SPendingChange change = Pending(EChangeKind::LOCKOUT_ADDED, after, lockout, after.ID);
            change.Change.NewServer = lockout.Server;
            change.Change.NewClient = lockout.Client;
            pending.Add(std::move(change));
            continue;
        }
        const SLockoutSnapshot& was = *found->second;
        // A matched lockout leaves the map even when its times are equal; otherwise the second
        // pass would report it as removed.
        old.erase(found);
        if (was.Server == lockout.Server && was.Client == lockout.Client)
            continue;
        // A server's time is the client's less 200 ms, never below 0, so the
        // client's time says which way it went whenever it moved.
        const bool longer = was.Client != lockout.Client ? lockout.Client > was.Client
                                                         : lockout.Server > was.Server;
        // If the client goes from 1,500 to 1,200 ms and the server from 1,300 to 1,000 ms, the
        // client's fall makes this SHORTENED. From 150 to 100 ms on the client the server stays at
        // 0, and only the client's time shows the change.
        SPendingChange change = Pending(longer ? EChangeKind::LENGTHENED : EChangeKind::SHORTENED,
                                        after, lockout, after.ID);
        change.Change.OldServer = was.Server;
        change.Change.NewServer = lockout.Server;
        change.Change.OldClient = was.Client;
        change.Change.NewClient = lockout.Client;
        pending.Add(std::move(change));
    }
    // What the old perform started and the new one does not, in the old
    // order, at the line of the operation in the new file.
    for (const SLockoutSnapshot& lockout : before.Lockouts)
    {
        // Walks the snapshot instead of the map, whose key order would lose the old file's order.
        if (old.count(KeyOf(lockout, before)) == 0)
            continue;
        SPendingChange change = Pending(EChangeKind::LOCKOUT_REMOVED, after, lockout, before.ID);
        // Replaces the old file's line, which Pending took from the lockout. This must come before
        // Add: with one common line, the removed nodes of a group can share a key.
        change.Change.Line = after.Line;
        change.Change.OldServer = lockout.Server;
        change.Change.OldClient = lockout.Client;
        pending.Add(std::move(change));
    }

    // The texts wait until now because a joined entry's wording depends on its final number of
    // targets.
    for (SPendingChange& change : pending.List())
    {
        SChange& c = change.Change;
        switch (c.Kind)
        {
        case EChangeKind::LOCKOUT_ADDED:
            c.Text = Describe(after) + " now locks " + Targets(change) + " out " +
                     BothTimes(c.NewServer, c.NewClient);
            break;
        case EChangeKind::LOCKOUT_REMOVED:
            c.Text = Describe(after) + " no longer locks " + Targets(change) + " out (it did for " +
                     BothTimes(c.OldServer, c.OldClient) + ")";
            break;
        default:
            c.Text = Describe(after) + " locks " + Targets(change) + " out " +
                     (c.Kind == EChangeKind::LENGTHENED ? "longer: " : "shorter: ") +
                     FromTo(c.OldClient, c.NewClient, "client") + ", " +
                     FromTo(c.OldServer, c.NewServer, "server");
            break;
        }
        // Only the SChange moves on; the group pointer and the target names were needed just for
        // the text.
        out->push_back(std::move(c));
    }
}

} // namespace

// A negative time stands for a timer that did not start and is shown as "-".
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

// Gives one snapshot per probed pair, in the order of Pairs(). Reaches that end on the same target
// are merged into one lockout.
std::vector<SOperationSnapshot> SnapshotOperations(const CLoadedConfiguration& config)
{
    std::vector<SOperationSnapshot> operations;
    const CConfigModel* model = config.Model();
    // A configuration that either side refused gives an empty list, which DiffOperations would
    // read as a file without operations. Callers have to tell the two cases apart themselves.
    if (model == nullptr || !config.BothLoaded())
        return operations;
    for (const SProbePair& pair : config.Pairs())
    {
        const SConfigNode& op = *model->FirstWithPair(pair.Type, pair.Value);
        SOperationReport report =
            ReportOperation(*model, op, config.ServerSys(), config.ClientSys());
        SOperationSnapshot snapshot;
        snapshot.Type = op.Type;
        snapshot.Value = op.Value;
        snapshot.ID = op.ID;
        snapshot.Operation = &op;
        snapshot.Line = op.Line;
        // Maps a target to its index in snapshot.Lockouts; indexes stay correct while that vector
        // grows.
        std::unordered_map<int32_t, size_t> byTarget;
        byTarget.reserve(report.Reaches.size());
        for (const SReachReport& reach : report.Reaches)
        {
            auto known = byTarget.find(reach.Reach.LeafID);
            if (known == byTarget.end())
            {
                SLockoutSnapshot lockout;
                lockout.TargetID = reach.Reach.LeafID;
                lockout.Target = reach.Reach.Leaf;
                // The first group passed is the one the affect entry names, and later changes are
                // grouped by it. Via is not set here when the entry names the target directly.
                if (!reach.Reach.Through.empty())
                    lockout.Via = reach.Reach.Through.front();
                lockout.Line = reach.Reach.Affect->Line;
                known = byTarget.emplace(lockout.TargetID, snapshot.Lockouts.size()).first;
                snapshot.Lockouts.push_back(lockout);
            }
            // The time is the one the timer started with; later ends of the
            // same perform keep it.
            SLockoutSnapshot& lockout = snapshot.Lockouts[known->second];
            // The first started timer sets the time, separately for each side. If a target is
            // reached directly and again through a group, the time of the first reach that started
            // it stays, and so do its line and group.
            if (lockout.Server < 0 && reach.Server.Started)
                lockout.Server = reach.Server.Duration;
            if (lockout.Client < 0 && reach.Client.Started)
                lockout.Client = reach.Client.Duration;
        }
        operations.push_back(std::move(snapshot));
    }
    return operations;
}

// Returns changes in the order of the new file's operations, each with its ID change before its
// lockout changes, and then the removed operations in the old file's order.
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
        // Taking the matched operation out leaves only those missing from the new file for the
        // last loop.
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
        // Runs after an ID change as well, since the times may have changed too; KeyOf keeps the
        // own lockout matched across the two IDs.
        CompareLockouts(was, operation, &changes);
    }
    for (const SOperationSnapshot& operation : before)
    {
        if (old.count(std::make_pair(operation.Type, operation.Value)) != 0)
            changes.push_back(WholeOperation(EChangeKind::REMOVED, operation));
    }
    return changes;
}
