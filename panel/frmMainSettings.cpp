// Drive settings: microstep, motor power, currents, both polarities, device number, temperature.
#include "OptionFocus.h"
#include "frmMain.h"
#include "link/CommandSet.h"
#include "link/Host.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/modTravenoldDC.h"
#include "ui_frmMain.h"

void frmMain::connectSettings() {
    using namespace CommandSet;
    whenSelected(ui->FullMS, [this] { exchange(microstep(1)); });
    whenSelected(ui->HalfMS, [this] { exchange(microstep(2)); });
    whenSelected(ui->QuarterMS, [this] { exchange(microstep(4)); });
    whenSelected(ui->EighthMS, [this] { exchange(microstep(8)); });
    whenSelected(ui->DriverOn, [this] { exchange(motorPower(true)); });
    whenSelected(ui->DriverOff, [this] { exchange(motorPower(false)); });
    // Each polarity option knows the one it replaced, to put it back when nothing was written.
    whenSelected(ui->DirHigh, [this] { changePolarity(true, kDirectionPolarityBit, ui->DirLow); });
    whenSelected(ui->DirLow, [this] { changePolarity(false, kDirectionPolarityBit, ui->DirHigh); });
    whenSelected(ui->limitpolhigh,
                 [this] { changePolarity(true, kLimitPolarityBit, ui->limitpollow); });
    whenSelected(ui->limitpollow,
                 [this] { changePolarity(false, kLimitPolarityBit, ui->limitpolhigh); });
    for (QWidget* frame : {ui->Frame3, ui->Frame1, ui->Frame2, ui->Frame12}) {
        tabEntersAtSelection(frame->findChildren<QRadioButton*>());
    }
    connect(ui->SetCurrent, &QPushButton::clicked, this,
            [this] { setCurrent(ui->Current, QStringLiteral("Run current"), &runCurrent); });
    connect(ui->Command2, &QPushButton::clicked, this,
            [this] { setCurrent(ui->IdleCurrent, QStringLiteral("Idle current"), &idleCurrent); });
    connect(ui->SetSN, &QPushButton::clicked, this, &frmMain::SetSN_Click);
    connect(ui->GetTemp, &QPushButton::clicked, this, &frmMain::GetTemp_Click);
    connectSettingsFiles();
}

// An option's action runs when it becomes selected, by a click or by the read-back; clicking
// the option already selected sends nothing.
void frmMain::whenSelected(QRadioButton* option, std::function<void()> action) {
    connect(option, &QRadioButton::toggled, this, [this, action = std::move(action)](bool on) {
        if (on && !restoringOption_) action();
    });
}

void frmMain::restoreOption(QRadioButton* previous) {
    restoringOption_ = true;
    previous->setChecked(true);
    restoringOption_ = false;
}

void frmMain::changePolarity(bool high, int32_t bit, QRadioButton* previous) {
    QString reply;
    if (!exchange(CommandSet::POL, reply)) return;
    // A word the 24-bit operations cannot read would be written back wrong, and a guess would
    // overwrite the other polarity bit: nothing is written, and the window goes back to showing
    // what the controller has.
    const auto word = Numbers::word24(reply);
    if (!word) {
        host().message(QStringLiteral("The controller answered ") + quoted(reply) +
                       QStringLiteral(" when asked for its polarity; the polarity was not "
                                      "changed."));
        restoreOption(previous);
        return;
    }
    // Only this option's bit changes; every other bit of the word is written back as it was.
    exchange(CommandSet::polarityWith(*word, bit, high));
}

void frmMain::setCurrent(const QLineEdit* edit, const QString& caption,
                         QString (*compose)(int32_t)) {
    const auto n = field(edit, caption);
    if (!n) return;
    exchange(compose(*n));
}

void frmMain::SetSN_Click() {
    const QString command = CommandSet::deviceNumber(ui->SN->text());
    // A typing slip is refused here, before the question, and leaves the link as it was.
    if (!sendable(command, QStringLiteral("the device number"), QStringLiteral("the field"),
                  command.size() - ui->SN->text().size())) {
        return;
    }
    if (!host().askYesNo(QStringLiteral("Are you sure you want to change Travenold Device Number?"),
                         QStringLiteral("Change Device Number"))) {
        return;
    }
    QString reply;
    if (!exchange(command, reply)) return;
    if (reply == QStringLiteral("OK")) {
        host().message(QStringLiteral(
            "New device number changed! Exit program and power cycle the controller."));
    } else {
        host().message(QStringLiteral("Error Setting device number!"));
    }
}

void frmMain::GetTemp_Click() {
    QString reply;
    if (!exchange(CommandSet::TMP, reply)) return;
    ui->Temperature->setText(reply);
}
