#include "ReplayReader.h"

#include <map>
#include <nlohmann/json.hpp>

#include "JsonInteger.h"

namespace recording {

namespace {

using nlohmann::json;

constexpr size_t kFrame = 64;
// A product text fills at most its buffer, zero byte included.
constexpr size_t kProduct = 256;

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

}  // namespace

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

std::optional<std::vector<Recording>> readSessions(const std::string& text, std::string& error) {
    std::vector<Recording> sessions;
    // Where a line goes: to the latest session begun by the process it names, or, naming none,
    // to the latest session whose first line names none.
    std::map<int64_t, size_t> byProcess;
    std::optional<size_t> unnamed;
    size_t line = 0;
    size_t at = 0;
    if (text.empty()) {
        error = "line 1: the file is empty";
        return std::nullopt;
    }
    while (at < text.size()) {
        ++line;
        const size_t end = text.find('\n', at);
        const bool cut = end == std::string::npos;
        const std::string body = text.substr(at, cut ? std::string::npos : end - at);
        at = cut ? text.size() : end + 1;
        try {
            json value;
            try {
                value = parseShallow(body);
            } catch (const TooDeep& deep) {
                throw Bad{deep.message()};
            } catch (const json::exception&) {
                // The writer ends every line: a last line without its end was cut short.
                throw Bad{cut ? "cut short (the last line is incomplete)" : "not JSON"};
            }
            if (line == 1 || isHeader(value)) {
                Recording r;
                r.line = line;
                readHeader(value, r);
                (r.process ? byProcess[*r.process] : unnamed.emplace()) = sessions.size();
                sessions.push_back(std::move(r));
            } else {
                RecordedCall c = readCall(value);
                c.line = line;
                size_t session = 0;
                if (const auto process = processOf(value)) {
                    const auto it = byProcess.find(*process);
                    if (it == byProcess.end()) {
                        throw Bad{"process " + std::to_string(*process) +
                                  " has no first line before it"};
                    }
                    session = it->second;
                } else if (unnamed) {
                    session = *unnamed;
                } else {
                    throw Bad{"no \"process\", and every session before it names one"};
                }
                sessions[session].calls.push_back(std::move(c));
            }
        } catch (const Bad& bad) {
            error = "line " + std::to_string(line) + ": " + bad.reason;
            return std::nullopt;
        } catch (const json::exception& e) {
            error = "line " + std::to_string(line) + ": " + e.what();
            return std::nullopt;
        }
    }
    return sessions;
}

std::optional<Recording> chooseSession(std::vector<Recording> sessions, const char* number,
                                       std::string& error) {
    size_t n = 1;
    if (number && *number) {
        const std::string textNumber = number;
        const auto v = textNumber.find_first_not_of("0123456789") == std::string::npos &&
                               textNumber.size() <= 9
                           ? std::stoul(textNumber)
                           : 0;
        if (v < 1) {
            error = "the session's number is not a count from 1";
            return std::nullopt;
        }
        n = v;
    }
    if (n > sessions.size()) {
        error = "there is no session " + std::to_string(n) + ", the recording holds " +
                std::to_string(sessions.size());
        return std::nullopt;
    }
    return std::move(sessions[n - 1]);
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
