// The program's entry: installs the real Host, shows the selection window, and hands over to
// the control panel once a controller is open.
#include <QApplication>
#include <QFileDialog>
#include <cstdio>
#include <cstdlib>
#include <thread>
#ifdef TRAVENOLDZR_WARM_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "Host.h"
#include "MessageBox.h"
#include "Startup.h"

namespace {

class AppHost final : public Host {
  protected:
    void showMessage(const QString& text, const QString& title) override {
        makeMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok)->exec();
    }
    bool showYesNo(const QString& text, const QString& title) override {
        return makeMessageBox(QMessageBox::Question, title, text,
                              QMessageBox::Yes | QMessageBox::No)
                   ->exec() == QMessageBox::Yes;
    }
    QString showFileDialog(bool save, const QString& title, const QString& filter) override {
        return save ? QFileDialog::getSaveFileName(QApplication::activeWindow(), title, {}, filter)
                    : QFileDialog::getOpenFileName(QApplication::activeWindow(), title, {}, filter);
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

    Startup startup(QStringLiteral(":/TravenoldZR.png"));
    startup.start();
    return app.exec();
}
