#include "frmSelect.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QListWidgetItem>
#include <QStyledItemDelegate>

#include "device/CommandLanguage.h"
#include "host/Host.h"
#include "link/Quote.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "ui_frmSelect.h"

namespace {

// An entry asks for its height only: the list then lays every entry out as wide as it shows
// them, and a long one is cut by the list's elide mode instead of widening the list's contents
// into a horizontal scroll.
class ListWideDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {0, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

// Qt tells assistive technology that the list has the focus after the list has taken it in: after
// its word on the entry the focus landed on, or with no word on the entry at all when that entry
// was current already. A screen reader then says the list ("List with 1 item") and never which
// entry Space would pick. The entry is told once the list's own word is out.
class CurrentEntryOnFocus final : public QObject {
  public:
    explicit CurrentEntryOnFocus(QListWidget* list) : QObject(list), list_(list) {
        list->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            QMetaObject::invokeMethod(
                this, [this] { tell(); }, Qt::QueuedConnection);
        return false;
    }

  private:
    void tell() {
        const QModelIndex current = list_->currentIndex();
        if (!QAccessible::isActive() || !list_->hasFocus() || !current.isValid()) return;
        QAccessibleEvent event(list_, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }

    QListWidget* list_;
};

}  // namespace

frmSelect::frmSelect(std::function<void()> openPanel, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmSelect>()), openPanel_(std::move(openPanel)) {
    ui->setupUi(this);
    // The end of an entry tells controllers apart: two of one model differ in the end of their
    // product text, and the index comes last. A long entry is cut in its middle.
    ui->DeviceList->setItemDelegate(new ListWideDelegate(ui->DeviceList));
    ui->DeviceList->setTextElideMode(Qt::ElideMiddle);
    new CurrentEntryOnFocus(ui->DeviceList);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(ui->cmdOK, &QPushButton::clicked, this, &frmSelect::cmdOK_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmSelect::cmdCancel_Click);
    ui->cmdOK->setFocus();
}

frmSelect::~frmSelect() = default;

void frmSelect::load() {
    DeviceHandle = 1;
    if (FindDevices()) return;
    hide();
    // A library that did not load is told as such: where it was looked for, and what to do.
    const QString notLoaded = TravenoldCom::loadError();
    host().error(notLoaded.isEmpty()
                     ? QStringLiteral("Error finding USB device. Aborting application.")
                     : notLoaded);
    host().endProgram(kExitFatal);
}

bool frmSelect::FindDevices() {
    QByteArray ProductBuffer(TRAVENOLDCOM_PRODUCT_BUFFER_SIZE, '\0');
    int j = 0;
    int32_t count = 0;
    LastResult = static_cast<int16_t>(TravenoldCom::GetNumDevices(&count));
    if (LastResult != 1) return false;
    // A count beyond the bound lists nothing: its indexes would not survive the read back in
    // cmdOK_Click, and listing them would hold the window back for as long as the count takes.
    if (count > device::kMaxControllers) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Cleared for each index, and an index whose call failed is left out: a buffer kept from
        // the index before would list that controller's name under this index, and picking it
        // would open another controller than the one named.
        ProductBuffer.fill('\0');
        LastResult =
            static_cast<int16_t>(TravenoldCom::GetProductString(i, ProductBuffer.data(), 0));
        if (LastResult == 0) continue;
        const QString text = ByteArrayToString(ProductBuffer);
        if (IsZRProduct(text)) {
            auto* entry =
                new QListWidgetItem(text + QStringLiteral(" , Index=") + QString::number(i));
            // The index travels with the entry: the product text may hold anything, "=" included.
            entry->setData(Qt::UserRole, i);
            // The list keeps its designed width, which cuts a long entry in its middle: the whole
            // entry shows when the mouse rests on it.
            entry->setToolTip(plainToolTip(entry->text()));
            ui->DeviceList->insertItem(j, entry);
            ++j;
        }
    }
    return j > 0;
}

void frmSelect::cmdOK_Click() {
    const QList<QListWidgetItem*> selected = ui->DeviceList->selectedItems();
    if (selected.isEmpty()) {
        host().warning(QStringLiteral("Please select a Travenold device first."));
        return;
    }
    // Every listed index fits 16 bits: FindDevices lists at most device::kMaxControllers.
    const auto index = static_cast<int16_t>(selected.first()->data(Qt::UserRole).toInt());
    // OK acts once: a second click already queued (a double-click, or clicks made while the
    // interface was busy) would reach the hidden window and open the controller again over the
    // loaded panel. Cancel too, which would end the program with the controller left open.
    ui->cmdOK->setEnabled(false);
    ui->cmdCancel->setEnabled(false);

    LastResult = static_cast<int16_t>(TravenoldCom::SetTimeouts(1000, 1000));
    LastResult = static_cast<int16_t>(TravenoldCom::Open(index, &DeviceHandle));
    if (LastResult == 0) {
        hide();
        host().error(QStringLiteral(
            "Error opening device. Application is aborting. Reset hardware and try again."));
        host().endProgram(kExitFatal);
        return;
    }
    hide();
    openPanel_();
}

void frmSelect::cmdCancel_Click() { host().endProgram(kExitNormal); }

void frmSelect::closeEvent(QCloseEvent* event) {
    // No controller is open yet, and no other window is left: the program ends.
    event->ignore();
    // Same exit code as Cancel; the ignored event leaves ending to the host.
    host().endProgram(kExitNormal);
}
