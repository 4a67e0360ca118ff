// Where a game server keeps its entities' database records between logins and
// across a crash of the server process: one record per entity UID, the bytes
// the entity's cooldown part wrote (GetDBContext) and the time they were
// saved.
//
// Every save is one transaction: a server killed during a save leaves the
// entity's old record or its new one, never a mix. A save round (the periodic
// save of every online entity) is one transaction for the whole round.
//
// A row that is not a record the part can have written (a wrong length, a
// row another program put there, more bytes than the host's record slot
// holds) is refused on load with the reason: the host then creates the
// entity's part with no record, so the entity starts with no lockouts, and
// reports the reason to its operator.
#ifndef LOCKOUT_HOST_RECORDSTORE_H
#define LOCKOUT_HOST_RECORDSTORE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// One record to save: the entity and the part's bytes, which the caller
// keeps alive for the call.
struct SRecordToSave
{
    uint64_t UID = 0;
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
};

// A record as loaded, with the time of its save (milliseconds since 1970, as
// the saver gave it).
struct SLoadedRecord
{
    std::vector<uint8_t> Bytes;
    int64_t SavedAt = 0;
};

// The longest record a store takes unless the host says otherwise: the
// record slot CServerEntity::SaveRecord gives a part by default, which holds
// 170 lockouts. A part never writes more than the slot the host hands it, so
// a host with a larger slot gives the stores its size.
const uint32_t RECORD_DEFAULT_MAX_BYTES = 1024;

enum class ERecordLoad
{
    // `record` holds the entity's record.
    Found,
    // Nothing saved for the entity: it starts with no lockouts.
    Missing,
    // The row is not a lockout record (the message says why): the entity
    // starts with no lockouts.
    Refused,
    // The store could not be read (the message says why).
    Failed,
};

class IRecordStore
{
public:
    virtual ~IRecordStore() = default;

    // Replaces the entity's record; `savedAt` in milliseconds since 1970.
    // False, with the reason in `error`, when nothing was saved (a record
    // longer than the store takes is not saved).
    virtual bool Save(const SRecordToSave& record, int64_t savedAt, std::string* error) = 0;
    // Replaces the records of `count` entities, all in one transaction: all
    // are saved, or (false, with the reason) none is.
    virtual bool SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                           std::string* error) = 0;
    // The entity's record. `message` gets the reason when the answer is
    // Refused or Failed.
    virtual ERecordLoad Load(uint64_t uid, SLoadedRecord* record, std::string* message) = 0;
};

// Empty when `length` bytes at `data` can be a record a server part wrote
// into a slot of `maxBytes`: a 4-byte save time and 6 bytes per lockout,
// each lockout keeping 1 to 30 minutes (all-zero entries may follow, as in a
// zero-filled slot). Otherwise why it cannot. A length over `maxBytes` is
// refused before any byte is read.
std::string LockoutRecordFault(const uint8_t* data, size_t length, size_t maxBytes);

// Empty when a record of `length` bytes fits a store that takes `maxBytes`;
// otherwise why not.
std::string RecordLengthFault(size_t length, size_t maxBytes);

#endif
