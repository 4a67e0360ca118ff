// A part's timers, held in the part object itself.
//
// Up to INLINE_CAPACITY timers lie in an array inside the part, found
// through a row of one-byte tags (a hash of each ID) that two SSE2 compares
// scan at once; the records themselves stand beside the tags, so the look-
// up of a timer reads the line of the tags and, on a match, one line of
// records, with no pointer to follow in between. Timers past the inline
// capacity go to a table of their own, made when first needed: a part keeps
// every run-out timer until a check meets it, so a part may hold far more
// timers than it has running, and the table keeps those cheap.
//
// Every ID is held at most once, in the array or in the table. A removal
// from the array moves its last record into the hole, and the table moves
// its records when it grows: a pointer from Find stays good only until the
// next Put or Erase.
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
    // 32 tags fill two SSE2 registers, and 32 records cover the 20 to 30
    // timers a busy part holds.
    static const uint32_t INLINE_CAPACITY = 32;

    CTimerStore() : m_Count(0) {}
    CTimerStore(const CTimerStore&) = delete;
    CTimerStore& operator=(const CTimerStore&) = delete;

    // Asks for every line of the store while the caller still resolves its
    // pair, for a caller that will touch many records.
    // The store starts past the part's first pointers, off a line boundary,
    // so its lines are counted from its own first byte to its last.
    void Prefetch() const
    {
        const char* first = reinterpret_cast<const char*>(this);
        for (size_t offset = 0; offset < sizeof(*this); offset += 64)
            _mm_prefetch(first + offset, _MM_HINT_T0);
        _mm_prefetch(first + sizeof(*this) - 1, _MM_HINT_T0);
    }

    SLockoutTimer* Find(int32_t id)
    {
        uint32_t candidates = TagMatches(Tag(id)) & LiveMask();
        while (candidates != 0)
        {
            SLockoutTimer& timer = m_Inline[__builtin_ctz(candidates)];
            if (timer.ID == id)
                return &timer;
            candidates &= candidates - 1;
        }
        return m_Spill ? FindSpilled(id) : nullptr;
    }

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
            m_Tags[m_Count] = Tag(timer.ID);
            m_Inline[m_Count] = timer;
            return &m_Inline[m_Count++];
        }
        return PutSpilled(timer);
    }

    // `timer` must come from Find.
    void Erase(SLockoutTimer* timer)
    {
        if (timer >= m_Inline && timer < m_Inline + m_Count)
        {
            const uint32_t last = --m_Count;
            const uint32_t at = static_cast<uint32_t>(timer - m_Inline);
            m_Inline[at] = m_Inline[last];
            m_Tags[at] = m_Tags[last];
            return;
        }
        EraseSpilled(timer->ID);
    }

    size_t Size() const { return m_Count + (m_Spill ? m_Spill->size() : 0); }

    // `visit`(const SLockoutTimer&) for each timer, the array's in its order,
    // then the table's, until it answers false.
    template <class FVisit> void ForEach(FVisit visit) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (!visit(m_Inline[i]))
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
    // A Fibonacci hash's top byte: node IDs of one group are consecutive
    // numbers, and these spread them over every tag value.
    static uint8_t Tag(int32_t id)
    {
        return static_cast<uint8_t>((static_cast<uint32_t>(id) * 0x9E3779B1u) >> 24);
    }

    uint32_t LiveMask() const { return m_Count < 32 ? (1u << m_Count) - 1 : 0xFFFFFFFFu; }

    // Bit i set where tag i equals `tag`; tags past the count are stale.
    uint32_t TagMatches(uint8_t tag) const
    {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(tag));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_Tags));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_Tags + 16));
        const uint32_t lowBits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, wanted)));
        const uint32_t highBits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, wanted)));
        return lowBits | (highBits << 16);
    }

    SLockoutTimer* FindSpilled(int32_t id)
    {
        auto it = m_Spill->find(id);
        // The set hands out its elements as const for the sake of the key;
        // the ID is never changed through this pointer.
        return it != m_Spill->end() ? const_cast<SLockoutTimer*>(&*it) : nullptr;
    }

    SLockoutTimer* PutSpilled(const SLockoutTimer& timer)
    {
        if (!m_Spill)
            m_Spill.reset(new CTimerSet());
        return const_cast<SLockoutTimer*>(&*m_Spill->insert(timer).first);
    }

    void EraseSpilled(int32_t id)
    {
        m_Spill->erase(id);
        // An empty table is freed, so a part that once held many timers
        // returns to its inline size.
        if (m_Spill->empty())
            m_Spill.reset();
    }

    // Read unaligned: the store starts on a line (the part is aligned) but
    // its tags follow the part's vtable and system pointers.
    uint8_t m_Tags[INLINE_CAPACITY];
    uint32_t m_Count;
    std::unique_ptr<CTimerSet> m_Spill;
    SLockoutTimer m_Inline[INLINE_CAPACITY];
};

#endif
