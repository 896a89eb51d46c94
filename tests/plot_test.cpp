// The live plot: the sample ring and its decimation as tables, the speed and the motion bands
// from a trapezoidal move of the simulated controller on its virtual clock, the CSV, and the
// window opened from the panel against the fake library without disturbing polling.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "link/modTravenoldDC.h"
#include "panel/frmMain.h"
#include "plot/AutoRange.h"
#include "plot/Bands.h"
#include "plot/Decimator.h"
#include "plot/PlotView.h"
#include "plot/SampleCsv.h"
#include "plot/SampleRing.h"
#include "plot/frmPlot.h"
#include "sim/Controller.h"
#include "tests/support/FakeLibrary.h"
#include "tests/support/FakePanel.h"
#include "tests/support/HomeOfItsOwn.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/RecordingHost.h"

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

constexpr uint8_t kAllValid = Sample::Position | Sample::Current | Sample::Status;

Sample sample(int64_t us, int32_t position, int32_t current = 0, int32_t status = 0) {
    return {us, position, current, status, kAllValid};
}

// A trapezoidal move on the simulated controller, polled as the panel polls (CCR, PX, MST), on
// a virtual clock of 333 us per exchange: one tick every 0.999 ms, never sleeping.
struct SimulatedMove {
    static constexpr double kHigh = 1500, kLow = 100, kAccel = 3000, kTarget = 6000;
    SampleRing ring;
    sim::VirtualClock* clock = new sim::VirtualClock(333);
    sim::Controller controller{setup(), std::unique_ptr<sim::Clock>(clock)};
    int64_t startUs = 0;
    int64_t sentUs = 0;

    static sim::DeviceSetup setup() {
        sim::DeviceSetup s;
        s.settings.setNumber(device::named("highSpeed"), static_cast<int32_t>(kHigh));
        s.settings.setNumber(device::named("lowSpeed"), static_cast<int32_t>(kLow));
        s.settings.setNumber(device::named("accel"), static_cast<int32_t>(kAccel));
        return s;
    }
    QString ask(const char* command) {
        return QString::fromStdString(controller.exchange(command).value_or(""));
    }
    void tick() {
        const QString current = ask("CCR");
        const QString position = ask("PX");
        const QString status = ask("MST");
        ring.record(clock->nowUs(), current, position, status);
    }
    SimulatedMove() {
        for (int i = 0; i < 200; ++i) tick();
        sentUs = clock->nowUs();
        ask("X6000");
        ring.recordCommand(sentUs, "X6000", "OK",
                           false);  // as the panel marks it: when it went out
        startUs = clock->nowUs();   // the move starts at the exchange that sent it
        do {
            tick();
        } while ((ring.newest().status & 7) != 0 && clock->nowUs() - startUs < 60000000);
        for (int i = 0; i < 200; ++i) tick();
    }
    // The phases' ends, from the profile, in us since the start.
    static double accelEnd() { return (kHigh - kLow) / kAccel * 1e6; }
    static double cruiseEnd() {
        const double rampDistance = (kHigh * kHigh - kLow * kLow) / (2 * kAccel);
        return accelEnd() + (kTarget - 2 * rampDistance) / kHigh * 1e6;
    }
    static double decelEnd() { return cruiseEnd() + accelEnd(); }
};

// Ticks every `stepUs` from `fromUs`: a triangle of +-1000 steps with a 200 ms period (so every
// view of a few hundred ms holds both extremes), a current that follows it, and the motion state
// and the home input changing every 150 ms.
void fillWave(SampleRing& ring, int64_t fromUs, int count, int64_t stepUs = 1000) {
    for (int i = 0; i < count; ++i) {
        const int64_t us = fromUs + i * stepUs;
        const int64_t phase = us % 200000;
        const auto pos =
            static_cast<int32_t>(phase < 100000 ? phase / 50 - 1000 : 3000 - phase / 50);
        const int32_t status = (us / 150000) % 4 == 0 ? 0 : (1 << ((us / 150000) % 3)) | 8;
        ring.push(sample(us, pos, 300 + pos / 10, status));
    }
}

// Ticks a millisecond apart as the panel records them, with commands sent between two ticks:
// a counter to move, set or zero, and the status word each tick read.
struct Ticker {
    SampleRing ring;
    int64_t t = 1000000;
    int32_t position = 0;
    std::size_t jump = SIZE_MAX;  // the first tick that shows a counter set, not moved to
    // `n` ticks, the counter `step` further at each (2 a tick: 2000 steps/s).
    void run(int n, int32_t step, const QString& status) {
        for (int i = 0; i < n; ++i) {
            position += step;
            ring.record(t, "300", QString::number(position), status);
            t += 1000;
        }
    }
    void idle(int n, const QString& status = "0") { run(n, 0, status); }
    void send(const QString& command, const QString& reply = "OK") {
        ring.recordCommand(t - 500, command, reply, reply.startsWith(u'?'));
    }
    // The counter is `p` from the next tick on, with no motion.
    void setTo(int32_t p) {
        position = p;
        jump = ring.size();
    }
};

// A tick's speed as the CSV writes it: whole steps a second, or nothing.
QByteArray speedField(const SampleRing& ring, std::size_t i) {
    const auto v = ring.speedAt(i);
    return v ? QByteArray::number(std::lround(*v)) : QByteArray();
}

// A CSV's rows, each of which must end with CR LF.
QList<QByteArray> csvRows(const QByteArray& text) {
    QList<QByteArray> rows;
    qsizetype from = 0;
    for (qsizetype end; (end = text.indexOf("\r\n", from)) >= 0; from = end + 2)
        rows << text.mid(from, end - from);
    if (from != text.size()) rows << "(not ended by CR LF) " + text.mid(from);
    return rows;
}

// A view of a ring, without words so its pixels do not depend on the fonts.
struct View {
    SampleRing ring;
    PlotView view;
    explicit View(int seconds = 1, QSize size = QSize(400, 300)) {
        view.resize(size);
        view.setWindowSeconds(seconds);
        view.setTextDrawn(false);
        view.setSource(&ring);
    }
    // One frame, as the screen would show it: the view moved on to the newest tick, then painted.
    PlotView::DrawCount frame() {
        view.advance();
        view.grab();
        return view.drawCount();
    }
};

// A view with words, shown as a window, over three seconds of ticks.
struct ShownView {
    SampleRing ring;
    PlotView view;
    int64_t t = 0;
    ShownView(int seconds, QSize size) {
        view.resize(size);
        view.setWindowSeconds(seconds);
        view.setSource(&ring);
        more(3000);
        view.show();
    }
    // `n` more ticks a millisecond apart.
    void more(int n) {
        fillWave(ring, t, n);
        t += int64_t{n} * 1000;
    }
    void mouseTo(int x) {
        const QPointF at(x, 100);
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
    }
};

// A panel on the fake library, ticked by the test.
struct Panel : FakePanel {
    Panel() {
        fake.replies[QStringLiteral("CCR")] = QByteArray("300");
        start();
    }
    QStringList ticks(int n) {
        for (int i = 0; i < n; ++i) w->Timer1_Tick();
        return fake.take();
    }
    static QStringList polled(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << "CCR"
                << "PX"
                << "MST";
        return out;
    }
    // Opens the plot with the panel's button.
    frmPlot* openPlot() {
        QTest::mouseClick(w->findChild<QPushButton*>("Plot"), Qt::LeftButton);
        return plotWindow();
    }
    // The cursor readout at the plot's right edge: the newest tick shown.
    static QString newestShown(frmPlot* plot) {
        PlotView* view = plot->view();
        for (int x = view->width() - 1; x >= 0; --x) {
            const QString text = view->readoutAt(x);
            if (!text.isEmpty()) return text;
        }
        return {};
    }
    frmPlot* plotWindow() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* plot = qobject_cast<frmPlot*>(top)) return plot;
        }
        return nullptr;
    }
};

}  // namespace

class PlotTest : public QObject {
    Q_OBJECT

  private slots:
    // --- The ring --------------------------------------------------------------------------

    void ringKeepsTheNewestInOrder_data() {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("oldest");  // position of the oldest held; positions count 0, 1, ...
        QTest::newRow("part full") << 4 << 3 << 3 << 0;
        QTest::newRow("exactly full") << 4 << 4 << 4 << 0;
        QTest::newRow("one over") << 4 << 5 << 4 << 1;
        QTest::newRow("wrapped twice and a bit") << 4 << 11 << 4 << 7;
        QTest::newRow("capacity one") << 1 << 3 << 1 << 2;
        QTest::newRow("empty") << 4 << 0 << 0 << 0;
    }
    void ringKeepsTheNewestInOrder() {
        QFETCH(int, capacity);
        QFETCH(int, pushed);
        QFETCH(int, held);
        QFETCH(int, oldest);
        SampleRing ring(static_cast<std::size_t>(capacity));
        for (int i = 0; i < pushed; ++i) ring.push(sample(1000 + i * 1000, i));
        QCOMPARE(ring.size(), static_cast<std::size_t>(held));
        QCOMPARE(ring.total(), static_cast<uint64_t>(pushed));
        for (int i = 0; i < held; ++i) {
            QCOMPARE(ring.at(static_cast<std::size_t>(i)).position, oldest + i);
            QCOMPARE(ring.at(static_cast<std::size_t>(i)).us, 1000 + (oldest + i) * 1000);
        }
        if (pushed > 0) QCOMPARE(ring.originUs(), int64_t{1000});
        // lowerBound finds each held tick by its time, and nothing past the newest.
        for (int i = 0; i < held; ++i) {
            QCOMPARE(ring.lowerBound(1000 + (oldest + i) * 1000), static_cast<std::size_t>(i));
        }
        QCOMPARE(ring.lowerBound(INT64_MAX), static_cast<std::size_t>(held));
    }

    void repliesThatAreNotNumbersKeepTheirTextUntilTheirTickLeaves() {
        SampleRing ring(3);
        ring.record(10, "300", "12", "2");
        ring.record(20, "#?!", "13", "");
        ring.record(30, "300", "99999999999", "1");
        QCOMPARE(ring.at(0).valid, kAllValid);
        QCOMPARE(ring.at(1).valid, uint8_t(Sample::Position));
        QCOMPARE(ring.at(1).position, 13);
        QCOMPARE(ring.at(1).us, int64_t{20});
        QCOMPARE(ring.rawText(1), (std::array<QString, 3>{"", "#?!", ""}));
        QCOMPARE(ring.rawText(2), (std::array<QString, 3>{"99999999999", "", ""}));
        QCOMPARE(ring.rawText(0), (std::array<QString, 3>{}));
        // The tick with "#?!" leaves the ring: its text goes with it, the later one stays put.
        ring.record(40, "300", "14", "0");
        ring.record(50, "300", "15", "0");
        QCOMPARE(ring.at(0).us, int64_t{30});
        QCOMPARE(ring.rawText(0), (std::array<QString, 3>{"99999999999", "", ""}));
        QCOMPARE(ring.rawText(1), (std::array<QString, 3>{}));
    }

    // --- Decimation ------------------------------------------------------------------------

    void decimationKeepsEachColumnsExtremes_data() {
        QTest::addColumn<std::vector<int>>("positions");  // one tick a millisecond from t = 0
        QTest::addColumn<int>("columnUs");
        QTest::addColumn<int>("endUs");
        QTest::addColumn<int>("count");
        QTest::addColumn<std::vector<int>>("expected");  // per column: ticks, min, max
        QTest::newRow("three a column")
            << std::vector<int>{0, 5, 3, 9, -2, 4, 7, 7, 7} << 3000 << 8000 << 3
            << std::vector<int>{3, 0, 5, 3, -2, 9, 3, 7, 7};
        QTest::newRow("one a column") << std::vector<int>{4, 1, 8} << 1000 << 2000 << 3
                                      << std::vector<int>{1, 4, 4, 1, 1, 1, 1, 8, 8};
        QTest::newRow("wider than the data: empty columns first")
            << std::vector<int>{4, 1, 8} << 2000 << 2999 << 3
            << std::vector<int>{0, 0, 0, 2, 1, 4, 1, 8, 8};
        QTest::newRow("end mid-column") << std::vector<int>{1, 2, 3, 4, 5} << 2000 << 4500 << 2
                                        << std::vector<int>{2, 3, 4, 1, 5, 5};
    }
    void decimationKeepsEachColumnsExtremes() {
        QFETCH(std::vector<int>, positions);
        QFETCH(int, columnUs);
        QFETCH(int, endUs);
        QFETCH(int, count);
        QFETCH(std::vector<int>, expected);
        SampleRing ring;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            ring.push(sample(static_cast<int64_t>(i) * 1000, positions[i], 0, 1 << (i % 3)));
        }
        Decimator d;
        const auto& cols = d.columns(ring, endUs, columnUs, count);
        QCOMPARE(cols.size(), static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            const Column& col = cols[static_cast<std::size_t>(c)];
            QCOMPARE(col.count, expected[static_cast<std::size_t>(3 * c)]);
            QCOMPARE(col.hasPosition, col.count > 0);
            if (col.count == 0) continue;
            QCOMPARE(col.posMin, expected[static_cast<std::size_t>(3 * c + 1)]);
            QCOMPARE(col.posMax, expected[static_cast<std::size_t>(3 * c + 2)]);
        }
    }

    void decimationFromItsCacheMatchesAFreshOneAndCostsTheSameAt1And60Seconds() {
        // Ticks arrive a frame's worth at a time, as the window sees them; every frame the kept
        // columns must equal what a decimation from scratch gives, and the work per frame must
        // not grow with the time span shown.
        SampleRing ring;
        Decimator live1, live60;
        int64_t t = 0;
        int32_t pos = 0;
        int worst1 = 0, worst60 = 0;
        for (int frame = 0; frame < 4000; ++frame) {
            for (int k = 0; k < 16; ++k) {
                t += 1000 + (k * 37 + frame) % 90;  // uneven ticks
                pos += (frame / 300) % 3;           // idle, then 1 and 2 steps a tick
                ring.push(sample(t, pos, pos % 7, 1 << ((frame / 100) % 3)));
            }
            const int width = 600;
            const auto& a = live1.columns(ring, t, 1000000 / width, width);
            const auto& b = live60.columns(ring, t, 60000000 / width, width);
            if (frame > 10) {
                worst1 = std::max(worst1, live1.computedLastCall());
                worst60 = std::max(worst60, live60.computedLastCall());
            }
            if (frame % 500 == 499) {
                for (const auto* kept : {&a, &b}) {
                    Decimator fresh;
                    const int64_t colUs = kept == &a ? 1000000 / width : 60000000 / width;
                    const auto& f = fresh.columns(ring, t, colUs, width);
                    for (int c = 0; c < width; ++c) {
                        const Column& x = (*kept)[static_cast<std::size_t>(c)];
                        const Column& y = f[static_cast<std::size_t>(c)];
                        QCOMPARE(x.count, y.count);
                        QCOMPARE(x.posMin, y.posMin);
                        QCOMPARE(x.posMax, y.posMax);
                        QCOMPARE(x.hasSpeed, y.hasSpeed);
                        QCOMPARE(x.speedMin, y.speedMin);
                        QCOMPARE(x.speedMax, y.speedMax);
                        QCOMPARE(x.curMax, y.curMax);
                        QCOMPARE(x.statusAny, y.statusAny);
                    }
                }
            }
        }
        // At 1 s a frame's 16 ms span 10 columns, plus those whose speed is still settling; at
        // 60 s they fall in one or two. Neither depends on the 600 columns shown.
        QVERIFY2(worst1 <= 40, qPrintable(QString::number(worst1)));
        QVERIFY2(worst60 <= 3, qPrintable(QString::number(worst60)));
    }

    void autoRangeGrowsAtOnceAndShrinksOnlyAfterAWhile() {
        AutoRange r;
        auto is = [](AutoRange::Range x, double lo, double hi) { return x.lo == lo && x.hi == hi; };
        const int64_t wait = AutoRange::kShrinkAfterUs;
        QVERIFY(is(r.update(0, 950, 0), 0, 1000));
        QVERIFY(is(r.update(0, 990, 1000), 0, 1000));   // within: unchanged
        QVERIFY(is(r.update(0, 1300, 2000), 0, 1500));  // grows at once
        // Small data keeps the range until it has stayed small for the whole wait.
        QVERIFY(is(r.update(0, 300, 3000), 0, 1500));
        QVERIFY(is(r.update(0, 300, 3000 + wait - 1), 0, 1500));
        QVERIFY(is(r.update(0, 300, 3000 + wait), 0, 300));
        // A return to large data in the meantime starts the wait again.
        QVERIFY(is(r.update(0, 1300, 10000000), 0, 1500));
        QVERIFY(is(r.update(0, 300, 11000000), 0, 1500));
        QVERIFY(is(r.update(0, 900, 11000000 + wait / 2), 0, 1500));
        QVERIFY(is(r.update(0, 300, 11000000 + wait), 0, 1500));
        QVERIFY(is(r.update(0, 300, 11000000 + 2 * wait), 0, 300));
    }

    // --- A trapezoidal move of the simulated controller ------------------------------------

    void speedPeaksAtHighSpeedAndBandsFollowTheStatusBits() {
        SimulatedMove m;
        double peak = 0;
        for (std::size_t i = 0; i < m.ring.size(); ++i) {
            if (const auto v = m.ring.speedAt(i)) peak = std::max(peak, *v);
        }
        QVERIFY2(std::abs(peak - SimulatedMove::kHigh) <= 0.02 * SimulatedMove::kHigh,
                 qPrintable(QString::number(peak)));
        // Half way up the ramp the speed is where the acceleration puts it.
        const int64_t midRamp = m.startUs + static_cast<int64_t>(SimulatedMove::accelEnd() / 2);
        const auto v = m.ring.speedAt(m.ring.lowerBound(midRamp));
        const double expected = (SimulatedMove::kHigh + SimulatedMove::kLow) / 2;
        QVERIFY2(v && std::abs(*v - expected) <= 0.02 * expected, qPrintable(QString::number(*v)));

        // Bands in 5 ms columns: idle, accelerating, constant, decelerating, idle, changing
        // where the profile says, give or take a column and a tick.
        const int64_t columnUs = 5000;
        const int count = static_cast<int>((m.ring.newest().us - m.ring.at(0).us) / columnUs) + 1;
        Decimator d;
        const auto& cols = d.columns(m.ring, m.ring.newest().us, columnUs, count);
        const auto b = bands(cols);
        QCOMPARE(b.size(), std::size_t{5});
        const MotionState order[] = {MotionState::Idle, MotionState::Accelerating,
                                     MotionState::Constant, MotionState::Decelerating,
                                     MotionState::Idle};
        const double ends[] = {0, SimulatedMove::accelEnd(), SimulatedMove::cruiseEnd(),
                               SimulatedMove::decelEnd()};
        for (std::size_t k = 0; k < b.size(); ++k) {
            QCOMPARE(b[k].state, order[k]);
            if (k == 0) continue;
            // Where the band starts, in us since the move's start.
            const double startsAt =
                static_cast<double>(d.firstColumnUs() + b[k].first * columnUs - m.startUs);
            QVERIFY2(std::abs(startsAt - ends[k - 1]) <= columnUs + 1000,
                     qPrintable(QStringLiteral("band %1 starts at %2 us, the profile says %3 us")
                                    .arg(k)
                                    .arg(startsAt)
                                    .arg(ends[k - 1])));
        }
        QCOMPARE(m.ring.newest().position, 6000);
    }

    // A counter set with no motion (an accepted PX=, a home zeroing it, or a status word idle on
    // both sides of a change) breaks the speed trace: no window reaching across it has a value,
    // and the moves around it keep their own speed. Each case moves at 2000 steps/s somewhere.
    void speedIsNeverFittedAcrossACounterSetWithoutMotion_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("breaks");
        QTest::newRow("PX= accepted") << 0 << true;
        QTest::newRow("PX= accepted, status replies not words") << 1 << true;
        QTest::newRow("status idle both sides, no command seen") << 2 << true;
        QTest::newRow("home zeroes the counter as it stops") << 3 << true;
        QTest::newRow("home on the input: zeroed at once") << 4 << true;
        QTest::newRow("PX= refused while moving") << 5 << false;
        QTest::newRow("home stopped short of the input") << 6 << false;
        QTest::newRow("a move that ends at 0, no home") << 7 << false;
        QTest::newRow("PX= to the count it had") << 8 << false;
    }
    void speedIsNeverFittedAcrossACounterSetWithoutMotion() {
        QFETCH(int, which);
        QFETCH(bool, breaks);
        Ticker k;
        std::size_t midMove = 0;
        auto move = [&](int32_t step) {
            midMove = k.ring.size() + 100;
            k.run(200, step, "1");
        };
        switch (which) {
            case 0:
            case 1: {
                const QString status = which == 0 ? "0" : "?";
                k.idle(100, status);
                k.send("PX=1000000");
                k.setTo(1000000);
                k.idle(100, status);
                move(2);
                k.idle(100);
                break;
            }
            case 2:
                k.idle(100);
                k.setTo(-50000);
                k.idle(100);
                move(-2);
                k.idle(100);
                break;
            case 3:
                k.position = 6000;
                k.idle(100, "0");
                k.send("H-");
                move(-2);  // reaches 5600, where the input is
                k.setTo(0);
                k.idle(100, "8");
                break;
            case 4:
                k.position = 1000000;
                k.idle(100, "8");
                k.send("H+");
                k.setTo(0);
                k.idle(100, "8");
                move(2);
                k.idle(100);
                break;
            case 5:
                k.idle(100);
                move(2);
                k.send("PX=5", "?BUSY");  // mid-move: the counter runs on
                k.run(100, 2, "1");
                k.idle(100);
                break;
            case 6:
                k.idle(100);
                k.send("H+");
                move(2);
                k.send("STOP");
                k.run(5, 1, "4");
                k.idle(100, "0");
                break;
            case 7:
                k.position = -400;
                k.idle(100);
                move(2);  // ends at 0
                k.idle(100, "0");
                break;
            case 8:
                k.position = 700;
                k.idle(100);
                k.send("PX=700");
                k.idle(100);
                move(2);
                k.idle(100);
                break;
        }
        const SampleRing& ring = k.ring;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto v = ring.speedAt(i);
            const QString at = QStringLiteral("tick %1: %2").arg(i).arg(v ? *v : NAN);
            // Nothing here ran faster than 2000 steps/s; a slope across a jump of the counter
            // would be tens of thousands or millions.
            QVERIFY2(!v || std::abs(*v) <= 2000 * 1.05, qPrintable(at));
            // Without a break every tick has a speed; with one, the two ticks about it have none.
            if (!breaks) QVERIFY2(v, qPrintable(at));
            if (breaks && (i == k.jump || i + 1 == k.jump)) QVERIFY2(!v, qPrintable(at));
        }
        // The move's own speed, wherever it lies from the break.
        const auto v = ring.speedAt(midMove);
        QVERIFY(v);
        QVERIFY2(std::abs(std::abs(*v) - 2000) <= 20, qPrintable(QString::number(*v)));
        if (breaks) {
            // Only the ticks whose window reaches across it lose their speed: 10 ms either side.
            QVERIFY(ring.speedAt(k.jump + 15) && ring.speedAt(k.jump - 16));
            QVERIFY(k.jump < ring.size());
        }
        // The CSV's speed column is the trace: empty where it breaks, never the jump's slope.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(ring, out));
        int ticks = 0;
        for (const QByteArray& row : csvRows(out.data()).mid(1)) {
            const QList<QByteArray> f = row.split(',');
            QCOMPARE(f.size(), 7);
            if (f[1].isEmpty()) continue;  // a command's row
            const auto i = static_cast<std::size_t>(f[0].toLongLong() / 1000);
            QVERIFY2(std::abs(f[6].toDouble()) <= 2000 * 1.05, row.constData());
            if (breaks && (i == k.jump || i + 1 == k.jump))
                QVERIFY2(f[6].isEmpty(), row.constData());
            ++ticks;
        }
        QCOMPARE(static_cast<std::size_t>(ticks), ring.size());
    }

    // --- CSV -------------------------------------------------------------------------------

    void csvHasAHeaderAndOneRowPerTickAndCommand() {
        SampleRing ring(3);
        ring.recordCommand(4000000, "EO=1", "OK",
                           false);            // before the first tick: the ring keeps it
        ring.record(5000000, "0", "7", "0");  // leaves the ring: the time origin stays its own
        ring.recordCommand(5000500, "X1000", "OK", false);  // goes with the tick that left
        ring.record(5001000, "300", "-12", "9");
        // A command sorts before a tick of its time; a refused one has the controller's word.
        ring.recordCommand(5002034, "J+", "?LIMIT", true);
        ring.record(5002034, "#?!", "13", "2");
        ring.record(5003100, "1000", "1e3", "say \"hi\"");
        ring.recordCommand(5003200, "STOP", "OK", false);  // after the newest tick
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(ring, out));
        // Each tick's speed: the two positions held, 25 steps in 1034 us.
        QCOMPARE(
            out.data(),
            QByteArray("time_us,position_steps,current_mA,status_word,event,reply,speed_steps_s\r\n"
                       "1000,-12,300,9,,,24178\r\n"
                       "2034,,,,\"J+\",\"?LIMIT\",\r\n"
                       "2034,13,\"#?!\",2,,,24178\r\n"
                       "3100,\"1e3\",1000,\"say \"\"hi\"\"\",,,24178\r\n"
                       "3200,,,,\"STOP\",\"OK\",\r\n"));
    }

    // A reply kept as text that a spreadsheet would read as a formula is marked as text with a
    // leading '; numbers, negative ones included, are written as they are.
    void csvKeepsRepliesThatLookLikeFormulasAsText_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QByteArray>("field");
        // A command is always text: even a number comes quoted, and guarded where it leads with -
        // (empty: as the reply's field).
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("number") << "-1500" << QByteArray("-1500") << QByteArray("\"'-1500\"");
        QTest::newRow("positive number") << "1500" << QByteArray("1500") << QByteArray("\"1500\"");
        QTest::newRow("plain text") << "?CMD" << QByteArray("\"?CMD\"") << QByteArray();
        QTest::newRow("=") << "=HYPERLINK(\"http://x\",\"y\")"
                           << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")
                           << QByteArray();
        QTest::newRow("+") << "+1+2" << QByteArray("\"'+1+2\"") << QByteArray();
        QTest::newRow("- not a number") << "-2+3" << QByteArray("\"'-2+3\"") << QByteArray();
        QTest::newRow("- beyond 32 bits")
            << "-99999999999" << QByteArray("\"'-99999999999\"") << QByteArray();
        QTest::newRow("@") << "@SUM(A1)" << QByteArray("\"'@SUM(A1)\"") << QByteArray();
        QTest::newRow("tab") << "\t=1" << QByteArray("\"'\t=1\"") << QByteArray();
        QTest::newRow("carriage return") << "\r=1" << QByteArray("\"'\r=1\"") << QByteArray();
        QTest::newRow("= later on") << "a=1" << QByteArray("\"a=1\"") << QByteArray();
        QTest::newRow("' already") << "'=1" << QByteArray("\"'=1\"") << QByteArray();
    }
    void csvKeepsRepliesThatLookLikeFormulasAsText() {
        QFETCH(QString, reply);
        QFETCH(QByteArray, field);
        SampleRing ring(3);
        // The reply in each column in turn, with numbers in the others.
        ring.record(1000, "300", reply, "0");
        ring.record(2000, reply, "7", "0");
        ring.record(3000, "300", "7", reply);
        // Typed into the console, and the controller's reply to it: both text.
        ring.recordCommand(3500, reply, reply, false);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(ring, out));
        const QList<QByteArray> rows = csvRows(out.data());
        QCOMPARE(rows.value(1), "0," + field + ",300,0,,," + speedField(ring, 0));
        QCOMPARE(rows.value(2), "1000,7," + field + ",0,,," + speedField(ring, 1));
        QCOMPARE(rows.value(3), "2000,7,300," + field + ",,," + speedField(ring, 2));
        QFETCH(QByteArray, command);
        const QByteArray text = command.isEmpty() ? field : command;
        QCOMPARE(rows.value(4), "2500,,,," + text + ',' + text + ',');
    }

    void savingToAPlaceThatCannotBeWrittenSaysSoAndKeepsTheOldFile() {
        Panel p;
        p.ticks(3);
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        QTemporaryDir dir;
        const QString path = dir.filePath("plot.csv");
        QVERIFY(plot->saveCsv(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The header, the three ticks and the commands that read the settings back.
        QCOMPARE(saved.readAll().count('\n'),
                 4 + static_cast<qsizetype>(p.w->samples().commands().size()));
        QVERIFY(!plot->saveCsv(dir.filePath("no/such/folder/plot.csv")));
        QCOMPARE(p.host.messages.size(), 1);
        QVERIFY(p.host.messages[0].contains("Nothing was saved"));
        QCOMPARE(p.host.kinds, QList<Host::Kind>{Host::Kind::Warning});
        plot->close();
    }

    // --- The window beside the panel -------------------------------------------------------

    void ticksGoIntoTheRingWithOrWithoutTheWindow() {
        Panel p;
        p.fake.replies["PX"] = QByteArray("123");
        p.fake.replies["CCR"] = QByteArray("#?!");
        p.fake.replies["MST"] = QByteArray("2");
        QCOMPARE(p.ticks(5), Panel::polled(5));
        const SampleRing& ring = p.w->samples();
        QCOMPARE(ring.size(), std::size_t{5});
        QCOMPARE(ring.newest().position, 123);
        QCOMPARE(ring.newest().status, 2);
        QVERIFY(!ring.newest().has(Sample::Current));
        QCOMPARE(ring.rawText(4)[1], QStringLiteral("#?!"));
        for (std::size_t i = 1; i < ring.size(); ++i) QVERIFY(ring.at(i).us >= ring.at(i - 1).us);
    }

    void ctrlPOpensTheWindowAndNeitherOpeningNorClosingDisturbsPolling() {
        Panel p;
        p.w->show();
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));
        p.fake.replies["PX"] = QByteArray("4321");
        QCOMPARE(p.ticks(20), Panel::polled(20));
        QVERIFY(!p.plotWindow());

        // Ctrl+P, with the focus where the panel starts it: on Exit.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdExit"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
        // The button's shortcut clicks it the way a click looks: down, then up a moment later.
        QTRY_VERIFY(p.plotWindow());
        frmPlot* plot = p.plotWindow();
        QVERIFY(plot->isVisible());
        QVERIFY(plot->isWindow());
        QVERIFY(!plot->isModal());
        QCOMPARE(plot->windowTitle(), QStringLiteral("Plot"));
        QVERIFY(p.fake.take().isEmpty());  // opening it sends nothing
        // It shows what came before it opened.
        const QString readout = Panel::newestShown(plot);
        QVERIFY2(readout.contains("position 4321 steps"), qPrintable(readout));
        QCOMPARE(p.w->samples().size(), std::size_t{20});

        QCOMPARE(p.ticks(20), Panel::polled(20));
        plot->close();
        QVERIFY(!plot->isVisible());
        QVERIFY(p.w->timer().isActive() == false);  // the test drives ticks; nothing restarted
        QCOMPARE(p.ticks(20), Panel::polled(20));
        QCOMPARE(p.w->samples().size(), std::size_t{60});
        QVERIFY(p.host.messages.isEmpty());

        // The button opens the same window again.
        QTest::mouseClick(p.w->findChild<QPushButton*>("Plot"), Qt::LeftButton);
        QCOMPARE(p.plotWindow(), plot);
        QVERIFY(plot->isVisible());
        plot->close();
    }

    void theWindowLeavesTheTimerRunning() {
        Panel p;
        p.w->timer().start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
        QTRY_VERIFY(p.w->samples().size() >= 5);
        p.fake.take();
        QTest::mouseClick(p.w->findChild<QPushButton*>("Plot"), Qt::LeftButton);
        frmPlot* plot = p.plotWindow();
        QVERIFY(plot && plot->isVisible());
        const auto before = p.w->samples().total();
        QTRY_VERIFY(p.w->samples().total() >= before + 5);
        plot->close();
        const auto closed = p.w->samples().total();
        QTRY_VERIFY(p.w->samples().total() >= closed + 5);
        QVERIFY(p.w->timer().isActive());
        // Every exchange still came in whole ticks.
        const QStringList sent = p.fake.take();
        QVERIFY(sent.size() >= 3);
        for (qsizetype i = 0; i + 2 < sent.size(); i += 3) {
            QCOMPARE(sent.mid(i, 3), (QStringList{"CCR", "PX", "MST"}));
        }
        p.w->timer().stop();
    }

    void pauseFreezesTheViewWhileSamplingGoesOn() {
        Panel p;
        p.fake.replies["PX"] = QByteArray("100");
        p.ticks(10);
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        QTest::mouseClick(plot->findChild<QPushButton*>("Pause"), Qt::LeftButton);
        QVERIFY(plot->paused());
        p.fake.replies["PX"] = QByteArray("200");
        QCOMPARE(p.ticks(10), Panel::polled(10));
        QCOMPARE(p.w->samples().newest().position, 200);
        QVERIFY(Panel::newestShown(plot).contains("position 100 steps"));
        QTest::mouseClick(plot->findChild<QPushButton*>("Pause"), Qt::LeftButton);
        QVERIFY(!plot->paused());
        QVERIFY(Panel::newestShown(plot).contains("position 200 steps"));
        plot->close();
    }

    void theCursorReadoutShowsTheTickUnderTheMouse() {
        Panel p;
        p.fake.replies["PX"] = QByteArray("-250");
        p.fake.replies["CCR"] = QByteArray("800");
        p.fake.replies["MST"] = QByteArray("10");  // accelerating, on the home input
        p.ticks(10);
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        QVERIFY(QTest::qWaitForWindowExposed(plot));
        auto* readout = plot->findChild<QLabel*>("Readout");
        PlotView* view = plot->view();
        // A move event of its own rather than moving the system's cursor, which not every
        // platform the tests run on lets a program do.
        const QPointF at(view->width() - 12, view->height() / 2);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTRY_VERIFY(readout->text().contains("position -250 steps"));
        QVERIFY2(readout->text().contains("current 800 mA") &&
                     readout->text().contains("accelerating") && readout->text().contains("home"),
                 qPrintable(readout->text()));
        // In the margin of labels there is nothing to read.
        QCOMPARE(view->readoutAt(0), QString());
        plot->close();
    }

    // A reply kept as text is read out as it came, never as markup that could name a file.
    void theReadoutShowsAReplyKeptAsTextLiterally() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("p.png");
        QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(picture));
        const QString img = "<img src=" + picture + ">";
        OpenWatch watch(picture);
        Panel p;
        p.fake.replies["PX"] = img.toUtf8();
        p.ticks(10);
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        QVERIFY(QTest::qWaitForWindowExposed(plot));
        auto* readout = plot->findChild<QLabel*>("Readout");
        QCOMPARE(readout->textFormat(), Qt::PlainText);
        PlotView* view = plot->view();
        const QPointF at(view->width() - 12, view->height() / 2);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTRY_VERIFY2(readout->text().contains("position \"" + img + "\""),
                     qPrintable(readout->text()));
        readout->grab();
        plot->close();
        if (!watch.available()) QSKIP("no way to watch a file being opened here");
        QVERIFY2(!watch.opened(), "the picture named in the reply was opened");
    }

    // --- Drawing ---------------------------------------------------------------------------

    // A frame draws the columns that are new or whose content changed (the newest, still
    // filling, and the few whose speed the new ticks still move), and copies the rest; what it
    // shows is what drawing everything afresh shows.
    void aFrameDrawsOnlyTheNewColumns_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("ticksPerFrame");
        QTest::addColumn<int>("width");
        QTest::newRow("1 s, 16 ticks") << 1 << 16 << 400;
        QTest::newRow("1 s, 1 tick") << 1 << 1 << 400;
        QTest::newRow("10 s, 16 ticks") << 10 << 16 << 400;
        QTest::newRow("60 s, 16 ticks") << 60 << 16 << 400;
        QTest::newRow("1 s, 16 ticks, wide: empty columns between ticks") << 1 << 16 << 1920;
        QTest::newRow("1 s, 100 ticks") << 1 << 100 << 400;
    }
    void aFrameDrawsOnlyTheNewColumns() {
        QFETCH(int, seconds);
        QFETCH(int, ticksPerFrame);
        QFETCH(int, width);
        View v(seconds, QSize(width, 300));
        int64_t t = 0;
        fillWave(v.ring, t, 3000);
        t += 3000 * 1000;
        v.frame();
        const int full = v.view.drawCount().fullRedraws;
        const int columns = width - 76;
        const int64_t columnUs = (int64_t{seconds} * 1000000 + columns - 1) / columns;
        // Columns the new ticks span, and those the speed's window (10 ms and 3 ticks) reaches
        // back into, with the newest column, which was still filling.
        const int64_t reach = SampleRing::kSpeedHalfWindowUs + 3 * 1000;
        for (int frame = 0; frame < 40; ++frame) {
            fillWave(v.ring, t, ticksPerFrame);
            const int64_t newUs = int64_t{ticksPerFrame} * 1000;
            t += newUs;
            const PlotView::DrawCount drawn = v.frame();
            const int most = static_cast<int>((newUs + reach) / columnUs) + 3;
            const int least = static_cast<int>(newUs / columnUs);
            QVERIFY2(drawn.columnsLastFrame >= least && drawn.columnsLastFrame <= most,
                     qPrintable(QStringLiteral("frame %1 drew %2 columns, expected %3..%4")
                                    .arg(frame)
                                    .arg(drawn.columnsLastFrame)
                                    .arg(least)
                                    .arg(most)));
            QCOMPARE(drawn.fullRedraws, full);
        }
        // A frame with nothing new draws no column.
        QCOMPARE(v.frame().columnsLastFrame, 0);
        QVERIFY(!v.view.refresh());
        const QImage incremental = v.view.grab().toImage();
        PlotView fresh;
        fresh.resize(v.view.size());
        fresh.setWindowSeconds(seconds);
        fresh.setTextDrawn(false);
        fresh.setSource(&v.ring);
        QCOMPARE(incremental, fresh.grab().toImage());
    }

    // On the screen a frame scrolls what was drawn and paints only the new columns and what does
    // not move with them (the pane titles, the cursor, a command's label held at the right edge,
    // the time labels), and what the screen then shows is what painting it all again shows. Between
    // frames the cursor moves, so a paint that is no frame draws the newest column and a command
    // recorded since the last frame in part, and the next frame scrolls past what it asked for.
    void aScrolledFrameShowsWhatAFreshPaintShows_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("mostPainted");  // of the plot area, in any one frame
        QTest::newRow("1 s") << 1 << QSize(400, 300) << 0.25;
        QTest::newRow("10 s") << 10 << QSize(400, 300) << 0.25;
        QTest::newRow("60 s") << 60 << QSize(400, 300) << 0.25;
        QTest::newRow("1 s, full screen") << 1 << QSize(1920, 1080) << 0.05;
    }
    void aScrolledFrameShowsWhatAFreshPaintShows() {
        QFETCH(int, seconds);
        QFETCH(QSize, size);
        QFETCH(double, mostPainted);
        ShownView v(seconds, size);
        QVERIFY(QTest::qWaitForWindowExposed(&v.view));
        // The screen is read back as it shows the window: the offscreen platform keeps every
        // window whole, a real screen only the part of it that fits.
        if (QGuiApplication::platformName() != QLatin1String("offscreen") &&
            !v.view.screen()->geometry().contains(v.view.frameGeometry()))
            QSKIP("the window is larger than this screen");
        // What the screen shows once every paint asked for has been made: one asked for during
        // a paint waits as a posted event, which asks for a paint in turn.
        auto screen = [&] {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            return v.view.screen()
                ->grabWindow(v.view.winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const QRect plot = v.view.plotArea();
        const int64_t area = int64_t{plot.width()} * plot.height();
        const char* const commands[] = {"X1000", "HSPD=2000", "J+", "STOP"};
        for (int frame = 0; frame < 120; ++frame) {
            v.more(16);
            // A command at the newest tick, its label held at the right edge.
            if (frame % 7 == 3)
                v.ring.recordCommand(v.t - 1000, commands[(frame / 7) % 4], "OK", false);
            // Over the right edge's label and the newest column, then over the middle.
            v.mouseTo(frame % 2 ? plot.right() - 12 - frame % 5 : size.width() / 2 + frame % 3);
            QApplication::processEvents();
            v.view.advance();
            QApplication::processEvents();
            const PlotView::DrawCount drawn = v.view.drawCount();
            QCOMPARE(drawn.fullRedraws, 1);
            QVERIFY2(drawn.pixelsLastFrame <= mostPainted * static_cast<double>(area),
                     qPrintable(QStringLiteral("frame %1 painted %2 of %3 pixels")
                                    .arg(frame)
                                    .arg(drawn.pixelsLastFrame)
                                    .arg(area)));
        }
        const QImage shown = screen();
        v.view.repaint();
        QCOMPARE(shown, screen());
    }

    // While the mouse moves over the plot, each move paints the cursor; the view still moves on at
    // its pace, paced by its frames, not by those paints.
    void theViewMovesOnWhileTheMouseMoves() {
        ShownView v(10, QSize(400, 300));  // a column is 31 ms
        QVERIFY(QTest::qWaitForWindowExposed(&v.view));
        v.view.advance();
        const int64_t from = v.view.viewEndUs();
        for (int i = 0; i < 60; ++i) {
            v.more(10);
            v.mouseTo(150 + i % 20);
            QApplication::processEvents();
            QTest::qWait(10);
            v.view.refresh();
        }
        // 0.6 s of ticks over 0.6 s or more of waiting: the view follows them to within a few
        // frames, whatever the machine's load.
        const int64_t moved = v.view.viewEndUs() - from;
        QVERIFY2(moved >= 300000, qPrintable(QStringLiteral("moved on %1 us").arg(moved)));
    }

    // Each pane's value labels are written within its own height, beside it, from its lowest
    // value up: where two panes meet, the one's top label and the other's bottom one stay apart,
    // and the rows between the panes stay empty in the picture drawn. At the smallest size some
    // labels are left out rather than written over each other.
    void valueLabelsStayWithinTheirPane_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(320, 240);
        QTest::newRow("small") << QSize(400, 300);
        QTest::newRow("as it opens") << QSize(750, 480);
        QTest::newRow("full screen") << QSize(1920, 1080);
    }
    void valueLabelsStayWithinTheirPane() {
        QFETCH(QSize, size);
        View v(1, size);
        v.view.setTextDrawn(true);
        // Position -1000..1000 and current 200..400: ranges with a label at zero and with none.
        fillWave(v.ring, 0, 3000);
        const QImage shown = v.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect plot = v.view.plotArea();
        std::vector<QRect> all;
        for (int pane = 0; pane < 3; ++pane) {
            const QRect r = v.view.paneArea(pane);
            const std::vector<PlotView::AxisLabel> labels = v.view.valueLabels(pane);
            QVERIFY2(labels.size() >= 2, qPrintable(QString::number(pane)));
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const QRect& at = labels[i].rect;
                const QString where = QStringLiteral("pane %1 label \"%2\" at %3..%4, pane %5..%6")
                                          .arg(pane)
                                          .arg(labels[i].text)
                                          .arg(at.top())
                                          .arg(at.bottom())
                                          .arg(r.top())
                                          .arg(r.bottom());
                QVERIFY2(at.top() >= r.top() && at.bottom() <= r.bottom(), qPrintable(where));
                QVERIFY2(at.right() < plot.left(), qPrintable(where));
                bool isNumber = false;
                const double value = labels[i].text.toDouble(&isNumber);
                QVERIFY2(isNumber, qPrintable(where));
                if (i > 0) {
                    QVERIFY2(value > labels[i - 1].text.toDouble(), qPrintable(where));
                    QVERIFY2(at.bottom() < labels[i - 1].rect.top(), qPrintable(where));
                }
                for (const QRect& other : all) QVERIFY2(!at.intersects(other), qPrintable(where));
                all.push_back(at);
            }
        }
        // Where the labels are written, the rows above the first pane and between panes hold no
        // ink.
        const QRgb base = v.view.palette().color(QPalette::Base).rgb();
        auto emptyRows = [&](int from, int to) {
            for (int y = from; y <= to; ++y) {
                for (int x = all.front().left(); x <= all.front().right(); ++x) {
                    if (shown.pixel(x, y) != base)
                        return QStringLiteral("ink at %1,%2").arg(x).arg(y);
                }
            }
            return QString();
        };
        QCOMPARE(emptyRows(0, v.view.paneArea(0).top() - 1), QString());
        QCOMPARE(emptyRows(v.view.paneArea(0).bottom() + 1, v.view.paneArea(1).top() - 1),
                 QString());
        QCOMPARE(emptyRows(v.view.paneArea(1).bottom() + 1, v.view.paneArea(2).top() - 1),
                 QString());
    }

    // Everything is drawn again when the picture stops being valid, and at no other time.
    void theWholePictureIsDrawnOnEachInvalidatingEventOnly_data() {
        QTest::addColumn<QString>("event");
        for (const char* e : {"resize", "window", "range grows", "range shrinks", "pause", "resume",
                              "style", "palette", "font", "nothing", "cursor"})
            QTest::newRow(e) << QString::fromLatin1(e);
    }
    void theWholePictureIsDrawnOnEachInvalidatingEventOnly() {
        QFETCH(QString, event);
        // A widget does not own the style it is given; this one outlives the view.
        std::unique_ptr<QStyle> fusion;
        View v(1);
        int64_t t = 0;
        fillWave(v.ring, t, 3000);
        t += 3000 * 1000;
        v.frame();
        SampleRing frozen = v.ring;
        const int before = v.frame().fullRedraws;
        bool invalidates = true;
        if (event == "resize") {
            v.view.resize(401, 300);
        } else if (event == "window") {
            v.view.setWindowSeconds(2);
        } else if (event == "range grows") {
            v.ring.push(sample(t, 5000));
        } else if (event == "range shrinks") {
            // Still for longer than the range waits before it shrinks, then a frame.
            for (int i = 0; i < 3000; i += 16) {
                for (int k = i; k < i + 16; ++k) v.ring.push(sample(t + k * 1000, 0, 300, 0));
                v.frame();
            }
            QVERIFY(v.view.drawCount().fullRedraws > before);
            return;
        } else if (event == "pause") {
            v.view.setSource(&frozen);
            v.view.setBrowsing(true);
        } else if (event == "resume") {
            v.view.setSource(&frozen);
            v.view.setBrowsing(true);
            v.frame();
            v.view.setSource(&v.ring);
            v.view.setBrowsing(false);
            QCOMPARE(v.frame().fullRedraws, before + 2);
            return;
        } else if (event == "style") {
            fusion.reset(QStyleFactory::create(QStringLiteral("Fusion")));
            v.view.setStyle(fusion.get());
        } else if (event == "palette") {
            QPalette dark = v.view.palette();
            dark.setColor(QPalette::Base, Qt::black);
            v.view.setPalette(dark);
        } else if (event == "font") {
            QFont bigger = v.view.font();
            bigger.setPointSizeF(bigger.pointSizeF() * 2);
            v.view.setFont(bigger);
        } else if (event == "nothing") {
            fillWave(v.ring, t, 16);
            invalidates = false;
        } else if (event == "cursor") {
            const QPointF at(200, 100);
            QMouseEvent move(QEvent::MouseMove, at, v.view.mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&v.view, &move);
            invalidates = false;
        }
        const PlotView::DrawCount drawn = v.frame();
        QCOMPARE(drawn.fullRedraws, before + (invalidates ? 1 : 0));
        if (invalidates) QCOMPARE(drawn.columnsLastFrame, v.view.width() - 76);
    }

    // --- What the user sent ----------------------------------------------------------------

    void aCommandIsMarkedAtTheTimeItWentOut() {
        SimulatedMove m;
        QCOMPARE(m.ring.commands().size(), std::size_t{1});
        QCOMPARE(m.ring.commands().front().us, m.sentUs);
        QCOMPARE(m.ring.commands().front().text, QStringLiteral("X6000"));
        // It went out right after a tick's last exchange, at that tick's time; the move shows
        // from the next tick on.
        const std::size_t moved = m.ring.lowerBound(m.sentUs + 1);
        QCOMPARE(m.ring.at(moved - 1).us, m.sentUs);
        QCOMPARE(motionState(m.ring.at(moved - 1).status), MotionState::Idle);
        QCOMPARE(motionState(m.ring.at(moved).status), MotionState::Accelerating);

        // In the view: a line in the column of its time, and the readout names it there.
        PlotView view;
        view.resize(400, 300);
        view.setTextDrawn(false);
        view.setSource(&m.ring);
        view.setBrowsing(true);
        view.zoomAt(200, 1e-9);  // the whole move
        const int64_t colUs = (view.viewSpanUs() + 323) / 324;
        const int x = 66 + static_cast<int>(m.sentUs / colUs - view.viewStartUs() / colUs);
        QVERIFY(view.readoutAt(x).contains("command \"X6000\""));
        QVERIFY(!view.readoutAt(x - 20).contains("command"));
        const QImage withMark = view.grab().toImage();
        SampleRing unmarked(m.ring.capacity());
        for (std::size_t i = 0; i < m.ring.size(); ++i) unmarked.push(m.ring.at(i));
        PlotView plain;
        plain.resize(400, 300);
        plain.setTextDrawn(false);
        plain.setSource(&unmarked);
        plain.setBrowsing(true);
        plain.zoomAt(200, 1e-9);
        const QImage without = plain.grab().toImage();
        // The pictures differ in that column only.
        for (int cx = 0; cx < withMark.width(); ++cx) {
            bool same = true;
            for (int y = 0; y < withMark.height() && same; ++y)
                same = withMark.pixel(cx, y) == without.pixel(cx, y);
            QCOMPARE(same, cx != x);
        }
        // In the CSV, at its time on the same clock as the ticks.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(m.ring, out));
        QVERIFY(out.data().contains("\r\n" + QByteArray::number(m.sentUs - m.ring.originUs()) +
                                    ",,,,\"X6000\",\"OK\",\r\n"));
    }

    // A command the controller refused is marked apart: its line dashed and in its own colour,
    // in the same column as an accepted one, and the readout gives the controller's reply.
    void aRefusedCommandIsMarkedApartFromAnAcceptedOne() {
        SimulatedMove m;
        std::unique_ptr<SampleRing> rings[3];  // unmarked, accepted, refused
        for (int k = 0; k < 3; ++k) {
            rings[k] = std::make_unique<SampleRing>(m.ring.capacity());
            for (std::size_t i = 0; i < m.ring.size(); ++i) rings[k]->push(m.ring.at(i));
            if (k > 0)
                rings[k]->recordCommand(m.sentUs, "X6000", k == 2 ? "?BUSY\x1b[2J" : "OK", k == 2);
        }
        QImage shot[3];
        QString readout[3];
        int x = 0;
        for (int k = 0; k < 3; ++k) {
            PlotView view;
            view.resize(400, 300);
            view.setTextDrawn(false);
            view.setSource(rings[k].get());
            view.setBrowsing(true);
            view.zoomAt(200, 1e-9);  // the whole move
            const int64_t colUs = (view.viewSpanUs() + 323) / 324;
            x = 66 + static_cast<int>(m.sentUs / colUs - view.viewStartUs() / colUs);
            shot[k] = view.grab().toImage();
            readout[k] = view.readoutAt(x);
        }
        QVERIFY(readout[1].contains("command \"X6000\"") && !readout[1].contains("refused"));
        QVERIFY2(readout[2].contains("command \"X6000\"") &&
                     readout[2].contains("refused: ?BUSY\\x1b[2J"),
                 qPrintable(readout[2]));
        for (int cx = 0; cx < shot[0].width(); ++cx) {
            int asAccepted = 0, asUnmarked = 0, rows = shot[0].height();
            for (int y = 0; y < rows; ++y) {
                asAccepted += shot[2].pixel(cx, y) == shot[1].pixel(cx, y);
                asUnmarked += shot[2].pixel(cx, y) == shot[0].pixel(cx, y);
            }
            if (cx != x) {
                QCOMPARE(asUnmarked, rows);  // nothing of it outside its column
                continue;
            }
            // Its own colour where a dash is, the plot showing through between the dashes.
            QVERIFY2(asAccepted < rows / 3, qPrintable(QString::number(asAccepted)));
            QVERIFY2(asUnmarked > rows / 5 && asUnmarked < rows * 3 / 5,
                     qPrintable(QString::number(asUnmarked)));
        }
    }

    // The console's and the buttons' commands are marked, the polling tick's own three are not,
    // even when the user types one of them.
    void everyCommandButThePollingTicksIsMarked() {
        Panel p;
        const std::size_t readBack = p.w->samples().commands().size();
        p.ticks(3);
        auto* text = p.w->findChild<QLineEdit*>("SendText");
        text->setText("HSPD=2000");
        QTest::mouseClick(p.w->findChild<QPushButton*>("Send"), Qt::LeftButton);
        p.ticks(2);
        text->setText("PX");
        QTest::mouseClick(p.w->findChild<QPushButton*>("Send"), Qt::LeftButton);
        QTest::mouseClick(p.w->findChild<QPushButton*>("RSTOP"), Qt::LeftButton);
        p.ticks(2);
        const auto& commands = p.w->samples().commands();
        QStringList marked;
        for (std::size_t i = readBack; i < commands.size(); ++i) marked << commands[i].text;
        QCOMPARE(marked, (QStringList{"HSPD=2000", "PX", "STOP"}));
        // Each at its moment between the ticks around it.
        const SampleRing& ring = p.w->samples();
        QVERIFY(commands[readBack].us >= ring.at(2).us && commands[readBack].us <= ring.at(3).us);
        QVERIFY(commands[readBack + 2].us >= ring.at(4).us &&
                commands[readBack + 2].us <= ring.at(5).us);
        // Reading the settings back at the start is the panel's doing too.
        QVERIFY(readBack > 0);
        QCOMPARE(commands.front().text, QStringLiteral("ID"));
    }

    // Commands go with the ticks of their time, and never pile up without bound.
    void commandsLeaveWithTheirTicks() {
        SampleRing ring(4);
        ring.recordCommand(500, "A", "OK", false);
        for (int i = 0; i < 4; ++i) ring.push(sample(1000 + i * 1000, i));
        ring.recordCommand(2500, "B", "OK", false);
        QCOMPARE(ring.commands().size(), std::size_t{2});  // full, nothing left yet
        ring.push(sample(5000, 4));                        // the tick at 1000 leaves
        QCOMPARE(ring.commands().size(), std::size_t{1});
        QCOMPARE(ring.commands().front().text, QStringLiteral("B"));
        ring.push(sample(6000, 5));
        ring.push(sample(7000, 6));  // 3000 is the oldest: B (2500) leaves
        QVERIFY(ring.commands().empty());
        for (std::size_t i = 0; i < SampleRing::kMaxCommands + 10; ++i)
            ring.recordCommand(8000, "J+", "OK", false);
        QCOMPARE(ring.commands().size(), SampleRing::kMaxCommands);
    }

    // --- Browsing a paused view ------------------------------------------------------------

    void browsingZoomsAndPansWithinTheWholeRing() {
        View v(10);
        // A full ring: over two minutes of ticks.
        fillWave(v.ring, 1000000, static_cast<int>(v.ring.capacity()));
        const int64_t oldest = v.ring.at(0).us, newest = v.ring.newest().us;
        v.view.setBrowsing(true);
        QCOMPARE(v.view.viewEndUs(), newest);
        QCOMPARE(v.view.viewSpanUs(), int64_t{10000000});
        // Zooming keeps the time under the mouse where it is.
        const int x = 150;
        auto timeAt = [&](int at) {
            const int64_t colUs = (v.view.viewSpanUs() + 323) / 324;
            return v.view.viewEndUs() - (66 + 323 - at) * colUs;
        };
        const int64_t under = timeAt(x);
        v.view.zoomAt(x, 3);
        QVERIFY(std::abs(timeAt(x) - under) <= (v.view.viewSpanUs() + 323) / 324);
        QCOMPARE(v.view.viewSpanUs(), int64_t{3333333});
        // Limits: 10 ms, and the whole ring.
        v.view.zoomAt(x, 1e6);
        QCOMPARE(v.view.viewSpanUs(), PlotView::kMinSpanUs);
        v.view.zoomAt(x, 1e-6);
        QCOMPARE(v.view.viewSpanUs(), newest - oldest);
        QVERIFY(v.view.viewStartUs() <= oldest + (v.view.viewSpanUs() + 323) / 324);
        // Panning: back to the oldest tick and no further, forward to the newest.
        v.view.zoomAt(x, 20);
        v.view.panColumns(-100000000);
        const int64_t colUs = (v.view.viewSpanUs() + 323) / 324;
        QVERIFY(v.view.viewStartUs() <= oldest && v.view.viewStartUs() + colUs > oldest);
        v.view.panColumns(100000000);
        QCOMPARE(v.view.viewEndUs(), newest);
        // Panning by a few columns draws those columns only.
        v.frame();
        const int64_t end = v.view.viewEndUs();
        v.view.panColumns(-7);
        QCOMPARE(v.view.viewEndUs(), end - 7 * colUs);
        QCOMPARE(v.frame().columnsLastFrame, 7);
        // A ring shorter than 10 ms still zooms out to 10 ms.
        View small(1);
        fillWave(small.ring, 0, 5);
        small.view.setBrowsing(true);
        small.view.zoomAt(x, 1e-6);
        QCOMPARE(small.view.viewSpanUs(), PlotView::kMinSpanUs);
        QCOMPARE(small.view.viewEndUs(), small.ring.newest().us);
    }

    // The mouse and the keys browse a paused view; live, they leave it alone.
    void theMouseAndTheKeysBrowseAPausedView() {
        View v(10);
        fillWave(v.ring, 1000000, 60000);
        v.frame();
        const int64_t newest = v.ring.newest().us;
        auto key = [&](Qt::Key k) { QTest::keyClick(&v.view, k); };
        auto wheel = [&](int notches) {
            const QPointF at(200, 100);
            QWheelEvent e(at, v.view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&v.view, &e);
        };
        auto drag = [&](int from, int to) {
            QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, QPoint(from, 100));
            QMouseEvent move(QEvent::MouseMove, QPointF(to, 100),
                             v.view.mapToGlobal(QPointF(to, 100)), Qt::LeftButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(&v.view, &move);
            QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, QPoint(to, 100));
        };
        key(Qt::Key_Left);
        wheel(2);
        drag(100, 200);
        QCOMPARE(v.view.viewEndUs(), newest);  // live: nothing moved
        QCOMPARE(v.view.viewSpanUs(), int64_t{10000000});

        v.view.setBrowsing(true);
        const int64_t colUs = (10000000 + 323) / 324;
        key(Qt::Key_Left);
        QCOMPARE(v.view.viewEndUs(), newest - 32 * colUs);
        key(Qt::Key_Right);
        QCOMPARE(v.view.viewEndUs(), newest);
        drag(200, 300);  // the recording follows the mouse: earlier ticks come into view
        QCOMPARE(v.view.viewEndUs(), newest - 100 * colUs);
        key(Qt::Key_Plus);
        QCOMPARE(v.view.viewSpanUs(), int64_t{8000000});
        key(Qt::Key_Minus);
        QCOMPARE(v.view.viewSpanUs(), int64_t{10000000});
        wheel(1);
        QCOMPARE(v.view.viewSpanUs(), int64_t{8000000});
        wheel(-2);
        QCOMPARE(v.view.viewSpanUs(), int64_t{12500000});
        key(Qt::Key_Home);
        QCOMPARE(v.view.viewEndUs(), newest);
        QCOMPARE(v.view.viewSpanUs(), int64_t{10000000});
    }

    // --- Saving ----------------------------------------------------------------------------

    // On a fixed recording: the view's CSV, the whole ring's and the picture, byte for byte
    // (the picture decoded, drawn without words: the fonts differ from machine to machine).
    void savedFilesAreExactlyWhatTheViewAndTheRingHold() {
        // 40 ticks a millisecond apart: still, then a move commanded after the 13th tick (the
        // position a parabola, accelerating then at speed); commands before, during and after.
        auto position = [](int i) { return i < 13 ? 0 : (i - 13) * (i - 13); };
        auto status = [](int i) { return (i < 13 ? 0 : i < 30 ? 1 : 2) | (i < 3 ? 8 : 0); };
        SampleRing ring(64);
        ring.recordCommand(900000, "EO=1", "OK", false);
        for (int i = 0; i < 40; ++i) {
            ring.push(sample(1000000 + i * 1000, position(i), 300 + i, status(i)));
            if (i == 12) ring.recordCommand(1012500, "X1000", "OK", false);
        }
        ring.recordCommand(1039800, "=STOP", "OK", false);
        frmPlot plot(ring);
        plot.view()->setFixedSize(400, 300);
        plot.view()->setTextDrawn(false);
        plot.show();
        QTest::mouseClick(plot.findChild<QPushButton*>("Pause"), Qt::LeftButton);
        // The whole ring, then half of it about the middle: ticks 10 to 29.
        plot.view()->zoomAt(66 + 162, 1e-6);
        plot.view()->zoomAt(66 + 162, 2);
        QTemporaryDir dir;
        QVERIFY(plot.saveCsv(dir.filePath("view.csv")));
        QVERIFY(plot.saveRingCsv(dir.filePath("all.csv")));
        QVERIFY(plot.saveImage(dir.filePath("view.png")));
        auto read = [&](const char* name) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray header =
            "time_us,position_steps,current_mA,status_word,event,reply,speed_steps_s\r\n";
        QByteArray all = header + "-100000,,,,\"EO=1\",\"OK\",\r\n";
        QByteArray view = header;
        for (int i = 0; i < 40; ++i) {
            QByteArray row = QByteArray::number(i * 1000) + ',' + QByteArray::number(position(i)) +
                             ',' + QByteArray::number(300 + i) + ',' +
                             QByteArray::number(status(i)) + ",,," + speedField(ring, i) + "\r\n";
            if (i == 12) row += "12500,,,,\"X1000\",\"OK\",\r\n";
            all += row;
            if (i >= 10 && i <= 29) view += row;
        }
        all += "39800,,,,\"'=STOP\",\"OK\",\r\n";
        QCOMPARE(read("all.csv"), all);
        QCOMPARE(read("view.csv"), view);
        QImage png;
        QVERIFY(png.loadFromData(read("view.png"), "PNG"));
        QCOMPARE(png.size(), QSize(400, 300));
        QCOMPARE(png.convertToFormat(QImage::Format_RGB32),
                 plot.view()->grab().toImage().convertToFormat(QImage::Format_RGB32));
        const QImage pixels = png.convertToFormat(QImage::Format_RGB32);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < pixels.height(); ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(pixels.constScanLine(y)),
                                        pixels.width() * 4));
        QCOMPARE(hash.result().toHex(),
                 QByteArray("9f56b923c9e2b8da8661deeca6c6b0129c7888c774a7c23ae3cd8e808da566a0"));
        plot.close();
    }

    // Each save button's dialog opens in the user's documents folder (the home folder only when
    // there is none), proposing its file's name; what it saves is written where the user chose.
    void theSaveDialogsOpenInTheDocumentsFolder_data() {
        QTest::addColumn<QByteArray>("userDirs");  // the desktop's folder names; none when empty
        QTest::addColumn<QString>("made");         // the folder made under the home folder
        QTest::addColumn<QString>("expected");     // under the home folder; "" for the home itself
#ifdef Q_OS_WIN
        QTest::newRow("the system's documents folder") << QByteArray() << QString() << QString();
#else
        QTest::newRow("named by the desktop")
            << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n") << "Papers"
            << "Papers";
        QTest::newRow("the usual name") << QByteArray() << "Documents"
                                        << "Documents";
        QTest::newRow("no documents folder") << QByteArray() << QString() << QString();
#endif
    }
    void theSaveDialogsOpenInTheDocumentsFolder() {
        QTemporaryDir home;
        QString folder;
#ifdef Q_OS_WIN
        // The profile's Documents, which Windows always has.
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QFileInfo(folder).isDir());
#else
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, made);
        QFETCH(QString, expected);
        // A home of the test's own, where the desktop's folder names are read from.
        const HomeOfItsOwn restore(home.path());
        QVERIFY(QDir(home.path()).mkpath("config"));
        if (!userDirs.isEmpty()) {
            QFile dirs(home.filePath("config/user-dirs.dirs"));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write(userDirs);
        }
        if (!made.isEmpty()) QVERIFY(QDir(home.path()).mkpath(made));
        folder = expected.isEmpty() ? home.path() : home.filePath(expected);
#endif
        Panel p;
        p.ticks(3);
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        struct Dialogs : RecordingHost {
            QStringList starts;
            QString answer;

          protected:
            QString showFileDialog(bool save, const QString&, const QString&,
                                   const QString& start) override {
                starts << (save ? start : QStringLiteral("(a dialog to read)"));
                return answer;
            }
        } dialogs;  // after the panel's own host, so it is the one installed
        QTemporaryDir chosen;
        for (const char* button : {"SaveCsv", "SaveRing", "SaveImage"}) {
            dialogs.answer = chosen.filePath(QString::fromLatin1(button));
            QTest::mouseClick(plot->findChild<QPushButton*>(button), Qt::LeftButton);
            QVERIFY2(QFileInfo(dialogs.answer).size() > 0, button);
        }
        QCOMPARE(dialogs.starts, (QStringList{QDir(folder).filePath("plot.csv"),
                                              QDir(folder).filePath("plot-all.csv"),
                                              QDir(folder).filePath("plot.png")}));
        plot->close();
    }

    void windowSpanIsOneToSixtySecondsTenAtFirst() {
        Panel p;
        frmPlot* plot = p.openPlot();
        QVERIFY(plot);
        auto* span = plot->findChild<QSpinBox*>("Window");
        QCOMPARE(span->value(), 10);
        QCOMPARE(span->minimum(), 1);
        QCOMPARE(span->maximum(), 60);
        span->setValue(60);
        QCOMPARE(plot->view()->windowSeconds(), 60);
        // Redrawn no faster than the screen refreshes.
        const double hz = plot->screen()->refreshRate() >= 1 ? plot->screen()->refreshRate() : 60;
        QVERIFY(plot->refreshIntervalMs() >= static_cast<int>(1000 / hz));
        plot->close();
    }

    void thePlotButtonSitsWhereNoOtherControlIs() {
        Panel p;
        const QRect button = p.w->findChild<QPushButton*>("Plot")->geometry();
        QVERIFY(p.w->rect().contains(button));
        for (QWidget* other : p.w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other->objectName() == "Plot") continue;
            QVERIFY2(!other->geometry().intersects(button), qPrintable(other->objectName()));
        }
    }
};

QTEST_MAIN(PlotTest)
#include "plot_test.moc"
