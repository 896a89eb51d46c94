// A recording on any text, read from its file as zrctl replay and the stand-in's replay read it:
// a line at a time, never whole. The file's sessions and break are those of the text read in
// memory; each session read forward from the file holds the same calls, and its transcript is the
// same, with no control character in it; replayed loosely from the file, every recorded command
// asked in its order gets its recorded reply (a polling query one the recording has for it), and
// replayed at the recorded pace no exchange waits longer than the time-outs the program set.
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "Check.h"
#include "cli/Transcript.h"
#include "recording/InputFile.h"
#include "recording/ReplayReader.h"
#include "sim/Replay.h"

namespace {

std::string folder;

std::string writeFile(const uint8_t* data, size_t size) {
    const std::string path = folder + "/r.jsonl";
    FILE* f = std::fopen(path.c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(data, 1, size, f) == size);
    CHECK(std::fclose(f) == 0);
    return path;
}

bool sameCall(const recording::RecordedCall& a, const recording::RecordedCall& b) {
    return a.line == b.line && a.us == b.us && a.function == b.function && a.result == b.result &&
           a.command == b.command && a.reply == b.reply && a.product == b.product &&
           a.index == b.index && a.handle == b.handle && a.droppedLines == b.droppedLines;
}

// No line of a transcript drives a terminal: every control character is shown escaped.
bool plain(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return false;
    }
    return true;
}

// The session read forward from the file holds what the text read in memory holds, and its
// transcript is the same.
void checkSessionFromFile(recording::InputFile& file, const recording::SessionSpan& span,
                          const recording::Recording& held) {
    recording::SessionCursor cursor(file, span);
    recording::Recording facts;
    std::string error;
    CHECK(cursor.first(facts, error));
    CHECK(facts.line == held.line && facts.process == held.process);
    QString transcript;
    zrctl::SessionTranscript t(facts, [&](const QString& line) {
        CHECK(plain(line));
        transcript += line + u'\n';
    });
    recording::RecordedCall c;
    size_t n = 0;
    while (cursor.next(c, error)) {
        CHECK(n < held.calls.size() && sameCall(c, held.calls[n]));
        t.call(c);
        ++n;
    }
    CHECK(error.empty() && n == held.calls.size());
    t.end();
    CHECK(transcript == zrctl::transcriptOf(held));
}

// Each recorded exchange asked again in its order, of a session replayed from the file.
void checkReplay(const std::string& path, size_t number, const recording::Recording& held,
                 sim::Replay::Options options) {
    std::string error;
    std::optional<recording::Break> broken;
    const std::string n = std::to_string(number);
    std::unique_ptr<sim::Replay> replay =
        sim::Replay::open(path, n.c_str(), options, error, broken);
    if (!replay) return;  // a count the recording does not hold, say: refused as a whole
    std::map<std::string, std::set<std::optional<std::string>>> pollReplies;
    for (const recording::RecordedCall& c : held.calls) {
        if (c.function == recording::RecordedFunction::SendRecv && c.command) {
            pollReplies[*c.command].insert(c.reply);
        }
    }
    // The shortest wait a program can ask for: a paced exchange never waits longer than 2 ms.
    replay->setTimeouts(1, 1);
    int asked = 0;
    for (const recording::RecordedCall& c : held.calls) {
        if (c.function != recording::RecordedFunction::SendRecv) continue;
        if (!c.command || ++asked > 16) break;
        int32_t result = -1;
        std::optional<recording::ReplayDivergence> divergence;
        const auto start = std::chrono::steady_clock::now();
        const auto reply = replay->exchange(c.handle.value_or(0), *c.command, result, divergence);
        const auto took = std::chrono::steady_clock::now() - start;
        CHECK(!divergence);
        if (options.loose && sim::Replay::isPollingQuery(*c.command)) {
            CHECK(pollReplies[*c.command].count(reply) == 1);
        } else {
            CHECK(reply == c.reply && result == c.result);
        }
        // The bound and the sanitizers' slowness, far below a recorded time's seconds.
        if (options.pace) CHECK(took < std::chrono::milliseconds(250));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = (std::filesystem::temp_directory_path() / "travenoldzr-replay-fuzz-XXXXXX").string();
    CHECK(mkdtemp(folder.data()) != nullptr);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const recording::Sessions held = recording::readSessionsBefore(text);
    const std::string path = writeFile(data, size);
    std::string error;
    std::optional<recording::InputFile> file = recording::InputFile::open(path, error);
    CHECK(file);
    const recording::FileReading reading =
        recording::readLines(*file, [](const recording::SessionReader::Line&) { return true; });
    CHECK(reading.sessions.size() == held.sessions.size());
    CHECK(reading.broken.has_value() == held.broken.has_value());
    if (reading.broken) {
        CHECK(reading.broken->line == held.broken->line);
        CHECK(reading.broken->reason == held.broken->reason);
    }
    for (size_t i = 0; i < reading.sessions.size(); ++i) {
        checkSessionFromFile(*file, reading.sessions[i], held.sessions[i]);
    }
    // Replays, of the first sessions only: each opens the file again.
    for (size_t i = 0; i < held.sessions.size() && i < 2; ++i) {
        checkReplay(path, i + 1, held.sessions[i], {.pace = false, .loose = true});
        checkReplay(path, i + 1, held.sessions[i], {.pace = true, .loose = false});
    }
    return 0;
}
