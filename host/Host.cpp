#include "Host.h"

#include <cstdio>
#include <cstdlib>

#include "link/Record.h"

namespace {

// Until the entry installs the real one, a Host that never blocks: it prints the message and
// ends the process, so no code path can hang on a box nobody sees.
class ConsoleHost final : public Host {
  protected:
    void showMessage(const QString& text, const QString& title, Kind) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    }
    bool showYesNo(const QString& text, const QString& title, IfDismissed) override {
        std::fprintf(stderr, "%s: %s (answered No)\n", qPrintable(title), qPrintable(text));
        return false;
    }
    void exitProcess(int status) override {
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

ConsoleHost consoleHost;
Host* current = &consoleHost;

class ModalScope {
  public:
    explicit ModalScope(int& depth) : depth_(depth) { ++depth_; }
    ~ModalScope() { --depth_; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

  private:
    int& depth_;
};

}  // namespace

void Host::message(const QString& text, const QString& title) {
    tell(text, title, Kind::Information);
}

void Host::warning(const QString& text, const QString& title) { tell(text, title, Kind::Warning); }

void Host::error(const QString& text, const QString& title) { tell(text, title, Kind::Error); }

void Host::tell(const QString& text, const QString& title, Kind kind) {
    ModalScope scope(modalDepth_);
    showMessage(text, title, kind);
}

bool Host::askYesNo(const QString& text, const QString& title, IfDismissed dismissed) {
    ModalScope scope(modalDepth_);
    return showYesNo(text, title, dismissed);
}

QString Host::chooseFile(bool save, const QString& title, const QString& filter,
                         const QString& start) {
    ModalScope scope(modalDepth_);
    return showFileDialog(save, title, filter, start);
}

QString Host::showFileDialog(bool, const QString&, const QString&, const QString&) { return {}; }

void Host::endProgram(int status) {
    // The process ends without running its exit handlers: the last exchanges before a lost
    // reply are the ones a recording is for.
    Record::flush();
    exitProcess(status);
}

Host& host() { return *current; }

void installHost(Host* h) {
    current = h ? h : &consoleHost;
    // A recording that cannot be written is told where the program tells everything else, as
    // any other file not written.
    void (*toHost)(const QString&) = [](const QString& text) { host().warning(text); };
    Record::setProblemReporter(h ? toHost : nullptr);
}
