// What zrctl does with a console's events once it catches Ctrl-C: Ctrl-C and Ctrl-Break only
// raise the flag its waits check (they send STOP and end with 130), named as a Windows user
// knows the keys; a closed console window raises it too and holds the system's ending off while
// STOP goes out; the events of an ending session are left to the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "cli/Console.h"

namespace {

TEST(ConsoleControl, CtrlCCtrlBreakAndAClosedWindowInterruptSessionEndsAreLeft) {
    Console::catchInterrupt();
    EXPECT_FALSE(Console::interrupted());
    for (const DWORD event : {CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        EXPECT_FALSE(Console::consoleControl(event)) << event;
        EXPECT_FALSE(Console::interrupted()) << event;
    }
    struct Case {
        DWORD event;
        int signal;
        const char* name;
    };
    for (const Case& c :
         {Case{CTRL_BREAK_EVENT, SIGBREAK, "Ctrl-Break"}, Case{CTRL_C_EVENT, SIGINT, "Ctrl-C"}}) {
        EXPECT_TRUE(Console::consoleControl(c.event)) << c.name;
        EXPECT_TRUE(Console::interrupted()) << c.name;
        EXPECT_EQ(Console::interruptSignal(), c.signal);
        EXPECT_EQ(Console::interruptName().toStdString(), c.name);
    }
    // The window closed: the flag is up at once, while the handler still holds the system off.
    auto handled =
        std::async(std::launch::async, [] { return Console::consoleControl(CTRL_CLOSE_EVENT); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Console::interruptName() != QStringLiteral("console window closed") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Console::interruptName().toStdString(), "console window closed");
    EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(handled.get());
}

}  // namespace
