#include "LineFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace recording {

namespace {

#if defined(_WIN32)
std::string systemError(DWORD code) {
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() &&
           (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "system error " + std::to_string(code) : text;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// No open on Windows refuses a link: it is looked for first, and only the user's own programs
// can put one in the user's folders. A handle is not inherited unless asked for.
template <class Path>
int openFile(const Path& path, const LineFile::Options& o, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        error = "it is a link";
        return -1;
    }
    const DWORD access = GENERIC_WRITE | (o.readable ? GENERIC_READ : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (o.removable ? FILE_SHARE_DELETE : 0);
    const DWORD disposition = o.empty ? CREATE_ALWAYS : OPEN_ALWAYS;
    HANDLE h;
    // A recorder's trim renames its copy over the file, and while the rename holds the name an
    // open meets a sharing violation: that passes within milliseconds, so it is waited for a
    // little (as the trim waits for a short open) rather than taken for a file that cannot open.
    for (int tries = 1;; ++tries) {
        if constexpr (std::is_same_v<Path, std::string>) {
            h = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        } else {
            h = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || tries == 20) {
            break;
        }
        Sleep(25);
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = systemError(GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_NOINHERIT);
    if (fd < 0) {
        error = std::strerror(errno);
        CloseHandle(h);
    }
    return fd;
}

void closeFile(int fd) { ::_close(fd); }

int64_t sizeOf(int fd) { return ::_filelengthi64(fd); }

int64_t positionOf(int fd) { return ::_telli64(fd); }

int writeSome(int fd, const char* data, size_t n) {
    return ::_write(fd, data, static_cast<unsigned>(n));
}

// An append on Windows is two steps, to the end and then the write, and another program's write
// can come between them (a handle opened to append only does not help under Wine): so every
// writer of a shared file holds this lock across the two.
bool lockAppends(int fd) {
    OVERLAPPED where = at(LineFile::kSharedAppendByte);
    return LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where);
}
void unlockAppends(int fd) {
    OVERLAPPED where = at(LineFile::kSharedAppendByte);
    UnlockFileEx(handleOf(fd), 0, 1, 0, &where);
}
#else
template <class Path>
int openFile(const Path& path, const LineFile::Options& o, std::string& error) {
    const int fd = openWithoutFollowing(path.c_str(), (o.readable ? O_RDWR : O_WRONLY) | O_CREAT |
                                                          O_APPEND | (o.empty ? O_TRUNC : 0));
    if (fd < 0) error = errno == ELOOP ? "it is a link" : std::strerror(errno);
    return fd;
}

void closeFile(int fd) { ::close(fd); }

int64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t positionOf(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)); }

ssize_t writeSome(int fd, const char* data, size_t n) {
    ssize_t done;
    do {
        done = ::write(fd, data, n);
    } while (done < 0 && errno == EINTR);
    return done;
}

// With O_APPEND each write goes whole to the end of a local file, whoever else appends; the lock
// is for cutting back a write that failed part way, which must not cut lines another program
// wrote after it. A lock of the open file (not of the process), so on a local file system it
// never meets the flock a recorder holds on a file named alike: Linux keeps the two kinds apart.
// (Over NFS flock is itself a range lock, and the two would meet.) A child after a fork
// shares the parent's open file and so its lock: their appends still go whole to the end, only
// a failed write's cut back is not kept from the other's line.
bool setAppendLock(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(LineFile::kSharedAppendByte);
    range.l_len = 1;
    int r;
    do {
        r = ::fcntl(fd, F_OFD_SETLKW, &range);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}
bool lockAppends(int fd) { return setAppendLock(fd, F_WRLCK); }
void unlockAppends(int fd) { setAppendLock(fd, F_UNLCK); }
#endif

// Writes all of `text`, or says why not and how far it got in `done`. `once`: in a single write,
// whose first part another program's lines could otherwise follow.
bool writeAll(int fd, std::string_view text, bool once, size_t& done, std::string& error) {
    done = 0;
    while (done < text.size()) {
        const auto n = writeSome(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing could be written";
            return false;
        }
        done += static_cast<size_t>(n);
        if (once && done < text.size()) {
            error = "it was written only in part";
            return false;
        }
    }
    return true;
}

}  // namespace

template <class Path>
std::optional<LineFile> LineFile::openAt(const Path& path, Options options, std::string& error) {
    const int fd = openFile(path, options, error);
    if (fd < 0) return std::nullopt;
    return LineFile(fd, options.sharedAppends);
}

std::optional<LineFile> LineFile::open(const std::string& path, Options options,
                                       std::string& error) {
    return openAt(path, options, error);
}

std::optional<LineFile> LineFile::open(const std::filesystem::path& path, Options options,
                                       std::string& error) {
    return openAt(path, options, error);
}

LineFile::LineFile(LineFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sharedAppends_(other.sharedAppends_) {}

LineFile& LineFile::operator=(LineFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) closeFile(fd_);
        fd_ = std::exchange(other.fd_, -1);
        sharedAppends_ = other.sharedAppends_;
    }
    return *this;
}

LineFile::~LineFile() {
    if (fd_ >= 0) closeFile(fd_);
}

bool LineFile::append(std::string_view lines, std::string& error) {
    bool moved = false;
    return write(lines, nullptr, moved, error);
}

bool LineFile::appendWhileNamed(std::string_view lines, const std::filesystem::path& path,
                                bool& moved, std::string& error) {
    return write(lines, &path, moved, error);
}

bool LineFile::write(std::string_view lines, const std::filesystem::path* named, bool& moved,
                     std::string& error) {
    const bool locked = sharedAppends_ && lockAppends(fd_);
    // Asked under the lock, which a writer putting another file in this one's place holds until
    // the other has the name: a line never goes to a file that nothing names any more.
    moved = named && !namedBy(*named);
    if (moved) {
        error = "another file has taken its name";
        if (locked) unlockAppends(fd_);
        return false;
    }
    // Alone at the end: this program holds the file, or every writer takes the lock.
    const bool alone = !sharedAppends_ || locked;
    const int64_t end = alone ? sizeOf(fd_) : -1;
    size_t done = 0;
    const bool written = writeAll(fd_, lines, !alone, done, error);
    if (!written && done > 0) {
        if (alone) {
            cutTo(end);
        } else if (const int64_t after = positionOf(fd_);
                   after >= static_cast<int64_t>(done) && sizeOf(fd_) == after) {
            // Without the lock the part went in one write, which ends where the file's position
            // now is: while nothing came after it, it is this program's alone to cut. Left, the
            // next writer's line would be joined onto it.
            cutTo(after - static_cast<int64_t>(done));
        }
    }
    if (locked) unlockAppends(fd_);
    return written;
}

bool LineFile::holdAppends() { return lockAppends(fd_); }

void LineFile::letGoOfAppends() { unlockAppends(fd_); }

std::optional<int64_t> LineFile::settledSize() const {
    const bool locked = lockAppends(fd_);
    const std::optional<int64_t> size = regularSize();
    if (locked) unlockAppends(fd_);
    return size;
}

int64_t LineFile::wholeLinesIn(int64_t size) const {
    constexpr int64_t kPiece = 64 * 1024;
    for (int64_t end = size; end > 0;) {
        const int64_t from = std::max<int64_t>(0, end - kPiece);
        const std::string piece = readAt(from, static_cast<size_t>(end - from));
        if (piece.size() != static_cast<size_t>(end - from)) return 0;
        if (const size_t at = piece.rfind('\n'); at != std::string::npos) {
            return from + static_cast<int64_t>(at) + 1;
        }
        end = from;
    }
    return 0;
}

bool LineFile::cutBack(int64_t size, int64_t expected, std::string& error) {
    const bool locked = lockAppends(fd_);
    bool cut = false;
    if (sizeOf(fd_) != expected) {
        error = "lines have been added to it since";
    } else if (!(cut = cutTo(size))) {
        error = std::strerror(errno);
    }
    if (locked) unlockAppends(fd_);
    return cut;
}

#if !defined(_WIN32)
int openWithoutFollowing(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

#if defined(_WIN32)
bool LineFile::lock(LockByte byte, bool& held, std::string& error) {
    OVERLAPPED where = at(static_cast<uint64_t>(byte));
    if (LockFileEx(handleOf(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where)) {
        return true;
    }
    const DWORD e = GetLastError();
    held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
    error = systemError(e);
    return false;
}

std::optional<int64_t> LineFile::regularSize() const {
    struct _stat64 st {};
    if (::_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
    return st.st_size;
}

// A file open here is not shared for deletion, so it cannot be renamed over: the name still
// leads to it. (One opened removable may be; nothing that opens one asks.)
bool LineFile::namedBy(const std::filesystem::path&) const { return true; }

std::string LineFile::readAt(int64_t offset, size_t n) const {
    std::string out(n, '\0');
    if (::_lseeki64(fd_, offset, SEEK_SET) < 0) return {};
    const int got = ::_read(fd_, out.data(), static_cast<unsigned>(n));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

bool LineFile::cutTo(int64_t size) { return ::_chsize_s(fd_, size) == 0; }
#else
// Released with the file, however the process ends.
bool LineFile::lock(LockByte, bool& held, std::string& error) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    held = errno == EWOULDBLOCK;
    error = std::strerror(errno);
    return false;
}

std::optional<int64_t> LineFile::regularSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

bool LineFile::namedBy(const std::filesystem::path& path) const {
    struct stat byName {
    }, byFd{};
    return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd_, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

std::string LineFile::readAt(int64_t offset, size_t n) const {
    std::string out(n, '\0');
    const ssize_t got = ::pread(fd_, out.data(), n, static_cast<off_t>(offset));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

bool LineFile::cutTo(int64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
#endif

}  // namespace recording
