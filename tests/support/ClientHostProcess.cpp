// The client host of the end-to-end test: a game client process with one
// client entity and its cooldown part, driven over the channel named by its
// last argument (see ClientHostProtocol.h). It never reads a real clock:
// its tick is whatever the test last sent.
#include "ClientEntity.h"
#include "ClientHostProtocol.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "MsgChannel.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>

#include <stdio.h>

#include <memory>
#include <vector>

namespace
{

std::vector<uint8_t> Answer(bool done)
{
    return std::vector<uint8_t>(1, done ? 1 : 0);
}

// One command: the answer to send back. `quit` is set by QUIT.
std::vector<uint8_t> Handle(const std::vector<uint8_t>& frame, CClientEntity* entity,
                            ILockoutPart* part, bool* quit)
{
    ClientHost::CReader in(frame);
    const uint8_t command = in.U8();
    std::vector<uint8_t> out = Answer(true);
    switch (command)
    {
    case ClientHost::SET_TICK:
    {
        uint32_t tick = in.U32();
        if (!in.Ok())
            return Answer(false);
        FakeClock::SetTick(tick);
        return out;
    }
    case ClientHost::DELIVER:
    {
        size_t length = 0;
        const uint8_t* message = in.Rest(&length);
        // An exact copy, so the part reads only the message's own bytes.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
        for (size_t i = 0; i < length; ++i)
            copy[i] = message[i];
        ClientHost::PutI32(&out,
                           entity->DeliverWireMessage(copy.get(), static_cast<uint32_t>(length)));
        return out;
    }
    case ClientHost::QUERY:
    {
        uint32_t tick = in.U32();
        uint32_t count = in.U32();
        std::vector<ClientHost::SOperation> pairs;
        for (uint32_t i = 0; i < count && in.Ok(); ++i)
        {
            int32_t type = in.I32();
            int32_t value = in.I32();
            pairs.push_back({type, value, -1});
        }
        if (!in.Ok() || !in.AtEnd())
            return Answer(false);
        FakeClock::SetTick(tick);
        for (const ClientHost::SOperation& pair : pairs)
        {
            ClientHost::PutI32(&out, part->GetDuration(pair.Type, pair.Value));
            ClientHost::PutU32(&out, part->GetStartTick(pair.Type, pair.Value));
            ClientHost::PutI32(&out, part->CanPerform(pair.Type, pair.Value));
        }
        return out;
    }
    case ClientHost::SET_PROP:
    {
        int32_t index = in.I32();
        int32_t value = in.I32();
        if (!in.Ok())
            return Answer(false);
        entity->SetIntProp(index, value);
        return out;
    }
    case ClientHost::PERFORM:
    {
        int32_t type = in.I32();
        int32_t value = in.I32();
        if (!in.Ok())
            return Answer(false);
        ClientHost::PutI32(&out, part->Perform(type, value));
        return out;
    }
    case ClientHost::QUIT:
        *quit = true;
        return out;
    default:
        return Answer(false);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CMsgChannel channel;
    if (argc < 2 || !CMsgChannel::FromArgument(argv[argc - 1], &channel))
    {
        fprintf(stderr, "ClientHostProcess: no channel on the command line\n");
        return 2;
    }

    FakeClock::Reset();
    CConsoleTraceSink trace(stderr, "client host: ");
    std::unique_ptr<CScriptTree> script = ClientHost::MakeEndToEndScript();
    CFakeScriptLoader loader;
    loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, script.get(), script->GetName());
    ILockoutSys* sys = nullptr;
    CClientEntity entity;
    ILockoutPart* part = nullptr;
    int32_t created = 0;
    // As a game client: the module-wide client flag is set.
    if (CreateLockoutSysObject(&sys, &trace, &loader, nullptr, 1) == 1)
        part = sys->CreatePart();
    if (part != nullptr)
        created = part->Create(&entity, nullptr, 0);

    std::vector<uint8_t> hello = Answer(part != nullptr);
    ClientHost::PutI32(&hello, created);
    bool quit = false;
    if (channel.WriteFrame(hello) && part != nullptr)
    {
        std::vector<uint8_t> frame;
        while (!quit && channel.ReadFrame(&frame))
        {
            if (!channel.WriteFrame(Handle(frame, &entity, part, &quit)))
                break;
        }
    }

    if (part != nullptr)
        part->Release();
    if (sys != nullptr)
        sys->Release();
    // 0 only for a run the test ended with QUIT.
    return quit ? 0 : 1;
}
