/*
 * Merges the counters of simulation runs and carries them through a message frame. Writing and
 * reading share one visitor for the plain counts, and the remaining fields follow in an order that
 * both sides repeat by hand. The frame holds no field names, so a change to one side's order or
 * types needs the same change on the other.
 */
#include "SimLife.h"

#include <string.h>

#include <algorithm>

uint64_t SSimCounters::DisagreementTotal() const
{
    uint64_t total = 0;
    for (const auto& kind : Disagreements)
        total += kind.second;
    return total;
}

// Folds another run's counters into these. Counts and elapsed time add up, while the two maxima
// keep the larger value: peaks of 40 and 25 merge to 40, not 65. A new field has to be added here
// as well as to the frame functions below.
void SSimCounters::Add(const SSimCounters& other)
{
    Actions += other.Actions;
    Performed += other.Performed;
    Refused += other.Refused;
    PerformFailed += other.PerformFailed;
    Relogs += other.Relogs;
    RelogsKept += other.RelogsKept;
    LockoutsBeforeRelog += other.LockoutsBeforeRelog;
    LockoutsKept += other.LockoutsKept;
    RelogFaults += other.RelogFaults;
    Reloads += other.Reloads;
    ReloadsFailed += other.ReloadsFailed;
    WatchedActions += other.WatchedActions;
    ListsSent += other.ListsSent;
    ListBytes += other.ListBytes;
    ListsFull += other.ListsFull;
    ListsAnswered += other.ListsAnswered;
    Comparisons += other.Comparisons;
    SaveRounds += other.SaveRounds;
    RecordsSaved += other.RecordsSaved;
    RecordsRefused += other.RecordsRefused;
    StoreErrors += other.StoreErrors;
    MaxLonger = std::max(MaxLonger, other.MaxLonger);
    MaxRoundTripMs = std::max(MaxRoundTripMs, other.MaxRoundTripMs);
    Elapsed += other.Elapsed;
    // Indexing creates a missing kind at 0, so kinds seen only in the other run are taken over
    // whole.
    for (const auto& kind : other.Disagreements)
        Disagreements[kind.first] += kind.second;
    for (const auto& kind : other.AfterFullList)
        AfterFullList[kind.first] += kind.second;
    // Texts already held come first and later ones are dropped once the limit is reached, so
    // merging many runs cannot grow the lists without bound.
    for (const std::string& text : other.Examples)
    {
        if (Examples.size() < SimLife::MAX_EXAMPLES)
            Examples.push_back(text);
    }
    for (const std::string& text : other.StoreMessages)
    {
        if (StoreMessages.size() < SimLife::MAX_EXAMPLES)
            StoreMessages.push_back(text);
    }
}

namespace SimLife
{

namespace
{

// Sends the bit pattern as a 64-bit integer, so the value arrives exactly, with no rounding
// through text. memcpy copies the bits without breaking the aliasing rules.
void PutDouble(std::vector<uint8_t>* out, double value)
{
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    PutI64(out, static_cast<int64_t>(bits));
}

double ReadDouble(CReader& in)
{
    const uint64_t bits = static_cast<uint64_t>(in.I64());
    double value = 0;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

void PutKindCounts(std::vector<uint8_t>* out, const std::map<std::string, uint64_t>& counts)
{
    FrameFields::PutU32(out, static_cast<uint32_t>(counts.size()));
    for (const auto& kind : counts)
    {
        PutText(out, kind.first);
        PutI64(out, static_cast<int64_t>(kind.second));
    }
}

void ReadKindCounts(CReader& in, std::map<std::string, uint64_t>* counts)
{
    const uint32_t kinds = in.U32();
    // The count comes from the frame, so the loop also stops at the first failed read instead of
    // running on to a count the frame cannot back.
    for (uint32_t i = 0; i < kinds && in.Ok(); ++i)
    {
        // Read into a local first: in a single assignment C++17 evaluates the right side before
        // the left, which would take the number before the text.
        std::string kind = in.Text();
        (*counts)[kind] = static_cast<uint64_t>(in.I64());
    }
}

void PutTexts(std::vector<uint8_t>* out, const std::vector<std::string>& texts)
{
    FrameFields::PutU32(out, static_cast<uint32_t>(texts.size()));
    for (const std::string& text : texts)
        PutText(out, text);
}

void ReadTexts(CReader& in, std::vector<std::string>* texts)
{
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count && in.Ok(); ++i)
        texts->push_back(in.Text());
}

// The counters in one order, for writing and reading alike.
template <typename TVisit> void VisitCounts(SSimCounters& c, TVisit visit)
{
    // This order is the frame's layout. A count missing here would arrive as its default value
    // without any error.
    uint64_t* counts[] = {&c.Actions,
                          &c.Performed,
                          &c.Refused,
                          &c.PerformFailed,
                          &c.Relogs,
                          &c.RelogsKept,
                          &c.LockoutsBeforeRelog,
                          &c.LockoutsKept,
                          &c.RelogFaults,
                          &c.Reloads,
                          &c.ReloadsFailed,
                          &c.WatchedActions,
                          &c.ListsSent,
                          &c.ListBytes,
                          &c.ListsFull,
                          &c.Comparisons,
                          &c.SaveRounds,
                          &c.RecordsSaved,
                          &c.RecordsRefused,
                          &c.StoreErrors,
                          &c.ListsAnswered};
    for (uint64_t* count : counts)
        visit(count);
}

} // namespace

void PutCounters(std::vector<uint8_t>* out, const SSimCounters& counters)
{
    // The visitor hands out non-const pointers because reading writes through them, so writing
    // works on a copy.
    SSimCounters copy = counters;
    VisitCounts(copy, [out](uint64_t* count) { PutI64(out, static_cast<int64_t>(*count)); });
    FrameFields::PutI32(out, counters.MaxLonger);
    PutDouble(out, counters.MaxRoundTripMs);
    PutDouble(out, counters.Elapsed);
    PutKindCounts(out, counters.Disagreements);
    PutKindCounts(out, counters.AfterFullList);
    PutTexts(out, counters.Examples);
    PutTexts(out, counters.StoreMessages);
}

// Fills a local and assigns it only if every read succeeded, so on false the caller's counters are
// unchanged. Bytes left after the counters are not an error, since a frame may carry more fields
// behind them.
bool ReadCounters(CReader& in, SSimCounters* counters)
{
    SSimCounters read;
    VisitCounts(read, [&in](uint64_t* count) { *count = static_cast<uint64_t>(in.I64()); });
    read.MaxLonger = in.I32();
    read.MaxRoundTripMs = ReadDouble(in);
    read.Elapsed = ReadDouble(in);
    ReadKindCounts(in, &read.Disagreements);
    ReadKindCounts(in, &read.AfterFullList);
    ReadTexts(in, &read.Examples);
    ReadTexts(in, &read.StoreMessages);
    if (!in.Ok())
        return false;
    *counters = std::move(read);
    return true;
}

} // namespace SimLife
