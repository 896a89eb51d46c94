#include "frmMain.h"

#include <QCloseEvent>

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

frmMain::frmMain(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmMain>()) {
    ui->setupUi(this);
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
    connect(ui->demoOff, &QPushButton::clicked, this, [this] { DemoRunning = false; });
    connect(ui->Send, &QPushButton::clicked, this, &frmMain::Send_Click);
    connect(ui->SendText, &QLineEdit::returnPressed, this, &frmMain::Send_Click);
    connect(ui->Plot, &QPushButton::clicked, this, &frmMain::plotClicked);
    ui->Plot->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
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

bool frmMain::exchange(const QString& command, QString& reply) {
    return exchange(command, reply, true);
}

bool frmMain::poll(const QString& command, QString& reply) {
    return exchange(command, reply, false);
}

bool frmMain::exchange(const QString& command, QString& reply, bool marked) {
    const int64_t sentUs = SampleRing::nowUs();
    const int16_t result = SendCommand(command, reply);
    // What the user sent goes on the plot at the moment it went out.
    if (marked && result != kNotSent) samples_.recordCommand(sentUs, command);
    if (marked && result == kReplied) model_.replied(command, reply);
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
    host().message(QStringLiteral("No Reply Error.  Check communication cable or power!"));
    TravenoldCom::Close(DeviceHandle);
    host().endProgram(kExitFatal);
}

void frmMain::failLink() {
    LinkOK = false;
    host().message(QStringLiteral("Communication Error!"));
}

std::optional<int32_t> frmMain::field(const QLineEdit* edit, const QString& caption) {
    const auto value = Numbers::strict32(edit->text());
    if (!value) {
        host().message(caption + QStringLiteral(": ") + quoted(edit->text()) +
                       QStringLiteral(" is not a number from -2147483648 to 2147483647. "
                                      "Nothing was sent."));
    }
    return value;
}

bool frmMain::sendable(const QString& command, const QString& what, const QString& taker,
                       qsizetype prefix) {
    const QString why = unsendableReason(command, what, taker, prefix, Wording::Sentence);
    if (why.isEmpty()) return true;
    host().message(why);
    return false;
}

void frmMain::cmdExit_Click() { closeLinkAndEnd(); }

void frmMain::closeEvent(QCloseEvent* event) {
    event->ignore();
    closeLinkAndEnd();
}

void frmMain::closeLinkAndEnd() {
    // Nothing may reach the library after Close.
    Timer1.stop();
    TravenoldCom::Close(DeviceHandle);
    host().endProgram(kExitNormal);
}
