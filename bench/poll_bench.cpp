// How fast and how cheaply the panel polls, and how fast it opens and reacts: the real windows on
// the stand-in library, beside a bare 1 ms precise timer measured in the same run. Prints one "name
// value" line per figure; bench/run turns them into the table. (Memory is measured on the program
// itself: bench/program_memory.)
//
// Usage: poll_bench [--seconds S] [--presses N] [--xserver PID]
//   --seconds  length of each ticks/CPU phase (default 4)
//   --presses  button presses per reaction phase (default 200; 0 skips)
//   --xserver  process id of the X server, whose CPU share is measured beside ours
// The offscreen platform is used unless QT_QPA_PLATFORM says otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cpu.h"
#include "app/Startup.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "panel/frmMain.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Another process's CPU time from /proc, or 0 when there is none to read.
double processCpuSeconds(long pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lets the event loop run for `ms`, asleep whenever it has nothing to do.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

long xserver = 0;

// Ticks, wall time and CPU time (ours and the X server's) over some stretch of the event loop;
// stretches of the same kind add up.
struct Run {
    double ticks = 0;
    double seconds = 0;
    double cpu = 0;
    double xserverCpu = 0;
    Run& operator+=(const Run& r) {
        ticks += r.ticks;
        seconds += r.seconds;
        cpu += r.cpu;
        xserverCpu += r.xserverCpu;
        return *this;
    }
    double ticksPerSecond() const { return ticks / seconds; }
    double cpuShare() const { return cpu / seconds; }
    double xserverShare() const { return xserverCpu / seconds; }
};
// Runs the event loop for `seconds` with `timer` started, after a short settling.
// `counter`, when given, counts from zero over the same stretch.
Run measure(QTimer& timer, double seconds, long* counter = nullptr) {
    long ticks = 0;
    auto c = QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    spin(100);
    ticks = 0;
    if (counter) *counter = 0;
    const double cpu0 = cpuSeconds();
    const double x0 = processCpuSeconds(xserver);
    QElapsedTimer wall;
    wall.start();
    spin(static_cast<int>(seconds * 1000));
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    const Run r{static_cast<double>(ticks), elapsed, cpuSeconds() - cpu0,
                processCpuSeconds(xserver) - x0};
    timer.stop();
    QObject::disconnect(c);
    return r;
}

// The loaded library's exchange, timed; the start of the first exchange of a watched command
// is noted.
TravenoldCom::Api real;
TravenoldCom::Api timed;
long exchanges = 0;
double exchangeSeconds = 0;
// Set by the thread that presses, cleared by the exchange that answers it.
std::atomic<const char*> watchedCommand{nullptr};
Clock::time_point watchedAt;
int32_t timedSendRecv(int32_t h, char* cmd, int32_t n, int32_t r, char* reply) {
    const auto t0 = Clock::now();
    // The command arrives zero-padded in a fixed buffer.
    const char* watched = watchedCommand.load(std::memory_order_acquire);
    if (watched && std::strncmp(cmd, watched, static_cast<size_t>(n)) == 0) {
        watchedAt = t0;
        watchedCommand.store(nullptr, std::memory_order_release);
    }
    const int32_t result = real.fnTravenoldComSendRecv(h, cmd, n, r, reply);
    exchangeSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++exchanges;
    return result;
}

fs::path workDir;

// A fresh copy of the library with its own set-up (the library reads its set-up once).
// `open` opens the first controller, as the selection window would.
bool loadLibrary(const char* name, const std::string& setup, bool open = true) {
    const fs::path json = workDir / (std::string(name) + ".json");
    std::ofstream(json) << setup;
    setenv("TRAVENOLDCOM_SIM", json.c_str(), 1);
    // Controllers of this copy's own: a controller stays locked by the copy that opened it, and
    // each copy starts from power-up.
    setenv("TRAVENOLDCOM_STATE", (workDir / (std::string(name) + "-state")).c_str(), 1);
    const fs::path copy = workDir / (std::string("libTravenoldCom-") + name + ".so");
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
    if (!open) return true;
    int32_t count = 0;
    return real.fnTravenoldComGetNumDevices(&count) == 1 && count > 0 &&
           real.fnTravenoldComOpen(0, &DeviceHandle) == 1;
}

// No home or limit input in the way, so a jog runs as long as it is let.
const char* kFreeAxis =
    R"("axis": {"position": 0, "home": null, "minusLimit": null, "plusLimit": null})";
std::string setupWith(int latencyUs) {
    // The third has its motor power off: every move it is sent is refused.
    return "{\"latencyUs\": " + std::to_string(latencyUs) + ", \"devices\": [{" + kFreeAxis +
           "}, {" + kFreeAxis + "}, {\"settings\": {\"EO\": 0}, " + kFreeAxis + "}]}";
}

void print(const char* name, double value) { std::printf("%s %.3f\n", name, value); }

// A real click: press and release posted to the application, as the window system's input
// would arrive. Returns when the release was posted.
Clock::time_point click(QWidget* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
    return Clock::now();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// From a click on "C" (clear the limit errors) to its "CLR" reaching the library, while polling
// runs flat out; then the tick period and the mean exchange while it ran. The presses come from
// another thread at random moments, as input from the window system does: one that lands during
// a tick waits for it to end.
void measureReaction(frmMain& panel, const char* name, int presses) {
    auto* button = panel.findChild<QPushButton*>(QStringLiteral("Clear"));
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    std::vector<double> ms;
    long ticks = 0;
    auto c = QObject::connect(&panel.timer(), &QTimer::timeout, [&] { ++ticks; });
    spin(200);
    ticks = 0;
    exchanges = 0;
    exchangeSeconds = 0;
    // Made here, in the thread that owns their target; the other thread only posts them.
    std::vector<QMouseEvent*> events;
    for (int i = 0; i < presses; ++i) {
        events.push_back(new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                         Qt::LeftButton, {}));
        events.push_back(new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                         Qt::NoButton, {}));
    }
    std::atomic<bool> done{false};
    std::thread presser([&] {
        std::mt19937 random(8);
        std::uniform_int_distribution<int> pauseUs(4000, 12000);
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
            watchedCommand.store("CLR", std::memory_order_release);
            const auto pressed = Clock::now();
            QCoreApplication::postEvent(button, events[2 * static_cast<size_t>(i)]);
            QCoreApplication::postEvent(button, events[2 * static_cast<size_t>(i) + 1]);
            const auto limit = pressed + std::chrono::milliseconds(500);
            while (watchedCommand.load(std::memory_order_acquire) && Clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (watchedCommand.exchange(nullptr)) {
                std::fprintf(stderr, "a click did not reach the library\n");
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(watchedAt - pressed).count());
        }
        done = true;
    });
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    check.start(50);
    loop.exec();
    presser.join();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    QObject::disconnect(c);
    const std::string prefix = std::string("reaction.") + name + ".";
    print((prefix + "presses").c_str(), static_cast<double>(ms.size()));
    print((prefix + "p50_ms").c_str(), percentile(ms, 0.5));
    print((prefix + "p90_ms").c_str(), percentile(ms, 0.9));
    print((prefix + "tick_ms").c_str(), 1e3 * seconds / static_cast<double>(std::max(1L, ticks)));
    print((prefix + "exchange_ms").c_str(),
          1e3 * exchangeSeconds / static_cast<double>(std::max(1L, exchanges)));
}

// Five phases: the bare timer; the panel polling a controller at rest; a second panel polling
// another controller that jogs at 1000 steps/s, with a refused High Speed on its refusal line; a
// third whose demonstration is refused at every tick (the motor power is off), its count
// rewritten at every frame; the bare timer beside an empty box repainted about as often as the
// jogging panel's position box. They are taken in turns, one second each, so that whatever else
// the machine does falls on all alike. Only one runs at a time.
void measurePolling(double seconds) {
    int32_t atRest = 0;
    int32_t jogging = 0;
    int32_t refusing = 0;
    if (real.fnTravenoldComOpen(0, &atRest) != 1 || real.fnTravenoldComOpen(1, &jogging) != 1 ||
        real.fnTravenoldComOpen(2, &refusing) != 1) {
        std::fprintf(stderr, "could not open the three simulated controllers\n");
        return;
    }
    QTimer bare;
    bare.setTimerType(Qt::PreciseTimer);
    bare.setInterval(1);
    DeviceHandle = atRest;
    frmMain idlePanel;
    idlePanel.load();
    idlePanel.timer().stop();
    idlePanel.show();
    DeviceHandle = jogging;
    frmMain jogPanel;
    jogPanel.load();
    jogPanel.show();
    // HSPD=0 is refused, and the jog runs at the speed the controller had.
    jogPanel.findChild<QLineEdit*>(QStringLiteral("SetSpeed"))->setText(QStringLiteral("0"));
    jogPanel.findChild<QPushButton*>(QStringLiteral("JOGP"))->click();
    spin(1000);  // up to full speed
    jogPanel.timer().stop();
    DeviceHandle = refusing;
    frmMain refusingPanel;
    refusingPanel.load();
    refusingPanel.show();
    refusingPanel.findChild<QPushButton*>(QStringLiteral("DemoOn"))->click();
    spin(200);
    refusingPanel.timer().stop();
    const bool refusalsShown =
        !refusingPanel.model().refusals().isEmpty() && !jogPanel.model().refusals().isEmpty();
    if (!refusalsShown) std::fprintf(stderr, "no refusal to show\n");

    // How often the position box reaches the screen while it changes at almost every tick, and
    // how often the empty box below does.
    struct PaintCount : QObject {
        long paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } posPaints, emptyPaints;
    QWidget* pos = jogPanel.findChild<QLineEdit*>(QStringLiteral("Pos"));

    // What frames alone cost: the bare timer again, beside a box of the position box's size and
    // place that draws nothing, in a window of the panel's size, repainted about as often as the
    // position box is while jogging. Its cost over the bare timer is what Qt and the window system
    // take for those frames before anything is drawn in them; set beside what jogging costs over
    // idle, it shows how much of that is the panel's own.
    QWidget emptyWindow;
    emptyWindow.resize(jogPanel.size());
    QWidget empty(&emptyWindow);  // a plain widget draws nothing
    empty.installEventFilter(&emptyPaints);
    empty.setGeometry(QRect(pos->mapTo(&jogPanel, QPoint(0, 0)), pos->size()));
    // Without a window manager the panels sit at the top left of the screen, so at the right the
    // window is clear of the jogging panel's position box: a window over the box would spare the
    // X server its drawing.
    if (const QScreen* screen = jogPanel.screen()) {
        const QRect room = screen->availableGeometry();
        emptyWindow.move(room.right() + 1 - emptyWindow.width(), room.top());
    }
    emptyWindow.show();
    // The jogging panel was the active window in every run before this window was added; an
    // inactive panel draws in other colours.
    jogPanel.activateWindow();
    spin(200);
    if (QApplication::activeWindow() != &jogPanel) {
        std::fprintf(stderr, "the jogging panel is not the active window\n");
    }
    if (emptyWindow.frameGeometry().intersects(
            QRect(pos->mapToGlobal(QPoint(0, 0)), pos->size()))) {
        std::fprintf(stderr, "the empty box's window lies over the position box\n");
    }
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    const double hz =
        pos->screen() && pos->screen()->refreshRate() >= 1.0 ? pos->screen()->refreshRate() : 60.0;
    // Rounded up, never more often than the screen shows, as the presenter does.
    frames.setInterval(static_cast<int>(std::ceil(1000.0 / hz)));
    QObject::connect(&frames, &QTimer::timeout, &empty, [&] { empty.update(); });

    Run bareRun, idle, jog, refused, framesRun;
    long paints = 0;
    long framePaints = 0;
    const int turns = std::max(1, static_cast<int>(seconds + 0.5));
    for (int i = 0; i < turns; ++i) {
        bareRun += measure(bare, seconds / turns);
        DeviceHandle = atRest;
        idle += measure(idlePanel.timer(), seconds / turns);
        DeviceHandle = jogging;
        pos->installEventFilter(&posPaints);
        jog += measure(jogPanel.timer(), seconds / turns, &posPaints.paints);
        pos->removeEventFilter(&posPaints);
        paints += posPaints.paints;
        DeviceHandle = refusing;
        refused += measure(refusingPanel.timer(), seconds / turns);
        frames.start();
        framesRun += measure(bare, seconds / turns, &emptyPaints.paints);
        frames.stop();
        framePaints += emptyPaints.paints;
    }
    print("jog.pos_paints_per_s", static_cast<double>(paints) / jog.seconds);
    print("frames.paints_per_s", static_cast<double>(framePaints) / framesRun.seconds);
    print("screen_hz", pos->screen() ? pos->screen()->refreshRate() : 0);
    jogPanel.findChild<QPushButton*>(QStringLiteral("ISTOP"))->click();
    print("refused.tries", refusingPanel.model().demoMoves().refusedInARow);
    const std::pair<const char*, const Run*> runs[] = {{"bare", &bareRun},
                                                       {"idle", &idle},
                                                       {"jog", &jog},
                                                       {"refused", &refused},
                                                       {"frames", &framesRun}};
    for (const auto& [name, run] : runs) {
        print((std::string(name) + ".ticks").c_str(), run->ticksPerSecond());
        print((std::string(name) + ".cpu").c_str(), 100 * run->cpuShare());
        if (xserver) print((std::string(name) + ".xcpu").c_str(), 100 * run->xserverShare());
    }
}

// From a click on OK in the selection window to the panel's first paint, its read-back done,
// the way the program starts; the user has had the list in front of them for a moment.
void measureOpen() {
    Startup startup;
    startup.start();
    frmSelect& select = startup.select();
    QElapsedTimer limit;
    limit.start();
    while (!startup.panelBuilt() && limit.elapsed() < 5000) spin(10);
    spin(200);
    select.findChild<QListWidget*>()->setCurrentRow(0);
    bool painted = false;
    Clock::time_point paintedAt;
    struct FirstPaint : QObject {
        bool* painted;
        Clock::time_point* at;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && !*painted) {
                *at = Clock::now();
                *painted = true;
            }
            return false;
        }
    } filter;
    filter.painted = &painted;
    filter.at = &paintedAt;
    startup.panel().installEventFilter(&filter);
    const auto pressed = click(select.findChild<QPushButton*>(QStringLiteral("cmdOK")));
    limit.restart();
    while (!painted && limit.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    startup.panel().timer().stop();
    startup.panel().removeEventFilter(&filter);
    print("open.ms",
          painted ? std::chrono::duration<double, std::milli>(paintedAt - pressed).count() : -1);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double seconds = 4;
    int presses = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seconds") seconds = std::atof(argv[i + 1]);
        if (key == "--presses") presses = std::atoi(argv[i + 1]);
        if (key == "--xserver") xserver = std::atol(argv[i + 1]);
    }
    // A folder only we can have made (random name, mode 0700): the libraries are loaded from it.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "poll_bench: no temporary folder: %s\n",
                     qPrintable(temp.errorString()));
        return 1;
    }
    workDir = temp.path().toStdString();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!loadLibrary("open", setupWith(0), false)) return 1;
    measureOpen();

    if (!loadLibrary("instant", setupWith(0), false)) return 1;
    measurePolling(seconds);
    if (!loadLibrary("reaction", setupWith(0))) return 1;
    if (presses > 0) {
        frmMain panel;
        panel.load();
        panel.show();
        measureReaction(panel, "instant", presses);
        panel.timer().stop();
        if (!loadLibrary("latency", setupWith(1000))) return 1;
        frmMain slow;
        slow.load();
        slow.show();
        measureReaction(slow, "latency", presses);
        slow.timer().stop();
    }
    return 0;
}
