/*
 * Opens regular files read-only and hands out their bytes in pieces, as one bounded string or line
 * by line. Each open goes through openAt, which refuses anything but a regular file before a byte
 * is read; the InputFile then owns the descriptor and closes it. readWhole loops over read until a
 * read gives nothing. LineReader::next takes lines out of a buffer that fill tops up from an
 * InputFile it only refers to, so that file must outlive the reader.
 */
#include "InputFile.h"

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
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace recording {

namespace {

constexpr size_t kPiece = 64 * 1024;

#if defined(_WIN32)
// Opening a pipe or a device does not wait on Windows: what it is is asked once it is open.
template <class Path>
int openFile(const Path& path) {
    if constexpr (std::is_same_v<Path, std::string>) {
        return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    } else {
        return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    }
}
bool isRegular(int fd) {
    struct _stat64 st {};
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
void closeFile(int fd) { ::_close(fd); }
int readSome(int fd, char* into, size_t n) {
    // _read takes an unsigned count and refuses one above INT_MAX, so a huge request is cut to 1
    // GiB; callers must cope with fewer bytes than asked for anyway.
    return ::_read(fd, into, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
bool seekTo(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }
#else
// Without O_NONBLOCK the open of a FIFO waits for a writer; a regular file reads the same either
// way.
template <class Path>
int openFile(const Path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
bool isRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
void closeFile(int fd) { ::close(fd); }
ssize_t readSome(int fd, char* into, size_t n) {
    ssize_t done;
    // A signal can interrupt the read before any byte arrives; that is no failure of the file, so
    // it is tried again.
    do {
        done = ::read(fd, into, n);
    } while (done < 0 && errno == EINTR);
    return done;
}
bool seekTo(int fd, int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}
#endif

// With `most` 100, a file of 100 bytes fills 100 of the 101 offered, and a second read with room
// for 1 gives 0 and ends the loop; a file of 101 fills them all and is refused. Room never falls
// to 0, which would look like the end of the file, because a text past the bound has already
// returned.
template <class Path>
std::optional<std::string> readWhole(const Path& path, size_t most, std::string& error) {
    std::optional<InputFile> file = InputFile::open(path, error);
    if (!file) return std::nullopt;
    std::string text;
    size_t got = 0;
    do {
        // One byte past the bound tells a file of exactly `most` bytes from a larger one.
        const size_t room = most + 1 - text.size();
        const size_t at = text.size();
        text.resize(at + std::min(room, kPiece));
        if (!file->read(text.data() + at, text.size() - at, got, error)) return std::nullopt;
        text.resize(at + got);
        if (text.size() > most) {
            error = "it is larger than " + std::to_string(most) + " bytes";
            return std::nullopt;
        }
    } while (got > 0);
    return text;
}

}  // namespace

template <class Path>
std::optional<InputFile> InputFile::openAt(const Path& path, std::string& error) {
    const int fd = openFile(path);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // No InputFile owns the descriptor yet, so a refusal has to close it here.
    if (!isRegular(fd)) {
        closeFile(fd);
        error = "it is not a regular file";
        return std::nullopt;
    }
#if !defined(_WIN32)
    // Reads wait for the disk as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    return InputFile(fd);
}

std::optional<InputFile> InputFile::open(const std::string& path, std::string& error) {
    return openAt(path, error);
}

std::optional<InputFile> InputFile::open(const std::filesystem::path& path, std::string& error) {
    return openAt(path.native(), error);
}

// The source is left with -1, so just one of the two closes the descriptor.
InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) closeFile(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) closeFile(fd_);
}

bool InputFile::read(char* into, size_t n, size_t& got, std::string& error) {
    const auto done = readSome(fd_, into, n);
    if (done < 0) {
        error = std::strerror(errno);
        got = 0;
        return false;
    }
    got = static_cast<size_t>(done);
    return true;
}

bool InputFile::seek(int64_t offset, std::string& error) {
    if (seekTo(fd_, offset)) return true;
    error = std::strerror(errno);
    return false;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, size_t most,
                                         std::string& error) {
    return readWhole(path.native(), most, error);
}

std::optional<std::string> readWholeFile(const std::string& path, size_t most, std::string& error) {
    return readWhole(path, most, error);
}

bool LineReader::fill(std::string& error) {
    // What was given goes, so the buffer never holds more than a line and a piece.
    buffer_.erase(0, at_);
    at_ = 0;
    // Another reader may have moved the file's position since, so it is set again before each read
    // and readAt_ advances by what came.
    if (readAt_ && !file_.seek(*readAt_, error)) return false;
    const size_t at = buffer_.size();
    buffer_.resize(at + kPiece);
    size_t got = 0;
    const bool ok = file_.read(buffer_.data() + at, kPiece, got, error);
    buffer_.resize(at + got);
    if (readAt_) *readAt_ += static_cast<int64_t>(got);
    // A short read does not mean the end; a successful one of no bytes does.
    if (ok && got == 0) ended_ = true;
    return ok;
}

LineReader::Got LineReader::next(std::string& line, std::string& error) {
    size_t searched = at_;
    for (;;) {
        const size_t end = buffer_.find('\n', searched);
        const size_t length = (end == std::string::npos ? buffer_.size() : end) - at_;
        // This also measures a line whose feed has not been seen yet, so an endless line is given
        // up once it passes the bound instead of filling memory. A line of exactly most_ bytes
        // passes.
        if (length > most_) {
            ++number_;
            return Got::TooLong;
        }
        if (end != std::string::npos) {
            ++number_;
            line.assign(buffer_, at_, length);
            at_ = end + 1;
            // The line feed counts in the file though not in the line: "ab\n" moves the offset by
            // 3.
            offset_ += static_cast<int64_t>(length) + 1;
            return Got::Line;
        }
        if (ended_) {
            if (length == 0) return Got::End;
            ++number_;
            line.assign(buffer_, at_, length);
            // Nothing is left after this, so the following call returns End.
            at_ = buffer_.size();
            offset_ += static_cast<int64_t>(length);
            return Got::CutShort;
        }
        // fill drops the first at_ bytes, so the search resumes where the new ones will begin:
        // with "ab\ncd" and at_ 3, "cd" moves to the front and the search goes on from 2.
        searched = buffer_.size() - at_;
        if (!fill(error)) {
            ++number_;
            return Got::Failed;
        }
    }
}

}  // namespace recording
