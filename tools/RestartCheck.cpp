/*
 * Compares what a restarted server says it restored with the saves announced before the restart.
 * Saving queues an uncommitted snapshot per entity, Saved makes it that entity's baseline, and
 * SaveFailed drops it. Restored then judges a look entity by entity through Check, which picks
 * either a snapshot or the earlier run's record to compare with. Mismatches are collected in the
 * summary by Fault and do not stop the check. Restored also replaces the snapshots with the
 * matched one, so the next restart is measured from there. The two readers at the end decode the
 * notes that carry these inputs.
 */
#include "RestartCheck.h"

#include <stdlib.h>

#include <algorithm>

namespace
{

const int64_t MINUTE_MS = 60000;
// 31 minutes, as an exclusive bound: 1859999 ms left still counts as 30 whole minutes, while
// 1860000 ms is no longer kept.
const int64_t LONGEST_KEPT_MS = 1860000;
// Two processes turn ticks into calendar time, each on a coarse tick.
const int64_t MEASURE_TOLERANCE_MS = 50;
// A record restored twice gives lockouts that end apart by less than this:
// its SaveTime is in whole seconds, and each restore counts the seconds
// since then from its own moment.
const int64_t SAME_RECORD_SPREAD_MS = 1000 + MEASURE_TOLERANCE_MS;

// Where a restored lockout may end, in calendar ms.
struct SWindow
{
    // The part may have written the timer into its record, and certainly
    // did.
    bool Possible = false;
    bool Certain = false;
    int64_t Low = 0;
    int64_t High = 0;
};

// With saveTime 1000, Left 150000 and spread 40000, the part saw between 110000 and 150000 ms
// left, so it kept 1 or 2 minutes. Low is then 1060000 and High 1180000.
SWindow Window(int32_t saveTime, int32_t spread, const SSavedTimer& timer)
{
    SWindow window;
    const int64_t most = timer.Left;
    // The part may read the tick up to `spread` ms after Left was taken, so it may have seen that
    // much less. A negative spread counts as 0.
    const int64_t least = most - std::max(spread, 0);
    // Possible asks whether some value in the range is kept, Certain whether all of them are. Left
    // 70000 with spread 20000 is Possible but not Certain, so the lockout may be there or be
    // absent without a fault.
    window.Possible = most > MINUTE_MS && least < LONGEST_KEPT_MS;
    window.Certain = least > MINUTE_MS && most < LONGEST_KEPT_MS;
    // Both ends are clamped to what a record can keep. A kept timer had at least 60001 ms, hence 1
    // minute and not 0, and at most 1859999 ms, hence 30 and not 31.
    const int64_t fewestMinutes = std::max(least, MINUTE_MS + 1) / MINUTE_MS;
    const int64_t mostMinutes = std::min(most, LONGEST_KEPT_MS - 1) / MINUTE_MS;
    const int64_t saved = static_cast<int64_t>(saveTime) * 1000;
    window.Low = saved + fewestMinutes * MINUTE_MS;
    // The extra minute covers the part of a minute lost when the record rounds down.
    window.High = saved + mostMinutes * MINUTE_MS + MINUTE_MS;
    return window;
}

std::string PairText(const SRestoredLook& look, uint16_t op)
{
    if (op >= look.Pairs.size())
        return "(operation " + std::to_string(op) + ")";
    return "(" + std::to_string(look.Pairs[op].first) + ", " +
           std::to_string(look.Pairs[op].second) + ")";
}

// Counts every fault but keeps the text only while there is room, so Faults can be larger than the
// number of examples.
void Fault(SSimRestartSummary* summary, const std::string& text)
{
    ++summary->Faults;
    if (summary->Examples.size() < SimLife::MAX_EXAMPLES)
        summary->Examples.push_back("restart-fault: " + text);
}

} // namespace

// The three vectors are indexed by entity and keep this size; Restored turns away a look of
// another size.
CRestartCheck::CRestartCheck(uint32_t entities)
    : m_Saves(entities), m_FromEarlierRun(entities, false), m_Earlier(entities)
{
}

void CRestartCheck::Saving(int64_t savedAt, const std::vector<SEntitySave>& entities)
{
    std::vector<uint32_t>& pending = m_Pending[savedAt];
    for (const SEntitySave& entity : entities)
    {
        // An index outside the run's entities is dropped here, so the indices kept in m_Pending
        // can be used on m_Saves without another test.
        if (entity.Entity >= m_Saves.size())
            continue;
        SSave save;
        save.SavedAt = savedAt;
        save.SaveTime = entity.SaveTime;
        save.Spread = entity.Spread;
        save.Timers = entity.Timers;
        m_Saves[entity.Entity].push_back(std::move(save));
        pending.push_back(entity.Entity);
    }
}

void CRestartCheck::Saved(int64_t savedAt)
{
    for (uint32_t entity : m_Pending[savedAt])
    {
        std::vector<SSave>& saves = m_Saves[entity];
        auto found = std::find_if(saves.begin(), saves.end(),
                                  [&](const SSave& s) { return s.SavedAt == savedAt; });
        // A newer save confirmed first has already erased this one, and a late confirmation must
        // not bring the older state back.
        if (found == saves.end())
            continue;
        // The flag is set before the erase, which moves the elements and invalidates `found`.
        // Dropping the older saves puts the committed one at the front, where Check looks for it;
        // later announcements stay behind it.
        found->Committed = true;
        saves.erase(saves.begin(), found);
        m_FromEarlierRun[entity] = false;
    }
    m_Pending.erase(savedAt);
}

// Takes the announced snapshot out again, so the entity's previous baseline, or its record from an
// earlier run, is still what a restart must find.
void CRestartCheck::SaveFailed(int64_t savedAt)
{
    for (uint32_t entity : m_Pending[savedAt])
    {
        std::vector<SSave>& saves = m_Saves[entity];
        saves.erase(std::remove_if(saves.begin(), saves.end(),
                                   [&](const SSave& s) { return s.SavedAt == savedAt; }),
                    saves.end());
    }
    m_Pending.erase(savedAt);
}

bool CRestartCheck::Restored(const SRestoredLook& look, bool compare, SSimRestartSummary* summary)
{
    // Tested before anything is changed, so a refused look leaves the saves and pending stamps as
    // they were.
    if (look.Entities.size() != m_Saves.size())
        return false;
    // Per save announced but not confirmed: entities restored from it, and
    // from an older save.
    std::map<int64_t, std::pair<size_t, size_t>> unconfirmed;
    for (uint32_t entity = 0; entity < look.Entities.size(); ++entity)
    {
        const SRestoredEntity& restored = look.Entities[entity];
        if (!compare)
        {
            // Nothing is judged for the first server: its findings become the reference. m_Earlier
            // is written only here, so later restarts are compared with this first look and small
            // differences do not add up.
            m_Saves[entity].clear();
            m_FromEarlierRun[entity] = restored.Answer == ERecordLoad::Found;
            m_Earlier[entity] = restored;
            continue;
        }
        // `match` points into m_Saves[entity], so the tally and the copy into `baseline` must come
        // before that vector is replaced.
        const SSave* match = Check(entity, restored, look, summary);
        for (const SSave& save : m_Saves[entity])
        {
            if (!save.Committed)
            {
                auto& tally = unconfirmed[save.SavedAt];
                (match == &save ? tally.first : tally.second) += 1;
            }
        }
        std::vector<SSave> baseline;
        if (match != nullptr)
        {
            baseline.push_back(*match);
            // A record that a server has found was evidently committed, even if the confirmation
            // never came. From now on it must be found again.
            baseline.back().Committed = true;
        }
        m_Saves[entity] = std::move(baseline);
    }
    for (const auto& save : unconfirmed)
    {
        const size_t reached = save.second.first;
        const size_t missed = save.second.second;
        // All or none is accepted. If 3 entities of a save were restored from it and 2 were not,
        // that is one fault for a torn save of 5 records.
        if (reached > 0 && missed > 0)
            Fault(summary, "a save of " + std::to_string(reached + missed) + " records was torn: " +
                               std::to_string(reached) + " restored from it, " +
                               std::to_string(missed) + " from older saves");
    }
    // The lists now hold at most one committed save per entity, so no stamp is still waiting for
    // its outcome.
    m_Pending.clear();
    return true;
}

// Returns the snapshot the record came from, or null when there is none. The pointer is into
// m_Saves and lasts only until that entity's list changes.
const CRestartCheck::SSave* CRestartCheck::Check(uint32_t entity, const SRestoredEntity& restored,
                                                 const SRestoredLook& look,
                                                 SSimRestartSummary* summary)
{
    const std::vector<SSave>& saves = m_Saves[entity];
    // Messages number entities from 1, the vectors from 0.
    const std::string who = "entity " + std::to_string(entity + 1);
    const bool committed = !saves.empty() && saves.front().Committed;
    const SSave* match = nullptr;
    if (restored.Answer == ERecordLoad::Found)
    {
        ++summary->EntitiesRestored;
        for (const SSave& save : saves)
        {
            if (save.SavedAt == restored.SavedAt)
                match = &save;
        }
        if (match == nullptr)
        {
            // The earlier run's record is a valid answer only until this run has a committed save
            // for the entity.
            if (!committed && m_FromEarlierRun[entity])
            {
                CheckEarlierRecord(entity, who, restored, look, summary);
                return nullptr;
            }
            Fault(summary, who + ": the new server found the record saved at " +
                               std::to_string(restored.SavedAt) +
                               ", not its last one committed or announced");
            return nullptr;
        }
    }
    else if (!committed && m_FromEarlierRun[entity])
    {
        CheckEarlierRecord(entity, who, restored, look, summary);
        return nullptr;
    }
    else if (committed)
    {
        const char* what = restored.Answer == ERecordLoad::Missing   ? "found no record"
                           : restored.Answer == ERecordLoad::Refused ? "refused the record"
                                                                     : "could not read the record";
        Fault(summary, who + ": the new server " + what + " its last committed save wrote");
        return nullptr;
    }
    // Reached with a match, or with null when no record was found and none was due, as when the
    // only save was announced but never confirmed. With null, any enforced lockout is a fault.
    CheckLockouts(who, match, restored, look, summary);
    return match;
}

void CRestartCheck::CheckLockouts(const std::string& who, const SSave* save,
                                  const SRestoredEntity& restored, const SRestoredLook& look,
                                  SSimRestartSummary* summary)
{
    // Without a save the count is 0, so neither loop below reaches the code that dereferences
    // `save`.
    const size_t timers = save != nullptr ? save->Timers.size() : 0;
    std::vector<bool> seen(timers, false);
    for (const auto& lockout : restored.Lockouts)
    {
        const std::string what = who + " " + PairText(look, lockout.first);
        size_t at = 0;
        while (at < timers && save->Timers[at].Op != lockout.first)
            ++at;
        if (at == timers)
        {
            Fault(summary,
                  what + ": enforced after the restart, but its last save held no lockout on it");
            continue;
        }
        // Marked before the window is tested, so a lockout that ends at the wrong time gives one
        // fault and is not reported as missing too.
        seen[at] = true;
        const SWindow window = Window(save->SaveTime, save->Spread, save->Timers[at]);
        if (!window.Possible)
            Fault(summary, what + ": enforced after the restart with " +
                               std::to_string(save->Timers[at].Left) +
                               " ms left at its save, which a record does not keep");
        else if (lockout.second < window.Low - MEASURE_TOLERANCE_MS)
            Fault(summary, what + ": ends " + std::to_string(window.Low - lockout.second) +
                               " ms before its save's SaveTime plus the minutes kept");
        else if (lockout.second > window.High + MEASURE_TOLERANCE_MS)
            Fault(summary, what + ": ends " + std::to_string(lockout.second - window.High) +
                               " ms later than its save allowed");
        else
            ++summary->LockoutsKept;
    }
    for (size_t at = 0; at < timers; ++at)
    {
        // Only a timer the record must have kept can be missed. The earliest end is used, less the
        // tolerance: with Low 1060000, a look at 1059950 or later reports nothing.
        const SWindow window = Window(save->SaveTime, save->Spread, save->Timers[at]);
        // A lockout that may have ended by the look is not missed.
        if (seen[at] || !window.Certain || window.Low - MEASURE_TOLERANCE_MS <= look.LookedAt)
            continue;
        Fault(summary, who + " " + PairText(look, save->Timers[at].Op) + ": " +
                           std::to_string(save->Timers[at].Left) +
                           " ms left at its save, not enforced after the restart");
    }
}

void CRestartCheck::CheckEarlierRecord(uint32_t entity, const std::string& who,
                                       const SRestoredEntity& restored, const SRestoredLook& look,
                                       SSimRestartSummary* summary)
{
    const SRestoredEntity& earlier = m_Earlier[entity];
    const std::string first = "the record of an earlier run (saved at " +
                              std::to_string(earlier.SavedAt) + ") the first server found";
    if (restored.Answer != ERecordLoad::Found)
    {
        const char* what = restored.Answer == ERecordLoad::Missing   ? "found no record"
                           : restored.Answer == ERecordLoad::Refused ? "refused the record"
                                                                     : "could not read the record";
        Fault(summary, who + ": the new server " + what + " in place of " + first);
        return;
    }
    // Without a save by this run the stamp cannot have changed, so another stamp is a fault and
    // the lockouts are not compared.
    if (restored.SavedAt != earlier.SavedAt)
    {
        Fault(summary, who + ": the new server found the record saved at " +
                           std::to_string(restored.SavedAt) + ", not " + first +
                           " nor one announced since");
        return;
    }
    std::vector<bool> seen(earlier.Lockouts.size(), false);
    for (const auto& lockout : restored.Lockouts)
    {
        size_t at = 0;
        // Operation and end must both agree. Against an end of 5000000, 5001050 still matches and
        // 5001051 does not.
        while (at < earlier.Lockouts.size() &&
               (earlier.Lockouts[at].first != lockout.first ||
                std::llabs(earlier.Lockouts[at].second - lockout.second) > SAME_RECORD_SPREAD_MS))
            ++at;
        if (at == earlier.Lockouts.size())
        {
            Fault(summary, who + " " + PairText(look, lockout.first) +
                               ": enforced after the restart, but not as the first server "
                               "enforced it from " +
                               first);
            continue;
        }
        seen[at] = true;
        ++summary->LockoutsKept;
    }
    for (size_t at = 0; at < earlier.Lockouts.size(); ++at)
    {
        // A lockout that may have ended by the look is not missed.
        if (seen[at] || earlier.Lockouts[at].second - SAME_RECORD_SPREAD_MS <= look.LookedAt)
            continue;
        Fault(summary, who + " " + PairText(look, earlier.Lockouts[at].first) +
                           ": enforced by the first server from " + first +
                           ", not after the restart");
    }
}

// The reads follow the note's field order, so a change here needs the same change in its writer.
// On false, `entities` may hold a partly read entry and must not be used.
bool ReadSavingNote(SimLife::CReader& in, int64_t* savedAt, std::vector<SEntitySave>* entities)
{
    *savedAt = in.I64();
    const uint32_t count = in.U32();
    entities->clear();
    // The count comes from the frame; testing Ok() on each pass ends the loop early when the frame
    // is shorter than it claims.
    for (uint32_t i = 0; i < count && in.Ok(); ++i)
    {
        SEntitySave entity;
        entity.Entity = in.U32();
        entity.SaveTime = in.I32();
        entity.Spread = in.I32();
        entity.Timers.resize(in.U16());
        for (SSavedTimer& timer : entity.Timers)
        {
            timer.Op = in.U16();
            timer.Left = in.I32();
        }
        entities->push_back(std::move(entity));
    }
    return in.Ok();
}

// As with the saving note, the read order is the format, and `look` may be partly filled when this
// returns false.
bool ReadRestoredNote(SimLife::CReader& in, SRestoredLook* look)
{
    look->LookedAt = in.I64();
    look->Pairs.resize(in.U32());
    for (auto& pair : look->Pairs)
    {
        pair.first = in.I32();
        pair.second = in.I32();
    }
    const uint32_t count = in.U32();
    look->Entities.clear();
    for (uint32_t i = 0; i < count && in.Ok(); ++i)
    {
        SRestoredEntity entity;
        entity.Answer = static_cast<ERecordLoad>(in.U8());
        entity.SavedAt = in.I64();
        entity.Lockouts.resize(in.U16());
        for (auto& lockout : entity.Lockouts)
        {
            lockout.first = in.U16();
            lockout.second = in.I64();
        }
        look->Entities.push_back(std::move(entity));
    }
    return in.Ok();
}
