// What the live plot costs: the real panel on the stand-in library with the motor jogging,
// beside a bare 1 ms precise timer measured in the same run. The ring fills for a while with the
// plot closed, then the plot is measured open at 1 s, 10 s and 60 s windows and at 1 s with the
// window 1920 x 1080: poll rate, the process's share of a core, frames drawn, and how long
// opening the window held polling up; then what one frame costs, and one drawn whole.
// Usage: plot_bench [seconds per phase] [seconds of filling first]
// (the offscreen platform is used unless QT_QPA_PLATFORM says otherwise)
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Cpu.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "panel/frmMain.h"
#include "plot/PlotView.h"
#include "plot/frmPlot.h"

namespace fs = std::filesystem;

namespace {

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the frames a widget paints.
class FrameCounter : public QObject {
  public:
    long frames = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++frames;
        return false;
    }
};

// This thread's CPU time in seconds: a frame's cost without the polling around it.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of one live frame, averaged over many: a frame's worth of ticks (16, as at 60 Hz and
// 1 kHz), then a frame as the window's timer asks for one, a screen refresh (17 ms) after the
// last, painted and handed to the window system at once. Only the frame is timed, per frame
// drawn.
double frameMs(frmMain& panel, PlotView* view, int frames = 120) {
    double spent = 0;
    const int drawn0 = view->drawCount().frames;
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < 16; ++k) panel.Timer1_Tick();
        QThread::msleep(17);
        const double cpu0 = threadCpuSeconds();
        if (view->refresh())
            QCoreApplication::sendPostedEvents(view->window(), QEvent::UpdateRequest);
        spent += threadCpuSeconds() - cpu0;
    }
    return spent * 1e3 / std::max(1, view->drawCount().frames - drawn0);
}

// CPU time of a frame drawn whole, as after a change of the vertical range (a palette change
// here: it makes the view draw every column and label again, on the columns it has).
double fullFrameMs(PlotView* view, int frames = 40) {
    const QPalette normal = view->palette();
    QPalette other = normal;
    other.setColor(QPalette::Base, QColor(254, 254, 254));
    const double cpu0 = threadCpuSeconds();
    for (int i = 0; i < frames; ++i) {
        view->setPalette(i % 2 ? normal : other);
        view->repaint();
    }
    const double ms = (threadCpuSeconds() - cpu0) * 1e3 / frames;
    view->setPalette(normal);
    return ms;
}

struct Run {
    double ticksPerSecond;
    double cpuShare;
    double framesPerSecond;
};
Run measure(QTimer& timer, double seconds, const FrameCounter* frames = nullptr) {
    long ticks = 0;
    auto c = QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    runFor(0.3);  // let the first ticks and frames settle before counting
    ticks = 0;
    const long frames0 = frames ? frames->frames : 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds);
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    QObject::disconnect(c);
    return {static_cast<double>(ticks) / elapsed, (cpuSeconds() - cpu0) / elapsed,
            frames ? static_cast<double>(frames->frames - frames0) / elapsed : 0};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double fill = argc > 2 ? std::atof(argv[2]) : 60.0;

    // A controller with no limit inputs, so a jog runs as long as the bench does.
    // A folder only we can have made (random name, mode 0700) for the set-up and state files.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "plot_bench: no temporary folder: %s\n",
                     qPrintable(temp.errorString()));
        return 1;
    }
    const fs::path dir = temp.path().toStdString();
    const fs::path json = dir / "setup.json";
    std::ofstream(json) << R"({"devices": [{"axis": {"position": 0, "home": -1500,
        "minusLimit": null, "plusLimit": null}}]})";
    setenv("TRAVENOLDCOM_SIM", json.c_str(), 1);
    // A controller at power-up, not one an earlier run left jogging.
    setenv("TRAVENOLDCOM_STATE", (dir / "state").c_str(), 1);
    const std::string library =
        QCoreApplication::applicationDirPath().toStdString() + "/" + TRAVENOLDCOM_LIBRARY_NAME;
    TravenoldCom::useLibrary(library.c_str());
    int32_t count = 0;
    if (TravenoldCom::GetNumDevices(&count) != 1 || count < 1 ||
        TravenoldCom::Open(0, &DeviceHandle) != 1) {
        std::fprintf(stderr, "plot_bench: the stand-in library has no controller to open\n");
        return 1;
    }

    QTimer bare;
    bare.setTimerType(Qt::PreciseTimer);
    bare.setInterval(1);
    bare.start();
    const Run bareRun = measure(bare, seconds);
    bare.stop();

    frmMain panel;
    panel.load();
    panel.show();
    QString reply;
    SendCommand(QStringLiteral("J+"), reply);
    std::printf("filling the ring for %.0f s with the plot closed...\n", fill);
    std::fflush(stdout);
    const Run closed = measure(panel.timer(), fill);

    // Opening: how long the tick after the click waited.
    int64_t lastTick = SampleRing::nowUs();
    int64_t longestGap = 0;
    auto gaps = QObject::connect(&panel.timer(), &QTimer::timeout, [&] {
        const int64_t now = SampleRing::nowUs();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    panel.findChild<QPushButton*>("Plot")->click();
    frmPlot* plot = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<frmPlot*>(w)) plot = p;
    }
    if (!plot) {
        std::fprintf(stderr, "plot_bench: the Plot button opened no window\n");
        return 1;
    }
    FrameCounter frames;
    plot->view()->installEventFilter(&frames);
    auto* span = plot->findChild<QSpinBox*>("Window");
    span->setValue(1);
    runFor(0.5);
    QObject::disconnect(gaps);
    struct Phase {
        const char* name;
        int seconds;
        bool large;
        // Measured:
        Run run;
        double frame, full;
        QSize size;
        int wholeRedraws;
    };
    Phase phases[] = {{"plot open at 1 s", 1, false, {}, 0, 0, {}, 0},
                      {"plot open at 10 s", 10, false, {}, 0, 0, {}, 0},
                      {"plot open at 60 s", 60, false, {}, 0, 0, {}, 0},
                      {"plot open at 1 s, 1920 x 1080", 1, true, {}, 0, 0, {}, 0}};
    const QSize normal = plot->size();
    for (Phase& ph : phases) {
        // The size of a maximised window on a 1920 x 1080 screen, set outright: with no window
        // manager (Xvfb, offscreen) there is nothing to maximise it.
        if (ph.large) plot->setGeometry(0, 0, 1920, 1080);
        span->setValue(ph.seconds);
        runFor(0.5);
        const int whole0 = plot->view()->drawCount().fullRedraws;
        ph.run = measure(panel.timer(), seconds, &frames);
        ph.size = plot->view()->size();
        ph.wholeRedraws = plot->view()->drawCount().fullRedraws - whole0;
    }
    // Frame costs, polling stopped so only the frames are on the clock.
    panel.timer().stop();
    for (Phase& ph : phases) {
        if (ph.large) {
            plot->setGeometry(0, 0, 1920, 1080);
        } else {
            plot->showNormal();
            plot->resize(normal);
        }
        span->setValue(ph.seconds);
        plot->view()->repaint();
        ph.frame = frameMs(panel, plot->view());
        ph.full = fullFrameMs(plot->view());
    }
    SendCommand(QStringLiteral("ABORT"), reply);
    temp.remove();

    auto row = [&](const char* name, const Run& r) {
        std::printf("%-44s %7.1f ticks/s  %.3f x bare  CPU %5.1f %%  %5.1f frames/s\n", name,
                    r.ticksPerSecond, r.ticksPerSecond / bareRun.ticksPerSecond, 100 * r.cpuShare,
                    r.framesPerSecond);
    };
    std::printf("%-44s %7.1f ticks/s               CPU %5.1f %%\n", "bare 1 ms precise timer",
                bareRun.ticksPerSecond, 100 * bareRun.cpuShare);
    row("panel jogging, plot closed", closed);
    for (const Phase& ph : phases) row((std::string("panel jogging, ") + ph.name).c_str(), ph.run);
    std::printf(
        "ring: %zu ticks held; opening the plot held polling up for %.1f ms; redraw "
        "interval %d ms\n",
        panel.samples().size(), static_cast<double>(longestGap) * 1e-3, plot->refreshIntervalMs());
    double cheapest = 1e9, dearest = 0;
    for (const Phase& ph : phases) {
        std::printf(
            "%-30s one frame after 16 ticks %.3f ms of CPU; drawn whole %.2f ms (%dx%d); %d "
            "whole redraws while jogging\n",
            ph.name, ph.frame, ph.full, ph.size.width(), ph.size.height(), ph.wholeRedraws);
        if (!ph.large) {
            cheapest = std::min(cheapest, ph.frame);
            dearest = std::max(dearest, ph.frame);
        }
    }
    bool met = dearest <= 2 * cheapest;
    for (const Phase& ph : phases) {
        const double ratio = ph.run.ticksPerSecond / bareRun.ticksPerSecond;
        const bool ok = ratio >= 0.97 && ph.run.cpuShare <= 0.10;
        met = met && ok;
        std::printf("targets, %-30s >= 0.97 x bare and CPU <= 10 %%: %s (%.3f, %.1f %%)\n", ph.name,
                    ok ? "met" : "MISSED", ratio, 100 * ph.run.cpuShare);
    }
    std::printf("target, a frame's cost within 2 x across the windows: %s (%.3f..%.3f ms)\n",
                dearest <= 2 * cheapest ? "met" : "MISSED", cheapest, dearest);
    std::printf("all targets %s\n", met ? "met" : "NOT met");
    return 0;
}
