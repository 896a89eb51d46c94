#pragma once

#include <cstdint>

class QIODevice;
class SampleRing;

// CSV of the samples held from `fromUs` up to `toUs` (all of them by default): time in µs since
// the first tick recorded, position, current, status word, event, reply and speed, one row per
// tick after a header row, and a row for each command sent in that time, in time order, with
// only its time, its text in `event` and the controller's reply to it in `reply` (a command
// before a tick of the same time). A tick's row has its speed in steps/s, rounded, or none where
// the plot has none (SampleRing::speedAt). A reply that was not a number, a command and a
// command's reply appear as their text, quoted, with a ' before it when it starts as a
// spreadsheet formula would (= + - @, tab or carriage return). Every row ends with CR LF, on
// every platform. False when the device refused the bytes.
bool writeCsv(const SampleRing& ring, QIODevice& out, int64_t fromUs = INT64_MIN,
              int64_t toUs = INT64_MAX);
