// The stand-in library as the program sees it: loaded by the binding, set up by its file,
// answering and failing as callers rely on. Each test loads its own copy of the library file,
// so each starts from a fresh library that reads its set-up anew.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TravenoldComBinding.h"

namespace fs = std::filesystem;

namespace {

class Library : public ::testing::Test {
  protected:
    fs::path dir;
    TravenoldCom::Api api;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("travenoldcom-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        unsetenv("TRAVENOLDCOM_SIM");
        unsetenv("TRAVENOLDCOM_TRACE");
        // Controllers of its own: none that another test has left open or moved.
        setenv("TRAVENOLDCOM_STATE", (dir / "state").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TRAVENOLDCOM_SIM");
        unsetenv("TRAVENOLDCOM_TRACE");
        unsetenv("TRAVENOLDCOM_STATE");
        fs::remove_all(dir);
    }

    // A fresh copy of the library, set up by `json` when given.
    void start(const std::string& json = {}) {
        if (!json.empty()) {
            const fs::path setup = dir / "setup.json";
            std::ofstream(setup) << json;
            setenv("TRAVENOLDCOM_SIM", setup.c_str(), 1);
        }
        // A new file name each time: the loader hands back an already loaded file by its name.
        static int loads = 0;
        const fs::path copy = dir / ("libTravenoldCom-" + std::to_string(++loads) + ".so");
        fs::copy_file(TRAVENOLDCOM_LIBRARY_FILE, copy);
        QString error;
        ASSERT_TRUE(TravenoldCom::load(copy.c_str(), api, error)) << error.toStdString();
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

TEST_F(Library, BadSetUpFailsTheCountLoudly) {
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {"{\"devices\": [", "parse"},
        {R"({"devices": [{"prodcut": "ZR"}]})", "unknown key \"prodcut\""},
        {R"({"devices": [{"settings": {"LSPD": 2000, "HSPD": 1000}}]})", "LSPD"},
        {R"({"latencyUs": "fast", "devices": []})", "latencyUs"},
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
    setenv("TRAVENOLDCOM_SIM", (dir / "absent.json").c_str(), 1);
    ::testing::internal::CaptureStderr();
    start();
    int32_t count = -1;
    EXPECT_EQ(api.fnTravenoldComGetNumDevices(&count), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("absent.json"), std::string::npos);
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

TEST_F(Library, TraceHasOneLinePerCall) {
    const fs::path trace = dir / "trace.txt";
    setenv("TRAVENOLDCOM_TRACE", trace.c_str(), 1);
    start();
    int32_t count = 0;
    api.fnTravenoldComGetNumDevices(&count);
    product(0);
    const int32_t handle = open(0);
    send(handle, "X1000");
    api.fnTravenoldComClose(handle);
    std::istringstream lines(readFile(trace));
    std::vector<std::string> calls;
    long long last = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long long us = 0;
        std::string fn;
        words >> us >> fn;
        EXPECT_GE(us, last) << line;
        last = us;
        calls.push_back(fn + line.substr(line.find(fn) + fn.size()));
    }
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "fnTravenoldComGetNumDevices count=1 result=1");
    EXPECT_EQ(calls[3], "fnTravenoldComOpen index=0 handle=100 result=1");
    EXPECT_EQ(calls[4],
              "fnTravenoldComSendRecv handle=100 command=\"X1000\" reply=\"OK\" result=1");
    EXPECT_EQ(calls[5], "fnTravenoldComClose handle=100 result=1");
}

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

}  // namespace
