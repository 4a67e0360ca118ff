#include "LibraryChecks.h"

#include "OperationReport.h"
#include "ProgressLine.h"
#include "RelogRule.h"
#include "TimeText.h"
#include <lockout/LockoutWire.h>

#include <map>
#include <string>

namespace
{

bool IsGroup(const SConfigNode& node)
{
    return node.Level == ENodeLevel::TYPE_GROUP || node.Level == ENodeLevel::SUB_GROUP;
}

std::string Line(int32_t line)
{
    return "line " + std::to_string(line);
}

struct SGlossed
{
    const char* Kind;
    ESeverity Severity;
    std::string Gloss;
};

SGlossed GlossLibraryMessage(const CConfigModel* model, const SLoadMessage& message, bool loaded)
{
    const std::vector<int32_t>& n = message.Parsed.Numbers;
    const SConfigNode* node = message.Node;
    const ESeverity unknownSeverity = loaded ? ESeverity::WARNING : ESeverity::ERROR;
    switch (message.Parsed.Kind)
    {
    case EMessageKind::SCRIPT_LOAD_FAILED:
        return {"load-refused", ESeverity::ERROR,
                "the library refused the file and keeps the configuration it had"};
    case EMessageKind::DUPLICATE_ID:
    {
        std::string first;
        if (model != nullptr)
        {
            const SConfigNode* firstNode = model->NthWithID(n[0], 0);
            if (firstNode != nullptr && firstNode != node)
                first = " (first at " + Line(firstNode->Line) + ", " +
                        CConfigModel::Describe(*firstNode) + ")";
        }
        if (node != nullptr && IsGroup(*node))
            return {"duplicate-group-id", ESeverity::WARNING,
                    "the ID " + std::to_string(n[0]) + " of " + CConfigModel::Describe(*node) +
                        " is taken already" + first +
                        ": the library drops this group and goes on, and every lockout naming "
                        "ID " +
                        std::to_string(n[0]) +
                        " reaches the first one instead; give it an ID "
                        "of its own"};
        return {"duplicate-id", ESeverity::ERROR,
                "ID " + std::to_string(n[0]) + " is taken already" + first +
                    ": the library refuses the file; give every node an ID of its own"};
    }
    case EMessageKind::DUPLICATE_VALUE:
    {
        std::string first;
        if (model != nullptr)
        {
            const SConfigNode* firstOp = model->FirstWithPair(n[0], n[1]);
            if (firstOp != nullptr && firstOp != node)
                first = " (first at " + Line(firstOp->Line) + ", " +
                        CConfigModel::Describe(*firstOp) + ")";
        }
        return {"duplicate-pair", ESeverity::ERROR,
                "another operation has Type " + std::to_string(n[0]) + " and Value " +
                    std::to_string(n[1]) + " already" + first +
                    ": the library refuses the file; give each operation of a type a Value of "
                    "its own"};
    }
    case EMessageKind::NEGATIVE_LOCKOUT:
        return {"negative-lockout", ESeverity::ERROR,
                "operation " + std::to_string(n[0]) + " locks ID " + std::to_string(n[1]) +
                    " out for less than 0 ms: the library takes 0 and refuses the file; write a "
                    "time of 0 or more"};
    case EMessageKind::UNKNOWN_AFFECT:
        return {"unknown-affect", ESeverity::ERROR,
                "the operation with Type " + std::to_string(n[0]) + " and Value " +
                    std::to_string(n[1]) + " locks out ID " + std::to_string(n[2]) +
                    ", which no type group, sub-group or operation has: the library refuses the "
                    "file (it names only the first such entry)"};
    case EMessageKind::SUBSCRIBE_FAILED:
        return {"library-message", unknownSeverity,
                "the host refused the part's subscription to its state messages"};
    case EMessageKind::UNKNOWN:
        break;
    }
    return {"library-message", unknownSeverity, std::string()};
}

const char* LoaderKind(const std::string& text)
{
    if (text.find("cannot open") != std::string::npos ||
        text.find("cannot read") != std::string::npos)
        return "cannot-open";
    if (text.find("malformed XML") != std::string::npos ||
        text.find("more than once") != std::string::npos ||
        text.find("not a whole number") != std::string::npos ||
        text.find("nested deeper") != std::string::npos ||
        text.find("save it as UTF-8") != std::string::npos)
        return "malformed-xml";
    return "loader-refused";
}

// The loader's text without the "FILE:LINE:" it starts with (the problem
// line says where); a column stays, at the end.
std::string LoaderText(const std::string& file, const std::string& text)
{
    if (text.compare(0, file.size() + 1, file + ":") != 0)
        return text;
    size_t at = file.size() + 1;
    while (at < text.size() && text[at] == ' ')
        ++at;
    size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == at || digits >= text.size() || text[digits] != ':')
        return text.substr(at);
    at = digits + 1;
    size_t column = at;
    while (column < text.size() && text[column] >= '0' && text[column] <= '9')
        ++column;
    if (column > at && column < text.size() && text[column] == ':')
    {
        std::string rest = text.substr(column + 1);
        while (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        return rest + " (column " + text.substr(at, column - at) + ")";
    }
    std::string rest = text.substr(at);
    while (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    return rest;
}

bool LibraryRefused(const SLoadSide& load)
{
    for (const SLoadMessage& message : load.Messages)
    {
        if (message.Parsed.Kind == EMessageKind::SCRIPT_LOAD_FAILED)
            return true;
    }
    return false;
}

class CPerformChecker
{
public:
    CPerformChecker(const CLoadedConfiguration& config, CProblemList* problems)
        : m_Config(config), m_Model(*config.Model()), m_Problems(problems)
    {
    }

    void Run()
    {
        ILockoutSys* server = m_Config.ServerSys();
        ILockoutSys* client = m_Config.ClientSys();
        if (server == nullptr && client == nullptr)
            return;
        const std::vector<SProbePair>& pairs = m_Config.Pairs();
        CProgressLine progress(stderr, "probing operation", pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            progress.Update(i);
            const SConfigNode& op = *m_Model.FirstWithPair(pairs[i].Type, pairs[i].Value);
            Check(op, ReportOperation(m_Model, op, server, client));
        }
    }

private:
    void Warn(const char* kind, int32_t line, const std::string& text)
    {
        m_Problems->Add(CheckWarning(kind, m_Model.File(), line, text));
    }

    static std::string LeafText(const SReach& reach, const SConfigNode& op)
    {
        if (reach.Leaf == &op)
            return "itself";
        if (reach.Leaf != nullptr)
            return CConfigModel::Describe(*reach.Leaf);
        return "ID " + std::to_string(reach.LeafID);
    }

    std::string AffectTarget(const SConfigNode& affect, const SConfigNode& op) const
    {
        if (affect.AffectID == op.ID)
            return "itself";
        const SConfigNode* target = m_Model.Holder(affect.AffectID);
        return target != nullptr ? CConfigModel::Describe(*target)
                                 : "ID " + std::to_string(affect.AffectID);
    }

    void Check(const SConfigNode& op, const SOperationReport& report)
    {
        ILockoutSys* server = m_Config.ServerSys();
        ILockoutSys* client = m_Config.ClientSys();
        const std::string who = CConfigModel::Describe(op);
        bool locksItself = false;
        // Each affect entry once: the longest time the server kept for it.
        std::map<const SConfigNode*, int32_t> serverTimes;
        std::vector<const SConfigNode*> affectOrder;
        for (const SReachReport& reach : report.Reaches)
        {
            const SConfigNode& affect = *reach.Reach.Affect;
            if (reach.Reach.LeafID == op.ID &&
                ((reach.Client.Started && reach.Client.Duration > 0) ||
                 (client == nullptr && reach.Server.Started && reach.Server.Duration > 0)))
                locksItself = true;
            if (reach.Server.Started)
            {
                auto inserted = serverTimes.emplace(&affect, reach.Server.Duration);
                if (inserted.second)
                    affectOrder.push_back(&affect);
                else if (reach.Server.Duration > inserted.first->second)
                    inserted.first->second = reach.Server.Duration;
            }
            if (reach.Server.Started && reach.Server.Duration == 0 && reach.Client.Started &&
                reach.Client.Duration > 0)
                Warn("server-zero-lockout", affect.Line,
                     "the lockout of " + FormatMs(reach.Client.Duration) + " that " + who +
                         " puts on " + LeafText(reach.Reach, op) +
                         " is 0 on a server, which applies every lockout 200 ms shorter: only "
                         "a client enforces it; write more than 200 ms for a server to enforce "
                         "it, or allow this warning if that is intended");
            const SConfigNode* leaf = reach.Reach.Leaf;
            if (leaf != nullptr && IsGroup(*leaf))
            {
                std::string text =
                    "the affect of " + who + " on ID " + std::to_string(affect.AffectID);
                if (!reach.Reach.Through.empty())
                    text += " reaches " + CConfigModel::Describe(*leaf) + ", which";
                else
                    text += " names " + CConfigModel::Describe(*leaf) + ", which";
                text += " holds no operations: it becomes a single timer on ID " +
                        std::to_string(leaf->ID) + " that no operation waits for";
                Warn("empty-group-affect", affect.Line, text);
            }
        }
        for (const SConfigNode* affect : affectOrder)
        {
            const int32_t serverMs = serverTimes[affect];
            if (RelogKeep(serverMs) != ERelogKeep::LATE)
                continue;
            Warn("lost-on-relog", affect->Line,
                 "the lockout that " + who + " puts on " + AffectTarget(*affect, op) + ", " +
                     FormatMs(serverMs) + " on a server, does not survive a relog in its first " +
                     FormatSpan(RoundUpToSecond(RelogFreeSpan(serverMs))) +
                     ": the database record keeps a lockout only while more than 1 and less "
                     "than 31 whole minutes are left, so an entity created again from it is "
                     "free; keep lockouts at 31 min (1,860,000 ms) or less, or keep longer ones "
                     "in the game's own data");
        }
        if (report.ServerTimers > LOCKOUT_LIST_MAX_ENTRIES)
            Warn("list-overflow", op.Line,
                 "performing " + who + " starts " + std::to_string(report.ServerTimers) +
                     " timers, but the list message that tells the client its running "
                     "lockouts carries at most " +
                     std::to_string(LOCKOUT_LIST_MAX_ENTRIES) +
                     ": the client never learns of at least " +
                     std::to_string(report.ServerTimers - LOCKOUT_LIST_MAX_ENTRIES) +
                     " of them and ends them late or not at all (lockout sim counts them as "
                     "client-ends-late); lock fewer operations out at once");
        ILockoutSys* asked = client != nullptr ? client : server;
        if (asked->GetSelfLockoutTime(op.Type, op.Value) == 0 && !locksItself)
            Warn("no-self-lockout", op.Line,
                 who +
                     " does not lock itself out: no affect with a time above 0 names it or "
                     "a group holding it; add <Affect ID=\"" +
                     std::to_string(op.ID) +
                     "\" Lockout=\"...\"/> to it, or allow this warning if it may be performed "
                     "at will");
        for (const std::string& note : report.Notes)
            Warn("library-difference", op.Line, who + ": " + note);
    }

    const CLoadedConfiguration& m_Config;
    const CConfigModel& m_Model;
    CProblemList* m_Problems;
};

} // namespace

bool LoadMessageProblem(const CLoadedConfiguration& config, const char* side, const SLoadSide& load,
                        const SLoadMessage& message, SProblem* problem)
{
    problem->File = config.File();
    problem->Line = message.Line;
    problem->Source = message.Source;
    problem->Loads.assign(1, side);
    if (message.Source == "loader")
    {
        // The library's own refusal says it already.
        if (message.Text.find("refused") != std::string::npos && LibraryRefused(load))
            return false;
        problem->Kind = LoaderKind(message.Text);
        problem->Severity = ESeverity::ERROR;
        problem->Text = LoaderText(config.File(), message.Text);
        return true;
    }
    SGlossed glossed = GlossLibraryMessage(config.Model(), message, load.Loaded);
    problem->Kind = glossed.Kind;
    problem->Severity = glossed.Severity;
    problem->Text = message.Text;
    problem->Gloss = glossed.Gloss;
    return true;
}

void AddLoadProblems(const CLoadedConfiguration& config, CProblemList* problems)
{
    const std::pair<const char*, const SLoadSide*> sides[] = {{"server", &config.Server()},
                                                              {"client", &config.Client()}};
    for (const auto& side : sides)
    {
        for (const SLoadMessage& message : side.second->Messages)
        {
            SProblem problem;
            if (LoadMessageProblem(config, side.first, *side.second, message, &problem))
                problems->Add(std::move(problem));
        }
    }
}

void CheckPerforms(const CLoadedConfiguration& config, CProblemList* problems)
{
    if (config.Model() != nullptr)
        CPerformChecker(config, problems).Run();
}
