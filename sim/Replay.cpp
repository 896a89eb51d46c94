#include "Replay.h"

#include <thread>

namespace sim {

Replay::Replay(recording::Recording recording, Options options)
    : recording_(std::move(recording)), options_(options) {
    for (const recording::RecordedCall& c : recording_.calls) {
        if (c.function != recording::RecordedFunction::SendRecv) continue;
        const bool poll = c.command && isPollingQuery(*c.command);
        (options_.loose && poll ? polls_ : strict_).push_back(&c);
    }
}

bool Replay::isPollingQuery(const std::string& command) {
    return command == "CCR" || command == "PX" || command == "MST";
}

const recording::RecordedCall* Replay::first(recording::RecordedFunction f,
                                             std::optional<int32_t> index) const {
    for (const recording::RecordedCall& c : recording_.calls) {
        if (c.function == f && (!index || c.index == index)) return &c;
    }
    return nullptr;
}

int32_t Replay::getNumDevices(int32_t& count) {
    if (const recording::RecordedCall* c =
            first(recording::RecordedFunction::GetNumDevices, std::nullopt)) {
        if (c->count) count = *c->count;
        return c->result;
    }
    // A recording that never counted (its older lines dropped) still opened some: as many
    // controllers as the highest index it used.
    int32_t highest = -1;
    for (const recording::RecordedCall& c : recording_.calls) {
        if (c.index) highest = std::max(highest, *c.index);
    }
    count = highest + 1;
    return 1;
}

int32_t Replay::getProductString(int32_t index, std::string& product) {
    const recording::RecordedCall* c = first(recording::RecordedFunction::GetProductString, index);
    if (!c) return 0;
    if (c->product) product = *c->product;
    return c->result;
}

int32_t Replay::setTimeouts() {
    const recording::RecordedCall* c =
        first(recording::RecordedFunction::SetTimeouts, std::nullopt);
    return c ? c->result : 1;
}

int32_t Replay::open(int32_t index, int32_t& handle) {
    const recording::RecordedCall* c = first(recording::RecordedFunction::Open, index);
    if (!c) return 0;
    if (c->handle) handle = *c->handle;
    return c->result;
}

int32_t Replay::close(int32_t handle) {
    for (const recording::RecordedCall& c : recording_.calls) {
        if (c.function == recording::RecordedFunction::Close && c.handle == handle) return c.result;
    }
    return 1;
}

std::optional<std::string> Replay::exchange(
    int32_t, const std::string& command, int32_t& result,
    std::optional<recording::ReplayDivergence>& divergence) {
    ++exchanges_;
    result = 0;
    if (cut_) return std::nullopt;
    const auto now = Clock::now();
    if (!started_) {
        started_ = true;
        replayStart_ = anchorNow_ = now;
        const recording::RecordedCall* firstExchange =
            first(recording::RecordedFunction::SendRecv, std::nullopt);
        recordedStart_ = anchorUs_ = firstExchange ? firstExchange->us : 0;
    }
    if (options_.loose && isPollingQuery(command)) {
        std::optional<std::string> reply;
        if (answerPoll(command, result, reply)) return reply;
    }
    if (next_ >= strict_.size()) {
        divergence = recording::ReplayDivergence{static_cast<int64_t>(exchanges_), std::nullopt,
                                                 std::nullopt, command};
        cut_ = true;
        return std::nullopt;
    }
    const recording::RecordedCall& c = *strict_[next_];
    if (c.command != command) {
        divergence = recording::ReplayDivergence{static_cast<int64_t>(exchanges_),
                                                 static_cast<int64_t>(c.line), c.command, command};
        cut_ = true;
        return std::nullopt;
    }
    ++next_;
    if (options_.pace) {
        // A sleep may end a little early (Windows rounds it to its timer's tick, and the steady
        // clock's sleep_until trusts one sleep_for), and a reply sooner than recorded is what
        // pacing promises never to give: sleep again until the clock says the time has come.
        const auto due = replayStart_ + std::chrono::microseconds(c.us - recordedStart_);
        while (Clock::now() < due) std::this_thread::sleep_until(due);
    }
    anchorNow_ = Clock::now();
    anchorUs_ = c.us;
    result = c.result;
    return c.reply;
}

// The recorded reply to this query at the same time after the last strict exchange as now, but
// never one recorded after the next strict exchange: a user who takes longer over the next step
// sees the state before it, as the recorded user did.
bool Replay::answerPoll(const std::string& command, int32_t& result,
                        std::optional<std::string>& reply) {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorNow_).count();
    int64_t until = anchorUs_ + elapsed;
    if (next_ < strict_.size()) until = std::min(until, strict_[next_]->us);
    const recording::RecordedCall* best = nullptr;
    for (const recording::RecordedCall* c : polls_) {
        if (c->command != command) continue;
        if (c->us <= until || !best) best = c;
        if (c->us > until) break;
    }
    if (!best) return false;  // never asked in the recording: the order decides
    result = best->result;
    reply = best->reply;
    return true;
}

}  // namespace sim
