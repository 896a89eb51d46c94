#include "Startup.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include "panel/frmMain.h"

Startup::Startup(QString icon) : icon_(std::move(icon)), select_([this] { openPanel(); }) {}

Startup::~Startup() = default;

void Startup::start() {
    select_.load();
    centre(select_);
    select_.installEventFilter(this);
    select_.show();
}

frmMain& Startup::panel() {
    if (!panel_) panel_ = std::make_unique<frmMain>();
    return *panel_;
}

bool Startup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &select_ && event->type() == QEvent::Paint) {
        // The selection window is painted: building the panel now delays nothing the user sees.
        // A queued call, so this paint is on screen first.
        select_.removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (!icon_.isEmpty()) QApplication::setWindowIcon(QIcon(icon_));
            panel();
        });
    }
    return false;
}

void Startup::openPanel() {
    frmMain& window = panel();
    // The read-back runs before the panel becomes visible.
    window.load();
    centre(window);
    window.show();
}

void centre(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}
