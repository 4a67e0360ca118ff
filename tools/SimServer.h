// The simulated game server of `lockout sim` (what it does: SimCommand.cpp;
// how it compares itself with the watched player's client: SimServer.cpp): its
// entities and their server parts, their records in a record store, and
// the client process it drives in lock-step (SimProtocol.h). Supervised
// (--restart-every), it streams its notes to the supervisor (SimLife.h).
#ifndef LOCKOUT_TOOLS_SIMSERVER_H
#define LOCKOUT_TOOLS_SIMSERVER_H

#include "ChildProcess.h"
#include "MsgChannel.h"
#include "PerformProbe.h"
#include "RecordStore.h"
#include "ServerEntity.h"
#include "SimLife.h"
#include "SimProgress.h"
#include "SimProtocol.h"
#include "XmlScriptLoader.h"
#include <lockout/ILockoutSys.h>

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

// How much longer than the server the client may lock an operation out.
int32_t SimAllowance(double maxRoundTripMs);

class CSimServer
{
public:
    // `supervisor`: the channel on which a supervised server streams its
    // notes (SimLife.h), or null.
    CSimServer(const SSimArguments& arguments, ILockoutSys& sys, CXmlScriptLoader& loader,
               std::vector<SProbePair> pairs, CChildProcess& client, IRecordStore& store,
               CMsgChannel* supervisor);
    // Releases the parts it made.
    ~CSimServer();
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    // Makes the entities and their parts, each from its record in the
    // store; false with a message when the library makes no part or the
    // client does not answer.
    bool Start(std::string* error);

    // Runs until the time or the number of actions is reached; false when
    // the client stopped answering.
    bool Run(CSimProgress& progress);

    // Saves every entity's record in one transaction.
    void SaveRound();

    // The counters so far, to the supervisor: whenever a fault was counted
    // since the last report (a kill cannot hide one), and for its progress
    // every tenth of a second.
    bool Report(std::chrono::steady_clock::time_point now);

    // Ends the client; its lists applied and trace messages. False when it
    // did not answer.
    bool Quit(uint32_t* listsApplied, std::vector<std::string>* traces);
    const SSimCounters& Counters() const { return m_Counters; }

private:
    int32_t Allowance() const { return SimAllowance(m_Counters.MaxRoundTripMs); }

    // Save stamps are distinct within a life, so the supervisor can tell
    // every save apart.
    int64_t NextSavedAt();
    ERecordLoad LoadRecord(CServerEntity& entity, int64_t* savedAt);

    // u16 k, then k x (u16 operation, i64 calendar ms of its end) for every
    // operation the part of entity `index` refuses.
    void PutEnforcedLockouts(size_t index, std::vector<uint8_t>* out);

    // u32 index, then the timers near what a record keeps (SimLife.h); the
    // record's SaveTime follows from PutSaveTime.
    void PutSavedTimers(size_t index, std::vector<uint8_t>* out);
    void PutSaveTime(const CServerEntity& entity, std::vector<uint8_t>* out);
    bool SendProgress(std::chrono::steady_clock::time_point now);
    void Announce(const std::vector<uint8_t>& note);
    void Confirm(int64_t savedAt, bool saved, const std::string& error);
    void Act(size_t entity, size_t op);
    Sim::SOpState ServerState(size_t op);

    // The ends of every running timer of the watched player's operations,
    // read right after a perform or a relog, before any check removes one.
    void NoteServerEnds();
    void Disagree(const std::string& kind, size_t op, const std::string& detail);

    // The client's state was taken before the server's (see the top).
    void Compare(size_t op, const Sim::SOpState& client, const Sim::SOpState& server);
    void CompareAll(const std::vector<uint8_t>& answer);
    bool WatchedAct(size_t op);
    bool Query();
    bool SendList();

    // Lockout ends of every operation of `entity`, 0 where it is free.
    std::vector<uint32_t> LockoutEnds(size_t entity, size_t* locked);
    bool Relog(size_t index);
    bool Reload();

    // One command and its answer, timed.
    bool Exchange(const std::vector<uint8_t>& frame, std::vector<uint8_t>* answer);

    const SSimArguments& m_Arguments;
    ILockoutSys& m_Sys;
    CXmlScriptLoader& m_Loader;
    std::vector<SProbePair> m_Pairs;
    CChildProcess& m_Client;
    IRecordStore& m_Store;
    CMsgChannel* m_Supervisor;
    std::mt19937 m_Random;
    std::vector<std::unique_ptr<CServerEntity>> m_Entities;
    std::vector<ILockoutPart*> m_Parts;
    std::vector<uint32_t> m_LastEnd;
    std::vector<bool> m_LastEndKnown;
    // The IDs of the watched player's last list, and whether it was full.
    std::set<int32_t> m_LastListIDs;
    bool m_LastListFull = false;
    SSimCounters m_Counters;
    std::chrono::steady_clock::time_point m_Started;
    int64_t m_LastSavedAt = 0;
    uint64_t m_FaultsReported = 0;
    std::chrono::steady_clock::time_point m_LastReport;
    // The timers of the entity being saved, between PutSavedTimers and
    // PutSaveTime.
    std::vector<std::pair<uint16_t, int32_t>> m_Timers;
    uint32_t m_TimersReadAt = 0;
};

#endif
