#include "Console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "link/Quote.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Console {

namespace {

// Set by a signal handler, or on Windows by the console's own thread: lock-free, so safe in both.
std::atomic<int> interruptFlag{0};
#if defined(_WIN32)
// The flag's value for a closed console window, which has no signal's number.
constexpr int kConsoleClosed = 1000;
#endif
static_assert(std::atomic<int>::is_always_lock_free);
bool progressShowing = false;
qsizetype progressLength = 0;
// The first loss on standard output and its cause, kept for the message at the end.
bool lost = false;
int lostError = 0;

// The signals that end the tool the way Ctrl-C does: a terminal's Ctrl-C, a service manager's
// or timeout(1)'s end, a terminal that went away, and a terminal's Ctrl-\ (SIGQUIT), which would
// otherwise end the tool at once with the motor running. Windows sends Ctrl-C and Ctrl-Break as
// console events instead.
constexpr int kEndingSignals[] = {
#if !defined(_WIN32)
    SIGINT,
#endif
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
#if defined(SIGQUIT)
    SIGQUIT,
#endif
};

extern "C" void onInterrupt(int signal) { interruptFlag = signal; }

#if defined(_WIN32)
// Ctrl-C and Ctrl-Break reach a console program on a thread of the system's, not as signals
// (the run-time's SIGINT would end the tool on the second Ctrl-C and miss Ctrl-Break): only the
// flag is touched here. A closed console window, as a closed terminal on Linux, stops the motion
// too: the system ends the process as soon as this returns, or after about 5 s, so it waits here
// while the tool's own thread sends STOP and ends it. Other events go on to the handlers
// registered before this one.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event == CTRL_CLOSE_EVENT) {
        interruptFlag = kConsoleClosed;
        Sleep(4500);
        return TRUE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interruptFlag = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
    return TRUE;
}
#endif

void noteLoss() {
    if (lost || !std::ferror(stdout)) return;
    lost = true;
    lostError = errno;
}

#if defined(_WIN32)
// The console of `stream` when it writes to one, else null. A console shows characters, not
// bytes: written as UTF-16, every character the panel shows reads the same in `cmd`, whatever
// the console's own code page.
HANDLE consoleOf(FILE* stream) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

// Writes `text` to the console; false when it could not.
bool toConsole(HANDLE console, const QString& text) {
    const auto* units = reinterpret_cast<const wchar_t*>(text.utf16());
    for (qsizetype done = 0; done < text.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(text.size() - done, 4096));
        if (!WriteConsoleW(console, units + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}
#endif

// Plain text goes out in the system's 8-bit encoding, as the tools that read it expect; JSON is
// UTF-8, as its readers expect. A console takes characters (above) either way.
enum class Encoding { Local, Utf8 };

void writeTo(FILE* stream, const QString& text, Encoding encoding) {
#if defined(_WIN32)
    if (const HANDLE console = consoleOf(stream)) {
        // What went through stdio first must reach the console first.
        std::fflush(stream);
        if (!toConsole(console, text) && stream == stdout && !lost) {
            lost = true;
            lostError = EIO;
        }
        return;
    }
#endif
    const QByteArray bytes = encoding == Encoding::Utf8 ? text.toUtf8() : text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void write(const QString& text, Encoding encoding = Encoding::Local) {
    writeTo(stdout, text, encoding);
}

void flush() {
    std::fflush(stdout);
    noteLoss();
}

}  // namespace

bool isTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

void catchInterrupt() {
#if defined(_WIN32)
    // Once: each call would add the handler again.
    static const bool caught = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    (void)caught;
#endif
    for (const int signal : kEndingSignals) std::signal(signal, onInterrupt);
}

#if defined(_WIN32)
bool consoleControl(unsigned long event) { return onConsoleControl(event) != FALSE; }
#endif

bool interrupted() { return interruptFlag != 0; }

int interruptSignal() { return interruptFlag; }

QString interruptName() {
    switch (interruptFlag) {
#if defined(_WIN32)
        // As a Windows user knows them.
        case SIGINT:
            return QStringLiteral("Ctrl-C");
        case SIGBREAK:
            return QStringLiteral("Ctrl-Break");
        case kConsoleClosed:
            return QStringLiteral("console window closed");
#else
        case SIGINT:
            return QStringLiteral("SIGINT");
#endif
        case SIGTERM:
            return QStringLiteral("SIGTERM");
#if defined(SIGHUP)
        case SIGHUP:
            return QStringLiteral("SIGHUP");
#endif
#if defined(SIGQUIT)
        case SIGQUIT:
            return QStringLiteral("SIGQUIT");
#endif
        default:
            return QStringLiteral("signal ") + QString::number(interruptFlag);
    }
}

void ignoreBrokenPipe() {
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void ignoreFileSizeLimit() {
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void pause(int milliseconds) {
    // In short steps, so Ctrl-C is answered within a few milliseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!interrupted() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void line(const QString& text) {
    endProgress();
    write(text + u'\n');
    flush();
}

void jsonLine(const QString& text) {
    endProgress();
    write(text + u'\n', Encoding::Utf8);
    flush();
}

void progress(const QString& text) {
    // Back to the start of the line, then the text, then blanks over what a longer text left:
    // plain characters, which every console understands.
    write(u'\r' + text + QString(std::max<qsizetype>(0, progressLength - text.size()), u' '));
    progressLength = text.size();
    flush();
    progressShowing = true;
}

void endProgress() {
    if (!progressShowing) return;
    progressShowing = false;
    progressLength = 0;
    write(QStringLiteral("\n"));
    flush();
}

void error(const QString& text) {
    endProgress();
    writeTo(stderr, QStringLiteral("zrctl: ") + text + u'\n', Encoding::Local);
    std::fflush(stderr);
}

void errorLine(const QString& text) {
    endProgress();
    writeTo(stderr, text + u'\n', Encoding::Utf8);
    std::fflush(stderr);
}

bool outputLost() { return lost; }

bool finishOutput() {
    flush();
    if (!lost) return true;
    error(QStringLiteral("the output could not be written: ") +
          QString::fromLocal8Bit(std::strerror(lostError)));
    return false;
}

QString escaped(const QString& text) { return ::printable(text); }

QString shownPath(const QString& path) {
#if defined(_WIN32)
    return ::quotedPath(path);
#else
    return escaped(u'"' + path + u'"');
#endif
}

QString escapedNamingFiles(const QString& text) {
#if defined(_WIN32)
    return ::printableName(text);
#else
    return escaped(text);
#endif
}

}  // namespace Console
