// The manual console: any typed text to the controller, its reply shown as it came.
#include "frmMain.h"
#include "ui_frmMain.h"

void frmMain::Send_Click() {
    const QString command = ui->SendText->text();
    // An empty frame is no command: the controller would not answer and the program would end.
    if (command.isEmpty()) return;
    if (!sendable(command, QStringLiteral("the command"), QStringLiteral("the controller"))) return;
    QString reply;
    if (!exchange(command, reply, Sender::Console)) return;
    ui->ReplyText->setText(reply);
}
