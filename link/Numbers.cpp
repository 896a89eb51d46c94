#include "Numbers.h"

#include <limits>

namespace Numbers {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// A decimal number kept exactly as digits, so rounding never suffers from binary fractions:
// value = (negative ? -1 : 1) * 0.d1d2d3... * 10^pointPos.
struct Decimal {
    bool negative = false;
    QString digits;       // significant digits, no leading zeros
    qint64 pointPos = 0;  // how many of the digits stand before the decimal point
};

// Rounds to the nearest integer, halves to even; empty outside [min, max].
std::optional<qint64> roundToInteger(const Decimal& d, qint64 min, qint64 max) {
    if (d.digits.isEmpty() || d.pointPos < 0) {
        // Below 0.1 in magnitude (or zero): rounds to 0, never to a half.
        return 0;
    }
    // More than 19 integer digits cannot fit; the callers' ranges are far smaller.
    if (d.pointPos > 18) return std::nullopt;
    qint64 magnitude = 0;
    for (qint64 i = 0; i < d.pointPos; ++i) {
        int digit = i < d.digits.size() ? d.digits[i].unicode() - u'0' : 0;
        magnitude = magnitude * 10 + digit;
    }
    const QString fraction = d.digits.mid(d.pointPos);
    if (!fraction.isEmpty()) {
        const int first = fraction[0].unicode() - u'0';
        bool moreAfterFirst = false;
        for (qsizetype i = 1; i < fraction.size(); ++i) {
            if (fraction[i] != u'0') moreAfterFirst = true;
        }
        if (first > 5 || (first == 5 && (moreAfterFirst || magnitude % 2 == 1))) ++magnitude;
    }
    const qint64 value = d.negative ? -magnitude : magnitude;
    if (value < min || value > max) return std::nullopt;
    return value;
}

// Appends a digit to a number under construction, dropping leading zeros.
void addDigit(Decimal& d, QChar c, bool beforePoint) {
    if (d.digits.isEmpty() && c == u'0') {
        if (!beforePoint) --d.pointPos;  // 0.05: the zero only moves the point
        return;
    }
    d.digits.append(c);
    if (beforePoint) ++d.pointPos;
}

std::optional<qint64> strict(const QString& text, qint64 min, qint64 max, int decimals = 0) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    Decimal d;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) d.negative = text[i++] == u'-';
    qsizetype digitCount = 0;
    while (i < n && isDigit(text[i])) addDigit(d, text[i++], true), ++digitCount;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) addDigit(d, text[i++], false), ++digitCount;
    }
    while (i < n && isBlank(text[i])) ++i;
    if (digitCount == 0 || i != n) return std::nullopt;
    if (!d.digits.isEmpty()) d.pointPos += decimals;
    return roundToInteger(d, min, max);
}

}  // namespace

std::optional<int32_t> strict32(const QString& text) {
    auto v = strict(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<int16_t> strict16(const QString& text) {
    auto v = strict(text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    if (!v) return std::nullopt;
    return static_cast<int16_t>(*v);
}

std::optional<int32_t> strictScaled32(const QString& text, int decimals) {
    auto v = strict(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    decimals);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<int32_t> word24(const QString& text) {
    const auto value = strict32(text);
    if (!value || *value < 0 || *value > (1 << 24) - 1) return std::nullopt;
    return value;
}

std::optional<int32_t> lenient(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipInside = [&] {
        while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n')) ++i;
    };
    skipInside();
    Decimal d;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        d.negative = text[i++] == u'-';
        skipInside();
    }
    qsizetype digitCount = 0;
    while (i < n && isDigit(text[i])) {
        addDigit(d, text[i++], true);
        ++digitCount;
        skipInside();
    }
    if (i < n && text[i] == u'.') {
        ++i;
        skipInside();
        while (i < n && isDigit(text[i])) {
            addDigit(d, text[i++], false);
            ++digitCount;
            skipInside();
        }
    }
    if (digitCount == 0) return 0;
    // An exponent counts only when digits follow it; "12e" reads as 12.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        auto skipAt = [&] {
            while (j < n && (text[j] == u' ' || text[j] == u'\t' || text[j] == u'\n')) ++j;
        };
        skipAt();
        bool expNegative = false;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            expNegative = text[j++] == u'-';
            skipAt();
        }
        if (j < n && isDigit(text[j])) {
            qint64 exponent = 0;
            while (j < n && isDigit(text[j])) {
                // Anything beyond this is far outside the range (or far below a half) anyway.
                if (exponent < 1000000) exponent = exponent * 10 + (text[j].unicode() - u'0');
                ++j;
                skipAt();
            }
            d.pointPos += expNegative ? -exponent : exponent;
        }
    }
    if (d.digits.isEmpty()) return 0;
    auto v =
        roundToInteger(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

QString toText(int32_t value) { return QString::number(value); }

}  // namespace Numbers
