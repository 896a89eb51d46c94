#include "SampleCsv.h"

#include <QIODevice>

#include "SampleRing.h"

namespace {

// A spreadsheet reads a field that starts with one of these as a formula, which a reply could
// make call out (a link, another program) when the file is opened.
bool startsLikeAFormula(const QString& text) {
    static const QString kLeads = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && kLeads.contains(text.front());
}

QByteArray csvField(bool valid, int32_t value, const QString& raw) {
    if (valid) return QByteArray::number(value);
    // Kept as text, it is shown as text: a leading ' is the spreadsheets' mark for that.
    QString quoted = startsLikeAFormula(raw) ? QLatin1Char('\'') + raw : raw;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

}  // namespace

bool writeCsv(const SampleRing& ring, QIODevice& out) {
    QByteArray text = "time_us,position_steps,current_mA,status_word\n";
    text.reserve(static_cast<qsizetype>(ring.size()) * 28 + text.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Sample& s = ring.at(i);
        const auto raw = s.valid == (Sample::Position | Sample::Current | Sample::Status)
                             ? std::array<QString, 3>{}
                             : ring.rawText(i);
        text += QByteArray::number(static_cast<qlonglong>(s.us - ring.originUs()));
        text += ',';
        text += csvField(s.has(Sample::Position), s.position, raw[0]);
        text += ',';
        text += csvField(s.has(Sample::Current), s.current, raw[1]);
        text += ',';
        text += csvField(s.has(Sample::Status), s.status, raw[2]);
        text += '\n';
    }
    return out.write(text) == text.size();
}
