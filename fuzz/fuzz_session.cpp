// A session's input cut into lines however the reads fall: the lines are those of a plain split
// at line feeds, whole ones only, a line past the bound ending the input as one too long and
// what follows the last line feed given only at the end, as a line cut short. The bound is
// small here so the fuzzer's inputs cross it.
#include <QByteArray>
#include <cstdint>
#include <vector>

#include "Check.h"
#include "cli/SessionInput.h"

namespace {

using zrctl::InputLine;
using zrctl::LineCutter;

constexpr qsizetype kBound = 24;

InputLine lineOf(InputLine::Kind kind, QByteArray bytes) {
    if (kind == InputLine::Whole) {
        while (bytes.endsWith('\r')) bytes.chop(1);
    }
    return {kind, QString::fromLocal8Bit(bytes)};
}

// What the input's lines are, read the simplest way: the whole input at once.
std::vector<InputLine> expected(const QByteArray& input) {
    std::vector<InputLine> lines;
    qsizetype at = 0;
    for (qsizetype end; (end = input.indexOf('\n', at)) >= 0; at = end + 1) {
        if (end - at > kBound) {
            lines.push_back(lineOf(InputLine::TooLong, input.mid(at, kBound)));
            return lines;
        }
        lines.push_back(lineOf(InputLine::Whole, input.mid(at, end - at)));
    }
    const QByteArray rest = input.mid(at);
    if (rest.size() > kBound) {
        lines.push_back(lineOf(InputLine::TooLong, rest.left(kBound)));
    } else if (!rest.isEmpty()) {
        lines.push_back(lineOf(InputLine::Cut, rest));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte seeds the sizes of the reads; the rest is the input.
    if (size < 1 || size > 4096) return -1;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size - 1));
    uint32_t seed = data[0] * 2654435761u + 1;
    LineCutter cutter(kBound);
    std::vector<InputLine> got;
    qsizetype at = 0;
    while (!cutter.stopped()) {
        while (std::optional<InputLine> line = cutter.next()) got.push_back(std::move(*line));
        if (cutter.stopped()) break;
        if (at == input.size()) {
            if (std::optional<InputLine> cut = cutter.end()) got.push_back(std::move(*cut));
            break;
        }
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(1 + (seed >> 16) % 40, input.size() - at);
        cutter.add(input.constData() + at, n);
        at += n;
    }
    // Nothing comes after the last line, however the cutter is asked.
    CHECK(!cutter.next() && !cutter.end());
    CHECK(got == expected(input));
    return 0;
}
