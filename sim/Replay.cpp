#include "Replay.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "device/CommandLanguage.h"
#include "recording/InputFile.h"

namespace sim {

using recording::RecordedCall;
using recording::RecordedFunction;

namespace {

// The read and write time-outs together before the program or the recording sets any: those
// zrctl and the panel set.
constexpr int64_t kDefaultTimeoutsMs = 1000 + 1000;

int64_t sumMs(int32_t readMs, int32_t writeMs) {
    return std::max<int64_t>(0, readMs) + std::max<int64_t>(0, writeMs);
}

}  // namespace

// A session's calls, from its first on.
class Replay::Calls {
  public:
    virtual ~Calls() = default;
    virtual bool next(RecordedCall& call) = 0;
    virtual std::unique_ptr<Calls> again() const = 0;  // the same calls, from the first again
};

namespace {

class CallsInMemory final : public Replay::Calls {
  public:
    explicit CallsInMemory(std::shared_ptr<const recording::Recording> r) : r_(std::move(r)) {}
    bool next(RecordedCall& call) override {
        if (at_ >= r_->calls.size()) return false;
        call = r_->calls[at_++];
        return true;
    }
    std::unique_ptr<Replay::Calls> again() const override {
        return std::make_unique<CallsInMemory>(r_);
    }

  private:
    std::shared_ptr<const recording::Recording> r_;
    size_t at_ = 0;
};

class CallsInFile final : public Replay::Calls {
  public:
    CallsInFile(std::shared_ptr<recording::InputFile> file, const recording::SessionSpan& span)
        : file_(std::move(file)), span_(span), cursor_(*file_, span_) {}
    bool next(RecordedCall& call) override {
        // The file was read through before the replay began; a line that no longer reads (the
        // file changed since) ends the session there.
        std::string error;
        return cursor_.next(call, error);
    }
    std::unique_ptr<Replay::Calls> again() const override {
        return std::make_unique<CallsInFile>(file_, span_);
    }

  private:
    std::shared_ptr<recording::InputFile> file_;
    recording::SessionSpan span_;
    recording::SessionCursor cursor_;
};

}  // namespace

// The calls one kind of exchange is answered from, read one ahead of the replay.
class Replay::Stream {
  public:
    using Wanted = std::function<bool(const RecordedCall&)>;
    Stream(const Calls& calls, Wanted wanted) : calls_(calls.again()), wanted_(std::move(wanted)) {}

    // The next of them, or null past the last.
    const RecordedCall* peek() {
        if (!read_) {
            read_ = true;
            ended_ = true;
            while (calls_->next(next_)) {
                if (wanted_(next_)) {
                    ended_ = false;
                    break;
                }
            }
        }
        return ended_ ? nullptr : &next_;
    }
    void advance() { read_ = false; }
    void restart(const Calls& calls) {
        calls_ = calls.again();
        read_ = false;
    }

  private:
    std::unique_ptr<Calls> calls_;
    Wanted wanted_;
    RecordedCall next_;
    bool read_ = false;
    bool ended_ = false;
};

// What the enumeration calls answer, each the first recorded of its kind; what the exchanges
// need to know of the session as a whole. Bounded by the controllers the programs list, whatever
// the session's length.
struct Replay::Facts {
    struct Answer {
        int32_t result = 0;
        std::optional<int32_t> value;
        std::optional<std::string> text;
        size_t line = 0;
    };
    std::optional<Answer> count;
    int32_t highestIndex = -1;                  // of every call that names an index
    std::map<int32_t, Answer> products, opens;  // by index, below device::kMaxControllers
    std::map<int32_t, int32_t> closes;          // by handle, as many handles
    std::optional<int32_t> timeoutsResult;
    std::optional<int64_t> timeoutsMs;
    std::optional<int64_t> firstExchangeUs;
    std::set<std::string> polled;  // the polling queries the session asks

    void take(const RecordedCall& c) {
        if (c.index) highestIndex = std::max(highestIndex, *c.index);
        const bool listed = c.index && *c.index >= 0 && *c.index < device::kMaxControllers;
        switch (c.function) {
            case RecordedFunction::GetNumDevices:
                if (!count) count = Answer{c.result, c.count, std::nullopt, c.line};
                break;
            case RecordedFunction::GetProductString:
                if (listed) products.try_emplace(*c.index, Answer{c.result, {}, c.product, c.line});
                break;
            case RecordedFunction::SetTimeouts:
                if (!timeoutsResult) {
                    timeoutsResult = c.result;
                    timeoutsMs = sumMs(c.readTimeout.value_or(0), c.writeTimeout.value_or(0));
                }
                break;
            case RecordedFunction::Open:
                if (listed) opens.try_emplace(*c.index, Answer{c.result, c.handle, {}, c.line});
                break;
            case RecordedFunction::Close:
                if (c.handle && closes.size() < static_cast<size_t>(device::kMaxControllers))
                    closes.try_emplace(*c.handle, c.result);
                break;
            case RecordedFunction::SendRecv:
                if (!firstExchangeUs) firstExchangeUs = c.us;
                if (c.command && isPollingQuery(*c.command)) polled.insert(*c.command);
                break;
            case RecordedFunction::Dropped:
            case RecordedFunction::Diverged:
                break;
        }
    }
};

// Loose mode's answers to one polling query: read on from where the last lookup ended.
struct Replay::Polls {
    Stream stream;
    std::optional<RecordedCall> best;  // the last recorded at or before the time asked last
    int64_t until = std::numeric_limits<int64_t>::min();
};

Replay::Replay(recording::Recording recording, Options options)
    : facts_(std::make_unique<Facts>()), options_(options) {
    for (const RecordedCall& c : recording.calls) facts_->take(c);
    calls_ = std::make_unique<CallsInMemory>(
        std::make_shared<const recording::Recording>(std::move(recording)));
    strict_ = std::make_unique<Stream>(*calls_, [loose = options.loose](const RecordedCall& c) {
        return c.function == RecordedFunction::SendRecv &&
               !(loose && c.command && isPollingQuery(*c.command));
    });
}

Replay::Replay(std::unique_ptr<Facts> facts, std::unique_ptr<Calls> calls, Options options)
    : facts_(std::move(facts)), calls_(std::move(calls)), options_(options) {
    strict_ = std::make_unique<Stream>(*calls_, [loose = options.loose](const RecordedCall& c) {
        return c.function == RecordedFunction::SendRecv &&
               !(loose && c.command && isPollingQuery(*c.command));
    });
}

Replay::~Replay() = default;

std::unique_ptr<Replay> Replay::open(const std::filesystem::path& path, const char* number,
                                     Options options, std::string& error,
                                     std::optional<recording::Break>& broken) {
    const std::optional<size_t> n = recording::sessionNumber(number, error);
    if (!n) return nullptr;
    std::optional<recording::InputFile> opened = recording::InputFile::open(path, error);
    if (!opened) return nullptr;
    auto file = std::make_shared<recording::InputFile>(std::move(*opened));
    const size_t chosen = *n - 1;
    auto facts = std::make_unique<Facts>();
    std::optional<int64_t> process;
    const recording::FileReading reading =
        recording::readLines(*file, [&](const recording::SessionReader::Line& line) {
            if (line.session == chosen) {
                if (line.first) {
                    process = line.facts.process;
                } else {
                    facts->take(line.call);
                }
                return true;
            }
            // A later first line of the chosen session's process (or of none, as its names none)
            // begins that process's next session: the chosen one has ended before it.
            return !(line.first && line.session > chosen && line.facts.process == process);
        });
    if (reading.sessions.size() <= chosen) {
        error = reading.broken
                    ? reading.broken->text()
                    : "there is no session " + std::to_string(*n) + ", the recording holds " +
                          std::to_string(reading.sessions.size());
        return nullptr;
    }
    std::unique_ptr<Replay> replay(new Replay(
        std::move(facts), std::make_unique<CallsInFile>(file, reading.sessions[chosen]), options));
    if (!replay->holdsItsCount(error)) return nullptr;
    broken = reading.broken;
    return replay;
}

bool Replay::holdsItsCount(std::string& error) const {
    // Without a count the indexes used stand for it (see getNumDevices); a failed count lists
    // nothing.
    const auto& counted = facts_->count;
    if (!counted || counted->result != 1 || !counted->value) return true;
    const int32_t count = *counted->value;
    // The indexes below the count with a product line; only those below the most the programs
    // list are kept, so a count above that is never held.
    const size_t listed = static_cast<size_t>(
        std::count_if(facts_->products.begin(), facts_->products.end(),
                      [count](const auto& product) { return product.first < count; }));
    if (count <= 0 || listed == static_cast<size_t>(count)) return true;
    error = "line " + std::to_string(counted->line) + ": a count of " + std::to_string(count) +
            " controllers, and the product text of " + std::to_string(listed) + " of them recorded";
    return false;
}

bool Replay::isPollingQuery(const std::string& command) {
    return command == "CCR" || command == "PX" || command == "MST";
}

int32_t Replay::getNumDevices(int32_t& count) {
    if (facts_->count) {
        if (facts_->count->value) count = *facts_->count->value;
        return facts_->count->result;
    }
    // A recording that never counted (its older lines dropped) still opened some: as many
    // controllers as the highest index it used.
    count = static_cast<int32_t>(
        std::min<int64_t>(int64_t{facts_->highestIndex} + 1, std::numeric_limits<int32_t>::max()));
    return 1;
}

int32_t Replay::getProductString(int32_t index, std::string& product) {
    const auto it = facts_->products.find(index);
    if (it == facts_->products.end()) return 0;
    if (it->second.text) product = *it->second.text;
    return it->second.result;
}

int32_t Replay::setTimeouts(int32_t readTimeoutMs, int32_t writeTimeoutMs) {
    timeoutsMs_ = sumMs(readTimeoutMs, writeTimeoutMs);
    return facts_->timeoutsResult.value_or(1);
}

int32_t Replay::open(int32_t index, int32_t& handle) {
    const auto it = facts_->opens.find(index);
    if (it == facts_->opens.end()) return 0;
    if (it->second.value) handle = *it->second.value;
    return it->second.result;
}

int32_t Replay::close(int32_t handle) {
    const auto it = facts_->closes.find(handle);
    return it == facts_->closes.end() ? 1 : it->second;
}

// An exchange with a controller ends within the time-outs the program set, whatever the
// controller does; a program's own waits (zrctl's, ended by Ctrl-C) count on it. So a paced
// exchange never waits longer either, however far ahead the recording's next time lies.
Replay::Clock::duration Replay::longestWait() const {
    // The recording's time-outs stand in for a program that sets none, but never for longer
    // than the library's own would: a recording that says 2147483647 ms would hold the program
    // in the library for weeks, deaf to its Ctrl-C.
    return std::chrono::milliseconds(timeoutsMs_.value_or(
        std::min(facts_->timeoutsMs.value_or(kDefaultTimeoutsMs), kDefaultTimeoutsMs)));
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
        recordedStart_ = anchorUs_ = facts_->firstExchangeUs.value_or(0);
    }
    if (options_.loose && isPollingQuery(command)) {
        std::optional<std::string> reply;
        if (answerPoll(command, result, reply)) return reply;
    }
    const RecordedCall* c = strict_->peek();
    if (!c || c->command != command) {
        divergence =
            c ? recording::ReplayDivergence{static_cast<int64_t>(exchanges_),
                                            static_cast<int64_t>(c->line), c->command, command}
              : recording::ReplayDivergence{static_cast<int64_t>(exchanges_), std::nullopt,
                                            std::nullopt, command};
        cut_ = true;
        return std::nullopt;
    }
    const int64_t us = c->us;
    const int32_t recordedResult = c->result;
    std::optional<std::string> reply = c->reply;
    strict_->advance();
    if (options_.pace) {
        auto due = replayStart_ + std::chrono::microseconds(us - recordedStart_);
        // A wait cut short by the time-outs leaves the replay behind the recording by the rest:
        // the exchanges after it keep their recorded gaps from this one.
        const auto latest = now + longestWait();
        if (due > latest) {
            replayStart_ -= due - latest;
            due = latest;
        }
        // A sleep may end a little early (Windows rounds it to its timer's tick, and the steady
        // clock's sleep_until trusts one sleep_for), and a reply sooner than recorded is what
        // pacing promises never to give: sleep again until the clock says the time has come.
        while (Clock::now() < due) std::this_thread::sleep_until(due);
    }
    anchorNow_ = Clock::now();
    anchorUs_ = us;
    result = recordedResult;
    return reply;
}

// The recorded reply to this query at the same time after the last strict exchange as now, but
// never one recorded after the next strict exchange: a user who takes longer over the next step
// sees the state before it, as the recorded user did.
bool Replay::answerPoll(const std::string& command, int32_t& result,
                        std::optional<std::string>& reply) {
    if (!facts_->polled.count(command))
        return false;  // never asked in the recording: the order
                       // decides
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorNow_).count();
    int64_t until = anchorUs_ + elapsed;
    if (const RecordedCall* next = strict_->peek()) until = std::min(until, next->us);
    std::unique_ptr<Polls>& polls = polls_[command];
    if (!polls) {
        polls.reset(new Polls{Stream(*calls_,
                                     [command](const RecordedCall& c) {
                                         return c.function == RecordedFunction::SendRecv &&
                                                c.command == command;
                                     }),
                              std::nullopt});
    }
    // The last poll recorded at or before `until`, or the first when none was. The time asked
    // only grows while the recording's times do, so each lookup reads on from the last; one that
    // goes back (a recording whose times do) looks again from the start.
    if (until < polls->until) {
        polls->stream.restart(*calls_);
        polls->best.reset();
    }
    polls->until = until;
    for (const RecordedCall* c = polls->stream.peek(); c && c->us <= until;
         c = polls->stream.peek()) {
        polls->best = *c;
        polls->stream.advance();
    }
    const RecordedCall* answer = polls->best ? &*polls->best : polls->stream.peek();
    if (!answer) return false;
    result = answer->result;
    reply = answer->reply;
    return true;
}

}  // namespace sim
