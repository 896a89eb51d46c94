#include "StateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Environment.h"
#include "recording/ByteEscape.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>

#include "recording/InputFile.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/LineFile.h"
#endif

namespace sim {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// Where Windows keeps what is the user's own and this machine's: the user's folder, closed to
// other users already. The environment's name for it when the shell cannot say, and the
// temporary folder as a last resort.
fs::path localAppData() {
    wchar_t* known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        const fs::path folder(known);
        CoTaskMemFree(known);
        return folder;
    }
    CoTaskMemFree(known);  // set to null, or to something to free, on a failure as well
    if (std::optional<fs::path> named = environmentPath("LOCALAPPDATA")) return *named;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path(L".") : temp;
}

bool privateFolder(const fs::path& folder, bool, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error =
            "cannot create the state folder " + recording::shownPath(folder) + ": " + ec.message();
    }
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
    std::optional<recording::InputFile> in = recording::InputFile::open(path, why);
    if (!in) return std::nullopt;
    // One byte more than allowed tells a file larger than that.
    std::string text(kMaxStateBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        size_t n = 0;
        if (!in->read(text.data() + got, text.size() - got, n, why)) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    text.resize(got);
    return text;
}

// By its wide name: a stream opened on a path could take the narrow way.
int openAside(const fs::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
int writeSome(int fd, const char* data, size_t n) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(n, 1u << 20)));
}
int closeFile(int fd) { return ::_close(fd); }
#else
// A folder in the temporary folder may have been made by anyone, before us and under our name: it
// is used only when it is a folder itself (not a link), this user's, and closed to others. Any
// other folder is held to the same, save that others may read it: one they could write to would
// let them put in a state, or a link where a state goes, whatever its sticky bit says. Made here
// when missing, private from its first moment.
bool privateFolder(const fs::path& folder, bool shared, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        error = "cannot create the state folder " + recording::shownPath(folder) + ": " +
                std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = "cannot use the state folder " + recording::shownPath(folder) + ": " +
                std::strerror(errno);
        return false;
    }
    const mode_t bits = st.st_mode & 07777;
    const bool closed = shared ? bits == 0700 : (bits & (S_IWGRP | S_IWOTH)) == 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !closed) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
        error = "refusing the state folder " + recording::shownPath(folder) +
                ": it must be a folder (not a " + "link) owned by this user " +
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
int openAside(const fs::path& path) {
    ::unlink(path.c_str());
    return recording::openWithoutFollowing(path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
}
ssize_t writeSome(int fd, const char* data, size_t n) {
    ssize_t written;
    do {
        written = ::write(fd, data, n);
    } while (written < 0 && errno == EINTR);
    return written;
}
int closeFile(int fd) { return ::close(fd); }
#endif

// The whole text into a new file beside the state, or nothing said to be written.
bool writeAside(const fs::path& path, const std::string& text, std::string& why) {
    const int fd = openAside(path);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const auto n = writeSome(fd, data, left);
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing could be written";
            closeFile(fd);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (closeFile(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

fs::path stateFolder(bool* shared) {
    if (shared) *shared = false;
    if (std::optional<fs::path> named = environmentPath("TRAVENOLDCOM_STATE")) return *named;
#if defined(_WIN32)
    return localAppData() / L"TravenoldZR" / L"travenoldcom";
#else
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return fs::path(runtime) / "travenoldcom";
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = ".";
    if (shared) *shared = true;
    return temp / ("travenoldcom-" + std::to_string(::getuid()));
#endif
}

bool prepareStateFolder(const fs::path& folder, bool shared, std::string& error) {
    fs::path dir = folder.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator names no folder
    if (!shared && !dir.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        if (ec) {
            error = "cannot create the state folder " + recording::shownPath(folder) + ": " +
                    ec.message();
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

bool replaceFile(const fs::path& path, const std::string& text, std::string& why) {
    fs::path aside = path;
    aside += ".new";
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
