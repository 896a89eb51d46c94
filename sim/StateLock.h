#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

    StateLock(StateLock&& other) noexcept;
    StateLock& operator=(const StateLock&) = delete;
    ~StateLock();

  private:
#if defined(_WIN32)
    using Handle = void*;
    static constexpr Handle kNone = nullptr;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif
    explicit StateLock(Handle handle) : handle_(handle) {}
    void release();

    Handle handle_ = kNone;
};

}  // namespace sim
