#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class frmSelect;
}

// The start-up window: lists the attached ZR controllers, opens the one picked and hands over
// to the control panel; every dead end ends the program.
class frmSelect : public QWidget {
    Q_OBJECT

  public:
    // `openPanel` is called once the controller is open: it loads and shows the control panel.
    explicit frmSelect(std::function<void()> openPanel, QWidget* parent = nullptr);
    ~frmSelect() override;

    // Load: finds the controllers. Ends the program when there is none to offer.
    void load();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool FindDevices();
    void cmdOK_Click();
    void cmdCancel_Click();

    std::unique_ptr<Ui::frmSelect> ui;
    std::function<void()> openPanel_;
};
