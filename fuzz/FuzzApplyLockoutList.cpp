// A client part applying arbitrary list bodies, delivered as a host does.
//
// Input: byte 0 picks the owner's reduction percent (which a received time
// must not get: the server already applied its own), byte 1 the tick of
// arrival; the rest is the body. The body is copied into a heap block of
// exactly its size, so any read past the length handed over is an
// out-of-bounds read for AddressSanitizer. After the list, the part is
// asked what its logic would ask, and the timer of ID -1 (where every pair
// the table does not know lands) must hold the last entry for -1.
#include "ClientEntity.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "ScriptTree.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

namespace
{

struct SPair
{
    int32_t Type;
    int32_t Value;
};

// Configured (IDs 11, 12, 21) and not (ID -1).
const SPair PAIRS[] = {{1, 1}, {1, 2}, {2, 1}, {9, 9}};

// One client system object for the whole run; parts are made per input.
ILockoutSys* ClientSys()
{
    static CRecordingTraceSink trace;
    static std::unique_ptr<CScriptTree> script = MakeScript(Root({
        TypeGroup(1, 1,
                  {SubGroup(10, {Operation(11, 1, {Affect(11, 1000), Affect(20, 500)}),
                                 Operation(12, 2, {Affect(12, 3000)})})}),
        TypeGroup(2, 2, {SubGroup(20, {Operation(21, 1, {Affect(21, 2000)})})}),
    }));
    static CFakeScriptLoader loader;
    static ILockoutSys* sys = nullptr;
    if (sys == nullptr)
    {
        loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, script.get(), "fuzz");
        if (CreateLockoutSysObject(&sys, &trace, &loader, nullptr, 1) != 1)
            __builtin_trap();
    }
    return sys;
}

int32_t ReadI32(const uint8_t* at)
{
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                (static_cast<uint32_t>(at[2]) << 16) |
                                (static_cast<uint32_t>(at[3]) << 24));
}

class CCountingObserver final : public ILockoutObserver
{
public:
    void LOCKOUT_THISCALL OnLockout(int32_t) override { ++Told; }
    size_t Told = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t percent = static_cast<int8_t>(data[0]) * 2; // -256 ... 254
    const uint32_t arrival = 0xFFFFFF00u + data[1];           // near the wrap
    data += 2;
    size -= 2;

    ILockoutSys* sys = ClientSys();
    FakeClock::Reset();
    FakeClock::SetTick(arrival);

    CClientEntity owner;
    owner.SetIntProp(PROP_LOCKOUT_REDUCE, percent);
    ILockoutPart* part = sys->CreatePart();
    if (part == nullptr || part->Create(&owner, nullptr, 0) != 1)
        __builtin_trap();
    CCountingObserver observer;
    for (const SPair& pair : PAIRS)
        part->Subscribe(pair.Type, pair.Value, &observer);

    std::unique_ptr<uint8_t[]> body(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        memcpy(body.get(), data, size);
    if (owner.DeliverStateMsg(MSG_LOCKOUT_LIST, size > 0 ? body.get() : nullptr,
                              static_cast<uint32_t>(size)) != 1)
        __builtin_trap();

    // The last whole entry for ID -1 decides that timer.
    bool named = false;
    int32_t last = 0;
    for (size_t at = 0; at + LOCKOUT_LIST_ENTRY_SIZE <= size; at += LOCKOUT_LIST_ENTRY_SIZE)
    {
        if (ReadI32(data + at) == -1)
        {
            named = true;
            last = ReadI32(data + at + 4);
        }
    }
    // Stored as sent (the server's time is already reduced), started at the
    // arrival; an arrival at the not-started marker starts a millisecond
    // earlier.
    const int32_t held = part->GetDuration(9, 9);
    if (named ? held != last : held != -1)
        __builtin_trap();
    const uint32_t started =
        arrival != LOCKOUT_TICK_NOT_STARTED ? arrival : LOCKOUT_TICK_NOT_STARTED - 1;
    if (named && part->GetStartTick(9, 9) != started)
        __builtin_trap();

    for (const SPair& pair : PAIRS)
    {
        part->NotifyObservers(pair.Type, pair.Value);
        part->SetStartTick(pair.Type, pair.Value, arrival - 1);
        part->CanPerform(pair.Type, pair.Value);
    }
    FakeClock::Advance(0x7FFFFFFF);
    for (const SPair& pair : PAIRS)
        part->CanPerform(pair.Type, pair.Value);
    part->Release();
    if (!owner.Subscriptions().empty())
        __builtin_trap();
    return 0;
}
