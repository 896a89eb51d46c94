#include "frmPlot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <cmath>

#include "PlotView.h"
#include "SampleCsv.h"
#include "host/Host.h"
#include "ui_frmPlot.h"

frmPlot::frmPlot(const SampleRing& samples, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmPlot>()), live_(samples) {
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    ui->View->setSource(&live_);
    ui->View->setWindowSeconds(ui->Window->value());
    connect(ui->Window, &QSpinBox::valueChanged, ui->View, &PlotView::setWindowSeconds);
    connect(ui->Pause, &QPushButton::toggled, this, &frmPlot::pauseToggled);
    const QString csv = QStringLiteral("CSV files (*.csv);;All files (*)");
    connect(ui->SaveCsv, &QPushButton::clicked, this, [this, csv] {
        saveClicked(QStringLiteral("Save CSV of the view"), QStringLiteral("plot.csv"), csv,
                    &frmPlot::saveCsv);
    });
    connect(ui->SaveRing, &QPushButton::clicked, this, [this, csv] {
        saveClicked(QStringLiteral("Save CSV of the whole recording"),
                    QStringLiteral("plot-all.csv"), csv, &frmPlot::saveRingCsv);
    });
    connect(ui->SaveImage, &QPushButton::clicked, this, [this] {
        saveClicked(QStringLiteral("Save image"), QStringLiteral("plot.png"),
                    QStringLiteral("PNG images (*.png);;All files (*)"), &frmPlot::saveImage);
    });
    connect(ui->View, &PlotView::readoutChanged, ui->Readout, &QLabel::setText);
    connect(&refreshTimer_, &QTimer::timeout, this, &frmPlot::refresh);
    refreshTimer_.setTimerType(Qt::PreciseTimer);
}

frmPlot::~frmPlot() = default;

PlotView* frmPlot::view() const { return ui->View; }

bool frmPlot::event(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest) return QWidget::event(event);
    // The window's paint: the view's frame and its hand-over to the window system, whose cost
    // the view paces its frames by.
    QElapsedTimer took;
    took.start();
    const bool handled = QWidget::event(event);
    ui->View->framePainted(took.nsecsElapsed() / 1000);
    return handled;
}

void frmPlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No faster than the screen can show; 60 Hz when it does not say.
    const QScreen* s = screen();
    const double hz = s && s->refreshRate() >= 1 ? s->refreshRate() : 60.0;
    refreshTimer_.setInterval(std::max(1, static_cast<int>(std::ceil(1000.0 / hz))));
    refreshTimer_.start();
}

void frmPlot::hideEvent(QHideEvent* event) {
    // Hidden, it costs nothing: the ring fills on without it.
    refreshTimer_.stop();
    QWidget::hideEvent(event);
}

void frmPlot::refresh() {
    // Only new ticks are worth a frame; paused, the frozen copy never changes. The view itself
    // declines a frame that would look the same as the last.
    if (paused() || live_.total() == drawnTotal_) return;
    if (ui->View->refresh()) drawnTotal_ = live_.total();
}

void frmPlot::pauseToggled(bool pause) {
    if (pause) {
        frozen_.emplace(live_);
    } else {
        frozen_.reset();
        drawnTotal_ = UINT64_MAX;
    }
    ui->View->setSource(&shown());
    // Paused, the view stays where the user takes it through the frozen copy.
    ui->View->setBrowsing(pause);
    if (pause) ui->View->setFocus();
}

bool frmPlot::write(const QString& path, const std::function<bool(QIODevice&)>& what) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !what(file) || !file.commit()) {
        host().warning(QStringLiteral("Could not write \"%1\": %2. Nothing was saved.")
                           .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    return true;
}

bool frmPlot::saveCsv(const QString& path) {
    const PlotView* view = ui->View;
    return write(path, [&](QIODevice& out) {
        return writeCsv(shown(), out, view->viewStartUs(), view->shownUntilUs());
    });
}

bool frmPlot::saveRingCsv(const QString& path) {
    return write(path, [&](QIODevice& out) { return writeCsv(shown(), out); });
}

bool frmPlot::saveImage(const QString& path) {
    const QImage image = ui->View->image();
    return write(path, [&](QIODevice& out) { return image.save(&out, "PNG"); });
}

QString frmPlot::saveFolder() {
    // Where a user keeps what they make, on every platform; the home folder only when there is no
    // such folder (a bare account), as a dialog cannot open in a folder that does not exist.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void frmPlot::saveClicked(const QString& caption, const QString& name, const QString& filter,
                          bool (frmPlot::*save)(const QString&)) {
    const QString path =
        host().chooseFile(true, caption, filter, QDir(saveFolder()).filePath(name));
    if (!path.isEmpty()) (this->*save)(path);
}
