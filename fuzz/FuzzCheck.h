// A fuzzer's check: a condition that must hold for every input stops the
// run at once, where the sanitizers and libFuzzer report the input.
#ifndef LOCKOUT_FUZZ_FUZZCHECK_H
#define LOCKOUT_FUZZ_FUZZCHECK_H

#define FUZZ_CHECK(condition)                                                                      \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
            __builtin_trap();                                                                      \
    } while (0)

#endif
