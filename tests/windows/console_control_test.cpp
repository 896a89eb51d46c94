// What zrctl does with a console's events once it catches Ctrl-C: Ctrl-C and Ctrl-Break only
// raise the flag its waits check (they send STOP and end with 130), named as a Windows user
// knows the keys; the events of a closing console or session are left to the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>

#include "Console.h"

namespace {

TEST(ConsoleControl, CtrlCAndCtrlBreakInterruptOthersAreLeft) {
    Console::catchInterrupt();
    EXPECT_FALSE(Console::interrupted());
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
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
}

}  // namespace
