// A part's timers, held in the part object itself.
//
// Up to INLINE_CAPACITY timers lie in an array of slots inside the part. A
// timer goes to its home slot, chosen by a hash of its ID, when that slot is
// free, else to the free slot nearest to it, which mostly shares the home
// slot's cache line. A row of one-byte tags (another part of the same hash,
// never 0; 0 marks a free slot) sits in the part's first line, beside its
// vtable pointer. A look-up first compares the home slot's tag and record,
// whose addresses follow from the ID alone, so a part out of cache sends for
// its first line and the record's line at once; only a timer away from home
// is found through two SSE2 compares of the whole row of tags. Timers past
// the inline capacity go to a table of their own, made when first needed: a
// part keeps every run-out timer until a check meets it, so a part may hold
// far more timers than it has running, and the table keeps those cheap.
// Beside the tags lies a summary of the table's IDs, two bits of a 64-bit
// mask for each: a look-up the array does not answer reads the table only
// when both of its ID's bits are set, so a part past its inline capacity
// answers most IDs it does not hold from its first line alone.
//
// Every ID is held at most once, in the array or in the table. Records never
// move in the array: a removal only clears the slot's tag. The table moves
// its records when it grows.
#ifndef LOCKOUT_LOCKOUTMGRTIMERS_H
#define LOCKOUT_LOCKOUTMGRTIMERS_H

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>

// One timer of a part. StartTick LOCKOUT_TICK_NOT_STARTED marks a timer that
// holds a duration for a later start and locks nothing out.
struct SLockoutTimer
{
    int32_t ID;
    int32_t Duration; // ms, as AdjustDuration returned it
    uint32_t StartTick;
};

// The timers past the inline capacity: a set of the records themselves,
// looked up by ID, so a slot holds 12 bytes where a map from the ID would
// hold it twice in 16.
struct STimerByID
{
    typedef void is_transparent;
    size_t operator()(const SLockoutTimer& timer) const { return boost::hash<int32_t>()(timer.ID); }
    size_t operator()(int32_t id) const { return boost::hash<int32_t>()(id); }
    bool operator()(const SLockoutTimer& a, const SLockoutTimer& b) const { return a.ID == b.ID; }
    bool operator()(int32_t id, const SLockoutTimer& timer) const { return id == timer.ID; }
    bool operator()(const SLockoutTimer& timer, int32_t id) const { return timer.ID == id; }
};
typedef boost::unordered_flat_set<SLockoutTimer, STimerByID, STimerByID> CTimerSet;

class CTimerStore
{
public:
    // 32 tags fill two SSE2 registers, and 32 slots cover the 20 to 30
    // timers a busy part holds.
    static constexpr uint32_t INLINE_CAPACITY = 32;
    // SlotOf's answer for a timer held in the table past the array.
    static constexpr int32_t NOT_INLINE = -1;

    CTimerStore() : m_Summary{0, 0}, m_Count(0)
    {
        for (uint8_t& tag : m_Tags)
            tag = FREE_TAG;
    }
    CTimerStore(const CTimerStore&) = delete;
    CTimerStore& operator=(const CTimerStore&) = delete;

    // Asks for every line of the store while the caller still resolves its
    // pair, for a caller that will touch many records.
    // The store starts past the part's first pointers, off a line boundary,
    // so its lines are counted from its own first byte to its last.
    void Prefetch() const
    {
        const char* first = reinterpret_cast<const char*>(this);
        // Unrolled: a handful of hints, not a loop around each. The pragma
        // as an operator and left as written: the formatter loses its place
        // in the class after a pragma line.
        // clang-format off
        _Pragma("GCC unroll 16")
        for (size_t offset = 0; offset < sizeof(*this); offset += 64)
            _mm_prefetch(first + offset, _MM_HINT_T0);
        // clang-format on
        _mm_prefetch(first + sizeof(*this) - 1, _MM_HINT_T0);
    }

    // The timer held for `id`, or null.
    //
    // How long the pointer from a look-up or Put stays good: a record in the
    // array (SlotOf answers a slot) stays where it is until its own timer
    // is erased, whatever else is put or erased meanwhile; a record in the
    // table past the array stays until a Put adds a timer there (the table
    // may grow and move every record) or its own timer is erased.
    SLockoutTimer* Find(int32_t id)
    {
        SLockoutTimer* timer = FindInline(id);
        return timer != nullptr || !HasSpill() ? timer : FindSpilled(id);
    }

    // Find within the array alone: null when the array does not hold `id`,
    // and then, if HasSpill, the table may. For a caller whose answer for
    // the table is a call of its own (a tail call), so that its look-up in
    // the array makes no call and needs no stack frame.
    SLockoutTimer* FindInline(int32_t id)
    {
        const uint32_t hash = Hash(id);
        const uint8_t tag = Tag(hash);
        const uint32_t home = Home(hash);
        // The tag first: a timer not held (the usual free check) mostly
        // stops at it without reading the record's line at all.
        if (m_Tags[home] == tag && m_Inline[home].ID == id)
            return &m_Inline[home];
        return FindAmongInline(TagMatches(tag) & ~(1u << home), id);
    }

    bool HasSpill() const { return m_Spill != nullptr; }

    // The timer of `id` in the table past the array, or null: the table is
    // read only when the summary admits `id`. Out of line, so the look-ups
    // inlined at every caller stay the array's; the table's own look-up is
    // a call of its own, so an ID the summary turns away costs this small
    // frame only (on the 32-bit target the table's realigns its stack).
    __attribute__((noinline)) SLockoutTimer* FindSpilled(int32_t id)
    {
        return SummaryAdmits(id) ? FindInTable(id) : nullptr;
    }

    // The table's own look-up, for a caller that has asked SummaryAdmits
    // already; HasSpill must be true. Out of line, so the look-ups inlined
    // at every caller stay the array's.
    __attribute__((noinline)) SLockoutTimer* FindInTable(int32_t id)
    {
        auto it = m_Spill->find(id);
        // The set hands out its elements as const for the sake of the key;
        // the ID is never changed through this pointer.
        return it != m_Spill->end() ? const_cast<SLockoutTimer*>(&*it) : nullptr;
    }

    // False when the table past the array cannot hold `id` (a bit of its
    // SummaryBits is clear); true when it may. Word by word, as the 32-bit
    // target shifts no 64-bit value in one instruction.
    bool SummaryAdmits(int32_t id) const
    {
        const uint32_t hash = SummaryHash(id);
        const uint32_t first = FirstSummaryBit(hash);
        const uint32_t second = SecondSummaryBit(hash);
        return ((m_Summary[first >> 5] >> (first & 31)) &
                (m_Summary[second >> 5] >> (second & 31)) & 1u) != 0;
    }

    // The summary's two bits for `id` as one mask (one bit when they
    // coincide).
    static uint64_t SummaryBits(int32_t id)
    {
        const uint32_t hash = SummaryHash(id);
        return (static_cast<uint64_t>(1) << FirstSummaryBit(hash)) |
               (static_cast<uint64_t>(1) << SecondSummaryBit(hash));
    }

    // The row of tags as a batch of look-ups holds it, in two registers:
    // good until a timer is put into or erased from the store.
    struct STagRow
    {
        __m128i Low;
        __m128i High;
    };
    STagRow TagRow() const
    {
        return STagRow{_mm_loadu_si128(reinterpret_cast<const __m128i*>(m_Tags)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_Tags + 16))};
    }

    // Find for a caller that asked for the whole store (Prefetch) and looks
    // up many IDs at once, over a row of tags still good, with each ID's
    // TagOf taken beforehand: every slot is read through the tags, with no
    // jump on the home slot to mispredict for each timer away from home.
    SLockoutTimer* FindByTag(const STagRow& row, uint8_t tag, int32_t id)
    {
        return FindAmong(RowMatches(row, tag), id);
    }

    // The tag a timer of `id` carries: never FREE_TAG. Fixed for good, so a
    // caller may keep it beside the ID.
    static uint8_t TagOf(int32_t id) { return Tag(Hash(id)); }

    // Stores `timer` over the one held for its ID, or adds it. No memory for
    // the table: std::bad_alloc, with nothing changed.
    SLockoutTimer* Put(const SLockoutTimer& timer)
    {
        SLockoutTimer* held = Find(timer.ID);
        if (held != nullptr)
        {
            *held = timer;
            return held;
        }
        if (m_Count < INLINE_CAPACITY)
        {
            const uint32_t hash = Hash(timer.ID);
            const uint32_t slot = FreeSlotNear(Home(hash));
            m_Tags[slot] = Tag(hash);
            m_Inline[slot] = timer;
            ++m_Count;
            return &m_Inline[slot];
        }
        return PutSpilled(timer);
    }

    // `timer` must come from a look-up or Put.
    void Erase(SLockoutTimer* timer)
    {
        const int32_t slot = SlotOf(timer);
        if (slot != NOT_INLINE)
        {
            m_Tags[slot] = FREE_TAG;
            --m_Count;
            return;
        }
        EraseSpilled(timer->ID);
    }

    size_t Size() const { return m_Count + (m_Spill ? m_Spill->size() : 0); }

    // The slot of the array that holds `timer` (from Find or Put), or
    // NOT_INLINE for a timer in the table past it.
    int32_t SlotOf(const SLockoutTimer* timer) const
    {
        if (timer >= m_Inline && timer < m_Inline + INLINE_CAPACITY)
            return static_cast<int32_t>(timer - m_Inline);
        return NOT_INLINE;
    }

    // The slot a timer of `id` takes when it is free.
    static uint32_t HomeSlot(int32_t id) { return Home(Hash(id)); }

    // `visit`(const SLockoutTimer&) for each timer, the array's in slot
    // order, then the table's, until it answers false.
    template <class FVisit> void ForEach(FVisit visit) const
    {
        for (uint32_t held = HeldSlots(); held != 0; held &= held - 1)
        {
            if (!visit(m_Inline[__builtin_ctz(held)]))
                return;
        }
        if (!m_Spill)
            return;
        for (const SLockoutTimer& timer : *m_Spill)
        {
            if (!visit(timer))
                return;
        }
    }

private:
    static constexpr uint8_t FREE_TAG = 0;

    // Fibonacci hashing: node IDs of one group are consecutive numbers, and
    // the product's top bits spread them over every tag and slot.
    static uint32_t Hash(int32_t id) { return static_cast<uint32_t>(id) * 0x9E3779B1u; }

    // The summary's bits come from a product of their own: a timer spills
    // wherever its tag and home slot lie, so bits taken from the same hash
    // would follow them and be set alike for the IDs of a full array's
    // neighbourhoods. Each bit is one of 64, from six bits of the product.
    static uint32_t SummaryHash(int32_t id) { return static_cast<uint32_t>(id) * 0x2545F491u; }
    static uint32_t FirstSummaryBit(uint32_t hash) { return hash >> 26; }
    static uint32_t SecondSummaryBit(uint32_t hash) { return (hash >> 20) & 63; }

    void AddToSummary(int32_t id)
    {
        const uint64_t bits = SummaryBits(id);
        m_Summary[0] |= static_cast<uint32_t>(bits);
        m_Summary[1] |= static_cast<uint32_t>(bits >> 32);
    }

    // The top byte, with 0 (a free slot's tag) folded onto 1.
    static uint8_t Tag(uint32_t hash)
    {
        const uint32_t top = hash >> 24;
        return static_cast<uint8_t>(top + (top == 0));
    }
    // The five bits below the tag's, so IDs of one tag spread over the slots.
    static uint32_t Home(uint32_t hash) { return (hash >> 19) & (INLINE_CAPACITY - 1); }

    // Bit i set where tag i equals `tag`.
    uint32_t TagMatches(uint8_t tag) const { return RowMatches(TagRow(), tag); }
    static uint32_t RowMatches(const STagRow& row, uint8_t tag)
    {
        // The byte spread by a multiply: SSE2 has no byte shuffle.
        const __m128i wanted = _mm_set1_epi32(static_cast<int>(tag * 0x01010101u));
        const uint32_t lowBits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(row.Low, wanted)));
        const uint32_t highBits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(row.High, wanted)));
        return lowBits | (highBits << 16);
    }

    // The timer of `id` among the slots of `candidates`, else in the table.
    SLockoutTimer* FindAmong(uint32_t candidates, int32_t id)
    {
        SLockoutTimer* timer = FindAmongInline(candidates, id);
        return timer != nullptr || !HasSpill() ? timer : FindSpilled(id);
    }

    // The timer of `id` among the slots of `candidates`, or null.
    SLockoutTimer* FindAmongInline(uint32_t candidates, int32_t id)
    {
        while (candidates != 0)
        {
            // Unsigned, so a 64-bit build indexes without a sign extension.
            SLockoutTimer& timer = m_Inline[static_cast<uint32_t>(__builtin_ctz(candidates))];
            if (timer.ID == id)
                return &timer;
            candidates &= candidates - 1;
        }
        return nullptr;
    }

    uint32_t HeldSlots() const { return ~TagMatches(FREE_TAG); }

    // The free slot nearest to `home` (itself when free), the later one on a
    // tie; at least one slot must be free. Neighbouring records share a
    // cache line, so a timer away from home mostly still lies in the line a
    // look-up reads first.
    uint32_t FreeSlotNear(uint32_t home) const
    {
        const uint32_t free = TagMatches(FREE_TAG);
        const uint32_t above = free >> home;
        const uint32_t below = free << (INLINE_CAPACITY - 1 - home);
        const uint32_t up = above != 0 ? static_cast<uint32_t>(__builtin_ctz(above)) : 32;
        const uint32_t down = below != 0 ? static_cast<uint32_t>(__builtin_clz(below)) : 32;
        return up <= down ? home + up : home - down;
    }

    SLockoutTimer* PutSpilled(const SLockoutTimer& timer)
    {
        if (!m_Spill)
            m_Spill.reset(new CTimerSet());
        SLockoutTimer* held = const_cast<SLockoutTimer*>(&*m_Spill->insert(timer).first);
        // Set once the insert has stood: a failed one leaves the summary as
        // it was, and a summary may only ever cover more than the table.
        AddToSummary(timer.ID);
        return held;
    }

    void EraseSpilled(int32_t id)
    {
        m_Spill->erase(id);
        // An empty table is freed, so a part that once held many timers
        // returns to its inline size.
        if (m_Spill->empty())
        {
            m_Spill.reset();
            m_Summary[0] = m_Summary[1] = 0;
            return;
        }
        // The erased ID's bits may be another's too: the summary is made
        // anew from what is left, once the table is small enough for it to
        // tell anything (past that most of its bits are set whatever is
        // erased, and a rebuild on every erase would make emptying a large
        // table quadratic).
        if (m_Spill->size() <= SUMMARY_REBUILD_LIMIT)
            RebuildSummary();
    }

    void RebuildSummary()
    {
        m_Summary[0] = m_Summary[1] = 0;
        for (const SLockoutTimer& timer : *m_Spill)
            AddToSummary(timer.ID);
    }

    // The table's size at most for which an erase rebuilds the summary: as
    // many IDs as the mask has bits.
    static constexpr size_t SUMMARY_REBUILD_LIMIT = 64;

    // Read unaligned: the store starts on a line (the part is aligned) but
    // its tags follow the part's vtable and system pointers. The tags, the
    // summary and the table's pointer lie in the part's first line on
    // either target; the count, which no look-up reads, lies past the
    // array.
    uint8_t m_Tags[INLINE_CAPACITY];
    // Bits 0 to 31, then 32 to 63: both of SummaryBits set for every ID the
    // table holds, and maybe more (an erase keeps its ID's bits while the
    // table is large); none while the table holds nothing.
    uint32_t m_Summary[2];
    std::unique_ptr<CTimerSet> m_Spill;
    // A free slot's record is stale: only its tag tells it is free.
    SLockoutTimer m_Inline[INLINE_CAPACITY];
    // Timers in the array: Put spills only when every slot is taken.
    uint32_t m_Count;
};

#endif
