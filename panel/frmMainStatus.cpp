// Status polling and the demonstration cycle it drives.
#include "CommandSet.h"
#include "Host.h"
#include "Numbers.h"
#include "frmMain.h"
#include "modTravenoldDC.h"
#include "ui_frmMain.h"

namespace {

// Rewriting a text box with what it already shows still costs a repaint; the timer runs
// hundreds of times a second, so only changes are written.
void setIfChanged(QLineEdit* box, const QString& text) {
    if (box->text() != text) box->setText(text);
}

const QString kIdle = QStringLiteral("IDLE");

}  // namespace

void frmMain::Timer1_Tick() {
    // A modal box runs its own event loop, in which the timer keeps firing: no exchange may
    // start behind the user's back while it waits.
    if (!LinkOK || host().modalOpen()) return;
    QString reply;
    if (!exchange(CommandSet::CCR, reply)) return;
    const QString current = reply;
    showNumber(ui->curCur, reply);
    if (!exchange(CommandSet::PX, reply)) return;
    const QString position = reply;
    showNumber(ui->Pos, reply);
    if (!exchange(CommandSet::MST, reply)) return;
    Samples.record(SampleRing::nowUs(), current, position, reply);
    // A status word beyond the 32-bit range is no status at all: nothing shows as set.
    showStatus(Numbers::lenient(reply).value_or(0));
    if (DemoRunning && ui->Stat->text() == kIdle) demoStage();
}

void frmMain::showNumber(QLineEdit* box, const QString& reply) {
    // A value beyond the 32-bit range cannot be rewritten as a number; the reply shows as it came.
    const auto value = Numbers::lenient(reply);
    setIfChanged(box, value ? Numbers::toText(*value) : reply);
}

void frmMain::showStatus(int32_t word) {
    auto set = [word](int32_t bit) { return BitAnd24(word, bit) == bit; };
    static const std::pair<int32_t, QString> precedence[] = {{128, QStringLiteral("+LIM ERR")},
                                                             {64, QStringLiteral("-LIM ERR")},
                                                             {4, QStringLiteral("DECEL")},
                                                             {2, QStringLiteral("ACCEL")},
                                                             {1, QStringLiteral("CONSTANT")}};
    QString state = kIdle;
    for (const auto& [bit, text] : precedence) {
        if (set(bit)) {
            state = text;
            break;
        }
    }
    setIfChanged(ui->Stat, state);
    ui->PosLim->setLit(set(32));
    ui->Home->setLit(set(8));
    ui->NegLim->setLit(set(16));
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
    if (!exchange(CommandSet::moveTo(*target), reply)) return;
    // Three locations, so the cycle runs 1, 2, 3 and back to 1; a refused move is tried again.
    if (reply == QStringLiteral("OK")) DemoStep = DemoStep % 3 + 1;
}

void frmMain::DemoOn_Click() {
    if (ApplySpeedSettings() == Profile::Refused) return;
    DemoRunning = true;
}
