// What the controller refused: one line under the frames says it, and a field whose value was
// refused is marked, until a command of the same kind is accepted.
#include <QLineEdit>
#include <QPalette>

#include "device/CommandLanguage.h"
#include "device/SettingTable.h"
#include "frmMain.h"
#include "link/CommandSet.h"
#include "link/Quote.h"
#include "ui_frmMain.h"

namespace {

// A refused field's colour: the box's own look, tinted, so its text stays as legible as before.
constexpr QRgb kRefusedBase = qRgb(255, 222, 222);

QString refusedLine(const QList<PanelModel::Exchange>& refused) {
    if (refused.isEmpty()) return {};
    QString line = QStringLiteral("Refused: ") + PanelModel::describe(refused.first());
    if (refused.size() > 1) {
        QStringList others;
        for (qsizetype i = 1; i < refused.size(); ++i) {
            others << PanelModel::kindOf(refused[i].command);
        }
        line += QStringLiteral(" (also refused: ") + others.join(QStringLiteral(", ")) +
                QStringLiteral(")");
    }
    return line;
}

}  // namespace

void frmMain::connectRefusals() {
    // The boxes whose value a command carries: the settings' own, the move's target and the
    // demonstration's locations.
    for (QLineEdit* box : {ui->SetSpeed, ui->LSpeed, ui->Accel, ui->Current, ui->IdleCurrent,
                           ui->SN, ui->SetPosition, ui->DemoLoc1, ui->DemoLoc2, ui->DemoLoc3}) {
        refusableFields_.append({box, box->accessibleDescription()});
    }
}

void frmMain::noteValueSource(const QString& command) {
    const QString kind = PanelModel::kindOf(command);
    for (auto& [k, box] : valueSources_) {
        if (k == kind) {
            box = valueFrom_;
            return;
        }
    }
    valueSources_.append({kind, valueFrom_});
}

bool frmMain::marks(const PanelModel::Exchange& e, const QLineEdit* box) const {
    if (!e.refused) return false;
    const QString kind = PanelModel::kindOf(e.command);
    for (const auto& [k, from] : valueSources_) {
        if (k != kind || from != box) continue;
        // A setting refused is its value refused; a move may be refused for the limit, the
        // power or the motion, which says nothing of its target.
        return kind.endsWith(u'=') ||
               e.reply ==
                   QLatin1StringView(device::kBadValue.data(), qsizetype(device::kBadValue.size()));
    }
    return false;
}

void frmMain::presentRefusals(bool metAgain) {
    const QList<PanelModel::Exchange> refused = model_.refusals();
    const QString line = refusedLine(refused);
    if (metAgain && line == ui->Refusal->whole()) ui->Refusal->sayAgain();
    presenter_.show(ui->Refusal, line);
    for (const RefusableField& f : refusableFields_) {
        const PanelModel::Exchange* refusal = nullptr;
        for (const PanelModel::Exchange& e : refused) {
            if (marks(e, f.box)) {
                refusal = &e;
                break;
            }
        }
        const QString now =
            refusal ? QStringLiteral("Refused by the controller: ") + PanelModel::describe(*refusal)
                    : f.description;
        if (f.box->accessibleDescription() == now) continue;
        f.box->setAccessibleDescription(now);
        f.box->setToolTip(refusal ? plainToolTip(now) : QString());
        QPalette palette;
        if (refusal) palette.setColor(QPalette::Base, QColor(kRefusedBase));
        f.box->setPalette(palette);
    }
}
