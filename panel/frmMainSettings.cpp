// Drive settings: microstep, motor power, currents, both polarities, device number, temperature.
#include <QLabel>

#include "OptionFocus.h"
#include "device/SettingTable.h"
#include "frmMain.h"
#include "host/Host.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/modTravenoldDC.h"
#include "ui_frmMain.h"

QList<frmMain::SettingControls> frmMain::settingControls() const {
    using device::named;
    // In the controller's own order of settings; the read-back asks in its order.
    return {
        {&named("microstep"),
         nullptr,
         nullptr,
         {},
         {{1, ui->FullMS}, {2, ui->HalfMS}, {4, ui->QuarterMS}, {8, ui->EighthMS}}},
        {&named("direction"), nullptr, nullptr, {}, {{1, ui->DirHigh}, {0, ui->DirLow}}},
        {&named("limitPolarity"),
         nullptr,
         nullptr,
         {},
         {{1, ui->limitpolhigh}, {0, ui->limitpollow}}},
        {&named("power"), nullptr, nullptr, {}, {{1, ui->DriverOn}, {0, ui->DriverOff}}},
        {&named("current"), ui->Current, ui->SetCurrent, QStringLiteral("Run current")},
        {&named("idleCurrent"), ui->IdleCurrent, ui->Command2, QStringLiteral("Idle current")},
        {&named("highSpeed"), ui->SetSpeed},
        {&named("lowSpeed"), ui->LSpeed},
        {&named("accel"), ui->Accel},
        {&named("id"), ui->ID},
        {&named("version"), ui->Version},
        // Its Set button asks first (SetSN_Click).
        {&named("deviceNumber"), ui->SN},
    };
}

void frmMain::connectSettings() {
    for (const SettingControls& c : settingControls()) {
        const device::Setting& setting = *c.setting;
        for (const auto& [value, option] : c.options) {
            if (setting.kind != device::Kind::Bit) {
                whenSelected(
                    option, [this, &setting, value] { exchange(CommandSet::set(setting, value)); });
                continue;
            }
            // Each polarity option knows the one it replaced, to put it back when nothing was
            // written.
            QRadioButton* other = nullptr;
            for (const auto& [v, o] : c.options) {
                if (v != value) other = o;
            }
            whenSelected(option, [this, &setting, value, other] {
                changePolarity(setting, value == 1, other);
            });
        }
        if (c.set) {
            auto* box = static_cast<QLineEdit*>(c.shows);
            connect(c.set, &QPushButton::clicked, this, [this, box, caption = c.caption, &setting] {
                sendField(box, caption, setting);
            });
        }
    }
    for (QWidget* frame : {ui->Frame3, ui->Frame1, ui->Frame2, ui->Frame12}) {
        tabEntersAtSelection(frame->findChildren<QRadioButton*>());
    }
    connect(ui->SetSN, &QPushButton::clicked, this, &frmMain::SetSN_Click);
    connect(ui->GetTemp, &QPushButton::clicked, this, &frmMain::GetTemp_Click);
    connectSettingsFiles();
}

void frmMain::showReadBack(const QList<SettingControls>& controls, const device::Setting& setting,
                           const QString& reply) {
    // Selecting an option runs its action, as a click would, when it was not selected already.
    // A reply that is not a number selects nothing.
    const auto n = Numbers::strict16(reply);
    for (const SettingControls& c : controls) {
        if (c.setting->query != setting.query) continue;
        if (auto* label = qobject_cast<QLabel*>(c.shows)) label->setText(reply);
        if (auto* box = qobject_cast<QLineEdit*>(c.shows)) box->setText(reply);
        if (!n) continue;
        for (const auto& [value, option] : c.options) {
            switch (c.setting->kind) {
                case device::Kind::Bit:
                    // A negative word has no bits the 24-bit operations can see: like a reply that
                    // is not a number, it selects nothing. Each pair of options follows its own
                    // bit, so the window shows the word as it is.
                    if (*n >= 0 && value == (BitAnd24(*n, c.setting->bit) == c.setting->bit)) {
                        option->setChecked(true);
                    }
                    break;
                case device::Kind::OnOff:
                    if (value == (*n == 1 ? 1 : 0)) option->setChecked(true);
                    break;
                default:
                    if (*n == value) option->setChecked(true);
            }
        }
    }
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

void frmMain::changePolarity(const device::Setting& bit, bool high, QRadioButton* previous) {
    QString reply;
    if (!exchange(CommandSet::query(bit), reply)) return;
    // A word the 24-bit operations cannot read would be written back wrong, and a guess would
    // overwrite the other polarity bit: nothing is written, and the window goes back to showing
    // what the controller has.
    const auto word = Numbers::word24(reply);
    if (!word) {
        host().warning(QStringLiteral("The controller answered ") + quoted(reply) +
                       QStringLiteral(" when asked for its polarity; the polarity was not "
                                      "changed."));
        restoreOption(previous);
        return;
    }
    // Only this option's bit changes; every other bit of the word is written back as it was.
    exchange(CommandSet::withBit(bit, *word, high));
}

void frmMain::sendField(const QLineEdit* edit, const QString& caption,
                        const device::Setting& setting) {
    const auto n = field(edit, caption);
    if (!n) return;
    ValueFrom from(*this, edit);
    exchange(CommandSet::set(setting, *n));
}

void frmMain::SetSN_Click() {
    const QString command = CommandSet::setText(device::named("deviceNumber"), ui->SN->text());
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
    ValueFrom from(*this, ui->SN);
    if (!exchange(command, reply)) return;
    if (reply == CommandSet::text(device::kOK)) {
        host().message(QStringLiteral(
            "New device number changed! Exit program and power cycle the controller."));
    } else {
        host().error(QStringLiteral("Error Setting device number!"));
    }
}

void frmMain::GetTemp_Click() {
    QString reply;
    if (!exchange(CommandSet::TMP, reply)) return;
    ui->Temperature->setText(reply);
}
