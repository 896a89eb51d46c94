// Status polling and the demonstration cycle it drives.
#include <QLineEdit>

#include "frmMain.h"
#include "host/Host.h"
#include "link/CommandSet.h"
#include "link/Quote.h"
#include "link/StatusWord.h"
#include "ui_frmMain.h"

void frmMain::Timer1_Tick() {
    // A modal box runs its own event loop, in which the timer keeps firing: no exchange may
    // start behind the user's back while it waits.
    if (!LinkOK || host().modalOpen()) return;
    // Each reply is kept for the tick's sample.
    QString current, position, status;
    if (!poll(CommandSet::CCR, current)) return;
    model_.currentRead(current);
    presenter_.show(ui->curCur, model_.status().current);
    if (!poll(CommandSet::PX, position)) return;
    model_.positionRead(position);
    presenter_.show(ui->Pos, model_.status().position);
    if (!poll(CommandSet::MST, status)) return;
    samples_.record(SampleRing::nowUs(), current, position, status);
    // A status word beyond the 32-bit range cannot be read: the window keeps what it showed, and
    // the demo waits for a word it can read rather than move on a guess.
    if (!model_.statusRead(status)) return;
    presentStatus();
    if (DemoRunning) {
        if (model_.idle()) demoStage();
        // Off, the line says so from the click on: nothing of a tick changes it.
        presentDemo();
    }
}

void frmMain::presentStatus() {
    const PanelModel::Status& s = model_.status();
    presenter_.show(ui->Stat, s.state);
    presenter_.show(ui->PosLim, s.plusLimit);
    presenter_.show(ui->Home, s.home);
    presenter_.show(ui->NegLim, s.minusLimit);
}

void frmMain::demoStage() {
    QLineEdit* const locations[] = {ui->DemoLoc1, ui->DemoLoc2, ui->DemoLoc3};
    const int index = DemoStep - 1;
    const auto target = field(locations[index], QStringLiteral("Loc %1").arg(index + 1));
    if (!target) {
        // Asking again at every idle tick would bury the user in boxes: the demo stops instead.
        DemoRunning = false;
        return;
    }
    QString reply;
    const QString command = CommandSet::moveTo(*target);
    ValueFrom from(*this, locations[index]);
    if (!exchange(command, reply, Sender::Demo)) return;
    model_.demoReplied(DemoStep, command, reply);
    // Three locations, so the cycle runs 1, 2, 3 and back to 1; a refused move is tried again.
    if (reply == CommandSet::text(device::kOK)) DemoStep = DemoStep % 3 + 1;
}

void frmMain::DemoOn_Click() {
    if (ApplySpeedSettings() == Profile::Refused) return;
    DemoRunning = true;
    // What the last run met is not what this one will.
    model_.demoStarted();
    presentDemo();
}

void frmMain::demoOff_Click() {
    DemoRunning = false;
    presentDemo();
}

QString frmMain::demoText() const {
    // Short enough for the line: what the reply means is on the refusal line above it.
    if (!DemoRunning) return QStringLiteral("Demo off");
    const QString loc = QStringLiteral("Loc ") + QString::number(DemoStep);
    // A limit error holds the motor: no step goes out until it is cleared.
    if (const auto& s = model_.status();
        s.word && StatusWord::hasAny(*s.word, StatusWord::kLimitErrors)) {
        return QStringLiteral("Demo on, ") + loc + QStringLiteral(" waiting: ") + s.state +
               QStringLiteral(" holds the motor (C clears it)");
    }
    const PanelModel::DemoMoves& d = model_.demoMoves();
    if (d.refusedInARow > 0) {
        return QStringLiteral("Demo on, ") + loc + QStringLiteral(" waiting: ") +
               printable(d.last.command) + QStringLiteral(" answered ") + printable(d.last.reply) +
               QStringLiteral(", refused ") +
               (d.refusedInARow == 1 ? QStringLiteral("once")
                                     : QString::number(d.refusedInARow) + QStringLiteral(" times"));
    }
    if (!d.last.command.isEmpty() && !model_.idle()) {
        return QStringLiteral("Demo on, Loc ") + QString::number(d.step) +
               QStringLiteral(": moving (") + d.last.command + QStringLiteral("); next ") + loc;
    }
    return QStringLiteral("Demo on, next ") + loc;
}

void frmMain::presentDemo() { presenter_.show(ui->DemoState, demoText()); }
