#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A file of lines opened the one careful way, for every file of ours that a program adds lines
// to: the binding's recording (link/Record.cpp), the stand-in's exchange trace (sim/Trace.cpp)
// and a controller's state lock with its holder line (sim/StateLock.cpp). It says what went to a
// controller, or who holds one, so it is never opened through a link someone planted, never
// handed to the programs the process starts, and readable by its user alone when created. No Qt.
namespace recording {

class LineFile {
  public:
    struct Options {
        bool readable = true;  // read back here as well as added to
        bool empty = false;    // emptied as it is opened
        // Other programs add lines to it at the same time (the trace): each addition takes a
        // short lock that every such writer takes, so the lines go whole to the end and a
        // failed write can be cut back without cutting another program's lines.
        bool sharedAppends = false;
        // Windows: it may be removed, or renamed over, while open (a state folder may be
        // removed under a holder). By default it may not, so the name leads to it.
        bool removable = false;
    };

    // Opens the file at `path`, creating it (mode 0600): never through a link ("it is a link";
    // on Windows, where no open refuses one, the link is looked for first), not inherited by
    // child processes. Empty with the reason in `error` when it cannot be opened. The string
    // is the system's own bytes (the ANSI code page on Windows), the path its wide name there.
    static std::optional<LineFile> open(const std::string& path, Options options,
                                        std::string& error);
    static std::optional<LineFile> open(const std::filesystem::path& path, Options options,
                                        std::string& error);

    LineFile(LineFile&& other) noexcept;
    LineFile& operator=(LineFile&& other) noexcept;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile();

    // Where the lock held for as long as the file is open is taken on Windows. A lock there
    // keeps other programs from the bytes it covers, so each is a byte nobody reads; each
    // holder its own, and neither the byte every shared append locks (just past the first), so
    // a trace and a recording named alike never wait on each other. On Linux it is the whole
    // file's lock (flock), which a shared append's lock does not meet on a local file system.
    enum class LockByte : uint64_t {
        PastAnyEnd = uint64_t{0x7fffffff} << 32,  // a recording: its contents open to readers
        AfterHolderLine = 0x10000,                // a state lock: its holder line stays readable
    };
    // The byte every writer of a shared file locks across each append, on Windows and Linux
    // alike, whichever program it is: past any end, so it bars nobody from the contents, and
    // not a byte a holder keeps for its life.
    static constexpr uint64_t kSharedAppendByte = static_cast<uint64_t>(LockByte::PastAnyEnd) + 1;

    // Takes the file's exclusive lock, at once or not at all, for as long as it is open: the
    // system lets go of it however the process ends. False with `held` when another holds it,
    // else with the system's reason in `error`.
    bool lock(LockByte at, bool& held, std::string& error);

    // Its size, when it is a regular file; none for a pipe, a device or anything else.
    std::optional<int64_t> regularSize() const;

    // Whether `path` still leads to this file (on Windows, where a file open here that is not
    // removable cannot be renamed over, it is taken to).
    bool namedBy(const std::filesystem::path& path) const;

    // Up to `n` bytes from `offset`; fewer at the end, none when it cannot be read.
    std::string readAt(int64_t offset, size_t n) const;

    // Adds `lines` (whole lines) at the end of the file as it is then, in one piece. A write
    // that fails part way is cut back off, so the file never keeps part of them; false with the
    // reason in `error`. With sharedAppends, when the short lock cannot be had the lines are
    // written all the same in one write, and one that fails part way is cut back off only while
    // the file still ends where that write did: a line of another program's after it would be
    // cut with it (and is joined onto the part anyway).
    bool append(std::string_view lines, std::string& error);
    // The same for a writer that follows the file's name, as the trace does: under that lock,
    // the lines go only while `path` still leads to this file. When it does not (a copy was put
    // in its place, or it was removed), nothing is written and `moved` says so; the file the
    // name leads to now is the one to open. (Windows: a file open here is not renamed over.)
    bool appendWhileNamed(std::string_view lines, const std::filesystem::path& path, bool& moved,
                          std::string& error);

    // Holds every shared append to this file off (their short lock) until letGoOfAppends: for
    // a writer putting a copy in its place, so that no line goes to it meanwhile. Not while
    // this program appends to it itself. (Closing the file lets go only once no child process
    // started without a new program keeps it open too.)
    bool holdAppends();
    void letGoOfAppends();

    // Its size when no writer of a shared file is in the middle of an append, read under their
    // short lock: it then ends where a line does, unless a line was left cut short. None when it
    // is not a regular file.
    std::optional<int64_t> settledSize() const;

    // Where the file's last whole line ends, of its first `size` bytes: 0 when none does.
    int64_t wholeLinesIn(int64_t size) const;

    // Cuts the file to its first `size` bytes.
    bool cutTo(int64_t size);
    // The same, under the shared appends' short lock, and only while the file is still
    // `expected` bytes long, so nothing another program added since goes with it. False with
    // the reason in `error`.
    bool cutBack(int64_t size, int64_t expected, std::string& error);

  private:
    LineFile(int fd, bool sharedAppends) : fd_(fd), sharedAppends_(sharedAppends) {}
    template <class Path>
    static std::optional<LineFile> openAt(const Path& path, Options options, std::string& error);
    bool write(std::string_view lines, const std::filesystem::path* named, bool& moved,
               std::string& error);

    int fd_ = -1;  // the C runtime's file descriptor
    bool sharedAppends_ = false;
};

#if !defined(_WIN32)
// The open every file of ours goes through on Linux, for the files read or written whole too (a
// controller's kept state): open(2) with `flags`, and O_NOFOLLOW, O_CLOEXEC and O_NOCTTY besides;
// a file it creates gets mode 0600. -1 with errno as open(2) left it (ELOOP for a link).
int openWithoutFollowing(const char* path, int flags);
#endif

}  // namespace recording
