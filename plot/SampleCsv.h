#pragma once

#include <cstdint>

class QIODevice;
class SampleRing;

// CSV of the samples held from `fromUs` up to `toUs` (all of them by default): time in µs since
// the first tick recorded, position, current, status word and event, one row per tick after a
// header row, and a row for each command sent in that time, in time order, with only its time
// and its text in `event` (a command before a tick of the same time). A reply that was not a
// number, and a command, appear as their text, quoted, with a ' before it when it starts as a
// spreadsheet formula would (= + - @, tab or carriage return). Every row ends with CR LF, on
// every platform. False when the device refused the bytes.
bool writeCsv(const SampleRing& ring, QIODevice& out, int64_t fromUs = INT64_MIN,
              int64_t toUs = INT64_MAX);
