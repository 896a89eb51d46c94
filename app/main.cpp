// The program's entry: installs the real Host, shows the selection window, and hands over to
// the control panel once a controller is open.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileDialog>
#include <cstdio>
#include <cstdlib>
#include <thread>
#ifdef TRAVENOLDZR_WARM_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "LibraryOption.h"
#include "Startup.h"
#include "host/Host.h"
#include "link/TravenoldComBinding.h"
#include "panel/MessageBox.h"

namespace {

class AppHost final : public Host {
  protected:
    // makeMessageBox keeps to plain text: a message may quote a file name, an argument or a reply,
    // which the box would otherwise take for markup when it looks like some.
    void showMessage(const QString& text, const QString& title) override {
        makeMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok)->exec();
    }
    bool showYesNo(const QString& text, const QString& title) override {
        return makeMessageBox(QMessageBox::Question, title, text,
                              QMessageBox::Yes | QMessageBox::No)
                   ->exec() == QMessageBox::Yes;
    }
    QString showFileDialog(bool save, const QString& title, const QString& filter,
                           const QString& start) override {
        QWidget* parent = QApplication::activeWindow();
        return save ? QFileDialog::getSaveFileName(parent, title, start, filter)
                    : QFileDialog::getOpenFileName(parent, title, start, filter);
    }
    void exitProcess(int status) override {
        // At once: no window handler, no destructor runs after this.
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
#ifdef TRAVENOLDZR_WARM_FONTCONFIG
    // The first text drawn waits for the font configuration to load, which takes longer than
    // everything else before the selection window is on screen; loading it on a thread of its
    // own while the application connects to the display and builds the window hides most of
    // that wait. Qt then finds it loaded.
    std::thread([] { FcInit(); }).detach();
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(Host::applicationTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.travenoldzr.TravenoldZR"));
    AppHost appHost;
    installHost(&appHost);

    // The panel takes no arguments but this one, for running it on another library than the
    // maker's (the simulated controller's shortcut) without widening where the maker's is sought.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test panel for ZR stepper-motor controllers."));
    parser.addHelpOption();
    const QCommandLineOption libraryOption(
        QStringLiteral("library"),
        QStringLiteral("Load the controller library from exactly PATH, which must be absolute, in "
                       "place of the usual search for the maker's library."),
        QStringLiteral("PATH"));
    parser.addOption(libraryOption);
    parser.process(app);
    // The binding keeps the name it is given for the life of the program.
    static QByteArray libraryFile;
    if (parser.isSet(libraryOption)) {
        QString error;
        libraryFile = libraryFileName(parser.value(libraryOption), error);
        if (libraryFile.isEmpty()) {
            host().message(error);
            host().endProgram(kExitFatal);
        }
        TravenoldCom::useLibrary(libraryFile.constData());
    }

    Startup startup(QStringLiteral(":/TravenoldZR.png"));
    startup.start();
    return app.exec();
}
