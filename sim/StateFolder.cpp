#include "StateFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace sim {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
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

bool prepareStateFolder(const std::string& folder, bool shared, std::string& error) {
    const fs::path dir(folder);
    if (shared) return privateFolder(dir, error);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create the state folder " + folder + ": " + ec.message();
            return false;
        }
        keepPrivate(dir);
    }
    return true;
}

std::string readFile(const std::filesystem::path& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

bool replaceFile(const std::string& path, const std::string& text) {
    const std::string aside = path + ".new";
    if (!writeAside(aside, text)) return false;
    std::error_code ec;
    fs::rename(aside, path, ec);
    return !ec;
}

}  // namespace sim
