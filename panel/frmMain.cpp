#include "frmMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>

#include "AccessibleEdit.h"
#include "device/SettingTable.h"
#include "host/Host.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/TravenoldComBinding.h"
#include "link/Unsendable.h"
#include "link/modTravenoldDC.h"
#include "plot/frmPlot.h"
#include "ui_frmMain.h"

namespace {

// A screen reader speaks a field's caption (the label it is the buddy of) in place of the field's
// own name: "Position" for the target position, "Accel" for the acceleration. The caption keeps
// the design's words on the screen and says to assistive technology what the field is called.
void nameCaptionsAfterTheirFields(QWidget* window) {
    for (QLabel* caption : window->findChildren<QLabel*>()) {
        const QWidget* field = caption->buddy();
        if (field && !field->accessibleName().isEmpty())
            caption->setAccessibleName(field->accessibleName());
    }
}

}  // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmMain>()) {
    installAccessibleEdits();
    ui->setupUi(this);
    nameCaptionsAfterTheirFields(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // As fast as the controller answers: each tick is due as soon as the last one is done.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(1);
    connect(&Timer1, &QTimer::timeout, this, &frmMain::Timer1_Tick);
    connect(ui->cmdExit, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
    connectMotion();
    connectSettings();
    connect(ui->DemoOn, &QPushButton::clicked, this, &frmMain::DemoOn_Click);
    connect(ui->demoOff, &QPushButton::clicked, this, &frmMain::demoOff_Click);
    connect(ui->Send, &QPushButton::clicked, this, &frmMain::Send_Click);
    connect(ui->SendText, &QLineEdit::returnPressed, this, &frmMain::Send_Click);
    connect(ui->Plot, &QPushButton::clicked, this, &frmMain::plotClicked);
    ui->Plot->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connectRefusals();
    ui->DemoState->say(demoText());
    auto* about = new QAction(QStringLiteral("About"), ui->Frame6);
    connect(about, &QAction::triggered, this, &frmMain::showAbout);
    ui->Frame6->addAction(about);
    ui->cmdExit->setFocus();
}

frmMain::~frmMain() = default;

void frmMain::load() {
    LinkOK = true;
    DemoStep = 1;
    readBack();
    Timer1.start();
}

void frmMain::readBack() {
    const QList<SettingControls> controls = settingControls();
    for (const std::string_view query : device::kReadBackOrder) {
        QString reply;
        if (!exchange(CommandSet::text(query), reply)) return;
        showReadBack(controls, *device::registerOf(query), reply);
    }
}

bool frmMain::poll(const QString& command, QString& reply) {
    return exchange(command, reply, Sender::Poll);
}

bool frmMain::exchange(const QString& command, QString& reply, Sender sender) {
    const int64_t sentUs = SampleRing::nowUs();
    const int16_t result = SendCommand(command, reply);
    // The polling's own queries are the status, not commands to mark or keep.
    if (sender != Sender::Poll && result != kNotSent) {
        const bool refused = PanelModel::isRefusal(command, reply);
        // What the user sent goes on the plot at the moment it went out.
        samples_.recordCommand(sentUs, command, reply, refused);
        if (sender != Sender::Console && result == kReplied) {
            noteValueSource(command);
            // A user who tries again and meets the same refusal hears it again.
            const bool metAgain = sender == Sender::Action && refused;
            if (model_.replied(command, reply) || metAgain) presentRefusals(metAgain);
        }
    }
    if (result == kNotSent) {
        failLink();
        return false;
    }
    if (result == kLostReply) {
        lostReply();
        return false;
    }
    return true;
}

bool frmMain::exchange(const QString& command) {
    QString discarded;
    return exchange(command, discarded);
}

void frmMain::lostReply() {
    // The cable or the power is gone, and nothing sensible can follow: the user is told, the
    // controller closed and the program ended at once.
    host().error(QStringLiteral("No Reply Error.  Check communication cable or power!"));
    TravenoldCom::Close(DeviceHandle);
    host().endProgram(kExitFatal);
}

void frmMain::failLink() {
    LinkOK = false;
    host().error(QStringLiteral("Communication Error!"));
}

std::optional<int32_t> frmMain::field(const QLineEdit* edit, const QString& caption) {
    const auto value = Numbers::strict32(edit->text());
    if (!value) {
        host().warning(caption + QStringLiteral(": ") + quoted(edit->text()) +
                       QStringLiteral(" is not a number from -2147483648 to 2147483647. "
                                      "Nothing was sent."));
    }
    return value;
}

bool frmMain::sendable(const QString& command, const QString& what, const QString& taker,
                       qsizetype prefix) {
    const QString why = unsendableReason(command, what, taker, prefix, Wording::Sentence);
    if (why.isEmpty()) return true;
    host().warning(why);
    return false;
}

void frmMain::cmdExit_Click() {
    if (stopBeforeClosing()) closeLinkAndEnd();
}

void frmMain::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (stopBeforeClosing()) closeLinkAndEnd();
}

bool frmMain::stopBeforeClosing() {
    // Closing leaves the controller running whatever it was told: a jog would go on until a limit
    // with nobody watching. The controller decelerates by itself once told, so STOP suffices.
    if (!model_.moving()) return true;
    // A second close while the question waits is the same close.
    if (closing_) return false;
    closing_ = true;
    // Esc, which stops the motor everywhere else in the panel, or the box's close box, stop it
    // here too: leaving the question unanswered must not leave the motor running.
    const bool stop =
        host().askYesNo(QStringLiteral("The motor is moving. Stop it before the panel closes?"),
                        Host::applicationTitle(), Host::IfDismissed::Yes);
    // A lost reply has ended the program by now; nothing more may reach the library.
    const bool close = !stop || exchange(CommandSet::STOP);
    closing_ = false;
    return close;
}

void frmMain::closeLinkAndEnd() {
    // Nothing may reach the library after Close.
    Timer1.stop();
    TravenoldCom::Close(DeviceHandle);
    host().endProgram(kExitNormal);
}

void frmMain::showAbout() {
    const QString library = TravenoldCom::loadedFrom();
    host().message(
        QStringLiteral("TravenoldZR ") + QStringLiteral(TRAVENOLDZR_VERSION) +
            QStringLiteral("\n\nLicence: all rights reserved; installing and running it is "
                           "allowed. The libraries it comes with are under their own licences, "
                           "given beside it (LICENSES on Windows, the package's copyright file "
                           "on Debian).\n\nController library: ") +
            (library.isEmpty() ? QStringLiteral("not loaded") : library),
        QStringLiteral("About TravenoldZR"));
}
