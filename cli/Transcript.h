#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "recording/ReplayReader.h"

// zrctl replay: a session recording as support reads it first, a transcript with times from the
// start and a summary of what went wrong. Each session's transcript is written out as its lines
// are read, never held whole, so a recording of any length takes the same memory.
namespace zrctl {

struct Request;
struct Tool;

namespace transcript {
void read(Request& r, const QStringList& words);  // the recording's file name
void run(Tool& t, const Request& r);
}  // namespace transcript

// One session's transcript, a line at a time: given its first line, then each call in turn, then
// told that it has ended, it hands each line of the transcript (controller text escaped, no line
// feed) to `out` as soon as it is known. What it keeps for the summary is bounded: at most
// kListedMost commands, refusals and limit errors are listed, the rest counted.
class SessionTranscript {
  public:
    static constexpr int kListedMost = 1000;
    using Out = std::function<void(const QString& line)>;

    SessionTranscript(const recording::Recording& facts, Out out);
    ~SessionTranscript();
    void call(const recording::RecordedCall& c);
    void end();

  private:
    struct Summary;
    Out out_;
    std::unique_ptr<Summary> summary_;
};

// The transcript of one session held in memory, every line ending in a line feed.
QString transcriptOf(const recording::Recording& session);
// Every session of a file in turn, each headed with its number when there are several.
QString transcriptOf(const std::vector<recording::Recording>& sessions);

}  // namespace zrctl
