#pragma once

#include <cstdint>

// What a frame costs the interface thread, in microseconds: the thread's own CPU time where the
// system keeps it finely (Linux), so waiting for the window system to take a frame does not count
// as drawing it; elsewhere the time that passed (Windows counts thread time in 15 ms slices).
int64_t frameClockUs();
