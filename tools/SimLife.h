// What `lockout sim` shares between its server and its supervisor when it
// kills and restarts its server (--restart-every): the run's arguments, the
// counters of a server's life, and the notes a server process (`lockout
// sim-server`) streams to the supervisor over its channel.
//
// The server never waits for the supervisor: it writes each note and goes
// on, and whatever it wrote before it was killed is still read. A save is
// announced before its transaction (SAVING, with what the entities had at
// the save) and confirmed after the commit (SAVED), so the supervisor knows,
// whichever moment the kill hit, which records the store may hold: the last
// confirmed one or the one announced after it.
#ifndef LOCKOUT_TOOLS_SIMLIFE_H
#define LOCKOUT_TOOLS_SIMLIFE_H

#include "FrameFields.h"

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct SSimArguments
{
    std::string File;
    std::string ClientFile;
    uint32_t Entities = 10000;
    double Duration = 10.0;
    uint64_t Actions = 0;
    uint64_t ReloadEvery = 0;
    uint32_t RelogEvery = 1000;
    uint32_t WatchEvery = 1000;
    uint32_t Seed = 1;
    // The record store's file (SQLite); empty: records kept in memory.
    std::string Db;
    // Seconds between save rounds of every entity (0: saved at relogs only).
    double SaveEvery = 0;
    // Mean seconds between kills of the server process (0: never killed).
    double RestartEvery = 0;
    // Set by the supervisor for a server process: which life it is (1, 2,
    // ...), and the channel to the supervisor.
    uint32_t Life = 0;
    std::string Channel;
};

struct SSimCounters
{
    uint64_t Actions = 0;
    uint64_t Performed = 0;
    uint64_t Refused = 0;
    uint64_t PerformFailed = 0;
    uint64_t Relogs = 0;
    uint64_t RelogsKept = 0;
    uint64_t LockoutsBeforeRelog = 0;
    uint64_t LockoutsKept = 0;
    uint64_t RelogFaults = 0;
    uint64_t Reloads = 0;
    uint64_t ReloadsFailed = 0;
    uint64_t WatchedActions = 0;
    uint64_t ListsSent = 0;
    uint64_t ListBytes = 0;
    uint64_t ListsFull = 0;
    // Lists the client answered after applying them.
    uint64_t ListsAnswered = 0;
    uint64_t Comparisons = 0;
    // Records: rounds of every entity, records saved, loads refused, saves
    // and loads the store failed.
    uint64_t SaveRounds = 0;
    uint64_t RecordsSaved = 0;
    uint64_t RecordsRefused = 0;
    uint64_t StoreErrors = 0;
    int32_t MaxLonger = 0;
    double MaxRoundTripMs = 0;
    double Elapsed = 0;
    std::map<std::string, uint64_t> Disagreements;
    // Of them, by kind, those on an operation the last list did not name
    // while that list was full: the client never learnt the server's time.
    std::map<std::string, uint64_t> AfterFullList;
    // The first few faults of each sort, for the summary.
    std::vector<std::string> Examples;
    std::vector<std::string> StoreMessages;

    uint64_t DisagreementTotal() const;
    // Adds another life's counters (the longest round trip and the largest
    // lead are the larger of the two).
    void Add(const SSimCounters& other);
};

namespace SimLife
{

const size_t MAX_EXAMPLES = 5;

enum ENote : uint8_t
{
    // The server has restored every entity from the store: i64 calendar ms
    // of the look, u32 m, m x (i32 Type, i32 Value) the operations, u32 n,
    // then per entity u8 load answer (ERecordLoad), i64
    // the restored record's save stamp (0: none), u16 k, k x (u16 operation
    // index, i64 calendar ms at which its lockout ends).
    RESTORED = 1,
    // A save is about to be committed: i64 its save stamp, u32 n, then per
    // entity u32 index, i32 the record's SaveTime, i32 ms by which the
    // part's read of the tick may follow the server's, u16 k, k x (u16
    // operation index, i32 ms its own timer had left just before the record
    // was written), for the timers near or within what a record keeps.
    SAVING = 2,
    // i64 the save stamp of the committed save.
    SAVED = 3,
    // i64 the save stamp of a save the store refused, then the reason.
    SAVE_FAILED = 4,
    // The counters so far (below).
    PROGRESS = 5,
    // The counters at the end of the run, u32 lists the client applied,
    // then u32 n and n trace texts of the server and as many of the client;
    // the server ends after it.
    FINAL = 6,
};

// Timers sent in SAVING: those with at least this many ms left and less
// than SAVED_TIMER_MAX, a tick step wider than what a record keeps.
const int32_t SAVED_TIMER_MIN = 60000 - 1000;
const int32_t SAVED_TIMER_MAX = 1860000 + 1000;

inline void PutU16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

inline void PutI64(std::vector<uint8_t>* out, int64_t value)
{
    FrameFields::PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(value)));
    FrameFields::PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

inline void PutText(std::vector<uint8_t>* out, const std::string& text)
{
    FrameFields::PutU32(out, static_cast<uint32_t>(text.size()));
    out->insert(out->end(), text.begin(), text.end());
}

class CReader : public FrameFields::CReader
{
public:
    using FrameFields::CReader::CReader;

    uint16_t U16()
    {
        const uint32_t low = U8();
        return static_cast<uint16_t>(low | static_cast<uint32_t>(U8()) << 8);
    }
    int64_t I64()
    {
        const uint64_t low = U32();
        return static_cast<int64_t>(low | static_cast<uint64_t>(U32()) << 32);
    }
    std::string Text() { return Bytes(U32()); }
};

void PutCounters(std::vector<uint8_t>* out, const SSimCounters& counters);
bool ReadCounters(CReader& in, SSimCounters* counters);

} // namespace SimLife

#endif
