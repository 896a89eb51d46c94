/*
 * Gives readings in whole microseconds to subtract in pairs; outside Windows both must come from
 * the same thread, whose CPU time they count.
 */
#include "FrameClock.h"

#if defined(_WIN32)
#include <chrono>

int64_t frameClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
#else
#include <time.h>

int64_t frameClockUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}
#endif
