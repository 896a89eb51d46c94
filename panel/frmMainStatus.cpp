// Status polling and the demonstration cycle it drives.
#include <QLineEdit>

#include "frmMain.h"
#include "host/Host.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/StatusWord.h"
#include "link/modTravenoldDC.h"
#include "ui_frmMain.h"

namespace {

const QString kIdle = QStringLiteral("IDLE");

}  // namespace

void frmMain::Timer1_Tick() {
    // A modal box runs its own event loop, in which the timer keeps firing: no exchange may
    // start behind the user's back while it waits.
    if (!LinkOK || host().modalOpen()) return;
    // Each reply is kept for the tick's sample.
    QString current, position, status;
    if (!poll(CommandSet::CCR, current)) return;
    showNumber(ui->curCur, current);
    if (!poll(CommandSet::PX, position)) return;
    showNumber(ui->Pos, position);
    if (!poll(CommandSet::MST, status)) return;
    samples_.record(SampleRing::nowUs(), current, position, status);
    // A status word beyond the 32-bit range cannot be read: the window keeps what it showed, and
    // the demo waits for a word it can read rather than move on a guess.
    const auto word = StatusWord::forDisplay(status);
    if (!word) return;
    showStatus(*word);
    if (DemoRunning && ui->Stat->text() == kIdle) demoStage();
}

void frmMain::showNumber(QLineEdit* box, const QString& reply) {
    // A value beyond the 32-bit range cannot be rewritten as a number; the reply shows as it came.
    const auto value = Numbers::lenient(reply);
    statusPaint_.setText(box, value ? Numbers::toText(*value) : reply);
}

void frmMain::showStatus(int32_t word) {
    using namespace StatusWord;
    statusPaint_.setText(ui->Stat, stateText(word));
    statusPaint_.setLit(ui->PosLim, has(word, kPlusLimit));
    statusPaint_.setLit(ui->Home, has(word, kHome));
    statusPaint_.setLit(ui->NegLim, has(word, kMinusLimit));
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
