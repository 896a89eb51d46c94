#include "StateStore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kFormat = 1;

// The lock and the file primitives, one small layer per platform.
#if defined(_WIN32)
using LockHandle = void*;
constexpr LockHandle kNoLock = nullptr;

// Locks the file at `path`, creating it; kNoLock when it cannot, `held` set when another
// process holds the lock.
LockHandle takeLock(const fs::path& path, bool& held, std::string& reason) {
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = "system error " + std::to_string(GetLastError());
        return kNoLock;
    }
    OVERLAPPED where{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD e = GetLastError();
        held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
        reason = "system error " + std::to_string(e);
        CloseHandle(h);
        return kNoLock;
    }
    return h;
}

// Closing the handle releases the lock; so does the process ending.
void releaseLock(LockHandle h) { CloseHandle(static_cast<HANDLE>(h)); }

std::string userSuffix() { return {}; }  // the temporary folder is the user's own already

void keepPrivate(const fs::path&) {}

bool privateFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) error = "cannot create the state folder " + folder.string() + ": " + ec.message();
    return !ec;
}

bool writeAside(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}
#else
using LockHandle = int;
constexpr LockHandle kNoLock = -1;

LockHandle takeLock(const fs::path& path, bool& held, std::string& reason) {
    // Never through a link: the lock file is created in the folder, not wherever a link points.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return kNoLock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        reason = std::strerror(errno);
        ::close(fd);
        return kNoLock;
    }
    return fd;
}

// Closing the descriptor releases the lock; so does the process ending, however it ends.
void releaseLock(LockHandle fd) { ::close(fd); }

std::string userSuffix() { return "-" + std::to_string(::getuid()); }

void keepPrivate(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
}

// A folder in the temporary folder may have been made by anyone, before us and under our name:
// it is used only when it is a folder itself (not a link), this user's, and closed to others.
// Made here when missing, private from its first moment.
bool privateFolder(const fs::path& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        error = "cannot create the state folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = "cannot use the state folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "refusing the state folder " + folder.string() + ": it must be a folder (not a " +
                "link) owned by this user with mode 0700, and it is " +
                (S_ISDIR(st.st_mode)   ? std::string("a folder")
                 : S_ISLNK(st.st_mode) ? std::string("a link")
                                       : std::string("not a folder")) +
                " owned by user " + std::to_string(st.st_uid) + " with mode " + mode +
                "; remove it, or name another folder with TRAVENOLDCOM_STATE";
        return false;
    }
    return true;
}

// A new file of our own: a stale one from a killed process is removed first, and O_EXCL with
// O_NOFOLLOW refuses whatever anyone puts in its place meanwhile.
bool writeAside(const fs::path& path, const std::string& text) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}
#endif

// FNV-1a, 64 bits: stable across builds and platforms, which std::hash is not.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

json encodeSettings(const Settings& s) {
    return json{{"ID", s.id},          {"VER", s.version},    {"DN", s.deviceNumber},
                {"MX", s.microstep},   {"POL", s.polarity},   {"EO", s.powered},
                {"HSPD", s.highSpeed}, {"LSPD", s.lowSpeed},  {"ACC", s.accel},
                {"CUR", s.runCurrent}, {"ACR", s.idleCurrent}};
}

json encodeMotion(const Motion::Snapshot& m) {
    json phases = json::array();
    for (const Motion::Phase& p : m.phases) {
        // A jog's endless cruise has no number in JSON: null stands for it.
        phases.push_back(json::array(
            {std::isinf(p.duration) ? json(nullptr) : json(p.duration), p.v0, p.a, p.bit}));
    }
    return json{{"position", m.position},
                {"errors", m.errors},
                {"homed", m.homed},
                {"active", m.active},
                {"kind", static_cast<int>(m.kind)},
                {"direction", m.direction},
                {"startTime", m.startTime},
                {"startPosition", m.startPosition},
                {"phases", phases}};
}

// The state with what follows from the rest between writes left out.
Controller::State fingerprint(Controller::State s) {
    s.temperature = 0;
    s.thermalTime = 0;
    if (s.motion.active) s.motion.position = 0;
    if (!s.virtualClock) s.clockUs = 0;
    return s;
}

// Field by field: the comparison runs at every exchange, so it must cost next to nothing.
bool same(const Settings& a, const Settings& b) {
    return std::tie(a.id, a.version, a.deviceNumber, a.microstep, a.polarity, a.powered,
                    a.highSpeed, a.lowSpeed, a.accel, a.runCurrent, a.idleCurrent) ==
           std::tie(b.id, b.version, b.deviceNumber, b.microstep, b.polarity, b.powered,
                    b.highSpeed, b.lowSpeed, b.accel, b.runCurrent, b.idleCurrent);
}

bool same(const Motion::Snapshot& a, const Motion::Snapshot& b) {
    if (a.phases.size() != b.phases.size()) return false;
    for (size_t i = 0; i < a.phases.size(); ++i) {
        const Motion::Phase& p = a.phases[i];
        const Motion::Phase& q = b.phases[i];
        if (std::tie(p.duration, p.v0, p.a, p.bit) != std::tie(q.duration, q.v0, q.a, q.bit)) {
            return false;
        }
    }
    return std::tie(a.position, a.errors, a.homed, a.active, a.kind, a.direction, a.startTime,
                    a.startPosition) == std::tie(b.position, b.errors, b.homed, b.active, b.kind,
                                                 b.direction, b.startTime, b.startPosition);
}

bool same(const Controller::State& a, const Controller::State& b) {
    return same(a.settings, b.settings) && same(a.motion, b.motion) &&
           std::tie(a.offset, a.temperature, a.thermalTime, a.clockUs, a.virtualClock) ==
               std::tie(b.offset, b.temperature, b.thermalTime, b.clockUs, b.virtualClock);
}

// Names this run of the machine, where the system says: a state from another run was kept
// across a restart, which powers a controller off.
// Read once: it cannot change while the process runs, and every write carries it.
const std::string& bootId() {
    static const std::string id = [] {
#if defined(_WIN32)
        return std::string();
#else
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text;
#endif
    }();
    return id;
}

// A state file may have been edited by hand: a number that is not an integer of the field's
// range is a reason to ignore the file, never a value to convert on a guess.
struct BadState {
    std::string why;
};

template <typename T>
T integer(const json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
            return static_cast<T>(i);
        }
    }
    throw BadState{"not an integer in range: " + v.dump()};
}

std::string keptBoot(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    const auto it = doc.is_object() ? doc.find("boot") : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string readFile(const fs::path& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string stateFolder(bool* shared) {
    if (shared) *shared = false;
    if (const char* named = std::getenv("TRAVENOLDCOM_STATE"); named && *named) return named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return (fs::path(runtime) / "travenoldcom").string();
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = ".";
    if (shared) *shared = true;
    return (temp / ("travenoldcom" + userSuffix())).string();
}

std::string setupKey(const std::string& setupText) {
    if (setupText.empty()) return "default";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(setupText)));
    return hex;
}

std::string encodeState(const Controller::State& s) {
    const json doc{{"format", kFormat},
                   {"boot", bootId()},
                   {"clockUs", s.clockUs},
                   {"virtualClock", s.virtualClock},
                   {"settings", encodeSettings(s.settings)},
                   {"motion", encodeMotion(s.motion)},
                   {"offset", s.offset},
                   {"temperature", s.temperature},
                   {"thermalTime", s.thermalTime}};
    return doc.dump(1) + "\n";
}

std::optional<Controller::State> decodeState(const std::string& text, std::string& error) {
    try {
        const json doc = json::parse(text);
        if (integer<int>(doc.at("format")) != kFormat) {
            error = "unknown format";
            return std::nullopt;
        }
        Controller::State s;
        s.clockUs = integer<int64_t>(doc.at("clockUs"));
        s.virtualClock = doc.at("virtualClock").get<bool>();
        const json& st = doc.at("settings");
        Settings& set = s.settings;
        set.id = st.at("ID").get<std::string>();
        set.version = st.at("VER").get<std::string>();
        set.deviceNumber = st.at("DN").get<std::string>();
        set.microstep = integer<int32_t>(st.at("MX"));
        set.polarity = integer<int32_t>(st.at("POL"));
        set.powered = st.at("EO").get<bool>();
        set.highSpeed = integer<int32_t>(st.at("HSPD"));
        set.lowSpeed = integer<int32_t>(st.at("LSPD"));
        set.accel = integer<int32_t>(st.at("ACC"));
        set.runCurrent = integer<int32_t>(st.at("CUR"));
        set.idleCurrent = integer<int32_t>(st.at("ACR"));
        const json& m = doc.at("motion");
        Motion::Snapshot& mo = s.motion;
        mo.position = m.at("position").get<double>();
        mo.errors = integer<int32_t>(m.at("errors"));
        mo.homed = m.at("homed").get<bool>();
        mo.active = m.at("active").get<bool>();
        const int kind = integer<int>(m.at("kind"));
        if (kind < 0 || kind > static_cast<int>(Motion::Kind::MoveToHome)) {
            error = "unknown kind of motion";
            return std::nullopt;
        }
        mo.kind = static_cast<Motion::Kind>(kind);
        mo.direction = integer<int>(m.at("direction")) < 0 ? -1 : 1;
        mo.startTime = m.at("startTime").get<double>();
        mo.startPosition = m.at("startPosition").get<double>();
        for (const json& p : m.at("phases")) {
            const double duration =
                p.at(0).is_null() ? std::numeric_limits<double>::infinity() : p.at(0).get<double>();
            mo.phases.push_back({duration, p.at(1).get<double>(), p.at(2).get<double>(),
                                 integer<int32_t>(p.at(3))});
        }
        s.offset = doc.at("offset").get<double>();
        s.temperature = doc.at("temperature").get<double>();
        s.thermalTime = doc.at("thermalTime").get<double>();
        return s;
    } catch (const json::exception& e) {
        error = e.what();
    } catch (const BadState& e) {
        error = e.why;
    }
    return std::nullopt;
}

std::unique_ptr<StateStore> StateStore::attach(Controller& controller, const std::string& folder,
                                               const std::string& key, int index,
                                               std::string& error, bool& inUse, bool shared) {
    inUse = false;
    const fs::path dir(folder);
    std::error_code ec;
    if (shared) {
        if (!privateFolder(dir, error)) return nullptr;
    } else if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create the state folder " + folder + ": " + ec.message();
            return nullptr;
        }
        keepPrivate(dir);
    }
    const std::string base = key + "-" + std::to_string(index);
    std::string reason;
    const LockHandle lock = takeLock(dir / (base + ".lock"), inUse, reason);
    if (lock == kNoLock) {
        error = inUse ? "controller " + std::to_string(index) + " is in use by another program"
                      : "cannot lock the state of controller " + std::to_string(index) + " in " +
                            folder + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<StateStore> store(new StateStore);
    store->lock_ = lock;
    store->path_ = (dir / (base + ".state")).string();

    bool exists = false;
    const std::string text = readFile(store->path_, exists);
    if (exists) {
        std::string why;
        auto kept = decodeState(text, why);
        const Controller::State fresh = controller.state();
        if (!kept) {
            // A torn or foreign file must not stop the controller: it starts as if powered up.
            std::fprintf(stderr, "TravenoldCom: ignoring the unreadable state %s: %s\n",
                         store->path_.c_str(), why.c_str());
        } else if (kept->virtualClock == fresh.virtualClock &&
                   (kept->virtualClock ||
                    (kept->clockUs <= fresh.clockUs && keptBoot(text) == bootId()))) {
            // Another boot, or a kept time ahead of the monotonic clock, means the machine
            // restarted since: the controller has been powered off, and starts afresh like one.
            controller.restore(*kept);
        }
    }
    store->keep(controller);
    return store;
}

StateStore::~StateStore() {
    if (lock_ != kNoLock) releaseLock(lock_);
}

void StateStore::keep(const Controller& controller) {
    const Controller::State s = controller.state();
    Controller::State mark = fingerprint(s);
    if (written_ && same(mark, *written_)) return;
    if (write(encodeState(s))) {
        written_ = std::move(mark);
    } else if (!warned_) {
        warned_ = true;
        std::fprintf(stderr, "TravenoldCom: cannot write the state %s\n", path_.c_str());
    }
}

bool StateStore::write(const std::string& text) {
    // Written aside and renamed over, so a process killed mid-write leaves the previous state
    // whole rather than half a file.
    const std::string aside = path_ + ".new";
    if (!writeAside(aside, text)) return false;
    std::error_code ec;
    fs::rename(aside, path_, ec);
    return !ec;
}

}  // namespace sim
