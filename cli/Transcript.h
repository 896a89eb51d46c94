#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "recording/ReplayReader.h"

// zrctl replay: a session recording as support reads it first, a transcript with times from the
// start and a summary of what went wrong.
namespace zrctl {

struct Request;
struct Tool;

namespace transcript {
void read(Request& r, const QStringList& words);  // the recording's file name
void run(Tool& t, const Request& r);
}  // namespace transcript

// The transcript of one session, every line ending in a line feed; controller text escaped.
QString transcriptOf(const recording::Recording& session);
// Every session of a file in turn, each headed with its number when there are several.
QString transcriptOf(const std::vector<recording::Recording>& sessions);

}  // namespace zrctl
