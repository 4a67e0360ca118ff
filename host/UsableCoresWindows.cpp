/*
 * Counts the set bits of the process's affinity mask, or asks the standard library when no mask is
 * had.
 */
#include "UsableCores.h"

#include <windows.h>

#include <thread>

size_t UsableCores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    {
        size_t count = 0;
        // Each round clears the lowest set bit: 1100, 1000, 0 counts two.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
