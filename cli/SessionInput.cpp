#include "SessionInput.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "Console.h"

namespace zrctl {

namespace {

// The lines read ahead of the session: the reader waits for room before it reads on.
constexpr size_t kQueuedLines = 4;
// How often a session waiting for a line looks for Ctrl-C.
constexpr int kPollMs = 10;

}  // namespace

// What the reader's thread shares with the session. The thread may still wait on input when the
// tool ends; what it shares lives on.
struct Input {
    std::mutex mutex;
    std::condition_variable arrived, room;
    std::deque<InputLine> lines;
    bool ended = false;   // the reader has handed on its last line
    bool closed = false;  // the session takes no more lines: the reader stops
};

std::optional<InputLine> LineCutter::next() {
    if (stopped_) return std::nullopt;
    const qsizetype end = pending_.indexOf('\n');
    if (end >= 0 && end <= longest_) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        while (line.endsWith('\r')) line.chop(1);
        return InputLine{InputLine::Whole, QString::fromLocal8Bit(line)};
    }
    // Nothing after a line too long is cut: the session ends with it.
    if (pending_.size() > longest_) {
        stopped_ = true;
        return InputLine{InputLine::TooLong, QString::fromLocal8Bit(pending_.left(longest_))};
    }
    return std::nullopt;
}

std::optional<InputLine> LineCutter::end() {
    if (stopped_ || pending_.isEmpty()) return std::nullopt;
    stopped_ = true;
    return InputLine{InputLine::Cut, QString::fromLocal8Bit(pending_)};
}

namespace {

// Reads standard input's descriptor itself, not through stdio: a thread blocked in fgets holds
// stdin's stream lock, and ending the program flushes the streams, which would wait on that lock
// for ever while the caller still holds the input open.
long readStandardInput(char* buffer, unsigned size) {
#ifdef _WIN32
    const long n = _read(0, buffer, size);
    // A console read cut short by Ctrl-C returns nothing, as the input's end does, and the
    // system calls the tool's handler on another thread, maybe only after: given a moment, the
    // interruption is seen as such, not as the end of the input (status 0).
    if (n == 0 && _isatty(0)) {
        for (int i = 0; i < 20 && !Console::interrupted(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (Console::interrupted()) {
            errno = EINTR;
            return -1;
        }
    }
    return n;
#else
    return ::read(0, buffer, size);
#endif
}

// Hands a line on once there is room for it; false when the session takes no more.
bool handOn(Input& input, InputLine line, bool last) {
    std::unique_lock lock(input.mutex);
    input.room.wait(lock, [&] { return input.closed || input.lines.size() < kQueuedLines; });
    if (input.closed) return false;
    input.lines.push_back(std::move(line));
    input.ended = last;
    input.arrived.notify_one();
    return true;
}

void endInput(Input& input) {
    std::lock_guard lock(input.mutex);
    input.ended = true;
    input.arrived.notify_one();
}

// The reader's thread: standard input cut into lines, read only as far as the session has room.
void readLines(const std::shared_ptr<Input>& input) {
    LineCutter cutter;
    char buffer[4096];
    for (;;) {
        while (std::optional<InputLine> line = cutter.next()) {
            if (!handOn(*input, std::move(*line), cutter.stopped()) || cutter.stopped()) return;
        }
        const long n = readStandardInput(buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
#ifndef _WIN32
        // A caller may hand over its input set not to wait (O_NONBLOCK): no line yet is not the
        // input's end, so the reader waits for one as it would on any other input.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{0, POLLIN, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
#endif
        // An input that fails is no end of input: the session ends on it as on an error.
        if (n < 0) {
            handOn(*input, {InputLine::Unreadable, QString::fromLocal8Bit(std::strerror(errno))},
                   true);
            return;
        }
        if (n > 0) {
            cutter.add(buffer, n);
            continue;
        }
        if (std::optional<InputLine> cut = cutter.end()) {
            handOn(*input, std::move(*cut), true);
        } else {
            endInput(*input);
        }
        return;
    }
}

}  // namespace

std::shared_ptr<Input> readInput() {
    auto input = std::make_shared<Input>();
    std::thread([input] { readLines(input); }).detach();
    return input;
}

std::optional<InputLine> nextLine(Input& input) {
    for (;;) {
        std::unique_lock lock(input.mutex);
        input.arrived.wait_for(lock, std::chrono::milliseconds(kPollMs),
                               [&] { return !input.lines.empty() || input.ended; });
        if (Console::interrupted()) return std::nullopt;
        if (input.lines.empty()) {
            if (input.ended) return std::nullopt;
            continue;
        }
        InputLine line = std::move(input.lines.front());
        input.lines.pop_front();
        input.room.notify_one();
        return line;
    }
}

void closeInput(Input& input) {
    std::lock_guard lock(input.mutex);
    input.closed = true;
    input.room.notify_one();
}

}  // namespace zrctl
