// The program's entry: installs the real Host, shows the selection window, and hands over to
// the control panel once a controller is open.
#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#ifdef TRAVENOLDZR_WARM_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "Startup.h"
#include "host/Host.h"
#include "link/LibraryOption.h"
#include "link/TravenoldComBinding.h"
#include "panel/FileDialog.h"
#include "panel/MessageBox.h"

namespace {

class AppHost final : public Host {
  protected:
    // makeMessageBox keeps to plain text: a message may quote a file name, an argument or a reply,
    // which the box would otherwise take for markup when it looks like some.
    void showMessage(const QString& text, const QString& title, Kind kind) override {
        makeMessageBox(kind, title, text)->exec();
    }
    bool showYesNo(const QString& text, const QString& title, IfDismissed dismissed) override {
        return makeQuestionBox(title, text, dismissed)->exec() == QMessageBox::Yes;
    }
    QString showFileDialog(bool save, const QString& title, const QString& filter,
                           const QString& start) override {
        return ::showFileDialog(QApplication::activeWindow(), save, title, filter, start);
    }
    void exitProcess(int status) override {
        // At once: no window handler, no destructor runs after this.
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

// The program's options. The panel takes no arguments but --library, for running it on another
// library than the maker's (the simulated controller's shortcut) without widening where the
// maker's is sought; and --help and --version.
struct Options {
    QCommandLineParser parser;
    const QCommandLineOption library{
        QStringLiteral("library"),
        QStringLiteral("Load the controller library from exactly PATH, which must be absolute, in "
                       "place of the usual search for the maker's library."),
        QStringLiteral("PATH")};

    Options() {
        parser.setApplicationDescription(
            QStringLiteral("Test panel for ZR stepper-motor controllers."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(library);
    }
};

// --version is answered before the application connects to a display: it opens no window, so it
// needs none. It is answered here only when the arguments are all the program's own; any other (an
// unknown option, a missing value, the toolkit's own options, which the application takes out of
// the arguments only once it exists) is left to the reading that follows, which answers it too.
// The arguments' system encoding does no harm: option names are ASCII, and no value is kept from
// here. (--help waits for that reading: its usage line names the program from the application.)
// On Windows the answer goes to a message box, as the toolkit shows --help's to a program
// without a console.
void answerVersionWithoutDisplay(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    if (options.parser.parse(arguments) && options.parser.isSet(QStringLiteral("version"))) {
        options.parser.showVersion();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
#if defined(SIGXFSZ)
    // A file size limit the recording meets is a write that fails, cut back and told in a box,
    // never the end of the panel with a motor running and the recording cut mid-line.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication::setApplicationName(Host::applicationTitle());
    // Settings the toolkit keeps for the program go under the program's own name, not under the
    // toolkit's (the file dialog's own are taken out: panel/FileDialog.h). Nothing of the
    // program's depends on the name: the simulated controller's state folder is found without the
    // toolkit's standard paths, and the documents folder does not change with it.
    QCoreApplication::setOrganizationName(Host::applicationTitle());
    QCoreApplication::setApplicationVersion(QStringLiteral(TRAVENOLDZR_VERSION));
    answerVersionWithoutDisplay(argc, argv);
#ifdef TRAVENOLDZR_WARM_FONTCONFIG
    // The first text drawn waits for the font configuration to load, which takes longer than
    // everything else before the selection window is on screen; loading it on a thread of its
    // own while the application connects to the display and builds the window hides most of
    // that wait. Qt then finds it loaded.
    std::thread([] { FcInit(); }).detach();
#endif
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.travenoldzr.TravenoldZR"));
    AppHost appHost;
    installHost(&appHost);

    Options options;
    options.parser.process(app);
    if (options.parser.isSet(options.library)) {
        QString error;
        const QString libraryFile = libraryFileName(options.parser.value(options.library), error);
        if (libraryFile.isEmpty()) {
            host().error(error);
            host().endProgram(kExitFatal);
        }
        TravenoldCom::useLibrary(libraryFile);
    }

    Startup startup(QStringLiteral(":/TravenoldZR.png"));
    startup.start();
    return app.exec();
}
