// zrctl: the controller from the command line, on the same link as the panel.
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Console.h"
#include "Host.h"
#include "Request.h"
#include "TravenoldComBinding.h"
#include "modTravenoldDC.h"

namespace {

// The link leaves its normal flow in two ways: the library cannot be loaded, or a reply did not
// come (the link has closed the controller by then). Either way the message goes to standard
// error and the tool ends with the status that tells a script which it was.
class CliHost final : public Host {
  protected:
    void showMessage(const QString& text, const QString&) override { Console::error(text); }
    bool showYesNo(const QString& text, const QString&) override {
        Console::error(text + QStringLiteral(" (answered No)"));
        return false;
    }
    void exitProcess(int status) override {
        std::fflush(nullptr);
        if (status == kExitNormal) std::_Exit(zrctl::kDone);
        std::_Exit(zrctl::libraryLoaded() ? zrctl::kNoReply : zrctl::kNoLibrary);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    CliHost cliHost;
    installHost(&cliHost);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    int status = zrctl::kDone;
    try {
        const zrctl::Request r = zrctl::parse(args);
        if (r.version) {
            Console::line(QStringLiteral("zrctl " ZRCTL_VERSION));
        } else if (r.help) {
            std::fputs(qPrintable(zrctl::helpText(r.command)), stdout);
        } else if (r.command.isEmpty()) {
            std::fputs(qPrintable(zrctl::helpText({})), stderr);
            status = zrctl::kUsage;
        } else {
            zrctl::run(r);
        }
    } catch (const zrctl::Exit& e) {
        status = e.status;
    }
    if (zrctl::controllerOpen()) TravenoldCom::Close(DeviceHandle);
    std::fflush(nullptr);
    if (status == zrctl::kInterrupted) {
        // Ended by Ctrl-C, and the shell must know it: a loop of commands stops only when the
        // program it runs died of SIGINT, not when it merely returned 130 (the shell still
        // shows $? as 130). Everything is closed and flushed by now.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    return status;
}
