#pragma once

#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: say which, then abort so libFuzzer keeps the input.
#define CHECK(condition)                                                                          \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
