// What the end-to-end test and its client host process (ClientHostProcess)
// say to each other over a CMsgChannel, and the configuration both load.
//
// The test is the game server; the child is a game client with a client
// system object of its own (the client flag is module-wide, so one process
// cannot hold both kinds). Every frame from the test is a command, and the
// child answers each with exactly one frame, so the two stay in lock-step
// and the child's fake clock moves only when the test says.
//
// Command frame: u8 command, then its arguments; every integer is 32-bit
// little-endian. Answer frame: u8 status (1 done, 0 refused), then results.
// Before any command the child sends one unasked answer frame: status 1 and
// i32 the answer of its part's Create, or status 0 when it has no part.
#ifndef LOCKOUT_TESTS_CLIENTHOSTPROTOCOL_H
#define LOCKOUT_TESTS_CLIENTHOSTPROTOCOL_H

#include "FrameFields.h"
#include "ScriptTree.h"

#include <stdint.h>

#include <memory>
#include <vector>

namespace ClientHost
{

enum ECommand : uint8_t
{
    // u32 tick: the child's fake tick counter from now on.
    SET_TICK = 0x02,
    // A whole message as the server sent it (header and body), delivered
    // to the client entity, which strips the header. Answer: i32 number of
    // sinks reached.
    DELIVER = 0x03,
    // u32 tick, u32 n, then n pairs (i32 Type, i32 Value): sets the tick,
    // then answers, per pair in order, i32 GetDuration, u32 GetStartTick
    // and i32 CanPerform, asked in that order (CanPerform removes a timer
    // it finds expired).
    QUERY = 0x04,
    // i32 index, i32 value: the client entity's property.
    SET_PROP = 0x05,
    // i32 Type, i32 Value: the client logic performs the operation itself.
    // Answer: i32 Perform's result.
    PERFORM = 0x06,
    // Releases the part and the system object and ends with exit code 0.
    QUIT = 0x07,
};

// Frame fields: little-endian integers, read back by a failing reader.
using FrameFields::CReader;
using FrameFields::PutI32;
using FrameFields::PutU32;

// --- The configuration both sides load -------------------------------------

struct SOperation
{
    int32_t Type;
    int32_t Value;
    int32_t ID; // its node ID; -1 for a pair nobody configured
};

// Type 3 holds a group of this many operations, more than one message
// carries (32 entries), locked out together by the operation (3, 99).
const int32_t CROWD_SIZE = 40;
const int32_t CROWD_FIRST_ID = 3101;
const SOperation CROWD_LOCKER = {3, 99, 3199};

// Times are chosen around the server's 200 ms shortening: at 200 ms or
// below a server keeps nothing, above it 200 ms less.
inline std::unique_ptr<CScriptTree> MakeEndToEndScript()
{
    std::vector<SScriptLiteral> crowd;
    for (int32_t i = 0; i < CROWD_SIZE; ++i)
        crowd.push_back(Operation(CROWD_FIRST_ID + i, i + 1, {Affect(CROWD_FIRST_ID + i, 400)}));
    return MakeScript(
        Root({
            TypeGroup(100, 1,
                      {
                          SubGroup(110,
                                   {
                                       Operation(111, 1, {Affect(111, 1500), Affect(120, 800)}),
                                       Operation(112, 2, {Affect(112, 150)}),
                                       Operation(113, 3, {Affect(113, 60000), Affect(100, 2500)}),
                                   }),
                          SubGroup(120,
                                   {
                                       Operation(121, 4, {Affect(121, 3000)}),
                                       Operation(122, 5, {Affect(122, 200)}),
                                   }),
                      }),
            TypeGroup(200, 2,
                      {
                          SubGroup(210,
                                   {
                                       Operation(211, 1, {Affect(211, 30000), Affect(210, 1000)}),
                                       Operation(212, 2, {Affect(212, 5000)}),
                                   }),
                      }),
            TypeGroup(300, 3,
                      {
                          SubGroup(310, crowd),
                          SubGroup(320, {Operation(CROWD_LOCKER.ID, CROWD_LOCKER.Value,
                                                   {Affect(310, 10000)})}),
                      }),
        }),
        "EndToEnd.res");
}

// Every configured operation, and one pair nobody configured.
inline std::vector<SOperation> AllOperations()
{
    std::vector<SOperation> all = {{1, 1, 111}, {1, 2, 112}, {1, 3, 113}, {1, 4, 121},
                                   {1, 5, 122}, {2, 1, 211}, {2, 2, 212}};
    for (int32_t i = 0; i < CROWD_SIZE; ++i)
        all.push_back({3, i + 1, CROWD_FIRST_ID + i});
    all.push_back(CROWD_LOCKER);
    all.push_back({9, 9, -1});
    return all;
}

} // namespace ClientHost

#endif
