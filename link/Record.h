#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// The session recording: every call of the library's six functions, whichever library answers
// them, one JSON object a line (docs/recording.md), in the format recording/RecordLine.h writes.
// Asked for by TRAVENOLDZR_RECORD or by the program (zrctl --record). The binding calls these;
// nothing else needs to.
namespace Record {

// Records to `path` in place of TRAVENOLDZR_RECORD (empty: as the environment says). Takes
// effect at the first library call, so it must come before it. On Windows the file is opened,
// trimmed and renamed by its wide name, so any name the system holds is recorded to.
void recordTo(const std::filesystem::path& path);

// The program's name and version for the first line, when the application does not say.
void describeProgram(const QString& name, const QString& version);

// Who is told, once, that the file cannot be written: standard error unless the program says.
void setProblemReporter(void (*report)(const QString& text));

// Opens the recording if one is asked for and not yet open; `anyFunction` is one of the
// library's functions, which names the file it came from.
void begin(const void* anyFunction);
bool on();

// One line for each call, after it returned.
void getNumDevices(const int32_t* count, int32_t result);
void getProductString(int32_t index, const char* buffer, int32_t options, int32_t result);
void setTimeouts(int32_t readTimeout, int32_t writeTimeout, int32_t result);
void open(int32_t index, const int32_t* handle, int32_t result);
void sendRecv(int32_t handle, const char* command, int32_t commandLength, int32_t replyLength,
              const char* reply, int32_t result);
void close(int32_t handle, int32_t result);

// Writes out what is buffered: before the process ends in any way.
void flush();
// Flushes, closes the file and forgets it, so the next begin() starts anew (tests).
void end();

// Tests: every write to the file first waits this long, as on a slow or stuck disk.
void delayWrites(std::chrono::milliseconds delay);

}  // namespace Record
