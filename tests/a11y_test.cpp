// What assistive technology meets in the three windows, read through QAccessible as a screen
// reader's bridge reads it: every control named as its label says, the lamps as read-only check
// boxes, and the polled status announced at the screen's pace, never per write.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "panel/FramePresenter.h"
#include "panel/Indicator.h"
#include "plot/PlotView.h"
#include "plot/SampleRing.h"
#include "plot/frmPlot.h"
#include "select/frmSelect.h"
#include "tests/support/FakePanel.h"

namespace {

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Every object below `root` in the accessibility tree, depth first.
void walk(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& out) {
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child) continue;
        out.push_back(child);
        walk(child, out);
    }
}

// What the accessibility layer would send to a listening bridge.
struct Announcement {
    QObject* object;
    QAccessible::Event type;
    QString text;  // the new text of a text update
    bool checkedChanged = false;
    int child = -1;  // the entry of a list it is about, or -1 for the object itself
};
std::vector<Announcement> heard;

void record(QAccessibleEvent* event) {
    Announcement a{event->object(), event->type(), {}};
    a.child = event->child();
    if (event->type() == QAccessible::TextUpdated)
        a.text = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
    if (event->type() == QAccessible::StateChanged)
        a.checkedChanged =
            static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked;
    heard.push_back(a);
}

std::vector<Announcement> heardFrom(const QObject* object) {
    std::vector<Announcement> out;
    for (const Announcement& a : heard)
        if (a.object == object) out.push_back(a);
    return out;
}

// Records what the accessibility layer sends to the screen reader's bridge, for the life of the
// object. Qt sends only while assistive technology listens, which no Qt Test can switch on: these
// cases need a platform with a listener (the a11y_events test runs them on X with the AT-SPI bus
// up) and are skipped elsewhere, or fail when A11Y_LISTENER=required says one must be there.
struct Listening {
    QAccessible::UpdateHandler previous = nullptr;
    bool ready() {
        heard.clear();
        // The bridge switches on a moment after the program connects to the bus.
        const bool active = QAccessible::isActive() ||
                            (qEnvironmentVariableIsSet("A11Y_LISTENER") &&
                             QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000));
        if (!active) return false;
        previous = QAccessible::installUpdateHandler(record);
        return true;
    }
    ~Listening() {
        if (QAccessible::isActive()) QAccessible::installUpdateHandler(previous);
    }
};
#define REQUIRE_LISTENER(listening)                                                           \
    do {                                                                                      \
        if (!(listening).ready()) {                                                           \
            if (qgetenv("A11Y_LISTENER") == "required") QFAIL("no assistive technology bus"); \
            QSKIP("no assistive technology listens on this platform");                        \
        }                                                                                     \
    } while (false)

// The three windows, built on the fake library and shown.
struct Windows {
    FakePanel panel;
    frmSelect select{[] {}};
    std::unique_ptr<frmPlot> plot;
    Windows() {
        panel.start();
        plot = std::make_unique<frmPlot>(panel.w->samples());
        for (QWidget* w : std::initializer_list<QWidget*>{panel.w.get(), &select, plot.get()}) {
            w->show();
            if (!QTest::qWaitForWindowExposed(w)) qFatal("window not exposed");
        }
    }
    QWidget* window(const QString& name) {
        if (name == QLatin1String("frmMain")) return panel.w.get();
        if (name == QLatin1String("frmSelect")) return &select;
        return plot.get();
    }
};

}  // namespace

class A11yTest : public QObject {
    Q_OBJECT

  private slots:
    void controlsAreNamedAsTheirLabelsSay_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        const char* const rows[][3] = {
            // Edits inside a frame were named after the frame ("Status" three times).
            {"frmMain", "Pos", "Position"},
            {"frmMain", "curCur", "Current"},
            {"frmMain", "Stat", "Status"},
            {"frmMain", "SetPosition", "Target position"},
            {"frmMain", "SetSpeed", "High speed"},
            {"frmMain", "LSpeed", "Low speed"},
            {"frmMain", "Accel", "Acceleration"},
            {"frmMain", "Current", "Run current (mA)"},
            {"frmMain", "IdleCurrent", "Idle current (mA)"},
            {"frmMain", "SN", "Device number"},
            {"frmMain", "Temperature", "Temperature"},
            {"frmMain", "DemoLoc1", "Location 1"},
            {"frmMain", "DemoLoc3", "Location 3"},
            {"frmMain", "SendText", "Command"},
            {"frmMain", "ReplyText", "Reply"},
            // Captions that do not say what the button does.
            {"frmMain", "Clear", "Clear limit errors"},
            {"frmMain", "SetCurrent", "Set run current"},
            {"frmMain", "Command2", "Set idle current"},
            {"frmMain", "SetSN", "Set device number"},
            {"frmMain", "GetTemp", "Read temperature"},
            {"frmMain", "IncPlus", "Incremental move plus"},
            {"frmMain", "StopIncMinus", "Incremental move minus, stop at home"},
            // Options whose captions repeat across frames.
            {"frmMain", "DirHigh", "Direction polarity high"},
            {"frmMain", "limitpolhigh", "Limit polarity high"},
            {"frmMain", "DriverOff", "Motor power off"},
            // The lamps.
            {"frmMain", "PosLim", "Plus limit"},
            {"frmMain", "Home", "Home"},
            {"frmMain", "NegLim", "Minus limit"},
            // Captions that say it stay the name.
            {"frmMain", "DemoOn", "Demo On"},
            {"frmMain", "cmdExit", "Exit"},
            {"frmSelect", "DeviceList", "Device"},
            {"frmSelect", "cmdOK", "OK"},
            {"frmPlot", "Window", "Time window (s)"},
            {"frmPlot", "Pause", "Pause"},
            {"frmPlot", "View", "Plot"},
        };
        for (const auto& row : rows) {
            QTest::addRow("%s.%s", row[0], row[1]) << row[0] << row[1] << row[2];
        }
    }
    void controlsAreNamedAsTheirLabelsSay() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, name);
        Windows w;
        auto* widget = w.window(window)->findChild<QWidget*>(control);
        QVERIFY(widget);
        QCOMPARE(accessible(widget)->text(QAccessible::Name), name);
    }

    // What a user can reach has a name, and no two in one window share one: otherwise "Set" is
    // heard four times and which one is which cannot be told.
    void focusableControlsHaveUniqueNames() {
        Windows w;
        for (const char* name : {"frmMain", "frmSelect", "frmPlot"}) {
            std::vector<QAccessibleInterface*> all;
            walk(accessible(w.window(QString::fromLatin1(name))), all);
            QHash<QString, QString> owner;  // name to the control that has it
            int focusable = 0;
            for (QAccessibleInterface* a : all) {
                if (!a->state().focusable && a->role() != QAccessible::CheckBox) continue;
                ++focusable;
                const QString control = a->object() ? a->object()->objectName() : QString();
                const QString heardAs = a->text(QAccessible::Name);
                QVERIFY2(
                    !heardAs.isEmpty(),
                    qPrintable(
                        QStringLiteral("%1.%2 has no name").arg(QLatin1String(name), control)));
                QVERIFY2(!owner.contains(heardAs),
                         qPrintable(QStringLiteral("%1: %2 and %3 are both \"%4\"")
                                        .arg(QLatin1String(name), owner.value(heardAs), control,
                                             heardAs)));
                owner.insert(heardAs, control);
            }
            QVERIFY2(focusable >= 3, name);  // the walk reached the controls at all
        }
    }

    void lampsAreReadOnlyCheckBoxesCheckedWhileLit() {
        Windows w;
        for (const char* name : {"PosLim", "Home", "NegLim"}) {
            auto* lamp = w.panel.w->findChild<Indicator*>(QString::fromLatin1(name));
            QVERIFY(lamp);
            QAccessibleInterface* a = accessible(lamp);
            QCOMPARE(a->role(), QAccessible::CheckBox);
            QVERIFY(a->state().checkable);
            QVERIFY(a->state().readOnly);
            QVERIFY(!a->state().focusable);
            lamp->setLit(true);
            QVERIFY(a->state().checked);
            lamp->setLit(false);
            QVERIFY(!a->state().checked);
        }
    }

    // A lamp set on every tick to what it already shows says nothing; a change is heard once.
    void aLampAnnouncesOnlyAChange() {
        Indicator lamp;
        Listening listening;
        REQUIRE_LISTENER(listening);
        lamp.setLit(false);
        QVERIFY(heardFrom(&lamp).empty());
        lamp.setLit(true);
        lamp.setLit(true);
        const auto said = heardFrom(&lamp);
        QCOMPARE(said.size(), std::size_t(1));
        QCOMPARE(said[0].type, QAccessible::StateChanged);
        QVERIFY(said[0].checkedChanged);
    }

    // The poll writes far faster than the screen shows; a listener hears each frame's value,
    // not each write.
    void pacedValuesAreAnnouncedOncePerFrame() {
        QWidget window;
        auto* box = new QLineEdit(&window);
        auto* lamp = new Indicator(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(lamp);
        box->setFocusPolicy(Qt::NoFocus);
        lamp->setFixedSize(25, 17);
        FramePresenter presenter(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);

        Listening listening;
        REQUIRE_LISTENER(listening);
        // Many writes within one frame: nothing is said while they are written...
        for (int n = 1; n <= 200; ++n) presenter.show(box, QString::number(n));
        presenter.show(lamp, true);
        QVERIFY(heardFrom(box).empty());
        QVERIFY(heardFrom(lamp).empty());
        // ...and the frame says the last once.
        QTRY_COMPARE(heardFrom(box).size(), std::size_t(1));
        QCOMPARE(heardFrom(box)[0].type, QAccessible::TextUpdated);
        QCOMPARE(heardFrom(box)[0].text, QStringLiteral("200"));
        QTRY_COMPARE(heardFrom(lamp).size(), std::size_t(1));
        QVERIFY(heardFrom(lamp)[0].checkedChanged);
        QTest::qWait(100);
        QCOMPARE(heardFrom(box).size(), std::size_t(1));

        // Lit and dark again before the frame: the state heard last still holds, nothing to say.
        heard.clear();
        presenter.show(lamp, false);
        presenter.show(lamp, true);
        presenter.show(box, QStringLiteral("201"));
        QTRY_COMPARE(heardFrom(box).size(), std::size_t(1));
        QTest::qWait(100);
        QVERIFY(heardFrom(lamp).empty());
    }

    // A refusal is told once, as a notification whose name is what it says: again only when
    // the line says something new, however often the same refusal comes.
    void aRefusalIsAnnouncedOnceAsANotification() {
        Windows w;
        QWidget* line = w.panel.w->findChild<QWidget*>("Refusal");
        QVERIFY(line);
        QCOMPARE(accessible(line)->role(), QAccessible::Notification);
        Listening listening;
        REQUIRE_LISTENER(listening);
        auto shows = [&] {
            std::size_t n = 0;
            for (const Announcement& a : heardFrom(line)) n += a.type == QAccessible::ObjectShow;
            return n;
        };
        w.panel.fake.replies["X1000"] = "?POWER OFF";
        QTest::mouseClick(w.panel.w->findChild<QWidget*>("DemoOn"), Qt::LeftButton);
        for (int i = 0; i < 20; ++i) {
            w.panel.w->Timer1_Tick();
            QTest::qWait(2);
        }
        QTRY_COMPARE(shows(), std::size_t(1));
        QCOMPARE(accessible(line)->text(QAccessible::Name),
                 QStringLiteral("Refused: X1000 answered ?POWER OFF: the motor power is off"));
        QTest::qWait(50);
        QCOMPARE(shows(), std::size_t(1));
        w.panel.fake.replies["J+"] = "?LIMIT";
        QTest::mouseClick(w.panel.w->findChild<QWidget*>("JOGP"), Qt::LeftButton);
        QTRY_COMPARE(shows(), std::size_t(2));
        // The user tries again and meets the same refusal: it is said again, once.
        QTest::mouseClick(w.panel.w->findChild<QWidget*>("JOGP"), Qt::LeftButton);
        QTRY_COMPARE(shows(), std::size_t(3));
        QTest::qWait(50);
        QCOMPARE(shows(), std::size_t(3));
    }

    // A screen reader built the spoken line of an edit from its text's attribute runs, and Qt's
    // runs held no character: the last one went unheard ("1000" as "100", a 0 as nothing). Each
    // offset, the end too, is in one run over the whole text.
    void anEditsTextIsOneRunOfAttributes_data() {
        QTest::addColumn<QString>("text");
        for (const char* text : {"1000", "CONSTANT", "0", "?CMD", "-2147483648", ""})
            QTest::addRow("\"%s\"", text) << QString::fromLatin1(text);
    }
    void anEditsTextIsOneRunOfAttributes() {
        QFETCH(QString, text);
        Windows w;
        for (const char* name : {"SetSpeed", "Pos", "ReplyText"}) {
            auto* box = w.panel.w->findChild<QLineEdit*>(QString::fromLatin1(name));
            QVERIFY(box);
            box->setText(text);
            QAccessibleTextInterface* t = accessible(box)->textInterface();
            QVERIFY(t);
            const int n = t->characterCount();
            QCOMPARE(n, text.size());
            QCOMPARE(t->text(0, n), text);
            for (int offset = 0; offset <= n; ++offset) {
                int start = -1, end = -1;
                t->attributes(offset, &start, &end);
                QVERIFY2(start == 0 && end == n, qPrintable(QStringLiteral("%1 at %2: run %3 to %4")
                                                                .arg(QLatin1String(name))
                                                                .arg(offset)
                                                                .arg(start)
                                                                .arg(end)));
            }
        }
    }

    // A screen reader says a field's caption, when it has one, in place of the field's name: the
    // caption must say to it what the name says ("Target position", not the "Position" shown).
    void aCaptionSaysTheNameOfItsField() {
        Windows w;
        int captions = 0;
        for (QLabel* caption : w.panel.w->findChildren<QLabel*>()) {
            QWidget* field = caption->buddy();
            if (!field) continue;
            ++captions;
            const QString name = accessible(field)->text(QAccessible::Name);
            QCOMPARE(accessible(caption)->text(QAccessible::Name), name);
            // The caption is still what labels the field, and it shows the design's words.
            const auto labels = accessible(field)->relations(QAccessible::Label);
            QVERIFY2(std::any_of(labels.begin(), labels.end(),
                                 [&](const auto& r) { return r.first->object() == caption; }),
                     qPrintable(name));
        }
        QVERIFY(captions >= 3);  // the walk met the captions at all
        QCOMPARE(w.panel.w->findChild<QLabel*>("lblSetPosition")->text(),
                 QStringLiteral("Position"));
    }

    // The boxes the program writes are read-only to assistive technology (they were announced
    // as editable), and still Tab stops; the fields the user types into stay editable.
    void theProgramsBoxesAreReadOnlyTheUsersEditable_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("readOnly");
        for (const char* box : {"Pos", "curCur", "Stat", "ReplyText"})
            QTest::addRow("%s", box) << QString::fromLatin1(box) << true;
        for (const char* box : {"SetSpeed", "SetPosition", "SendText", "DemoLoc1"})
            QTest::addRow("%s", box) << QString::fromLatin1(box) << false;
    }
    void theProgramsBoxesAreReadOnlyTheUsersEditable() {
        QFETCH(QString, box);
        QFETCH(bool, readOnly);
        Windows w;
        auto* edit = w.panel.w->findChild<QLineEdit*>(box);
        QVERIFY(edit);
        const QAccessible::State state = accessible(edit)->state();
        QCOMPARE(bool(state.readOnly), readOnly);
        QCOMPARE(bool(state.editable), !readOnly);
        QVERIFY(state.focusable);
        QVERIFY(edit->focusPolicy() & Qt::TabFocus);
    }

    // When the list takes the focus, its current entry is the last of it told: told the list last,
    // a screen reader said the list and never the entry Space would pick.
    void theListTellsItsCurrentEntryLastWhenItTakesTheFocus() {
        Windows w;
        w.panel.fake.products = {"Travenold ZR-1", "Travenold ZR-2"};
        w.select.load();
        auto* list = w.select.findChild<QListWidget*>("DeviceList");
        QVERIFY(list);
        Listening listening;
        REQUIRE_LISTENER(listening);
        w.select.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.select));
        list->setFocus(Qt::TabFocusReason);
        const auto lastFocus = [&] {
            int child = -2;
            for (const Announcement& a : heardFrom(list))
                if (a.type == QAccessible::Focus) child = a.child;
            return child;
        };
        QTRY_COMPARE(lastFocus(), 0);
        QTest::qWait(50);  // and nothing told of the list after it
        QCOMPARE(lastFocus(), 0);
        // The focus landed on the first entry, which Space would pick; nothing is picked yet.
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(list->selectedItems().isEmpty());
    }

    // The plot's picture in words, for a reader who cannot see it; rewritten at most each second.
    void thePlotDescribesWhatItShowsNewestAtMostOnceASecondBrowsedAtOnce() {
        SampleRing ring(1000);
        PlotView view;
        view.resize(400, 300);
        view.setSource(&ring);
        ring.push({1'000'000, 1500, 400, 0, Sample::Position | Sample::Current | Sample::Status});
        view.refresh();
        const QString first = accessible(&view)->text(QAccessible::Description);
        QVERIFY2(first.contains(QStringLiteral("position 1500 steps")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("current 400 mA")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("idle")), qPrintable(first));
        QVERIFY2(first.startsWith(QStringLiteral("Last 10 s")), qPrintable(first));

        ring.push({1'010'000, 1600, 410, 0, Sample::Position | Sample::Current | Sample::Status});
        view.refresh();
        QCOMPARE(accessible(&view)->text(QAccessible::Description), first);
        QTRY_VERIFY_WITH_TIMEOUT(
            (view.refresh(),
             accessible(&view)->text(QAccessible::Description).contains(QStringLiteral("1600"))),
            3000);

        // Paused and browsed back, the words say what the picture shows at once: the tick at the
        // view's end, not the newest.
        for (int64_t us = 1'020'000; us <= 6'000'000; us += 10'000) {
            ring.push({us, static_cast<int32_t>(us / 1000), 500, 0,
                       Sample::Position | Sample::Current | Sample::Status});
        }
        view.setBrowsing(true);
        const auto description = [&] { return accessible(&view)->text(QAccessible::Description); };
        QVERIFY2(description().startsWith(QStringLiteral("Paused, 10 s shown, ending 0.0 s")),
                 qPrintable(description()));
        QVERIFY2(description().contains(QStringLiteral("position 6000 steps")),
                 qPrintable(description()));
        view.zoomAt(200, 10);  // 1 s shown
        view.panColumns(-100000);
        const QString back = description();
        QVERIFY2(back.startsWith(QStringLiteral("Paused, 1 s shown")), qPrintable(back));
        QVERIFY2(back.contains(QStringLiteral("ending 3.")) ||
                     back.contains(QStringLiteral("ending 4.")),
                 qPrintable(back));
        QVERIFY2(!back.contains(QStringLiteral("position 6000 steps")), qPrintable(back));
    }
};

QTEST_MAIN(A11yTest)
#include "a11y_test.moc"
