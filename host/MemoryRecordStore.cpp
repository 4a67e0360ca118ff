#include "MemoryRecordStore.h"

#include <new>

bool CMemoryRecordStore::Save(const SRecordToSave& record, int64_t savedAt, std::string* error)
{
    return SaveRound(&record, 1, savedAt, error);
}

bool CMemoryRecordStore::SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                                   std::string* error)
{
    for (size_t i = 0; i < count; ++i)
    {
        const std::string tooLong = RecordLengthFault(records[i].Length, m_MaxRecordBytes);
        if (!tooLong.empty())
        {
            if (error != nullptr)
                *error = "the record of entity " + std::to_string(records[i].UID) +
                         " is not saved: " + tooLong;
            return false;
        }
    }
    try
    {
        // Built aside first, so a round that runs out of memory changes
        // nothing.
        std::unordered_map<uint64_t, SLoadedRecord> round;
        round.reserve(count);
        for (size_t i = 0; i < count; ++i)
        {
            SLoadedRecord& saved = round[records[i].UID];
            saved.Bytes.assign(records[i].Data, records[i].Data + records[i].Length);
            saved.SavedAt = savedAt;
        }
        // From here nothing allocates: the buckets are reserved, a known
        // entity takes the new bytes by a move, a new one the built node.
        // Growth by at least twice the records held, so a run of rounds that
        // each bring a few new entities rehashes a logarithmic number of
        // times, not once a round.
        const size_t needed = m_Records.size() + round.size();
        if (needed > m_Records.bucket_count() * m_Records.max_load_factor())
            m_Records.reserve(needed > 2 * m_Records.size() ? needed : 2 * m_Records.size());
        while (!round.empty())
        {
            auto node = round.extract(round.begin());
            auto known = m_Records.find(node.key());
            if (known != m_Records.end())
                known->second = std::move(node.mapped());
            else
                m_Records.insert(std::move(node));
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        if (error != nullptr)
            *error = "no memory for the records";
        return false;
    }
}

ERecordLoad CMemoryRecordStore::Load(uint64_t uid, SLoadedRecord* record, std::string* message)
{
    auto found = m_Records.find(uid);
    if (found == m_Records.end())
        return ERecordLoad::Missing;
    const std::vector<uint8_t>& bytes = found->second.Bytes;
    std::string fault = LockoutRecordFault(bytes.data(), bytes.size(), m_MaxRecordBytes);
    if (!fault.empty())
    {
        if (message != nullptr)
            *message = "the record of entity " + std::to_string(uid) + " is refused: " + fault;
        return ERecordLoad::Refused;
    }
    *record = found->second;
    return ERecordLoad::Found;
}
