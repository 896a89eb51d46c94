#include "StateFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recording/LineFile.h"
#endif

namespace sim {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
std::string userSuffix() { return {}; }  // the temporary folder is the user's own already

bool privateFolder(const fs::path& folder, bool, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) error = "cannot create the state folder " + folder.string() + ": " + ec.message();
    return !ec;
}

// Checked before opening: Windows offers no open that refuses a link, and only the user's own
// programs can put one in the user's folder.
std::optional<std::string> readRegular(const fs::path& path, bool& exists, std::string& why) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    exists = st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
    if (!exists) return std::nullopt;
    if (fs::is_symlink(st)) {
        why = "it is a link";
        return std::nullopt;
    }
    if (!fs::is_regular_file(st)) {
        why = "it is not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "it cannot be opened";
        return std::nullopt;
    }
    std::string text(kMaxStateBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

bool writeAside(const fs::path& path, const std::string& text, std::string& why) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) why = "it cannot be written";
    return static_cast<bool>(out);
}
#else
std::string userSuffix() { return "-" + std::to_string(::getuid()); }

// A folder in the temporary folder may have been made by anyone, before us and under our name: it
// is used only when it is a folder itself (not a link), this user's, and closed to others. Any
// other folder is held to the same, save that others may read it: one they could write to would
// let them put in a state, or a link where a state goes, whatever its sticky bit says. Made here
// when missing, private from its first moment.
bool privateFolder(const fs::path& folder, bool shared, std::string& error) {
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
    const mode_t bits = st.st_mode & 07777;
    const bool closed = shared ? bits == 0700 : (bits & (S_IWGRP | S_IWOTH)) == 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !closed) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
        error = "refusing the state folder " + folder.string() + ": it must be a folder (not a " +
                "link) owned by this user " +
                (shared ? "with mode 0700" : "that no other user may write to") + ", and it is " +
                (S_ISDIR(st.st_mode)   ? std::string("a folder")
                 : S_ISLNK(st.st_mode) ? std::string("a link")
                                       : std::string("not a folder")) +
                " owned by user " + std::to_string(st.st_uid) + " with mode " + mode + "; " +
                (shared ? "remove it" : "make it so") +
                ", or name another folder with TRAVENOLDCOM_STATE";
        return false;
    }
    return true;
}

// Opened without following a link and without waiting on a pipe, then looked at through the
// descriptor, so what is read is what was checked.
std::optional<std::string> readRegular(const fs::path& path, bool& exists, std::string& why) {
    const int fd = recording::openWithoutFollowing(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        exists = errno != ENOENT;
        why = errno == ELOOP ? "it is a link" : std::strerror(errno);
        return std::nullopt;
    }
    exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew past the limit since fstat.
    std::string text(kMaxStateBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// A new file of our own: a stale one from a killed process is removed first, and O_EXCL, with
// the link not followed, refuses whatever anyone puts in its place meanwhile.
bool writeAside(const fs::path& path, const std::string& text, std::string& why) {
    ::unlink(path.c_str());
    const int fd = recording::openWithoutFollowing(path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing could be written";
            ::close(fd);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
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
    fs::path dir = fs::path(folder).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator names no folder
    if (!shared && !dir.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        if (ec) {
            error = "cannot create the state folder " + folder + ": " + ec.message();
            return false;
        }
    }
    return privateFolder(dir, shared, error);
}

std::optional<std::string> readStateFile(const fs::path& path, bool& exists, std::string& why) {
    std::optional<std::string> text = readRegular(path, exists, why);
    if (text && text->size() > kMaxStateBytes) {
        why = "it is larger than " + std::to_string(kMaxStateBytes) + " bytes";
        return std::nullopt;
    }
    return text;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& why) {
    const std::string aside = path + ".new";
    std::error_code ec;
    if (writeAside(aside, text, why)) {
        fs::rename(aside, path, ec);
        if (!ec) return true;
        why = ec.message();
    }
    // Only a file of ours: a folder in its place is left as it is.
    if (fs::is_regular_file(fs::symlink_status(aside, ec))) fs::remove(aside, ec);
    return false;
}

}  // namespace sim
