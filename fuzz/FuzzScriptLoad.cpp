// Configuration scripts built from arbitrary bytes, loaded as a game server
// and as a game client, by a table directly and through the export.
//
// Input: a small bytecode read front to back (missing bytes read as 0).
// Each node takes a byte that makes it a null child or a node, an ID from a
// small pool (so IDs and pairs collide often) or a full 32-bit one, a mask
// of attributes and, per attribute, a text: small, around the 200 ms
// margin, negative, at and beyond the 32-bit limits, not a number at all,
// or raw bytes. Trees go five levels below the root (one more than is read)
// and hold at most MAX_NODES nodes.
//
// After every load the table must hold what the script says: on success
// every operation under its pair and ID with its affects in order, times
// shortened by 200 ms (never below 0) on the server only; every child and
// affect ID naming a node; no group reachable from itself. A failed load
// must have said why. The system object must answer from the table that
// loaded, or from the empty one when none did.
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "FuzzCheck.h"
#include "LockoutModule.h"
#include "OperationMgr.h"
#include "ScriptTree.h"
#include "TraceHelper.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const int MAX_DEPTH = 5;
const int MAX_CHILDREN = 6;
const int MAX_NODES = 400;
const int32_t SERVER_MARGIN_MS = 200;

class CReader
{
public:
    CReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    uint8_t Byte()
    {
        if (m_Size == 0)
            return 0;
        --m_Size;
        return *m_Data++;
    }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return value;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
};

const char* const ODD_TEXTS[] = {
    "",    "abc",         "12abc",      " 7 ",         "0x10",       "+5",          "--1",
    "1e3", "\t9",         "2147483647", "-2147483648", "2147483648", "-2147483649", "-0",
    "00",  "99999999999", "-1",         "4294967295",
};

std::string AttributeText(CReader& in)
{
    const uint8_t kind = in.Byte();
    switch (kind % 8)
    {
    case 0:
        return std::to_string(in.Byte() % 8);
    case 1:
        return std::to_string(in.Byte());
    case 2: // around the server's margin
        return std::to_string(static_cast<int>(in.Byte()) * 4);
    case 3:
        return std::to_string(-1 - static_cast<int>(in.Byte() % 8));
    case 4:
        return std::to_string(static_cast<int32_t>(in.U32()));
    case 5:
        return ODD_TEXTS[in.Byte() % (sizeof(ODD_TEXTS) / sizeof(ODD_TEXTS[0]))];
    case 6:
    {
        std::string raw;
        for (int length = in.Byte() % 6; length > 0; --length)
            raw.push_back(static_cast<char>(in.Byte()));
        return raw;
    }
    default:
        return std::to_string(in.Byte() % 24 - 2);
    }
}

int32_t NodeID(CReader& in)
{
    const uint8_t choice = in.Byte();
    if (choice >= 240)
        return static_cast<int32_t>(in.U32());
    return choice % 24 - 2;
}

const char* const KEYS[] = {"Type", "Value", "ID", "Lockout", "Other"};
const char* const LEVEL_NAMES[] = {"Lockout",   "TypeGroup", "SubGroup",
                                   "Operation", "Affect",    "Extra"};

void AddChildren(SScriptLiteral& node, int level, CReader& in, int& budget)
{
    if (level >= MAX_DEPTH)
        return;
    for (int count = in.Byte() % (MAX_CHILDREN + 1); count > 0 && budget > 0; --count)
    {
        --budget;
        const uint8_t shape = in.Byte();
        if (shape % 11 == 0)
        {
            node.Children.push_back(NullNode());
            continue;
        }
        SScriptLiteral child;
        child.Name = LEVEL_NAMES[level + 1];
        child.ID = NodeID(in);
        const uint8_t mask = in.Byte();
        for (size_t key = 0; key < sizeof(KEYS) / sizeof(KEYS[0]); ++key)
        {
            if ((mask >> key) & 1)
                child.Attributes.emplace_back(KEYS[key], AttributeText(in));
        }
        AddChildren(child, level + 1, in, budget);
        node.Children.push_back(std::move(child));
    }
}

int32_t ReadInt(IScriptNode* node, const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    node->GetInt(key, &value, defaultValue);
    return value;
}

// An operation as the script gives it.
struct SScriptOperation
{
    int32_t ID;
    int32_t Type;
    int32_t Value;
    std::vector<SAffect> Affects; // times as configured
};

std::vector<SScriptOperation> OperationsOf(IScriptNode* root)
{
    std::vector<SScriptOperation> operations;
    for (int32_t t = 0; t < root->GetChildCount(); ++t)
    {
        IScriptNode* typeGroup = root->GetChild(t);
        if (typeGroup == nullptr)
            continue;
        const int32_t type = ReadInt(typeGroup, "Type", -1);
        for (int32_t s = 0; s < typeGroup->GetChildCount(); ++s)
        {
            IScriptNode* subGroup = typeGroup->GetChild(s);
            if (subGroup == nullptr)
                continue;
            for (int32_t o = 0; o < subGroup->GetChildCount(); ++o)
            {
                IScriptNode* operation = subGroup->GetChild(o);
                if (operation == nullptr)
                    continue;
                SScriptOperation entry;
                entry.ID = operation->GetID();
                entry.Type = type;
                entry.Value = ReadInt(operation, "Value", -1);
                for (int32_t a = 0; a < operation->GetChildCount(); ++a)
                {
                    IScriptNode* affect = operation->GetChild(a);
                    if (affect == nullptr)
                        continue;
                    entry.Affects.push_back(
                        SAffect{ReadInt(affect, "ID", -1), ReadInt(affect, "Lockout", 0)});
                }
                operations.push_back(entry);
            }
        }
    }
    return operations;
}

// Every ID any node of the script carries, groups included.
void CollectIDs(IScriptNode* node, int level, std::vector<int32_t>& ids)
{
    if (level >= 1 && level <= 3)
        ids.push_back(node->GetID());
    if (level >= 3)
        return;
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
    {
        if (IScriptNode* child = node->GetChild(i))
            CollectIDs(child, level + 1, ids);
    }
}

// 0 unvisited, 1 on the current path, 2 done.
void CheckAcyclic(const COperationMgr& table, int32_t id, CIntMap<int32_t, int>& marks)
{
    int& mark = marks[id];
    FUZZ_CHECK(mark != 1);
    if (mark == 2)
        return;
    mark = 1;
    const SOperationNode* node = table.FindNode(id);
    FUZZ_CHECK(node != nullptr);
    for (int32_t child : node->Children)
        CheckAcyclic(table, child, marks);
    marks[id] = 2;
}

int32_t StoredTime(int32_t configured, bool isClient)
{
    if (isClient)
        return configured;
    return configured - SERVER_MARGIN_MS < 0 ? 0 : configured - SERVER_MARGIN_MS;
}

CRecordingTraceSink& Sink()
{
    static CRecordingTraceSink sink;
    static bool attached = (ModuleTrace().Attach(&sink), true);
    (void)attached;
    return sink;
}

// Loads the script into a fresh table in the given role and checks the
// table against the script. Returns the load's result.
int32_t LoadAndCheck(CScriptTree& script, bool isClient,
                     const std::vector<SScriptOperation>& operations,
                     const std::vector<int32_t>& ids)
{
    Sink().Clear();
    COperationMgr table;
    const int32_t result = table.LoadFromScript(&script, isClient ? 1 : 0);
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0)
    {
        FUZZ_CHECK(!Sink().Messages().empty());
        return result;
    }

    for (const SScriptOperation& operation : operations)
    {
        FUZZ_CHECK(table.Resolve(operation.Type, operation.Value) == operation.ID);
        const SOperationNode* node = table.FindNode(operation.ID);
        FUZZ_CHECK(node != nullptr);
        FUZZ_CHECK(node->Type == operation.Type && node->Value == operation.Value);
        FUZZ_CHECK(node->Children.empty());
        FUZZ_CHECK(node->Affects.size() == operation.Affects.size());
        for (size_t i = 0; i < operation.Affects.size(); ++i)
        {
            FUZZ_CHECK(operation.Affects[i].Time >= 0); // a negative one fails the load
            FUZZ_CHECK(node->Affects[i].AffectID == operation.Affects[i].AffectID);
            FUZZ_CHECK(node->Affects[i].Time == StoredTime(operation.Affects[i].Time, isClient));
            FUZZ_CHECK(table.FindNode(node->Affects[i].AffectID) != nullptr);
        }
    }
    CIntMap<int32_t, int> marks;
    for (int32_t id : ids)
    {
        // Every ID of the script leads to a node: its own or the first
        // that took it.
        FUZZ_CHECK(table.FindNode(id) != nullptr);
        CheckAcyclic(table, id, marks);
    }
    return result;
}

void CheckSystemObject(CScriptTree& script, bool isClient, int32_t loaded,
                       const std::vector<SScriptOperation>& operations)
{
    CFakeScriptLoader loader;
    loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, &script, "fuzz.res");
    ILockoutSys* sys = nullptr;
    FUZZ_CHECK(CreateLockoutSysObject(&sys, &Sink(), &loader, nullptr, isClient ? 1 : 0) == 1);
    FUZZ_CHECK(loader.SinkAnswers.size() == 1 && loader.SinkAnswers[0] == loaded);

    for (const SScriptOperation& operation : operations)
    {
        int32_t expected = 0;
        if (loaded != 0)
        {
            for (const SAffect& affect : operation.Affects)
            {
                if (affect.AffectID == operation.ID)
                {
                    expected = StoredTime(affect.Time, isClient);
                    break;
                }
            }
        }
        FUZZ_CHECK(sys->GetSelfLockoutTime(operation.Type, operation.Value) == expected);
    }

    // A reload to an empty script replaces whatever was there.
    CScriptTree empty("empty", Root({}));
    FUZZ_CHECK(loader.LastSink()->OnScriptReloaded(0, &empty, "empty.res") == 1);
    for (const SScriptOperation& operation : operations)
        FUZZ_CHECK(sys->GetSelfLockoutTime(operation.Type, operation.Value) == 0);

    sys->Release();
    FUZZ_CHECK(loader.Unloads.size() == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeClock::Reset();
    CReader in(data, size);
    SScriptLiteral root = Root({}, NodeID(in));
    int budget = MAX_NODES;
    AddChildren(root, 0, in, budget);
    CScriptTree script("fuzz", root);

    const std::vector<SScriptOperation> operations = OperationsOf(script.GetRoot());
    std::vector<int32_t> ids;
    CollectIDs(script.GetRoot(), 0, ids);

    const int32_t server = LoadAndCheck(script, false, operations, ids);
    const int32_t client = LoadAndCheck(script, true, operations, ids);
    // The role changes only the times, never whether the script loads.
    FUZZ_CHECK(server == client);

    CheckSystemObject(script, false, server, operations);
    CheckSystemObject(script, true, client, operations);
    SetModuleIsClient(0);
    return 0;
}
