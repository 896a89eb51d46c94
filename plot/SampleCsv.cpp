#include "SampleCsv.h"

#include <QIODevice>
#include <cmath>

#include "SampleRing.h"

namespace {

// A spreadsheet reads a field that starts with one of these as a formula, which a reply could
// make call out (a link, another program) when the file is opened.
bool startsLikeAFormula(const QString& text) {
    static const QString kLeads = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && kLeads.contains(text.front());
}

QByteArray textField(const QString& raw) {
    // Kept as text, it is shown as text: a leading ' is the spreadsheets' mark for that.
    QString quoted = startsLikeAFormula(raw) ? QLatin1Char('\'') + raw : raw;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

QByteArray csvField(bool valid, int32_t value, const QString& raw) {
    return valid ? QByteArray::number(value) : textField(raw);
}

}  // namespace

bool writeCsv(const SampleRing& ring, QIODevice& out, int64_t fromUs, int64_t toUs) {
    // Rows end with CR LF on every platform, as the CSV format has them: a file saved on one
    // system reads the same on another. Written as bytes, they reach the file as they are.
    QByteArray text = "time_us,position_steps,current_mA,status_word,event,reply,speed_steps_s\r\n";
    const std::size_t first = ring.lowerBound(fromUs);
    const std::size_t last = toUs == INT64_MAX ? ring.size() : ring.lowerBound(toUs + 1);
    text.reserve(static_cast<qsizetype>(last - first) * 36 + text.size());
    const auto& commands = ring.commands();
    std::size_t c = ring.commandAt(fromUs);
    auto time = [&](int64_t us) {
        return QByteArray::number(static_cast<qlonglong>(us - ring.originUs()));
    };
    auto commandsUpTo = [&](int64_t us) {
        for (; c < commands.size() && commands[c].us <= us && commands[c].us <= toUs; ++c)
            text += time(commands[c].us) + ",,,," + textField(commands[c].text) + ',' +
                    textField(commands[c].reply) + ",\r\n";
    };
    for (std::size_t i = first; i < last; ++i) {
        const Sample& s = ring.at(i);
        commandsUpTo(s.us);
        const auto raw = s.valid == (Sample::Position | Sample::Current | Sample::Status)
                             ? std::array<QString, 3>{}
                             : ring.rawText(i);
        text += time(s.us);
        text += ',';
        text += csvField(s.has(Sample::Position), s.position, raw[0]);
        text += ',';
        text += csvField(s.has(Sample::Current), s.current, raw[1]);
        text += ',';
        text += csvField(s.has(Sample::Status), s.status, raw[2]);
        text += ",,,";
        // Whole steps a second, as the readout shows it; empty where the plot's trace has a gap.
        if (const auto v = ring.speedAt(i)) text += QByteArray::number(std::lround(*v));
        text += "\r\n";
    }
    commandsUpTo(toUs);
    return out.write(text) == text.size();
}
