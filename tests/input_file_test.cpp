// The reading of files that are data: only a regular file, never waited on, a bound on what is
// kept, and lines that count only with their line feed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/InputFile.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using recording::InputFile;
using recording::LineReader;

namespace {

class InputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        dir_ = fs::path(temp_.path().toStdWString());
    }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    QTemporaryDir temp_;
    fs::path dir_;
};

TEST_F(InputFileTest, OnlyARegularFileIsOpened) {
    // A folder is refused too, though Windows says so at the open ("Permission denied").
    std::string error;
    EXPECT_FALSE(InputFile::open(dir_, error));
    EXPECT_FALSE(error.empty());
    std::vector<fs::path> refused;
#if defined(_WIN32)
    refused.push_back("NUL");
#else
    refused.push_back("/dev/zero");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    refused.push_back(fifo);  // no writer: an open that waited would never come back
#endif
    for (const fs::path& p : refused) {
        EXPECT_FALSE(InputFile::open(p, error)) << p;
        EXPECT_EQ(error, "it is not a regular file") << p;
        EXPECT_FALSE(recording::readWholeFile(p, 100, error)) << p;
    }
    EXPECT_FALSE(InputFile::open(dir_ / "absent", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(InputFileTest, AWholeFileIsTakenUpToItsBound) {
    const std::string big(200000, 'x');  // several of the reader's pieces
    const fs::path p = write("f", big);
    std::string error;
    EXPECT_EQ(recording::readWholeFile(p, big.size(), error), big);
    EXPECT_FALSE(recording::readWholeFile(p, big.size() - 1, error));
    EXPECT_EQ(error, "it is larger than 199999 bytes");
    EXPECT_EQ(recording::readWholeFile(write("empty", ""), 0, error), "");
}

struct Read {
    LineReader::Got got;
    std::string line;
};

std::vector<Read> readAll(const fs::path& p, size_t most, int64_t& offset) {
    std::string error;
    std::optional<InputFile> file = InputFile::open(p, error);
    EXPECT_TRUE(file) << error;
    std::vector<Read> out;
    if (!file) return out;
    LineReader reader(*file, most);
    for (;;) {
        std::string line;
        const LineReader::Got got = reader.next(line, error);
        if (got == LineReader::Got::End) break;
        out.push_back({got, line});
        EXPECT_EQ(reader.lineNumber(), out.size());
        if (got != LineReader::Got::Line) break;  // a reader stops at a line it cannot take
    }
    offset = reader.offset();
    return out;
}

TEST_F(InputFileTest, LinesCountOnlyWithTheirLineFeed) {
    using G = LineReader::Got;
    const std::string longLine(70000, 'y');  // spans two of the reader's pieces
    struct Case {
        const char* name;
        std::string text;
        size_t most;
        std::vector<Read> lines;
        int64_t offset;  // where the reading stopped: past the last line given
    };
    const std::vector<Case> cases = {
        {"empty", "", 10, {}, 0},
        {"whole lines", "a\n\nbc\n", 10, {{G::Line, "a"}, {G::Line, ""}, {G::Line, "bc"}}, 6},
        {"cut last line", "a\nbc", 10, {{G::Line, "a"}, {G::CutShort, "bc"}}, 4},
        {"line at the bound", "abc\n", 3, {{G::Line, "abc"}}, 4},
        {"line past the bound", "ab\nabcd\nx\n", 3, {{G::Line, "ab"}, {G::TooLong, ""}}, 3},
        {"cut line past the bound", "abcd", 3, {{G::TooLong, ""}}, 0},
        {"long line across pieces",
         longLine + "\nz\n",
         longLine.size(),
         {{G::Line, longLine}, {G::Line, "z"}},
         70003},
        {"long line past the bound across pieces",
         "a\n" + longLine + "\n",
         65536,
         {{G::Line, "a"}, {G::TooLong, ""}},
         2},
    };
    for (const Case& c : cases) {
        int64_t offset = -1;
        const std::vector<Read> got = readAll(write("f", c.text), c.most, offset);
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].got, c.lines[i].got) << c.name << " line " << i + 1;
            EXPECT_EQ(got[i].line, c.lines[i].line) << c.name << " line " << i + 1;
        }
        EXPECT_EQ(offset, c.offset) << c.name;
    }
}

}  // namespace
