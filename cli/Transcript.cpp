#include "Transcript.h"

#include <QFile>
#include <cstdio>
#include <deque>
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
            // As the stand-in said it on standard error; its bytes already shown as \xHH.
            return t + QStringLiteral("replay diverged at ") +
                   Console::escaped(QString::fromStdString(
                       c.divergence ? recording::describe(*c.divergence) : std::string()));
        case RecordedFunction::SendRecv:
            break;
    }
    return {};
}

QString text(const std::string& s) {
    return Console::escaped(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
}

}  // namespace

QString transcriptOf(const recording::Recording& r) {
    // A trace's session names its process, and the program's version is not the library's to
    // know.
    QString out =
        QStringLiteral("Recorded by ") + text(r.program) +
        (r.programVersion.empty() ? QString() : u' ' + text(r.programVersion)) +
        (r.process ? QStringLiteral(" (process ") + QString::number(*r.process) + u')'
                   : QString()) +
        QStringLiteral(" on ") + text(r.platform) + QStringLiteral(", started ") + text(r.started) +
        QStringLiteral("\nLibrary: ") +
        (r.library.empty() ? QStringLiteral("(not known)") : text(r.library)) +
        (r.libraryVersion.empty() ? QString()
                                  : QStringLiteral(", version ") + text(r.libraryVersion)) +
        QStringLiteral("\nTimes in seconds from the start.\n\n");

    std::map<std::string, int> perCommand;
    std::deque<QString> last;
    QStringList refusals, limits;
    size_t exchanges = 0, missing = 0;
    int64_t silentUs = 0;
    int64_t silentSince = -1;  // the first exchange of a run without replies, -1 for none
    bool limitLatched = false;
    int64_t endUs = 0;
    for (const RecordedCall& c : r.calls) {
        endUs = std::max(endUs, c.us);
        if (c.function != RecordedFunction::SendRecv) {
            out += callLine(c) + u'\n';
            continue;
        }
        ++exchanges;
        const QString line = exchangeLine(c, exchanges);
        out += line + u'\n';
        last.push_back(line);
        if (last.size() > kLastShown) last.pop_front();
        ++perCommand[c.command.value_or(std::string())];
        if (!c.reply) {
            ++missing;
            if (silentSince < 0) silentSince = c.us;
        } else if (silentSince >= 0) {
            silentUs += c.us - silentSince;
            silentSince = -1;
        }
        if (refused(c)) refusals << line.trimmed();
        if (c.reply == "?LIMIT") limits << line.trimmed();
        if (c.command == "MST" && c.reply) {
            bool ok = false;
            const long word = QString::fromLatin1(c.reply->data()).toLong(&ok);
            const bool latched = ok && (word & kLimitErrorBits);
            if (latched && !limitLatched) {
                limits << line.trimmed() + QStringLiteral("  limit error latched");
            }
            if (ok) limitLatched = latched;
        }
    }
    if (silentSince >= 0) silentUs += endUs - silentSince;

    out += QStringLiteral("\nSummary\n");
    out += QStringLiteral("  exchanges: ") + QString::number(exchanges) + u'\n';
    for (const auto& [command, n] : perCommand) {
        out += QStringLiteral("    ") + bytesShown(command) + QStringLiteral(": ") +
               QString::number(n) + u'\n';
    }
    out += QStringLiteral("  without a reply: ") + QString::number(missing) +
           QStringLiteral(", for ") +
           QString::asprintf("%.6f", static_cast<double>(silentUs) / 1e6) + QStringLiteral(" s\n");
    out += QStringLiteral("  refused: ") + QString::number(refusals.size()) + u'\n';
    for (const QString& l : refusals) out += QStringLiteral("    ") + l + u'\n';
    out += QStringLiteral("  limit errors: ") + QString::number(limits.size()) + u'\n';
    for (const QString& l : limits) out += QStringLiteral("    ") + l + u'\n';
    out += QStringLiteral("  the last ") + QString::number(last.size()) +
           QStringLiteral(" exchanges before the end:\n");
    for (const QString& l : last) out += QStringLiteral("    ") + l.trimmed() + u'\n';
    return out;
}

QString transcriptOf(const std::vector<recording::Recording>& sessions) {
    if (sessions.size() == 1) return transcriptOf(sessions.front());
    // Each program that recorded to the file added its own session: told apart, with the way to
    // replay each one, as times and exchange numbers start again in each.
    QString out;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const QString n = QString::number(i + 1);
        if (i) out += u'\n';
        out += QStringLiteral("Session ") + n + QStringLiteral(" of ") +
               QString::number(sessions.size()) + QStringLiteral(" (TRAVENOLDCOM_REPLAY_SESSION=") +
               n + QStringLiteral(" replays it)\n") + transcriptOf(sessions[i]);
    }
    return out;
}

namespace transcript {

void read(Request& r, const QStringList& words) {
    if (words.size() != 1) {
        throw Exit{kUsage, QStringLiteral("replay: expected FILE, the recording")};
    }
    r.text = words.first();  // the recording's file name
}

void run(Tool&, const Request& r) {
    QFile file(r.text);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exit{kUsage, QStringLiteral("replay: cannot read ") +
                               quoted(Console::escaped(r.text)) + QStringLiteral(": ") +
                               file.errorString()};
    }
    const QByteArray bytes = file.readAll();
    std::string error;
    const auto sessions = recording::readSessions(
        std::string(bytes.constData(), static_cast<size_t>(bytes.size())), error);
    if (!sessions) {
        throw Exit{kUsage, QStringLiteral("replay: ") + quoted(Console::escaped(r.text)) +
                               QStringLiteral(" ") + QString::fromStdString(error)};
    }
    const QString out = transcriptOf(*sessions);
    std::fputs(out.toUtf8().constData(), stdout);
}

}  // namespace transcript

}  // namespace zrctl
