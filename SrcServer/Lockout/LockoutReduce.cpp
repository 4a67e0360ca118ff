#include "LockoutReduce.h"

#include <stdint.h>

int32_t ReduceDuration(int32_t duration, int32_t percent)
{
    // No reduction: the factor below is exactly 1 and the product the
    // duration itself, so the common case skips the division.
    if (percent == 0)
        return duration;
    // The float rounding of the factor is part of the result: clients and
    // servers must agree on every stored duration to the millisecond.
    const float factor = static_cast<float>(1.0 - static_cast<double>(percent) / 100.0);
    if (!(factor >= 0.0f))
        return duration;
    const double product = static_cast<double>(duration) * static_cast<double>(factor);
    // Converting an out-of-range double to an integer is undefined; a large
    // negative percent with a long duration reaches that range.
    if (product >= 2147483647.0)
        return INT32_MAX;
    if (product <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(product);
}
