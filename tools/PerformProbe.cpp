#include "PerformProbe.h"

#include "ServerEntity.h"
#include <lockout/LockoutWire.h>

#include <vector>

namespace
{

const uint64_t PROBE_UID = 1;
// Counts the observed first round too, so at most two more follow.
const int LIST_ROUNDS = 3;

// Writes into a vector owned by Round, so it must not be called after that round ends. Round
// releases the part before the observers and the vector go out of scope.
class CRecordingObserver final : public ILockoutObserver
{
public:
    CRecordingObserver(int32_t id, std::vector<SStartedTimer>* out) : m_ID(id), m_Out(out) {}

    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        try
        {
            m_Out->push_back(SStartedTimer{m_ID, duration});
        }
        catch (...)
        {
            // Nothing may unwind into the library; a lost record shows as a
            // timer the report cannot explain.
        }
    }

private:
    int32_t m_ID;
    std::vector<SStartedTimer>* m_Out;
};

// Reads four bytes, lowest first: 2C 01 00 00 gives 300. The parts are joined as unsigned, so a
// high top byte is not shifted into a sign bit.
int32_t ReadI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// One round: a new entity and part, the perform, then the list. Answers
// false when the library made no part.
bool Round(ILockoutSys& sys, const std::vector<SProbePair>& pairs, int32_t type, int32_t value,
           SProbeResult* result, bool observe)
{
    CServerEntity entity(PROBE_UID, "probe", ENTITY_KIND_PLAYER);
    ILockoutPart* part = sys.CreatePart();
    if (part == nullptr)
        return false;
    part->Create(&entity, nullptr, 0);

    std::vector<SStartedTimer> started;
    // Made in one piece: the room is taken before the first is subscribed,
    // so none of them moves.
    std::vector<CRecordingObserver> observers;
    if (observe)
    {
        started.reserve(pairs.size());
        observers.reserve(pairs.size());
        for (const SProbePair& pair : pairs)
        {
            observers.emplace_back(pair.ID, &started);
            part->Subscribe(pair.Type, pair.Value, &observers.back());
        }
    }
    int32_t performed = part->Perform(type, value);

    for (const SProbePair& pair : pairs)
    {
        SLockoutCmd command = {pair.Type, pair.Value, 0};
        part->OnCommand(CMD_LOCKOUT_PRESET, &command, static_cast<int32_t>(sizeof(command)));
    }
    part->SyncToClient(PROBE_UID);
    part->Release();

    if (observe)
    {
        result->PerformResult = performed;
        result->PairTimers = started;
    }
    const auto& sent = entity.Sender().Sent();
    if (sent.empty())
        return true;
    const std::vector<uint8_t>& message = sent.back();
    size_t entries = message.size() > MSG_HEAD_SIZE
                         ? (message.size() - MSG_HEAD_SIZE) / LOCKOUT_LIST_ENTRY_SIZE
                         : 0;
    if (entries >= LOCKOUT_LIST_MAX_ENTRIES)
        result->ListFull = true;
    for (size_t i = 0; i < entries; ++i)
    {
        const uint8_t* entry = message.data() + MSG_HEAD_SIZE + i * LOCKOUT_LIST_ENTRY_SIZE;
        int32_t id = ReadI32(entry);
        int32_t remaining = ReadI32(entry + 4);
        auto found = result->OtherTimers.find(id);
        if (found == result->OtherTimers.end())
            result->OtherTimers.emplace(id, remaining);
        else if (remaining > found->second)
            found->second = remaining;
    }
    return true;
}

} // namespace

SProbeResult ProbePerform(ILockoutSys& sys, const std::vector<SProbePair>& pairs, int32_t type,
                          int32_t value)
{
    SProbeResult result;
    // Without a part the result keeps its defaults, and Probed stays false so that callers do not
    // take it for a perform that started nothing.
    if (!Round(sys, pairs, type, value, &result, true))
        return result;
    result.Probed = true;
    // Only timers that no pair names need the list, and only they can lose
    // a tick between the perform and the list.
    for (int round = 1; round < LIST_ROUNDS && !result.OtherTimers.empty(); ++round)
        Round(sys, pairs, type, value, &result, false);
    return result;
}
