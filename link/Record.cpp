#include "Record.h"

#include <TravenoldCom.h>

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Record {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultLimitMb = 256;
// Past this much buffered text it goes out at once, whatever the time.
constexpr size_t kBufferBytes = 64 * 1024;

#if defined(_WIN32)
// No open on Windows refuses a link: it is looked for first. Not inherited by child processes.
int openFile(const std::string& path, bool truncate, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        error = "it is a link";
        return -1;
    }
    const int fd = ::_open(
        path.c_str(),
        _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0),
        _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}
bool writeAll(int fd, const std::string& text) {
    return ::_write(fd, text.data(), static_cast<unsigned>(text.size())) ==
           static_cast<int>(text.size());
}
void closeFile(int fd) { ::_close(fd); }
#else
// A recording says what went to a controller: never written through a link someone planted,
// never handed to the programs we start, and readable by this user alone.
int openFile(const std::string& path, bool truncate, std::string& error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                              (truncate ? O_TRUNC : 0),
                          0600);
    if (fd < 0) error = errno == ELOOP ? "it is a link" : std::strerror(errno);
    return fd;
}
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
void closeFile(int fd) { ::close(fd); }
#endif

// The file the library was loaded from, and its version where the system keeps one.
void describeLibrary(const void* fn, std::string& path, [[maybe_unused]] std::string& version) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(fn), &module)) {
        return;
    }
    wchar_t name[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
    if (n == 0 || n >= std::size(name)) return;
    path = QString::fromWCharArray(name, static_cast<qsizetype>(n)).toStdString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &ignored);
    if (size == 0) return;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(name, 0, size, data.data())) return;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) && info &&
        infoSize >= sizeof *info) {
        version = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                  std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                  std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                  std::to_string(LOWORD(info->dwFileVersionLS));
    }
#else
    // A shared object carries no version the system reads back.
    Dl_info info{};
    if (fn && dladdr(fn, &info) && info.dli_fname) path = info.dli_fname;
#endif
}

std::string jsonText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return jsonBytes(utf8.constData(), static_cast<size_t>(utf8.size()));
}

std::string jsonOrNull(const std::string& text) {
    return text.empty() ? "null" : jsonBytes(text.data(), text.size());
}

// The bytes of a buffer of `room` bytes up to its first zero byte.
std::string bytesOf(const char* buffer, size_t room) {
    size_t n = 0;
    while (n < room && buffer[n] != 0) ++n;
    return jsonBytes(buffer, n);
}

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void reportOnHost(const QString& text) { host().message(text); }

class Recorder {
  public:
    ~Recorder() { end(); }

    void recordTo(const std::string& path) {
        std::lock_guard lock(mutex_);
        chosenPath_ = path;
        chosen_ = true;
    }

    void describeProgram(const QString& name, const QString& version) {
        std::lock_guard lock(mutex_);
        program_ = name;
        version_ = version;
    }

    void setReporter(void (*report)(const QString&)) { report_ = report ? report : reportOnHost; }

    void begin(const void* anyFunction) {
        if (begun_) return;
        begun_ = true;
        std::string path = chosenPath_;
        if (!chosen_) {
            const char* env = std::getenv("TRAVENOLDZR_RECORD");
            path = env ? env : "";
        }
        if (path.empty()) return;
        limitBytes_ = readLimit();
        std::string error;
        const int fd = openFile(path, true, error);
        if (fd < 0) {
            report_(QStringLiteral("Cannot record the session to %1: %2. The program goes on "
                                   "without recording.")
                        .arg(QString::fromLocal8Bit(path.c_str()),
                             QString::fromLocal8Bit(error.c_str())));
            return;
        }
        std::string libraryPath, libraryVersion;
        describeLibrary(anyFunction, libraryPath, libraryVersion);
        const QString program =
            !program_.isEmpty() ? program_ : QCoreApplication::applicationName();
        const QString version =
            !version_.isEmpty() ? version_ : QStringLiteral(TRAVENOLDZR_VERSION);
        header_ =
            "{\"format\":\"travenoldzr-record\",\"version\":" + std::to_string(kFormatVersion) +
            ",\"program\":" + jsonText(program.isEmpty() ? QStringLiteral("?") : program) +
            ",\"programVersion\":" + jsonText(version) + ",\"platform\":" +
            jsonText(QSysInfo::prettyProductName() + QLatin1Char(' ') +
                     QSysInfo::currentCpuArchitecture()) +
            ",\"library\":" + jsonOrNull(libraryPath) +
            ",\"libraryVersion\":" + jsonOrNull(libraryVersion) + ",\"started\":\"" + utcNow() +
            "\"}\n";
        {
            std::lock_guard lock(mutex_);
            path_ = path;
            fd_ = fd;
            start_ = Clock::now();
            written_ = 0;
            droppedLines_ = 0;
            buffer_ = header_;
            stopping_ = false;
        }
        on_ = true;
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { Record::flush(); });
        }
        flusher_ = std::thread([this] { flushEverySecond(); });
    }

    bool on() const { return on_; }

    void add(std::string line) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
        buffer_ += "{\"us\":" + std::to_string(us) + "," + line + "}\n";
        if (buffer_.size() >= kBufferBytes) flushLocked();
    }

    void flush() {
        std::lock_guard lock(mutex_);
        flushLocked();
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (flusher_.joinable()) flusher_.join();
        std::lock_guard lock(mutex_);
        flushLocked();
        if (fd_ >= 0) closeFile(fd_);
        fd_ = -1;
        on_ = false;
        begun_ = false;
        chosen_ = false;
        chosenPath_.clear();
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

    void flushEverySecond() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            flushLocked();
        }
    }

    void flushLocked() {
        if (fd_ < 0 || buffer_.empty()) return;
        if (written_ + static_cast<int64_t>(buffer_.size()) > limitBytes_) dropOldestHalf();
        if (fd_ < 0) return;
        // A write that fails (a full disk) loses those lines, never the program.
        writeAll(fd_, buffer_);
        written_ += static_cast<int64_t>(buffer_.size());
        buffer_.clear();
    }

    // Keeps the first line, a marker saying how many lines went, and the newer half of the rest,
    // by a copy that takes the file's place; the buffered lines then follow.
    void dropOldestHalf() {
        closeFile(fd_);
        fd_ = -1;
        const std::string copy = path_ + ".tmp";
        int64_t kept = 0;
        {
            std::ifstream in(path_, std::ios::binary);
            std::string header;
            std::getline(in, header);
            const int64_t rest = written_ - static_cast<int64_t>(header.size()) - 1;
            // The newer half stays, less room for the buffered lines, so the bound holds after
            // them too.
            const int64_t keep = std::max<int64_t>(
                0, std::min<int64_t>(rest / 2,
                                     limitBytes_ / 2 - static_cast<int64_t>(buffer_.size())));
            const int64_t drop = rest - keep;
            int64_t dropped = 0;
            std::string line;
            while (dropped < drop && std::getline(in, line)) {
                dropped += static_cast<int64_t>(line.size()) + 1;
                // The marker of an earlier drop goes too; its count is kept in the total.
                if (line.find("\"marker\":\"dropped\"") == std::string::npos) ++droppedLines_;
            }
            std::string error;
            std::error_code ec;
            std::filesystem::remove(copy, ec);
            const int out = openFile(copy, true, error);
            if (out < 0) return;
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_)
                    .count();
            std::string head =
                header + "\n{\"us\":" + std::to_string(us) +
                ",\"marker\":\"dropped\",\"lines\":" + std::to_string(droppedLines_) + "}\n";
            bool ok = writeAll(out, head);
            kept = static_cast<int64_t>(head.size());
            std::string chunk(1 << 16, '\0');
            while (ok && in) {
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                const std::streamsize n = in.gcount();
                if (n <= 0) break;
                ok = writeAll(out, chunk.substr(0, static_cast<size_t>(n)));
                kept += n;
            }
            closeFile(out);
            if (!ok) return;
        }
        std::error_code ec;
        std::filesystem::rename(copy, path_, ec);
        if (ec) return;
        std::string error;
        fd_ = openFile(path_, false, error);
        written_ = kept;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread flusher_;
    void (*report_)(const QString&) = reportOnHost;
    bool begun_ = false;
    bool on_ = false;
    bool chosen_ = false;
    bool stopping_ = false;
    std::string chosenPath_;
    std::string path_;
    std::string header_;
    QString program_, version_;
    int fd_ = -1;
    Clock::time_point start_;
    int64_t written_ = 0;
    int64_t droppedLines_ = 0;  // calls dropped so far, which the marker counts
    int64_t limitBytes_ = kDefaultLimitMb * 1024 * 1024;
    std::string buffer_;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

std::string jsonBytes(const char* bytes, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        }
    }
    return out + "\"";
}

void recordTo(const std::string& path) { recorder().recordTo(path); }
void describeProgram(const QString& name, const QString& version) {
    recorder().describeProgram(name, version);
}
void setProblemReporter(void (*report)(const QString&)) { recorder().setReporter(report); }
void begin(const void* anyFunction) { recorder().begin(anyFunction); }
bool on() { return recorder().on(); }
void flush() { recorder().flush(); }
void end() { recorder().end(); }

void getNumDevices(const int32_t* count, int32_t result) {
    recorder().add("\"fn\":\"fnTravenoldComGetNumDevices\",\"count\":" +
                   (result && count ? num(*count) : std::string("null")) +
                   ",\"result\":" + num(result));
}

void getProductString(int32_t index, const char* buffer, int32_t options, int32_t result) {
    recorder().add("\"fn\":\"fnTravenoldComGetProductString\",\"index\":" + num(index) +
                   ",\"options\":" + num(options) + ",\"product\":" +
                   (result && buffer ? bytesOf(buffer, TRAVENOLDCOM_PRODUCT_BUFFER_SIZE)
                                     : std::string("null")) +
                   ",\"result\":" + num(result));
}

void setTimeouts(int32_t readTimeout, int32_t writeTimeout, int32_t result) {
    recorder().add("\"fn\":\"fnTravenoldComSetTimeouts\",\"read\":" + num(readTimeout) +
                   ",\"write\":" + num(writeTimeout) + ",\"result\":" + num(result));
}

void open(int32_t index, const int32_t* handle, int32_t result) {
    recorder().add("\"fn\":\"fnTravenoldComOpen\",\"index\":" + num(index) +
                   ",\"handle\":" + (result && handle ? num(*handle) : std::string("null")) +
                   ",\"result\":" + num(result));
}

void sendRecv(int32_t handle, const char* command, int32_t commandLength, int32_t replyLength,
              const char* reply, int32_t result) {
    const size_t sent =
        command
            ? static_cast<size_t>(std::clamp<int32_t>(commandLength, 0, TRAVENOLDCOM_FRAME_SIZE))
            : 0;
    const size_t room =
        static_cast<size_t>(std::clamp<int32_t>(replyLength, 0, TRAVENOLDCOM_FRAME_SIZE));
    // A failed call brought no reply; a call that succeeded with nothing in the buffer brought
    // an empty one, and the two are told apart.
    recorder().add("\"fn\":\"fnTravenoldComSendRecv\",\"handle\":" + num(handle) +
                   ",\"commandLength\":" + num(commandLength) +
                   ",\"replyLength\":" + num(replyLength) +
                   ",\"command\":" + (command ? bytesOf(command, sent) : std::string("null")) +
                   ",\"reply\":" + (result && reply ? bytesOf(reply, room) : std::string("null")) +
                   ",\"result\":" + num(result));
}

void close(int32_t handle, int32_t result) {
    recorder().add("\"fn\":\"fnTravenoldComClose\",\"handle\":" + num(handle) +
                   ",\"result\":" + num(result));
}

}  // namespace Record
