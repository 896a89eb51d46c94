// What the live plot costs: the real panel on the stand-in library with the motor jogging,
// beside a bare 1 ms precise timer measured in the same run. The ring fills for a while with the
// plot closed, then the plot is measured open at a 1 s and at a 60 s window: poll rate, the
// process's share of a core, frames drawn, and how long opening the window held polling up.
// Usage: plot_bench [seconds per phase] [seconds of filling first]
// (the offscreen platform is used unless QT_QPA_PLATFORM says otherwise)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Cpu.h"
#include "PlotView.h"
#include "TravenoldComBinding.h"
#include "frmMain.h"
#include "frmPlot.h"
#include "modTravenoldDC.h"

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

// CPU time of one frame, drawn synchronously, averaged over many; the ring does not change
// meanwhile, so this is the drawing alone (the decimation's columns come from its cache).
double frameMs(QWidget* view, int frames = 200) {
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < frames; ++i) view->repaint();
    return (cpuSeconds() - cpu0) * 1e3 / frames;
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
    const Run one = measure(panel.timer(), seconds, &frames);
    span->setValue(60);
    const Run sixty = measure(panel.timer(), seconds, &frames);
    panel.timer().stop();
    span->setValue(1);
    const double frame1 = frameMs(plot->view());
    span->setValue(60);
    const double frame60 = frameMs(plot->view());
    SendCommand(QStringLiteral("ABORT"), reply);
    temp.remove();

    auto row = [&](const char* name, const Run& r) {
        std::printf("%-34s %7.1f ticks/s  %.3f x bare  CPU %5.1f %%  %5.1f frames/s\n", name,
                    r.ticksPerSecond, r.ticksPerSecond / bareRun.ticksPerSecond, 100 * r.cpuShare,
                    r.framesPerSecond);
    };
    std::printf("%-34s %7.1f ticks/s               CPU %5.1f %%\n", "bare 1 ms precise timer",
                bareRun.ticksPerSecond, 100 * bareRun.cpuShare);
    row("panel jogging, plot closed", closed);
    row("panel jogging, plot open at 1 s", one);
    row("panel jogging, plot open at 60 s", sixty);
    std::printf(
        "ring: %zu ticks held; opening the plot held polling up for %.1f ms; redraw "
        "interval %d ms\n",
        panel.samples().size(), static_cast<double>(longestGap) * 1e-3, plot->refreshIntervalMs());
    std::printf("one frame drawn: %.2f ms of CPU at 1 s, %.2f ms at 60 s (%dx%d pixels)\n", frame1,
                frame60, plot->view()->width(), plot->view()->height());
    const double ratio = sixty.ticksPerSecond / bareRun.ticksPerSecond;
    std::printf("targets at 60 s: >= 0.97 x bare: %s (%.3f); CPU <= 15 %%: %s (%.1f %%)\n",
                ratio >= 0.97 ? "met" : "MISSED", ratio, sixty.cpuShare <= 0.15 ? "met" : "MISSED",
                100 * sixty.cpuShare);
    return 0;
}
