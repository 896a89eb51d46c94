// How fast the panel polls: the real frmMain on the stand-in library, first with instant
// replies, then with 1 ms of latency per exchange, beside a bare 1 ms precise timer measured in
// the same run, with the process's share of a core while the values shown do not change.
// Usage: poll_bench [seconds per phase]   (the offscreen platform is used unless set otherwise)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TravenoldComBinding.h"
#include "frmMain.h"
#include "modTravenoldDC.h"

namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs the event loop for `seconds`; returns how many times `timer` fired and the CPU share.
struct Run {
    double ticksPerSecond;
    double cpuShare;
};
Run measure(QTimer& timer, double seconds) {
    long ticks = 0;
    auto c = QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // Let the first ticks settle before counting.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ticks = 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    QObject::disconnect(c);
    return {static_cast<double>(ticks) / elapsed, (cpuSeconds() - cpu0) / elapsed};
}

// The loaded library's exchange, timed.
TravenoldCom::Api real;
TravenoldCom::Api timed;
long exchanges = 0;
double exchangeSeconds = 0;
int32_t timedSendRecv(int32_t h, char* cmd, int32_t n, int32_t r, char* reply) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t result = real.fnTravenoldComSendRecv(h, cmd, n, r, reply);
    exchangeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++exchanges;
    return result;
}

// A fresh copy of the library with its own set-up (the library reads its set-up once).
bool loadLibrary(const fs::path& dir, const char* name, const std::string& setup) {
    const fs::path json = dir / (std::string(name) + ".json");
    std::ofstream(json) << setup;
    setenv("TRAVENOLDCOM_SIM", json.c_str(), 1);
    const fs::path copy = dir / (std::string("libTravenoldCom-") + name + ".so");
    fs::copy_file(
        fs::path(QCoreApplication::applicationDirPath().toStdString()) / TRAVENOLDCOM_LIBRARY_NAME,
        copy, fs::copy_options::overwrite_existing);
    QString error;
    if (!TravenoldCom::load(copy.c_str(), real, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    timed = real;
    timed.fnTravenoldComSendRecv = &timedSendRecv;
    TravenoldCom::install(&timed);
    int32_t count = 0;
    return real.fnTravenoldComGetNumDevices(&count) == 1 && count > 0 &&
           real.fnTravenoldComOpen(0, &DeviceHandle) == 1;
}

struct PanelRun {
    Run run;
    double meanExchange;
};
PanelRun measurePanel(double seconds) {
    frmMain panel;
    panel.load();
    panel.show();
    exchanges = 0;
    exchangeSeconds = 0;
    const Run r = measure(panel.timer(), seconds);
    panel.timer().stop();
    return {r, exchanges ? exchangeSeconds / static_cast<double>(exchanges) : 0};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const fs::path dir = fs::temp_directory_path() / ("poll-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    QTimer bare;
    bare.setTimerType(Qt::PreciseTimer);
    bare.setInterval(1);
    bare.start();
    const Run bareRun = measure(bare, seconds);
    bare.stop();

    if (!loadLibrary(dir, "instant", R"({"devices": [{}]})")) return 1;
    const PanelRun instant = measurePanel(seconds);
    if (!loadLibrary(dir, "latency", R"({"latencyUs": 1000, "devices": [{}]})")) return 1;
    const PanelRun slow = measurePanel(seconds);
    fs::remove_all(dir);

    const double instantRatio = instant.run.ticksPerSecond / bareRun.ticksPerSecond;
    const double bound = 1.0 / (3.0 * slow.meanExchange);
    const double slowRatio = slow.run.ticksPerSecond / bound;
    std::printf("bare 1 ms precise timer   %7.1f ticks/s                         CPU %5.1f %%\n",
                bareRun.ticksPerSecond, 100 * bareRun.cpuShare);
    std::printf(
        "panel, instant replies    %7.1f ticks/s  %.3f x bare            CPU %5.1f %%  "
        "(exchange %.1f us)\n",
        instant.run.ticksPerSecond, instantRatio, 100 * instant.run.cpuShare,
        instant.meanExchange * 1e6);
    std::printf("panel, 1 ms latency       %7.1f ticks/s  %.3f x 1/(3 x %.3f ms)  CPU %5.1f %%\n",
                slow.run.ticksPerSecond, slowRatio, slow.meanExchange * 1e3,
                100 * slow.run.cpuShare);
    std::printf(
        "targets: instant >= 0.97 x bare: %s; latency >= 0.95 x bound: %s; "
        "CPU <= 10 %%: %s\n",
        instantRatio >= 0.97 ? "met" : "MISSED", slowRatio >= 0.95 ? "met" : "MISSED",
        instant.run.cpuShare <= 0.10 && slow.run.cpuShare <= 0.10 ? "met" : "MISSED");
    return 0;
}
