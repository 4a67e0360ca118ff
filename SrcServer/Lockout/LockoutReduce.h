// The owner's cooldown reduction, shared by the server and client parts.
//
// Property PROP_LOCKOUT_REDUCE is a percent p by which every stored duration
// is shortened. The factor 1 - p/100 is rounded to a 32-bit float before it
// is applied, which both targets (SSE2 arithmetic on each) reproduce to the
// millisecond: 10000 ms at p = 10 become 8999 ms, not 9000.
#ifndef LOCKOUT_LOCKOUTREDUCE_H
#define LOCKOUT_LOCKOUTREDUCE_H

#include <lockout/IEntity.h>
#include <lockout/LockoutWire.h>

#include <stdint.h>

// `duration` shortened by `percent`:
//  - factor = (float)(1.0 - percent / 100.0);
//  - factor below 0 (percent above 100): `duration` unchanged;
//  - otherwise `duration` * (double)factor, truncated toward zero; a product
//    beyond the signed 32-bit range (a negative percent lengthens) gives the
//    nearest bound instead of an undefined conversion.
int32_t ReduceDuration(int32_t duration, int32_t percent);

// `duration` as an owner with `GetKindInfo` and `GetIntProp` shortens it:
// unchanged without an owner or for a kind other than ENTITY_KIND_PLAYER, in
// which case the property is not read. Kind and property are read afresh at
// every call, never kept.
template <class TOwner> int32_t ReduceForOwner(TOwner* owner, int32_t duration)
{
    if (owner == nullptr)
        return duration;
    IEntityKind* kind = owner->GetKindInfo();
    if (kind == nullptr || kind->GetKind() != ENTITY_KIND_PLAYER)
        return duration;
    // No reduction, the usual answer, makes no call.
    const int32_t percent = owner->GetIntProp(PROP_LOCKOUT_REDUCE);
    return percent != 0 ? ReduceDuration(duration, percent) : duration;
}

#endif
