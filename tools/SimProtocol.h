// What the simulated game server (`lockout sim`) and its simulated game
// client (`lockout sim-client`, a second process: the client flag is
// module-wide) say to each other over a CMsgChannel.
//
// The server sends one command per frame and the client answers each with
// exactly one frame, so the two stay in lock-step and the server can time
// every exchange. Frames: u8 command, then its arguments; answers: u8
// status (1 done, 0 refused), then results. Integers are little-endian.
// Before any command the client sends one unasked answer: status 1 and i32
// its part's Create result, or status 0 when it has no part.
#ifndef LOCKOUT_TOOLS_SIMPROTOCOL_H
#define LOCKOUT_TOOLS_SIMPROTOCOL_H

#include "FrameFields.h"

#include <stdint.h>

#include <vector>

namespace Sim
{

enum ECommand : uint8_t
{
    // u32 n, then n pairs (i32 Type, i32 Value): operations, added after
    // those of the SETUP frames before (a file's operations come in pieces
    // of at most SETUP_PIECE), which later commands name by index.
    SETUP = 1,
    // u32 index: the player asks for the operation. The client logic asks
    // CanPerform and, when free, performs it at once (it predicts the
    // server). Answer: the operation's state (below) before that.
    ACT = 2,
    // A whole message 0x104A as the server sent it, delivered to the client
    // entity. Answer: the state of every operation after it.
    LIST = 3,
    // Answer: the state of every operation.
    QUERY = 4,
    // The player logs in again: a new client entity and part. Answer: i32
    // the new part's Create result.
    RELOG = 5,
    // The client's loader reads the configuration again. Answer: i32 the
    // loader's Reload result.
    RELOAD = 6,
    // Answer: u32 lists applied, u32 n, then n trace messages (u32 length,
    // UTF-8 bytes); then the client releases everything and ends.
    QUIT = 7,
};

// Most operations in one SETUP frame: 512 KiB, half of the frame limit of
// the client's channel (CMsgChannel::DEFAULT_MAX_FRAME).
const uint32_t SETUP_PIECE = 65536;
// The frame limit of the server's side: an answer holds 9 bytes for every
// operation (up to about 30 million), or the client's trace messages.
const uint32_t MAX_ANSWER = 1u << 28;

// The state of one operation: u8 locked (CanPerform answered 0, asked
// first), u32 start tick and i32 duration of its own timer (GetStartTick,
// GetDuration, asked after).
struct SOpState
{
    bool Locked = false;
    uint32_t StartTick = 0;
    int32_t Duration = 0;

    uint32_t End() const { return StartTick + static_cast<uint32_t>(Duration); }
};

using FrameFields::PutI32;
using FrameFields::PutU32;
using FrameFields::PutU8;

inline void PutState(std::vector<uint8_t>* out, const SOpState& state)
{
    PutU8(out, state.Locked ? 1 : 0);
    PutU32(out, state.StartTick);
    PutI32(out, state.Duration);
}

// A frame reader that also takes an operation's state back.
class CReader : public FrameFields::CReader
{
public:
    using FrameFields::CReader::CReader;

    SOpState State()
    {
        SOpState state;
        state.Locked = U8() != 0;
        state.StartTick = U32();
        state.Duration = I32();
        return state;
    }
};

} // namespace Sim

#endif
