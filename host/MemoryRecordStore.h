// A record store in the process's memory: what the tests and the simulation
// use when no database is wanted. It ends with the process, so it survives a
// relog but not a crash.
#ifndef LOCKOUT_HOST_MEMORYRECORDSTORE_H
#define LOCKOUT_HOST_MEMORYRECORDSTORE_H

#include "RecordStore.h"

#include <unordered_map>

class CMemoryRecordStore final : public IRecordStore
{
public:
    // Takes records of up to `maxRecordBytes`.
    explicit CMemoryRecordStore(uint32_t maxRecordBytes = RECORD_DEFAULT_MAX_BYTES)
        : m_MaxRecordBytes(maxRecordBytes)
    {
    }

    bool Save(const SRecordToSave& record, int64_t savedAt, std::string* error) override;
    bool SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                   std::string* error) override;
    ERecordLoad Load(uint64_t uid, SLoadedRecord* record, std::string* message) override;

    size_t Count() const { return m_Records.size(); }

private:
    uint32_t m_MaxRecordBytes;
    std::unordered_map<uint64_t, SLoadedRecord> m_Records;
};

#endif
