#pragma once

#include <cstdint>

// What one polling tick read: its monotonic time and the three replies as numbers. A reply that
// is not wholly a number has its `valid` bit clear; its text is kept beside the ring (see
// SampleRing::rawText) so the CSV still shows what the controller said.
struct Sample {
    int64_t us = 0;  // monotonic time of the tick, microseconds
    int32_t position = 0;
    int32_t current = 0;
    int32_t status = 0;
    uint8_t valid = 0;
    // The position counter was set between the tick before and this one, not moved to: a
    // command set it, or a home zeroed it (SampleRing marks it). No speed is fitted across it.
    bool counterSet = false;

    enum Field : uint8_t { Position = 1, Current = 2, Status = 4 };
    bool has(Field f) const { return (valid & f) != 0; }
};
