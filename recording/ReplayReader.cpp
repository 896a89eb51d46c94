#include "ReplayReader.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "JsonInteger.h"

namespace recording {

namespace {

using nlohmann::json;

constexpr size_t kFrame = 64;
// A product text fills at most its buffer, zero byte included.
constexpr size_t kProduct = 256;

// The lengths a line's parts can have, as the writers write them: an integer of 64 bits with its
// sign, and a text of n bytes each written as \u00XX, in its quotes.
constexpr size_t kLongestInteger = 20;
constexpr size_t escaped(size_t bytes) { return 2 + 6 * bytes; }
// What a first line's texts are: the program's file name, its version, the system's name, the
// library's path, its version, the time. None is longer than the longest path the system hands
// over (PATH_MAX, 4096 bytes on Linux; Windows's module names are shorter).
constexpr size_t kLongestName = 4096;

struct Key {
    std::string_view name;
    size_t value;  // the longest value it can have
};
// An object of these keys on one line: its braces, each key quoted with its colon, the commas.
constexpr size_t objectLength(std::initializer_list<Key> keys) {
    size_t n = 2 + keys.size() - 1;
    for (const Key& k : keys) n += k.name.size() + 3 + k.value;
    return n;
}

constexpr size_t kLongestFirstLine = objectLength({
    {"format", escaped(std::string_view("travenoldzr-record").size())},
    {"version", kLongestInteger},
    {"program", escaped(kLongestName)},
    {"programVersion", escaped(kLongestName)},
    {"platform", escaped(kLongestName)},
    {"library", escaped(kLongestName)},
    {"libraryVersion", escaped(kLongestName)},
    {"started", escaped(kLongestName)},
    {"process", kLongestInteger},
});
// The longest call: a product text at its longest, on a line that names its process and carries
// a virtual clock.
constexpr size_t kLongestProductLine = objectLength({
    {"us", kLongestInteger},
    {"process", kLongestInteger},
    {"fn", escaped(std::string_view("fnTravenoldComGetProductString").size())},
    {"index", kLongestInteger},
    {"options", kLongestInteger},
    {"product", escaped(kProduct)},
    {"result", kLongestInteger},
    {"simUs", kLongestInteger},
});
constexpr size_t kLongestExchangeLine = objectLength({
    {"us", kLongestInteger},
    {"process", kLongestInteger},
    {"fn", escaped(std::string_view("fnTravenoldComSendRecv").size())},
    {"handle", kLongestInteger},
    {"commandLength", kLongestInteger},
    {"replyLength", kLongestInteger},
    {"command", escaped(kFrame)},
    {"reply", escaped(kFrame)},
    {"result", kLongestInteger},
    {"simUs", kLongestInteger},
});
constexpr size_t kLongestDivergenceLine = objectLength({
    {"us", kLongestInteger},
    {"process", kLongestInteger},
    {"replay", escaped(std::string_view("diverged").size())},
    {"exchange", kLongestInteger},
    {"recordingLine", kLongestInteger},
    {"expected", escaped(kFrame)},
    {"got", escaped(kFrame)},
});
static_assert(kLongestFirstLine > kLongestProductLine &&
              kLongestProductLine > kLongestExchangeLine &&
              kLongestProductLine > kLongestDivergenceLine && kLongestProductLine < 2048);

struct Bad {
    std::string reason;
};

// A recorded text as bytes: each character stands for one byte, so none may lie above U+00FF.
std::string bytesOf(const std::string& utf8, const char* key) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) |
                                     (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            throw Bad{std::string("\"") + key + "\" holds a character that is not a byte"};
        }
    }
    return out;
}

const json& field(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) throw Bad{std::string("no \"") + key + "\""};
    return *it;
}

int32_t int32(const json& o, const char* key) {
    const auto v = integerIn<int32_t>(field(o, key));
    if (!v)
        throw Bad{std::string("\"") + key + "\" is not a 32-bit integer: " + shown(field(o, key))};
    return *v;
}

// A number that may be null (a value the call did not give back).
std::optional<int32_t> int32OrNull(const json& o, const char* key) {
    if (field(o, key).is_null()) return std::nullopt;
    return int32(o, key);
}

std::optional<std::string> bytesOrNull(const json& o, const char* key, size_t most) {
    const json& v = field(o, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw Bad{std::string("\"") + key + "\" is not a text: " + shown(v)};
    std::string bytes = bytesOf(v.get<std::string>(), key);
    if (bytes.size() > most) {
        throw Bad{std::string("\"") + key + "\" of " + std::to_string(bytes.size()) +
                  " bytes, more than the " + std::to_string(most) + " it can be"};
    }
    return bytes;
}

std::string text(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) throw Bad{std::string("\"") + key + "\" is not a text: " + shown(*it)};
    return it->get<std::string>();
}

// A session's first line is the one object with a "format"; a call never has one.
bool isHeader(const json& v) { return v.is_object() && v.contains("format"); }

// The process a line names, if it names one.
std::optional<int64_t> processOf(const json& o) {
    const auto it = o.find("process");
    if (it == o.end()) return std::nullopt;
    const auto id = integerIn<int64_t>(*it);
    if (!id || *id < 1) throw Bad{"\"process\" is not a process id: " + shown(*it)};
    return id;
}

// A count or a line number from 1.
int64_t ordinal(const json& o, const char* key) {
    const auto v = integerIn<int64_t>(field(o, key));
    if (!v || *v < 1)
        throw Bad{std::string("\"") + key + "\" is not a number from 1: " + shown(field(o, key))};
    return *v;
}

void readHeader(const json& h, Recording& r) {
    if (!h.is_object() || text(h, "format") != "travenoldzr-record") {
        throw Bad{"not a session recording: the first line names no \"travenoldzr-record\" format"};
    }
    const auto version = integerIn<int>(field(h, "version"));
    if (!version || *version < 1)
        throw Bad{"\"version\" is not a format version: " + shown(field(h, "version"))};
    if (*version > kRecordingFormat) {
        throw Bad{"format version " + std::to_string(*version) +
                  " is newer than this program reads (" + std::to_string(kRecordingFormat) + ")"};
    }
    r.version = *version;
    r.program = text(h, "program");
    r.programVersion = text(h, "programVersion");
    r.platform = text(h, "platform");
    r.library = text(h, "library");
    r.libraryVersion = text(h, "libraryVersion");
    r.started = text(h, "started");
    r.process = processOf(h);
}

RecordedCall readCall(const json& o) {
    if (!o.is_object()) throw Bad{"not a JSON object"};
    RecordedCall c;
    // At most a year into the session: replaying at the recorded pace adds these times to the
    // clock, which a time near the integer's end would overflow.
    constexpr int64_t kLongestSessionUs = int64_t{366} * 24 * 3600 * 1000000;
    const auto us = integerIn<int64_t>(field(o, "us"));
    if (!us || *us < 0 || *us > kLongestSessionUs) {
        throw Bad{"\"us\" is not a time in µs within a year: " + shown(field(o, "us"))};
    }
    c.us = *us;
    if (const auto marker = o.find("marker"); marker != o.end()) {
        if (*marker != "dropped") throw Bad{"unknown marker " + shown(*marker)};
        c.function = RecordedFunction::Dropped;
        const auto lines = integerIn<int64_t>(field(o, "lines"));
        if (!lines || *lines < 0)
            throw Bad{"\"lines\" is not a count: " + shown(field(o, "lines"))};
        c.droppedLines = *lines;
        return c;
    }
    if (const auto replay = o.find("replay"); replay != o.end()) {
        if (*replay != "diverged") throw Bad{"unknown replay report " + shown(*replay)};
        c.function = RecordedFunction::Diverged;
        ReplayDivergence d;
        d.exchange = ordinal(o, "exchange");
        if (!field(o, "recordingLine").is_null()) d.recordingLine = ordinal(o, "recordingLine");
        d.expected = bytesOrNull(o, "expected", kFrame);
        const auto got = bytesOrNull(o, "got", kFrame);
        if (!got) throw Bad{"\"got\" is not a text: null"};
        d.got = *got;
        c.divergence = d;
        return c;
    }
    const json& fn = field(o, "fn");
    const std::string name = fn.is_string() ? fn.get<std::string>() : std::string();
    c.result = int32(o, "result");
    if (name == "fnTravenoldComGetNumDevices") {
        c.function = RecordedFunction::GetNumDevices;
        c.count = int32OrNull(o, "count");
    } else if (name == "fnTravenoldComGetProductString") {
        c.function = RecordedFunction::GetProductString;
        c.index = int32(o, "index");
        c.options = int32(o, "options");
        c.product = bytesOrNull(o, "product", kProduct);
    } else if (name == "fnTravenoldComSetTimeouts") {
        c.function = RecordedFunction::SetTimeouts;
        c.readTimeout = int32(o, "read");
        c.writeTimeout = int32(o, "write");
    } else if (name == "fnTravenoldComOpen") {
        c.function = RecordedFunction::Open;
        c.index = int32(o, "index");
        c.handle = int32OrNull(o, "handle");
    } else if (name == "fnTravenoldComSendRecv") {
        c.function = RecordedFunction::SendRecv;
        c.handle = int32(o, "handle");
        c.commandLength = int32(o, "commandLength");
        c.replyLength = int32(o, "replyLength");
        c.command = bytesOrNull(o, "command", kFrame);
        c.reply = bytesOrNull(o, "reply", kFrame);
    } else if (name == "fnTravenoldComClose") {
        c.function = RecordedFunction::Close;
        c.handle = int32(o, "handle");
    } else {
        throw Bad{"unknown function " + shown(fn)};
    }
    if (const auto simUs = o.find("simUs"); simUs != o.end()) {
        c.simUs = integerIn<int64_t>(*simUs);
        if (!c.simUs || *c.simUs < 0) throw Bad{"\"simUs\" is not a time in µs: " + shown(*simUs)};
    }
    return c;
}

// A line as JSON: the writer ends every line, so one that does not parse and has no end was cut
// short rather than written wrong.
json parsed(const std::string& body, bool cutShort) {
    try {
        return parseShallow(body);
    } catch (const TooDeep& deep) {
        throw Bad{deep.message()};
    } catch (const json::exception&) {
        throw Bad{cutShort ? "cut short (the last line is incomplete)" : "not JSON"};
    }
}

const std::string& tooLong() {
    static const std::string reason =
        "longer than the " + std::to_string(kLongestLine) + " bytes a line of a recording can be";
    return reason;
}

}  // namespace

const size_t kLongestLine = kLongestFirstLine;

const char* functionName(RecordedFunction f) {
    switch (f) {
        case RecordedFunction::GetNumDevices:
            return "fnTravenoldComGetNumDevices";
        case RecordedFunction::GetProductString:
            return "fnTravenoldComGetProductString";
        case RecordedFunction::SetTimeouts:
            return "fnTravenoldComSetTimeouts";
        case RecordedFunction::Open:
            return "fnTravenoldComOpen";
        case RecordedFunction::SendRecv:
            return "fnTravenoldComSendRecv";
        case RecordedFunction::Close:
            return "fnTravenoldComClose";
        case RecordedFunction::Dropped:
            return "dropped";
        case RecordedFunction::Diverged:
            return "diverged";
    }
    return "?";
}

bool SessionReader::take(const std::string& text, bool cutShort, int64_t offset, int64_t length,
                         Line& line, Break& broken) {
    ++lines_;
    if (broken_) {
        // Nothing after a broken line is taken: what it was meant to be cannot be known.
        broken = Break{lines_, "after a line that is not a recording's"};
        return false;
    }
    try {
        const json value = parsed(text, cutShort);
        if (lines_ == 1 || isHeader(value)) {
            line.first = true;
            line.facts = Recording{};
            line.facts.line = lines_;
            readHeader(value, line.facts);
            line.session = spans_.size();
            (line.facts.process ? byProcess_[*line.facts.process] : unnamed_.emplace()) =
                spans_.size();
            spans_.push_back({lines_, lines_, offset, offset + length, line.facts.process});
            return true;
        }
        line.first = false;
        line.call = readCall(value);
        line.call.line = lines_;
        if (const auto process = processOf(value)) {
            const auto it = byProcess_.find(*process);
            if (it == byProcess_.end()) {
                throw Bad{"process " + std::to_string(*process) + " has no first line before it"};
            }
            line.session = it->second;
        } else if (unnamed_) {
            line.session = *unnamed_;
        } else {
            throw Bad{"no \"process\", and every session before it names one"};
        }
        spans_[line.session].lastLine = lines_;
        spans_[line.session].end = offset + length;
        return true;
    } catch (const Bad& bad) {
        broken_ = true;
        broken = Break{lines_, bad.reason};
    } catch (const json::exception& e) {
        broken_ = true;
        broken = Break{lines_, e.what()};
    }
    return false;
}

Break SessionReader::refuse(std::string reason) {
    broken_ = true;
    return Break{++lines_, std::move(reason)};
}

std::optional<Break> firstBreak(const std::function<std::string(int64_t, size_t)>& readAt,
                                int64_t size) {
    constexpr size_t kPiece = 64 * 1024;
    SessionReader reader;
    SessionReader::Line line;
    std::string pending;
    int64_t at = 0;      // read so far
    int64_t offset = 0;  // where `pending` begins in the file
    for (;;) {
        const size_t end = pending.find('\n');
        const size_t length = end == std::string::npos ? pending.size() : end;
        if (length > kLongestLine) return reader.refuse(tooLong());
        if (end == std::string::npos) {
            if (at >= size) {
                if (pending.empty()) return std::nullopt;
                // The writer ends every line: one without its line feed was cut short, even when
                // what there is of it reads.
                Break broken;
                if (reader.take(pending, true, offset, static_cast<int64_t>(pending.size()), line,
                                broken)) {
                    broken = Break{reader.lines(), "cut short (the last line is incomplete)"};
                }
                return broken;
            }
            const std::string more =
                readAt(at, static_cast<size_t>(std::min<int64_t>(kPiece, size - at)));
            if (more.empty()) return reader.refuse("cannot be read back");
            at += static_cast<int64_t>(more.size());
            pending += more;
            continue;
        }
        Break broken;
        if (!reader.take(pending.substr(0, end), false, offset, static_cast<int64_t>(end) + 1, line,
                         broken)) {
            return broken;
        }
        offset += static_cast<int64_t>(end) + 1;
        pending.erase(0, end + 1);
    }
}

FileReading readLines(InputFile& file,
                      const std::function<bool(const SessionReader::Line&)>& each) {
    using Got = LineReader::Got;
    FileReading out;
    SessionReader reader;
    LineReader lines(file, kLongestLine);
    SessionReader::Line line;
    std::string text, error;
    for (;;) {
        const int64_t at = lines.offset();
        const Got got = lines.next(text, error);
        if (got == Got::End) {
            if (reader.lines() == 0) out.broken = Break{1, "the file is empty"};
            break;
        }
        if (got == Got::TooLong || got == Got::Failed) {
            out.broken =
                reader.refuse(got == Got::TooLong ? tooLong() : "cannot be read: " + error);
            break;
        }
        Break broken;
        if (!reader.take(text, got == Got::CutShort, at, lines.offset() - at, line, broken)) {
            out.broken = std::move(broken);
            break;
        }
        if (!each(line) || got == Got::CutShort) break;
    }
    out.sessions = reader.takeSessions();
    return out;
}

SessionCursor::SessionCursor(InputFile& file, const SessionSpan& span)
    : lines_(file, kLongestLine, span.begin, span.line), span_(span) {}

bool SessionCursor::first(Recording& facts, std::string& error) {
    std::string text;
    const LineReader::Got got = lines_.next(text, error);
    try {
        if (lines_.lineNumber() != span_.line) throw Bad{"read after the session's calls"};
        if (got != LineReader::Got::Line && got != LineReader::Got::CutShort) {
            if (got == LineReader::Got::Failed) return false;
            throw Bad{"it is no longer there"};
        }
        facts = Recording{};
        facts.line = span_.line;
        readHeader(parsed(text, got == LineReader::Got::CutShort), facts);
        return true;
    } catch (const Bad& bad) {
        error = "line " + std::to_string(span_.line) + ": " + bad.reason;
    } catch (const json::exception& e) {
        error = "line " + std::to_string(span_.line) + ": " + e.what();
    }
    return false;
}

bool SessionCursor::next(RecordedCall& call, std::string& error) {
    using Got = LineReader::Got;
    std::string text;
    while (lines_.offset() < span_.end) {
        const Got got = lines_.next(text, error);
        if (got == Got::Failed) return false;
        const size_t number = lines_.lineNumber();
        try {
            if (got != Got::Line && got != Got::CutShort) throw Bad{"it is no longer there"};
            if (number == span_.line) continue;  // the session's first line
            // Between its first line and its last, a line is the session's when it names the
            // same process, or, in a session that names none, none: a first line naming that
            // process again would have begun another session, and ended this one before it.
            const json value = parsed(text, got == Got::CutShort);
            if (isHeader(value) || processOf(value) != span_.process) continue;
            call = readCall(value);
            call.line = number;
            return true;
        } catch (const Bad& bad) {
            error = "line " + std::to_string(number) + ": " + bad.reason;
        } catch (const json::exception& e) {
            error = "line " + std::to_string(number) + ": " + e.what();
        }
        return false;
    }
    return false;
}

Sessions readSessionsBefore(const std::string& text) {
    Sessions out;
    if (text.empty()) {
        out.broken = Break{1, "the file is empty"};
        return out;
    }
    SessionReader reader;
    SessionReader::Line line;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const bool cut = end == std::string::npos;
        const size_t length = (cut ? text.size() : end) - at;
        if (length > kLongestLine) {
            out.broken = reader.refuse(tooLong());
            break;
        }
        const size_t taken = length + (cut ? 0 : 1);
        Break broken;
        if (!reader.take(text.substr(at, length), cut, static_cast<int64_t>(at),
                         static_cast<int64_t>(taken), line, broken)) {
            out.broken = std::move(broken);
            break;
        }
        if (line.first) {
            out.sessions.push_back(std::move(line.facts));
        } else {
            out.sessions[line.session].calls.push_back(std::move(line.call));
        }
        at += taken;
    }
    return out;
}

std::optional<std::vector<Recording>> readSessions(const std::string& text, std::string& error) {
    Sessions read = readSessionsBefore(text);
    if (read.broken) {
        error = read.broken->text();
        return std::nullopt;
    }
    return std::move(read.sessions);
}

std::optional<size_t> sessionNumber(const char* number, std::string& error) {
    if (!number || !*number) return 1;
    const std::string text = number;
    const auto n = text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 9
                       ? std::stoul(text)
                       : 0;
    if (n < 1) {
        error = "the session's number is not a count from 1";
        return std::nullopt;
    }
    return n;
}

std::optional<Recording> chooseSession(std::vector<Recording> sessions, const char* number,
                                       std::string& error) {
    const std::optional<size_t> n = sessionNumber(number, error);
    if (!n) return std::nullopt;
    if (*n > sessions.size()) {
        error = "there is no session " + std::to_string(*n) + ", the recording holds " +
                std::to_string(sessions.size());
        return std::nullopt;
    }
    return std::move(sessions[*n - 1]);
}

std::optional<int> sessionHeaderVersion(const std::string& line) {
    try {
        const json h = parseShallow(line);
        if (!isHeader(h) || text(h, "format") != "travenoldzr-record") return std::nullopt;
        return integerIn<int>(field(h, "version"));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace recording
