// The polled status display's pacing: a widget is written and repainted at most once per screen
// frame, and the last value always reaches the screen within a frame.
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
#include <optional>
#include <utility>

#include "panel/FramePresenter.h"
#include "panel/Indicator.h"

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
    // The paints that showed something else than the paint before.
    qsizetype changes() const {
        qsizetype n = 0;
        for (qsizetype i = 0; i < painted.size(); ++i) n += i == 0 || painted[i] != painted[i - 1];
        return n;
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
    FramePresenter presenter{&window};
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

}  // namespace

class PresenterTest : public QObject {
    Q_OBJECT

  private slots:
    void valuesReachTheScreenAtTheFramesPace() {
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
        // The lamp turns every 40 changes, more slowly than frames come: one that turned at every
        // change could show the same at every frame, as every frame could fall after an even
        // number of them.
        bool lit = false;  // what the lamp was given last
        int written = 0;   // what the box was given, not what it was shown
        connect(w.box, &QLineEdit::textChanged, &w.window, [&written] { ++written; });
        const auto write = [&](std::optional<bool> lamp = std::nullopt) {
            ++n;
            lit = lamp.value_or((n / 40) % 2 == 1);
            w.presenter.show(w.box, QString::number(n));
            w.presenter.show(w.lamp, lit);
        };
        while (clock.elapsed() < 330) {
            write();
            QTest::qWait(1);
        }
        const double frames = static_cast<double>(clock.nsecsElapsed()) /
                              static_cast<double>(w.presenter.frame().count());
        QVERIFY2(n > 50, "the loop should have changed the values many times");
        // The box is written at most once per frame (one more for the frame in progress), and
        // so is heard by assistive technology no more often...
        QVERIFY2(written <= frames + 1, qPrintable(QString::number(written)));
        // ...and the screen shows a new value no more often. (A window system may paint a widget
        // again with what it shows, as Wine does under load: that is its own exposing, not a
        // change, and is not counted.)
        QVERIFY2(boxLog.changes() <= frames + 1, qPrintable(boxLog.painted.join(' ')));
        QVERIFY2(lampLog.changes() <= frames + 1, qPrintable(lampLog.painted.join(' ')));
        // ... and the screen moved on while the values changed.
        QVERIFY(boxLog.painted.size() >= 2);
        QVERIFY(lampLog.painted.size() >= 2);

        // Once the changes stop, the last value is what the screen shows, no later than a frame
        // after it was written. The last change is made right after a paint, so it waits the
        // longest the presenter may hold one. The margin, 10 ms, is for the timer's whole
        // milliseconds, the platform's wait before it repaints a window (5 ms on some) and the
        // event loop's turns; a presenter that shows a frame late overruns it. Of three tries the
        // best counts: a machine busy elsewhere can delay any one of them, while a late presenter
        // is late in all.
        const qint64 bound = w.presenter.frame().count() + 10'000'000;
        qint64 best = std::numeric_limits<qint64>::max();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const qsizetype paints = boxLog.painted.size();
            while (boxLog.painted.size() == paints) {
                write();
                QTest::qWait(1);
            }
            const qint64 lastWriteNs = clock.nsecsElapsed();
            // The lamp turns with the last change, so it has a new state to show by its frame.
            write(!w.lamp->lit());
            QTRY_COMPARE(boxLog.painted.value(boxLog.painted.size() - 1), QString::number(n));
            QTRY_COMPARE(lampLog.painted.value(lampLog.painted.size() - 1), QString::number(lit));
            qint64 late = 0;
            for (const auto& [log, last] : {std::pair{&boxLog, QString::number(n)},
                                            std::pair{&lampLog, QString::number(lit)}}) {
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

    void aValueShownAgainPaintsNothing() {
        Window w;
        w.presenter.show(w.box, QStringLiteral("7"));
        QTRY_COMPARE(w.box->text(), QStringLiteral("7"));
        QTest::qWait(50);
        PaintLog log(w.box, [&] { return w.box->text(); });
        for (int i = 0; i < 20; ++i) {
            w.presenter.show(w.box, QStringLiteral("7"));
            QTest::qWait(2);
        }
        QCOMPARE(log.painted, QStringList{});
    }

    // After a quiet spell the next value goes on at the event loop's next turn, not a frame
    // later.
    void aLoneChangeShowsWithoutWaitingAFrame() {
        Window w;
        PaintLog log(w.box, [&] { return w.box->text(); });
        QTest::qWait(50);
        w.presenter.show(w.box, QStringLiteral("-250"));
        QCoreApplication::processEvents();
        QCOMPARE(w.box->text(), QStringLiteral("-250"));
        QTRY_COMPARE(log.painted.value(log.painted.size() - 1), QStringLiteral("-250"));
    }
};

QTEST_MAIN(PresenterTest)
#include "presenter_test.moc"
