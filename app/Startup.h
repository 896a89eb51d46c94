#pragma once

#include <QObject>
#include <memory>

#include "frmSelect.h"

class frmMain;

// The program's two windows in the order the user meets them. The selection window comes up
// first, with nothing else built before it; the control panel is built once the selection window
// is on screen, while the user reads the list, so that OK only has to read back the controller's
// settings and show it.
class Startup : public QObject {
    Q_OBJECT

  public:
    Startup();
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

    std::unique_ptr<frmMain> panel_;
    frmSelect select_;
};

// Places a window in the middle of the primary screen's free area.
void centre(QWidget& window);
