// `lockout sim-client FILE --channel=...`: the simulated game client of `lockout
// sim`, started by it as a second process (the library's client flag is
// module-wide, so one process cannot be a server and a client at once). It
// holds one client entity, the watched player, with its client part, and
// answers the server's commands (SimProtocol.h) on the channel.
//
// The client entity carries no reduction of its own: the remaining times
// the server sends already include the server entity's reduction.
#include "ClientEntity.h"
#include "LibraryMessages.h"
#include "ModuleLoader.h"
#include "MsgChannel.h"
#include "SimProtocol.h"
#include "Subcommand.h"
#include "ToolCommands.h"
#include "TraceSinks.h"
#include "XmlScriptLoader.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

struct SSimClientArguments
{
    std::string File;
    std::string Channel;
};

struct SPair
{
    int32_t Type;
    int32_t Value;
};

class CSimClient
{
public:
    CSimClient(ILockoutSys& sys, CXmlScriptLoader& loader, std::string file)
        : m_Sys(sys), m_Loader(loader), m_File(std::move(file))
    {
    }
    ~CSimClient() { ReleasePart(); }

    int32_t NewPart()
    {
        ReleasePart();
        m_Entity = std::make_unique<CClientEntity>(ENTITY_KIND_PLAYER);
        m_Part = m_Sys.CreatePart();
        return m_Part != nullptr ? m_Part->Create(m_Entity.get(), nullptr, 0) : 0;
    }
    bool HasPart() const { return m_Part != nullptr; }

    // One command; false ends the conversation (after the answer for QUIT).
    bool Handle(const std::vector<uint8_t>& frame, std::vector<uint8_t>* answer,
                const CRecordingTraceSink& trace)
    {
        Sim::CReader in(frame);
        const uint8_t command = in.U8();
        answer->assign(1, 1);
        switch (command)
        {
        case Sim::SETUP:
        {
            uint32_t count = in.U32();
            for (uint32_t i = 0; i < count && in.Ok(); ++i)
            {
                int32_t type = in.I32();
                int32_t value = in.I32();
                m_Pairs.push_back(SPair{type, value});
            }
            if (!in.Ok() || !in.AtEnd())
                (*answer)[0] = 0;
            return true;
        }
        case Sim::ACT:
        {
            uint32_t index = in.U32();
            if (!in.Ok() || index >= m_Pairs.size())
            {
                (*answer)[0] = 0;
                return true;
            }
            Sim::SOpState state = State(m_Pairs[index]);
            Sim::PutState(answer, state);
            if (!state.Locked)
                m_Part->Perform(m_Pairs[index].Type, m_Pairs[index].Value);
            return true;
        }
        case Sim::LIST:
        {
            size_t length = 0;
            const uint8_t* message = in.Rest(&length);
            // A copy of exactly the message's bytes, as a host's receive
            // buffer would hold them.
            std::vector<uint8_t> copy(message, message + length);
            m_Entity->DeliverWireMessage(copy.data(), static_cast<uint32_t>(copy.size()));
            ++m_ListsApplied;
            AllStates(answer);
            return true;
        }
        case Sim::QUERY:
            AllStates(answer);
            return true;
        case Sim::RELOG:
            Sim::PutI32(answer, NewPart());
            return true;
        case Sim::RELOAD:
            Sim::PutI32(answer, m_Loader.Reload(m_File.c_str()));
            return true;
        case Sim::QUIT:
        {
            Sim::PutU32(answer, m_ListsApplied);
            Sim::PutU32(answer, static_cast<uint32_t>(trace.Messages().size()));
            for (const STraceRecord& record : trace.Messages())
            {
                std::string text = LibraryTextToUtf8(record.Text, m_File);
                Sim::PutU32(answer, static_cast<uint32_t>(text.size()));
                answer->insert(answer->end(), text.begin(), text.end());
            }
            return false;
        }
        default:
            (*answer)[0] = 0;
            return true;
        }
    }

private:
    Sim::SOpState State(const SPair& pair)
    {
        Sim::SOpState state;
        state.Locked = m_Part->CanPerform(pair.Type, pair.Value) == 0;
        state.StartTick = m_Part->GetStartTick(pair.Type, pair.Value);
        state.Duration = m_Part->GetDuration(pair.Type, pair.Value);
        return state;
    }

    void AllStates(std::vector<uint8_t>* answer)
    {
        for (const SPair& pair : m_Pairs)
            Sim::PutState(answer, State(pair));
    }

    void ReleasePart()
    {
        if (m_Part != nullptr)
            m_Part->Release();
        m_Part = nullptr;
        m_Entity.reset();
    }

    ILockoutSys& m_Sys;
    CXmlScriptLoader& m_Loader;
    std::string m_File;
    std::vector<SPair> m_Pairs;
    std::unique_ptr<CClientEntity> m_Entity;
    ILockoutPart* m_Part = nullptr;
    uint32_t m_ListsApplied = 0;
};

int RunSimClient(const SToolOptions& options, const SSimClientArguments& arguments)
{
    CMsgChannel channel;
    if (!CMsgChannel::FromArgument(("--channel=" + arguments.Channel).c_str(), &channel))
    {
        fprintf(stderr, "lockout sim-client: no channel named by '%s'\n",
                arguments.Channel.c_str());
        return EXIT_CANNOT_RUN;
    }
    // Declared before the module: the library keeps the sink while loaded.
    CRecordingTraceSink trace;
    std::vector<std::string> loaderMessages;
    CXmlScriptLoader loader([&](const std::string& text) { loaderMessages.push_back(text); });
    CModuleLoader module;
    ILockoutSys* sys = nullptr;
    std::vector<uint8_t> hello(1, 0);
    if (module.Load(options.ModulePath) &&
        module.Create(&sys, &trace, &loader, arguments.File.c_str(), 1) == 1)
    {
        auto client = std::make_unique<CSimClient>(*sys, loader, arguments.File);
        int32_t created = client->NewPart();
        if (client->HasPart())
        {
            hello[0] = 1;
            Sim::PutI32(&hello, created);
        }
        bool talking = channel.WriteFrame(hello) && client->HasPart();
        std::vector<uint8_t> frame;
        std::vector<uint8_t> answer;
        bool quit = false;
        while (talking && channel.ReadFrame(&frame))
        {
            talking = client->Handle(frame, &answer, trace);
            quit = !talking;
            if (!channel.WriteFrame(answer))
                break;
        }
        // The part goes before the system object, both before the module.
        client.reset();
        sys->Release();
        return quit ? EXIT_DONE : EXIT_CANNOT_RUN;
    }
    channel.WriteFrame(hello);
    return EXIT_CANNOT_RUN;
}

} // namespace

void AddSimClientCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [client, arguments] =
        AddSubcommand(app, "sim-client", "The game client process that `lockout sim` starts",
                      options, exitCode, RunSimClient);
    // Not for people: `sim` starts it.
    client->group("");
    client->add_option("FILE", arguments->File)->required();
    // The launcher's channel argument, "--channel=READ,WRITE" (MsgChannel.h),
    // handed back whole to CMsgChannel::FromArgument.
    client->add_option("--channel", arguments->Channel)->required();
}
