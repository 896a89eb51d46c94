// The three text-to-number conversions and number-to-text, each against a reference written
// from the rules with exact decimal arithmetic (digit strings and 128-bit integers, never a
// floating type), and the round trip text -> number -> text -> number.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Check.h"
#include "link/Numbers.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A number as its digits: sign, the digits before and after the point, and a power of ten.
struct Digits {
    bool negative = false;
    std::string whole;
    std::string fraction;
    int64_t exponent = 0;
    bool hugeExponent = false;  // beyond any shift that could still matter
};

// The value rounded to the nearest integer, halves to even; nothing outside [min, max].
std::optional<int64_t> rounded(Digits d, int64_t min, int64_t max) {
    const bool anyNonZero = (d.whole + d.fraction).find_first_not_of('0') != std::string::npos;
    if (!anyNonZero) return 0;
    // A non-zero value is at least 10^-(fraction digits) and below 10^(whole digits): far
    // enough out, the power of ten alone decides.
    const int64_t fractionDigits = static_cast<int64_t>(d.fraction.size());
    const int64_t wholeDigits = static_cast<int64_t>(d.whole.size());
    if (d.hugeExponent) return d.exponent > 0 ? std::nullopt : std::optional<int64_t>(0);
    if (d.exponent - fractionDigits > 40) return std::nullopt;
    if (d.exponent + wholeDigits < -2) return 0;
    // Shift the point by the exponent.
    if (d.exponent > 0) {
        std::string moved = d.fraction.substr(0, static_cast<size_t>(d.exponent));
        moved.resize(static_cast<size_t>(d.exponent), '0');
        d.whole += moved;
        d.fraction = d.fraction.size() > moved.size() ? d.fraction.substr(moved.size()) : "";
    } else if (d.exponent < 0) {
        const size_t n = static_cast<size_t>(-d.exponent);
        std::string padded =
            std::string(n > d.whole.size() ? n - d.whole.size() : 0, '0') + d.whole;
        d.fraction = padded.substr(padded.size() - n) + d.fraction;
        d.whole = padded.substr(0, padded.size() - n);
    }
    const size_t first = d.whole.find_first_not_of('0');
    d.whole = first == std::string::npos ? "" : d.whole.substr(first);
    if (d.whole.size() > 30) return std::nullopt;
    __int128 magnitude = 0;
    for (char c : d.whole) magnitude = magnitude * 10 + (c - '0');
    if (!d.fraction.empty()) {
        const char f = d.fraction[0];
        const bool beyondHalf = d.fraction.find_first_not_of('0', 1) != std::string::npos;
        if (f > '5' || (f == '5' && (beyondHalf || magnitude % 2 == 1))) ++magnitude;
    }
    const __int128 value = d.negative ? -magnitude : magnitude;
    if (value < min || value > max) return std::nullopt;
    return static_cast<int64_t>(value);
}

// Strict: blanks (space, tab) around an optional sign, digits and an optional fraction; nothing
// else anywhere.
std::optional<int64_t> strictReference(const std::string& s, int64_t min, int64_t max) {
    size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    blanks();
    Digits d;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    while (i < s.size() && digit(s[i])) d.whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) d.fraction += s[i++];
    }
    blanks();
    if (d.whole.empty() && d.fraction.empty()) return std::nullopt;
    if (i != s.size()) return std::nullopt;
    return rounded(d, min, max);
}

// Lenient: blanks, tabs and line feeds are dropped from the front and from inside the number;
// then the longest prefix of the form sign? digits (. digits)? (e sign? digits)? is read, with
// digits on at least one side of the point; 0 when there is none.
std::optional<int64_t> lenientReference(const std::string& s) {
    std::string t;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n') continue;
        t += c;
    }
    size_t i = 0;
    Digits d;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
    while (i < t.size() && digit(t[i])) d.whole += t[i++];
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) d.fraction += t[i++];
    }
    if (d.whole.empty() && d.fraction.empty()) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        bool negative = false;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) negative = t[j++] == '-';
        std::string e;
        while (j < t.size() && digit(t[j])) e += t[j++];
        const size_t first = e.find_first_not_of('0');
        e = first == std::string::npos ? "" : e.substr(first);
        if (e.size() > 12) {
            d.hugeExponent = true;
            d.exponent = negative ? -1 : 1;
        } else {
            for (char c : e) d.exponent = d.exponent * 10 + (c - '0');
            if (negative) d.exponent = -d.exponent;
        }
    }
    return rounded(d, INT32_MIN, INT32_MAX);
}

std::string decimal(int64_t v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) return -1;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));

    const auto s32 = Numbers::strict32(text);
    const auto r32 = strictReference(bytes, INT32_MIN, INT32_MAX);
    CHECK(s32.has_value() == r32.has_value() && (!s32 || *s32 == *r32));
    const auto s16 = Numbers::strict16(text);
    const auto r16 = strictReference(bytes, INT16_MIN, INT16_MAX);
    CHECK(s16.has_value() == r16.has_value() && (!s16 || *s16 == *r16));
    const auto len = Numbers::lenient(text);
    const auto rlen = lenientReference(bytes);
    CHECK(len.has_value() == rlen.has_value() && (!len || *len == *rlen));

    // Number to text, and back through every conversion.
    for (const auto& v : {s32, len}) {
        if (!v) continue;
        const QString written = Numbers::toText(*v);
        CHECK(written.toStdString() == decimal(*v));
        CHECK(Numbers::strict32(written) == *v);
        CHECK(Numbers::lenient(written) == *v);
        if (*v >= INT16_MIN && *v <= INT16_MAX) CHECK(Numbers::strict16(written) == *v);
    }
    // Any 32-bit value the first bytes make, written and read back.
    if (size >= 4) {
        int32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | data[k]);
        const QString written = Numbers::toText(v);
        CHECK(written.toStdString() == decimal(v));
        CHECK(Numbers::strict32(written) == v && Numbers::lenient(written) == v);
    }
    return 0;
}
