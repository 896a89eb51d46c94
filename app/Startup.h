#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "select/frmSelect.h"

class frmMain;

// The program's two windows in the order the user meets them. The selection window comes up
// first, with nothing else built before it; the control panel is built once the selection window
// is on screen, while the user reads the list, so that OK only has to read back the controller's
// settings and show it. The windows' icon waits for that moment too: decoding it and handing it
// to the display took longer than all the rest of the selection window's start-up beyond what
// any Qt window costs, and nothing shows it before the window is there.
class Startup : public QObject {
    Q_OBJECT

  public:
    // `icon`: the windows' icon (a file or resource), none when empty.
    explicit Startup(QString icon = {});
    ~Startup() override;

    // Finds the controllers and shows the selection window (or ends the program when there is
    // none to offer).
    void start();

    frmSelect& select() { return select_; }
    // The control panel, built now unless it already was.
    frmMain& panel();
    bool panelBuilt() const { return panel_ != nullptr; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openPanel();

    QString icon_;
    std::unique_ptr<frmMain> panel_;
    frmSelect select_;
};

// Places a window in the middle of the primary screen's free area.
void centre(QWidget& window);
