// How `lockout sim --restart-every` checks a restarted server: what the
// saves of the run leave in the record store, entity by entity, and whether
// the entities a new server restored match them.
//
// Each save is announced with what the entity's timers had left just before
// the part wrote its record, and with the record's SaveTime; then confirmed
// after its commit, or reported failed. The new server tells, for every
// entity, the save stamp of the record it found and when each lockout it
// enforces ends (calendar ms). The record must be the last confirmed save or
// one announced after it (the kill came between commit and confirmation); a
// save announced but not confirmed must have reached every entity of it or
// none. Against that save, a timer that had more than 1 and at most 30
// whole minutes left must still be enforced, ending no earlier than the
// save's SaveTime plus those minutes and no later than one minute after
// that (the record keeps whole minutes); no other lockout may be enforced.
// Anything else is a restart fault.
//
// The first server of a run may find records an earlier run left: each is
// taken as it is, and stands for its entity until this run saves over it. A
// later server must find that same record and enforce the lockouts the
// first one did (each ending within the second a record's SaveTime rounds
// to), unless they have ended by then.
#ifndef LOCKOUT_TOOLS_RESTARTCHECK_H
#define LOCKOUT_TOOLS_RESTARTCHECK_H

#include "RecordStore.h"
#include "SimLife.h"

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct SSimRestartSummary
{
    uint64_t Restarts = 0;
    // Entities whose record the new server found, after every restart.
    uint64_t EntitiesRestored = 0;
    // Lockouts the new servers enforced as their entities' last saves said.
    uint64_t LockoutsKept = 0;
    uint64_t Faults = 0;
    std::vector<std::string> Examples;
};

struct SSavedTimer
{
    // Index of the operation in the server's list.
    uint16_t Op = 0;
    // Ms its own timer had left just before the record was written.
    int32_t Left = 0;
};

// One entity in an announced save.
struct SEntitySave
{
    uint32_t Entity = 0;
    int32_t SaveTime = 0;
    // Ms by which the part's own read of the tick may follow the read that
    // gave the timers' Left.
    int32_t Spread = 0;
    std::vector<SSavedTimer> Timers;
};

struct SRestoredEntity
{
    ERecordLoad Answer = ERecordLoad::Missing;
    // The found record's save stamp; 0 for none.
    int64_t SavedAt = 0;
    // (operation index, calendar ms at which its lockout ends)
    std::vector<std::pair<uint16_t, int64_t>> Lockouts;
};

// A new server's look at every entity it restored.
struct SRestoredLook
{
    int64_t LookedAt = 0;
    // The operations, (Type, Value) by index, for the messages.
    std::vector<std::pair<int32_t, int32_t>> Pairs;
    std::vector<SRestoredEntity> Entities;
};

class CRestartCheck
{
public:
    explicit CRestartCheck(uint32_t entities);

    void Saving(int64_t savedAt, const std::vector<SEntitySave>& entities);
    void Saved(int64_t savedAt);
    void SaveFailed(int64_t savedAt);
    // The first server of a run (`compare` false) may find records an
    // earlier run left: they are taken as they are. False when the look
    // does not hold every entity.
    bool Restored(const SRestoredLook& look, bool compare, SSimRestartSummary* summary);

private:
    struct SSave
    {
        int64_t SavedAt = 0;
        int32_t SaveTime = 0;
        int32_t Spread = 0;
        std::vector<SSavedTimer> Timers;
        bool Committed = false;
    };

    const SSave* Check(uint32_t entity, const SRestoredEntity& restored, const SRestoredLook& look,
                       SSimRestartSummary* summary);
    void CheckLockouts(const std::string& who, const SSave* save, const SRestoredEntity& restored,
                       const SRestoredLook& look, SSimRestartSummary* summary);
    // Against the record of an earlier run that the first server found.
    void CheckEarlierRecord(uint32_t entity, const std::string& who,
                            const SRestoredEntity& restored, const SRestoredLook& look,
                            SSimRestartSummary* summary);

    // Per entity, oldest first: its last committed save (if any), then
    // those announced after it.
    std::vector<std::vector<SSave>> m_Saves;
    // Restored by the first server from a file an earlier run left, and not
    // saved since; what the first server found and enforced then.
    std::vector<bool> m_FromEarlierRun;
    std::vector<SRestoredEntity> m_Earlier;
    // Announced saves not yet confirmed: stamp -> entities.
    std::map<int64_t, std::vector<uint32_t>> m_Pending;
};

// The notes SAVING and RESTORED (SimLife.h) read from a frame, after its
// first byte.
bool ReadSavingNote(SimLife::CReader& in, int64_t* savedAt, std::vector<SEntitySave>* entities);
bool ReadRestoredNote(SimLife::CReader& in, SRestoredLook* look);

#endif
