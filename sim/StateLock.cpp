#include "StateLock.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace sim {

namespace {

// A holder line is a process id, a space, a program name and a newline; anything longer was not
// written by a holder, and a name is cut short for a message.
constexpr size_t kMaxHolderBytes = 256;
constexpr size_t kMaxNameShown = 64;

#if defined(_WIN32)
using ProcessId = DWORD;

std::string programName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::u8string name = std::filesystem::path(path).stem().u8string();
    return std::string(name.begin(), name.end());
}

bool processGone(ProcessId) { return false; }  // not asked: a name shown is only a courtesy

ProcessId currentProcess() { return GetCurrentProcessId(); }
#else
using ProcessId = pid_t;

std::string programName() {
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return {};
#endif
}

// A line left by a holder that has ended names nobody (another process may have taken the lock
// and not written its own line yet). A process of another user is alive too.
bool processGone(ProcessId pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

ProcessId currentProcess() { return ::getpid(); }
#endif

std::string holderLine() { return std::to_string(currentProcess()) + " " + programName() + "\n"; }

#if defined(_WIN32)
bool writeHolder(HANDLE h) {
    const std::string line = holderLine();
    DWORD written = 0;
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
           WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
#else
bool writeHolder(int fd) {
    const std::string line = holderLine();
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}
#endif

// The name as a terminal may show it: printable ASCII as it is, any other byte as \xHH.
std::string escapedName(const std::string& name) {
    std::string shown;
    for (const unsigned char c : name) {
        if (shown.size() >= kMaxNameShown) return shown + "...";
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

// "zrctl (process 4242)" from a holder line; "another program" from anything else, which the
// holder may not have written whole yet.
std::string describeHolder(const std::string& text) {
    const std::string nobody = "another program";
    if (text.empty() || text.size() > kMaxHolderBytes || text.back() != '\n') return nobody;
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0 || space > 10) return nobody;
    uint64_t pid = 0;
    for (size_t i = 0; i < space; ++i) {
        if (text[i] < '0' || text[i] > '9') return nobody;
        pid = pid * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<ProcessId>::max()))
        return nobody;
    if (processGone(static_cast<ProcessId>(pid))) return nobody;
    const std::string name = text.substr(space + 1, text.size() - space - 2);
    return (name.empty() ? nobody : escapedName(name)) + " (process " + std::to_string(pid) + ")";
}

}  // namespace

#if defined(_WIN32)
// An exclusive range keeps other processes from reading it, so the lock is taken on a byte well
// past the holder line, which stays readable.
constexpr DWORD kLockOffset = 0x10000;

std::optional<StateLock> StateLock::take(const std::filesystem::path& path, bool& held,
                                         std::string& reason) {
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = "system error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    OVERLAPPED where{};
    where.Offset = kLockOffset;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD e = GetLastError();
        held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
        reason = "system error " + std::to_string(e);
        if (held) {
            std::string text(kMaxHolderBytes + 1, '\0');
            OVERLAPPED start{};
            DWORD got = 0;
            if (!ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, &start)) got = 0;
            text.resize(got);
            reason = describeHolder(text);
        }
        CloseHandle(h);
        return std::nullopt;
    }
    // Naming the holder is a courtesy: the lock alone decides, so a failed write is let be and
    // a refused process then says "another program".
    static_cast<void>(writeHolder(h));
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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        reason = std::strerror(errno);
        if (held) {
            std::string text(kMaxHolderBytes + 1, '\0');
            const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
            text.resize(got > 0 ? static_cast<size_t>(got) : 0);
            reason = describeHolder(text);
        }
        ::close(fd);
        return std::nullopt;
    }
    // Naming the holder is a courtesy: the lock alone decides, so a failed write is let be and
    // a refused process then says "another program".
    static_cast<void>(writeHolder(fd));
    return StateLock(fd);
}

// Closing the descriptor releases the lock.
void StateLock::release() { ::close(handle_); }
#endif

StateLock::StateLock(StateLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

StateLock::~StateLock() {
    if (handle_ != kNone) release();
}

}  // namespace sim
