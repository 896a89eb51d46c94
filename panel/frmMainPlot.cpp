// The live plot window, opened from the panel.
#include <QShortcut>

#include "frmMain.h"
#include "plot/frmPlot.h"

void frmMain::plotClicked() {
    // One window, made on first use and kept: closing it only hides it, and the ring it shows
    // belongs to the panel, so reopening shows the last minute at once.
    if (!plotWindow_) {
        plotWindow_ = std::make_unique<frmPlot>(samples_);
        // Esc stops the motor from the plot as from the panel.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), plotWindow_.get());
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &frmMain::escapeStop);
    }
    plotWindow_->show();
    plotWindow_->raise();
    plotWindow_->activateWindow();
}
