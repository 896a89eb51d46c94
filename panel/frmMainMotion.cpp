// Motion: jog, home, absolute and incremental moves, stops, the position counter and clear.
#include <QShortcut>

#include "frmMain.h"
#include "link/CommandSet.h"
#include "ui_frmMain.h"

void frmMain::connectMotion() {
    using namespace CommandSet;
    auto on = [this](QPushButton* button, auto action) {
        connect(button, &QPushButton::clicked, this, action);
    };
    on(ui->JOGP, [this] { SendMotionCommand(jog(true)); });
    on(ui->JOGN, [this] { SendMotionCommand(jog(false)); });
    on(ui->HOMEP, [this] { SendMotionCommand(home(true)); });
    on(ui->HOMEN, [this] { SendMotionCommand(home(false)); });
    on(ui->ABS, [this] { moveWithPosition(&moveTo); });
    on(ui->Datum, [this] { SendMotionCommand(moveTo(0)); });
    on(ui->IncPlus, [this] { moveWithPosition([](int32_t n) { return moveBy(true, n); }); });
    on(ui->IncMinus, [this] { moveWithPosition([](int32_t n) { return moveBy(false, n); }); });
    on(ui->StopIncPlus,
       [this] { moveWithPosition([](int32_t n) { return moveByToHome(true, n); }); });
    on(ui->StopIncMinus,
       [this] { moveWithPosition([](int32_t n) { return moveByToHome(false, n); }); });
    on(ui->RSTOP, [this] { exchange(STOP); });
    on(ui->ISTOP, [this] { exchange(ABORT); });
    on(ui->SetPos, [this] { SetPos_Click(); });
    on(ui->Clear, [this] { exchange(CLR); });
    // Escape stops the motor from anywhere in the window, as ISTOP does: the key a hand finds
    // without looking must stop at once, not after a ramp that a low Accel can make long. It is
    // the window's shortcut, not a cancel button's.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &frmMain::escapeStop);
}

void frmMain::escapeStop() {
    // A demonstration would send its next move at the first tick that finds the motor at rest.
    DemoRunning = false;
    presentDemo();
    exchange(CommandSet::ABORT);
}

frmMain::Profile frmMain::ApplySpeedSettings() {
    if (!LinkOK) return Profile::NotSent;
    // All three fields are read before the first command goes out, so a bad one never leaves
    // half a profile on the controller.
    const auto high = field(ui->SetSpeed, QStringLiteral("High Speed"));
    if (!high) return Profile::Refused;
    const auto low = field(ui->LSpeed, QStringLiteral("Low Speed"));
    if (!low) return Profile::Refused;
    const auto acc = field(ui->Accel, QStringLiteral("Accel"));
    if (!acc) return Profile::Refused;
    using device::named;
    const std::pair<const QLineEdit*, QString> profile[] = {
        {ui->SetSpeed, CommandSet::set(named("highSpeed"), *high)},
        {ui->LSpeed, CommandSet::set(named("lowSpeed"), *low)},
        {ui->Accel, CommandSet::set(named("accel"), *acc)},
    };
    for (const auto& [box, command] : profile) {
        ValueFrom from(*this, box);
        if (!exchange(command)) return Profile::NotSent;
    }
    return Profile::Sent;
}

void frmMain::SendMotionCommand(const QString& command, const QLineEdit* from) {
    // Whether the profile went out or not the command follows, unless a field refused the
    // action. Jog and home go out the same way.
    if (ApplySpeedSettings() == Profile::Refused) return;
    ValueFrom value(*this, from);
    exchange(command);
}

void frmMain::moveWithPosition(QString (*compose)(int32_t)) {
    // The target is read when the button is pressed, before the profile goes out.
    const auto n = field(ui->SetPosition, QStringLiteral("Position"));
    if (!n) return;
    SendMotionCommand(compose(*n), ui->SetPosition);
}

void frmMain::SetPos_Click() {
    const auto n = field(ui->SetPosition, QStringLiteral("Position"));
    if (!n) return;
    ValueFrom from(*this, ui->SetPosition);
    exchange(CommandSet::setPosition(*n));
}
