// A game host built for the MSVC ABI by another compiler than the library's,
// with no C++ runtime: it takes the module in as such a host does (found by
// name with LoadLibrary and GetProcAddress, or linked against the import
// library), drives every interface both ways through the export, and does so
// once for each 4-byte stack alignment a 32-bit MSVC caller may have.
//
// Prints each failed check and exits with 1 when any failed.
#include "HostObjects.h"
#include "StackOffset.h"
#include "Win32Minimal.h"

#include <lockout/IEntity.h>
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

namespace
{

const char MODULE_NAME[] = "Lockout.dll";
const char SCRIPT_PATH[] = "scp\\MsvcHost.res";
const char BAD_SCRIPT_NAME[] = "scp\\Broken.res";
// "读取脚本%s失败" in code page 936, with the broken script's name.
const char RELOAD_FAILED_TRACE[] = "\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE"
                                   "scp\\Broken.res"
                                   "\xCA\xA7\xB0\xDC";

// Operation (3, 1) is node 100, (3, 2) node 101.
const int32_t TYPE = 3;
const int32_t FIRST_VALUE = 1;
const int32_t SECOND_VALUE = 2;
const int32_t FIRST_ID = 100;
const int32_t SELF_LOCKOUT = 600000;
// A server runs every lockout 200 ms short of the configured time.
const int32_t SERVER_SELF_LOCKOUT = SELF_LOCKOUT - 200;
// The server player's reduction: 25% is exact in binary floating point.
const int32_t SERVER_REDUCE = 25;
const int32_t CLIENT_REDUCE = 25;
const uint64_t PLAYER_UID = 0x1122334455667788ull;

int g_Checks;
int g_Failures;
unsigned g_Offset;

void Fail(int line, const char* what)
{
    ++g_Failures;
    printf("MsvcAbiHost.cpp:%d: stack offset %u: failed: %s\n", line, g_Offset, what);
}

void CheckEqual(int line, const char* what, long long expected, long long actual)
{
    ++g_Checks;
    if (expected != actual)
    {
        ++g_Failures;
        printf("MsvcAbiHost.cpp:%d: stack offset %u: %s is %I64d, expected %I64d\n", line, g_Offset,
               what, actual, expected);
    }
}

#define CHECK(condition) ((++g_Checks, (condition)) ? (void)0 : Fail(__LINE__, #condition))
#define CHECK_EQ(expected, actual)                                                                 \
    CheckEqual(__LINE__, #actual, static_cast<long long>(expected), static_cast<long long>(actual))

uint32_t ReadU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Whether `bytes` hold an 8-byte list entry for `id` with a remaining time in
// (0, `longest`]. The entries may come in any order.
bool ListHasRunningEntry(const uint8_t* body, uint32_t length, int32_t id, int32_t longest)
{
    for (uint32_t at = 0; at + LOCKOUT_LIST_ENTRY_SIZE <= length; at += LOCKOUT_LIST_ENTRY_SIZE)
    {
        const int32_t entryID = static_cast<int32_t>(ReadU32(body + at));
        const int32_t remaining = static_cast<int32_t>(ReadU32(body + at + 4));
        if (entryID == id)
            return remaining > 0 && remaining <= longest;
    }
    return false;
}

// One run of the scenario, on the stack alignment its caller chose.
struct SRun
{
    PFN_CreateLockoutSysObject Create;
    // The module-wide trace sink: the module keeps the first sink it is given
    // for as long as it stays loaded, so it outlives every run.
    CHostTraceSink* Trace;
    // The stack pointer modulo 16 just before the first export call.
    unsigned EntryResidue;
};

void CheckRefusedExports(SRun& run)
{
    ILockoutSys* const untouched = reinterpret_cast<ILockoutSys*>(0x5A5A5A5A);
    CHostScript script(SCRIPT_PATH, SELF_LOCKOUT, FIRST_ID);
    CHostScriptLoader loader;
    loader.Script = &script;

    // Without a trace sink nothing is asked of the loader.
    ILockoutSys* sys = untouched;
    CHECK_EQ(0, run.Create(&sys, nullptr, &loader, SCRIPT_PATH, 0));
    CHECK(sys == untouched);
    CHECK_EQ(0, loader.LoadCalls);

    // A loader that refuses: the object is withdrawn again at once.
    loader.LoadResult = 0;
    CHECK_EQ(0, run.Create(&sys, run.Trace, &loader, SCRIPT_PATH, 0));
    CHECK(sys == untouched);
    CHECK_EQ(1, loader.LoadCalls);
    CHECK_EQ(1, loader.UnloadCalls);
    CHECK(loader.UnloadPath == SCRIPT_PATH);
    CHECK(loader.UnloadSink == loader.Sink && loader.Sink != nullptr);
}

// The server: system object, script loading and reloading, parts, commands,
// observers, the database record and the list message. Leaves the message in
// `sender` for the client.
void RunServer(SRun& run, CHostMsgSender& sender)
{
    CHostScript script(SCRIPT_PATH, SELF_LOCKOUT, FIRST_ID);
    CHostScriptLoader loader;
    loader.Script = &script;

    ILockoutSys* sys = nullptr;
    run.EntryResidue = CallerStackPointer() & 15u;
    CHECK_EQ(1, run.Create(&sys, run.Trace, &loader, SCRIPT_PATH, 0));
    if (sys == nullptr)
        return;
    // The library walked the host's tree through IScript and IScriptNode.
    CHECK(loader.LoadPath == SCRIPT_PATH);
    CHECK_EQ(1, loader.HandedResult);
    CHECK(script.RootCalls >= 1);
    CHECK(script.NodeCalls() > 0);
    CHECK(script.IntReads() >= 9);

    CHECK_EQ(SERVER_SELF_LOCKOUT, sys->GetSelfLockoutTime(TYPE, FIRST_VALUE));
    CHECK_EQ(0, sys->GetSelfLockoutTime(TYPE, SECOND_VALUE));
    CHECK_EQ(0, sys->GetSelfLockoutTime(9, 9));

    CHostEntityKind player(ENTITY_KIND_PLAYER);
    CHostEntity entity(PLAYER_UID, &player, &sender, SERVER_REDUCE);
    ILockoutPart* part = sys->CreatePart();
    CHECK(part != nullptr);
    if (part == nullptr)
    {
        sys->Release();
        return;
    }
    IEntity* owner = &entity;
    CHECK_EQ(1, part->Create(owner, nullptr, 0));
    CHECK(part->GetOwner() == owner);
    CHECK_EQ(PART_ID_LOCKOUT, part->GetPartID());
    CHECK_EQ(MSG_LOCKOUT_LIST, entity.Messages.MsgID);
    CHECK(entity.Messages.Sink != nullptr);
    CHECK(entity.Messages.Tag[0] != '\0');
    CHECK_EQ(1, part->HostHookA(1, 2));
    CHECK_EQ(1, part->HostHookB());
    CHECK_EQ(1, part->HostHookC(3, 4));
    CHECK_EQ(1, part->HostHookD(5, 6));

    // Perform locks both operations out and tells the observer of the first.
    CHostObserver observer;
    part->Subscribe(TYPE, FIRST_VALUE, &observer);
    const int32_t reduced = SERVER_SELF_LOCKOUT / 100 * (100 - SERVER_REDUCE);
    CHECK_EQ(1, part->CanPerform(TYPE, FIRST_VALUE));
    CHECK_EQ(-1, part->GetDuration(TYPE, FIRST_VALUE));
    CHECK_EQ(LOCKOUT_TICK_NOT_STARTED, part->GetStartTick(TYPE, FIRST_VALUE));
    CHECK_EQ(1, part->Perform(TYPE, FIRST_VALUE));
    CHECK_EQ(1, observer.Calls);
    CHECK_EQ(reduced, observer.LastDuration);
    CHECK(entity.PropCalls > 0);
    CHECK_EQ(0, part->CanPerform(TYPE, FIRST_VALUE));
    CHECK_EQ(0, part->CanPerform(TYPE, SECOND_VALUE));
    CHECK_EQ(reduced, part->GetDuration(TYPE, FIRST_VALUE));
    CHECK(part->GetStartTick(TYPE, FIRST_VALUE) != LOCKOUT_TICK_NOT_STARTED);
    // A server part tells observers only when a timer starts.
    part->NotifyObservers(TYPE, FIRST_VALUE);
    CHECK_EQ(1, observer.Calls);
    part->Unsubscribe(TYPE, FIRST_VALUE, &observer);
    CHECK_EQ(0, part->SetStartTick(TYPE, FIRST_VALUE, 5));

    // A new duration for the running timer goes through the reduction too.
    part->SetDuration(TYPE, FIRST_VALUE, 400000);
    CHECK_EQ(300000, part->GetDuration(TYPE, FIRST_VALUE));

    SLockoutCmd command = {TYPE, FIRST_VALUE, 0};
    CHECK_EQ(1, part->OnCommand(CMD_LOCKOUT_SELF_TIME, &command, sizeof(command)));
    CHECK_EQ(SERVER_SELF_LOCKOUT, command.Time);
    CHECK_EQ(0, part->OnCommand(77, &command, sizeof(command)));

    // The record keeps the whole minutes of the long lockout only.
    uint8_t record[64] = {};
    uint32_t recordLength = sizeof(record);
    CHECK_EQ(1, part->SaveDB(record, &recordLength));
    CHECK_EQ(LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE, recordLength);
    CHECK_EQ(FIRST_ID, static_cast<int32_t>(ReadU32(record + LOCKOUT_DB_HEAD_SIZE)));
    const uint16_t minutes = ReadU16(record + LOCKOUT_DB_HEAD_SIZE + 4);
    CHECK(minutes >= 1 && minutes <= 5);
    uint8_t context[64] = {};
    uint32_t contextLength = sizeof(context);
    CHECK_EQ(1, part->GetDBContext(context, &contextLength));
    CHECK_EQ(recordLength, contextLength);
    uint32_t tooShort = LOCKOUT_DB_HEAD_SIZE - 1;
    CHECK_EQ(0, part->SaveDB(context, &tooShort));
    CHECK_EQ(0, tooShort);

    // Only the owner's own UID gets the list.
    CHECK_EQ(0, part->SyncToClient(PLAYER_UID + 1));
    CHECK_EQ(0, sender.Calls);
    CHECK_EQ(1, part->SyncToClient(PLAYER_UID));
    CHECK_EQ(1, sender.Calls);
    CHECK(entity.UIDCalls >= 2);
    CHECK(entity.KindCalls > 0 && entity.SenderCalls == 1 && player.Calls > 0);
    CHECK(sender.Length >= MSG_HEAD_SIZE + LOCKOUT_LIST_ENTRY_SIZE);
    CHECK_EQ(0, (sender.Length - MSG_HEAD_SIZE) % LOCKOUT_LIST_ENTRY_SIZE);
    CHECK_EQ(MSG_HEAD_ENTITY_TYPE, ReadU16(sender.Bytes + MSG_HEAD_MAIN_TYPE_OFFSET));
    CHECK_EQ(MSG_HEAD_ENTITY_TYPE, ReadU16(sender.Bytes + MSG_HEAD_SUB_TYPE_OFFSET));
    CHECK_EQ(PLAYER_UID & 0xFFFFFFFFu, ReadU32(sender.Bytes + MSG_HEAD_UID_OFFSET));
    CHECK_EQ(PLAYER_UID >> 32, ReadU32(sender.Bytes + MSG_HEAD_UID_OFFSET + 4));
    CHECK_EQ(MSG_LOCKOUT_LIST, ReadU16(sender.Bytes + MSG_HEAD_MSG_ID_OFFSET));
    CHECK(ListHasRunningEntry(sender.Bytes + MSG_HEAD_SIZE, sender.Length - MSG_HEAD_SIZE, FIRST_ID,
                              300000));

    // The record brings the lockout back to a part created from it; a preset
    // duration waits, not started, for its operation.
    CHostMsgSender unused;
    CHostEntity relogged(PLAYER_UID, &player, &unused, SERVER_REDUCE);
    ILockoutPart* restored = sys->CreatePart();
    CHECK(restored != nullptr);
    if (restored != nullptr)
    {
        CHECK_EQ(1, restored->Create(static_cast<IEntity*>(&relogged), record, recordLength));
        CHECK_EQ(0, restored->CanPerform(TYPE, FIRST_VALUE));
        CHECK(restored->GetStartTick(TYPE, FIRST_VALUE) != LOCKOUT_TICK_NOT_STARTED);
        SLockoutCmd preset = {TYPE, SECOND_VALUE, 2000};
        CHECK_EQ(1, restored->OnCommand(CMD_LOCKOUT_PRESET, &preset, sizeof(preset)));
        CHECK_EQ(1500, restored->GetDuration(TYPE, SECOND_VALUE));
        CHECK_EQ(LOCKOUT_TICK_NOT_STARTED, restored->GetStartTick(TYPE, SECOND_VALUE));
        CHECK_EQ(1, restored->CanPerform(TYPE, SECOND_VALUE));
        // Restoring again over the running timer keeps the part locked out.
        restored->RestoreDB(record, recordLength);
        CHECK_EQ(0, restored->CanPerform(TYPE, FIRST_VALUE));
        IStateMsgSink* restoredSink = relogged.Messages.Sink;
        restored->Release();
        CHECK_EQ(1, relogged.Messages.UnsubscribeCalls);
        CHECK(relogged.Messages.UnsubscribedSink == restoredSink);
    }

    // A broken script is refused with a trace message and the table stays;
    // a good one replaces it.
    CHostScript broken(BAD_SCRIPT_NAME, SELF_LOCKOUT, 999);
    loader.Script = &broken;
    const int32_t tracesBefore = run.Trace->Calls;
    CHECK_EQ(1, loader.Reload(SCRIPT_PATH));
    CHECK_EQ(0, loader.HandedResult);
    CHECK(run.Trace->Calls > tracesBefore);
    CHECK_EQ(0, strcmp(RELOAD_FAILED_TRACE, run.Trace->LastText));
    CHECK_EQ(TRACE_COLOUR_DEFAULT, run.Trace->LastColour);
    CHECK_EQ(TRACE_CHANNEL_DEFAULT, run.Trace->LastChannel);
    CHECK_EQ(TRACE_FLAGS_DEFAULT, run.Trace->LastFlags);
    CHECK_EQ(TRACE_TO_SCREEN_DEFAULT, run.Trace->LastToScreen);
    CHECK_EQ(TRACE_TO_FILE_DEFAULT, run.Trace->LastToFile);
    CHECK_EQ(SERVER_SELF_LOCKOUT, sys->GetSelfLockoutTime(TYPE, FIRST_VALUE));
    CHostScript shorter(SCRIPT_PATH, 120000, FIRST_ID);
    loader.Script = &shorter;
    CHECK_EQ(1, loader.Reload(SCRIPT_PATH));
    CHECK_EQ(1, loader.HandedResult);
    CHECK_EQ(120000 - 200, sys->GetSelfLockoutTime(TYPE, FIRST_VALUE));

    IStateMsgSink* partSink = entity.Messages.Sink;
    part->Release();
    CHECK_EQ(1, entity.Messages.UnsubscribeCalls);
    CHECK(entity.Messages.UnsubscribedSink == partSink);
    IScriptLoadSink* loadSink = loader.Sink;
    sys->Release();
    CHECK_EQ(1, loader.UnloadCalls);
    CHECK(loader.UnloadPath == SCRIPT_PATH);
    CHECK(loader.UnloadSink == loadSink);
}

// The client: its part applies the server's list message and reports the
// lockouts to its observers on request.
void RunClient(SRun& run, const CHostMsgSender& sender)
{
    CHostScript script(SCRIPT_PATH, SELF_LOCKOUT, FIRST_ID);
    CHostScriptLoader loader;
    loader.Script = &script;
    ILockoutSys* sys = nullptr;
    CHECK_EQ(1, run.Create(&sys, run.Trace, &loader, nullptr, 1));
    if (sys == nullptr)
        return;
    CHECK_EQ(0, strcmp(LOCKOUT_DEFAULT_SCRIPT_PATH, loader.LoadPath));
    // No server margin in a client.
    CHECK_EQ(SELF_LOCKOUT, sys->GetSelfLockoutTime(TYPE, FIRST_VALUE));

    CHostEntityKind player(ENTITY_KIND_PLAYER);
    CHostClientEntity entity(&player, CLIENT_REDUCE);
    ILockoutPart* part = sys->CreatePart();
    CHECK(part != nullptr);
    if (part == nullptr)
    {
        sys->Release();
        return;
    }
    CHECK_EQ(1, part->Create(static_cast<IClientEntity*>(&entity), nullptr, 0));
    CHECK_EQ(MSG_LOCKOUT_LIST, entity.Messages.MsgID);
    CHECK(entity.Messages.Sink != nullptr);
    CHECK_EQ(1, part->CanPerform(TYPE, FIRST_VALUE));
    // A lockout the client places itself takes its owner's reduction: the
    // second operation locks the first out for 1000 ms.
    CHECK_EQ(1, part->Perform(TYPE, SECOND_VALUE));
    CHECK(entity.KindCalls > 0 && entity.PropCalls > 0);
    CHECK_EQ(750, part->GetDuration(TYPE, FIRST_VALUE));
    const int32_t propCallsBefore = entity.PropCalls;

    if (entity.Messages.Sink != nullptr)
    {
        CHostStateMsg message(sender.Bytes, sender.Length);
        CHECK_EQ(MSG_LOCKOUT_LIST, message.GetMsgID());
        entity.Messages.Sink->OnStateMsg(&message);
        CHECK_EQ(1, message.BodyCalls);
    }
    CHECK_EQ(0, part->CanPerform(TYPE, FIRST_VALUE));
    // The list's times arrive reduced by the server and stay as they are.
    const int32_t duration = part->GetDuration(TYPE, FIRST_VALUE);
    CHECK(duration > 0 && duration <= 300000);
    CHECK_EQ(propCallsBefore, entity.PropCalls);

    CHostObserver observer;
    part->Subscribe(TYPE, FIRST_VALUE, &observer);
    part->NotifyObservers(TYPE, FIRST_VALUE);
    CHECK_EQ(1, observer.Calls);
    CHECK_EQ(duration, observer.LastDuration);
    part->Unsubscribe(TYPE, FIRST_VALUE, &observer);
    part->NotifyObservers(TYPE, FIRST_VALUE);
    CHECK_EQ(1, observer.Calls);

    CHECK_EQ(0, part->SetStartTick(TYPE, FIRST_VALUE, 12345));
    CHECK_EQ(12345, part->GetStartTick(TYPE, FIRST_VALUE));
    CHECK_EQ(0, part->SyncToClient(PLAYER_UID));
    uint8_t record[16];
    uint32_t recordLength = sizeof(record);
    CHECK_EQ(1, part->SaveDB(record, &recordLength));

    IStateMsgSink* partSink = entity.Messages.Sink;
    part->Release();
    CHECK_EQ(1, entity.Messages.UnsubscribeCalls);
    CHECK(entity.Messages.UnsubscribedSink == partSink);
    sys->Release();
    CHECK_EQ(1, loader.UnloadCalls);
}

void __cdecl RunScenario(void* context)
{
    SRun& run = *static_cast<SRun*>(context);
    CheckRefusedExports(run);
    CHostMsgSender sender;
    RunServer(run, sender);
    RunClient(run, sender);
}

// The module's version resource, as Explorer and a crash reporter read it.
void CheckVersionResource(HostModule module)
{
    static char path[520];
    static unsigned char data[16384];
    CHECK(GetModuleFileNameA(module, path, sizeof(path)) > 0);
    HostDword handle = 0;
    const HostDword size = GetFileVersionInfoSizeA(path, &handle);
    CHECK(size > 0 && size <= sizeof(data));
    if (size == 0 || size > sizeof(data) || !GetFileVersionInfoA(path, 0, size, data))
    {
        Fail(__LINE__, "no version resource");
        return;
    }
    void* value = nullptr;
    unsigned int length = 0;
    CHECK(VerQueryValueA(data, "\\", &value, &length) != 0);
    if (value == nullptr || length < sizeof(SHostFixedFileInfo))
        return;
    const SHostFixedFileInfo& fixed = *static_cast<const SHostFixedFileInfo*>(value);
    const HostDword versionMS = (LOCKOUT_VERSION_MAJOR << 16) | LOCKOUT_VERSION_MINOR;
    const HostDword versionLS = LOCKOUT_VERSION_PATCH << 16;
    CHECK_EQ(0xFEEF04BDu, fixed.Signature);
    CHECK_EQ(versionMS, fixed.FileVersionMS);
    CHECK_EQ(versionLS, fixed.FileVersionLS);
    CHECK_EQ(versionMS, fixed.ProductVersionMS);
    CHECK_EQ(versionLS, fixed.ProductVersionLS);
    CHECK_EQ(2, fixed.FileType); // a DLL
    const char* texts[][2] = {
        {"\\StringFileInfo\\040904B0\\ProductVersion", LOCKOUT_VERSION},
        {"\\StringFileInfo\\040904B0\\FileVersion", LOCKOUT_VERSION},
        {"\\StringFileInfo\\040904B0\\OriginalFilename", MODULE_NAME},
    };
    for (const auto& text : texts)
    {
        value = nullptr;
        length = 0;
        const bool found = VerQueryValueA(data, text[0], &value, &length) != 0 && value != nullptr;
        CHECK(found);
        if (found && strcmp(static_cast<const char*>(value), text[1]) != 0)
            Fail(__LINE__, text[0]);
    }
}

} // namespace

int main()
{
    CHostTraceSink trace;
    unsigned residues = 0;
    const unsigned offsets[] = {0, 4, 8, 12};
    for (unsigned offset : offsets)
    {
        g_Offset = offset;
#if defined(LOCKOUT_HOST_LINKS_IMPORT_LIBRARY)
        // Linked against Lockout.lib: loaded with the program, once.
        SRun run = {&CreateLockoutSysObject, &trace, 0};
        HostModule module = GetModuleHandleA(MODULE_NAME);
#else
        // A fresh load each time, as a host that loads the module on demand.
        HostModule module = LoadLibraryA(MODULE_NAME);
        if (module == nullptr)
        {
            printf("MsvcAbiHost: LoadLibrary(%s) failed, error %lu\n", MODULE_NAME, GetLastError());
            fflush(nullptr);
            ExitProcess(1);
        }
        SRun run = {reinterpret_cast<PFN_CreateLockoutSysObject>(
                        GetProcAddress(module, LOCKOUT_EXPORT_NAME)),
                    &trace, 0};
#endif
        CHECK(run.Create != nullptr);
        if (run.Create != nullptr)
            RunAtStackOffset(&RunScenario, &run, offset);
        residues |= 1u << (run.EntryResidue / 4);
        if (offset == 0)
            CheckVersionResource(module);
#if !defined(LOCKOUT_HOST_LINKS_IMPORT_LIBRARY)
        CHECK(FreeLibrary(module) != 0);
#endif
    }
    // Every call into the module met each of the four alignments once.
    CHECK_EQ(0xF, residues);
    g_Offset = 0;

    printf("MsvcAbiHost: %d checks, %d failed\n", g_Checks, g_Failures);
    fflush(nullptr);
    ExitProcess(g_Failures == 0 ? 0 : 1);
}
