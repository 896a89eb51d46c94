// The session recording: what the binding writes for every call, read back by the reader the
// replay and the transcript use; the file's bound and flushing, and what a trim keeps; the file
// of lines under the recording and the trace, its cut back and its shared appends; the reader's
// refusals; and the stand-in's replay, strict and loose.
#include "link/Record.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#if defined(__x86_64__) && !defined(_WIN32)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#endif

#include "link/TravenoldComBinding.h"
#include "recording/ByteEscape.h"
#include "recording/LineFile.h"
#include "recording/RecordLine.h"
#include "recording/ReplayReader.h"
#include "recording/Trim.h"
#include "sim/Replay.h"
#include "sim/Trace.h"
#include "tests/support/RecordingHost.h"

namespace {

namespace fs = std::filesystem;

// A library in the test: one controller whose replies the test sets, including none at all
// (the call fails) and 64 bytes without a zero byte.
struct Script {
    std::optional<std::string> reply = std::string("OK");
    int32_t result = 1;
};
Script script;

int32_t TRAVENOLDCOM_CALL count(int32_t* n) {
    *n = 2;
    return 1;
}
int32_t TRAVENOLDCOM_CALL product(int32_t index, char* buffer, int32_t) {
    if (index != 0) return 0;
    std::strcpy(buffer, "ZR \xE9t\x01");
    return 1;
}
int32_t TRAVENOLDCOM_CALL timeouts(int32_t, int32_t) { return 1; }
int32_t TRAVENOLDCOM_CALL openDevice(int32_t index, int32_t* handle) {
    if (index != 0) return 0;
    *handle = 100;
    return 1;
}
int32_t TRAVENOLDCOM_CALL sendRecv(int32_t, char*, int32_t, int32_t replyLength, char* reply) {
    if (script.reply) {
        const size_t n = std::min(script.reply->size(), static_cast<size_t>(replyLength));
        std::memcpy(reply, script.reply->data(), n);
        if (n < static_cast<size_t>(replyLength)) reply[n] = 0;
    }
    return script.result;
}
int32_t TRAVENOLDCOM_CALL closeDevice(int32_t) { return 1; }

const TravenoldCom::Api kApi{count, product, timeouts, openDevice, sendRecv, closeDevice};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int32_t exchange(const std::string& command) {
    char frame[64] = {};
    char reply[64] = {};
    std::memcpy(frame, command.data(), std::min<size_t>(command.size(), 64));
    return TravenoldCom::SendRecv(100, frame, 64, 64, reply);
}

// The n-th move of a long session.
std::string moveTo(int n) { return std::string("X").append(std::to_string(n)); }

// A move of a long session whose number is written to `width` digits, zeros before it: lines
// whose length the test chooses.
std::string moveTo(int n, size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return "X" + digits;
}

// A session of moves numbered from 0 and sent in order, `sent` of them: each marker stands where
// the calls it counts are missing, between the call before it and the call after it, counts
// only those, and has the time of the call after it; the newest call is kept.
void expectEachMarkerWhereItsCallsWent(const recording::Recording& r, int sent) {
    int64_t next = 0;     // the number of the call after the last one kept, when none is missing
    int64_t counted = 0;  // by the markers since the last call kept
    const recording::RecordedCall* marker = nullptr;
    for (const recording::RecordedCall& c : r.calls) {
        if (c.function == recording::RecordedFunction::Dropped) {
            counted += c.droppedLines;
            marker = &c;
            continue;
        }
        ASSERT_TRUE(c.command) << "line " << c.line;
        const int64_t n = std::stoll(c.command->substr(1));
        EXPECT_EQ(n, next + counted) << "line " << c.line << ", " << *c.command << ": after "
                                     << next - 1 << " and markers counting " << counted;
        if (marker) {
            EXPECT_EQ(marker->us, c.us) << "line " << marker->line;
        }
        next = n + 1;
        counted = 0;
        marker = nullptr;
    }
    EXPECT_EQ(counted, 0) << "a marker after the newest call";
    EXPECT_EQ(next, sent) << "the newest call is not kept";
}

// What the recorder told, where zrctl would put it on standard error.
QStringList told;
void tell(const QString& text) { told << text; }

// Sends PX until the recorder has told something, for at most `most`: a failure on its writing
// thread is told at the next call.
void callUntilTold(std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (told.isEmpty() && std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(exchange("PX"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class RecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        dir = fs::path(temp.path().toStdString());
        file = dir / "session.jsonl";
        script = Script{};
        TravenoldCom::install(&kApi);
    }
    void TearDown() override {
        Record::delayWrites(std::chrono::milliseconds(0));
        Record::end();
        TravenoldCom::install(nullptr);
        Record::setProblemReporter(nullptr);
        Record::describeProgram({}, {});
        qunsetenv("TRAVENOLDZR_RECORD_MB");
    }

    // Every session in the file.
    std::vector<recording::Recording> sessions() {
        std::string error;
        auto r = recording::readSessions(readFile(file), error);
        EXPECT_TRUE(r) << error;
        return r ? *r : std::vector<recording::Recording>{};
    }
    // The file's one session.
    recording::Recording readBack() {
        const auto all = sessions();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? recording::Recording{} : all.front();
    }

    QTemporaryDir temp;
    fs::path dir, file;
};

TEST_F(RecordTest, EveryCallReadsBackAsMadeWithMissingEmptyAndFullRepliesApart) {
    Record::recordTo(file.string());
    int32_t n = 0, handle = 0;
    char productText[TRAVENOLDCOM_PRODUCT_BUFFER_SIZE] = {};
    TravenoldCom::GetNumDevices(&n);
    TravenoldCom::GetProductString(0, productText, 0);
    TravenoldCom::GetProductString(1, productText, 0);
    TravenoldCom::SetTimeouts(1000, 500);
    TravenoldCom::Open(0, &handle);
    exchange("X1000");
    script.reply = std::string("a\"b\\c\x01\x7f\xff", 8);  // quote, backslash, control, high
    exchange("PX");
    script.reply = std::string(64, '7');  // a full frame, no zero byte
    exchange("MST");
    script.reply = std::string();  // succeeded, nothing in it
    exchange("CCR");
    script = Script{std::nullopt, 0};  // failed: no reply
    exchange(std::string("\x01\x80", 2));
    TravenoldCom::Close(100);
    Record::end();

    const std::string text = readFile(file);
    // Bytes outside printable ASCII are escaped: every line is plain ASCII.
    for (const char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

    const recording::Recording r = readBack();
    EXPECT_EQ(r.version, recording::kRecordingFormat);
    EXPECT_FALSE(r.started.empty());
    ASSERT_EQ(r.calls.size(), 11u);
    using F = recording::RecordedFunction;
    const F order[] = {
        F::GetNumDevices, F::GetProductString, F::GetProductString, F::SetTimeouts, F::Open,
        F::SendRecv,      F::SendRecv,         F::SendRecv,         F::SendRecv,    F::SendRecv,
        F::Close};
    for (size_t i = 0; i < r.calls.size(); ++i) {
        EXPECT_EQ(r.calls[i].function, order[i]) << i;
        if (i) {
            EXPECT_GE(r.calls[i].us, r.calls[i - 1].us) << i;
        }
    }
    EXPECT_EQ(r.calls[0].count, 2);
    EXPECT_EQ(r.calls[1].product, std::string("ZR \xE9t\x01"));
    EXPECT_EQ(r.calls[2].product, std::nullopt);
    EXPECT_EQ(r.calls[2].result, 0);
    EXPECT_EQ(r.calls[3].readTimeout, 1000);
    EXPECT_EQ(r.calls[3].writeTimeout, 500);
    EXPECT_EQ(r.calls[4].handle, 100);
    EXPECT_EQ(r.calls[5].command, "X1000");
    EXPECT_EQ(r.calls[5].reply, "OK");
    EXPECT_EQ(r.calls[6].reply, std::string("a\"b\\c\x01\x7f\xff", 8));
    EXPECT_EQ(r.calls[7].reply, std::string(64, '7'));
    EXPECT_EQ(r.calls[8].reply, std::string());
    EXPECT_EQ(r.calls[9].reply, std::nullopt);
    EXPECT_EQ(r.calls[9].result, 0);
    EXPECT_EQ(r.calls[9].command, std::string("\x01\x80", 2));
    EXPECT_EQ(r.calls[9].commandLength, 64);
}

TEST_F(RecordTest, AFileThatCannotBeOpenedIsToldOnceAndTheCallsGoOn) {
    // By default in a box, through the Host.
    RecordingHost host;
    Record::recordTo((dir / "no-such-folder" / "x.jsonl").string());
    int32_t n = 0;
    EXPECT_EQ(TravenoldCom::GetNumDevices(&n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(exchange("PX"), 1);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(QStringLiteral("no-such-folder")))
        << host.messages[0].toStdString();
    EXPECT_FALSE(Record::on());
    EXPECT_FALSE(host.exitStatus);

    // Where the program says: zrctl on standard error.
    static QStringList told;
    told.clear();
    Record::setProblemReporter([](const QString& text) { told << text; });
#if !defined(_WIN32)
    // Never written through a link.
    Record::end();
    told.clear();
    const fs::path target = dir / "target";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, dir / "link");
    Record::recordTo((dir / "link").string());
    exchange("PX");
    exchange("PX");
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(host.messages.size(), 1);
    EXPECT_EQ(readFile(target), "kept");
#endif
}

TEST_F(RecordTest, TheOldestHalfGoesWhenTheBoundIsReachedWithAMarker) {
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    Record::recordTo(file.string());
    constexpr int kCalls = 30000;  // about 4 MB of lines
    for (int i = 0; i < kCalls; ++i) exchange(moveTo(i));
    Record::end();
    EXPECT_LE(fs::file_size(file), 1024u * 1024u);
    const recording::Recording r = readBack();
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].function, recording::RecordedFunction::Dropped);
    EXPECT_GT(r.calls[0].droppedLines, 0);
    // What is kept is the newest, without a gap.
    EXPECT_EQ(r.calls.back().command, moveTo(kCalls - 1));
    const size_t kept = r.calls.size() - 1;
    EXPECT_EQ(r.calls[1].command, moveTo(static_cast<int>(kCalls - kept)));
    EXPECT_GT(kept, 1000u);
    // Dropped several times over, and the marker counts every call that went.
    EXPECT_EQ(r.calls[0].droppedLines, static_cast<int64_t>(kCalls - kept));
    expectEachMarkerWhereItsCallsWent(r, kCalls);
}

TEST_F(RecordTest, LinesReachTheFileWithinASecondAndWhenTheProgramEnds) {
    Record::recordTo(file.string());
    exchange("FIRST");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(readFile(file).find("FIRST"), std::string::npos);

    // The program's end skips the exit handlers: the lines before it are written all the same.
    RecordingHost host;
    exchange("LAST");
    host.endProgram(1);
    EXPECT_NE(readFile(file).find("LAST"), std::string::npos);
}

TEST_F(RecordTest, AStuckDiskOrATrimNeverHoldsUpTheCalls) {
    // Past the bound, so the file is trimmed, and every write waits 3 s as on a stuck disk: a
    // call that waited for a write or a trim would take seconds, one that only adds its line to
    // memory takes microseconds. The bound is generous for a loaded machine.
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    Record::recordTo(file.string());
    exchange("FIRST");
    Record::delayWrites(std::chrono::seconds(3));
    constexpr int kCalls = 20000;  // about 2.6 MB of lines
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < kCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        exchange(moveTo(i));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    Record::delayWrites(std::chrono::milliseconds(0));
    EXPECT_LT(slowest, std::chrono::seconds(1));
    Record::end();

    // Nothing lost but the oldest, the bound kept, the marker counting what went.
    EXPECT_LE(fs::file_size(file), 1024u * 1024u);
    const recording::Recording r = readBack();
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].function, recording::RecordedFunction::Dropped);
    const size_t kept = r.calls.size() - 1;
    EXPECT_EQ(r.calls[0].droppedLines, static_cast<int64_t>(kCalls + 1 - kept));
    EXPECT_EQ(r.calls[1].command, moveTo(static_cast<int>(kCalls - kept)));
    EXPECT_EQ(r.calls.back().command, moveTo(kCalls - 1));
}

TEST_F(RecordTest, AWriteHeldUpPastHalfTheBoundLeavesEachMarkerWhereItsCallsWent) {
    // The writer is held up over a write of short lines while longer ones pile up, past half the
    // bound, and in the second case past the buffer's own 16 MB, which halves it with a marker
    // of its own: the trim drops the older part of what piled up as well as the file's calls.
    // An older call kept in the file would sit after a marker counting the newer calls that
    // went. The long lines are one length, their time in 7 digits (from 1 s on), and that
    // length is chosen to leave room beside what is kept of them in half the bound for a short
    // line more: the room where an older call could stay.
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    constexpr size_t kHalfBound = 512 * 1024;
    constexpr size_t kShortWidth = 4;
    const auto lineSize = [](const std::string& command) {
        const std::string keys = recording::sendRecvKeys(100, command.c_str(), 64, 64, "OK", 1);
        return recording::line(1'000'000, std::nullopt, keys).size();
    };
    const size_t shortMost = lineSize(moveTo(0, kShortWidth));
    size_t width = 0;
    for (size_t w = 8; w < 60 && !width; ++w) {
        if (kHalfBound % lineSize(moveTo(0, w)) >= shortMost) width = w;
    }
    ASSERT_NE(width, 0u);
    const size_t longSize = lineSize(moveTo(0, width));

    const struct {
        const char* name;
        size_t longBytes;  // what piles up while the writer is held up
    } cases[] = {
        {"past half the bound", 3 * kHalfBound},
        {"past the buffer's own bound", 20u * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        const auto began = std::chrono::steady_clock::now();
        Record::recordTo(file.string());
        int n = 0;
        // Begins the recording: its first line is written on this thread, before writes wait.
        ASSERT_EQ(exchange(moveTo(n++, kShortWidth)), 1);
        // Past the 64 KB that wake the writer at once: it takes short lines, and is held up.
        Record::delayWrites(std::chrono::seconds(3));
        while (n < 600) ASSERT_EQ(exchange(moveTo(n++, kShortWidth)), 1);
        std::this_thread::sleep_until(began + std::chrono::milliseconds(1200));  // 7 digits
        for (size_t piled = 0; piled < c.longBytes; piled += longSize) {
            ASSERT_EQ(exchange(moveTo(n++, width)), 1);
        }
        Record::delayWrites(std::chrono::milliseconds(0));
        Record::end();
        EXPECT_LE(fs::file_size(file), 1024u * 1024u);
        const recording::Recording r = readBack();
        ASSERT_GE(r.calls.size(), 2u);
        EXPECT_EQ(r.calls[0].function, recording::RecordedFunction::Dropped);
        expectEachMarkerWhereItsCallsWent(r, n);
    }
}

TEST_F(RecordTest, AFailedTrimOrWriteIsToldOnceAndTheCallsGoOnUnrecorded) {
    told.clear();
    Record::setProblemReporter(tell);
    // A trim writes a copy beside the file: a folder in its place makes it fail.
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    fs::create_directories(dir / "session.jsonl.tmp" / "in-the-way");
    Record::recordTo(file.string());
    // Nearly to the bound, written; then past it.
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(exchange(moveTo(i)), 1);
    Record::flush();
    EXPECT_TRUE(told.isEmpty());
    for (int i = 6000; i < 12000; ++i) ASSERT_EQ(exchange(moveTo(i)), 1);
    callUntilTold(std::chrono::seconds(10));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("session.jsonl.tmp"))) << told[0].toStdString();
    EXPECT_FALSE(Record::on());
    EXPECT_EQ(exchange("PX"), 1);
    Record::flush();
    EXPECT_EQ(told.size(), 1);
    // What was written before stays a recording, within its bound.
    EXPECT_LE(fs::file_size(file), 1024u * 1024u);
    EXPECT_GE(readBack().calls.size(), 6000u);
    Record::end();

#if !defined(_WIN32)
    // A write that fails part way (the file may grow no further) is cut back off.
    told.clear();
    qunsetenv("TRAVENOLDZR_RECORD_MB");
    file = dir / "full.jsonl";
    Record::recordTo(file.string());
    exchange("KEPT");
    Record::flush();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(fs::file_size(file) + 40);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    exchange(moveTo(1));
    callUntilTold(std::chrono::seconds(10));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("full.jsonl"))) << told[0].toStdString();
    EXPECT_EQ(exchange("PX"), 1);
    Record::end();
    EXPECT_EQ(told.size(), 1);
    const recording::Recording r = readBack();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].command, "KEPT");
#endif
}

TEST_F(RecordTest, EachProgramAddsItsSessionAfterThoseInTheFile) {
    // As a script of zrctl commands with TRAVENOLDZR_RECORD set: each run its own session.
    for (const char* command : {"FIRST", "SECOND", "THIRD"}) {
        Record::recordTo(file.string());
        exchange(command);
        Record::end();
    }
    const auto all = sessions();
    ASSERT_EQ(all.size(), 3u);
    const char* commands[] = {"FIRST", "SECOND", "THIRD"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].version, recording::kRecordingFormat);
        EXPECT_FALSE(all[i].started.empty());
        ASSERT_EQ(all[i].calls.size(), 1u);
        EXPECT_EQ(all[i].calls[0].command, commands[i]);
        EXPECT_EQ(all[i].calls[0].line, 2 * i + 2);  // the file's lines, not the session's
    }

    // A trim keeps the first line of the session its calls belong to.
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    Record::describeProgram(QStringLiteral("long run"), QStringLiteral("1"));
    Record::recordTo(file.string());
    constexpr int kCalls = 30000;
    for (int i = 0; i < kCalls; ++i) exchange(moveTo(i));
    Record::end();
    const auto trimmed = sessions();
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].program, "long run");
    ASSERT_GE(trimmed[0].calls.size(), 2u);
    EXPECT_EQ(trimmed[0].calls[0].function, recording::RecordedFunction::Dropped);
    const size_t kept = trimmed[0].calls.size() - 1;
    // The three earlier sessions' calls count among those dropped.
    EXPECT_EQ(trimmed[0].calls[0].droppedLines, static_cast<int64_t>(3 + kCalls - kept));
    EXPECT_EQ(trimmed[0].calls[1].command, moveTo(static_cast<int>(kCalls - kept)));
}

// A trace that other programs write to the recording's file while it records, as the stand-in's
// trace named alike: their lines count towards the bound, and each trim keeps the first line of
// every session it keeps lines of, so the file stays one the reader takes and within its bound,
// each session's markers standing where its calls went.
TEST_F(RecordTest, OtherWritersLinesCountTowardsTheBoundAndKeepTheirSessions) {
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    // Each line by a program of its own, opening the file anew as a short zrctl run does, and
    // following the name as the trace does: a trim's copy may take it before the line goes.
    const auto append = [&](const std::string& line) {
        std::string error;
        bool moved = true;
        for (int tries = 0; moved && tries < 3; ++tries) {
            auto other = recording::LineFile::open(file.string(), {.sharedAppends = true}, error);
            ASSERT_TRUE(other) << error;
            if (other->appendWhileNamed(line, file.string(), moved, error)) return;
            ASSERT_TRUE(moved) << error;
        }
        FAIL() << "the name went to another file three times over";
    };
    const auto traceFirst = [](int process) {
        return R"({"format":"travenoldzr-record","version":3,"program":"zrctl","process":)" +
               std::to_string(process) + "}\n";
    };
    const auto traced = [](int64_t us, int process, int n) {
        const std::string command = moveTo(n);
        return recording::line(us, process,
                               recording::sendRecvKeys(100, command.c_str(), 64, 64, "OK", 1));
    };
    append(traceFirst(7));
    Record::recordTo(file.string());
    constexpr int kCalls = 30000;
    int sent7 = 0, sent8 = 0;
    uintmax_t largest = 0;  // of the file, after each of the recorder's writes
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(exchange(moveTo(i)), 1);
        if (i % 2 == 0) append(traced(i, 7, sent7++));
        if (i == 5000) append(traceFirst(8));
        if (i > 5000 && i % 3 == 0) append(traced(i, 8, sent8++));
        if (i % 200 == 0) {
            Record::flush();
            largest = std::max(largest, fs::file_size(file));
        }
    }
    Record::end();

    EXPECT_LE(largest, 1024u * 1024u);
    EXPECT_LE(fs::file_size(file), 1024u * 1024u);
    const auto all = sessions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].process, 7);
    EXPECT_EQ(all[1].process, std::nullopt);
    EXPECT_EQ(all[2].process, 8);
    for (const recording::Recording& r : all) {
        SCOPED_TRACE(r.process ? "process " + std::to_string(*r.process) : "the recording");
        ASSERT_GE(r.calls.size(), 2u);
        EXPECT_EQ(r.calls[0].function, recording::RecordedFunction::Dropped);
#if defined(_WIN32)
        // A line another program adds in the moment a trim's copy takes the name is lost.
        if (r.process) continue;
#endif
        expectEachMarkerWhereItsCallsWent(r, r.process == 7 ? sent7 : r.process ? sent8 : kCalls);
    }
}

TEST_F(RecordTest, AFileThatIsNotARecordingIsNeitherAddedToNorReplaced) {
    told.clear();
    Record::setProblemReporter(tell);
    const std::string head = R"({"format":"travenoldzr-record","version":2})"
                             "\n";
    const std::string later = std::to_string(recording::kRecordingFormat + 1);
    const std::string call = R"({"us":5,"fn":"fnTravenoldComClose","handle":100,"result":1})";
    const std::string trace7 =
        R"({"us":5,"process":7,"fn":"fnTravenoldComClose","handle":100,"result":1})";
    const auto callsFrom = [](int from, int to) {
        std::string text;
        for (int us = from; us < to; ++us) {
            text += recording::line(us, std::nullopt, recording::closeKeys(100, 1));
        }
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"notes", "my notes\n", "is not a session recording"},
        {"no line end", "x", "is not a session recording"},
        {"JSON of another kind",
         R"({"format":"other","version":1})"
         "\n",
         "is not a session recording"},
        {"later format", R"({"format":"travenoldzr-record","version":)" + later + "}\n",
         "a later format (" + later + ")"},
        // Its first line a recording's, and further on what no reader takes; the line named is
        // the file's, however far on (the file is read a piece at a time).
        {"not JSON further on", head + call + "\nmy notes\n" + call + "\n",
         "cannot be read as a recording (line 3: "},
        {"a line joined onto one cut short", head + call.substr(0, 20) + call + "\n" + call + "\n",
         "cannot be read as a recording (line 2: "},
        {"a line of a process no first line names", head + call + "\n" + trace7 + "\n",
         "cannot be read as a recording (line 3: "},
        {"a later format further on",
         head + call + "\n" + R"({"format":"travenoldzr-record","version":)" + later + "}\n",
         "cannot be read as a recording (line 3: "},
        {"damaged far on", head + callsFrom(0, 20000) + "my notes\n" + call + "\n",
         "cannot be read as a recording (line 20002: "},
    };
    for (const auto& c : cases) {
        told.clear();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        Record::recordTo(file.string());
        EXPECT_EQ(exchange("PX"), 1) << c.name;
        EXPECT_EQ(exchange("PX"), 1) << c.name;
        Record::flush();
        EXPECT_FALSE(Record::on()) << c.name;
        EXPECT_EQ(exchange("PX"), 1) << c.name;
        Record::end();
        ASSERT_EQ(told.size(), 1) << c.name;
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Cannot record the session to "))) << c.name;
        EXPECT_TRUE(told[0].contains(QString::fromStdString(c.reason))) << told[0].toStdString();
        EXPECT_EQ(readFile(file), c.text) << c.name;
    }

    // A last line cut short, as a crash or a power loss leaves the line being written: it is
    // cut off, and the session goes on a line of its own after the whole ones.
    for (const std::string& part : {call.substr(0, 20), std::string(R"({"format":"trav)")}) {
        told.clear();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << head << call << "\n" << part;
        Record::recordTo(file.string());
        exchange("PX");
        Record::end();
        EXPECT_TRUE(told.isEmpty()) << told.join(u'\n').toStdString();
        const std::string text = readFile(file);
        EXPECT_EQ(text.substr(0, head.size() + call.size() + 1), head + call + "\n");
        const auto all = sessions();
        ASSERT_EQ(all.size(), 2u) << text;
        ASSERT_EQ(all[0].calls.size(), 1u);
        EXPECT_EQ(all[1].calls.at(0).command, "PX");
    }

    // An empty file, as one made to be named, is taken; and so is an older format's, and a
    // trace, whose lines name their process: a long one too, read a piece at a time, whose
    // sessions go on from piece to piece, and one of them begun again by a process of the same
    // number far on.
    const auto traceFirst = [](int process) {
        return R"({"format":"travenoldzr-record","version":3,"process":)" +
               std::to_string(process) + "}\n";
    };
    std::string longTrace = traceFirst(7) + traceFirst(8);
    for (int us = 0; us < 20000; ++us) {
        longTrace += recording::line(us, 7 + us % 2, recording::closeKeys(100, 1));
    }
    longTrace += traceFirst(9) + traceFirst(7);
    for (int us = 0; us < 2000; ++us) {
        longTrace += recording::line(us, 7 + 2 * (us % 2), recording::closeKeys(100, 1));
    }
    for (const std::string& before :
         {longTrace, std::string(),
          std::string(R"({"format":"travenoldzr-record","version":1})"
                      "\n") +
              call + "\n",
          head + call + "\n",
          std::string(R"({"format":"travenoldzr-record","version":3,"process":7})"
                      "\n"
                      R"({"us":5,"process":7,"fn":"fnTravenoldComClose","handle":100,"result":1})"
                      "\n")}) {
        told.clear();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
        Record::recordTo(file.string());
        exchange("PX");
        Record::end();
        EXPECT_TRUE(told.isEmpty()) << told.join(u'\n').toStdString();
        EXPECT_EQ(sessions().back().calls.at(0).command, "PX");
    }

#if !defined(_WIN32)
    // While another program records to it, another is refused: their lines would mix.
    told.clear();
    const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    const std::string before = readFile(file);
    Record::recordTo(file.string());
    EXPECT_EQ(exchange("PX"), 1);
    Record::end();
    ::close(other);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("another program"))) << told[0].toStdString();
    EXPECT_EQ(readFile(file), before);
#endif
}

// What a trim keeps, on text: the file's older calls go behind the first line of the session the
// kept calls belong to and a marker that counts them (those of earlier markers too) at the time of
// the first call kept; incoming lines past half the bound lose their older part, and the file all
// its calls. Every call line here has the same length, so the halves are whole lines.
TEST(RecordingTrim, KeepsTheNewerCallsBehindTheirSessionLineAndAMarker) {
    const auto call = [](int64_t us) {
        return recording::line(us, std::nullopt, recording::closeKeys(100, 1));
    };
    const auto calls = [&](int64_t from, int64_t to) {
        std::string text;
        for (int64_t us = from; us <= to; ++us) text += call(us);
        return text;
    };
    const auto marker = [](int64_t us, int64_t dropped) {
        return recording::line(us, std::nullopt, recording::droppedKeys(dropped));
    };
    const std::string first = R"({"format":"travenoldzr-record","version":3})"
                              "\n";
    const std::string second = R"({"format":"travenoldzr-record","version":3,"program":"2"})"
                               "\n";
    const int64_t size = static_cast<int64_t>(call(10).size());
    const struct {
        const char* name;
        std::string file, incoming;
        int64_t limit;
        std::string trimmed, incomingKept;
    } cases[] = {
        {"the older half of the calls", first + calls(10, 19), call(20), 100 * size,
         first + marker(15, 5) + calls(15, 19), call(20)},
        {"an earlier marker counted", first + marker(5, 7) + calls(10, 19), call(20), 100 * size,
         first + marker(15, 12) + calls(15, 19), call(20)},
        {"an older session whole", first + calls(10, 13) + second + calls(20, 25), call(26),
         100 * size, second + marker(21, 5) + calls(21, 25), call(26)},
        {"incoming past half the bound", first + calls(10, 13), calls(20, 29), 8 * size + 2,
         first + marker(26, 10), calls(26, 29)},
    };
    for (const auto& c : cases) {
        std::string incoming = c.incoming;
        EXPECT_EQ(recording::trimmed(c.file, incoming, c.limit), c.trimmed) << c.name;
        EXPECT_EQ(incoming, c.incomingKept) << c.name;
    }

    // The buffer held up: its older half, with a marker's calls, behind a marker of its own.
    std::string buffer = marker(9, 3) + calls(10, 16);
    recording::dropOlderHalf(buffer);
    EXPECT_EQ(buffer, marker(14, 7) + calls(14, 16));
}

// A recording that a trace of the stand-in shares, its sessions' lines naming their process and
// interleaved with the recording's own: every session a kept line belongs to keeps its first
// line, in their order, with a marker of its own counting its calls that went (the first marker
// those of sessions that went whole as well); a line belongs to a session as the reader says,
// however it is written; and when the first lines needed would pass the bound, the file keeps
// none of its lines. The bound is chosen so the kept lines are those the case names.
TEST(RecordingTrim, KeepsTheFirstLineOfEverySessionAKeptLineBelongsTo) {
    const auto first = [](std::optional<int> process) {
        return R"({"format":"travenoldzr-record","version":3)" +
               (process ? ",\"process\":" + std::to_string(*process) : std::string()) + "}\n";
    };
    const auto call = [](int64_t us, std::optional<int64_t> process = std::nullopt) {
        return recording::line(us, process, recording::closeKeys(100, 1));
    };
    const auto marker = [](int64_t us, std::optional<int64_t> process, int64_t dropped) {
        return recording::line(us, process, recording::droppedKeys(dropped));
    };
    const std::string own = first(std::nullopt), other = R"({"format":"travenoldzr-record",)"
                                                         R"("version":3,"program":"2","process":7})"
                                                         "\n";
    std::string many, manyKept;
    for (int p = 10; p < 30; ++p) {
        many += first(p);
        manyKept += call(p, p);
    }
    const struct {
        const char* name;
        std::string gone, kept, incoming, head;
        bool keptStay = true;
    } cases[] = {
        {"interleaved sessions",
         first(7) + call(1, 7) + own + call(2) + first(8) + call(3, 8) + call(4, 7) + first(9) +
             call(5, 9) + call(6),
         call(7, 8) + call(8) + call(9, 7) + call(10) + call(11, 8), call(12),
         first(7) + marker(9, 7, 3) + own + marker(8, std::nullopt, 2) + first(8) +
             marker(7, 8, 1)},
        {"a process's number given again",
         first(7) + call(1, 7) + own + call(2) + other + call(3, 7),
         call(4) + call(5, 7) + call(6) + call(7) + call(8), call(9),
         own + marker(4, std::nullopt, 2) + other + marker(5, 7, 1)},
        {"read as the reader reads",
         own + call(0) + call(0) + call(0) + first(7) + first(8) + call(1) +
             R"({ "process" : 7 , "us":2, "fn":"fnTravenoldComClose","handle":100,"result":1})"
             "\n"
             R"({"us":3,"proc\u0065ss":8,"fn":"fnTravenoldComClose","handle":100,"result":1})"
             "\n",
         R"({"fn":"fnTravenoldComClose","handle":100,"result":1,"process":7,"us":4})"
         "\n"
         R"({"us":5,"\u0070rocess":8,"fn":"fnTravenoldComClose","handle":100,"result":1})"
         "\n" +
             call(6) + call(7) + call(8),
         call(9),
         own + marker(6, std::nullopt, 4) + first(7) + marker(4, 7, 1) + first(8) +
             marker(5, 8, 1)},
        {"first lines past the bound", own + call(1) + many + call(2), manyKept, call(40),
         own + marker(40, std::nullopt, 22), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t limit = 2 * static_cast<int64_t>(c.kept.size() + c.incoming.size());
        const std::string file = c.gone + c.kept;
        std::string error;
        ASSERT_TRUE(recording::readSessions(file + c.incoming, error)) << error;
        std::string incoming = c.incoming;
        const auto result = recording::trimmed(file, incoming, limit);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.head + (c.keptStay ? c.kept : std::string()));
        EXPECT_EQ(incoming, c.incoming);
        EXPECT_LE(static_cast<int64_t>(result->size() + incoming.size()), limit);
        EXPECT_TRUE(recording::readSessions(*result + incoming, error)) << error << "\n" << *result;
    }
}

// Files of sessions interleaved at random, of several processes and of the recording's own,
// trimmed at bounds from a third of the file up: each leaves a file the reader takes within its
// bound, with the newest incoming line last, every call either kept or counted by a marker, and
// the times of each session never going back.
TEST(RecordingTrim, AnyInterleavingStaysARecordingWithinItsBound) {
    uint64_t seed = 12345;
    const auto random = [&seed](uint64_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % n;
    };
    // Every call in the sessions read, a marker standing for those it counts.
    const auto callsOf = [](const std::vector<recording::Recording>& sessions) {
        int64_t n = 0;
        for (const auto& r : sessions) {
            for (const auto& c : r.calls) {
                n += c.function == recording::RecordedFunction::Dropped ? c.droppedLines : 1;
            }
        }
        return n;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::optional<int64_t>> begun{std::nullopt};
        std::string file = R"({"format":"travenoldzr-record","version":3,"program":"own"})"
                           "\n";
        int64_t us = 0;
        const int lines = 200 + static_cast<int>(random(2000));
        for (int i = 0; i < lines; ++i) {
            const uint64_t what = random(100);
            if (what < 4) {
                // A process begins, or one whose number was given before begins again.
                const int64_t process = 7 + static_cast<int64_t>(random(5));
                file += R"({"format":"travenoldzr-record","version":3,"process":)" +
                        std::to_string(process) + "}\n";
                begun.push_back(process);
            } else if (what < 5) {
                file += R"({"format":"travenoldzr-record","version":3,"program":"next"})"
                        "\n";
            } else {
                const auto session = begun[random(begun.size())];
                const std::string command(1 + random(40), 'X');
                std::string line = recording::line(
                    us += 1 + static_cast<int64_t>(random(50)), session,
                    what < 8 ? recording::droppedKeys(static_cast<int64_t>(random(9)))
                             : recording::sendRecvKeys(100, command.c_str(), 64, 64, "OK", 1));
                // Some written as another writer might, which the reader takes alike.
                if (what < 12) line.replace(0, 1, "{ ");
                if (what >= 90 && session) {
                    line.replace(line.find("\"process\""), 9, "\"proc\\u0065ss\"");
                }
                file += line;
            }
        }
        std::string incoming;
        for (uint64_t n = 1 + random(60); n > 0; --n) {
            incoming += recording::line(us += 7, std::nullopt, recording::closeKeys(100, 1));
        }
        std::string error;
        const auto before = recording::readSessions(file + incoming, error);
        ASSERT_TRUE(before) << error;
        const int64_t size = static_cast<int64_t>(file.size());
        for (const int64_t limit : {size / 3, size / 2, size, size + size / 3}) {
            SCOPED_TRACE("bound " + std::to_string(limit));
            std::string kept = incoming;
            const auto result = recording::trimmed(file, kept, limit);
            ASSERT_TRUE(result);
            EXPECT_LE(static_cast<int64_t>(result->size() + kept.size()), limit);
            EXPECT_EQ(kept.substr(kept.size() - 20), incoming.substr(incoming.size() - 20));
            const auto after = recording::readSessions(*result + kept, error);
            ASSERT_TRUE(after) << error;
            EXPECT_EQ(callsOf(*after), callsOf(*before));
            for (const auto& r : *after) {
                for (size_t i = 1; i < r.calls.size(); ++i) {
                    EXPECT_GE(r.calls[i].us, r.calls[i - 1].us) << "line " << r.calls[i].line;
                }
            }
        }
    }
}

#if !defined(_WIN32)
// Starts `body` in a child process, which ends with status 0 when it returns true.
pid_t startChild(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    return child;
}

// The child's exit status, or -1 when it has not ended within `most` (it is killed then).
int waitChild(pid_t child, std::chrono::milliseconds most = std::chrono::seconds(30)) {
    if (child < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + most;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChild(const std::function<bool()>& body,
            std::chrono::milliseconds most = std::chrono::seconds(30)) {
    return waitChild(startChild(body), most);
}

// This process's writes may take a file no further than `bytes`: one past it fails part way.
bool limitFileSize(int64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    if (getrlimit(RLIMIT_FSIZE, &r) != 0) return false;
    r.rlim_cur = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_FSIZE, &r) == 0;
}

#if defined(__x86_64__)
// The short lock of shared appends is refused from here on, as on a file system without such
// locks: this process's fcntl(F_OFD_SETLKW) fails with ENOLCK.
bool refuseAppendLocks() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// A write that fails part way (the file may grow no further) is cut back off: in a file one
// program holds, in one that several append to, and in one whose appends cannot have their
// lock, where the write that failed is still the file's last.
TEST(RecordingFile, AWriteThatFailsPartWayIsCutBackOff) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("lines.jsonl")).toStdString();
    const std::string kept = "{\"kept\":1}\n",
                      cut = "{\"cut\":\"a line the file has no room for\"}\n";
    const struct {
        const char* name;
        bool shared, lockRefused;
    } cases[] = {
        {"one writer", false, false},
        {"shared appends", true, false},
#if defined(__x86_64__)
        {"shared appends without their lock", true, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        const int status = inChild([&] {
            std::string error;
            auto file = recording::LineFile::open(path, {.sharedAppends = c.shared}, error);
            if (!file || !file->append(kept, error) || !limitFileSize(kept.size() + 10))
                return false;
#if defined(__x86_64__)
            if (c.lockRefused && !refuseAppendLocks()) return false;
#endif
            return !file->append(cut, error) && !error.empty();
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(path), kept);
    }
}

// The trace's first failed write, here one that fails part way, is cut back, said once on
// standard error with the file's name shown as a terminal can take it, and ends the process's
// trace: a later line that fits is not written, so the file never has a gap nobody was told of.
// Another program's trace goes on after it with whole lines.
TEST(RecordingFile, TheTraceStopsAtItsFirstFailedWriteAndSaysSoOnce) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("trace\x1b[2J.jsonl")).toStdString();
    const std::string stderrFile = temp.filePath(QStringLiteral("stderr.txt")).toStdString();
    const std::string close = recording::closeKeys(100, 1);
    recording::SessionStart start;
    start.program = "record_test";
    start.platform = "a platform";
    const int status = inChild([&] {
        const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) return false;
        std::string error;
        auto trace = sim::Trace::open(path, start, error);
        rlimit old{};
        if (!trace || getrlimit(RLIMIT_FSIZE, &old) != 0) return false;
        if (!limitFileSize(static_cast<int64_t>(fs::file_size(path)) + 10)) return false;
        trace->write(recording::sendRecvKeys(100, "PX", 64, 64, "12345", 1));
        if (setrlimit(RLIMIT_FSIZE, &old) != 0) return false;
        trace->write(close);
        trace->write(close);
        return true;
    });
    EXPECT_EQ(status, 0);
    std::string error;
    auto next = sim::Trace::open(path, start, error);
    ASSERT_TRUE(next) << error;
    next->write(close);
    next.reset();

    const std::string text = readFile(path);
    const auto sessions = recording::readSessions(text, error);
    ASSERT_TRUE(sessions) << error << "\n" << text;
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_TRUE(sessions->at(0).calls.empty());
    ASSERT_EQ(sessions->at(1).calls.size(), 1u);
    EXPECT_EQ(sessions->at(1).calls[0].function, recording::RecordedFunction::Close);
    const std::string shown =
        recording::quotedBytes(path.data(), path.size(), recording::ByteEscape::Hex);
    EXPECT_NE(shown.find("trace\\x1B[2J.jsonl"), std::string::npos) << shown;
    EXPECT_EQ(readFile(stderrFile), "TravenoldCom: cannot write trace file " + shown + ": " +
                                        std::strerror(EFBIG) + "; the trace stops here\n");
}

// A copy put in a shared file's place while the appends are held off: a writer that follows the
// name, appending meanwhile, waits, then finds the name leading to the copy and writes nothing to
// the old file, which nothing names; its line goes to the copy once it opens that.
TEST(RecordingFile, AnAppendHeldOffWhileACopyTakesTheNameGoesToTheCopy) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("trace.jsonl")).toStdString();
    const std::string copy = path + ".tmp", line = "{\"line\":1}\n";
    std::string error;
    auto old = recording::LineFile::open(path, {.sharedAppends = true}, error);
    ASSERT_TRUE(old && old->append("{\"old\":1}\n", error)) << error;
    ASSERT_TRUE(old->holdAppends());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = startChild([&] {
        std::string why;
        auto file = recording::LineFile::open(path, {.sharedAppends = true}, why);
        if (!file || ::write(ready[1], "r", 1) != 1) return false;
        bool moved = false;
        if (file->appendWhileNamed(line, path, moved, why) || !moved) return false;
        file = recording::LineFile::open(path, {.sharedAppends = true}, why);
        return file && file->appendWhileNamed(line, path, moved, why) && !moved;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the append did not wait";
    std::ofstream(copy, std::ios::binary) << "{\"copy\":1}\n";
    fs::rename(copy, path);
    old->letGoOfAppends();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(readFile(path), "{\"copy\":1}\n" + line);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Every writer of a shared file takes the same short lock across each append: an append waits
// while another writer has it, and only then goes to the end. The lock is not the one a recorder
// holds for its life, so an append never waits on a recording of the same name.
TEST(RecordingFile, SharedAppendsWaitForEachOtherButNeverForARecorder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("trace.jsonl")).toStdString();
    std::string error;
    auto recorder = recording::LineFile::open(path, {}, error);
    ASSERT_TRUE(recorder) << error;
    bool held = false;
    ASSERT_TRUE(recorder->lock(recording::LineFile::LockByte::PastAnyEnd, held, error)) << error;
    const auto appendInChild = [&](const std::string& line, std::chrono::milliseconds most) {
        return inChild(
            [&] {
                std::string why;
                auto file = recording::LineFile::open(path, {.sharedAppends = true}, why);
                return file && file->append(line, why);
            },
            most);
    };
    EXPECT_EQ(appendInChild("{\"first\":1}\n", std::chrono::seconds(10)), 0);
    EXPECT_EQ(readFile(path), "{\"first\":1}\n");

    // Another writer in the middle of its append, as every writer takes it.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(recording::LineFile::kSharedAppendByte);
    range.l_len = 1;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &range), 0);
    EXPECT_EQ(appendInChild("{\"second\":2}\n", std::chrono::milliseconds(500)), -1);
    EXPECT_EQ(readFile(path), "{\"first\":1}\n");
    ::close(other);
    EXPECT_EQ(appendInChild("{\"second\":2}\n", std::chrono::seconds(10)), 0);
    EXPECT_EQ(readFile(path), "{\"first\":1}\n{\"second\":2}\n");
}

// Two programs append to one file at once, one of them with writes that all fail part way and
// are cut back: the other's lines are all there, whole and in order, and nothing of the failed
// ones. A cut back outside the lock would take the other's lines that came after the part.
TEST(RecordingFile, AFailedAppendCutBackNeverTakesAnotherWritersLines) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string path = temp.filePath(QStringLiteral("trace.jsonl")).toStdString();
    constexpr int kLines = 50000;
    std::ofstream(path) << "{\"start\":0}\n";
    // Both start at once, when the pipe opens.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const auto writer = [&](bool failing) {
        return [&path, &go, failing] {
            ::close(go[1]);
            char byte = 0;
            std::string error;
            auto file = recording::LineFile::open(path, {.sharedAppends = true}, error);
            if (!file || ::read(go[0], &byte, 1) != 1) return false;
            for (int i = 0; i < kLines; ++i) {
                if (!failing) {
                    if (!file->append("{\"n\":" + std::to_string(i) + "}\n", error)) return false;
                    continue;
                }
                // Room for a part of the line from where the file ends now.
                if (!limitFileSize(static_cast<int64_t>(fs::file_size(path)) + 8)) return false;
                if (file->append("{\"never whole\":" + std::to_string(i) + "}\n", error))
                    return false;
            }
            return true;
        };
    };
    const pid_t failing = startChild(writer(true));
    const pid_t other = startChild(writer(false));
    ::close(go[0]);
    EXPECT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    EXPECT_EQ(waitChild(failing), 0);
    EXPECT_EQ(waitChild(other), 0);

    std::istringstream lines(readFile(path));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "{\"start\":0}");
    int next = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line, "{\"n\":" + std::to_string(next) + "}") << "line " << next + 2;
        ++next;
    }
    EXPECT_EQ(next, kLines);
}
#endif

TEST(ByteEscape, TheRecordingAndTheReplaysReportEscapeAsTheyAlwaysHave) {
    // Every kind of byte: quote, backslash, control, delete, high, zero, the printable ends.
    const std::string bytes("a\"b\\c\x01\x7f\xff\0 ~\x80", 12);
    EXPECT_EQ(recording::quotedBytes(bytes.data(), bytes.size(), recording::ByteEscape::Json),
              R"("a\"b\\c\u0001\u007F\u00FF\u0000 ~\u0080")");
    EXPECT_EQ(recording::quotedBytes(bytes.data(), bytes.size(), recording::ByteEscape::Hex),
              R"("a\"b\\c\x01\x7F\xFF\x00 ~\x80")");
    // The recording's form reads back as the same bytes, all 256 of them.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string line =
        R"({"format":"travenoldzr-record","version":2})"
        "\n"
        R"({"us":1,"fn":"fnTravenoldComGetProductString","index":0,"options":0,"product":)" +
        recording::quotedBytes(all.data(), all.size(), recording::ByteEscape::Json) +
        R"(,"result":1})"
        "\n";
    std::string error;
    const auto r = recording::readSessions(line, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->at(0).calls.at(0).product, all);
}

struct BadCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(RecordingReader, RefusesWhatIsNotARecordingNamingLineAndReason) {
    const std::string head = R"({"format":"travenoldzr-record","version":1})"
                             "\n";
    const std::string call =
        R"({"us":5,"fn":"fnTravenoldComSendRecv","handle":100,"commandLength":64,"replyLength":64,"command":"PX","reply":"0","result":1})";
    const std::string later = std::to_string(recording::kRecordingFormat + 1);
    const std::string future = R"({"format":"travenoldzr-record","version":)" + later + "}\n";
    // A trace's: the first line of process 7, then lines of it.
    const std::string head7 = R"({"format":"travenoldzr-record","version":3,"process":7})"
                              "\n";
    const std::string of7 = R"({"us":5,"process":7,)";
    const std::string close = R"("fn":"fnTravenoldComClose","handle":100,"result":1})"
                              "\n";
    const BadCase cases[] = {
        {"empty", "", "line 1: the file is empty"},
        {"not JSON", head + "PX 0\n", "line 2: not JSON"},
        {"cut short", head + call + "\n" + call.substr(0, 40), "line 3: cut short"},
        {"no header", call + "\n", "line 1: not a session recording"},
        {"future", future, "line 1: format version " + later + " is newer"},
        {"unknown function",
         head + R"({"us":1,"fn":"fnTravenoldComReset","result":1})"
                "\n",
         "line 2: unknown function \"fnTravenoldComReset\""},
        {"long reply",
         head +
             R"({"us":1,"fn":"fnTravenoldComSendRecv","handle":1,"commandLength":64,"replyLength":64,"command":"PX","reply":")" +
             std::string(65, '1') + "\",\"result\":1}\n",
         "line 2: \"reply\" of 65 bytes"},
        {"not a byte",
         head +
             R"({"us":1,"fn":"fnTravenoldComSendRecv","handle":1,"commandLength":64,"replyLength":64,"command":"\u0100","reply":"","result":1})"
             "\n",
         "line 2: \"command\" holds a character that is not a byte"},
        {"missing key",
         head + R"({"us":1,"fn":"fnTravenoldComClose","result":1})"
                "\n",
         "line 2: no \"handle\""},
        {"not an integer",
         head + R"({"us":1,"fn":"fnTravenoldComClose","handle":1.5,"result":1})"
                "\n",
         "line 2: \"handle\" is not a 32-bit integer"},
        {"deep", head + std::string(100, '[') + "\n", "line 2: nested deeper"},
        {"time past a year",
         head + R"({"us":9223372036854775807,"fn":"fnTravenoldComClose","handle":1,"result":1})"
                "\n",
         "line 2: \"us\" is not a time in µs within a year"},
        {"blank line", head + "\n", "line 2: not JSON"},
        {"a later session from the future", head + call + "\n" + future,
         "line 3: format version " + later + " is newer"},
        {"a later session of another format", head + call + "\n" + R"({"format":"x"})" + "\n",
         "line 3: not a session recording"},
        // Interleaved sessions, each line naming its process.
        {"a process with no first line", head7 + R"({"us":5,"process":8,)" + close,
         "line 2: process 8 has no first line before it"},
        {"a process's line before its first line",
         head7 + R"({"us":5,"process":8,)" + close +
             R"({"format":"travenoldzr-record","version":3,"process":8})" + "\n",
         "line 2: process 8 has no first line before it"},
        {"a line naming no process where every session names one", head7 + "{\"us\":5," + close,
         "line 2: no \"process\", and every session before it names one"},
        {"a process that is no process id", head7 + R"({"us":5,"process":0,)" + close,
         "line 2: \"process\" is not a process id: 0"},
        {"a first line's process that is no process id",
         R"({"format":"travenoldzr-record","version":3,"process":"7"})"
         "\n",
         "line 1: \"process\" is not a process id: \"7\""},
        {"a virtual clock before its start",
         head7 + of7 + R"("fn":"fnTravenoldComClose","handle":100,"result":1,"simUs":-1})" + "\n",
         "line 2: \"simUs\" is not a time in µs: -1"},
        {"an unknown replay report", head7 + of7 + R"("replay":"paused"})" + "\n",
         "line 2: unknown replay report \"paused\""},
        {"a divergence at exchange 0",
         head7 + of7 +
             R"("replay":"diverged","exchange":0,"recordingLine":null,"expected":null,"got":"PX"})" +
             "\n",
         "line 2: \"exchange\" is not a number from 1: 0"},
        {"a divergence that got nothing",
         head7 + of7 +
             R"("replay":"diverged","exchange":2,"recordingLine":3,"expected":"PX","got":null})" +
             "\n",
         "line 2: \"got\" is not a text: null"},
        {"a divergence without its recorded line",
         head7 + of7 + R"("replay":"diverged","exchange":2,"expected":"PX","got":"MST"})" + "\n",
         "line 2: no \"recordingLine\""},
    };
    for (const BadCase& c : cases) {
        std::string error;
        EXPECT_FALSE(recording::readSessions(c.text, error)) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
    std::string error;
    const auto ok = recording::readSessions(head + call + "\n", error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ok->at(0).calls.at(0).line, 2u);

    // Sessions one after another, a version 1 one among them; the one asked for is chosen.
    const auto several = recording::readSessions(
        head + call + "\n" + R"({"format":"travenoldzr-record","version":1,"program":"zrctl"})" +
            "\n" + call + "\n" + call + "\n",
        error);
    ASSERT_TRUE(several) << error;
    ASSERT_EQ(several->size(), 2u);
    EXPECT_EQ(several->at(1).program, "zrctl");
    EXPECT_EQ(several->at(1).calls.size(), 2u);
    EXPECT_EQ(several->at(1).calls.at(0).line, 4u);
    const struct {
        const char* number;
        size_t calls;  // of the session chosen; 0 for a refusal
        const char* error;
    } choices[] = {
        {nullptr, 1, ""},
        {"", 1, ""},
        {"1", 1, ""},
        {"2", 2, ""},
        {"3", 0, "there is no session 3, the recording holds 2"},
        {"0", 0, "the session's number is not a count from 1"},
        {"x", 0, "the session's number is not a count from 1"},
        {"99999999999999999999", 0, "the session's number is not a count from 1"},
    };
    for (const auto& c : choices) {
        error.clear();
        const auto chosen = recording::chooseSession(*several, c.number, error);
        EXPECT_EQ(chosen ? chosen->calls.size() : 0u, c.calls) << (c.number ? c.number : "null");
        EXPECT_EQ(error, c.error);
    }
}

TEST(RecordingReader, TellsInterleavedSessionsApartByTheirProcess) {
    // A recorder's session (its lines name no process) and a trace's three, in one file: a
    // process's lines go to its latest first line, the others to the recorder's.
    const std::string exchange =
        R"("fn":"fnTravenoldComSendRecv","handle":100,"commandLength":64,"replyLength":64,)";
    const std::string text =
        R"({"format":"travenoldzr-record","version":2,"program":"recorder"})"
        "\n"
        R"({"us":1,)" +
        exchange + R"("command":"PX","reply":"0","result":1})" + "\n" +
        R"({"format":"travenoldzr-record","version":3,"program":"zrctl","programVersion":null,"process":7})"
        "\n"
        R"({"us":2,"process":7,)" +
        exchange + R"("command":"ID","reply":"A","result":1,"simUs":40})" + "\n" +
        R"({"format":"travenoldzr-record","version":3,"program":"TravenoldZR","process":8})" +
        "\n" + R"({"us":3,)" + exchange + R"("command":"MST","reply":"0","result":1})" + "\n" +
        R"({"us":4,"process":8,)" + exchange + R"("command":"MST","reply":null,"result":0})" +
        "\n" +
        R"({"us":5,"process":7,"replay":"diverged","exchange":2,"recordingLine":9,"expected":"X1","got":"X\u00ff"})" +
        "\n" + R"({"us":6,"process":7,)" + exchange +
        R"("command":"X\u00ff","reply":null,"result":0})" + "\n" +
        R"({"format":"travenoldzr-record","version":3,"program":"zrctl","process":7})" + "\n" +
        R"({"us":1,"process":7,"fn":"fnTravenoldComClose","handle":100,"result":1})" + "\n";
    std::string error;
    const auto sessions = recording::readSessions(text, error);
    ASSERT_TRUE(sessions) << error;
    ASSERT_EQ(sessions->size(), 4u);
    const struct {
        size_t line;
        std::optional<int64_t> process;
        const char* program;
        std::vector<size_t> lines;
    } want[] = {
        {1, std::nullopt, "recorder", {2, 6}},
        {3, 7, "zrctl", {4, 8, 9}},
        {5, 8, "TravenoldZR", {7}},
        {10, 7, "zrctl", {11}},
    };
    for (size_t i = 0; i < sessions->size(); ++i) {
        const recording::Recording& r = sessions->at(i);
        EXPECT_EQ(r.line, want[i].line) << i;
        EXPECT_EQ(r.process, want[i].process) << i;
        EXPECT_EQ(r.program, want[i].program) << i;
        std::vector<size_t> lines;
        for (const recording::RecordedCall& c : r.calls) lines.push_back(c.line);
        EXPECT_EQ(lines, want[i].lines) << i;
    }
    const recording::Recording& zrctl = sessions->at(1);
    EXPECT_EQ(zrctl.version, 3);
    EXPECT_TRUE(zrctl.programVersion.empty());
    EXPECT_EQ(zrctl.calls[0].simUs, 40);
    EXPECT_EQ(sessions->at(0).calls[1].simUs, std::nullopt);
    EXPECT_EQ(zrctl.calls[1].function, recording::RecordedFunction::Diverged);
    EXPECT_EQ(zrctl.calls[1].divergence, (recording::ReplayDivergence{2, 9, "X1", "X\xff"}));
    EXPECT_EQ(zrctl.calls[2].command, "X\xff");

    // The session asked for is the one of that number in the order of the first lines, and it
    // replays on its own: the divergence it reports is no exchange.
    auto chosen = recording::chooseSession(*sessions, "2", error);
    ASSERT_TRUE(chosen) << error;
    sim::Replay replay(std::move(*chosen), {});
    int32_t result = 0;
    std::optional<recording::ReplayDivergence> divergence;
    EXPECT_EQ(replay.exchange(100, "ID", result, divergence), "A");
    EXPECT_EQ(replay.exchange(100, "X\xff", result, divergence), std::nullopt);
    EXPECT_FALSE(divergence);
}

// A recording of exchanges at the given times (µs), each "COMMAND=REPLY"; a reply of "-" is
// none.
recording::Recording recordingOf(std::initializer_list<std::pair<int64_t, std::string>> exchanges) {
    recording::Recording r;
    size_t line = 1;
    for (const auto& [us, text] : exchanges) {
        recording::RecordedCall c;
        c.line = ++line;
        c.us = us;
        c.function = recording::RecordedFunction::SendRecv;
        const size_t eq = text.find('=');
        c.command = text.substr(0, eq);
        const std::string reply = text.substr(eq + 1);
        if (reply != "-") c.reply = reply;
        c.result = c.reply ? 1 : 0;
        r.calls.push_back(c);
    }
    return r;
}

// A divergence as the stand-in reports it on standard error; empty for none.
std::string reported(const std::optional<recording::ReplayDivergence>& divergence) {
    return divergence ? recording::describe(*divergence) : std::string();
}

TEST(Replay, StrictAnswersInOrderAndCutsTheLinkAtTheFirstDifference) {
    sim::Replay replay(recordingOf({{0, "X100=OK"}, {10, "PX=50"}, {20, "TMP=-"}, {30, "PX=100"}}),
                       {});
    int32_t result = -1;
    std::optional<recording::ReplayDivergence> divergence;
    EXPECT_EQ(replay.exchange(100, "X100", result, divergence), "OK");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "50");
    EXPECT_EQ(replay.exchange(100, "TMP", result, divergence), std::nullopt);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(divergence) << reported(divergence);
    EXPECT_EQ(replay.exchange(100, "MST", result, divergence), std::nullopt);
    EXPECT_EQ(divergence, (recording::ReplayDivergence{4, 5, "PX", "MST"}));
    EXPECT_EQ(reported(divergence),
              R"(exchange 4 (line 5 of the recording): expected "PX", got "MST")");
    divergence.reset();
    // From then on nothing answers, not even the command the recording holds, and once told
    // is enough.
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), std::nullopt);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(divergence) << reported(divergence);

    sim::Replay shorter(recordingOf({{0, "X100=OK"}}), {});
    shorter.exchange(100, "X100", result, divergence);
    shorter.exchange(100, "PX\x01", result, divergence);
    EXPECT_EQ(divergence, (recording::ReplayDivergence{2, std::nullopt, std::nullopt, "PX\x01"}));
    EXPECT_EQ(reported(divergence),
              R"(exchange 2: expected the end of the recording, got "PX\x01")");
}

TEST(Replay, LooseAnswersThePollingQueriesByTimeAndKeepsTheRestStrict) {
    // A move recorded with polls every 100 ms, then a STOP a second later.
    sim::Replay replay(recordingOf({{0, "X1000=OK"},
                                    {100000, "PX=10"},
                                    {500000, "PX=500"},
                                    {900000, "PX=990"},
                                    {1000000, "STOP=OK"},
                                    {1100000, "PX=1000"}}),
                       {.pace = false, .loose = true});
    int32_t result = 0;
    std::optional<recording::ReplayDivergence> divergence;
    EXPECT_EQ(replay.exchange(100, "X1000", result, divergence), "OK");
    // Polled far more often than recorded: the same reply until the recording's next one.
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "10");
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "10");
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "500");
    // Slower to stop than the recorded user: never a reply from after the STOP.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "990");
    EXPECT_EQ(replay.exchange(100, "STOP", result, divergence), "OK");
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "990");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "1000");
    EXPECT_FALSE(divergence) << reported(divergence);
    // Everything else is strict.
    EXPECT_EQ(replay.exchange(100, "HSPD=5", result, divergence), std::nullopt);
    EXPECT_TRUE(divergence);
}

TEST(Replay, AtTheRecordedPaceAReplyComesNoSoonerThanItDid) {
    // The recording starts 5 s before its first exchange, so pacing from its start instead would
    // take 5.4 s: far above any bound a loaded machine needs.
    sim::Replay replay(recordingOf({{5000000, "PX=0"}, {5400000, "PX=5"}}), {.pace = true});
    int32_t result = 0;
    std::optional<recording::ReplayDivergence> divergence;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "0");
    EXPECT_EQ(replay.exchange(100, "PX", result, divergence), "5");
    // From the first exchange, not from the recording's start.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

}  // namespace
