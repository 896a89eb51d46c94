#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "recording/RecordLine.h"
#include "recording/ReplayReader.h"

namespace sim {

// The library's answers taken from a session recording instead of simulated controllers.
// The enumeration calls answer as recorded; exchanges are answered in the recorded order, and
// the first command that differs from the recording cuts the link, as an unplugged cable
// would, so the divergence shows in the program that replays.
//
// Read from a file, a session is never held whole: only what is looked up (the count, and the
// product text, open and close of each controller, at most device::kMaxControllers of each) is
// kept, and the exchanges are read forward from the file as the replay asks for them.
class Replay {
  public:
    struct Options {
        bool pace = false;   // answer each exchange no sooner than it came in the recording
        bool loose = false;  // the polling queries answered by time rather than by count
    };

    // A session held in memory.
    Replay(recording::Recording recording, Options options);
    ~Replay();

    // The session numbered `number` (as recording::sessionNumber reads it) of the recording at
    // `path`, or empty with `error` saying why it cannot be replayed. A file that breaks off
    // (a line cut short by a crash, one that is not a recording's) after the session's first line
    // is replayed up to the line before the break, which `broken` then names; one that breaks
    // before it is refused.
    static std::unique_ptr<Replay> open(const std::filesystem::path& path, const char* number,
                                        Options options, std::string& error,
                                        std::optional<recording::Break>& broken);

    // Whether the recording answers the enumeration it records: a count the programs go through
    // index by index is believed only when the recording holds a product text for every index
    // below it. Otherwise false, with `error` naming the count's line; a made-up count of two
    // thousand million would keep a program asking for texts the recording does not have.
    bool holdsItsCount(std::string& error) const;

    int32_t getNumDevices(int32_t& count);
    // The product text, empty when the recording has none for this index.
    int32_t getProductString(int32_t index, std::string& product);
    // The time-outs the program asks for bound a paced exchange's wait (see exchange).
    int32_t setTimeouts(int32_t readTimeoutMs, int32_t writeTimeoutMs);
    int32_t open(int32_t index, int32_t& handle);
    // The reply for one exchange (bytes, up to 64), or none. After a divergence, always none;
    // `divergence` then says what differed, once, at the exchange that did. At the recorded
    // pace, the exchange waits for its recorded time, but never longer than the program's read
    // and write time-outs together, as no exchange with a controller does.
    std::optional<std::string> exchange(int32_t handle, const std::string& command, int32_t& result,
                                        std::optional<recording::ReplayDivergence>& divergence);
    int32_t close(int32_t handle);

    // The commands the panel's polling tick asks, which loose mode answers by time.
    static bool isPollingQuery(const std::string& command);

    class Calls;   // a session's calls, read forward from their start
    class Stream;  // those of its calls that one kind of exchange is answered from
    struct Facts;  // what is looked up

  private:
    using Clock = std::chrono::steady_clock;
    struct Polls;

    Replay(std::unique_ptr<Facts> facts, std::unique_ptr<Calls> calls, Options options);
    bool answerPoll(const std::string& command, int32_t& result, std::optional<std::string>& reply);
    Clock::duration longestWait() const;

    std::unique_ptr<Facts> facts_;
    std::unique_ptr<Calls> calls_;
    Options options_;
    std::unique_ptr<Stream> strict_;                       // the exchanges answered by count
    std::map<std::string, std::unique_ptr<Polls>> polls_;  // loose mode: each polling query's
    size_t exchanges_ = 0;  // every exchange asked, from 1 in reports
    bool cut_ = false;
    bool started_ = false;
    std::optional<int64_t> timeoutsMs_;  // the program's read and write time-outs together
    Clock::time_point replayStart_;      // when the first exchange was asked
    int64_t recordedStart_ = 0;          // the recorded time of the first exchange
    // Where loose mode's time runs from: the last strict exchange, here and in the recording.
    Clock::time_point anchorNow_;
    int64_t anchorUs_ = 0;
};

}  // namespace sim
