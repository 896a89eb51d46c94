#pragma once

#include <chrono>
#include <cstdint>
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
class Replay {
  public:
    struct Options {
        bool pace = false;   // answer each exchange no sooner than it came in the recording
        bool loose = false;  // the polling queries answered by time rather than by count
    };

    Replay(recording::Recording recording, Options options);

    int32_t getNumDevices(int32_t& count);
    // The product text, empty when the recording has none for this index.
    int32_t getProductString(int32_t index, std::string& product);
    int32_t setTimeouts();
    int32_t open(int32_t index, int32_t& handle);
    // The reply for one exchange (bytes, up to 64), or none. After a divergence, always none;
    // `divergence` then says what differed, once, at the exchange that did.
    std::optional<std::string> exchange(int32_t handle, const std::string& command, int32_t& result,
                                        std::optional<recording::ReplayDivergence>& divergence);
    int32_t close(int32_t handle);

    // The commands the panel's polling tick asks, which loose mode answers by time.
    static bool isPollingQuery(const std::string& command);

  private:
    using Clock = std::chrono::steady_clock;
    const recording::RecordedCall* first(recording::RecordedFunction f,
                                         std::optional<int32_t> index) const;
    bool answerPoll(const std::string& command, int32_t& result, std::optional<std::string>& reply);

    recording::Recording recording_;
    Options options_;
    std::vector<const recording::RecordedCall*> strict_;  // the exchanges answered by count
    std::vector<const recording::RecordedCall*> polls_;  // loose mode: the polling queries, by time
    size_t next_ = 0;                                    // the next strict exchange
    size_t exchanges_ = 0;                               // every exchange asked, from 1 in reports
    bool cut_ = false;
    bool started_ = false;
    Clock::time_point replayStart_;  // when the first exchange was asked
    int64_t recordedStart_ = 0;      // the recorded time of the first exchange
    // Where loose mode's time runs from: the last strict exchange, here and in the recording.
    Clock::time_point anchorNow_;
    int64_t anchorUs_ = 0;
};

}  // namespace sim
