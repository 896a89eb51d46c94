#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// A file the programs read as data (a recording to replay, the simulator's set-up, a settings
// file): a regular file only, read in pieces so nothing it holds decides how much is kept. A pipe
// or a device is refused before anything is read from it: /dev/zero would never end and a FIFO
// without a writer would hold the open for ever. No Qt.
namespace recording {

class InputFile {
  public:
    // Opens `path` for reading without waiting on it, or empty with the reason in `error` ("it is
    // not a regular file" for anything else). The string is the system's own bytes (the ANSI
    // code page on Windows), the path its wide name there.
    static std::optional<InputFile> open(const std::string& path, std::string& error);
    static std::optional<InputFile> open(const std::filesystem::path& path, std::string& error);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Up to `n` bytes from where the last read ended: fewer, or none, at the end. False with the
    // system's reason in `error` when the read fails.
    bool read(char* into, size_t n, size_t& got, std::string& error);
    // Reading goes on from `offset` bytes into the file.
    bool seek(int64_t offset, std::string& error);

  private:
    explicit InputFile(int fd) : fd_(fd) {}
    template <class Path>
    static std::optional<InputFile> openAt(const Path& path, std::string& error);

    int fd_ = -1;  // the C runtime's file descriptor
};

// The whole of the regular file at `path`, when it holds at most `most` bytes; else empty with the
// reason in `error` (a larger one: "it is larger than N bytes").
std::optional<std::string> readWholeFile(const std::filesystem::path& path, size_t most,
                                         std::string& error);
std::optional<std::string> readWholeFile(const std::string& path, size_t most, std::string& error);

// A file's lines one at a time, each at most a bound long, so a reader holds one line whatever the
// file's length. A line counts only with its line feed: what follows the last one is a line cut
// short.
class LineReader {
  public:
    enum class Got {
        Line,      // `line` holds the next line, without its line feed
        End,       // every line has been read
        CutShort,  // the file ends inside a line: `line` holds what there is of it
        TooLong,   // the next line is longer than the bound: nothing of it is given
        Failed,    // the file could not be read: `error` says why
    };

    LineReader(InputFile& file, size_t mostBytes) : file_(file), most_(mostBytes) {}
    // The lines from `offset` bytes into the file on, the first of them numbered `line`. Each
    // read seeks there first, so several of these may take turns on one file.
    LineReader(InputFile& file, size_t mostBytes, int64_t offset, size_t line)
        : file_(file), most_(mostBytes), number_(line - 1), offset_(offset), readAt_(offset) {}

    Got next(std::string& line, std::string& error);
    // The number (from 1) of the line `next` last gave or stopped at.
    size_t lineNumber() const { return number_; }
    // Where in the file the line after the last one given begins.
    int64_t offset() const { return offset_; }

  private:
    bool fill(std::string& error);

    InputFile& file_;
    size_t most_;
    std::string buffer_;
    size_t at_ = 0;  // in buffer_, where the next line begins
    bool ended_ = false;
    size_t number_ = 0;
    int64_t offset_ = 0;
    std::optional<int64_t> readAt_;  // where the next read begins, when each read seeks
};

}  // namespace recording
