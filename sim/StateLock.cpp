/*
 * Ties an exclusive file lock to one open handle. On each system take opens the file, tries the
 * lock without waiting, and closes the handle itself if that fails; after success the StateLock
 * owns it and its destructor lets go.
 */
#include "StateLock.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace sim {

#if defined(_WIN32)
std::optional<StateLock> StateLock::take(const std::filesystem::path& path, bool& held,
                                         std::string& reason) {
    // Sharing is left open so that a second process gets past the open and fails at the lock,
    // where `held` can be told.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // `held` is not written on this path, so callers must set it to false beforehand.
    if (h == INVALID_HANDLE_VALUE) {
        reason = "system error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    OVERLAPPED where{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        // Read before CloseHandle, which may overwrite it.
        const DWORD e = GetLastError();
        held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
        reason = "system error " + std::to_string(e);
        CloseHandle(h);
        return std::nullopt;
    }
    return StateLock(h);
}

// Closing the handle releases the lock.
void StateLock::release() { CloseHandle(static_cast<HANDLE>(handle_)); }
#else
std::optional<StateLock> StateLock::take(const std::filesystem::path& path, bool& held,
                                         std::string& reason) {
    // Never through a link: the lock file is created in the folder, not wherever a link points.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    // The lock belongs to this open file, so a second take within the same process fails too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        reason = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return StateLock(fd);
}

// Closing the descriptor releases the lock.
void StateLock::release() { ::close(handle_); }
#endif

// Emptying the source leaves one owner; otherwise both destructors would close the same handle.
StateLock::StateLock(StateLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

StateLock::~StateLock() {
    if (handle_ != kNone) release();
}

}  // namespace sim
