#include "Trace.h"

#include <cerrno>
#include <cstring>

#include "recording/SessionFacts.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

#if defined(_WIN32)
// No open on Windows refuses a link: it is looked for first. Not inherited by child processes.
int openAppending(const std::string& path, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        error = "it is a link";
        return -1;
    }
    const int fd =
        ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

// An append on Windows is two steps, to the end and then the write, and another program's write
// can come between them (a handle opened to append only does not help under Wine): every writer
// holds a lock across the two, on a byte far past any end, so each line goes whole to the end.
// Not the byte a recorder holds (link/Record.cpp) while it records, so a trace and a recording
// named alike never wait on each other.
bool writeAll(int fd, const std::string& text) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = 1;
    at.OffsetHigh = 0x7fffffff;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    const bool written = ::_write(fd, text.data(), static_cast<unsigned>(text.size())) ==
                         static_cast<int>(text.size());
    if (locked) UnlockFileEx(file, 0, 1, 0, &at);
    return written;
}

void closeFile(int fd) { ::_close(fd); }
#else
int openAppending(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) error = errno == ELOOP ? "it is a link" : std::strerror(errno);
    return fd;
}

// With O_APPEND each write goes whole to the end of the file, whoever else appends.
bool writeAll(int fd, const std::string& text) {
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(text.size());
}

void closeFile(int fd) { ::close(fd); }
#endif

}  // namespace

std::unique_ptr<Trace> Trace::open(const std::string& path, recording::SessionStart start,
                                   std::string& error) {
    const int fd = openAppending(path, error);
    if (fd < 0) return nullptr;
    std::unique_ptr<Trace> trace(new Trace(fd, std::move(start)));
    trace->begin();
    return trace;
}

Trace::~Trace() { closeFile(fd_); }

void Trace::begin() {
    start_.process = recording::processId();
    start_.started = recording::utcNow();
    begun_ = std::chrono::steady_clock::now();
    writeAll(fd_, recording::sessionLine(start_));
}

void Trace::write(std::string_view keys) {
    // The process is asked at each line: a child that goes on using the library after a fork
    // begins a session of its own, as its lines are its own.
    if (recording::processId() != start_.process) begin();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begun_)
                        .count();
    writeAll(fd_, recording::line(us, start_.process, keys));
}

}  // namespace sim
