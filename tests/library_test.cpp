// The stand-in library as the program sees it: loaded by the binding, set up by its file,
// answering and failing as callers rely on. Each test loads its own copy of the library file,
// so each starts from a fresh library that reads its set-up anew.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/Record.h"
#include "link/TravenoldComBinding.h"
#include "recording/ReplayReader.h"

namespace fs = std::filesystem;

namespace {

class Library : public ::testing::Test {
  protected:
    // The library is loaded from here, so nobody else may have made it or write in it: a new
    // folder of a random name, this user's alone.
    std::unique_ptr<QTemporaryDir> temp;
    fs::path dir;
    fs::path loadedFrom;  // the copy start() loaded last
    TravenoldCom::Api api;

    void SetUp() override {
        temp = std::make_unique<QTemporaryDir>(
            QDir::tempPath() + "/travenoldcom-test-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-XXXXXX");
        ASSERT_TRUE(temp->isValid()) << temp->errorString().toStdString();
        dir = fs::path(temp->path().toStdU16String());
        qunsetenv("TRAVENOLDCOM_SIM");
        qunsetenv("TRAVENOLDCOM_TRACE");
        // Controllers of its own: none that another test has left open or moved.
        qputenv("TRAVENOLDCOM_STATE", QByteArray::fromStdString((dir / "state").string()));
    }
    void TearDown() override {
        qunsetenv("TRAVENOLDCOM_SIM");
        qunsetenv("TRAVENOLDCOM_TRACE");
        qunsetenv("TRAVENOLDCOM_STATE");
        // Windows keeps a loaded library's file until the process ends: that one stays behind.
        temp.reset();
    }

    // A fresh copy of the library, set up by `json` when given.
    void start(const std::string& json = {}) {
        if (!json.empty()) {
            const fs::path setup = dir / "setup.json";
            std::ofstream(setup) << json;
            qputenv("TRAVENOLDCOM_SIM", setup.string().c_str());
        }
        // A new file name each time: the loader hands back an already loaded file by its name.
        static int loads = 0;
        const fs::path copy = dir / ("libTravenoldCom-" + std::to_string(++loads) + ".so");
        loadedFrom = copy;
        fs::copy_file(TRAVENOLDCOM_LIBRARY_FILE, copy);
        QString error;
        ASSERT_TRUE(TravenoldCom::load(copy.string().c_str(), api, error)) << error.toStdString();
    }

    std::string product(int32_t index, int32_t* result = nullptr) {
        char buffer[257];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t r = api.fnTravenoldComGetProductString(index, buffer, 0);
        if (result) *result = r;
        return r ? std::string(buffer) : std::string();
    }

    int32_t open(int32_t index) {
        int32_t handle = 1;
        EXPECT_EQ(api.fnTravenoldComSetTimeouts(1000, 1000), 1);
        return api.fnTravenoldComOpen(index, &handle) ? handle : 0;
    }

    // The reply bytes as they land in a zero-filled 64-byte buffer; nothing for no reply.
    std::optional<std::string> send(int32_t handle, const std::string& command) {
        char frame[64] = {};
        std::memcpy(frame, command.data(), std::min<size_t>(command.size(), 64));
        char reply[64] = {};
        api.fnTravenoldComSendRecv(handle, frame, 64, 64, reply);
        if (reply[0] == 0) return std::nullopt;
        return std::string(reply, strnlen(reply, 64));
    }

    std::string readFile(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Library, WithNoSetUpOffersOneZrControllerReadyToOpen) {
    start();
    int32_t count = -1;
    ASSERT_EQ(api.fnTravenoldComGetNumDevices(&count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_NE(product(0).find("ZR"), std::string::npos);
    const int32_t handle = open(0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(send(handle, "ID"), "ZR-SIM");
    EXPECT_EQ(send(handle, "HSPD=500"), "OK");
    EXPECT_EQ(send(handle, "HSPD"), "500");
    const auto error = send(handle, "BOGUS");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_NE(*error, "OK");
    EXPECT_EQ(api.fnTravenoldComClose(handle), 1);
    EXPECT_EQ(send(handle, "ID"), std::nullopt);  // closed: nothing answers
}

TEST_F(Library, SetUpFileListsDevicesWithTheirProductsAndSettings) {
    start(R"({"devices": [
        {"product": "Travenold ZR-2 #A", "settings": {"DN": "12", "MX": 4}},
        {"product": "Travenold QX-9"},
        {"product": "travenold zr mini", "failOpen": true}
    ]})");
    int32_t count = 0;
    ASSERT_EQ(api.fnTravenoldComGetNumDevices(&count), 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(product(0), "Travenold ZR-2 #A");
    EXPECT_EQ(product(1), "Travenold QX-9");
    EXPECT_EQ(product(2), "travenold zr mini");
    int32_t result = 1;
    product(3, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(open(2), 0);
    const int32_t handle = open(0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(send(handle, "DN"), "12");
    EXPECT_EQ(send(handle, "MX"), "4");
}

// The program reads product texts in the system's code page, so that is what the library hands
// over from the UTF-8 set-up file: one byte a character here, and a long text cut to its buffer.
TEST_F(Library, ProductTextsComeInTheCodePage) {
    std::string longProduct;
    for (int i = 0; i < 300; ++i) longProduct += "\u00e9";
    start(R"js({"devices": [{"product": "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)"},
                            {"product": ")js" +
          longProduct + R"js("}]})js");
    EXPECT_EQ(product(0),
              "Travenold ZR Contr\xF4leur pr\xE9"
              "cis (simul\xE9)");
    EXPECT_EQ(product(1), std::string(TRAVENOLDCOM_PRODUCT_BUFFER_SIZE - 1, '\xE9'));
}

TEST_F(Library, BadSetUpFailsTheCountLoudly) {
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {"{\"devices\": [", "parse"},
        {R"({"devices": [{"prodcut": "ZR"}]})", "unknown key \"prodcut\""},
        {R"({"devices": [{"settings": {"LSPD": 0}}]})", "settings.LSPD: 0"},
        {R"({"devices": [{"settings": {"MX": 18446744073709551615}}]})",
         "MX: 18446744073709551615"},
        {R"({"latencyUs": "fast", "devices": []})", "latencyUs"},
        {R"({"devices": [{"product": "Travenold \u03a9"}]})",
         R"(set-up.devices[0].product: "Travenold \u03a9" is not accepted: U+03A9 is not in)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        ::testing::internal::CaptureStderr();
        start(c.json);
        int32_t count = -1;
        EXPECT_EQ(api.fnTravenoldComGetNumDevices(&count), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

TEST_F(Library, UnreadableSetUpFileFailsTheCount) {
    qputenv("TRAVENOLDCOM_SIM", (dir / "absent.json").string().c_str());
    ::testing::internal::CaptureStderr();
    start();
    int32_t count = -1;
    EXPECT_EQ(api.fnTravenoldComGetNumDevices(&count), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("absent.json"), std::string::npos);
}

// A set-up or a recording is read from a regular file only, and a set-up only as far as one can
// hold: a device (/dev/zero never ends), a FIFO (its open waits for a writer that never comes)
// or a set-up past the bound makes the count call fail at once, saying why.
TEST_F(Library, SetUpAndRecordingAreReadOnlyFromARegularFileWithinABound) {
    const size_t bound = 4 * 1024 * 1024;  // 4 KB for each of the 1024 controllers listed
    const std::string setup = R"({"devices": [{}]})";
    std::ofstream(dir / "at-bound.json") << setup << std::string(bound - setup.size(), ' ');
    std::ofstream(dir / "past-bound.json") << setup << std::string(bound + 1 - setup.size(), ' ');
    struct Case {
        const char* variable;
        fs::path file;
        const char* reason;  // null: read
    };
    std::vector<Case> cases = {
        {"TRAVENOLDCOM_SIM", dir / "at-bound.json", nullptr},
        {"TRAVENOLDCOM_SIM", dir / "past-bound.json", "it is larger than 4194304 bytes"},
    };
#if defined(_WIN32)
    for (const char* variable : {"TRAVENOLDCOM_SIM", "TRAVENOLDCOM_REPLAY"}) {
        cases.push_back({variable, "NUL", "it is not a regular file"});
    }
#else
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* variable : {"TRAVENOLDCOM_SIM", "TRAVENOLDCOM_REPLAY"}) {
        cases.push_back({variable, "/dev/zero", "it is not a regular file"});
        cases.push_back({variable, fifo, "it is not a regular file"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.file.string());
        qputenv(c.variable, c.file.string().c_str());
        ::testing::internal::CaptureStderr();
        start();
        int32_t count = -1;
        const int32_t result = api.fnTravenoldComGetNumDevices(&count);
        const std::string err = ::testing::internal::GetCapturedStderr();
        qunsetenv(c.variable);
        if (!c.reason) {
            EXPECT_EQ(result, 1) << err;
            EXPECT_EQ(count, 1);
            continue;
        }
        EXPECT_EQ(result, 0);
        // The name as messages show it: a Windows path's backslashes doubled.
        EXPECT_NE(err.find(c.file.filename().string() + ": " + c.reason), std::string::npos) << err;
    }
}

// A file name from the environment reaches standard error as all text from outside does: a
// control byte or an escape sequence as \xHH, so a name cannot retitle or drive the terminal.
TEST_F(Library, FileNamesInItsMessagesAreEscaped) {
    const std::string name = "set\x1b]0;owned\x07up";
    const std::string shown = "set\\x1B]0;owned\\x07up";
    const struct {
        const char* variable;
        fs::path file;
    } cases[] = {
        {"TRAVENOLDCOM_SIM", dir / (name + ".json")},
        {"TRAVENOLDCOM_REPLAY", dir / (name + ".jsonl")},
        {"TRAVENOLDCOM_TRACE", dir / "absent" / (name + ".txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        TearDown();
        SetUp();
        qputenv(c.variable, c.file.string().c_str());
        ::testing::internal::CaptureStderr();
        start();
        int32_t count = -1;
        api.fnTravenoldComGetNumDevices(&count);
        const std::string err = ::testing::internal::GetCapturedStderr();
        qunsetenv(c.variable);
        EXPECT_NE(err.find(shown), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
    }
}

TEST_F(Library, FaultsFromTheSetUp) {
    start(R"({"failCount": false, "devices": [{
        "replies": {"VER": "V9.99"},
        "faults": {"noReplyTo": ["TMP"], "garbageTo": {"CCR": "#!?"},
                   "unterminatedTo": ["ID"], "noReplyFrom": 7}
    }]})");
    int32_t count = 0;
    ASSERT_EQ(api.fnTravenoldComGetNumDevices(&count), 1);
    const int32_t handle = open(0);
    EXPECT_EQ(send(handle, "VER"), "V9.99");       // 1
    EXPECT_EQ(send(handle, "TMP"), std::nullopt);  // 2
    EXPECT_EQ(send(handle, "CCR"), "#!?");         // 3
    const auto id = send(handle, "ID");            // 4
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(id->substr(0, 6), "ZR-SIM");
    EXPECT_EQ(send(handle, ""), std::nullopt);    // 5: an empty frame is no command
    EXPECT_EQ(send(handle, "PX"), "0");           // 6
    EXPECT_EQ(send(handle, "PX"), std::nullopt);  // 7: the cable is pulled from here on
    EXPECT_EQ(send(handle, "ID"), std::nullopt);
}

TEST_F(Library, FailingCountFromTheSetUp) {
    start(R"({"failCount": true, "devices": [{}]})");
    int32_t count = -1;
    EXPECT_EQ(api.fnTravenoldComGetNumDevices(&count), 0);
}

// The lines of a file after each session's first, each with its time taken out.
std::vector<std::string> callLines(const std::string& text) {
    static const std::regex time(R"(^\{"us":[0-9]+,)");
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{\"format\":", 0) != 0) out.push_back(std::regex_replace(line, time, "{"));
    }
    return out;
}

#if !defined(_WIN32)
// A trace that cannot be written, on a full disk as /dev/full is one: the library says so once
// and answers every call as it does without a trace.
TEST_F(Library, ATraceThatCannotBeWrittenIsSaidOnceAndTheCallsGoOn) {
    qputenv("TRAVENOLDCOM_TRACE", "/dev/full");
    start();
    ::testing::internal::CaptureStderr();
    int32_t count = 0;
    EXPECT_EQ(api.fnTravenoldComGetNumDevices(&count), 1);
    const int32_t handle = open(0);
    const auto id = send(handle, "ID");
    const auto position = send(handle, "PX");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(id, "ZR-SIM");
    EXPECT_TRUE(position);
    EXPECT_EQ(err, "TravenoldCom: cannot write trace file \"/dev/full\": " +
                       std::string(std::strerror(ENOSPC)) + "; the trace stops here\n");
}
#endif

TEST_F(Library, TraceIsThisProcesssSessionOneLinePerCall) {
    const fs::path trace = dir / "trace.txt";
    qputenv("TRAVENOLDCOM_TRACE", trace.string().c_str());
    start();
    int32_t count = 0;
    api.fnTravenoldComGetNumDevices(&count);
    product(0);
    const int32_t handle = open(0);
    send(handle, "X1000");
    api.fnTravenoldComClose(handle);

    const std::string text = readFile(trace);
    std::string error;
    const auto sessions = recording::readSessions(text, error);
    ASSERT_TRUE(sessions) << error;
    ASSERT_EQ(sessions->size(), 1u);
    const recording::Recording& r = sessions->front();
    EXPECT_EQ(r.version, recording::kRecordingFormat);
    EXPECT_EQ(r.process, QCoreApplication::applicationPid());
    EXPECT_EQ(r.program, "library_test");
    EXPECT_TRUE(r.programVersion.empty());  // not the library's to know
    // The stand-in knows its own file: the copy loaded.
    EXPECT_EQ(fs::path(r.library).filename(), loadedFrom.filename()) << r.library;
    EXPECT_FALSE(r.platform.empty());
    EXPECT_FALSE(r.started.empty());
    ASSERT_EQ(r.calls.size(), 6u);
    for (size_t i = 1; i < r.calls.size(); ++i) EXPECT_GE(r.calls[i].us, r.calls[i - 1].us);

    const std::string process = "{\"process\":" + std::to_string(*r.process) + ",";
    const std::vector<std::string> calls = callLines(text);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], process + R"("fn":"fnTravenoldComGetNumDevices","count":1,"result":1})");
    EXPECT_EQ(calls[3],
              process + R"("fn":"fnTravenoldComOpen","index":0,"handle":100,"result":1})");
    EXPECT_EQ(
        calls[4],
        process +
            R"("fn":"fnTravenoldComSendRecv","handle":100,"commandLength":64,"replyLength":64,"command":"X1000","reply":"OK","result":1})");
    EXPECT_EQ(calls[5], process + R"("fn":"fnTravenoldComClose","handle":100,"result":1})");
}

// The one format: a session through the binding's recorder and the stand-in's trace at once has
// the same lines in both, but for the time and the keys only the trace has (the process, the
// virtual clock), and their first lines describe it alike. Every kind of call, those that fail
// and those the frame cannot carry among them.
TEST_F(Library, TheTraceHasTheRecordingsLinesOfTheSameSession) {
    const fs::path trace = dir / "trace.txt";
    const fs::path recording = dir / "session.jsonl";
    qputenv("TRAVENOLDCOM_TRACE", trace.string().c_str());
    start(R"({"devices": [{"product": "Travenold ZR-1 \u00e9", "virtualClockStepUs": 20000},
                          {"product": "Travenold ZR-2", "failOpen": true}]})");
    TravenoldCom::install(&api);
    Record::describeProgram(QStringLiteral("library_test"), QStringLiteral("1.2"));
    Record::recordTo(recording.string());
    int32_t count = 0, handle = 0, none = 0;
    char text[TRAVENOLDCOM_PRODUCT_BUFFER_SIZE] = {};
    TravenoldCom::GetNumDevices(&count);
    TravenoldCom::GetProductString(0, text, 0);
    TravenoldCom::GetProductString(7, text, 0);
    TravenoldCom::SetTimeouts(1000, 500);
    TravenoldCom::Open(1, &none);
    TravenoldCom::Open(0, &handle);
    const auto exchange = [&](int32_t to, std::string command, int32_t length, bool room = true) {
        command.resize(65, '\0');
        char reply[64];
        std::memset(reply, 'x', sizeof reply);
        TravenoldCom::SendRecv(to, command.data(), length, 64, room ? reply : nullptr);
    };
    exchange(handle, "X1000", 64);
    exchange(handle, "PX", 64);
    exchange(handle, "BOGUS\"\\", 64);
    exchange(handle, "ID=\xE9\x01", 64);
    exchange(handle, "PX", 0);                   // no command
    exchange(handle, std::string(65, 'A'), 65);  // longer than a frame
    exchange(handle, "PX", 64, false);           // nowhere to put the reply
    exchange(handle + 1, "PX", 64);              // never opened
    TravenoldCom::Close(handle);
    Record::end();
    TravenoldCom::install(nullptr);
    Record::describeProgram({}, {});

    const std::string traced = readFile(trace), recorded = readFile(recording);
    std::vector<std::string> fromTrace = callLines(traced);
    const std::vector<std::string> fromRecording = callLines(recorded);
    ASSERT_EQ(fromRecording.size(), 15u);
    // Taken out of the trace's lines, the keys only it has; the controller's clock only on the
    // exchanges it answered.
    static const std::regex process(R"(^\{"process":[0-9]+,)"), clock(R"(,"simUs":[0-9]+\}$)");
    size_t clocked = 0;
    for (std::string& line : fromTrace) {
        ASSERT_TRUE(std::regex_search(line, process)) << line;
        line = std::regex_replace(line, process, "{");
        if (std::regex_search(line, clock)) {
            ++clocked;
            EXPECT_NE(line.find(R"("handle":100,)"), std::string::npos) << line;
            line = std::regex_replace(line, clock, "}");
        }
    }
    EXPECT_EQ(clocked, 7u);
    EXPECT_EQ(fromTrace, fromRecording);

    std::string error;
    const auto bySim = recording::readSessions(traced, error);
    ASSERT_TRUE(bySim) << error;
    const auto byBinding = recording::readSessions(recorded, error);
    ASSERT_TRUE(byBinding) << error;
    const recording::Recording &t = bySim->at(0), &b = byBinding->at(0);
    EXPECT_EQ(t.program, b.program);
    EXPECT_EQ(b.programVersion, "1.2");
    EXPECT_EQ(t.platform, b.platform);
    EXPECT_EQ(t.library, b.library);
    EXPECT_EQ(t.libraryVersion, b.libraryVersion);
    EXPECT_EQ(t.process, QCoreApplication::applicationPid());
    EXPECT_EQ(b.process, std::nullopt);  // one program's file while it records
}

#if !defined(_WIN32)
// The trace and the binding's recording named alike, as someone may set both to one file, with
// a bound the two pass several times over: the trace's lines count towards it, and each trim
// keeps the first line of each session it keeps lines of, so the file stays one the reader
// takes, within its bound, the newest calls of both sessions in it. (On Windows a file another
// program has open cannot be renamed over: the recording stops at its first trim, and says so.)
TEST_F(Library, ATraceAndARecordingInOneFileStayReadableWithinTheBound) {
    const fs::path shared = dir / "shared.jsonl";
    qputenv("TRAVENOLDCOM_TRACE", shared.string().c_str());
    qputenv("TRAVENOLDZR_RECORD_MB", "1");
    start();
    TravenoldCom::install(&api);
    Record::recordTo(shared.string());
    int32_t count = 0, handle = 0;
    TravenoldCom::GetNumDevices(&count);
    TravenoldCom::SetTimeouts(1000, 1000);
    TravenoldCom::Open(0, &handle);
    for (int i = 0; i < 15000; ++i) {
        char frame[64] = "PX";
        char reply[64];
        TravenoldCom::SendRecv(handle, frame, 64, 64, reply);
        if (i % 500 == 0) Record::flush();
    }
    TravenoldCom::Close(handle);
    Record::end();
    TravenoldCom::install(nullptr);
    qunsetenv("TRAVENOLDZR_RECORD_MB");

    EXPECT_LE(fs::file_size(shared), 1024u * 1024u);
    std::string error;
    const auto sessions = recording::readSessions(readFile(shared), error);
    ASSERT_TRUE(sessions) << error;
    const auto recorded =
        std::find_if(sessions->begin(), sessions->end(), [](const auto& r) { return !r.process; });
    ASSERT_NE(recorded, sessions->end());
    ASSERT_FALSE(recorded->calls.empty());
    EXPECT_EQ(recorded->calls.front().function, recording::RecordedFunction::Dropped);
    EXPECT_EQ(recorded->calls.back().function, recording::RecordedFunction::Close);
    // The trace went on in each trimmed copy, its session begun again there.
    const auto traced = std::find_if(sessions->rbegin(), sessions->rend(),
                                     [](const auto& r) { return r.process.has_value(); });
    ASSERT_NE(traced, sessions->rend());
    EXPECT_EQ(traced->process, QCoreApplication::applicationPid());
    ASSERT_FALSE(traced->calls.empty());
    EXPECT_EQ(traced->calls.back().function, recording::RecordedFunction::Close);
    // Every call of the two is in the file or counted by a marker: none went to a file that
    // nothing names, however the trace's lines and the trims met.
    int64_t calls = 0;
    for (const auto& r : *sessions) {
        for (const auto& c : r.calls) {
            calls += c.function == recording::RecordedFunction::Dropped ? c.droppedLines : 1;
        }
    }
    EXPECT_EQ(calls, 2 * (15000 + 4));
}
#endif

TEST_F(Library, ControllerKeepsItsStateAndOneProgramHasItOpen) {
    const std::string setup =
        R"({"devices": [{"product": "Travenold ZR-1", "virtualClockStepUs": 20000}]})";
    start(setup);
    TravenoldCom::Api first = api;
    const int32_t handle = open(0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(send(handle, "MX=4"), "OK");
    EXPECT_EQ(send(handle, "X1000"), "OK");
    EXPECT_EQ(send(handle, "MST"), "2");  // accelerating

    // Another copy of the library stands for another program: the controller is in use.
    ::testing::internal::CaptureStderr();
    start(setup);
    EXPECT_EQ(open(0), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("in use"), std::string::npos);

    EXPECT_EQ(first.fnTravenoldComClose(handle), 1);
    const int32_t again = open(0);
    ASSERT_NE(again, 0);
    EXPECT_EQ(send(again, "MX"), "4");
    EXPECT_EQ(send(again, "MST"), "2");  // the move goes on, on the clock it had reached
    std::string status;
    for (int i = 0; i < 200 && (status = send(again, "MST").value_or("")) != "0"; ++i) {
    }
    EXPECT_EQ(status, "0");
    EXPECT_EQ(send(again, "PX"), "1000");
    api.fnTravenoldComClose(again);
}

TEST_F(Library, UnreadableStateStartsTheControllerAfresh) {
    fs::create_directories(dir / "state");
    std::ofstream(dir / "state" / "default-0.state") << "{\"format\": 1, \"settings\": ";
    ::testing::internal::CaptureStderr();
    start();
    const int32_t handle = open(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(handle, 0);
    EXPECT_NE(err.find("default-0.state"), std::string::npos) << err;
    EXPECT_EQ(send(handle, "PX"), "0");
    api.fnTravenoldComClose(handle);
}

// Whatever a caller passes, each function answers 0 and writes nothing, or succeeds within the
// bounds it was given. The buffers sit on the heap at their exact size, so a read or write past
// the length given is an AddressSanitizer report.
TEST_F(Library, CInterfaceAnswersAnyArgumentWithinItsBounds) {
    start(R"({"devices": [{"faults": {"unterminatedTo": ["VER"]}}, {}]})");
    const int32_t handle = open(0);
    ASSERT_EQ(handle, 100);
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const auto& a = api;

    // Calls that must fail and leave every buffer as it was.
    struct Refused {
        const char* call;
        std::function<int32_t(int32_t*, char*, char*)> run;  // int out, command, 64-byte reply
    };
    const Refused refused[] = {
        {"count into null",
         [&](int32_t*, char*, char*) { return a.fnTravenoldComGetNumDevices(nullptr); }},
        {"product of -1",
         [&](int32_t*, char*, char* r) { return a.fnTravenoldComGetProductString(-1, r, 0); }},
        {"product of count",
         [&](int32_t*, char*, char* r) { return a.fnTravenoldComGetProductString(2, r, 0); }},
        {"product of min",
         [&](int32_t*, char*, char* r) { return a.fnTravenoldComGetProductString(kMin, r, 0); }},
        {"product of max",
         [&](int32_t*, char*, char* r) { return a.fnTravenoldComGetProductString(kMax, r, 0); }},
        {"product into null",
         [&](int32_t*, char*, char*) { return a.fnTravenoldComGetProductString(0, nullptr, 0); }},
        {"open -1", [&](int32_t* h, char*, char*) { return a.fnTravenoldComOpen(-1, h); }},
        {"open count", [&](int32_t* h, char*, char*) { return a.fnTravenoldComOpen(2, h); }},
        {"open min", [&](int32_t* h, char*, char*) { return a.fnTravenoldComOpen(kMin, h); }},
        {"open max", [&](int32_t* h, char*, char*) { return a.fnTravenoldComOpen(kMax, h); }},
        {"open into null",
         [&](int32_t*, char*, char*) { return a.fnTravenoldComOpen(1, nullptr); }},
        {"open twice", [&](int32_t* h, char*, char*) { return a.fnTravenoldComOpen(0, h); }},
        {"send null command",
         [&](int32_t*, char*, char* r) {
             return a.fnTravenoldComSendRecv(handle, nullptr, 64, 64, r);
         }},
        {"send into null",
         [&](int32_t*, char* c, char*) {
             return a.fnTravenoldComSendRecv(handle, c, 64, 64, nullptr);
         }},
        {"command length -1",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, -1, 64, r);
         }},
        {"command length 0",
         [&](int32_t*, char* c, char* r) { return a.fnTravenoldComSendRecv(handle, c, 0, 64, r); }},
        {"command length 65",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, 65, 64, r);
         }},
        {"command length min",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, kMin, 64, r);
         }},
        {"command length max",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, kMax, 64, r);
         }},
        {"reply length 0",
         [&](int32_t*, char* c, char* r) { return a.fnTravenoldComSendRecv(handle, c, 64, 0, r); }},
        {"reply length -1",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, 64, -1, r);
         }},
        {"reply length min",
         [&](int32_t*, char* c, char* r) {
             return a.fnTravenoldComSendRecv(handle, c, 64, kMin, r);
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.call);
        int32_t out = 12345;
        std::vector<char> command(64, '\0');
        std::memcpy(command.data(), "ID", 2);
        std::vector<char> reply(64, 'x');
        EXPECT_EQ(c.run(&out, command.data(), reply.data()), 0);
        EXPECT_EQ(out, 12345);
        EXPECT_EQ(std::string(reply.begin(), reply.end()), std::string(64, 'x'));
    }

    // Handles never opened, or offset past either end of the 32-bit range.
    for (const int32_t h : {0, 1, 99, 101, 102, -1, kMin, kMin + 1, kMin + 50, kMin + 99,
                            kMin + 100, kMax, kMax - 50}) {
        SCOPED_TRACE(h);
        std::vector<char> command{'I', 'D'};
        std::vector<char> reply(64, 'x');
        EXPECT_EQ(api.fnTravenoldComSendRecv(h, command.data(), 2, 64, reply.data()), 0);
        EXPECT_EQ(reply[0], 'x');
        EXPECT_EQ(api.fnTravenoldComClose(h), 0);
    }

    // Only the length given is read: two bytes with no zero after them are the whole command.
    std::vector<char> id{'I', 'D'};
    std::vector<char> shortReply(3, 'x');
    EXPECT_EQ(api.fnTravenoldComSendRecv(handle, id.data(), 2, 3, shortReply.data()), 1);
    EXPECT_EQ(std::string(shortReply.begin(), shortReply.end()), "ZR-");
    // A larger reply buffer still receives one frame at most: 64 bytes with no zero byte after
    // them for the unterminated reply, the rest untouched.
    std::vector<char> ver{'V', 'E', 'R'};
    std::vector<char> wide(100, 'x');
    EXPECT_EQ(api.fnTravenoldComSendRecv(handle, ver.data(), 3, 100, wide.data()), 1);
    EXPECT_EQ(std::string(wide.begin() + 64, wide.end()), std::string(36, 'x'));
    EXPECT_EQ(std::find(wide.begin(), wide.begin() + 64, '\0'), wide.begin() + 64);
    std::fill(wide.begin(), wide.end(), 'x');
    EXPECT_EQ(api.fnTravenoldComSendRecv(handle, id.data(), 2, 100, wide.data()), 1);
    EXPECT_EQ(std::string(wide.data()), "ZR-SIM");
    EXPECT_EQ(wide[7], 'x');

    // After Close the handle answers nothing, a second Close fails, and the controller opens
    // again.
    EXPECT_EQ(api.fnTravenoldComClose(handle), 1);
    EXPECT_EQ(api.fnTravenoldComClose(handle), 0);
    std::vector<char> reply(64, 'x');
    EXPECT_EQ(api.fnTravenoldComSendRecv(handle, id.data(), 2, 64, reply.data()), 0);
    EXPECT_EQ(reply[0], 'x');
    EXPECT_EQ(open(0), handle);
}

// Threads that open, talk to and close two controllers at once: each open controller belongs to
// the one thread that opened it, and every exchange on it is answered.
TEST_F(Library, CallsFromSeveralThreadsAreAnsweredOneAtATime) {
    start(R"({"devices": [{}, {}]})");
    std::atomic<int> opened{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int32_t count = 0;
                if (!api.fnTravenoldComGetNumDevices(&count) || count != 2) ++failures;
                int32_t handle = 0;
                if (!api.fnTravenoldComOpen((t + i) % 2, &handle)) continue;
                ++opened;
                char command[64] = "PX";
                char reply[64] = {};
                if (api.fnTravenoldComSendRecv(handle, command, 64, 64, reply) != 1 ||
                    std::string(reply) != "0") {
                    ++failures;
                }
                if (api.fnTravenoldComClose(handle) != 1) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

// A state file edited by hand: a number out of its field's range or not an integer makes the file
// unreadable (the controller starts afresh), never a value converted on a guess.
TEST_F(Library, OutOfRangeNumbersInTheStateAreUnreadable) {
    const fs::path state = dir / "state" / "default-0.state";
    for (const std::string bad : {"4294967296", "1e20", "2.5", "-2147483649"}) {
        fs::remove_all(dir / "state");
        start();
        int32_t handle = open(0);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(send(handle, "MX=4"), "OK");
        api.fnTravenoldComClose(handle);
        std::string text = readFile(state);
        const auto at = text.find("\"MX\": 4");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 7, "\"MX\": " + bad);
        std::ofstream(state, std::ios::trunc) << text;

        ::testing::internal::CaptureStderr();
        handle = open(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(handle, 0) << bad;
        EXPECT_NE(err.find("ignoring the unreadable state"), std::string::npos) << bad << err;
        EXPECT_EQ(send(handle, "MX"), "1") << bad;  // as powered up
        api.fnTravenoldComClose(handle);
    }
}

// Links, modes and owners of the state folder are POSIX matters.
#if !defined(_WIN32)
// The lock file and the file written aside are never followed through a link someone put in
// their place: nothing outside the folder is created or written.
TEST_F(Library, StateFilesAreNotFollowedThroughLinks) {
    const fs::path state = dir / "state";
    fs::create_directories(state);
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, state / "default-0.state.new");
    start();
    int32_t handle = open(0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(send(handle, "MX=8"), "OK");
    api.fnTravenoldComClose(handle);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(state / "default-0.state"));
    EXPECT_NE(readFile(state / "default-0.state").find("\"MX\": 8"), std::string::npos);

    fs::remove(state / "default-0.lock");
    fs::create_symlink(dir / "created", state / "default-0.lock");
    ::testing::internal::CaptureStderr();
    handle = open(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, 0);
    EXPECT_NE(err.find("cannot lock"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "created"));
}

// Without TRAVENOLDCOM_STATE or XDG_RUNTIME_DIR the state goes to the temporary folder, where
// anyone may have made a folder of that name first: only this user's private folder is used.
TEST_F(Library, TheTemporaryFallbackMustBeThisUsersPrivateFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string savedRuntime = runtime ? runtime : "";
    const std::string savedTmp = tmpdir ? tmpdir : "";
    unsetenv("TRAVENOLDCOM_STATE");
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    const fs::path folder = temp / ("travenoldcom-" + std::to_string(::getuid()));
    start();

    int32_t handle = open(0);  // missing: made private
    ASSERT_NE(handle, 0);
    api.fnTravenoldComClose(handle);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    auto refused = [&](const std::string& why) {
        ::testing::internal::CaptureStderr();
        const int32_t h = open(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, 0) << why;
        EXPECT_NE(err.find("refusing the state folder"), std::string::npos) << why << err;
        EXPECT_NE(err.find(why), std::string::npos) << err;
        if (h) api.fnTravenoldComClose(h);
    };
    ::chmod(folder.c_str(), 0755);
    refused("mode 0755");
    ::chmod(folder.c_str(), 0700);
    fs::rename(folder, temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", folder);
    refused("a link");
    fs::remove(folder);
    fs::rename(temp / "elsewhere", folder);
    if (::geteuid() == 0) {  // only root can give a folder away
        ASSERT_EQ(::chown(folder.c_str(), 1, 1), 0);
        refused("owned by user 1");
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    handle = open(0);
    EXPECT_NE(handle, 0);
    if (handle) api.fnTravenoldComClose(handle);

    if (!savedRuntime.empty()) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (savedTmp.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    }
}
#endif

}  // namespace
