#include "Record.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "recording/LineFile.h"
#include "recording/RecordLine.h"
#include "recording/ReplayReader.h"
#include "recording/SessionFacts.h"
#include "recording/Trim.h"

namespace Record {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultLimitMb = 256;
// Past this much buffered text the writer is woken at once, whatever the time.
constexpr size_t kBufferBytes = 64 * 1024;
// What the buffer may hold while the writer is held up (a slow disk, a trim): past it, its older
// half goes, as at the file's bound.
constexpr size_t kMostBufferedBytes = 16 * 1024 * 1024;
// A session's first line is no longer than this; a longer one is no recording's.
constexpr size_t kLongestHeader = 64 * 1024;

using recording::LineFile;

// The lock a recorder holds while it records: a byte far past any end on Windows, so it holds
// off another recorder without barring anyone from the file's contents.
constexpr auto kRecorderLock = LineFile::LockByte::PastAnyEnd;

std::optional<std::string> unlessEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toUtf8().toStdString();
}

// Until the program says whom to tell (the panel: its Host, zrctl: its standard error), standard
// error is where a problem goes.
void reportOnStandardError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// A path as a message shows it: the name itself, converted once.
QString shown(const std::filesystem::path& path) {
#if defined(_WIN32)
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(path.native().c_str());
#endif
}

// The same within a reason, which is in the system's 8-bit encoding as the system's own words
// are: a name that encoding cannot spell shows its best likeness there (the file is still the
// one named).
std::string named(const std::filesystem::path& path) {
    return shown(path).toLocal8Bit().toStdString();
}

// The recording TRAVENOLDZR_RECORD names; empty when none. Read wide on Windows, where the
// narrow copy is in the ANSI code page.
std::filesystem::path pathFromEnvironment() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"TRAVENOLDZR_RECORD");
#else
    const char* value = std::getenv("TRAVENOLDZR_RECORD");
#endif
    return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::atomic<int> writeDelayMs{0};

// Whether the file's first `size` bytes (whole lines) read as a recording, as the reader itself
// (recording/ReplayReader.h) says; with the line and the reason in `error` when not. A piece at
// a time, a line at most as long as a recording's can be, so a file at its bound, or one holding
// anything at all, is never held whole.
bool readsAsARecording(const LineFile& file, int64_t size, std::string& error) {
    const std::optional<recording::Break> broken =
        recording::firstBreak([&file](int64_t at, size_t n) { return file.readAt(at, n); }, size);
    if (broken) error = broken->text();
    return !broken;
}

class Recorder;
Recorder& recorder();

// The calling thread (the panel's polling) only adds lines to a buffer in memory; a thread of
// the recorder's own writes them out, and trims the file at its bound, so a slow disk or a trim
// never holds up an exchange. Two locks: `mutex_` for the buffer, held only to add or take
// lines, and `fileMutex_` for the file, held while writing.
class Recorder {
  public:
    ~Recorder() { end(); }

    void recordTo(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        chosenPath_ = path;
        chosen_ = true;
    }

    void describeProgram(const QString& name, const QString& version) {
        std::lock_guard lock(mutex_);
        program_ = name;
        version_ = version;
    }

    void setReporter(void (*report)(const QString&)) {
        report_ = report ? report : reportOnStandardError;
    }

    void begin(const void* anyFunction) {
        if (begun_) return;
        begun_ = true;
        const std::filesystem::path path = chosen_ ? chosenPath_ : pathFromEnvironment();
        if (path.empty()) return;
        limitBytes_ = readLimit();
        const recording::LibraryFile library = recording::libraryFile(anyFunction);
        recording::SessionStart start;
        start.program =
            unlessEmpty(!program_.isEmpty() ? program_ : QCoreApplication::applicationName())
                .value_or("?");
        start.programVersion =
            unlessEmpty(!version_.isEmpty() ? version_ : QStringLiteral(TRAVENOLDZR_VERSION));
        start.platform = recording::platformName();
        start.library = library.path;
        start.libraryVersion = library.version;
        start.started = recording::utcNow();
        const std::string header = recording::sessionLine(start);
        std::string error;
        bool opened = false;
        {
            std::lock_guard fileLock(fileMutex_);
            path_ = path;
            opened = openSession(error);
            // Written by the recorder's thread, once what the file holds has been read through.
            if (opened) header_ = header;
            if (!opened) file_.reset();
        }
        if (!opened) {
            report_(QStringLiteral("Cannot record the session to %1: %2. The program goes on "
                                   "without recording.")
                        .arg(shown(path), QString::fromLocal8Bit(error.c_str())));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            start_ = Clock::now();
            buffer_.clear();
            accepting_ = true;
            stopping_ = false;
            wakeAsked_ = false;
            problem_.clear();
            problemTold_ = false;
        }
        on_ = true;
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { recorder().atExit(); });
        }
        writer_ = std::thread([this] { writeEverySecond(); });
    }

    bool on() const { return on_; }

    void add(const std::string& keys) {
        bool wake = false;
        QString problem;
        {
            std::lock_guard lock(mutex_);
            if (accepting_) {
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_)
                        .count();
                buffer_ += recording::line(us, std::nullopt, keys);
                if (buffer_.size() > kMostBufferedBytes) dropBufferedHalf();
                if (buffer_.size() >= kBufferBytes && !wakeAsked_) wake = wakeAsked_ = true;
            } else if (!problem_.isEmpty() && !problemTold_) {
                // Told here, on the program's thread, where the Host may show a box.
                problemTold_ = true;
                problem.swap(problem_);
                on_ = false;
            }
        }
        if (wake) wake_.notify_one();
        if (!problem.isEmpty()) report_(problem);
    }

    // On the program's thread, before it ends: out with everything now, and a failure told.
    void flush() {
        writeOut();
        tellProblem(report_);
    }

    void atExit() {
        writeOut();
        // The program's windows may be gone by now: standard error is what remains.
        tellProblem([](const QString& text) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        });
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (writer_.joinable()) writer_.join();
        writeOut();
        {
            std::lock_guard fileLock(fileMutex_);
            file_.reset();
            header_.clear();
        }
        std::lock_guard lock(mutex_);
        accepting_ = false;
        on_ = false;
        begun_ = false;
        chosen_ = false;
        chosenPath_.clear();
    }

    void delayWrites(std::chrono::milliseconds delay) {
        writeDelayMs = static_cast<int>(delay.count());
    }

  private:
    static int64_t readLimit() {
        int64_t mb = kDefaultLimitMb;
        if (const char* text = std::getenv("TRAVENOLDZR_RECORD_MB"); text && *text) {
            char* endp = nullptr;
            errno = 0;
            const long long v = std::strtoll(text, &endp, 10);
            if (errno == 0 && endp && *endp == 0 && v >= 1 && v <= 1024 * 1024) {
                mb = v;
            } else {
                std::fprintf(stderr,
                             "TRAVENOLDZR_RECORD_MB: not a size in MB from 1 to 1048576; "
                             "using %lld\n",
                             static_cast<long long>(kDefaultLimitMb));
            }
        }
        return mb * 1024 * 1024;
    }

    // Opens `path_` to add this session after those already in it. A file that is there and is
    // not a whole recording this program can add to is left as it is: what its first line says
    // is seen to here, the rest before the first line is written (checkWhatIsThere). The
    // stand-in's trace may be written to the same file, by this program or others: every
    // append takes the short lock its writers take.
    bool openSession(std::string& error) {
        file_ = LineFile::open(path_, {.sharedAppends = true}, error);
        if (!file_) return false;
        const std::optional<int64_t> regular = file_->regularSize();
        if (!regular) {
            error = "it is not a regular file";
            return false;
        }
        const int64_t size = *regular;
        bool held = false;
        std::string why;
        if (!file_->lock(kRecorderLock, held, why)) {
            error = "another program is recording to it";
            return false;
        }
        if (!file_->namedBy(path_)) {
            // Trimmed by its recorder and put back under the name after this opened it: the
            // file the name leads to now is the one to lock (and that recorder holds it).
            error = "another program is recording to it";
            return false;
        }
        if (size == 0) return true;
        const std::string start = file_->readAt(0, kLongestHeader);
        const size_t lineEnd = start.find('\n');
        const auto version = lineEnd == std::string::npos
                                 ? std::nullopt
                                 : recording::sessionHeaderVersion(start.substr(0, lineEnd));
        if (!version || *version < 1) {
            error = "it is there and is not a session recording, so it is left as it is";
            return false;
        }
        if (*version > recording::kRecordingFormat) {
            error = "it is a recording of a later format (" + std::to_string(*version) +
                    ") than this program writes (" + std::to_string(recording::kRecordingFormat) +
                    ")";
            return false;
        }
        return true;
    }

    // Before this session's first line, what the file holds is read through by the reader
    // itself, so nothing is added to a file no reader takes: one damaged anywhere stays as it
    // is. A last line cut short, as a crash or a power loss leaves the line being written, is
    // cut off, so this session's first line begins a line of its own; but only while nothing
    // came after it, which would have been joined onto it.
    bool checkWhatIsThere(std::string& error) {
        const std::optional<int64_t> size = file_->settledSize();
        if (!size) {
            error = "it is not a regular file";
            return false;
        }
        const int64_t whole = file_->wholeLinesIn(*size);
        if (*size > 0 && whole == 0) {
            error = "it is there and is not a session recording, so it is left as it is";
            return false;
        }
        if (!readsAsARecording(*file_, whole, error)) {
            error = "it is there and cannot be read as a recording (" + error +
                    "), so it is left as it is";
            return false;
        }
        if (whole < *size && !file_->cutBack(whole, *size, error)) {
            error = "its last line is cut short, and it cannot be cut off (" + error +
                    "), so it is left as it is";
            return false;
        }
        return true;
    }

    // Writes whole lines, or none: a write that fails part way is cut back off, so the file
    // stays a recording its readers take.
    bool writeLine(const std::string& lines, std::string& error) {
        if (const int delay = writeDelayMs; delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        return file_->append(lines, error);
    }

    // Lines of this session, trimming the file first when they would take it past its bound: its
    // size as it is, with what other programs (a trace) have added to it.
    bool writeBounded(std::string& lines, std::string& error) {
        const int64_t size = file_->regularSize().value_or(0);
        if (size + static_cast<int64_t>(lines.size()) > limitBytes_ &&
            !dropOldestHalf(lines, size, error)) {
            return false;
        }
        return writeLine(lines, error);
    }

    // At once as it starts, for the first line; then at least once a second.
    void writeEverySecond() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wakeAsked_ = false;
            lock.unlock();
            writeOut();
            lock.lock();
            if (stopping_) break;
            wake_.wait_for(lock, std::chrono::seconds(1),
                           [this] { return stopping_ || wakeAsked_; });
        }
    }

    // Takes what is buffered and writes it, trimming first when it would pass the bound. A
    // failure ends the recording and is kept to be told.
    void writeOut() {
        std::lock_guard fileLock(fileMutex_);
        {
            std::lock_guard lock(mutex_);
            // Two buffers in turn, so the one lines are added to keeps its room.
            spare_.clear();
            buffer_.swap(spare_);
        }
        if (!file_ || (header_.empty() && spare_.empty())) return;
        std::string error;
        bool ok = header_.empty() || (checkWhatIsThere(error) && writeBounded(header_, error));
        if (ok) header_.clear();
        if (ok && !spare_.empty()) ok = writeBounded(spare_, error);
        if (ok) return;
        const bool begun = header_.empty();
        file_.reset();
        header_.clear();
        std::lock_guard lock(mutex_);
        accepting_ = false;
        buffer_.clear();
        // Before its first line, as a file that cannot be opened is told.
        const QString reason = QString::fromLocal8Bit(error.c_str());
        problem_ = (begun ? QStringLiteral("Recording the session to ") + shown(path_) +
                                QStringLiteral(" failed: ")
                          : QStringLiteral("Cannot record the session to ") + shown(path_) +
                                QStringLiteral(": ")) +
                   reason + QStringLiteral(". The program goes on without recording.");
    }

    void tellProblem(void (*report)(const QString&)) {
        QString problem;
        {
            std::lock_guard lock(mutex_);
            if (problem_.isEmpty() || problemTold_) return;
            problemTold_ = true;
            problem.swap(problem_);
            on_ = false;
        }
        report(problem);
    }

    // The writer is held up and the buffer is full: its older half goes, and a marker in its
    // place counts the calls gone there (with those of a marker that went with them).
    void dropBufferedHalf() { recording::dropOlderHalf(buffer_); }

    // A trim's copy as it is made: the file read from its first line kept on, the copy, and a
    // line another program was still writing when the reading reached the end.
    struct TrimmedCopy {
        std::filesystem::path path;
        std::ifstream in;
        std::optional<LineFile> out;
        bool keeping = false;  // the file's lines from the first kept on
        std::string part;
    };

    // Keeps the newer half of the file's calls, as recording::Trim works it out for the
    // `incoming` lines to follow within the bound (taking their older part out when they would
    // not fit in half of it by themselves), by a copy that takes the file's place.
    bool dropOldestHalf(std::string& incoming, int64_t size, std::string& error) {
        std::filesystem::path aside = path_;
        aside += ".tmp";
        TrimmedCopy copy{aside, std::ifstream(path_, std::ios::binary), {}, false, {}};
        if (writeTrimmedCopy(copy, size, incoming, error) && takeThePlaceOfTheFile(copy, error)) {
            return true;
        }
        copy.out.reset();
        std::error_code ec;
        std::filesystem::remove(copy.path, ec);
        return false;
    }

    // Writes the trim's first lines to the copy, then the file's lines from the first kept on.
    bool writeTrimmedCopy(TrimmedCopy& copy, int64_t size, std::string& incoming,
                          std::string& error) {
        std::string first;
        if (!std::getline(copy.in, first)) {
            error = "cannot read it back to trim it";
            return false;
        }
        recording::Trim trim(std::move(first), size, incoming, limitBytes_);
        std::string line;
        while (trim.dropsMore() && std::getline(copy.in, line)) trim.drop(line);
        const std::streampos kept = copy.in.tellg();
        // A last line without its line feed is one another program is still writing.
        while (trim.looksFurther() && std::getline(copy.in, line) && !copy.in.eof()) {
            trim.look(line);
        }
        std::error_code ec;
        std::filesystem::remove(copy.path, ec);
        copy.out = LineFile::open(copy.path, {.empty = true, .sharedAppends = true}, error);
        bool ok = copy.out && copy.out->append(trim.head(), error);
        copy.keeping = trim.keepsTheRest() && kept >= 0;
        if (ok && copy.keeping) {
            copy.in.clear();
            copy.in.seekg(kept);
            ok = copyWholeLines(copy, error);
        }
        if (!ok) error = "cannot write " + named(copy.path) + " to trim it: " + error;
        return ok;
    }

    // Copies the file's lines from where the reading stands to its end, and those that other
    // programs add meanwhile, a few rounds of them: whole lines only, as the last may be one
    // that is still being written, which waits in `part` for the rest of it.
    static bool copyWholeLines(TrimmedCopy& copy, std::string& error) {
        std::string chunk(1 << 16, '\0');
        for (int ends = 0; ends < 4;) {
            copy.in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const std::streamsize n = copy.in.gcount();
            if (!copy.in) {
                ++ends;
                copy.in.clear();
            }
            if (n <= 0) break;
            copy.part.append(chunk.data(), static_cast<size_t>(n));
            const size_t end = copy.part.rfind('\n');
            if (end == std::string::npos) continue;
            if (!copy.out->append(std::string_view(copy.part).substr(0, end + 1), error)) {
                return false;
            }
            copy.part.erase(0, end + 1);
        }
        return true;
    }

#if defined(_WIN32)
    // A file open here cannot be renamed over; another program that has the old one open
    // makes the rename fail, which is reported, so nothing it writes goes to a lost file. One
    // that has it open only for a moment (a short run adding a line, a virus scanner) is
    // waited for, a little; the lines it added are copied first, but one added between that
    // and the rename is lost.
    bool takeThePlaceOfTheFile(TrimmedCopy& copy, std::string& error) {
        if (copy.keeping && !copyWholeLines(copy, error)) {
            error = "cannot write " + named(copy.path) + " to trim it: " + error;
            return false;
        }
        // Every handle of this program's on either file closed, the reading's too.
        copy.in.close();
        copy.out.reset();
        file_.reset();
        std::error_code ec;
        for (int tries = 1;; ++tries) {
            std::filesystem::rename(copy.path, path_, ec);
            if (!ec || tries == 20) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (ec) {
            error = "cannot put the trimmed copy in its place: " + ec.message();
            return false;
        }
        file_ = LineFile::open(path_, {.sharedAppends = true}, error);
        if (!file_) return false;
        bool held = false;
        std::string why;
        if (!file_->lock(kRecorderLock, held, why)) {
            error = "another program took it while it was trimmed";
            return false;
        }
        return true;
    }
#else
    // The copy is locked before it takes the name and the old file only let go after: the
    // name is never without this program's lock, so another program that opens it in between
    // is refused rather than given the old file, which no name leads to any more. Until then
    // the other writers' appends to the old file are held off: what they added while it was
    // copied is copied too, and a writer that waited finds the name leading to the copy
    // (LineFile::appendWhileNamed), so no line of theirs goes to a file nothing names.
    bool takeThePlaceOfTheFile(TrimmedCopy& copy, std::string& error) {
        file_->holdAppends();
        bool held = false;
        std::string why;
        std::error_code ec;
        if (copy.keeping && !copyWholeLines(copy, error)) {
            error = "cannot write " + named(copy.path) + " to trim it: " + error;
        } else if (!copy.out->lock(kRecorderLock, held, why)) {
            error = "cannot lock the trimmed copy";
        } else if (std::filesystem::rename(copy.path, path_, ec); ec) {
            error = "cannot put the trimmed copy in its place: " + ec.message();
        } else {
            // Let go of in so many words: a child the program started without a new program
            // keeps the old file open, and the hold with it.
            file_->letGoOfAppends();
            file_ = std::move(copy.out);
            return true;
        }
        file_->letGoOfAppends();
        return false;
    }
#endif

    std::mutex mutex_;  // the buffer and what the calling thread reads
    std::condition_variable wake_;
    std::mutex fileMutex_;  // the file
    std::thread writer_;
    void (*report_)(const QString&) = reportOnStandardError;
    bool begun_ = false;  // the calling thread's own
    std::atomic<bool> on_ = false;
    bool chosen_ = false;
    std::filesystem::path chosenPath_;
    QString program_, version_;
    // Under mutex_.
    bool accepting_ = false;
    bool stopping_ = false;
    bool wakeAsked_ = false;
    Clock::time_point start_;
    std::string buffer_;
    QString problem_;  // why the recording stopped, until told
    bool problemTold_ = false;
    // Under fileMutex_.
    std::filesystem::path path_;
    std::string spare_;
    std::optional<LineFile> file_;
    std::string header_;  // this session's first line, until it is written
    int64_t limitBytes_ = kDefaultLimitMb * 1024 * 1024;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

}  // namespace

void recordTo(const std::filesystem::path& path) { recorder().recordTo(path); }
void describeProgram(const QString& name, const QString& version) {
    recorder().describeProgram(name, version);
}
void setProblemReporter(void (*report)(const QString&)) { recorder().setReporter(report); }
void begin(const void* anyFunction) { recorder().begin(anyFunction); }
bool on() { return recorder().on(); }
void flush() { recorder().flush(); }
void end() { recorder().end(); }
void delayWrites(std::chrono::milliseconds delay) { recorder().delayWrites(delay); }

void getNumDevices(const int32_t* count, int32_t result) {
    recorder().add(recording::getNumDevicesKeys(count, result));
}

void getProductString(int32_t index, const char* buffer, int32_t options, int32_t result) {
    recorder().add(recording::getProductStringKeys(index, buffer, options, result));
}

void setTimeouts(int32_t readTimeout, int32_t writeTimeout, int32_t result) {
    recorder().add(recording::setTimeoutsKeys(readTimeout, writeTimeout, result));
}

void open(int32_t index, const int32_t* handle, int32_t result) {
    recorder().add(recording::openKeys(index, handle, result));
}

void sendRecv(int32_t handle, const char* command, int32_t commandLength, int32_t replyLength,
              const char* reply, int32_t result) {
    recorder().add(
        recording::sendRecvKeys(handle, command, commandLength, replyLength, reply, result));
}

void close(int32_t handle, int32_t result) { recorder().add(recording::closeKeys(handle, result)); }

}  // namespace Record
