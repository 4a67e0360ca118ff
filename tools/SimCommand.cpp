// `lockout sim [FILE]`: a simulated game server with many entities and a
// simulated game client for one of them (the watched player), two processes
// connected as a real server and client are, on the real clock.
//
// The server's game logic picks an entity and an operation at random, asks
// CanPerform and Performs when free; now and then it saves an entity's
// database record (GetDBContext), releases its part and creates a new one
// from the record (a relog); with --reload-every it reloads the
// configuration (IScriptLoader::Reload). Every action of the watched player
// goes through the client first (it predicts the server, performing on its
// own part when free), and after each the server sends the player's list
// (SyncToClient, message 0x104A) or asks the client's state.
//
// How the server compares itself with the client: SimServer.cpp.
//
// Records go to a record store: in memory, or with --db in an SQLite file,
// saved at each relog and, with --save-every, in a round of every entity.
// With --restart-every this process is the supervisor of the server instead
// (SimRestarts.cpp): the server runs as `lockout sim-server`, which is
// killed at random moments and started again from the store.
#include "ChildProcess.h"
#include "ConfigModel.h"
#include "LibraryMessages.h"
#include "MemoryRecordStore.h"
#include "ModuleLoader.h"
#include "MsgChannel.h"
#include "OperationReport.h"
#include "SimLife.h"
#include "SimProgress.h"
#include "SimRestarts.h"
#include "SimServer.h"
#include "SimSummary.h"
#include "SqliteRecordStore.h"
#include "Subcommand.h"
#include "TimeText.h"
#include "ToolCommands.h"
#include "TraceSinks.h"
#include "XmlScriptLoader.h"

#include <CLI/CLI.hpp>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

std::string FormatSeconds(double seconds)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

// The store the arguments name: the SQLite file of --db, else memory.
std::unique_ptr<IRecordStore> OpenStore(const SSimArguments& arguments, std::string* error)
{
    if (arguments.Db.empty())
        return std::make_unique<CMemoryRecordStore>();
    auto store = std::make_unique<CSqliteRecordStore>();
    if (!store->Open(arguments.Db, error))
        return nullptr;
    return store;
}

// One game server in this process with its client process. Prints the
// run's first line unless supervised; fills `outcome` with what the summary
// shows.
int RunServer(const SToolOptions& options, const SSimArguments& arguments, CMsgChannel* supervisor,
              SSimOutcome* outcome)
{
    // Declared before the module: the library keeps the sink while loaded.
    CRecordingTraceSink trace;
    std::vector<std::string> loaderMessages;
    CXmlScriptLoader loader([&](const std::string& text) { loaderMessages.push_back(text); });
    CModuleLoader module;
    if (!module.Load(options.ModulePath))
    {
        fprintf(stderr, "lockout: %s\n", module.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    ILockoutSys* sys = nullptr;
    if (module.Create(&sys, &trace, &loader, arguments.File.c_str(), 0) == 0)
    {
        fprintf(stderr, "lockout: the library refused %s as a server table:\n",
                arguments.File.c_str());
        for (const STraceRecord& record : trace.Messages())
            fprintf(stderr, "  %s\n", LibraryTextToUtf8(record.Text, arguments.File).c_str());
        for (const std::string& text : loaderMessages)
            fprintf(stderr, "  %s\n", text.c_str());
        return EXIT_REFUSED;
    }
    int status = EXIT_DONE;
    {
        CScriptTree* tree = loader.FindScript(arguments.File);
        std::unique_ptr<CConfigModel> model;
        if (tree != nullptr)
            model = std::make_unique<CConfigModel>(*tree, arguments.File);
        std::vector<SProbePair> pairs;
        if (model)
            pairs = ProbePairs(*model);
        if (pairs.empty())
        {
            fprintf(stderr, "lockout: %s configures no operation\n", arguments.File.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }
        std::string error;
        std::unique_ptr<IRecordStore> store = OpenStore(arguments, &error);
        if (!store)
        {
            fprintf(stderr, "lockout: cannot keep the records: %s\n", error.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }

        CChildProcess client;
        const std::string program =
            CChildProcess::ProgramDirectory() + "/lockout" + CChildProcess::PROGRAM_SUFFIX;
        if (!client.Start(program,
                          {"--module", options.ModulePath, "sim-client", arguments.ClientFile},
                          &error))
        {
            fprintf(stderr, "lockout: cannot start the client process: %s\n", error.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }
        std::vector<uint8_t> hello;
        if (!client.Channel().ReadFrame(&hello) || hello.empty() || hello[0] != 1)
        {
            fprintf(stderr, "lockout: the client process could not load %s as a client table\n",
                    arguments.ClientFile.c_str());
            client.Channel().Close();
            client.Wait();
            sys->Release();
            return EXIT_CANNOT_RUN;
        }

        if (supervisor == nullptr)
        {
            printf("lockout sim: %s, %s entities, %s, %s operations; player 1 is watched on a "
                   "client process\n",
                   arguments.File.c_str(), Thousands(arguments.Entities).c_str(),
                   arguments.Actions > 0 ? (Thousands(arguments.Actions) + " actions").c_str()
                                         : (FormatSeconds(arguments.Duration) + " s").c_str(),
                   Thousands(pairs.size()).c_str());
            if (!arguments.Db.empty())
                printf("records in %s (SQLite), saved at relogs%s\n", arguments.Db.c_str(),
                       arguments.SaveEvery > 0
                           ? (" and every " + FormatSeconds(arguments.SaveEvery) + " s").c_str()
                           : "");
            fflush(stdout);
        }

        CSimServer server(arguments, *sys, loader, pairs, client, *store, supervisor);
        CSimProgress progress(supervisor == nullptr ? stderr : nullptr, arguments.Duration,
                              arguments.Actions);
        bool ran = server.Start(&error) && server.Run(progress) &&
                   server.Quit(&outcome->ListsApplied, &outcome->ClientTraces);
        int clientExit = client.Wait();
        if (!ran || clientExit != 0)
        {
            fprintf(stderr, "lockout: the client process stopped answering (exit status %d)%s%s\n",
                    clientExit, error.empty() ? "" : ": ", error.c_str());
            status = EXIT_CANNOT_RUN;
        }
        outcome->Counters = server.Counters();
        for (const STraceRecord& record : trace.Messages())
            outcome->ServerTraces.push_back(LibraryTextToUtf8(record.Text, arguments.File));
        outcome->ServerTraces.insert(outcome->ServerTraces.end(), loaderMessages.begin(),
                                     loaderMessages.end());
    }
    sys->Release();
    return status;
}

bool CompleteArguments(const char* command, SSimArguments* arguments)
{
    if (!ChooseScript(command, &arguments->File))
        return false;
    if (arguments->ClientFile.empty())
        arguments->ClientFile = arguments->File;
    return true;
}

int RunSim(const SToolOptions& options, const SSimArguments& given)
{
    SSimArguments arguments = given;
    if (!CompleteArguments("sim", &arguments))
        return EXIT_CANNOT_RUN;
    if (arguments.Entities == 0)
    {
        fprintf(stderr, "lockout: --entities must be at least 1\n");
        return EXIT_CANNOT_RUN;
    }
    if (arguments.RestartEvery > 0)
    {
        if (arguments.Db.empty() || arguments.Actions > 0)
        {
            fprintf(stderr, "lockout sim: --restart-every needs --db (a restarted server restores "
                            "its entities from the store) and a --duration, not --actions\n");
            return EXIT_USAGE;
        }
        return RunSimWithRestarts(options, arguments);
    }
    SSimOutcome outcome;
    const int status = RunServer(options, arguments, nullptr, &outcome);
    if (status == EXIT_REFUSED || (status == EXIT_CANNOT_RUN && outcome.Counters.Actions == 0))
        return status;
    const int summary = PrintSimSummary(arguments, outcome, nullptr);
    return status != EXIT_DONE ? status : summary;
}

// `lockout sim-server`: the server of a supervised run. Its notes and, at
// the end, its outcome go to the supervisor.
int RunSimServer(const SToolOptions& options, const SSimArguments& given)
{
    SSimArguments arguments = given;
    if (!CompleteArguments("sim-server", &arguments))
        return EXIT_CANNOT_RUN;
    CMsgChannel channel;
    if (!CMsgChannel::FromArgument(("--channel=" + arguments.Channel).c_str(), &channel))
    {
        fprintf(stderr, "lockout sim-server: no channel named by '%s'\n",
                arguments.Channel.c_str());
        return EXIT_CANNOT_RUN;
    }
    SSimOutcome outcome;
    const int status = RunServer(options, arguments, &channel, &outcome);
    std::vector<uint8_t> final(1, SimLife::FINAL);
    SimLife::PutCounters(&final, outcome.Counters);
    Sim::PutU32(&final, outcome.ListsApplied);
    Sim::PutU32(&final, static_cast<uint32_t>(outcome.ServerTraces.size()));
    for (const std::string& text : outcome.ServerTraces)
        SimLife::PutText(&final, text);
    Sim::PutU32(&final, static_cast<uint32_t>(outcome.ClientTraces.size()));
    for (const std::string& text : outcome.ClientTraces)
        SimLife::PutText(&final, text);
    if (status == EXIT_DONE)
        channel.WriteFrame(final);
    return status;
}

std::string NotNegative(const std::string& text)
{
    return strtod(text.c_str(), nullptr) >= 0 ? std::string() : "must not be below 0, not " + text;
}

void AddRunOptions(CLI::App* sim, SSimArguments* arguments)
{
    sim->add_option("FILE", arguments->File,
                    "Configuration file (default: scp/Lockout.res, as the library loads it)");
    // A run of no time or no entity is a mistake on the command line.
    const auto aboveZero = [](const std::string& text)
    { return strtod(text.c_str(), nullptr) > 0 ? std::string() : "must be above 0, not " + text; };
    sim->add_option("--entities", arguments->Entities, "Entities on the server")
        ->check(aboveZero)
        ->capture_default_str();
    sim->add_option("--duration", arguments->Duration, "Seconds to run (unless --actions)")
        ->check(aboveZero)
        ->capture_default_str();
    sim->add_option("--actions", arguments->Actions, "Actions to run instead of a time");
    sim->add_option("--reload-every", arguments->ReloadEvery,
                    "Reload the configuration every N actions (0: never)");
    sim->add_option("--relog-every", arguments->RelogEvery,
                    "One action in N, on average, is a relog (0: none)")
        ->capture_default_str();
    sim->add_option("--watch-every", arguments->WatchEvery,
                    "Every N-th action is the watched player's")
        ->capture_default_str();
    sim->add_option("--seed", arguments->Seed, "Seed of the random choices")->capture_default_str();
    sim->add_option("--client-file", arguments->ClientFile,
                    "Configuration the client loads (default: FILE), to try a client that ships "
                    "another one");
    sim->add_option("--db", arguments->Db,
                    "Keep the records in this SQLite file (default: in memory)");
    sim->add_option("--save-every", arguments->SaveEvery,
                    "Save every entity's record, in one transaction, every SECONDS (0: at relogs "
                    "only)")
        ->check(NotNegative);
}

} // namespace

void AddSimCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [sim, arguments] = AddSubcommand(
        app, "sim",
        "Simulate a game server with many entities and a game client for one of them, "
        "and compare the two",
        options, exitCode, RunSim);
    AddRunOptions(sim, arguments);
    sim->add_option("--restart-every", arguments->RestartEvery,
                    "Kill the server process (SIGKILL, TerminateProcess) about every SECONDS, "
                    "at random moments, and start a new one from the records of --db")
        ->check(NotNegative);

    auto [server, serverArguments] =
        AddSubcommand(app, "sim-server", "The game server process of a `lockout sim` with restarts",
                      options, exitCode, RunSimServer);
    // Not for people: `sim --restart-every` starts it.
    server->group("");
    AddRunOptions(server, serverArguments);
    server->add_option("--life", serverArguments->Life)->required();
    server->add_option("--channel", serverArguments->Channel)->required();
    AddSimClientCommand(app, options, exitCode);
}
