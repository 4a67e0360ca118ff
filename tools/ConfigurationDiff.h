// What a reload from one configuration to another would change, operation
// by operation: the operations added and removed, and for each operation in
// both the lockouts its perform starts that were added, removed, lengthened
// or shortened, with the times on a server and on a client.
//
// Both sides are the library's answers: each file is loaded through the
// built library and every operation performed on fresh parts of its tables
// (OperationReport.h). A snapshot keeps the times and points into its
// file's structure for names and lines, so both files stay loaded while
// they are compared. An operation is the same one in both files when it has
// the same pair (Type, Value); a lockout the same one when it falls on the
// same node ID.
#ifndef LOCKOUT_TOOLS_CONFIGURATIONDIFF_H
#define LOCKOUT_TOOLS_CONFIGURATIONDIFF_H

#include "LoadedConfiguration.h"

#include <stdint.h>

#include <string>
#include <vector>

// One timer a perform starts, by the node ID it falls on.
struct SLockoutSnapshot
{
    int32_t TargetID = -1;
    // The node that holds the ID, in the file's structure; null when none
    // does. The configuration it comes from must outlive the snapshot.
    const SConfigNode* Target = nullptr;
    // The group the affect entry names, when the lockout is reached through
    // one; null when the entry names the node itself.
    const SConfigNode* Via = nullptr;
    // Line of the affect entry that starts it.
    int32_t Line = 0;
    // Milliseconds as each table starts it; -1 when that table starts none.
    int32_t Server = -1;
    int32_t Client = -1;
};

struct SOperationSnapshot
{
    int32_t Type = 0;
    int32_t Value = 0;
    int32_t ID = 0;
    const SConfigNode* Operation = nullptr;
    int32_t Line = 0;
    // In the order the perform first starts them.
    std::vector<SLockoutSnapshot> Lockouts;
};

// Every operation of a configuration both tables accepted, in file order
// (the first of each pair, as the library resolves it). The snapshot points
// into `config`'s structure, which must outlive it.
std::vector<SOperationSnapshot> SnapshotOperations(const CLoadedConfiguration& config);

enum class EChangeKind
{
    ADDED,           // an operation only the new file has
    REMOVED,         // an operation only the old file has
    ID_CHANGED,      // the same pair under another node ID
    LOCKOUT_ADDED,   // the perform starts a timer it did not start before
    LOCKOUT_REMOVED, // and no longer starts one it did
    LENGTHENED,
    SHORTENED,
};

// "added", "removed", "id-changed", "lockout-added", "lockout-removed",
// "lengthened", "shortened".
const char* ChangeKindName(EChangeKind kind);

struct SChange
{
    EChangeKind Kind;
    // The file and line the change is seen at: the new file, but the old one
    // for what was removed.
    bool InOld = false;
    int32_t Line = 0;
    int32_t Type = 0;
    int32_t Value = 0;
    // The operation's node ID in the file the change is seen in.
    int32_t ID = 0;
    // For the lockout changes: the node locked out; -1 otherwise. The same
    // change of one affect entry on a group to several of its nodes is one
    // change: `Targets` lists them all (TargetID is the first) and `Via` is
    // the group's ID (-1 for an entry that names its node).
    int32_t TargetID = -1;
    std::vector<int32_t> Targets;
    int32_t Via = -1;
    // Times before and after, -1 where there is none (an added operation or
    // lockout has no old time). For ADDED and REMOVED, the operation's own
    // lockout (the timer on its own ID), -1 when it has none.
    int32_t OldServer = -1;
    int32_t NewServer = -1;
    int32_t OldClient = -1;
    int32_t NewClient = -1;
    // One line for people: what changed, in the system's words.
    std::string Text;
};

// The changes from `before` to `after`: operation by operation in the new
// file's order, then the removed operations in the old file's order.
std::vector<SChange> DiffOperations(const std::vector<SOperationSnapshot>& before,
                                    const std::vector<SOperationSnapshot>& after);

// "150 ms", "1,500 ms (1.5 s)" (TimeText.h); "-" for -1.
std::string FormatMilliseconds(int32_t milliseconds);

#endif
