/*
 * Turns a loaded configuration into problems for a report, in two independent passes.
 * AddLoadProblems converts the messages of the server and client loads, choosing a kind, a
 * severity and an explanation for each. CheckPerforms needs a model and probes the operations one
 * by one: what concerns a single operation is warned about at once, while timer overflows and held
 * times are gathered on the way. The warnings that depend on the gathered data come after the last
 * probe, so that order must stay.
 */
#include "LibraryChecks.h"

#include "OperationReport.h"
#include "ProgressLine.h"
#include "RelogRule.h"
#include "TimeText.h"
#include "XmlNesting.h"
#include <lockout/LockoutWire.h>

#include <algorithm>
#include <map>
#include <set>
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

// What a library message means to the reader of the report. An empty Gloss says that there is
// nothing to add to the message's own text.
struct SGlossed
{
    const char* Kind;
    ESeverity Severity;
    std::string Gloss;
};

// The model may be null, and then the text only lacks the place of the first holder. Numbers are
// read by position, so the parser must deliver as many as the kind uses: one for a duplicate ID,
// two for a duplicate pair or a negative lockout, three for an unknown affect.
SGlossed GlossLibraryMessage(const CConfigModel* model, const SLoadMessage& message, bool loaded)
{
    const std::vector<int32_t>& n = message.Parsed.Numbers;
    const SConfigNode* node = message.Node;
    // A message of no known meaning is judged by the outcome: it counts as an error only if the
    // load failed.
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
            // If the first holder is the node the message is about, naming it would send the
            // reader back to the same line.
            if (firstNode != nullptr && firstNode != node)
                first = " (first at " + Line(firstNode->Line) + ", " +
                        CConfigModel::Describe(*firstNode) + ")";
        }
        // One message kind has two outcomes: a duplicate group is dropped and the load goes on,
        // hence a warning, while another duplicate stops the load. A message without a node is
        // taken as the second case.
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
                    " out for less than 0 ms: the library refuses the file; write a time of 0 "
                    "or more"};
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
        // Leaves the switch for the shared return below, which passes the message on without a
        // gloss.
        break;
    }
    return {"library-message", unknownSeverity, std::string()};
}

// The kind is found by searching the loader's wording, and the first match wins. If the loader
// words a message differently, it falls through to loader-refused without notice, so the phrases
// here must follow it.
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
    // For the file a.xml, "a.xml:12:5: bad tag" becomes "bad tag (column 5)", and both "a.xml:12:
    // bad tag" and "a.xml: bad tag" become "bad tag". A text without the prefix, or too short to
    // hold it, is returned whole.
    if (text.compare(0, file.size() + 1, file + ":") != 0)
        return text;
    size_t at = file.size() + 1;
    while (at < text.size() && text[at] == ' ')
        ++at;
    size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Digits are a line number only with a colon behind them: "a.xml: 3 errors" has none and keeps
    // its 3.
    if (digits == at || digits >= text.size() || text[digits] != ':')
        return text.substr(at);
    at = digits + 1;
    size_t column = at;
    while (column < text.size() && text[column] >= '0' && text[column] <= '9')
        ++column;
    // The same test applies to the column, so a message that itself begins with a number, as in
    // "a.xml:12: 5 errors", does not lose it.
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

// Searches the messages for the library's own refusal; LoadMessageProblem uses this to leave out a
// loader message that would repeat it.
bool LibraryRefused(const SLoadSide& load)
{
    for (const SLoadMessage& message : load.Messages)
    {
        if (message.Parsed.Kind == EMessageKind::SCRIPT_LOAD_FAILED)
            return true;
    }
    return false;
}

// How many operations a group stands for, and the first few by name.
struct SGroupSize
{
    // Counts each distinct operation once, while First stops at three, as many as Names prints.
    size_t Operations = 0;
    std::vector<const SConfigNode*> First;
};

class CPerformChecker
{
public:
    // Dereferences the model at once, so it must exist; CheckPerforms tests that first. The
    // configuration and the problem list are not owned and must outlive the checker.
    CPerformChecker(const CLoadedConfiguration& config, CProblemList* problems)
        : m_Config(config), m_Model(*config.Model()), m_Problems(problems)
    {
    }

    void Run()
    {
        ILockoutSys* server = m_Config.ServerSys();
        ILockoutSys* client = m_Config.ClientSys();
        // A refused file's tables cannot be asked: what they will do once
        // the errors are fixed comes from the file, and says so.
        m_Provisional = server == nullptr && client == nullptr;
        const std::vector<SProbePair>& pairs = m_Config.Pairs();
        CProgressLine progress(stderr, "probing operation", pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            progress.Update(i);
            // Each pair must belong to an operation of this model, since the result is
            // dereferenced directly. If several operations share a pair, the first one stands for
            // it.
            const SConfigNode& op = *m_Model.FirstWithPair(pairs[i].Type, pairs[i].Value);
            Check(op, m_Provisional ? ReportOperationFromFile(m_Model, op)
                                    : ReportOperation(m_Model, op, server, client));
        }
        // Both read what the Check calls above gathered, so they can only run after the loop.
        WarnOverflows();
        WarnHeldAtOnce();
    }

    const SPerformTotals& Totals() const { return m_Totals; }

private:
    // Performs whose timers overflow one list message, gathered by their
    // cause: a group too large on its own, or an operation whose lockouts
    // together are too many.
    struct SOverflow
    {
        // Null when the operation's lockouts together are the cause; WarnOverflows chooses its
        // message by this.
        const SConfigNode* Group = nullptr;
        // The latest perform noted. It is read only when Group is null, and then the entry belongs
        // to this one operation.
        const SConfigNode* Operation = nullptr;
        // Affect entries naming the group, the first of them.
        std::set<const SConfigNode*> Affects;
        std::vector<const SConfigNode*> Performs;
        // The highest count of any single perform in this entry, not a sum over them; GroupTimers
        // is the same for the timers that come from the group alone.
        size_t Timers = 0;
        size_t GroupTimers = 0;
    };

    // The longest time a server holds on one timer ID, over every perform.
    struct SHeld
    {
        // Starts at 0, so the first time above 0 replaces it together with Leaf.
        int32_t ServerMs = 0;
        const SConfigNode* Leaf = nullptr;
    };

    void Warn(const char* kind, int32_t line, const std::string& text)
    {
        SProblem problem = CheckWarning(kind, m_Model.File(), line, text);
        problem.Provisional = m_Provisional;
        m_Problems->Add(std::move(problem));
    }

    std::string AffectTarget(const SConfigNode& affect, const SConfigNode& op) const
    {
        if (affect.AffectID == op.ID)
            return "itself";
        // An ID that no node holds is still printed, as a bare number.
        const SConfigNode* target = m_Model.Holder(affect.AffectID);
        return target != nullptr ? CConfigModel::Describe(*target)
                                 : "ID " + std::to_string(affect.AffectID);
    }

    // The total is passed separately because the list may be cut short: three names with a total
    // of 1,075 print as the names followed by ", ... (1,075 in all)".
    static std::string Names(const std::vector<const SConfigNode*>& nodes, size_t total)
    {
        const size_t shown = 3;
        std::string text;
        for (size_t i = 0; i < nodes.size() && i < shown; ++i)
            text += (i > 0 ? ", " : "") + CConfigModel::ShortName(*nodes[i]);
        if (total > shown)
            text += ", ... (" + Thousands(static_cast<int64_t>(total)) + " in all)";
        return text;
    }

    // Walks down from the group with an explicit stack and keeps the result, since the same group
    // can be the target of many operations.
    SGroupSize SizeOf(const SConfigNode& group)
    {
        auto found = m_GroupSizes.find(&group);
        if (found != m_GroupSizes.end())
            return found->second;
        SGroupSize size;
        std::set<const SConfigNode*> seen;
        std::vector<const SConfigNode*> stack = {&group};
        while (!stack.empty())
        {
            const SConfigNode* node = stack.back();
            stack.pop_back();
            // A node reached by two paths counts once, and groups that lead back to each other
            // cannot keep the loop running.
            if (!seen.insert(node).second)
                continue;
            if (node->Level == ENodeLevel::OPERATION)
            {
                ++size.Operations;
                if (size.First.size() < 3)
                    size.First.push_back(node);
                continue;
            }
            // Pushed from last to first so that they pop in file order: children A, B, C go on as
            // C, B, A and come off as A, B, C. WarnOverflows compares First with the order of the
            // performs and depends on this.
            for (auto it = node->Children.end(); it != node->Children.begin();)
            {
                // Goes by the node that holds the child's ID rather than by the child itself, so a
                // child whose ID belongs to another node leads to that one. Affect entries are not
                // operations and are left out.
                const SConfigNode* child = m_Model.Holder((*--it)->ID);
                if (child != nullptr && child->Level != ENodeLevel::AFFECT)
                    stack.push_back(child);
            }
        }
        return m_GroupSizes[&group] = size;
    }

    // "sub-group 110 "Melee" (its 1,075 operations)" for a group.
    std::string TargetWithSize(const SConfigNode& affect, const SConfigNode& op)
    {
        std::string text = AffectTarget(affect, op);
        const SConfigNode* target = m_Model.Holder(affect.AffectID);
        // A group without children gets no count, as there is nothing to measure.
        if (target != nullptr && IsGroup(*target) && !target->Children.empty())
        {
            const size_t count = SizeOf(*target).Operations;
            text += " (its " + Thousands(static_cast<int64_t>(count)) + " operation" +
                    (count == 1 ? "" : "s") + ")";
        }
        return text;
    }

    // Works in two steps: the loop over the reaches condenses them to one record per affect entry,
    // and the loop over the entries then warns. An entry on a large group thus gives one warning
    // instead of one per timer.
    void Check(const SConfigNode& op, const SOperationReport& report)
    {
        ILockoutSys* server = m_Config.ServerSys();
        ILockoutSys* client = m_Config.ClientSys();
        const std::string who = CConfigModel::Describe(op);
        bool locksItself = false;
        // Each affect entry once: the longest time the server kept for it,
        // the client's time where the server keeps 0, and the timers it
        // started.
        struct SAffectTimes
        {
            int32_t ServerMs = 0;
            int32_t ZeroClientMs = 0;
            std::set<int32_t> ServerTimers;
        };
        std::map<const SConfigNode*, SAffectTimes> times;
        // The map is sorted by pointer, which can differ from run to run; this list keeps the
        // order of the report, so the warnings come out in a steady order.
        std::vector<const SConfigNode*> affectOrder;
        for (const SReachReport& reach : report.Reaches)
        {
            const SConfigNode& affect = *reach.Reach.Affect;
            // The client's time decides where there is a client, because a short lockout can be 0
            // on the server and still hold on the client. The server's time counts only without a
            // client.
            if (reach.Reach.LeafID == op.ID &&
                ((reach.Client.Started && reach.Client.Duration > 0) ||
                 (client == nullptr && reach.Server.Started && reach.Server.Duration > 0)))
                locksItself = true;
            auto inserted = times.emplace(&affect, SAffectTimes());
            if (inserted.second)
                affectOrder.push_back(&affect);
            SAffectTimes& entry = inserted.first->second;
            if (reach.Server.Started)
            {
                entry.ServerMs = std::max(entry.ServerMs, reach.Server.Duration);
                entry.ServerTimers.insert(reach.Reach.LeafID);
                if (reach.Server.Duration > 0)
                {
                    // Kept per timer ID over all operations: if one operation locks ID 7 for 5,000
                    // ms and another for 8,000 ms, 8,000 remains. An equal time changes nothing.
                    SHeld& held = m_Held[reach.Reach.LeafID];
                    if (reach.Server.Duration > held.ServerMs)
                        held = {reach.Server.Duration, reach.Reach.Leaf};
                }
            }
            // Catches a lockout that the server's shortening brings down to 0: with 150 ms on the
            // client and 0 on the server, 150 is kept for the message.
            if (reach.Server.Started && reach.Server.Duration == 0 && reach.Client.Started &&
                reach.Client.Duration > 0)
                entry.ZeroClientMs = std::max(entry.ZeroClientMs, reach.Client.Duration);
            const SConfigNode* leaf = reach.Reach.Leaf;
            // A group as the leaf means that the walk found no operation below it. Through tells
            // whether the affect names this group itself or reaches it by way of another.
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
        const SConfigNode* largest = nullptr;
        for (const SConfigNode* affect : affectOrder)
        {
            const SAffectTimes& entry = times[affect];
            if (entry.ZeroClientMs > 0)
                Warn("server-zero-lockout", affect->Line,
                     "the lockout of " + FormatMs(entry.ZeroClientMs) + " that " + who +
                         " puts on " + TargetWithSize(*affect, op) +
                         " is 0 on a server, which applies every lockout 200 ms shorter: only "
                         "a client enforces it; write more than 200 ms for a server to enforce "
                         "it, or allow this warning if that is intended");
            // Totals count affect entries, not timers: a lockout on a group of 40 operations adds
            // one.
            if (entry.ServerMs > 0)
            {
                ++m_Totals.Lockouts;
                if (RelogKeep(entry.ServerMs) == ERelogKeep::TOO_SHORT)
                    ++m_Totals.MinuteOrLess;
            }
            // The strict comparison lets the earliest entry win a tie. It stays null if the
            // operation has no reaches, which the call of NoteOverflow below allows for.
            if (largest == nullptr ||
                entry.ServerTimers.size() > times[largest].ServerTimers.size())
                largest = affect;
            if (RelogKeep(entry.ServerMs) != ERelogKeep::LATE)
                continue;
            // The free span is rounded up to a full second, so the message does not state it too
            // short.
            Warn("lost-on-relog", affect->Line,
                 "the lockout that " + who + " puts on " + AffectTarget(*affect, op) + ", " +
                     FormatMs(entry.ServerMs) +
                     " on a server, does not survive a relog in its first " +
                     FormatSpan(RoundUpToSecond(RelogFreeSpan(entry.ServerMs))) +
                     ": the database record keeps a lockout only while more than 1 and less "
                     "than 31 whole minutes are left, so an entity created again from it is "
                     "free; keep lockouts at 31 min (1,860,000 ms) or less, or keep longer ones "
                     "in the game's own data");
        }
        // A count equal to the limit still fits into one message, so only more than that is noted.
        if (report.ServerTimers > LOCKOUT_LIST_MAX_ENTRIES)
            NoteOverflow(op, report, largest,
                         largest != nullptr ? times[largest].ServerTimers.size() : 0);
        // Second source besides the reaches: the warning comes only if neither shows a self
        // lockout. Without a loaded side there is nobody to ask, and the reaches alone decide.
        ILockoutSys* asked = client != nullptr ? client : server;
        if (!locksItself && (asked == nullptr || asked->GetSelfLockoutTime(op.Type, op.Value) == 0))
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

    // A group whose timers alone overflow the list is the cause, however
    // many operations lock it out; else the operation's lockouts together.
    void NoteOverflow(const SConfigNode& op, const SOperationReport& report,
                      const SConfigNode* largest, size_t largestTimers)
    {
        // The largest entry is enough to test: if its timers do not pass the limit alone, no other
        // entry's do.
        const SConfigNode* group = largest != nullptr ? m_Model.Holder(largest->AffectID) : nullptr;
        const bool byGroup =
            group != nullptr && IsGroup(*group) && largestTimers > LOCKOUT_LIST_MAX_ENTRIES;
        // The first part of the key keeps the two causes apart, so group 110 under (0, 110) cannot
        // mix with operation 110 under (1, 110). Performs that overflow through the same group
        // share one entry and give one warning.
        SOverflow& overflow =
            m_Overflows[byGroup ? std::make_pair(0, group->ID) : std::make_pair(1, op.ID)];
        // No performs yet means that the entry is new. The stored pointer stays valid because a
        // std::map does not move its elements when others are added.
        if (overflow.Performs.empty())
            m_OverflowOrder.push_back(&overflow);
        overflow.Group = byGroup ? group : nullptr;
        overflow.Operation = &op;
        if (byGroup)
        {
            overflow.Affects.insert(largest);
            overflow.GroupTimers = std::max(overflow.GroupTimers, largestTimers);
        }
        overflow.Performs.push_back(&op);
        // The warning quotes the worst perform, so the maximum is kept here too.
        overflow.Timers = std::max(overflow.Timers, report.ServerTimers);
    }

    void WarnOverflows()
    {
        const size_t max = LOCKOUT_LIST_MAX_ENTRIES;
        for (const SOverflow* overflow : m_OverflowOrder)
        {
            // Cannot wrap below zero, since Check only notes performs with more timers than the
            // limit. If the limit were 1,000, a perform with 1,075 timers would give 75.
            const size_t over = overflow->Timers - max;
            const std::string missed = "one list message tells the client of at most " +
                                       std::to_string(max) +
                                       " running lockouts, so the client never learns of at "
                                       "least " +
                                       Thousands(static_cast<int64_t>(over)) +
                                       " of them and lets the player try what the server "
                                       "refuses (lockout sim: client-free, client-ends-late)";
            if (overflow->Group == nullptr)
            {
                const SConfigNode& op = *overflow->Operation;
                Warn("list-overflow", op.Line,
                     "performing " + CConfigModel::Describe(op) + " starts " +
                         Thousands(static_cast<int64_t>(overflow->Timers)) + " timers: " + missed +
                         "; lock " + Thousands(static_cast<int64_t>(over)) +
                         " fewer operations out in its affect entries");
                continue;
            }
            const SConfigNode& group = *overflow->Group;
            const SGroupSize size = SizeOf(group);
            const size_t performs = overflow->Performs.size();
            // The group's own operations, each locking the group out.
            const bool ownOperations =
                performs == size.Operations &&
                std::equal(size.First.begin(), size.First.end(), overflow->Performs.begin());
            // One entry names it: the problem is there; several: at the group.
            const int32_t line =
                overflow->Affects.size() == 1 ? (*overflow->Affects.begin())->Line : group.Line;
            std::string text =
                "a lockout on " + CConfigModel::Describe(group) +
                " starts a timer for each of "
                "its " +
                Thousands(static_cast<int64_t>(size.Operations)) + " operations (" +
                Names(size.First, size.Operations) + "), " +
                Thousands(static_cast<int64_t>(overflow->GroupTimers)) +
                " timers at each perform of " +
                (ownOperations   ? std::string("any of them")
                 : performs == 1 ? CConfigModel::Describe(*overflow->Performs.front())
                                 : Thousands(static_cast<int64_t>(performs)) + " operations (" +
                                       Names(overflow->Performs, performs) + ")") +
                (overflow->Timers > overflow->GroupTimers
                     ? " (" + Thousands(static_cast<int64_t>(overflow->Timers)) +
                           " with its other lockouts)"
                     : std::string()) +
                ": " + missed +
                ". The library keeps no shared timer for a group: a global cooldown is one timer "
                "per operation. Keep the groups such performs lock out to at most " +
                std::to_string(max) + " operations (this one has " +
                Thousands(static_cast<int64_t>(overflow->GroupTimers -
                                               std::min(overflow->GroupTimers, max))) +
                " too many): split it and lock out only the part that must wait, or give the "
                "operations a self lockout instead";
            Warn("list-overflow", line, text);
        }
    }

    void WarnHeldAtOnce()
    {
        const size_t max = LOCKOUT_LIST_MAX_ENTRIES;
        // Besides ending the check when everything fits, this makes sure that held[max] exists
        // further down.
        if (m_Held.size() <= max)
            return;
        std::vector<std::pair<int32_t, SHeld>> held(m_Held.begin(), m_Held.end());
        // Stable, so timers with equal times stay in the ID order of the map and the text does not
        // vary between runs.
        std::stable_sort(held.begin(), held.end(),
                         [](const auto& a, const auto& b)
                         { return a.second.ServerMs > b.second.ServerMs; });
        std::string longest;
        const size_t shown = 5;
        for (size_t i = 0; i < held.size() && i < shown; ++i)
            longest +=
                (i > 0 ? ", " : "") +
                (held[i].second.Leaf != nullptr ? CConfigModel::ShortName(*held[i].second.Leaf)
                                                : "ID " + std::to_string(held[i].first)) +
                " for " + FormatMs(held[i].second.ServerMs);
        if (held.size() > shown)
            longest += ", ...";
        // After the sort, held[max] is the shortest of the max + 1 longest times, and so the time
        // for which more than max can run together. With a limit of 2 and times of 60, 50, 40 and
        // 10 s, it is the 40 s: until then three run at once.
        Warn("too-many-lockouts", m_Model.RootLine(),
             "a player who performs these operations one after another can hold " +
                 Thousands(static_cast<int64_t>(held.size())) + " lockouts at once (more than " +
                 std::to_string(max) + " for up to " + FormatMs(held[max].second.ServerMs) +
                 " on a server), but one list message tells the client of at most " +
                 std::to_string(max) +
                 " running lockouts: the client never learns of the rest and lets the player try "
                 "what the server refuses (lockout sim: client-free); the longest: " +
                 longest + ". Keep at most " + std::to_string(max) +
                 " lockouts running at once: shorten the long ones, or allow this warning if a "
                 "player never meets so many operations");
    }

    const CLoadedConfiguration& m_Config;
    const CConfigModel& m_Model;
    CProblemList* m_Problems;
    SPerformTotals m_Totals;
    bool m_Provisional = false;
    // Keyed by timer ID; Check fills it and WarnHeldAtOnce reads it.
    std::map<int32_t, SHeld> m_Held;
    std::map<std::pair<int, int32_t>, SOverflow> m_Overflows;
    // Points into m_Overflows in the order the causes first appeared, so that the warnings follow
    // the probing order instead of the sorted keys.
    std::vector<SOverflow*> m_OverflowOrder;
    // Keyed by node address, which holds as long as the model keeps its nodes in place.
    std::map<const SConfigNode*, SGroupSize> m_GroupSizes;
};

} // namespace

// Fills *problem and returns true, or returns false if the message should not be reported. In that
// case some fields are already set, so the caller must drop the problem.
bool LoadMessageProblem(const CLoadedConfiguration& config, const char* side, const SLoadSide& load,
                        const SLoadMessage& message, SProblem* problem, const std::string& nesting)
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
        // The loader's text is only sorted by its wording and always counts as an error; the gloss
        // is left alone, unlike for library messages below.
        problem->Kind = LoaderKind(message.Text);
        problem->Severity = ESeverity::ERROR;
        problem->Text = LoaderText(config.File(), message.Text);
        // A tag mismatch is often noticed far from its cause, so the description of the nesting
        // error goes first and the loader's words follow.
        if (!nesting.empty() && message.Text.find("mismatch") != std::string::npos)
            problem->Text = "the file is not well-formed XML: " + nesting +
                            "; the loader says: " + problem->Text;
        return true;
    }
    SGlossed glossed = GlossLibraryMessage(config.Model(), message, load.Loaded);
    problem->Kind = glossed.Kind;
    problem->Severity = glossed.Severity;
    // The library's own words stay as the text, with the explanation beside them in Gloss.
    problem->Text = message.Text;
    problem->Gloss = glossed.Gloss;
    return true;
}

void AddLoadProblems(const CLoadedConfiguration& config, CProblemList* problems,
                     const std::string* fileText)
{
    // Worked out once for both sides, and only if the file gave no model and the caller passed its
    // text. Otherwise it stays empty, and the loader's message goes out without it.
    const std::string nesting = fileText != nullptr && config.Model() == nullptr
                                    ? DescribeNestingError(FindNestingError(*fileText))
                                    : std::string();
    const std::pair<const char*, const SLoadSide*> sides[] = {{"server", &config.Server()},
                                                              {"client", &config.Client()}};
    // The server comes first, so its messages are added before the client's.
    for (const auto& side : sides)
    {
        for (const SLoadMessage& message : side.second->Messages)
        {
            SProblem problem;
            if (LoadMessageProblem(config, side.first, *side.second, message, &problem, nesting))
                problems->Add(std::move(problem));
        }
    }
}

void CheckPerforms(const CLoadedConfiguration& config, CProblemList* problems,
                   SPerformTotals* totals)
{
    // Without a model there is nothing to probe, and *totals stays as the caller left it.
    if (config.Model() == nullptr)
        return;
    CPerformChecker checker(config, problems);
    checker.Run();
    if (totals != nullptr)
        *totals = checker.Totals();
}
