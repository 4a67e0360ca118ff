// A small game host that uses the cooldown library from start to shut-down:
// it loads the module, creates the system object, gives a server player a
// cooldown part, saves and restores the player's record across a relog,
// reloads the configuration, delivers the list of running lockouts to the
// player's client part, and releases everything in order.
//
// usage: lockout-example-host [MODULE]
//   MODULE defaults to the module this program was built against.
// Exit status 0 when every step answered as expected, 1 otherwise.
#include "ExampleEntities.h"
#include "ExampleScript.h"

#include <lockout/IEntity.h>
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <stdint.h>
#include <stdio.h>

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef LOCKOUT_MODULE_FILE
#error "LOCKOUT_MODULE_FILE names the module to load (the CMake package's Lockout_MODULE)"
#endif

namespace
{

// The operations of the example configuration, as the game logic names them.
const int32_t TYPE_SPELL = 1;
const int32_t VALUE_FIREBALL = 1;
const int32_t VALUE_FROSTBOLT = 2;
const int32_t VALUE_HEARTHSTONE = 3;

const char SCRIPT_PATH[] = "scp\\Lockout.res";

// The configuration a designer would write (see docs/designer-guide.md):
// Fireball locks itself out for `fireballLockout` ms and every fire spell
// (sub-group 110) for 1 s; the Hearthstone locks itself out for half an hour.
void BuildConfiguration(CExampleNode& root, int32_t fireballLockout)
{
    root.Clear();
    CExampleNode& spells = root.Add("TypeGroup", {{"ID", 100}, {"Type", TYPE_SPELL}});
    CExampleNode& fire = spells.Add("SubGroup", {{"ID", 110}});
    CExampleNode& fireball = fire.Add("Operation", {{"ID", 111}, {"Value", VALUE_FIREBALL}});
    fireball.Add("Affect", {{"ID", 111}, {"Lockout", fireballLockout}});
    fireball.Add("Affect", {{"ID", 110}, {"Lockout", 1000}});
    CExampleNode& frostbolt = fire.Add("Operation", {{"ID", 112}, {"Value", VALUE_FROSTBOLT}});
    frostbolt.Add("Affect", {{"ID", 112}, {"Lockout", 2000}});
    CExampleNode& travel = spells.Add("SubGroup", {{"ID", 120}});
    CExampleNode& hearthstone =
        travel.Add("Operation", {{"ID", 121}, {"Value", VALUE_HEARTHSTONE}});
    hearthstone.Add("Affect", {{"ID", 121}, {"Lockout", 30 * 60 * 1000}});
}

// Every message of the library: GBK text, one line each, no line end.
class CConsoleTrace final : public ITraceSink
{
public:
    int32_t LOCKOUT_THISCALL Output(const char* text, int32_t, int32_t, int32_t, int32_t,
                                    int32_t) override
    {
        fprintf(stderr, "library: %s\n", text);
        return 1;
    }
};

// The module, loaded by path, and its one export.
class CModule
{
public:
    explicit CModule(const char* path)
    {
#if defined(_WIN32)
        m_Handle = LoadLibraryA(path);
        if (m_Handle != nullptr)
            m_Create = reinterpret_cast<PFN_CreateLockoutSysObject>(
                reinterpret_cast<void*>(GetProcAddress(m_Handle, LOCKOUT_EXPORT_NAME)));
#else
        m_Handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (m_Handle != nullptr)
            m_Create =
                reinterpret_cast<PFN_CreateLockoutSysObject>(dlsym(m_Handle, LOCKOUT_EXPORT_NAME));
#endif
    }
    ~CModule()
    {
#if defined(_WIN32)
        if (m_Handle != nullptr)
            FreeLibrary(m_Handle);
#else
        if (m_Handle != nullptr)
            dlclose(m_Handle);
#endif
    }
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    PFN_CreateLockoutSysObject Create() const
    {
        return m_Create;
    }

private:
#if defined(_WIN32)
    HMODULE m_Handle = nullptr;
#else
    void* m_Handle = nullptr;
#endif
    PFN_CreateLockoutSysObject m_Create = nullptr;
};

int g_Failures = 0;

void Expect(bool ok, const char* what)
{
    printf("%-4s %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        ++g_Failures;
}

// The game server's half: a player logs in, casts, relogs, and is told its
// running lockouts. Returns the list message the server sent its client.
std::vector<uint8_t> RunServer(PFN_CreateLockoutSysObject create, CConsoleTrace& trace)
{
    CExampleScript script(SCRIPT_PATH);
    BuildConfiguration(script.Root(), 1500);
    CExampleLoader loader(script);

    // One system object per process; 0 as the last argument: a game server.
    ILockoutSys* sys = nullptr;
    Expect(create(&sys, &trace, &loader, SCRIPT_PATH, 0) == 1 && sys != nullptr,
           "the server's system object is created and has loaded the configuration");
    if (sys == nullptr)
        return {};
    // A server applies every lockout 200 ms shorter than written.
    Expect(sys->GetSelfLockoutTime(TYPE_SPELL, VALUE_FIREBALL) == 1300,
           "Fireball locks itself out for 1300 ms on a server");

    // The player enters the world with no saved record: a fresh part.
    CExampleServerPlayer player(1001);
    ILockoutPart* part = sys->CreatePart();
    Expect(part != nullptr && part->Create(static_cast<IEntity*>(&player), nullptr, 0) == 1,
           "the player's part is created");
    if (part == nullptr)
    {
        sys->Release();
        return {};
    }

    // Game logic: ask, then perform.
    Expect(part->CanPerform(TYPE_SPELL, VALUE_FIREBALL) == 1, "Fireball is free");
    Expect(part->Perform(TYPE_SPELL, VALUE_FIREBALL) == 1, "Fireball is performed");
    Expect(part->CanPerform(TYPE_SPELL, VALUE_FIREBALL) == 0, "Fireball is now locked out");
    Expect(part->CanPerform(TYPE_SPELL, VALUE_FROSTBOLT) == 0,
           "Frostbolt is locked out too: Fireball locks every fire spell for a second");
    Expect(part->CanPerform(TYPE_SPELL, VALUE_HEARTHSTONE) == 1 &&
               part->Perform(TYPE_SPELL, VALUE_HEARTHSTONE) == 1,
           "the Hearthstone, in another sub-group, is free and is performed");

    // Saving the player: 4 bytes of save time and 6 bytes a running lockout.
    // Only whole minutes from 1 to 30 are kept, so only the Hearthstone's
    // half hour goes into the record.
    std::vector<uint8_t> record(LOCKOUT_DB_HEAD_SIZE + 16 * LOCKOUT_DB_ENTRY_SIZE);
    uint32_t length = static_cast<uint32_t>(record.size());
    Expect(part->GetDBContext(record.data(), &length) == 1 &&
               length == LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE,
           "the record holds the save time and one lockout");
    record.resize(length);

    // A relog: the part ends with the old session, and the new one is made
    // from the saved record.
    part->Release();
    part = sys->CreatePart();
    Expect(part != nullptr && part->Create(static_cast<IEntity*>(&player), record.data(),
                                           static_cast<uint32_t>(record.size())) == 1,
           "the part is created again from the record");
    if (part == nullptr)
    {
        sys->Release();
        return {};
    }
    Expect(part->CanPerform(TYPE_SPELL, VALUE_HEARTHSTONE) == 0,
           "the Hearthstone is still locked out after the relog");
    Expect(part->CanPerform(TYPE_SPELL, VALUE_FIREBALL) == 1,
           "Fireball's short lockout did not survive it");

    // The designer changes the configuration and the host reloads it; every
    // part of the system object uses the new table from the next call.
    BuildConfiguration(script.Root(), 2500);
    Expect(loader.Reload(SCRIPT_PATH) == 1 &&
               sys->GetSelfLockoutTime(TYPE_SPELL, VALUE_FIREBALL) == 2300,
           "after the reload Fireball locks itself out for 2300 ms");

    // Tell the player's client what is running (message 0x104A).
    Expect(part->SyncToClient(player.GetUID()) == 1 &&
               player.Connection().LastMessage().size() == MSG_HEAD_SIZE + LOCKOUT_LIST_ENTRY_SIZE,
           "the list of running lockouts went to the client: one entry");
    std::vector<uint8_t> message = player.Connection().LastMessage();

    // Shut-down: every part first, then the system object.
    part->Release();
    sys->Release();
    Expect(loader.SinkCount() == 0, "the system object withdrew from the loader");
    return message;
}

// The game client's half, in a real game another process on the player's
// machine. The client flag is module-wide, so this process makes its client
// system object only after the server's is gone.
void RunClient(PFN_CreateLockoutSysObject create, CConsoleTrace& trace,
               const std::vector<uint8_t>& message)
{
    CExampleScript script(SCRIPT_PATH);
    BuildConfiguration(script.Root(), 1500);
    CExampleLoader loader(script);

    ILockoutSys* sys = nullptr;
    Expect(create(&sys, &trace, &loader, SCRIPT_PATH, 1) == 1 && sys != nullptr,
           "the client's system object is created");
    if (sys == nullptr)
        return;
    Expect(sys->GetSelfLockoutTime(TYPE_SPELL, VALUE_FIREBALL) == 1500,
           "a client applies the full 1500 ms");

    CExampleClientPlayer player;
    ILockoutPart* part = sys->CreatePart();
    Expect(part != nullptr && part->Create(static_cast<IClientEntity*>(&player), nullptr, 0) == 1,
           "the client's part is created and listens for the list");
    if (part != nullptr)
    {
        Expect(part->CanPerform(TYPE_SPELL, VALUE_HEARTHSTONE) == 1,
               "before the list arrives the client knows of no lockout");
        Expect(player.Receive(message) == 1, "the list is delivered to the client part");
        Expect(part->CanPerform(TYPE_SPELL, VALUE_HEARTHSTONE) == 0,
               "the client now shows the Hearthstone locked out");
        part->Release();
    }
    sys->Release();
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : LOCKOUT_MODULE_FILE;
    CModule module(path);
    PFN_CreateLockoutSysObject create = module.Create();
    if (create == nullptr)
    {
        fprintf(stderr, "cannot load %s or find %s in it\n", path, LOCKOUT_EXPORT_NAME);
        return 1;
    }
    printf("loaded %s\n", path);

    CConsoleTrace trace;
    std::vector<uint8_t> message = RunServer(create, trace);
    RunClient(create, trace, message);

    printf("%s\n", g_Failures == 0 ? "all steps answered as expected" : "some steps failed");
    return g_Failures == 0 ? 0 : 1;
}
