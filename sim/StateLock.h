#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "recording/LineFile.h"

namespace sim {

// An exclusive lock on a file, held for as long as the object lives: while one process holds it,
// another's attempt fails at once instead of waiting. The system drops it when the process ends,
// however it ends, so a crash never leaves a controller locked.
//
// The holder writes its process id and program name into the file, so that a process refused the
// lock can say who holds it: "zrctl (process 4242)".
class StateLock {
  public:
    // Locks the file at `path`, creating it. Empty when it cannot: `held` is set when another
    // process holds the lock, and `reason` then names the holder ("another program" when the file
    // does not say), else says what the system answered.
    static std::optional<StateLock> take(const std::filesystem::path& path, bool& held,
                                         std::string& reason);

    StateLock(StateLock&& other) noexcept = default;
    StateLock& operator=(const StateLock&) = delete;

  private:
    explicit StateLock(recording::LineFile file) : file_(std::move(file)) {}

    recording::LineFile file_;  // closed, and so let go of, when the lock ends
};

}  // namespace sim
