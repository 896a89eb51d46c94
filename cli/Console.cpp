#include "Console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace Console {

namespace {

volatile std::sig_atomic_t interruptFlag = 0;
bool progressShowing = false;
qsizetype progressLength = 0;

extern "C" void onInterrupt(int) { interruptFlag = 1; }

void write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

}  // namespace

bool isTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

void catchInterrupt() { std::signal(SIGINT, onInterrupt); }

bool interrupted() { return interruptFlag != 0; }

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
    std::fflush(stdout);
}

void progress(const QString& text) {
    // Back to the start of the line, then the text, then blanks over what a longer text left:
    // plain characters, which every console understands.
    write(u'\r' + text + QString(std::max<qsizetype>(0, progressLength - text.size()), u' '));
    progressLength = text.size();
    std::fflush(stdout);
    progressShowing = true;
}

void endProgress() {
    if (!progressShowing) return;
    progressShowing = false;
    progressLength = 0;
    write(QStringLiteral("\n"));
    std::fflush(stdout);
}

void error(const QString& text) {
    endProgress();
    std::fprintf(stderr, "zrctl: %s\n", qPrintable(text));
    std::fflush(stderr);
}

}  // namespace Console
