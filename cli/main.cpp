// zrctl: the controller from the command line, on the same link as the panel.
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Console.h"
#include "Request.h"
#include "link/Record.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "settings/SettingsDisk.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

// The tool with its arguments (without the program name); returns the exit status.
int runTool(const QStringList& args) {
    // A sequence of commands is sent in full even when the reader of its replies has gone; the
    // lost output then shows in the exit status.
    Console::ignoreBrokenPipe();
    // Before the recording starts: its writer must see a failed write, not be killed by it.
    Console::ignoreFileSizeLimit();

    // The recording's problems are told on standard error, where the tool's own go.
    Record::describeProgram(QStringLiteral("zrctl"), QStringLiteral(ZRCTL_VERSION));
    // The problem names the recording's file as the command line gave it: shown escaped, as all
    // outside text is.
    Record::setProblemReporter(
        [](const QString& text) { Console::error(Console::escapedNamingFiles(text)); });

    zrctl::Tool tool;
    int status = zrctl::kDone;
    try {
        const zrctl::Request r = zrctl::parse(args, &tool.jsonErrors);
        if (r.record) Record::recordTo(SettingsFile::systemPath(*r.record));
        if (r.library) TravenoldCom::useLibrary(*r.library);
        if (r.version) {
            Console::line(QStringLiteral("zrctl " ZRCTL_VERSION));
        } else if (r.help) {
            std::fputs(qPrintable(zrctl::helpText(r.command)), stdout);
        } else if (r.command.isEmpty()) {
            std::fputs(qPrintable(zrctl::helpText({})), stderr);
            status = zrctl::kUsage;
        } else {
            tool.run(r);
        }
    } catch (const zrctl::Exit& e) {
        tool.report(e);
        status = e.status;
    }
    if (tool.opened) TravenoldCom::Close(DeviceHandle);
    // A script must not take output it never got for a success. After a lost reply the status
    // says what went wrong, and nothing more is told.
    if (!tool.linkLost && !Console::finishOutput() && status == zrctl::kDone) {
        status = zrctl::kRefused;
    }
    std::fflush(stdout);
    std::fflush(stderr);
#if !defined(_WIN32)
    if (status == zrctl::kInterrupted && Console::interrupted()) {
        // Ended by a signal, and the caller must know which: a shell loop stops only when the
        // program it runs died of SIGINT, not when it merely returned 130, and timeout(1) or a
        // service manager expects death by the SIGTERM it sent. Everything is closed and flushed
        // by now.
        Record::flush();
        const int signal = Console::interruptSignal();
#if defined(SIGQUIT)
        // SIGQUIT's own end leaves a core file, but nothing went wrong here: the motion was
        // stopped and the tool ends as asked. A core of it would only litter the rig's folder.
        if (signal == SIGQUIT) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
#endif
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
#endif
    // On Windows a program cannot die of a signal the way a caller could tell: raising SIGINT
    // again would end it with 3, the status of "no controller". It returns 130 instead.
    return status;
}

}  // namespace

#if defined(_WIN32)
// Ctrl-C or Ctrl-Break before the tool catches them (it does only around the exchanges a motion
// needs) ends it at once, as the system's own handler would, but with the status the help gives
// to an interruption rather than the system's 0xC000013A. It runs on a thread of the system's
// while the tool goes on; ending the process is all it does. Once caught, the tool's own handler
// comes first and takes the event.
namespace {
BOOL WINAPI endInterrupted(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Ending here runs none of the exit's own flushes: what the recording holds goes out first.
    Record::flush();
    ExitProcess(zrctl::kInterrupted);
}
}  // namespace

// The arguments as the system holds them, in UTF-16: the narrow ones have been through the ANSI
// code page with its best-fit mapping, which turns a full-width X into a plain one (and the
// infinity sign into 8) before the strict conversion could refuse it.
int wmain(int argc, wchar_t* argv[]) {
    SetConsoleCtrlHandler(endInterrupted, TRUE);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromWCharArray(argv[i]);
    return runTool(args);
}
#else
int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return runTool(args);
}
#endif
