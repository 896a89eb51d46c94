#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "FramePresenter.h"
#include "PanelModel.h"
#include "plot/SampleRing.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class frmPlot;
namespace device {
struct Setting;
}

namespace Ui {
class frmMain;
}

// The control panel: shows the controller's state, polled continuously, and sends the commands
// behind its controls. Its actions live in files by concern: motion, drive settings, status and
// demo, console.
class frmMain : public QWidget {
    Q_OBJECT

  public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Load: reads the controller's identity and settings back into the window, then starts
    // polling. Runs once, before the window is first shown.
    void load();

    bool linkOK() const { return LinkOK; }
    bool demoRunning() const { return DemoRunning; }
    int16_t demoStep() const { return DemoStep; }
    QTimer& timer() { return Timer1; }
    // One polling tick, as the timer runs it.
    void Timer1_Tick();
    // Every tick's replies, kept for the plot whether or not it is open.
    const SampleRing& samples() const { return samples_; }
    // What the controller has said, as the panel decides from it.
    const PanelModel& model() const { return model_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // What the speed profile step of a motion action did.
    enum class Profile { Sent, NotSent, Refused };

    // Who sent a command: an action of the panel's (marked on the plot, its reply kept and a
    // refusal shown, heard again when an action meets the same refusal again), the demonstration
    // (the same, but a refusal it meets at every tick is heard once), the polling tick (neither),
    // or the console (marked; its reply has a box of its own).
    enum class Sender { Action, Demo, Poll, Console };
    // The one road to the controller for every action: false when the action must stop
    // (the shared failure reaction has run, or the program has ended).
    bool exchange(const QString& command, QString& reply, Sender sender = Sender::Action);
    bool exchange(const QString& command);
    bool poll(const QString& command, QString& reply);
    void failLink();
    // A command that got no reply: the user is told, and the program ends.
    void lostReply();
    // A field's strict 32-bit value; empty after telling the user why the action is refused.
    std::optional<int32_t> field(const QLineEdit* edit, const QString& caption);
    // False, after telling the user, for typed text that cannot go out as a command. The message
    // names the text (`what`) and what limits it (`taker`); the action puts `prefix` characters
    // of its own before the typed text.
    bool sendable(const QString& command, const QString& what, const QString& taker,
                  qsizetype prefix = 0);
    void readBack();
    void cmdExit_Click();
    // While the motor moves, asks whether to stop it before the panel closes, and stops it on
    // Yes. False when the program has ended on the way (a lost reply).
    bool stopBeforeClosing();
    void closeLinkAndEnd();
    void showAbout();

    // Motion (frmMainMotion.cpp).
    void connectMotion();
    Profile ApplySpeedSettings();
    void SendMotionCommand(const QString& command, const QLineEdit* from = nullptr);
    void moveWithPosition(QString (*compose)(int32_t));
    void SetPos_Click();

    // Drive settings (frmMainSettings.cpp).
    // The controls of one of the controller's settings: what shows its value (a box or a label),
    // the button that sends the box's value, or options that each stand for one value.
    struct SettingControls {
        const device::Setting* setting;
        QWidget* shows = nullptr;
        QPushButton* set = nullptr;
        QString caption = {};  // the box's, for a message
        QList<std::pair<int32_t, QRadioButton*>> options = {};
    };
    QList<SettingControls> settingControls() const;
    // Shows what the controller answered for `setting` in the controls of it and its bits.
    void showReadBack(const QList<SettingControls>& controls, const device::Setting& setting,
                      const QString& reply);

    void connectSettings();
    void whenSelected(QRadioButton* option, std::function<void()> action);
    void changePolarity(const device::Setting& bit, bool high, QRadioButton* previous);
    // Selects `previous` again without running its action.
    void restoreOption(QRadioButton* previous);
    void sendField(const QLineEdit* edit, const QString& caption, const device::Setting& setting);
    void SetSN_Click();
    void GetTemp_Click();

    // Settings files (frmMainSettingsFile.cpp).
    void connectSettingsFiles();
    std::function<bool(const QString&, QString&)> settingsExchange();
    void saveSettingsFile();
    void applySettingsFile();
    QString chooseSettingsFile(bool save, const QString& title);

    // What the controller refused (frmMainRefusals.cpp): the refusal line, and each field whose
    // value was refused marked.
    void connectRefusals();
    // `metAgain`: an action met a refusal; the line says it again if it says it already.
    void presentRefusals(bool metAgain = false);
    void noteValueSource(const QString& command);
    // A box whose value commands carry, and what its description says while that value stands
    // (a refusal replaces it).
    struct RefusableField {
        QLineEdit* box;
        QString description;
    };
    // While one lives, what goes out carries the value of `box`: a refusal of it marks the box.
    class ValueFrom {
      public:
        ValueFrom(frmMain& w, const QLineEdit* box) : w_(w), before_(w.valueFrom_) {
            w_.valueFrom_ = box;
        }
        ~ValueFrom() { w_.valueFrom_ = before_; }
        ValueFrom(const ValueFrom&) = delete;
        ValueFrom& operator=(const ValueFrom&) = delete;

      private:
        frmMain& w_;
        const QLineEdit* before_;
    };
    // Whether the box the last command of `kind` took its value from is to be marked by `e`.
    bool marks(const PanelModel::Exchange& e, const QLineEdit* box) const;
    // Esc: the motor stops at once and the demonstration with it.
    void escapeStop();

    // Status polling and the demonstration cycle (frmMainStatus.cpp).
    void presentStatus();
    void presentDemo();
    // What the demonstration is doing, from the model: its step, a move under way, or what
    // holds it.
    QString demoText() const;
    void demoOff_Click();
    void demoStage();
    void DemoOn_Click();

    // Manual console (frmMainConsole.cpp).
    void Send_Click();

    // Live plot (frmMainPlot.cpp).
    void plotClicked();

    std::unique_ptr<Ui::frmMain> ui;
    QTimer Timer1;
    PanelModel model_;
    // The polled status reaches the screen at the screen's pace (frmMainStatus.cpp).
    FramePresenter presenter_{this};
    bool LinkOK = true;
    bool DemoRunning = false;
    int16_t DemoStep = 1;
    bool restoringOption_ = false;
    QList<RefusableField> refusableFields_;
    const QLineEdit* valueFrom_ = nullptr;
    // For each kind of command sent, the box its value came from (none for most).
    QList<std::pair<QString, const QLineEdit*>> valueSources_;
    bool closing_ = false;
    // The folder of the last settings file chosen while the panel is open; empty before one is.
    QString settingsFolder_;
    SampleRing samples_;  // before the window that reads it, so it outlives it
    std::unique_ptr<frmPlot> plotWindow_;
};
