// The operations of a table by their pair (Type, Value): an open-addressing
// array of slots that hold the pair, the operation's node ID and an entry
// number of the caller's, built once when the table loads and only read
// after.
//
// The array is a power of two of slots, at least twice the pairs, probed
// linearly from a home slot picked by two 32-bit multiplies of the pair, as
// cheap on a 32-bit target as on a 64-bit one. A look-up stops at the first
// slot whose pair matches or that is empty, and answers that slot: every
// empty slot carries the ID given to Reset and entry number 0, so a caller
// reads the answer for a missing pair from the slot as it reads any other,
// with no test of its own. A look-up of a held pair usually reads one slot,
// and so does one of a missing pair.
//
// An empty slot's own pair (0, 0) may match the one looked up; the answer
// is right all the same: a held pair lies after its home with no empty slot
// in between, so a look-up that meets an empty slot has no match beyond
// it.
//
// Inserting may move every slot (when the pairs outgrow the array): no
// reference into the table is kept across an Insert or a Reset. A table of
// at most two pairs lies in the object itself, so an empty table, and
// emptying one, allocate nothing; a larger one lies on large pages where
// the system gives them (CLargeArray), as a table of a million pairs fills
// 32 MB at random.
//
// The home slot of a pair is known before it is inserted, so a pass of
// insertions can ask for the slots of the pairs it meets next (Prefetch)
// and overlap their memory round trips.
#ifndef LOCKOUT_PAIRTABLE_H
#define LOCKOUT_PAIRTABLE_H

#include "Containers.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct SPairSlot
{
    int32_t Type;
    int32_t Value;
    int32_t ID;
    uint32_t Entry; // the caller's entry number; 0 in an empty slot
};

class CPairTable
{
public:
    // An empty table: every look-up answers the ID -1 and entry 0.
    CPairTable() { Reset(0, -1); }
    CPairTable(const CPairTable&) = delete;
    CPairTable& operator=(const CPairTable&) = delete;

    // Empties the table and sizes it for `pairs` pairs, so inserting that
    // many moves nothing; an empty slot answers `absentID`. Allocates
    // nothing for two pairs or fewer; no memory else: std::bad_alloc, with
    // nothing changed.
    void Reset(size_t pairs, int32_t absentID)
    {
        Allocate(SlotsFor(pairs), absentID);
        m_AbsentID = absentID;
        m_Count = 0;
    }

    // Enters the pair with `id` and `entry` (not 0) and answers true, or
    // answers false and changes nothing when the pair is held already. No
    // memory to grow: std::bad_alloc, with nothing changed.
    bool Insert(int32_t type, int32_t value, int32_t id, uint32_t entry)
    {
        // At most half the slots held: SlotsFor(m_Count + 1) in one test.
        if (2 * (m_Count + 1) > SlotCount())
            Grow();
        SPairSlot* slot = Probe(type, value);
        if (slot->Entry != 0)
            return false;
        *slot = SPairSlot{type, value, id, entry};
        ++m_Count;
        return true;
    }

    // The slot that holds the pair, or the empty slot that answers for a
    // missing one (the ID given to Reset, entry 0).
    //
    // The probe steps through byte offsets into the slots rather than slot
    // numbers: the offset is the one value a step needs, where a number
    // would be kept beside its offset (a register more, which the 32-bit
    // target must save and restore on every look-up).
    const SPairSlot& Find(int32_t type, int32_t value) const
    {
        const uint64_t wanted = Key(type, value);
        const char* slots = reinterpret_cast<const char*>(m_Slots);
        for (uint32_t at = Home(type, value, m_Shift) * static_cast<uint32_t>(sizeof(SPairSlot));;
             at = (at + static_cast<uint32_t>(sizeof(SPairSlot))) & m_OffsetMask)
        {
            const SPairSlot& slot = *reinterpret_cast<const SPairSlot*>(slots + at);
            if (Key(slot) == wanted || slot.Entry == 0)
                return slot;
        }
    }

    // Asks for the line of the home slot of (type, value), for writing;
    // changes nothing. Only until the next Insert that grows the table.
    void Prefetch(int32_t type, int32_t value) const
    {
        __builtin_prefetch(m_Slots + Home(type, value, m_Shift), 1);
    }

    size_t Size() const { return m_Count; }
    size_t SlotCount() const { return static_cast<size_t>(m_Mask) + 1; }
    // Slot `i` (below SlotCount) as it stands, held or empty.
    const SPairSlot& Slot(size_t i) const { return m_Slots[i]; }

    // The home slot of a pair in a table of 2^(32 - shift) slots. The type
    // is spread over every bit before it meets the value, then the second
    // multiply spreads their mix into the top bits, which pick the slot.
    static uint32_t Home(int32_t type, int32_t value, uint32_t shift)
    {
        const uint32_t mixed =
            (static_cast<uint32_t>(type) * TYPE_FACTOR) ^ static_cast<uint32_t>(value);
        return (mixed * MIX_FACTOR) >> shift;
    }
    uint32_t Shift() const { return m_Shift; }

private:
    static const uint32_t TYPE_FACTOR = 0x9E3779B1u;
    static const uint32_t MIX_FACTOR = 0x85EBCA6Bu;
    // Four slots at least, so the smallest tables lie in the object.
    static const size_t MIN_SLOTS = 4;

    // The pair as the slot lays it out, read as one word.
    static uint64_t Key(int32_t type, int32_t value)
    {
        const int32_t pair[2] = {type, value};
        uint64_t key;
        memcpy(&key, pair, sizeof(key));
        return key;
    }
    static uint64_t Key(const SPairSlot& slot)
    {
        uint64_t key;
        memcpy(&key, &slot.Type, sizeof(key));
        return key;
    }

    static size_t SlotsFor(size_t pairs)
    {
        size_t slots = MIN_SLOTS;
        while (slots < 2 * pairs)
            slots *= 2;
        return slots;
    }

    // Lays out `slots` empty slots that answer `absentID`, in the object
    // when they fit; nothing changes when the memory cannot be had.
    void Allocate(size_t slots, int32_t absentID)
    {
        const SPairSlot empty = {0, 0, absentID, 0};
        CLargeArray<SPairSlot> fresh;
        if (slots > MIN_SLOTS)
            fresh.assign(slots, empty);
        else
            for (size_t i = 0; i < slots; ++i)
                m_Inline[i] = empty;
        uint32_t bits = 0;
        while ((static_cast<size_t>(1) << bits) < slots)
            ++bits;
        m_Heap.swap(fresh); // the old array, if any, is freed with `fresh`
        m_Slots = slots > MIN_SLOTS ? m_Heap.data() : m_Inline;
        m_Shift = 32 - bits;
        m_Mask = static_cast<uint32_t>(slots - 1);
        m_OffsetMask = m_Mask * static_cast<uint32_t>(sizeof(SPairSlot));
    }

    void Grow()
    {
        // Held apart while the slots are laid anew: the inline ones may be
        // the old and the new array at once.
        CLargeArray<SPairSlot> held;
        held.reserve(m_Count);
        for (size_t i = 0; i < SlotCount(); ++i)
        {
            if (m_Slots[i].Entry != 0)
                held.push_back(m_Slots[i]);
        }
        Allocate(2 * SlotCount(), m_AbsentID);
        for (const SPairSlot& slot : held)
            *Probe(slot.Type, slot.Value) = slot;
    }

    // The slot that holds the pair, or the empty slot where it would go.
    SPairSlot* Probe(int32_t type, int32_t value)
    {
        for (uint32_t i = Home(type, value, m_Shift);; i = (i + 1) & m_Mask)
        {
            SPairSlot& slot = m_Slots[i];
            if (slot.Entry == 0 || (slot.Type == type && slot.Value == value))
                return &slot;
        }
    }

    SPairSlot* m_Slots = m_Inline;
    uint32_t m_Mask = 0;
    // m_Mask in bytes, for Find's offsets.
    uint32_t m_OffsetMask = 0;
    uint32_t m_Shift = 0;
    size_t m_Count = 0;
    int32_t m_AbsentID = -1;
    CLargeArray<SPairSlot> m_Heap;
    SPairSlot m_Inline[MIN_SLOTS];
};

#endif
