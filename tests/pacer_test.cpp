// The polled status display's pacing: values are exact at once, repaints come at most once per
// screen frame, and the last value always reaches the screen.
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "panel/Indicator.h"
#include "panel/PaintPacer.h"

namespace {

// Records, for one widget, every paint and what the widget held when it painted; with a clock,
// also when (ns on that clock).
struct PaintLog : QObject {
    QWidget* watched;
    std::function<QString()> shown;
    QStringList painted;
    const QElapsedTimer* clock = nullptr;
    QList<qint64> paintedAt;
    PaintLog(QWidget* w, std::function<QString()> what) : watched(w), shown(std::move(what)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == watched && e->type() == QEvent::Paint) {
            painted += shown();
            if (clock) paintedAt += clock->nsecsElapsed();
        }
        return false;
    }
    // The first paint at or after `ns`: what it showed, and how long after `ns` it came.
    std::pair<QString, qint64> firstPaintFrom(qint64 ns) const {
        for (qsizetype i = 0; i < paintedAt.size(); ++i) {
            if (paintedAt[i] >= ns) return {painted[i], paintedAt[i] - ns};
        }
        return {QString(), -1};
    }
};

struct Window {
    QWidget window;
    QLineEdit* box = new QLineEdit(&window);
    Indicator* lamp = new Indicator(&window);
    PaintPacer pacer{&window};
    Window() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        // No text cursor blinking in the box: every paint counted comes from a change.
        box->setFocusPolicy(Qt::NoFocus);
        lamp->setFixedSize(25, 17);
        layout->addWidget(lamp);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
    }
};

// A read-only box inside a frame, as on the panel, where a repaint of the frame would cost more
// than the box's own.
struct FramedBox {
    QWidget window;
    QGroupBox* frame = new QGroupBox(QStringLiteral("Status"), &window);
    QLineEdit* box = new QLineEdit(frame);
    FramedBox() {
        frame->setGeometry(10, 10, 200, 80);
        box->setGeometry(10, 30, 120, 24);
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        box->setText(QStringLiteral("12433"));
        window.resize(220, 100);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
    }
};

// What the window's backing store holds: what the screen shows, not a fresh rendering.
QImage shown(QWidget& window) { return window.screen()->grabWindow(window.winId()).toImage(); }

}  // namespace

class PacerTest : public QObject {
    Q_OBJECT

  private slots:
    void valuesAreExactAtOnceAndPaintsComeAtTheFramesPace() {
        Window w;
        PaintLog boxLog(w.box, [&] { return w.box->text(); });
        PaintLog lampLog(w.lamp, [&] { return QString::number(w.lamp->lit()); });
        QTest::qWait(50);
        boxLog.painted.clear();
        lampLog.painted.clear();

        // A change every millisecond, as fast polling writes them, for a third of a second.
        QElapsedTimer clock;
        clock.start();
        boxLog.clock = &clock;
        lampLog.clock = &clock;
        int n = 0;
        const auto write = [&] {
            ++n;
            w.pacer.setText(w.box, QString::number(n));
            w.pacer.setLit(w.lamp, n % 2 == 1);
            QCOMPARE(w.box->text(), QString::number(n));
            QCOMPARE(w.lamp->lit(), n % 2 == 1);
        };
        while (clock.elapsed() < 330) {
            write();
            QTest::qWait(1);
        }
        const double frames = static_cast<double>(clock.nsecsElapsed()) /
                              static_cast<double>(w.pacer.frame().count());
        QVERIFY2(n > 50, "the loop should have changed the values many times");
        // At most one paint per frame (one more for the frame in progress).
        QVERIFY2(boxLog.painted.size() <= frames + 1, qPrintable(boxLog.painted.join(' ')));
        QVERIFY2(lampLog.painted.size() <= frames + 1, qPrintable(lampLog.painted.join(' ')));
        // ... and the screen moved on while the values changed.
        QVERIFY(boxLog.painted.size() >= 2);
        QVERIFY(lampLog.painted.size() >= 2);

        // Once the changes stop, the last value is what the screen shows, no later than a frame
        // after it was written. The last change is made right after a paint, so it waits the
        // longest the pacer may hold one. The margin, 10 ms, is for the timer's whole
        // milliseconds, the platform's wait before it repaints a window (5 ms on some) and the
        // event loop's turns; a pacer that paints a frame late overruns it. Of three tries the
        // best counts: a machine busy elsewhere can delay any one of them, while a late pacer is
        // late in all.
        const qint64 bound = w.pacer.frame().count() + 10'000'000;
        qint64 best = std::numeric_limits<qint64>::max();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const qsizetype paints = boxLog.painted.size();
            while (boxLog.painted.size() == paints) {
                write();
                QTest::qWait(1);
            }
            const qint64 lastWriteNs = clock.nsecsElapsed();
            write();
            QTRY_COMPARE(boxLog.painted.value(boxLog.painted.size() - 1), QString::number(n));
            QTRY_COMPARE(lampLog.painted.value(lampLog.painted.size() - 1),
                         QString::number(n % 2 == 1));
            qint64 late = 0;
            for (const auto& [log, last] : {std::pair{&boxLog, QString::number(n)},
                                            std::pair{&lampLog, QString::number(n % 2)}}) {
                const auto [shown, lateNs] = log->firstPaintFrom(lastWriteNs);
                QCOMPARE(shown, last);
                late = std::max(late, lateNs);
            }
            best = std::min(best, late);
        }
        QVERIFY2(best <= bound,
                 qPrintable(QStringLiteral("painted %1 ms after the last write at best, more "
                                           "than %2 ms")
                                .arg(static_cast<double>(best) / 1e6)
                                .arg(static_cast<double>(bound) / 1e6)));
    }

    void aValueWrittenAgainPaintsNothing() {
        Window w;
        w.pacer.setText(w.box, QStringLiteral("7"));
        QTest::qWait(50);
        PaintLog log(w.box, [&] { return w.box->text(); });
        for (int i = 0; i < 20; ++i) {
            w.pacer.setText(w.box, QStringLiteral("7"));
            QTest::qWait(2);
        }
        QCOMPARE(log.painted, QStringList{});
        QVERIFY(w.box->updatesEnabled());
    }

    void aLoneChangeShowsWithoutWaitingAFrame() {
        Window w;
        PaintLog log(w.box, [&] { return w.box->text(); });
        QTest::qWait(50);
        w.pacer.setText(w.box, QStringLiteral("-250"));
        QCOMPARE(w.box->text(), QStringLiteral("-250"));
        QTRY_COMPARE(log.painted.value(log.painted.size() - 1), QStringLiteral("-250"));
        QVERIFY(w.box->updatesEnabled());
    }

    void aRepaintStopsAtTheBoxAndLooksAsBefore() {
        FramedBox paced;
        FramedBox plain;  // its twin, never paced: how the box looks painted the usual way
        PaintPacer pacer{&paced.window};
        PaintLog boxLog(paced.box, [&] { return paced.box->text(); });
        pacer.setText(paced.box, QStringLiteral("-7"));
        QTRY_COMPARE(boxLog.painted.value(boxLog.painted.size() - 1), QStringLiteral("-7"));
        // From the second paint on, as every frame of a jog.
        PaintLog frameLog(paced.frame, [] { return QString(); });
        pacer.setText(paced.box, QStringLiteral("12433"));
        QTRY_COMPARE(boxLog.painted.value(boxLog.painted.size() - 1), QStringLiteral("12433"));
        QTest::qWait(50);
        QCOMPARE(frameLog.painted.size(), 0);

        // What reaches the screen: its corners show what is behind them, pixel for pixel, as
        // what is behind them, or the box itself, changes.
        const std::pair<const char*, std::function<void(FramedBox&)>> changes[] = {
            {"as shown", [](FramedBox&) {}},
            {"a frame colour the frame does not fill with",
             [](FramedBox& f) {
                 QPalette p = f.frame->palette();
                 p.setColor(QPalette::Window, QColor(200, 255, 200));
                 f.frame->setPalette(p);
             }},
            {"another window colour",
             [](FramedBox& f) {
                 QPalette p = f.window.palette();
                 p.setColor(QPalette::Window, QColor(200, 220, 255));
                 f.window.setPalette(p);
             }},
            {"the frame fills its own background",
             [](FramedBox& f) {
                 QPalette p = f.frame->palette();
                 p.setColor(QPalette::Window, QColor(255, 230, 200));
                 f.frame->setPalette(p);
                 f.frame->setAutoFillBackground(true);
             }},
            // The box's own panel, drawn over what is behind it, follows the box too.
            {"the box's own base colour",
             [](FramedBox& f) {
                 QPalette p = f.box->palette();
                 p.setColor(QPalette::Base, QColor(255, 255, 200));
                 f.box->setPalette(p);
             }},
        };
        for (const auto& [name, change] : changes) {
            change(paced);
            change(plain);
            pacer.setText(paced.box, QStringLiteral("1"));
            pacer.setText(paced.box, QStringLiteral("12433"));
            QTest::qWait(50);
            QVERIFY2(shown(paced.window) == shown(plain.window), name);
        }
    }

    void aBoxMadeAWindowPaintsItsOwnBackground() {
        FramedBox paced;
        FramedBox plain;
        PaintPacer pacer{&paced.window};
        pacer.setText(paced.box, QStringLiteral("-7"));
        pacer.setText(paced.box, QStringLiteral("12433"));
        QTest::qWait(50);
        // Made windows, the boxes are no longer their frames' to delete.
        std::unique_ptr<QLineEdit> pacedBox(paced.box);
        std::unique_ptr<QLineEdit> plainBox(plain.box);
        for (FramedBox* f : {&paced, &plain}) {
            f->box->setParent(nullptr);
            f->box->show();
            QVERIFY(QTest::qWaitForWindowExposed(f->box));
        }
        pacer.setText(paced.box, QStringLiteral("1"));
        pacer.setText(paced.box, QStringLiteral("12433"));
        QTest::qWait(50);
        QCOMPARE(shown(*paced.box), shown(*plain.box));
    }
};

QTEST_MAIN(PacerTest)
#include "pacer_test.moc"
