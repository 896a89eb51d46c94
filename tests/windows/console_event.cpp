// Presses Ctrl-C for a program as a console does: starts it on a console of its own, waits until
// a file holds a text (the program has got as far as the test wants), sends the console's Ctrl-C
// to every program on it, and returns the program's exit status.
// Usage: console_event <file> <text> <program> [arguments...]
// The program's standard output and error are this one's; a failure of this tool itself is 255.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr int kFailed = 255;
constexpr auto kPatience = std::chrono::seconds(60);

bool fileHolds(const char* path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    return content.find(text) != std::string::npos;
}

// The command line the program reads its arguments back from.
std::string commandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += '"';
        line += argv[i];
        line += '"';
    }
    return line;
}

// This tool takes the Ctrl-C it sends itself and goes on.
BOOL WINAPI keepRunning(DWORD) { return TRUE; }

int fail(const char* what) {
    std::fprintf(stderr, "console_event: %s (error %lu)\n", what, GetLastError());
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_event FILE TEXT PROGRAM [ARGUMENTS...]\n");
        return kFailed;
    }
    // A console of our own, shared with the program: a Ctrl-C goes to all on a console. The
    // output goes on to where ours went, not to that console.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) return fail("no console");
    SetConsoleCtrlHandler(keepRunning, TRUE);
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::string line = commandLine(argc - 3, argv + 3);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return fail("the program did not start");
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fileHolds(argv[1], argv[2])) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "console_event: the program ended before the file held \"%s\"\n",
                         argv[2]);
            return kFailed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            TerminateProcess(process.hProcess, kFailed);
            std::fprintf(stderr, "console_event: the file never held \"%s\"\n", argv[2]);
            return kFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        TerminateProcess(process.hProcess, kFailed);
        return fail("Ctrl-C could not be sent");
    }
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(kPatience.count() * 1000)) !=
        WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, kFailed);
        std::fprintf(stderr, "console_event: the program did not end after Ctrl-C\n");
        return kFailed;
    }
    DWORD status = kFailed;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
