#include "Transcript.h"

#include <QFile>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>

#include "Commands.h"
#include "Console.h"
#include "Request.h"
#include "link/Quote.h"

namespace zrctl {

namespace {

using recording::RecordedCall;
using recording::RecordedFunction;

// How many exchanges the summary repeats from the end: what led up to the fault.
constexpr size_t kLastShown = 20;
// MST's latched limit error bits.
constexpr long kLimitErrorBits = 64 | 128;

QString bytesShown(const std::optional<std::string>& bytes) {
    if (!bytes) return QStringLiteral("(none)");
    // One character a byte, then escaped, so nothing recorded can drive the terminal.
    return u'"' +
           Console::escaped(
               QString::fromLatin1(bytes->data(), static_cast<qsizetype>(bytes->size()))) +
           u'"';
}

QString seconds(int64_t us) { return QString::asprintf("%+11.6f", static_cast<double>(us) / 1e6); }

QString number(const std::optional<int32_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}

bool refused(const RecordedCall& c) { return c.reply && !c.reply->empty() && (*c.reply)[0] == '?'; }

QString exchangeLine(const RecordedCall& c, size_t n) {
    QString line = seconds(c.us) + QStringLiteral("  #") + QString::number(n) + u' ' +
                   bytesShown(c.command) + QStringLiteral(" -> ");
    if (!c.reply) {
        line += QStringLiteral("no reply");
    } else {
        line += bytesShown(c.reply);
        if (refused(c)) line += QStringLiteral("  refused");
    }
    if (!c.reply || c.result != 1) line += QStringLiteral("  result ") + QString::number(c.result);
    return line;
}

// As the stand-in says it on standard error, its bytes shown as every other line shows them.
QString divergenceText(const recording::ReplayDivergence& d) {
    const QString head = QStringLiteral("exchange ") + QString::number(d.exchange);
    if (!d.recordingLine) {
        return head + QStringLiteral(": expected the end of the recording, got ") +
               bytesShown(d.got);
    }
    return head + QStringLiteral(" (line ") + QString::number(*d.recordingLine) +
           QStringLiteral(" of the recording): expected ") +
           (d.expected ? bytesShown(d.expected) : QStringLiteral("nothing")) +
           QStringLiteral(", got ") + bytesShown(d.got);
}

QString callLine(const RecordedCall& c) {
    const QString t = seconds(c.us) + QStringLiteral("  ");
    switch (c.function) {
        case RecordedFunction::GetNumDevices:
            return t + QStringLiteral("count: ") + number(c.count) +
                   QStringLiteral(" controllers, result ") + QString::number(c.result);
        case RecordedFunction::GetProductString:
            return t + QStringLiteral("product ") + number(c.index) + QStringLiteral(": ") +
                   bytesShown(c.product) + QStringLiteral(", result ") + QString::number(c.result);
        case RecordedFunction::SetTimeouts:
            return t + QStringLiteral("time-outs: read ") + number(c.readTimeout) +
                   QStringLiteral(" ms, write ") + number(c.writeTimeout) +
                   QStringLiteral(" ms, result ") + QString::number(c.result);
        case RecordedFunction::Open:
            return t + QStringLiteral("open ") + number(c.index) + QStringLiteral(": handle ") +
                   number(c.handle) + QStringLiteral(", result ") + QString::number(c.result);
        case RecordedFunction::Close:
            return t + QStringLiteral("close ") + number(c.handle) + QStringLiteral(", result ") +
                   QString::number(c.result);
        case RecordedFunction::Dropped:
            return t + QStringLiteral("(") + QString::number(c.droppedLines) +
                   QStringLiteral(" older lines dropped to keep the file within its size)");
        case RecordedFunction::Diverged:
            return t + QStringLiteral("replay diverged at ") +
                   (c.divergence ? divergenceText(*c.divergence) : QString());
        case RecordedFunction::SendRecv:
            break;
    }
    return {};
}

QString text(const std::string& s) {
    return Console::escaped(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
}

// A list of the summary's: at most kListedMost of its lines, the rest only counted.
struct Listed {
    QStringList lines;
    int64_t count = 0;
    void add(const QString& line) {
        if (count++ < SessionTranscript::kListedMost) lines << line;
    }
    void show(const SessionTranscript::Out& out, const QString& rest) const {
        for (const QString& l : lines) out(QStringLiteral("    ") + l);
        if (count > lines.size()) {
            out(QStringLiteral("    (and ") + QString::number(count - lines.size()) + u' ' + rest +
                u')');
        }
    }
};

}  // namespace

struct SessionTranscript::Summary {
    // The exchanges of each command, for the first kListedMost commands in their order; those of
    // the commands after them together.
    std::map<std::string, int64_t> perCommand;
    int64_t otherCommands = 0;
    std::deque<QString> last;
    Listed refusals, limits;
    int64_t exchanges = 0, missing = 0;
    int64_t silentUs = 0;
    int64_t silentSince = -1;  // the first exchange of a run without replies, -1 for none
    bool limitLatched = false;
    int64_t endUs = 0;

    void count(const std::string& command) {
        if (const auto it = perCommand.find(command); it != perCommand.end()) {
            ++it->second;
        } else if (perCommand.size() < static_cast<size_t>(kListedMost)) {
            perCommand.emplace(command, 1);
        } else if (const auto highest = std::prev(perCommand.end()); command < highest->first) {
            // Once passed over, a command never comes back in: every one kept is below it.
            otherCommands += highest->second;
            perCommand.erase(highest);
            perCommand.emplace(command, 1);
        } else {
            ++otherCommands;
        }
    }
};

SessionTranscript::SessionTranscript(const recording::Recording& r, Out out)
    : out_(std::move(out)), summary_(std::make_unique<Summary>()) {
    // A trace's session names its process, and the program's version is not the library's to
    // know.
    out_(QStringLiteral("Recorded by ") + text(r.program) +
         (r.programVersion.empty() ? QString() : u' ' + text(r.programVersion)) +
         (r.process ? QStringLiteral(" (process ") + QString::number(*r.process) + u')'
                    : QString()) +
         QStringLiteral(" on ") + text(r.platform) + QStringLiteral(", started ") +
         text(r.started));
    out_(QStringLiteral("Library: ") +
         (r.library.empty() ? QStringLiteral("(not known)") : text(r.library)) +
         (r.libraryVersion.empty() ? QString()
                                   : QStringLiteral(", version ") + text(r.libraryVersion)));
    out_(QStringLiteral("Times in seconds from the start."));
    out_(QString());
}

SessionTranscript::~SessionTranscript() = default;

void SessionTranscript::call(const RecordedCall& c) {
    Summary& s = *summary_;
    s.endUs = std::max(s.endUs, c.us);
    if (c.function != RecordedFunction::SendRecv) {
        out_(callLine(c));
        return;
    }
    ++s.exchanges;
    const QString line = exchangeLine(c, static_cast<size_t>(s.exchanges));
    out_(line);
    s.last.push_back(line);
    if (s.last.size() > kLastShown) s.last.pop_front();
    s.count(c.command.value_or(std::string()));
    if (!c.reply) {
        ++s.missing;
        if (s.silentSince < 0) s.silentSince = c.us;
    } else if (s.silentSince >= 0) {
        s.silentUs += c.us - s.silentSince;
        s.silentSince = -1;
    }
    if (refused(c)) s.refusals.add(line.trimmed());
    if (c.reply == "?LIMIT") s.limits.add(line.trimmed());
    if (c.command == "MST" && c.reply) {
        bool ok = false;
        const long word = QString::fromLatin1(c.reply->data()).toLong(&ok);
        const bool latched = ok && (word & kLimitErrorBits);
        if (latched && !s.limitLatched) {
            s.limits.add(line.trimmed() + QStringLiteral("  limit error latched"));
        }
        if (ok) s.limitLatched = latched;
    }
}

void SessionTranscript::end() {
    Summary& s = *summary_;
    if (s.silentSince >= 0) s.silentUs += s.endUs - s.silentSince;
    out_(QString());
    out_(QStringLiteral("Summary"));
    out_(QStringLiteral("  exchanges: ") + QString::number(s.exchanges));
    for (const auto& [command, n] : s.perCommand) {
        out_(QStringLiteral("    ") + bytesShown(command) + QStringLiteral(": ") +
             QString::number(n));
    }
    if (s.otherCommands > 0) {
        out_(QStringLiteral("    (and ") + QString::number(s.otherCommands) +
             QStringLiteral(" exchanges of the commands after these)"));
    }
    out_(QStringLiteral("  without a reply: ") + QString::number(s.missing) +
         QStringLiteral(", for ") +
         QString::asprintf("%.6f", static_cast<double>(s.silentUs) / 1e6) + QStringLiteral(" s"));
    out_(QStringLiteral("  refused: ") + QString::number(s.refusals.count));
    s.refusals.show(out_, QStringLiteral("more, each marked above"));
    out_(QStringLiteral("  limit errors: ") + QString::number(s.limits.count));
    s.limits.show(out_, QStringLiteral("more"));
    out_(QStringLiteral("  the last ") + QString::number(s.last.size()) +
         QStringLiteral(" exchanges before the end:"));
    for (const QString& l : s.last) out_(QStringLiteral("    ") + l.trimmed());
}

namespace {

QString headingOf(size_t i, size_t of) {
    const QString n = QString::number(i + 1);
    return QStringLiteral("Session ") + n + QStringLiteral(" of ") + QString::number(of) +
           QStringLiteral(" (TRAVENOLDCOM_REPLAY_SESSION=") + n + QStringLiteral(" replays it)");
}

}  // namespace

QString transcriptOf(const recording::Recording& r) {
    QString out;
    SessionTranscript t(r, [&out](const QString& line) { out += line + u'\n'; });
    for (const RecordedCall& c : r.calls) t.call(c);
    t.end();
    return out;
}

QString transcriptOf(const std::vector<recording::Recording>& sessions) {
    if (sessions.size() == 1) return transcriptOf(sessions.front());
    // Each program that recorded to the file added its own session: told apart, with the way to
    // replay each one, as times and exchange numbers start again in each.
    QString out;
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (i) out += u'\n';
        out += headingOf(i, sessions.size()) + u'\n' + transcriptOf(sessions[i]);
    }
    return out;
}

namespace transcript {

namespace {

// The file name as the system takes it: its own code page's bytes, or on Windows its wide name.
std::filesystem::path pathOf(const QString& name) {
#if defined(_WIN32)
    return std::filesystem::path(name.toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(name);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
#endif
}

void print(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Writes out one session's transcript as its lines are read; false when the file no longer
// reads as it did (`error` says why) or nobody takes the output any more.
bool printSession(recording::InputFile& file, const recording::SessionSpan& span,
                  std::string& error) {
    recording::SessionCursor cursor(file, span);
    recording::Recording facts;
    if (!cursor.first(facts, error)) return false;
    SessionTranscript t(facts, print);
    RecordedCall c;
    while (cursor.next(c, error)) {
        t.call(c);
        if (std::ferror(stdout)) return false;
    }
    if (!error.empty()) return false;
    t.end();
    return !std::ferror(stdout);
}

}  // namespace

void read(Request& r, const QStringList& words) {
    if (words.size() != 1) {
        throw Exit{kUsage, QStringLiteral("replay: expected FILE, the recording")};
    }
    r.text = words.first();  // the recording's file name
}

// Each session in turn, as a range of the file read from its first line to its last: sessions
// that follow one another are each read once more, interleaved ones each over the lines of the
// others among its own. The first reading finds where each lies and where the file breaks off.
void run(Tool&, const Request& r) {
    const QString name = Console::escaped(quoted(r.text));
    std::string error;
    std::optional<recording::InputFile> file = recording::InputFile::open(pathOf(r.text), error);
    if (!file) {
        throw Exit{kUsage, QStringLiteral("replay: cannot read ") + name + QStringLiteral(": ") +
                               QString::fromLocal8Bit(error.c_str())};
    }
    const recording::FileReading reading =
        recording::readLines(*file, [](const recording::SessionReader::Line&) { return true; });
    const std::vector<recording::SessionSpan>& sessions = reading.sessions;
    if (sessions.empty()) {
        // Not a recording at all: its first line is none.
        throw Exit{kUsage, QStringLiteral("replay: ") + name + u' ' +
                               QString::fromStdString(reading.broken->text())};
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (sessions.size() > 1) {
            if (i) print(QString());
            print(headingOf(i, sessions.size()));
        }
        if (!printSession(*file, sessions[i], error)) {
            if (error.empty()) return;  // the output is lost: the end of the tool says so
            throw Exit{kDamaged, QStringLiteral("replay: ") + name +
                                     QStringLiteral(" changed while it was read: ") +
                                     QString::fromStdString(error)};
        }
    }
    if (reading.broken) {
        // What a crash or a power loss leaves: every line before the break is shown above.
        const QString broken = QString::fromStdString(reading.broken->text());
        print(QString());
        print(QStringLiteral("The file breaks off at ") + broken +
              QStringLiteral("; nothing after it is read."));
        throw Exit{kDamaged, QStringLiteral("replay: ") + name + u' ' + broken +
                                 QStringLiteral("; the transcript shows every line before it")};
    }
}

}  // namespace transcript

}  // namespace zrctl
