// The real clocks of the shipped module, built here on their own (every
// other test runs on the controllable clock): calendar time must be what the
// C runtime says, seconds since 1970, since the database record stores it
// and a record saved by one build is restored by another.
#include "Platform/Platform.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <time.h>

namespace
{

TEST(PlatformClock, CalendarTimeIsTheRuntimesSecondsSince1970)
{
    // Read between two runtime reads: equal to one of them unless a second
    // boundary fell between, so the only slack is that one second.
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t ours = Platform::CalendarTime();
    const int64_t after = static_cast<int64_t>(time(nullptr));

    EXPECT_LE(before, ours);
    EXPECT_LE(ours, after);
    // Any day since this code was written, and no 32-bit overflow of the
    // record's save time yet.
    EXPECT_GT(ours, INT64_C(1700000000));
    EXPECT_LT(ours, INT64_C(4294967296));
}

} // namespace
