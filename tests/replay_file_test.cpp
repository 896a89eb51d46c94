// A recording read from its file a line at a time: where the reading stops and what stands
// before it, each session read again from its place in the file, and the stand-in's replay of a
// session so read, which answers as the session held whole does and is bounded by the
// controllers the programs list.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/InputFile.h"
#include "recording/RecordLine.h"
#include "recording/ReplayReader.h"
#include "sim/Replay.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A session's first line, of a process when given.
std::string first(std::optional<int> process = std::nullopt, int version = 3) {
    json h = {{"format", "travenoldzr-record"}, {"version", version}, {"program", "zrctl"}};
    if (process) h["process"] = *process;
    return h.dump() + "\n";
}

json call(int64_t us, std::optional<int> process) {
    json c = {{"us", us}};
    if (process) c["process"] = *process;
    return c;
}

// An exchange; a reply of "-" is none.
std::string exchange(int64_t us, const std::string& command, const std::string& reply,
                     std::optional<int> process = std::nullopt) {
    json c = call(us, process);
    c.update({{"fn", "fnTravenoldComSendRecv"},
              {"handle", 100},
              {"commandLength", 64},
              {"replyLength", 64},
              {"command", command},
              {"reply", reply == "-" ? json() : json(reply)},
              {"result", reply == "-" ? 0 : 1}});
    return c.dump() + "\n";
}

std::string enumeration(int count, std::optional<int> process = std::nullopt) {
    json c = call(1, process);
    c.update({{"fn", "fnTravenoldComGetNumDevices"}, {"count", count}, {"result", 1}});
    std::string out = c.dump() + "\n";
    for (int i = 0; i < count; ++i) {
        json p = call(2, process);
        p.update({{"fn", "fnTravenoldComGetProductString"},
                  {"index", i},
                  {"options", 0},
                  {"product", "ZR " + std::to_string(i)},
                  {"result", 1}});
        out += p.dump() + "\n";
    }
    json t = call(3, process);
    t.update({{"fn", "fnTravenoldComSetTimeouts"}, {"read", 1000}, {"write", 1000}, {"result", 1}});
    json o = call(4, process);
    o.update({{"fn", "fnTravenoldComOpen"}, {"index", 0}, {"handle", 100}, {"result", 1}});
    return out + t.dump() + "\n" + o.dump() + "\n";
}

std::string closing(int64_t us, int result, std::optional<int> process = std::nullopt) {
    json c = call(us, process);
    c.update({{"fn", "fnTravenoldComClose"}, {"handle", 100}, {"result", result}});
    return c.dump() + "\n";
}

class ReplayFile : public ::testing::Test {
  protected:
    QTemporaryDir temp;

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = fs::path(temp.path().toStdU16String()) / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

std::vector<size_t> linesOf(const recording::Recording& r) {
    std::vector<size_t> lines;
    for (const recording::RecordedCall& c : r.calls) lines.push_back(c.line);
    return lines;
}

struct BreakCase {
    const char* name;
    std::string text;
    std::vector<std::vector<size_t>> sessions;  // each session's lines after its first
    size_t line;                                // the break's, 0 for none
    std::string reason;
};

// A cut last line and a bad line in the middle both end the reading there: what is before them
// stands, in its sessions, and nothing after a bad line is taken, however well formed. The file's
// reader and the reader of a text in memory agree, and each session read again from its place in
// the file has the lines it had.
TEST_F(ReplayFile, TheReadingStopsAtTheFirstLineThatIsNoRecordings) {
    ASSERT_TRUE(temp.isValid());
    const std::string px = exchange(10, "PX", "0"), mst = exchange(20, "MST", "0");
    // A first line exactly as long as a line can be, which is still read.
    std::string longest = R"({"format":"travenoldzr-record","version":3,"program":"")"
                          "}";
    longest.insert(longest.size() - 2, recording::kLongestLine - longest.size(), 'z');
    const std::vector<BreakCase> cases = {
        {"whole", first() + px + mst, {{2, 3}}, 0, ""},
        {"empty", "", {}, 1, "the file is empty"},
        {"cut last line",
         first() + px + mst + px.substr(0, 30),
         {{2, 3}},
         4,
         "cut short (the last line is incomplete)"},
        {"a last line without its line feed, whole",
         first() + px + mst.substr(0, mst.size() - 1),
         {{2, 3}},
         0,
         ""},
        {"not JSON in the middle",
         first() + px + "PX 0\n" + mst + first() + px,
         {{2}},
         3,
         "not JSON"},
        {"a wrong field in the middle",
         first() + px + R"({"us":1,"fn":"fnTravenoldComReset","result":1})" + "\n" + mst,
         {{2}},
         3,
         "unknown function \"fnTravenoldComReset\""},
        {"a session of a later format",
         first() + px + first(std::nullopt, 4) + mst,
         {{2}},
         3,
         "format version 4 is newer than this program reads (3)"},
        {"interleaved, broken in the second session",
         first(7) + exchange(1, "PX", "0", 7) + first(8) + exchange(1, "ID", "A", 8) +
             exchange(2, "MST", "0", 7) + R"({"us":3,"process":8,"fn":"x","result":1})" + "\n" +
             exchange(3, "PX", "5", 7),
         {{2, 5}, {4}},
         6,
         "unknown function \"x\""},
        {"a line longer than any",
         first() + px + std::string(recording::kLongestLine + 1, '{') + "\n" + mst,
         {{2}},
         3,
         "longer than the " + std::to_string(recording::kLongestLine) +
             " bytes a line of a recording can be"},
        {"a line as long as any", longest + "\n" + px, {{2}}, 0, ""},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        const recording::Sessions inMemory = recording::readSessionsBefore(c.text);
        ASSERT_EQ(inMemory.sessions.size(), c.sessions.size());
        for (size_t i = 0; i < c.sessions.size(); ++i) {
            EXPECT_EQ(linesOf(inMemory.sessions[i]), c.sessions[i]) << "session " << i + 1;
        }
        EXPECT_EQ(inMemory.broken ? inMemory.broken->line : 0, c.line);
        EXPECT_EQ(inMemory.broken ? inMemory.broken->reason : "", c.reason);

        std::string error;
        std::optional<recording::InputFile> file =
            recording::InputFile::open(write("r.jsonl", c.text), error);
        ASSERT_TRUE(file) << error;
        size_t given = 0;
        const recording::FileReading read = recording::readLines(
            *file, [&](const recording::SessionReader::Line&) { return ++given > 0; });
        EXPECT_EQ(read.broken ? read.broken->text() : "",
                  inMemory.broken ? inMemory.broken->text() : "");
        ASSERT_EQ(read.sessions.size(), c.sessions.size());
        size_t lines = 0;
        for (size_t i = 0; i < read.sessions.size(); ++i) {
            const recording::Recording& whole = inMemory.sessions[i];
            lines += 1 + whole.calls.size();
            EXPECT_EQ(read.sessions[i].line, whole.line);
            EXPECT_EQ(read.sessions[i].lastLine,
                      whole.calls.empty() ? whole.line : whole.calls.back().line);
            recording::SessionCursor cursor(*file, read.sessions[i]);
            recording::Recording again;
            ASSERT_TRUE(cursor.first(again, error)) << error;
            EXPECT_EQ(again.program, whole.program);
            EXPECT_EQ(again.process, whole.process);
            for (recording::RecordedCall next; cursor.next(next, error);)
                again.calls.push_back(next);
            EXPECT_EQ(error, "");
            EXPECT_EQ(linesOf(again), linesOf(whole)) << "session " << i + 1;
        }
        EXPECT_EQ(given, lines);
    }
}

TEST_F(ReplayFile, LineReadersFromTheirOwnPlacesTakeTurnsOnOneFile) {
    ASSERT_TRUE(temp.isValid());
    std::string error;
    std::optional<recording::InputFile> file =
        recording::InputFile::open(write("f", "a\nbb\nccc\n"), error);
    ASSERT_TRUE(file) << error;
    recording::LineReader one(*file, 10, 0, 1), two(*file, 10, 2, 2);
    using Got = recording::LineReader::Got;
    const struct {
        recording::LineReader& reader;
        Got got;
        std::string line;
        size_t number;
        int64_t offset;
    } turns[] = {
        {one, Got::Line, "a", 1, 2},   {two, Got::Line, "bb", 2, 5},  {one, Got::Line, "bb", 2, 5},
        {two, Got::Line, "ccc", 3, 9}, {one, Got::Line, "ccc", 3, 9}, {two, Got::End, "", 3, 9},
    };
    for (const auto& t : turns) {
        std::string line;
        EXPECT_EQ(t.reader.next(line, error), t.got) << t.line;
        if (t.got == Got::Line) {
            EXPECT_EQ(line, t.line);
        }
        EXPECT_EQ(t.reader.lineNumber(), t.number) << t.line;
        EXPECT_EQ(t.reader.offset(), t.offset) << t.line;
    }
}

// What one replay answered to a run of calls, for comparing two.
struct Answers {
    std::vector<std::string> seen;
    std::vector<std::string> replies;  // the exchanges'

    void add(const std::string& what, int32_t result, const std::optional<std::string>& reply) {
        seen.push_back(what + " " + std::to_string(result) + " " + reply.value_or("(none)"));
    }
};

// The same calls to each replay in turn, at the same moments: a pause is taken once for both.
void drive(sim::Replay& a, sim::Replay& b, Answers& fromA, Answers& fromB,
           const std::vector<std::string>& commands) {
    for (auto [replay, answers] : {std::pair{&a, &fromA}, std::pair{&b, &fromB}}) {
        int32_t count = -1;
        answers->add("count", replay->getNumDevices(count), std::to_string(count));
        for (int32_t index = -1; index < 4; ++index) {
            std::string product = "(none)";
            answers->add("product", replay->getProductString(index, product), product);
            int32_t handle = -1;
            answers->add("open", replay->open(index, handle), std::to_string(handle));
        }
        answers->add("time-outs", replay->setTimeouts(1000, 1000), std::nullopt);
    }
    for (const std::string& command : commands) {
        if (command.rfind("wait ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(command.substr(5))));
            continue;
        }
        for (auto [replay, answers] : {std::pair{&a, &fromA}, std::pair{&b, &fromB}}) {
            int32_t result = -1;
            std::optional<recording::ReplayDivergence> divergence;
            const auto reply = replay->exchange(100, command, result, divergence);
            answers->add(command, result, reply);
            answers->replies.push_back(reply.value_or("(none)"));
            if (divergence) answers->add(recording::describe(*divergence), 0, std::nullopt);
        }
    }
    for (auto [replay, answers] : {std::pair{&a, &fromA}, std::pair{&b, &fromB}}) {
        answers->add("close 100", replay->close(100), std::nullopt);
        answers->add("close 7", replay->close(7), std::nullopt);
    }
}

// Read forward from the file, a session answers every call as the same session held whole does:
// the enumeration, strict exchanges in order and past the end, loose mode's polls by time.
TEST_F(ReplayFile, ASessionReadFromItsFileAnswersAsTheSessionHeldWhole) {
    ASSERT_TRUE(temp.isValid());
    const std::string moves = first() + enumeration(2) + exchange(10, "X100", "OK") +
                              exchange(20, "PX", "50") + exchange(30, "TMP", "-") +
                              exchange(40, "PX", "100") + closing(50, 1);
    // Two processes' sessions interleaved, and polls 200 ms apart around a strict STOP.
    const std::string polls =
        first(7) + enumeration(1, 7) + first(8) + exchange(0, "X1000", "OK", 7) +
        exchange(5, "ID", "B", 8) + exchange(200000, "PX", "10", 7) + closing(9, 1, 8) +
        exchange(400000, "MST", "2", 7) + exchange(400000, "PX", "500", 7) +
        exchange(600000, "STOP", "OK", 7) + exchange(800000, "PX", "990", 7) + closing(1, 0, 7);
    // A recording whose strict times go back, as a hand-made one's may: a poll after the ID is
    // looked up again from the start, and gets the reply recorded before its time, not the one
    // the poll before had.
    const std::string back = first() + enumeration(1) + exchange(0, "X1", "OK") +
                             exchange(50000, "PX", "5") + exchange(300000, "PX", "30") +
                             exchange(500000, "STOP", "OK") + exchange(650000, "PX", "65") +
                             exchange(100000, "ID", "A") + exchange(150000, "PX", "15");
    const struct {
        const char* name;
        const std::string& text;
        const char* session;
        sim::Replay::Options options;
        std::vector<std::string> commands;
        std::vector<std::string> replies = {};  // when given, what the exchanges get
    } cases[] = {
        {"strict, past the end", moves, nullptr, {}, {"X100", "PX", "TMP", "PX", "MST", "PX"}},
        {"strict, a divergence", moves, "1", {}, {"X100", "PX", "PX", "TMP"}},
        {"the other process's session", polls, "2", {}, {"ID", "PX"}},
        {"loose",
         polls,
         "1",
         {.pace = false, .loose = true},
         {"X1000", "PX", "MST", "wait 300", "PX", "MST", "wait 400", "PX", "STOP", "PX", "wait 300",
          "PX", "CCR"}},
        {"loose, times that go back",
         back,
         nullptr,
         {.pace = false, .loose = true},
         {"X1", "wait 400", "PX", "STOP", "PX", "ID", "PX", "wait 100", "PX", "wait 600", "PX"},
         {"OK", "30", "OK", "5", "A", "5", "5", "15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto whole =
            recording::chooseSession(*recording::readSessions(c.text, error), c.session, error);
        ASSERT_TRUE(whole) << error;
        sim::Replay held(std::move(*whole), c.options);
        std::optional<recording::Break> broken;
        const std::unique_ptr<sim::Replay> read = sim::Replay::open(
            write("r.jsonl", c.text).string(), c.session, c.options, error, broken);
        ASSERT_TRUE(read) << error;
        EXPECT_FALSE(broken);
        Answers fromHeld, fromRead;
        drive(held, *read, fromHeld, fromRead, c.commands);
        EXPECT_EQ(fromRead.seen, fromHeld.seen);
        if (!c.replies.empty()) {
            EXPECT_EQ(fromRead.replies, c.replies);
        }
    }
}

// A file that breaks off after the chosen session's first line replays what comes before the
// break, and says where it is; one that breaks before it is refused, as is a file that is no
// regular file or a count the lookups cannot hold.
TEST_F(ReplayFile, ABreakAfterTheSessionsFirstLineIsReplayedUpToIt) {
    ASSERT_TRUE(temp.isValid());
    const std::string one =
        first() + enumeration(1) + exchange(10, "PX", "0") + exchange(20, "MST", "0");
    // A count one past the most the programs list, with every product text recorded.
    const std::string many = first() + enumeration(1025);
    const struct {
        const char* name;
        std::string text;
        const char* session;
        std::string refusal;                // empty when it replays
        size_t broken;                      // the break's line, 0 for none
        std::vector<std::string> answered;  // exchanges answered before the end of the recording
    } cases[] = {
        {"cut in its last line",
         one + exchange(30, "PX", "1").substr(0, 20),
         nullptr,
         "",
         8,
         {"PX", "MST"}},
        {"a bad line among its exchanges",
         one + "{]\n" + exchange(30, "PX", "1"),
         "1",
         "",
         8,
         {"PX", "MST"}},
        {"broken before its first line",
         one + "{]\n" + first() + exchange(1, "ID", "A"),
         "2",
         "line 8: not JSON",
         0,
         {}},
        {"broken in a session after it",
         one + first() + exchange(1, "ID", "A") + "{]\n",
         "1",
         "",
         0,
         {"PX", "MST"}},
        {"broken in an interleaved session",
         first(7) + exchange(1, "PX", "0", 7) + first(8) + "{]\n" + exchange(2, "MST", "0", 7),
         nullptr,
         "",
         4,
         {"PX"}},
        {"a session that is not there",
         one + first() + exchange(1, "ID", "A"),
         "3",
         "there is no session 3, the recording holds 2",
         0,
         {}},
        {"more controllers than the programs list",
         many,
         nullptr,
         "line 2: a count of 1025 controllers, and the product text of 1024 of them recorded",
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::optional<recording::Break> broken;
        const std::unique_ptr<sim::Replay> replay =
            sim::Replay::open(write("r.jsonl", c.text).string(), c.session, {}, error, broken);
        ASSERT_EQ(!replay, !c.refusal.empty()) << error;
        if (!replay) {
            EXPECT_EQ(error, c.refusal);
            continue;
        }
        EXPECT_EQ(broken ? broken->line : 0, c.broken);
        for (const std::string& command : c.answered) {
            int32_t result = -1;
            std::optional<recording::ReplayDivergence> divergence;
            EXPECT_TRUE(replay->exchange(100, command, result, divergence)) << command;
            EXPECT_FALSE(divergence) << command;
        }
        // Past the break the recording has ended, whatever the file held after it.
        int32_t result = -1;
        std::optional<recording::ReplayDivergence> divergence;
        EXPECT_FALSE(replay->exchange(100, "PX", result, divergence));
        ASSERT_TRUE(divergence);
        EXPECT_FALSE(divergence->recordingLine);
    }

    std::string error;
    std::optional<recording::Break> broken;
#if defined(_WIN32)
    const std::string device = "NUL";
#else
    const std::string device = "/dev/zero";
#endif
    EXPECT_FALSE(sim::Replay::open(device, nullptr, {}, error, broken));
    EXPECT_EQ(error, "it is not a regular file");
}

}  // namespace
