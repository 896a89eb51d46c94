// Motion: jog, home, absolute and incremental moves, stops, the position counter and clear.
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
    if (!exchange(CommandSet::set(named("highSpeed"), *high)) ||
        !exchange(CommandSet::set(named("lowSpeed"), *low)) ||
        !exchange(CommandSet::set(named("accel"), *acc))) {
        return Profile::NotSent;
    }
    return Profile::Sent;
}

void frmMain::SendMotionCommand(const QString& command) {
    // Whether the profile went out or not the command follows, unless a field refused the
    // action. Jog and home go out the same way.
    if (ApplySpeedSettings() == Profile::Refused) return;
    exchange(command);
}

void frmMain::moveWithPosition(QString (*compose)(int32_t)) {
    // The target is read when the button is pressed, before the profile goes out.
    const auto n = field(ui->SetPosition, QStringLiteral("Position"));
    if (!n) return;
    SendMotionCommand(compose(*n));
}

void frmMain::SetPos_Click() {
    const auto n = field(ui->SetPosition, QStringLiteral("Position"));
    if (!n) return;
    exchange(CommandSet::setPosition(*n));
}
