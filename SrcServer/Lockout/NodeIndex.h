// The operation table's node map: node ID to the node's place in the table.
//
// Open addressing with linear probing over one array of slots, each slot
// holding its key and value, so a look-up is usually settled by one cache
// line. The position of a key is known before the look-up, so a pass of
// independent look-ups (a load's million insertions and affect checks) can
// ask for the slots of the keys it meets next (Prefetch) and overlap their
// memory round trips. The slots live on large pages where the system gives
// them (CLargeArray).
#ifndef LOCKOUT_NODEINDEX_H
#define LOCKOUT_NODEINDEX_H

#include "Containers.h"

#include <stddef.h>
#include <stdint.h>

// A node as the node map holds it: its index in the table's node array and
// its place in the order of entry.
struct SNodeEntry
{
    uint32_t Node;
    uint32_t Entry;
};

class CNodeIndex
{
public:
    CNodeIndex() = default;

    // Room for `count` entries without growing.
    void Reserve(size_t count)
    {
        if (SlotsFor(count) > m_Slots.size())
            Rehash(SlotsFor(count));
    }

    void Clear()
    {
        m_Slots = CLargeArray<SSlot>(); // its memory is given back
        m_Mask = 0;
        m_Shift = NO_SLOTS_SHIFT;
        m_Size = 0;
        m_Limit = 0;
    }

    size_t Size() const { return m_Size; }

    // Enters `entry` under `id` unless the ID is taken: the first entry
    // under an ID keeps it. True when entered.
    bool Insert(int32_t id, SNodeEntry entry)
    {
        if (m_Size == m_Limit)
            Rehash(SlotsFor(m_Size + 1));
        for (uint32_t i = Home(id);; i = (i + 1) & m_Mask)
        {
            SSlot& slot = m_Slots[i];
            if (slot.Entry.Node == EMPTY)
            {
                slot.ID = id;
                slot.Entry = entry;
                ++m_Size;
                return true;
            }
            if (slot.ID == id)
                return false;
        }
    }

    // The entry under `id`, or null.
    const SNodeEntry* Find(int32_t id) const
    {
        if (m_Size == 0)
            return nullptr;
        for (uint32_t i = Home(id);; i = (i + 1) & m_Mask)
        {
            const SSlot& slot = m_Slots[i];
            if (slot.Entry.Node == EMPTY)
                return nullptr;
            if (slot.ID == id)
                return &slot.Entry;
        }
    }

    // Asks for the line where the look-up of `id` starts; changes nothing.
    // Only on an index given room (Reserve or Insert): GCC drops a hint
    // behind a test, so there is none.
    void Prefetch(int32_t id) const { __builtin_prefetch(m_Slots.data() + Home(id)); }

private:
    // A node index the table never gives: marks a free slot.
    static const uint32_t EMPTY = UINT32_MAX;

    struct SSlot
    {
        int32_t ID;
        SNodeEntry Entry;
    };

    // A power of two, at most three quarters full: a miss then ends after a
    // few slots on average, mostly within the line it started in.
    static size_t SlotsFor(size_t count)
    {
        size_t slots = 16;
        while (slots / 4 * 3 < count)
            slots *= 2;
        return slots;
    }

    // Multiplicative hashing: the top bits of the ID times 2^32 over the
    // golden ratio. Consecutive IDs, and IDs one stride apart, land evenly
    // spread instead of lining up in runs.
    uint32_t Home(int32_t id) const { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> m_Shift; }

    void Rehash(size_t slots)
    {
        CLargeArray<SSlot> old;
        old.swap(m_Slots);
        m_Slots.assign(slots, SSlot{0, SNodeEntry{EMPTY, 0}});
        m_Mask = static_cast<uint32_t>(slots - 1);
        m_Shift = 32;
        for (size_t n = slots; n > 1; n /= 2)
            --m_Shift;
        m_Size = 0;
        m_Limit = slots / 4 * 3;
        for (const SSlot& slot : old)
        {
            if (slot.Entry.Node != EMPTY)
                Insert(slot.ID, slot.Entry);
        }
    }

    CLargeArray<SSlot> m_Slots;
    uint32_t m_Mask = 0;
    // 32 less the bits of a slot's index; any valid shift while there are
    // no slots, since nothing is then looked up.
    static const uint32_t NO_SLOTS_SHIFT = 31;
    uint32_t m_Shift = NO_SLOTS_SHIFT;
    size_t m_Size = 0;
    size_t m_Limit = 0; // entries the slots take before they grow
};

#endif
