// The program's entry: installs the real Host, shows the selection window, and hands over to
// the control panel once a controller is open.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "Host.h"
#include "frmMain.h"
#include "frmSelect.h"

namespace {

class AppHost final : public Host {
  protected:
    void showMessage(const QString& text, const QString& title) override {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
        box.exec();
    }
    bool showYesNo(const QString& text, const QString& title) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    void exitProcess(int status) override {
        // At once: no window handler, no destructor runs after this.
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

void centre(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(Host::applicationTitle());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/TravenoldZR.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.travenoldzr.TravenoldZR"));
    AppHost appHost;
    installHost(&appHost);

    frmMain panel;
    frmSelect select([&panel] {
        // The read-back runs before the panel becomes visible.
        panel.load();
        centre(panel);
        panel.show();
    });
    select.load();
    centre(select);
    select.show();
    return app.exec();
}
