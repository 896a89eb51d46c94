#pragma once

class QIODevice;
class SampleRing;

// CSV of every sample held: time in µs since the first tick recorded, position, current, status
// word, one row per tick after a header row. A reply that was not a number appears as its text,
// quoted, with a ' before it when it starts as a spreadsheet formula would (= + - @, tab or
// carriage return). False when the device refused the bytes.
bool writeCsv(const SampleRing& ring, QIODevice& out);
