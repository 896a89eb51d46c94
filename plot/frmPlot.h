#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "SampleRing.h"

namespace Ui {
class frmPlot;
}
class PlotView;
class QIODevice;

// The live plot: a window of its own over the panel's sample ring. It only reads the ring, which
// the polling tick fills whether or not the window is open, so opening, pausing or closing it
// never touches polling.
class frmPlot : public QWidget {
    Q_OBJECT

  public:
    explicit frmPlot(const SampleRing& samples, QWidget* parent = nullptr);
    ~frmPlot() override;

    PlotView* view() const;
    bool paused() const { return frozen_.has_value(); }
    // How often the view is redrawn at most: the screen's refresh rate.
    int refreshIntervalMs() const { return refreshTimer_.interval(); }
    // Write the ticks and commands the view shows (saveCsv) or all the ring holds (saveRingCsv)
    // as CSV, the frozen copy while paused, or the view as a PNG at its size (saveImage); each
    // tells the user and returns false when the file cannot be written, leaving any earlier file
    // as it was.
    bool saveCsv(const QString& path);
    bool saveRingCsv(const QString& path);
    bool saveImage(const QString& path);
    // The folder the save dialogs open in: the user's documents.
    static QString saveFolder();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void pauseToggled(bool paused);
    void saveClicked(const QString& caption, const QString& name, const QString& filter,
                     bool (frmPlot::*save)(const QString&));
    bool write(const QString& path, const std::function<bool(QIODevice&)>& what);
    void refresh();
    const SampleRing& shown() const { return frozen_ ? *frozen_ : live_; }

    std::unique_ptr<Ui::frmPlot> ui;
    const SampleRing& live_;
    std::optional<SampleRing> frozen_;
    QTimer refreshTimer_;
    uint64_t drawnTotal_ = UINT64_MAX;
};
