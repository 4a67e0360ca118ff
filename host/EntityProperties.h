// What the reference host's entities of both sides hold besides their
// subscriptions: a kind and integer properties.
#ifndef LOCKOUT_HOST_ENTITYPROPERTIES_H
#define LOCKOUT_HOST_ENTITYPROPERTIES_H

#include <lockout/IEntity.h>

#include <stdint.h>

#include <map>

class CEntityKind final : public IEntityKind
{
public:
    explicit CEntityKind(int32_t kind) : m_Kind(kind) {}

    int32_t LOCKOUT_THISCALL GetKind() override { return m_Kind; }
    void SetKind(int32_t kind) { m_Kind = kind; }

private:
    int32_t m_Kind;
};

// Integer properties by index. Every read is counted.
class CIntProperties
{
public:
    // 0 for a property never set.
    int32_t Get(int32_t index)
    {
        ++m_Reads;
        auto it = m_Values.find(index);
        return it != m_Values.end() ? it->second : 0;
    }

    // Stores the value and hands back the previous one (0 when none was set)
    // through `previous`. False, and nothing changed, when the value cannot
    // be stored; no exception gets out.
    bool Set(int32_t index, int32_t value, int32_t* previous)
    {
        try
        {
            int32_t& slot = m_Values[index];
            *previous = slot;
            slot = value;
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    uint32_t Reads() const { return m_Reads; }

private:
    std::map<int32_t, int32_t> m_Values;
    uint32_t m_Reads = 0;
};

#endif
