#pragma once

#include <sys/resource.h>

// The CPU time this process has used so far, user and system, in seconds: the benchmarks take it
// before and after a phase and share it by the phase's wall time.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
