#include "StateLock.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<StateLock> StateLock::take(const std::filesystem::path& path, bool& held,
                                         std::string& reason) {
    // Never through a link: the lock file is created in the folder, not wherever a link points.
    // The folder may go (a power cycle) while the lock is held.
    std::optional<recording::LineFile> file =
        recording::LineFile::open(path, {.removable = true}, reason);
    if (!file) return std::nullopt;
    // A byte past the holder line on Windows, which stays readable to those refused.
    if (!file->lock(recording::LineFile::LockByte::AfterHolderLine, held, reason)) {
        if (held) reason = describeHolder(file->readAt(0, kMaxHolderBytes + 1));
        return std::nullopt;
    }
    // Naming the holder is a courtesy: the lock alone decides, so a failed write is let be and
    // a refused process then says "another program".
    std::string ignored;
    if (file->cutTo(0)) static_cast<void>(file->append(holderLine(), ignored));
    return StateLock(std::move(*file));
}

}  // namespace sim
