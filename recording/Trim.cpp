#include "Trim.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "JsonInteger.h"
#include "RecordLine.h"

namespace recording {

namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

// Counts add up without overflowing: a hand-made marker may count near the integer's end.
void add(int64_t& to, int64_t n) { to = n > kMost - to ? kMost : to + n; }

// What the trim needs of a line, as the reader reads it: whether it begins a session (it has a
// "format"; the file's first line is taken for one whatever it says), the process it names, its
// time, and how many calls it stands for.
struct LineFacts {
    bool first = false;
    std::optional<int64_t> process;
    int64_t us = 0;
    int64_t calls = 1;  // a marker's count; one for any other line
};

// The keys of a line's outer object, read without building it: our own lines are read this way
// at every trim, a file at its bound in a few tenths of a second, where a JSON parse takes
// seconds. A key written with an escape in it, or a marker's kind written so, is left to the
// JSON parser, which decodes it as the reader does.
class KeyScan {
  public:
    explicit KeyScan(std::string_view text) : s_(text) {}

    bool take(char c) {
        blanks();
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    // A text from its opening quote, as written; `plain` when it holds no escape.
    std::optional<std::string_view> text(bool& plain) {
        blanks();
        if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
        const size_t from = ++i_;
        plain = true;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') {
                plain = false;
                ++i_;
            }
            ++i_;
        }
        if (i_ >= s_.size()) return std::nullopt;
        return s_.substr(from, i_++ - from);
    }

    // A whole number standing alone as a value (a fraction or an exponent is none, as for the
    // reader), or none, any other value passed over.
    std::optional<int64_t> integer() {
        blanks();
        const size_t start = i_;
        const bool negative = i_ < s_.size() && s_[i_] == '-';
        if (negative) ++i_;
        const size_t from = i_;
        int64_t v = 0;
        bool fits = true;
        for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
            const int digit = s_[i_] - '0';
            if (v > (kMost - digit) / 10) fits = false;
            if (fits) v = v * 10 + digit;
        }
        const bool digits = i_ > from;
        blanks();
        const bool alone = i_ < s_.size() && (s_[i_] == ',' || s_[i_] == '}');
        if (digits && fits && alone) return negative ? -v : v;
        i_ = start;
        skipValue();
        return std::nullopt;
    }

    // Passes over a value of any kind up to the comma or brace after it: a text by its quotes,
    // a list or object by its brackets.
    void skipValue() {
        int depth = 0;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                bool plain = true;
                if (!text(plain)) return;
                continue;
            }
            if (depth == 0 && (c == ',' || c == '}' || c == ']')) return;
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++i_;
        }
    }

  private:
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// As the reader takes the keys: a fault in the line leaves what was read so far, as the reader
// refuses such a line anyway.
LineFacts parsedFacts(std::string_view line) {
    LineFacts f;
    try {
        const nlohmann::json o = parseShallow(std::string(line));
        if (!o.is_object()) return f;
        f.first = o.contains("format");
        if (const auto it = o.find("process"); it != o.end()) f.process = integerIn<int64_t>(*it);
        if (const auto it = o.find("us"); it != o.end()) f.us = integerIn<int64_t>(*it).value_or(0);
        if (const auto it = o.find("marker"); it != o.end() && *it == "dropped") {
            const auto lines = o.find("lines");
            f.calls =
                lines == o.end() ? 0 : std::max<int64_t>(0, integerIn<int64_t>(*lines).value_or(0));
        }
    } catch (...) {
    }
    return f;
}

LineFacts factsOf(std::string_view line) {
    LineFacts f;
    KeyScan scan(line);
    if (!scan.take('{') || scan.take('}')) return f;
    bool marker = false;
    std::optional<int64_t> lines;
    do {
        bool plain = true;
        const auto key = scan.text(plain);
        if (!key) break;
        if (!plain) return parsedFacts(line);
        if (!scan.take(':')) break;
        // A key given twice counts by its last value, as the reader's parser keeps it.
        if (*key == "format") {
            f.first = true;
            scan.skipValue();
        } else if (*key == "process") {
            f.process = scan.integer();
        } else if (*key == "us") {
            f.us = scan.integer().value_or(0);
        } else if (*key == "lines") {
            lines = scan.integer();
        } else if (*key == "marker") {
            const auto kind = scan.text(plain);
            if (!plain) return parsedFacts(line);
            if (!kind) scan.skipValue();
            marker = kind == "dropped";
        } else {
            scan.skipValue();
        }
    } while (scan.take(','));
    if (marker) f.calls = std::max<int64_t>(0, lines.value_or(0));
    return f;
}

// The line of `text` that starts at `at`, without its line feed.
std::string_view lineAt(std::string_view text, size_t at) {
    const size_t end = text.find('\n', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

std::string markerLine(int64_t us, std::optional<int64_t> process, int64_t calls) {
    return line(us, process, droppedKeys(calls));
}

// The longest a marker line can be: what the bound allows for one before its time and count
// are known.
int64_t longestMarker() {
    static const int64_t most = static_cast<int64_t>(markerLine(kMost, kMost, kMost).size());
    return most;
}

// The calls in whole lines of `lines`, those a marker stands for included.
int64_t callsIn(std::string_view lines) {
    int64_t calls = 0;
    for (size_t at = 0; at < lines.size();) {
        const std::string_view line = lineAt(lines, at);
        add(calls, factsOf(line).calls);
        at += line.size() + 1;
    }
    return calls;
}

// Where the lines of `lines` that leave at most `room` bytes after them start.
size_t keptFrom(std::string_view lines, size_t room) {
    if (lines.size() <= room) return 0;
    const size_t end = lines.find('\n', lines.size() - room - 1);
    return end == std::string_view::npos ? lines.size() : end + 1;
}

}  // namespace

void dropOlderHalf(std::string& lines) {
    const size_t from = keptFrom(lines, lines.size() / 2);
    const int64_t gone = callsIn(std::string_view(lines).substr(0, from));
    const int64_t us = factsOf(lineAt(lines, from)).us;
    // The buffer is the recorder's own lines, which name no process.
    lines.replace(0, from, markerLine(us, std::nullopt, gone));
}

Trim::Trim(std::string firstLine, int64_t fileBytes, std::string& incoming, int64_t limitBytes)
    : limit_(limitBytes) {
    const int64_t rest =
        std::max<int64_t>(0, fileBytes - static_cast<int64_t>(firstLine.size()) - 1);
    const size_t incomingFrom =
        keptFrom(incoming, static_cast<size_t>(std::max<int64_t>(0, limitBytes / 2)));
    incomingGone_ = callsIn(std::string_view(incoming).substr(0, incomingFrom));
    incoming.erase(0, incomingFrom);
    incomingBytes_ = static_cast<int64_t>(incoming.size());
    incomingUs_ = factsOf(lineAt(incoming, 0)).us;
    // Once the incoming lines lose calls of their own, every call in the file is older than
    // those: one kept would sit after the marker that counts them, so none is. The calls kept
    // are then always the newest, and one marker stands where all that went.
    const int64_t room = limitBytes / 2 - incomingBytes_;
    const int64_t keep =
        incomingFrom > 0 ? 0 : std::max<int64_t>(0, std::min<int64_t>(rest / 2, room));
    drop_ = rest - keep;
    rest_ = rest;
    const LineFacts facts = factsOf(firstLine);
    begin(firstLine, facts.process);
}

void Trim::begin(std::string_view first, Process process) {
    auto [it, fresh] = sessions_.try_emplace(process);
    // The session of the same process before it went whole: its lines are all older.
    if (!fresh) add(wholeCalls_, it->second.calls);
    it->second = Session{std::string(first), begun_++};
    unknown_ = sessions_.size();
    if (!process) lastOwn_ = first;
}

void Trim::drop(std::string_view line) {
    dropped_ += static_cast<int64_t>(line.size()) + 1;
    const LineFacts facts = factsOf(line);
    if (facts.first) {
        begin(line, facts.process);
        return;
    }
    add(allCalls_, facts.calls);
    const auto it = sessions_.find(facts.process);
    add(it != sessions_.end() ? it->second.calls : wholeCalls_, facts.calls);
}

int64_t Trim::keptBytes() const { return std::max<int64_t>(0, rest_ - dropped_); }

int64_t Trim::headMost() const {
    int64_t most = headMost_;
    if (const auto own = sessions_.find(std::nullopt); own != sessions_.end()) {
        most += static_cast<int64_t>(own->second.first.size()) + 1 + longestMarker();
    }
    return most;
}

bool Trim::looksFurther() const {
    // Past the bound, the rest goes as well, and every call in it is counted: to its end.
    return unknown_ > 0 || headMost() + keptBytes() + incomingBytes_ > limit_;
}

void Trim::look(std::string_view line) {
    const LineFacts facts = factsOf(line);
    if (facts.first && !facts.process) lastOwn_ = line;
    if (!facts.first) add(allCalls_, facts.calls);
    const auto it = sessions_.find(facts.process);
    if (it == sessions_.end() || it->second.kept != Kept::Unknown) return;
    // A first line of the same process before any line of the session: the lines kept are the
    // newer session's, and the older went whole.
    it->second.kept = facts.first ? Kept::No : Kept::Yes;
    it->second.us = facts.us;
    --unknown_;
    if (it->second.kept == Kept::Yes && facts.process) {
        headMost_ += static_cast<int64_t>(it->second.first.size()) + 1 + longestMarker();
    }
}

bool Trim::keepsTheRest() const {
    return static_cast<int64_t>(keptHead().size()) + keptBytes() + incomingBytes_ <= limit_;
}

std::string Trim::keptHead() const {
    // Shown: every session a kept line belongs to, and the incoming lines' session; in the order
    // of their first lines, so the sessions keep their order.
    std::vector<std::pair<Process, const Session*>> shown;
    int64_t whole = wholeCalls_;
    for (const auto& [process, session] : sessions_) {
        if (session.kept == Kept::Yes || !process) {
            shown.emplace_back(process, &session);
        } else {
            add(whole, session.calls);
        }
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    std::string out;
    for (const auto& [process, session] : shown) {
        int64_t calls = session->calls;
        int64_t us = session->us;
        if (!process) {
            add(calls, incomingGone_);
            // Without a line kept, the incoming lines follow it; superseded, no line does.
            if (session->kept != Kept::Yes) us = session->kept == Kept::Unknown ? incomingUs_ : 0;
        }
        if (out.empty()) add(calls, whole);
        out += session->first + "\n" + markerLine(us, process, calls);
    }
    return out;
}

std::string Trim::wholeHead() const {
    if (lastOwn_.empty()) return {};
    int64_t calls = allCalls_;
    add(calls, incomingGone_);
    return lastOwn_ + "\n" + markerLine(incomingUs_, std::nullopt, calls);
}

std::string Trim::head() const { return keepsTheRest() ? keptHead() : wholeHead(); }

std::optional<std::string> trimmed(std::string_view file, std::string& incoming,
                                   int64_t limitBytes) {
    if (file.empty()) return std::nullopt;
    const std::string_view first = lineAt(file, 0);
    Trim trim(std::string(first), static_cast<int64_t>(file.size()), incoming, limitBytes);
    size_t at = std::min(first.size() + 1, file.size());
    const auto next = [&] {
        const std::string_view line = lineAt(file, at);
        at = std::min(at + line.size() + 1, file.size());
        return line;
    };
    while (trim.dropsMore() && at < file.size()) trim.drop(next());
    const size_t kept = at;
    while (trim.looksFurther() && at < file.size()) trim.look(next());
    if (!trim.keepsTheRest()) return trim.head();
    return trim.head() + std::string(file.substr(kept));
}

}  // namespace recording
