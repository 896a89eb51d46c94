// A soak of the real panel on the stand-in library: 10^6 exchanges of polling, offscreen, on an
// instant simulated controller whose axis jogs all the while, so every tick changes what the
// window shows. Reports resident memory (present and peak) after a warm-up and at the end, and
// the process's open file descriptors and threads, which must not grow.
// Usage: soak_bench [exchanges]   (default 1000000; the offscreen platform unless set otherwise)

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "panel/frmMain.h"

namespace fs = std::filesystem;

namespace {

TravenoldCom::Api real;
TravenoldCom::Api counted;
long exchanges = 0;
int32_t countedSendRecv(int32_t h, char* cmd, int32_t n, int32_t r, char* reply) {
    ++exchanges;
    return real.fnTravenoldComSendRecv(h, cmd, n, r, reply);
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM"), or a count ("Threads").
long status(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

long openFiles() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct Usage {
    long exchanges, rssKb, peakKb, fds, threads;
};
Usage sample() {
    return {exchanges, status("VmRSS"), status("VmHWM"), openFiles(), status("Threads")};
}

void print(const char* when, const Usage& s) {
    std::printf("%-16s %9ld exchanges  RSS %7ld kB  peak RSS %7ld kB  fds %3ld  threads %2ld\n",
                when, s.exchanges, s.rssKb, s.peakKb, s.fds, s.threads);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long warmUp = total / 20;

    // Our own set-up and state folder, and a private copy of the library that reads them.
    // A folder only we can have made (random name, mode 0700): the library is loaded from it.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "soak_bench: no temporary folder: %s\n",
                     qPrintable(temp.errorString()));
        return 1;
    }
    const fs::path dir = temp.path().toStdString();
    fs::create_directories(dir / "state");
    std::ofstream(dir / "setup.json") << R"({"devices": [{"virtualClockStepUs": 1000,
               "axis": {"home": null, "minusLimit": null, "plusLimit": null}}]})";
    setenv("TRAVENOLDCOM_SIM", (dir / "setup.json").c_str(), 1);
    setenv("TRAVENOLDCOM_STATE", (dir / "state").c_str(), 1);
    const fs::path copy = dir / "libTravenoldCom-soak.so";
    fs::copy_file(
        fs::path(QCoreApplication::applicationDirPath().toStdString()) / TRAVENOLDCOM_LIBRARY_NAME,
        copy);
    QString error;
    if (!TravenoldCom::load(copy.c_str(), real, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    counted = real;
    counted.fnTravenoldComSendRecv = &countedSendRecv;
    TravenoldCom::install(&counted);
    int32_t count = 0;
    if (real.fnTravenoldComGetNumDevices(&count) != 1 || count < 1 ||
        real.fnTravenoldComOpen(0, &DeviceHandle) != 1) {
        std::fprintf(stderr, "the simulated controller does not open\n");
        return 1;
    }
    char jog[64] = "J+";
    char reply[64] = {};
    real.fnTravenoldComSendRecv(DeviceHandle, jog, 64, 64, reply);

    frmMain panel;
    panel.load();
    panel.show();
    // The ticks the timer would run, back to back, each followed by the events it caused
    // (repaints among them), so a million exchanges take minutes rather than hours.
    panel.timer().stop();
    Usage warm{};
    while (exchanges < total) {
        panel.Timer1_Tick();
        QCoreApplication::processEvents();
        if (warm.exchanges == 0 && exchanges >= warmUp) {
            warm = sample();
            print("after warm-up", warm);
        }
    }
    const Usage end = sample();
    print("at the end", end);
    std::printf("growth after warm-up: RSS %+ld kB, peak RSS %+ld kB, fds %+ld, threads %+ld\n",
                end.rssKb - warm.rssKb, end.peakKb - warm.peakKb, end.fds - warm.fds,
                end.threads - warm.threads);
    const bool held =
        end.peakKb - warm.peakKb <= 1024 && end.fds <= warm.fds && end.threads <= warm.threads;
    std::printf("target (peak RSS growth <= 1 MB, no fd or thread growth): %s\n",
                held ? "met" : "MISSED");
    real.fnTravenoldComClose(DeviceHandle);
    return 0;
}
