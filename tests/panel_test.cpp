// The control panel driven through its controls against the in-process fake library: the
// read-back, every action's exact commands, polling, the demo cycle and the console.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "link/Quote.h"
#include "link/modTravenoldDC.h"
#include "panel/FileDialog.h"
#include "panel/Indicator.h"
#include "panel/MessageBox.h"
#include "panel/PanelModel.h"
#include "panel/StatusLine.h"
#include "panel/frmMain.h"
#include "plot/frmPlot.h"
#include "settings/SettingsFile.h"
#include "sim/Controller.h"
#include "tests/support/FakeLibrary.h"
#include "tests/support/FakePanel.h"
#include "tests/support/FocusChain.h"
#include "tests/support/HomeOfItsOwn.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/RecordingHost.h"

namespace {

// What a tooltip shows: its text as the toolkit renders it.
QString plainOf(const QString& toolTip) {
    QTextDocument d;
    if (Qt::mightBeRichText(toolTip)) {
        d.setHtml(toolTip);
    } else {
        d.setPlainText(toolTip);
    }
    return d.toPlainText();
}

// The panel, with the controls the tests drive it through.
struct Panel : FakePanel {
    // Finds a control by object name and type. A wrong name or a wrong type ends the run through
    // qFatal, so callers can use the pointer without checking it.
    template <typename T = QWidget>
    T* get(const char* name) {
        T* widget = w->findChild<T*>(name);
        if (!widget) qFatal("no control %s", name);
        return widget;
    }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    bool checked(const char* name) { return get<QRadioButton>(name)->isChecked(); }
    // Clicks with a real mouse event, so the control's own signals and the panel's handlers run as
    // they do for a user.
    void click(const char* name) {
        QWidget* control = get(name);
        // An option answers a click on its circle or caption, not on the empty rest of its box.
        const QPoint at = qobject_cast<QRadioButton*>(control) ? QPoint(6, control->height() / 2)
                                                               : control->rect().center();
        QTest::mouseClick(control, Qt::LeftButton, {}, at);
    }
    // Replaces a box's text by typing, key by key.
    void type(const char* name, const QString& text) {
        QLineEdit* box = edit(name);
        box->selectAll();
        // Delete on the selected text empties the box even when the new text is empty, which is
        // how the tests type an empty field.
        QTest::keyClick(box, Qt::Key_Delete);
        for (QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(box, c.toLatin1());
            } else {  // no key of its own: a key event that carries the character
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), {});
            }
        }
        // The box has to hold the text exactly as typed, so a length limit or an input filter
        // would show up here and not as a puzzling command later.
        QCOMPARE(box->text(), text);
    }
    // Takes whatever was sent before the click out of the way, then returns only the commands the
    // click caused, in order.
    QStringList sentBy(const char* name) {
        fake.take();
        click(name);
        return fake.take();
    }
};

// The queries in the order the window sends them when it loads. Tests compare whole lists, so the
// order counts as much as the content.
const QStringList kReadBack = {"ID",   "VER",  "DN",  "MX",  "POL", "EO",
                               "HSPD", "LSPD", "ACC", "CUR", "ACR"};
// The speed and acceleration settings that go out ahead of a move, with the values the boxes hold
// at the start.
const QStringList kProfile = {"HSPD=1000", "LSPD=1000", "ACC=1000"};
// Every stop in the chain, including the options that are not selected; the tests take those out
// where Tab is expected to skip them.
const QStringList kTabChain = {
    "cmdExit",     "SetSpeed",    "SetPosition", "ABS",          "Stat",         "Pos",
    "RSTOP",       "Datum",       "ISTOP",       "JOGN",         "JOGP",         "HOMEP",
    "HOMEN",       "SetPos",      "LSpeed",      "Accel",        "EighthMS",     "QuarterMS",
    "HalfMS",      "FullMS",      "DirLow",      "DirHigh",      "SetCurrent",   "Current",
    "SN",          "SetSN",       "Clear",       "DriverOn",     "DriverOff",    "GetTemp",
    "Temperature", "IdleCurrent", "Command2",    "curCur",       "DemoOn",       "demoOff",
    "DemoLoc1",    "DemoLoc2",    "DemoLoc3",    "SendText",     "ReplyText",    "Send",
    "IncPlus",     "IncMinus",    "StopIncPlus", "StopIncMinus", "limitpolhigh", "limitpollow",
    "Plot"};

// A host that also answers file dialogs: each with the next of `files`, none when they run out.
using FileDialogHost = RecordingHost;

// A panel on the simulated controller's model, whose settings take when set, so what the window
// reads back after an apply is what the apply left.
struct SimulatedPanel : Panel {
    sim::Controller controller{sim::DeviceSetup{}};
    FileDialogHost files;  // after the panel's own host, so it is the one installed
    SimulatedPanel() {
        fake.replies.clear();
        fake.fallback = [this](const QString& c) -> std::optional<QByteArray> {
            return QByteArray::fromStdString(controller.execute(c.toStdString()));
        };
        start();
        w->show();
        if (!QTest::qWaitForWindowActive(w.get())) qFatal("the panel did not become active");
    }
};

// A settings file that differs from the simulated controller's power-up settings in every
// setting but the power.
QByteArray differingSettings() {
    return R"({"format": 1,
 "source": {"product": "bench", "id": "ZR-2", "version": "V1.04", "deviceNumber": "9",
            "time": "2026-01-01T00:00:00Z"},
 "settings": {"microstep": 4, "direction": "low", "limitPolarity": "high", "power": "on",
              "current": 1200, "idleCurrent": 400, "highSpeed": 2000, "lowSpeed": 200,
              "accel": 4000}})";
}

}  // namespace

class PanelTest : public QObject {
    Q_OBJECT

  private slots:
    // --- Read-back -----------------------------------------------------------------------

    void readBackFillsTheWindowWithElevenQueries() {
        Panel p;
        // The window is built and loaded by hand here, so that the commands of the load itself can
        // be compared.
        p.w = std::make_unique<frmMain>();
        p.w->load();
        // The fake's replies agree with the options selected in the design, so no option is newly
        // selected and no setting command joins the queries.
        QCOMPARE(p.fake.take(), kReadBack);
        QCOMPARE(p.get<QLabel>("ID")->text(), QStringLiteral("ZR-7"));
        QCOMPARE(p.get<QLabel>("Version")->text(), QStringLiteral("V2.01"));
        QCOMPARE(p.edit("SN")->text(), QStringLiteral("03"));
        QCOMPARE(p.edit("SetSpeed")->text(), QStringLiteral("1000"));
        QCOMPARE(p.edit("Current")->text(), QStringLiteral("800"));
        QCOMPARE(p.edit("IdleCurrent")->text(), QStringLiteral("100"));
        for (const char* option : {"FullMS", "DirHigh", "DriverOn", "limitpollow"}) {
            QVERIFY2(p.checked(option), option);
        }
        QVERIFY(p.w->linkOK());
        // The demo starts at its first location, but does not run until asked to.
        QCOMPARE(p.w->demoStep(), int16_t{1});
        QVERIFY(!p.w->demoRunning());
        QVERIFY(p.w->timer().isActive());
        QCOMPARE(p.w->timer().interval(), 1);
        // A precise timer aims at millisecond accuracy, which an interval of 1 ms depends on.
        QCOMPARE(p.w->timer().timerType(), Qt::PreciseTimer);
        QVERIFY(p.host.messages.isEmpty());
    }

    // What the controller answers, and what a box quotes, shows as it came and is never read as
    // markup: a reply that names a picture must not make the panel open the picture's file.
    void textFromTheControllerShowsLiterally() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("p.png");
        QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(picture));
        const QString img = "<img src=" + picture + ">";
        const QString marked = "<b>V2</b> &amp; <i>x</i>";
        OpenWatch watch(picture);

        Panel p;
        p.fake.replies["ID"] = img.toUtf8();
        p.fake.replies["VER"] = marked.toUtf8();
        p.start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
        for (const auto& [name, reply] : {std::pair{"ID", img}, std::pair{"Version", marked}}) {
            auto* label = p.get<QLabel>(name);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), reply);
            label->grab();  // laid out and painted, as on the screen
        }

        const QString said = "The controller answered \"" + img + "\" " + marked;
        const auto box = makeMessageBox(QMessageBox::NoIcon, QStringLiteral("TravenoldZR"), said,
                                        QMessageBox::Ok);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        auto* text = box->findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(text);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), said);
        box->grab();
        box->close();

        if (!watch.available()) QSKIP("no way to watch a file being opened here");
        QVERIFY2(!watch.opened(), "the picture named in the text was opened");
    }

    void readBackSelectsOptionsAndRunsTheirActions_data() {
        // clang-format off
        QTest::addColumn<QString>("mx");
        // The replies the fake gives to the three queries that decide which options are selected.
        QTest::addColumn<QString>("pol");
        QTest::addColumn<QString>("eo");
        QTest::addColumn<QStringList>("extra");  // commands beyond the eleven queries
        QTest::addColumn<QStringList>("selected");
        // Half step is not the design's selection, so selecting it from the reply runs its action
        // and sends the same value back. A reply that matches the design, such as "1", sends
        // nothing.
        QTest::newRow("microstep 2") << "2" << "1" << "1" << QStringList{"MX=2"}
            << QStringList{"HalfMS", "DirHigh", "DriverOn"};
        QTest::newRow("microstep 8") << "8" << "1" << "1" << QStringList{"MX=8"}
            << QStringList{"EighthMS"};
        // No option stands for 16, so the selection stays as designed and nothing is written.
        QTest::newRow("microstep 16 selects nothing") << "16" << "1" << "1" << QStringList{}
            << QStringList{"FullMS"};
        QTest::newRow("microstep not a number") << "?" << "1" << "1" << QStringList{}
            << QStringList{"FullMS"};
        QTest::newRow("power off") << "1" << "1" << "0" << QStringList{"EO=0"}
            << QStringList{"DriverOff"};
        // Text that is no number counts neither as on nor as off; the option selected before
        // stays.
        QTest::newRow("power not a number") << "1" << "1" << "on" << QStringList{}
            << QStringList{"DriverOn"};
        // Polarity follows each option's own bit, so a word with both set is left alone by the
        // direction option and rewritten unchanged by the limit option.
        QTest::newRow("polarity 3") << "1" << "3" << "1" << QStringList{"POL", "POL= 3"}
            << QStringList{"DirHigh", "limitpolhigh"};
        // Direction changes from high to low, so its action reads the word and writes it back with
        // bit 1 cleared. The limit option is already low and adds nothing.
        QTest::newRow("polarity 0") << "1" << "0" << "1" << QStringList{"POL", "POL= 0"}
            << QStringList{"DirLow", "limitpollow"};
        QTest::newRow("polarity not a number") << "1" << "abc" << "1" << QStringList{}
            << QStringList{"DirHigh", "limitpollow"};
        // A negative reply is not accepted as a polarity word, although it is a valid number.
        QTest::newRow("polarity -1 is no word") << "1" << "-1" << "1" << QStringList{}
            << QStringList{"DirHigh", "limitpollow"};
        // clang-format on
    }
    void readBackSelectsOptionsAndRunsTheirActions() {
        QFETCH(QString, mx);
        QFETCH(QString, pol);
        QFETCH(QString, eo);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, selected);
        Panel p;
        p.fake.replies["MX"] = mx.toLatin1();
        p.fake.replies["POL"] = pol.toLatin1();
        p.fake.replies["EO"] = eo.toLatin1();
        p.w = std::make_unique<frmMain>();
        p.w->load();
        // Each action runs at its query's place in the read-back.
        QStringList expected = kReadBack;
        // Finds the query that the extra commands follow. "MX=2" and "EO=0" give their query by
        // their first two letters; "POL" has three and is handled apart.
        const QString after = extra.isEmpty()     ? QString()
                              : extra[0] == "POL" ? QStringLiteral("POL")
                                                  : extra[0].left(2);
        if (!extra.isEmpty()) {
            // The extras go in right behind their query and keep their own order. For polarity 3,
            // POL stands at index 4, so "POL" and "POL= 3" land at 5 and 6, before EO.
            const qsizetype at = expected.indexOf(after) + 1;
            for (qsizetype i = 0; i < extra.size(); ++i) expected.insert(at + i, extra[i]);
        }
        QCOMPARE(p.fake.take(), expected);
        for (const QString& option : selected)
            QVERIFY2(p.checked(qPrintable(option)), qPrintable(option));
        QVERIFY(p.host.messages.isEmpty());
    }

    void readBackWithNoReplyEndsTheProgram() {
        Panel p;
        p.fake.replies["MX"] = std::nullopt;
        p.w = std::make_unique<frmMain>();
        p.w->load();
        QCOMPARE(p.host.messages,
                 QStringList{"No Reply Error.  Check communication cable or power!"});
        QCOMPARE(p.host.kinds, QList<Host::Kind>{Host::Kind::Error});
        QCOMPARE(p.fake.calls.last(), QStringLiteral("Close 42"));
        QCOMPARE(p.host.exitStatus, kExitFatal);
        QCOMPARE(p.fake.sent, (QStringList{"ID", "VER", "DN", "MX"}));
        QCOMPARE(p.get<QLabel>("ID")->text(), QStringLiteral("ZR-7"));
        QCOMPARE(p.edit("SetSpeed")->text(), QStringLiteral("1000"));
    }

    void exitAndTheCloseBoxCloseTheControllerThenEnd() {
        // Both ways out have to end in the same steps, each tried on a panel of its own.
        for (bool viaCloseBox : {false, true}) {
            Panel p;
            p.start();
            p.w->show();
            // Drops the calls made while starting, so the list below holds only what leaving
            // causes.
            p.fake.calls.clear();
            if (viaCloseBox) {
                p.w->close();
            } else {
                p.click("cmdExit");
            }
            // Exactly one close: neither way may close the controller twice or send a command
            // first.
            QCOMPARE(p.fake.calls, QStringList{"Close 42"});
            QCOMPARE(p.host.exitStatus, kExitNormal);
            // With the timer stopped, no late tick can use the handle that was just closed.
            QVERIFY(!p.w->timer().isActive());
        }
    }

    // --- Layout --------------------------------------------------------------------------

    void layoutAsDesigned() {
        Panel p;
        p.start();
        QCOMPARE(p.w->windowTitle(), QStringLiteral("Travenold ZR Test V.104"));
        // Two lines under the frames (the refusal and the demonstration's state) grow the window.
        QCOMPARE(p.w->size(), QSize(548, 428));
        const std::tuple<const char*, QRect, const char*> frames[] = {
            {"Frame8", {15, 9, 157, 127}, "Status"},
            {"Frame7", {180, 9, 352, 127}, "Control"},
            {"Frame1", {15, 141, 115, 67}, "Direction Polarity"},
            {"Frame3", {132, 141, 136, 67}, "Microstep"},
            {"Frame2", {270, 141, 106, 67}, "Motor Power"},
            {"Frame4", {378, 141, 154, 67}, "Current"},
            {"Frame12", {16, 208, 117, 65}, "Limit Polarity"},
            {"Frame5", {136, 208, 178, 65}, "Device Number"},
            {"Frame9", {316, 208, 178, 65}, "Temperature"},
            {"Frame10", {15, 273, 157, 106}, "Demo"},
            {"Frame11", {174, 273, 178, 106}, "Manual Command/Reply"},
            {"Frame6", {356, 272, 177, 61}, "Info"},
        };
        for (const auto& [name, rect, title] : frames) {
            QCOMPARE(p.get<QGroupBox>(name)->geometry(), rect);
            QCOMPARE(p.get<QGroupBox>(name)->title(), QString::fromUtf8(title));
        }
        QCOMPARE(p.get("cmdExit")->geometry(), QRect(356, 336, 176, 45));
        QCOMPARE(p.get("PosLim")->geometry(), QRect(21, 99, 25, 17));
        QCOMPARE(p.get("Home")->geometry(), QRect(66, 99, 25, 17));
        QCOMPARE(p.get("NegLim")->geometry(), QRect(111, 99, 25, 17));
        QVERIFY(p.edit("ReplyText")->isReadOnly());
        for (const char* box : {"Pos", "Stat", "curCur", "Temperature", "SendText"}) {
            QVERIFY2(!p.edit(box)->isReadOnly(), box);
        }
        const QStringList captions = {"ABS",   "DAT",     "RSTOP", "JOG+", "JOG-", "ISTOP", "HOME+",
                                      "HOME-", "SET POS", "+",     "-",    ">",    "<",     "C"};
        const char* names[] = {"ABS",      "Datum",       "RSTOP",        "JOGP",   "JOGN",
                               "ISTOP",    "HOMEP",       "HOMEN",        "SetPos", "IncPlus",
                               "IncMinus", "StopIncPlus", "StopIncMinus", "Clear"};
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(p.get<QPushButton>(names[i])->text(), captions[i]);
        }
        QCOMPARE(p.edit("DemoLoc2")->text(), QStringLiteral("-1000"));
        QCOMPARE(p.get<QLabel>("ID")->text(), QStringLiteral("ZR-7"));
        QVERIFY(!(p.w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(p.w->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void focusStartsOnExitAndFollowsTheTabOrder() {
        Panel p;
        p.start();
        p.w->show();
        // The application has no focus widget until the window is active, so the focus checks have
        // to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));
        QCOMPARE(QApplication::focusWidget(), p.get("cmdExit"));
        // The chain holds every control in order; of an option group, Tab then stops only at the
        // selected option (the design selections here).
        QCOMPARE(tabOrder(QApplication::focusWidget(), Qt::ClickFocus), kTabChain);
        QStringList visited{QApplication::focusWidget()->objectName()};
        // The chain's length limits the loop, so a chain that never comes back to the exit button
        // fails the comparison and does not hang.
        for (int i = 1; i < kTabChain.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == p.get("cmdExit")) break;
            visited << QApplication::focusWidget()->objectName();
        }
        // Starts from the full chain and removes the six options that are not selected in the
        // design, leaving one stop for each option frame.
        QStringList expected = kTabChain;
        for (const char* unselected :
             {"EighthMS", "QuarterMS", "HalfMS", "DirLow", "DriverOff", "limitpolhigh"}) {
            expected.removeOne(QString::fromLatin1(unselected));
        }
        QCOMPARE(visited, expected);
    }

    void tabEntersAnOptionFrameAtItsSelectedOption_data() {
        // clang-format off
        QTest::addColumn<QString>("option");  // selected before the Tab
        // The starting points are the neighbours of the frame in the tab chain. Where the
        // neighbour is itself an option frame, its selected option is used.
        QTest::addColumn<QString>("before");  // where the Tab starts
        QTest::addColumn<QString>("after");   // where the Shift+Tab starts
        for (const char* o : {"FullMS", "HalfMS", "QuarterMS", "EighthMS"})
            QTest::newRow(o) << o << "Accel" << "DirHigh";
        for (const char* o : {"DirHigh", "DirLow"})
            QTest::newRow(o) << o << "FullMS" << "SetCurrent";
        for (const char* o : {"DriverOn", "DriverOff"})
            QTest::newRow(o) << o << "Clear" << "GetTemp";
        for (const char* o : {"limitpolhigh", "limitpollow"})
            QTest::newRow(o) << o << "StopIncMinus" << "Plot";
        // clang-format on
    }
    void tabEntersAnOptionFrameAtItsSelectedOption() {
        QFETCH(QString, option);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Panel p;
        // Commands with no reply of their own get "OK", so the setting written by the click is
        // answered whatever option the row picks.
        p.fake.fallback = [](const QString&) { return QByteArray("OK"); };
        p.start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));
        // Selects the option through a click. For the designed selections this changes nothing,
        // and the Tab behaviour still has to hold.
        p.click(qPrintable(option));
        QVERIFY(p.checked(qPrintable(option)));

        // Focus is set directly on the neighbour, so one key press is enough to show where Tab
        // enters the frame.
        p.get(qPrintable(before))->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), option);
        // Space on the option Tab reached changes nothing.
        p.fake.take();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(p.fake.take(), QStringList{});

        p.get(qPrintable(after))->setFocus(Qt::OtherFocusReason);
        // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier. It has to
        // reach the selected option from the other side as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), option);
    }

    void arrowKeysMoveTheSelectionWithinAFrame() {
        Panel p;
        p.start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));
        p.get("Accel")->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("FullMS"));
        p.fake.take();
        // An arrow key moves focus and selection together, so it runs the option's action just as
        // a click does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("HalfMS"));
        QVERIFY(p.checked("HalfMS"));
        // One command, for the newly selected option; the option that lost the selection sends
        // nothing.
        QCOMPARE(p.fake.take(), QStringList{"MX=2"});
        // The Tab stop follows the selection.
        p.get("Accel")->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("HalfMS"));
    }

    // Every caption fits its label or button, and no two visible controls of a frame overlap,
    // at the font the window runs with.
    void captionsFitAndControlsDoNotOverlap() {
        Panel p;
        p.start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
        // What the captions were measured in. Under Wine, the font that stands in for Windows'
        // own (tests/windows/wine-run): any other is a machine's chance fallback, and proves
        // nothing about Windows.
        const QFontInfo font(p.w->font());
        qInfo("panel font: asked %s, got %s, %d px, at %g device pixels to the pixel (%s)",
              qPrintable(p.w->font().family()), qPrintable(font.family()), font.pixelSize(),
              p.w->devicePixelRatioF(), qPrintable(QGuiApplication::platformName()));
        if (const QString pinned = qEnvironmentVariable("TRAVENOLD_WINE_FONT"); !pinned.isEmpty()) {
            QCOMPARE(font.family(), pinned);
            QCOMPARE(font.pixelSize(), 12);  // 9 pt at 96 dpi, Windows' size for it
        }
        QStringList faults;
        const QStyle* style = p.w->style();
        for (QGroupBox* frame : p.w->findChildren<QGroupBox*>()) {
            QList<QWidget*> controls;
            for (QWidget* c : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (c->isVisible()) controls << c;
            }
            for (QWidget* c : controls) {
                const QFontMetrics fm = c->fontMetrics();
                if (auto* label = qobject_cast<QLabel*>(c)) {
                    const QSize need = label->sizeHint();
                    if (need.width() > c->width() || fm.height() > c->height())
                        faults << c->objectName() + " clips \"" + label->text() + "\"";
                } else if (auto* button = qobject_cast<QPushButton*>(c)) {
                    // The room a push button's frame and margin take, as the style measures it.
                    const int need =
                        fm.horizontalAdvance(button->text()) +
                        style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, c) +
                        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, c);
                    if (need > c->width())
                        faults << c->objectName() + " clips \"" + button->text() + "\"";
                } else if (auto* option = qobject_cast<QRadioButton*>(c)) {
                    if (option->sizeHint().width() > c->width())
                        faults << c->objectName() + " clips \"" + option->text() + "\"";
                }
            }
            for (int i = 0; i < controls.size(); ++i) {
                for (int j = i + 1; j < controls.size(); ++j) {
                    if (controls[i]->geometry().intersects(controls[j]->geometry()))
                        faults << controls[i]->objectName() + " overlaps " +
                                      controls[j]->objectName();
                }
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // --- Motion --------------------------------------------------------------------------

    void absWithTheDesignValuesSendsProfileThenMove() {
        Panel p;
        p.start();
        // The three profile settings go first, so the move runs at the speeds shown in the window.
        QCOMPARE(p.sentBy("ABS"), kProfile + QStringList{"X1000"});
    }

    void eachMotionButtonsCommands_data() {
        // clang-format off
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("commands");
        // What the typed texts become: 2000 stays, 100.4 rounds to 100 and 500 stays. The position
        // 1001.5 lies halfway and goes to the even 1002.
        const QStringList profile = {"HSPD=2000", "LSPD=100", "ACC=500"};
        QTest::newRow("ABS") << "ABS" << profile + QStringList{"X1002"};
        // The datum button moves to 0 whatever the position box holds.
        QTest::newRow("DAT") << "Datum" << profile + QStringList{"X0"};
        QTest::newRow("+") << "IncPlus" << profile + QStringList{"+1002"};
        QTest::newRow("-") << "IncMinus" << profile + QStringList{"-1002"};
        QTest::newRow(">") << "StopIncPlus" << profile + QStringList{">1002"};
        QTest::newRow("<") << "StopIncMinus" << profile + QStringList{"<1002"};
        // Jog and home commands carry a direction only; the position plays no part in them.
        QTest::newRow("JOG+") << "JOGP" << profile + QStringList{"J+"};
        QTest::newRow("JOG-") << "JOGN" << profile + QStringList{"J-"};
        QTest::newRow("HOME+") << "HOMEP" << profile + QStringList{"H+"};
        QTest::newRow("HOME-") << "HOMEN" << profile + QStringList{"H-"};
        // Stopping goes out at once, without the profile settings in front. The rows below are no
        // moves either and send a single command each.
        QTest::newRow("RSTOP") << "RSTOP" << QStringList{"STOP"};
        QTest::newRow("ISTOP") << "ISTOP" << QStringList{"ABORT"};
        QTest::newRow("SET POS") << "SetPos" << QStringList{"PX=1002"};
        QTest::newRow("C") << "Clear" << QStringList{"CLR"};
        // clang-format on
    }
    void eachMotionButtonsCommands() {
        QFETCH(QString, button);
        QFETCH(QStringList, commands);
        Panel p;
        p.start();
        // Blanks and fractions are typed on purpose: the commands must carry the converted whole
        // number, not the text.
        p.type("SetPosition", " 1001.5 ");
        p.type("SetSpeed", "2000");
        p.type("LSpeed", "100.4");
        p.type("Accel", "500");
        QCOMPARE(p.sentBy(qPrintable(button)), commands);
        QVERIFY(p.host.messages.isEmpty());
    }

    void negativePositionGoesOutAsTyped() {
        Panel p;
        p.start();
        p.type("SetPosition", "-250");
        // The button gives the first sign and the typed number brings its own, so minus with -250
        // goes out as two minus signs. last() passes over the profile settings sent before.
        QCOMPARE(p.sentBy("IncPlus").last(), QStringLiteral("+-250"));
        QCOMPARE(p.sentBy("IncMinus").last(), QStringLiteral("--250"));
        QCOMPARE(p.sentBy("SetPos"), QStringList{"PX=-250"});
    }

    void aBadFieldRefusesTheWholeAction_data() {
        // clang-format off
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        // Each row names the box, the text typed, the button pressed and the caption the message
        // must begin with.
        QTest::newRow("position") << "SetPosition" << "12a" << "ABS" << "Position";
        QTest::newRow("position for set") << "SetPosition" << "" << "SetPos" << "Position";
        QTest::newRow("high speed") << "SetSpeed" << "fast" << "ABS" << "High Speed";
        // Accel is the last setting of the profile, so this row shows that all fields are checked
        // before the first command leaves: the two good speeds are not sent either. "1e3" is
        // refused, as typed fields take no exponent.
        QTest::newRow("accel, last of the profile") << "Accel" << "1e3" << "JOGP" << "Accel";
        // One more than the largest 32-bit value.
        QTest::newRow("low speed out of range") << "LSpeed" << "2147483648" << "HOMEN"
            << "Low Speed";
        QTest::newRow("profile before demo") << "SetSpeed" << "x" << "DemoOn" << "High Speed";
        QTest::newRow("run current") << "Current" << "1,5" << "SetCurrent" << "Run current";
        QTest::newRow("idle current") << "IdleCurrent" << "-" << "Command2" << "Idle current";
        // clang-format on
    }
    void aBadFieldRefusesTheWholeAction() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(QString, caption);
        Panel p;
        p.start();
        p.type(qPrintable(field), text);
        // Nothing at all goes out, not even the part of the sequence that would have been valid.
        QCOMPARE(p.sentBy(qPrintable(button)), QStringList{});
        QCOMPARE(p.host.messages.size(), 1);
        // The message starts with the caption and the text as typed, so the user can tell which
        // box is meant.
        QVERIFY2(p.host.messages[0].startsWith(caption + ": \"" + text + "\""),
                 qPrintable(p.host.messages[0]));
        // A typing mistake is no link failure: the link stays up, and the demo is not started.
        QVERIFY(p.w->linkOK());
        QVERIFY(!p.w->demoRunning());
    }

    // --- Drive settings ------------------------------------------------------------------

    void optionsSendTheirSettingOnlyWhenNewlySelected() {
        Panel p;
        p.start();
        // The rows run on one panel, so each starts from the selection the row before it left. The
        // repeated "EighthMS" and "DriverOn" are expected to send nothing, because they are
        // already selected.
        const std::pair<const char*, QStringList> cases[] = {
            {"HalfMS", {"MX=2"}}, {"QuarterMS", {"MX=4"}}, {"EighthMS", {"MX=8"}}, {"EighthMS", {}},
            {"FullMS", {"MX=1"}}, {"DriverOff", {"EO=0"}}, {"DriverOn", {"EO=1"}}, {"DriverOn", {}},
        };
        for (const auto& [option, commands] : cases) QCOMPARE(p.sentBy(option), commands);
    }

    void currentsAndTemperature() {
        Panel p;
        p.start();
        p.type("Current", "1200");
        p.type("IdleCurrent", "250.5");
        QCOMPARE(p.sentBy("SetCurrent"), QStringList{"CUR=1200"});
        // 250.5 lies halfway and goes to the even 250.
        QCOMPARE(p.sentBy("Command2"), QStringList{"ACR=250"});
        p.fake.replies["TMP"] = "31.4 C";
        QCOMPARE(p.sentBy("GetTemp"), QStringList{"TMP"});
        // The temperature is shown as it came, with its unit, and not converted to a number.
        QCOMPARE(p.edit("Temperature")->text(), QStringLiteral("31.4 C"));
    }

    void polarityChangesOnlyItsOwnBit_data() {
        // clang-format off
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("pol");
        // What has to be written back. Direction is bit 1 and limit polarity is bit 2, so from 7
        // the low direction gives 6 and the low limit gives 5, with bit 4 kept in both.
        QTest::addColumn<QString>("written");
        QTest::newRow("DirLow from 7") << "DirLow" << "7" << "POL= 6";
        QTest::newRow("DirLow from 5") << "DirLow" << "5" << "POL= 4";
        QTest::newRow("limitpollow from 7") << "limitpollow" << "7" << "POL= 5";
        QTest::newRow("DirHigh from 2") << "DirHigh" << "2" << "POL= 3";
        QTest::newRow("DirHigh from 0") << "DirHigh" << "0" << "POL= 1";
        QTest::newRow("limitpolhigh from 0") << "limitpolhigh" << "0" << "POL= 2";
        // The reply is rounded to 2 before the bit is set. Bit 2 is already there, so the same
        // word is written again.
        QTest::newRow("limitpolhigh from 2.5") << "limitpolhigh" << " 2.5 " << "POL= 2";
        QTest::newRow("DirLow from 3") << "DirLow" << "3" << "POL= 2";
        // clang-format on
    }
    void polarityChangesOnlyItsOwnBit() {
        QFETCH(QString, option);
        QFETCH(QString, pol);
        QFETCH(QString, written);
        Panel p;
        p.start();
        // Start from the opposite option so the click selects anew.
        const QString opposite = option == "DirLow"        ? "DirHigh"
                                 : option == "DirHigh"     ? "DirLow"
                                 : option == "limitpollow" ? "limitpolhigh"
                                                           : "limitpollow";
        // Runs with the fake's usual reply; the row's own reply is put in afterwards, so only the
        // click under test sees it.
        p.click(qPrintable(opposite));
        p.fake.replies["POL"] = pol.toLatin1();
        // The word is read again at each click and not remembered from the read-back, so a change
        // made elsewhere is not overwritten.
        QCOMPARE(p.sentBy(qPrintable(option)), (QStringList{"POL", written}));
    }

    void polarityWithAReplyThatIsNoNumberWritesNothing() {
        for (const char* option : {"DirLow", "limitpolhigh"}) {
            Panel p;
            p.start();
            p.fake.replies["POL"] = "ERR";
            // The query goes out, the write does not: a word made up from an unreadable reply
            // could flip the other polarity bits.
            QCOMPARE(p.sentBy(option), QStringList{"POL"});
            QCOMPARE(p.host.messages.size(), 1);
            // The message quotes the reply, so the user sees what the controller answered.
            QVERIFY(p.host.messages[0].contains("\"ERR\""));
            QVERIFY(p.w->linkOK());
        }
    }

    // A reply the 24-bit operations cannot read writes nothing and puts the previous option
    // back, so the window never shows a polarity the controller does not have.
    void polarityReplyDecidesWhatIsWritten_data() {
        // clang-format off
        QTest::addColumn<QString>("pol");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("written");  // empty: nothing written
        QTest::addColumn<QString>("selected");
        QTest::newRow("DirLow, 3") << "3" << "DirLow" << "POL= 2" << "DirLow";
        // The largest word the bit operations take; clearing bit 1 leaves 16777214.
        QTest::newRow("DirLow, top of 24 bits") << "16777215" << "DirLow" << "POL= 16777214"
            << "DirLow";
        // 16777219 is 2^24 + 3, just outside the range. The selection goes back to DirHigh, where
        // it stood before the click.
        QTest::newRow("DirLow, 16777219") << "16777219" << "DirLow" << "" << "DirHigh";
        QTest::newRow("DirLow, -3") << "-3" << "DirLow" << "" << "DirHigh";
        QTest::newRow("DirLow, not a number") << "ERR" << "DirLow" << "" << "DirHigh";
        QTest::newRow("DirHigh, -3") << "-3" << "DirHigh" << "" << "DirLow";
        QTest::newRow("DirHigh, 2") << "2" << "DirHigh" << "POL= 3" << "DirHigh";
        QTest::newRow("limitpolhigh, -3") << "-3" << "limitpolhigh" << "" << "limitpollow";
        QTest::newRow("limitpolhigh, 16777219") << "16777219" << "limitpolhigh" << ""
            << "limitpollow";
        QTest::newRow("limitpolhigh, 0") << "0" << "limitpolhigh" << "POL= 2" << "limitpolhigh";
        // A reply of one blank is not silence, so the link stays up, but it holds no number and
        // nothing is written.
        QTest::newRow("limitpollow, empty-ish") << " " << "limitpollow" << "" << "limitpolhigh";
        QTest::newRow("limitpollow, 7") << "7" << "limitpollow" << "POL= 5" << "limitpollow";
        // clang-format on
    }
    void polarityReplyDecidesWhatIsWritten() {
        QFETCH(QString, pol);
        QFETCH(QString, option);
        QFETCH(QString, written);
        QFETCH(QString, selected);
        Panel p;
        p.start();
        // Start from the opposite option, with a word that lets that choice go through.
        const bool direction = option.startsWith("Dir");
        const QString opposite = direction
                                     ? (option == "DirLow" ? "DirHigh" : "DirLow")
                                     : (option == "limitpollow" ? "limitpolhigh" : "limitpollow");
        p.click(qPrintable(opposite));
        QVERIFY(p.checked(qPrintable(opposite)));
        // Keeps a message from the preparing click out of the count below.
        p.host.messages.clear();
        p.fake.replies["POL"] = pol.toLatin1();
        QStringList expected{"POL"};
        if (!written.isEmpty()) expected << written;
        // For a refused reply the list is "POL" alone, which also shows that putting the old
        // option back does not run that option's action.
        QCOMPARE(p.sentBy(qPrintable(option)), expected);
        QVERIFY2(p.checked(qPrintable(selected)), qPrintable(selected));
        // One message when nothing is written, none when the write goes through.
        QCOMPARE(p.host.messages.size(), written.isEmpty() ? 1 : 0);
        if (written.isEmpty()) QVERIFY(p.host.messages[0].contains('"' + pol + '"'));
        QVERIFY(p.w->linkOK());
    }

    void deviceNumberAsksThenReports_data() {
        // clang-format off
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QList<Host::Kind>>("kinds");
        QTest::newRow("no") << false << "OK" << QStringList{} << QStringList{}
            << QList<Host::Kind>{};
        QTest::newRow("yes, accepted") << true << "OK" << QStringList{"DN= 07x"} << QStringList{
                   "New device number changed! Exit program and power cycle the "
                   "controller."} << QList<Host::Kind>{Host::Kind::Information};
        QTest::newRow("yes, refused") << true << "?VALUE" << QStringList{"DN= 07x"}
            << QStringList{"Error Setting device number!"} << QList<Host::Kind>{Host::Kind::Error};
        QTest::newRow("yes, ok in lower case") << true << "ok" << QStringList{"DN= 07x"}
            << QStringList{"Error Setting device number!"} << QList<Host::Kind>{Host::Kind::Error};
        // clang-format on
    }
    void deviceNumberAsksThenReports() {
        QFETCH(bool, yes);
        QFETCH(QString, reply);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, messages);
        QFETCH(QList<Host::Kind>, kinds);
        Panel p;
        p.start();
        p.type("SN", " 07x");
        p.fake.replies["DN= 07x"] = reply.toLatin1();
        p.host.answers = {yes};
        QCOMPARE(p.sentBy("SetSN"), sent);
        QCOMPARE(p.host.questions,
                 QStringList{"Are you sure you want to change Travenold Device Number?"});
        QCOMPARE(p.host.questionTitles, QStringList{"Change Device Number"});
        QCOMPARE(p.host.messages, messages);
        QCOMPARE(p.host.kinds, kinds);
        for (const QString& title : p.host.titles) QCOMPARE(title, QStringLiteral("TravenoldZR"));
        QVERIFY(!p.host.exitStatus);
    }

    void deviceNumberThatCannotGoOutIsRefusedBeforeAsking() {
        const std::pair<QString, QString> cases[] = {
            {QString(62, u'9'), "at most 61 characters"},   // the field's room, not the frame's
            {QStringLiteral("N\u00BA 5\u0101"), "\u0101"},  // not in Latin-1 nor code page 1252
        };
        // The first case is 62 characters: with "DN=" in front they make 65, one more than the 64
        // a command may have.
        for (const auto& [typed, why] : cases) {
            Panel p;
            p.start();
            p.type("SN", typed);
            QCOMPARE(p.sentBy("SetSN"), QStringList{});
            // The check comes before the question, so nobody confirms a change that could not be
            // sent.
            QVERIFY(p.host.questions.isEmpty());
            QCOMPARE(p.host.messages.size(), 1);
            QVERIFY2(p.host.messages[0].contains(why), qPrintable(p.host.messages[0]));
            QVERIFY(p.w->linkOK());
            p.w->Timer1_Tick();
            // Polling goes on as usual after the refusal, which shows that the link was left in
            // working order.
            QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
        }
        {
            Panel p;
            p.start();
            p.type("SN", QString(62, u'9'));
            p.click("SetSN");
            // The length given is that of the typed text, not of the command with its prefix.
            QVERIFY2(p.host.messages.value(0).contains("(62 characters)"),
                     qPrintable(p.host.messages.value(0)));
        }
        Panel p;
        p.start();
        p.type("SN", QString(61, u'9'));
        p.host.answers = {true};
        // The longest number that fits: 3 + 61 fill the command to exactly 64.
        QCOMPARE(p.sentBy("SetSN"), QStringList{"DN=" + QString(61, u'9')});
    }

    // --- Status polling ------------------------------------------------------------------

    void statusWordAndIndicators_data() {
        // clang-format off
        QTest::addColumn<QString>("mst");
        QTest::addColumn<QString>("stat");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<bool>("home");
        QTest::addColumn<bool>("minus");
        QTest::newRow("0") << "0" << "IDLE" << false << false << false;
        QTest::newRow("1") << "1" << "CONSTANT" << false << false << false;
        QTest::newRow("3") << "3" << "ACCEL" << false << false << false;
        QTest::newRow("5") << "5" << "DECEL" << false << false << false;
        QTest::newRow("56") << "56" << "IDLE" << true << true << true;
        QTest::newRow("72") << "72" << "-LIM ERR" << false << true << false;
        QTest::newRow("197") << "197" << "+LIM ERR" << false << false << false;
        QTest::newRow("40.5 rounds to 40") << "40.5" << "IDLE" << true << true << false;
        QTest::newRow("bits above 255 ignored") << "256" << "IDLE" << false << false << false;
        QTest::newRow("not a number") << "busy" << "IDLE" << false << false << false;
        QTest::newRow("negative") << "-1" << "IDLE" << false << false << false;
        // Unreadable words leave the window as the last tick (56) left it.
        QTest::newRow("beyond 32 bits") << "99999999999" << "IDLE" << true << true << true;
        QTest::newRow("below 32 bits") << "-2147483649" << "IDLE" << true << true << true;
        // clang-format on
    }
    void statusWordAndIndicators() {
        QFETCH(QString, mst);
        QFETCH(QString, stat);
        QFETCH(bool, plus);
        QFETCH(bool, home);
        QFETCH(bool, minus);
        Panel p;
        p.start();
        // Start from everything lit, so a clear bit is seen to clear.
        p.fake.replies["MST"] = "56";
        p.w->Timer1_Tick();
        p.fake.replies["MST"] = mst.toLatin1();
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST", "CCR", "PX", "MST"}));
        // The screen shows it within a frame.
        QTRY_COMPARE(p.edit("Stat")->text(), stat);
        QCOMPARE(p.get<Indicator>("PosLim")->lit(), plus);
        QCOMPARE(p.get<Indicator>("Home")->lit(), home);
        QCOMPARE(p.get<Indicator>("NegLim")->lit(), minus);
    }

    void numbersAreShownAsConverted_data() {
        // clang-format off
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("leading zeros") << "00123" << "123";
        QTest::newRow("half down to even") << "12.5" << "12";
        QTest::newRow("half up to even") << "13.5" << "14";
        QTest::newRow("not a number") << "n/a" << "0";
        QTest::newRow("number then text") << "-40 steps" << "-40";
        QTest::newRow("beyond 32 bits shown as it came") << "99999999999" << "99999999999";
        // clang-format on
    }
    void numbersAreShownAsConverted() {
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        Panel p;
        p.start();
        p.fake.replies["CCR"] = reply.toLatin1();
        p.fake.replies["PX"] = reply.toLatin1();
        p.w->Timer1_Tick();
        QTRY_COMPARE(p.edit("curCur")->text(), shown);
        QCOMPARE(p.edit("Pos")->text(), shown);
    }

    void noTickExchangeWhileAModalBoxIsOpen() {
        Panel p;
        p.start();
        QStringList duringBox;
        // Runs while the question is open. A real message box runs an event loop in which the
        // timer can fire, so a tick may arrive in the middle of another action and must not start
        // an exchange of its own.
        p.host.whileOpen = [&] {
            p.w->Timer1_Tick();
            duringBox += p.fake.take();
        };
        p.host.answers = {false};
        p.click("SetSN");
        QCOMPARE(p.host.questions.size(), 1);
        QCOMPARE(duringBox, QStringList{});
        // Takes the hook away, so that the tick below runs on its own and the list it fills is not
        // touched again.
        p.host.whileOpen = nullptr;
        p.w->Timer1_Tick();
        // Once the box is closed, the next tick polls as before.
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
    }

    void theTimerPollsOnItsOwn() {
        Panel p;
        p.start();
        p.w->timer().start();
        // Runs the event loop until the timer has fired often enough, so the test does not depend
        // on how fast the machine is.
        QTRY_VERIFY(p.fake.sent.count("MST") >= 3);
        p.w->timer().stop();
    }

    // --- Demonstration cycle -------------------------------------------------------------

    void demoCyclesThroughTheThreeLocations() {
        Panel p;
        p.start();
        // A controller that reports motion for two polls after each accepted move.
        p.fake.replies.erase("MST");
        int moving = 0;
        QStringList moves;
        // Acts as a small controller: a move sets the counter to 2, and each status query while it
        // runs counts down and reports the moving word "2". After that the word is "0", idle.
        p.fake.fallback = [&](const QString& c) -> std::optional<QByteArray> {
            if (c == "MST") {
                if (moving == 0) return QByteArray("0");
                --moving;
                return QByteArray("2");
            }
            if (c.startsWith("X")) {
                moves << c;
                moving = 2;
            }
            return QByteArray("OK");
        };
        // Switching the demo on sends the profile only. The first move waits for a tick that finds
        // the motor idle.
        QCOMPARE(p.sentBy("DemoOn"), kProfile);
        QVERIFY(p.w->demoRunning());
        // Each step: one idle tick sends the move, two ticks see it run.
        for (int i = 0; i < 10; ++i) p.w->Timer1_Tick();
        // Moves leave at ticks 1, 4, 7 and 10, so ten ticks give three locations and the first one
        // again.
        QCOMPARE(moves, (QStringList{"X1000", "X-1000", "X3000", "X1000"}));
        // The step names the location to go to next, so after a move to the first it stands at 2.
        QCOMPARE(p.w->demoStep(), int16_t{2});

        // Edits take effect at the next step; Demo Off lets the move finish and sends no more.
        p.type("DemoLoc2", "-20.5");
        // Two ticks see the fourth move run and the third sends the new value; -20.5 lies halfway
        // and goes to the even -20.
        for (int i = 0; i < 3; ++i) p.w->Timer1_Tick();
        QCOMPARE(moves.last(), QStringLiteral("X-20"));
        QCOMPARE(p.sentBy("demoOff"), QStringList{});
        // More ticks than a whole step needs, so a move still to come would have shown up.
        for (int i = 0; i < 8; ++i) p.w->Timer1_Tick();
        QCOMPARE(moves.size(), 5);
        QCOMPARE(p.w->demoStep(), int16_t{3});
        // Counts the moves in the full record of commands too, as a check on the list the fallback
        // keeps.
        QVERIFY(p.fake.sent.filter(QRegularExpression("^X[0-9-]+$")).size() == 5);
    }

    void demoRepeatsAStepTheControllerRefused() {
        Panel p;
        p.start();
        // Any reply other than "OK" to a move counts as a refusal.
        p.fake.replies["X1000"] = "?BUSY";
        p.click("DemoOn");
        p.fake.take();
        p.w->Timer1_Tick();
        p.w->Timer1_Tick();
        // The second tick finds the motor idle and sends the same move again, because the step did
        // not advance.
        QCOMPARE(p.fake.take(),
                 (QStringList{"CCR", "PX", "MST", "X1000", "CCR", "PX", "MST", "X1000"}));
        QCOMPARE(p.w->demoStep(), int16_t{1});
        p.fake.replies["X1000"] = "OK";
        p.w->Timer1_Tick();
        // The step moves on only once the controller has accepted the move.
        QCOMPARE(p.w->demoStep(), int16_t{2});
    }

    // The panel keeps the last reply to each kind of command it sent, so a refusal is there to be
    // shown; a kind is the command without its value, and a newer reply of a kind replaces the
    // older.
    void theModelKeepsTheLastReplyOfEachKindOfCommand() {
        const std::pair<const char*, const char*> kinds[] = {
            {"X1000", "X"}, {"X-1000", "X"},        {"+-5", "+"},       {"--250", "-"},
            {">10", ">"},   {"HSPD=2000", "HSPD="}, {"POL= 5", "POL="}, {"DN=ab1", "DN="},
            {"J+", "J+"},   {"H-", "H-"},           {"CLR", "CLR"},     {"MX", "MX"},
        };
        for (const auto& [command, kind] : kinds) QCOMPARE(PanelModel::kindOf(command), kind);

        Panel p;
        p.start();
        p.fake.replies["X1000"] = "?LIMIT";
        p.fake.replies["HSPD=1000"] = "?VALUE";
        p.click("ABS");
        const auto move = p.w->model().lastReplyTo("X5");
        QVERIFY(move);
        QCOMPARE(move->command, QStringLiteral("X1000"));
        QCOMPARE(move->reply, QStringLiteral("?LIMIT"));
        QCOMPARE(p.w->model().lastReplyTo("HSPD=7")->reply, QStringLiteral("?VALUE"));
        QCOMPARE(p.w->model().lastReplyTo("LSPD=7")->reply, QStringLiteral("OK"));
        p.fake.replies["X0"] = "OK";
        p.click("Datum");
        QCOMPARE(p.w->model().lastReplyTo("X1")->command, QStringLiteral("X0"));
        QCOMPARE(p.w->model().lastReplyTo("X1")->reply, QStringLiteral("OK"));
        // The polling's own queries are the status, not replies to keep.
        p.w->Timer1_Tick();
        QVERIFY(!p.w->model().lastReplyTo("MST"));
    }

    // --- What the controller refused -----------------------------------------------------

    // Each refusal is on the line under the frames at once, in words, until a command of its
    // kind is accepted; a field whose value was refused is marked, for the eye and the ear.
    void aRefusalStaysOnTheScreenUntilItsKindIsAccepted_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("field");  // the box marked, if any
        QTest::newRow("speed") << "ABS"
                               << "HSPD=1000"
                               << "?VALUE"
                               << "HSPD=1000 answered ?VALUE: the controller refused this value"
                               << "SetSpeed";
        QTest::newRow("run current") << "SetCurrent"
                                     << "CUR=800"
                                     << "?VALUE"
                                     << "CUR=800 answered ?VALUE: the controller refused this value"
                                     << "Current";
        QTest::newRow("jog at a limit") << "JOGP"
                                        << "J+"
                                        << "?LIMIT"
                                        << "J+ answered ?LIMIT: a limit stops motion this way"
                                        << "";
        QTest::newRow("moving while busy") << "JOGN"
                                           << "J-"
                                           << "?BUSY"
                                           << "J- answered ?BUSY: refused while the motor moves"
                                           << "";
        QTest::newRow("power off") << "ABS"
                                   << "X1000"
                                   << "?POWER OFF"
                                   << "X1000 answered ?POWER OFF: the motor power is off"
                                   << "";
        QTest::newRow("the move's target")
            << "ABS"
            << "X1000"
            << "?VALUE"
            << "X1000 answered ?VALUE: the controller refused this value"
            << "SetPosition";
        QTest::newRow("an increment") << "IncMinus"
                                      << "-1000"
                                      << "?VALUE"
                                      << "-1000 answered ?VALUE: the controller refused this value"
                                      << "SetPosition";
        QTest::newRow("counter") << "SetPos"
                                 << "PX=1000"
                                 << "?BUSY"
                                 << "PX=1000 answered ?BUSY: refused while the motor moves"
                                 << "SetPosition";
        QTest::newRow("not OK, no question mark")
            << "Clear"
            << "CLR"
            << "NO"
            << "CLR answered NO: the controller did not accept it"
            << "";
        QTest::newRow("a query it does not know")
            << "GetTemp"
            << "TMP"
            << "?CMD"
            << "TMP answered ?CMD: a command the controller does not know"
            << "";
        // Controller text is shown as it came, control characters escaped, markup as text.
        QTest::newRow("markup and control characters")
            << "ISTOP"
            << "ABORT"
            << "?<b>x</b>\x1b[2J"
            << "ABORT answered ?<b>x</b>\\x1b[2J: the controller did not accept it"
            << "";
    }
    void aRefusalStaysOnTheScreenUntilItsKindIsAccepted() {
        QFETCH(QString, control);
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QFETCH(QString, line);
        QFETCH(QString, field);
        Panel p;
        p.start();
        p.w->show();
        auto* refusal = p.get<StatusLine>("Refusal");
        QVERIFY(!refusal->isVisible());
        p.fake.replies[command] = reply.toLatin1();
        p.click(qPrintable(control));
        QTRY_COMPARE(refusal->whole(), "Refused: " + line);
        QVERIFY(refusal->isVisible());
        QCOMPARE(refusal->textFormat(), Qt::PlainText);
        QVERIFY(p.host.messages.isEmpty());
        // The tooltip shows the text as it came, whatever it looks like.
        QCOMPARE(plainOf(refusal->toolTip()), "Refused: " + line);
        // Only the box whose value was refused is marked.
        for (const char* name : {"SetSpeed", "LSpeed", "Accel", "Current", "IdleCurrent", "SN",
                                 "SetPosition", "DemoLoc1"}) {
            QLineEdit* box = p.edit(name);
            const bool marked = box->accessibleDescription().startsWith("Refused");
            QCOMPARE(marked, field == name);
            if (!marked) continue;
            QCOMPARE(box->accessibleDescription(), "Refused by the controller: " + line);
            QCOMPARE(plainOf(box->toolTip()), "Refused by the controller: " + line);
            QVERIFY(box->palette().color(QPalette::Base) !=
                    p.edit("LSpeed")->palette().color(QPalette::Base));
        }
        // Another kind accepted leaves it; its own kind accepted clears it.
        p.click("Clear");
        if (command != "CLR") QCOMPARE(p.w->model().refusals().size(), 1);
        p.fake.replies[command] = "OK";
        p.click(qPrintable(control));
        QTRY_VERIFY(!refusal->isVisible());
        QVERIFY(p.w->model().refusals().isEmpty());
        if (!field.isEmpty()) {
            QLineEdit* box = p.edit(qPrintable(field));
            QVERIFY(!box->accessibleDescription().startsWith("Refused"));
            QCOMPARE(box->palette().color(QPalette::Base),
                     p.edit("LSpeed")->palette().color(QPalette::Base));
        }
    }

    // Several refusals at once: the newest is read out, the others named after it.
    void theNewestRefusalLeadsAndTheOthersAreNamed() {
        Panel p;
        p.start();
        p.fake.replies["HSPD=1000"] = "?VALUE";
        p.fake.replies["X1000"] = "?LIMIT";
        p.click("ABS");
        p.fake.replies["CUR=800"] = "?VALUE";
        p.click("SetCurrent");
        QTRY_COMPARE(p.get<StatusLine>("Refusal")->whole(),
                     QStringLiteral("Refused: CUR=800 answered ?VALUE: the controller refused this "
                                    "value (also refused: X, HSPD=)"));
        // What the user types and sends from the console has its own box: never a refusal here.
        p.fake.replies["FOO"] = "?CMD";
        p.type("SendText", "FOO");
        p.click("Send");
        QCOMPARE(p.edit("ReplyText")->text(), QStringLiteral("?CMD"));
        QCOMPARE(p.w->model().refusals().size(), 3);
    }

    // A line too narrow for what it says shows it cut in its middle; the whole text is its
    // tooltip and what a screen reader reads.
    void aLineTooNarrowShowsItsTextCutAndKeepsItWhole() {
        Panel p;
        p.start();
        p.w->show();
        const QByteArray reply = "?" + QByteArray(63, 'W');
        p.fake.replies["HSPD=1000"] = reply;
        p.click("ABS");
        auto* line = p.get<StatusLine>("Refusal");
        const QString whole = "Refused: HSPD=1000 answered " + QString::fromLatin1(reply) +
                              ": the controller did not accept it";
        QTRY_COMPARE(line->whole(), whole);
        QVERIFY2(line->text().contains(QChar(0x2026)), qPrintable(line->text()));
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <=
                line->contentsRect().width());
        QVERIFY(line->text().startsWith("Refused: HSPD=1000"));
        QVERIFY(line->text().endsWith("did not accept it"));
        QCOMPARE(plainOf(line->toolTip()), whole);
        QCOMPARE(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), whole);
    }

    // The demonstration's line: its next location, a move under way, and what holds it, with
    // the count of refused tries in place of a line for each.
    void theDemonstrationSaysWhatItDoesAndWhatHoldsIt() {
        Panel p;
        p.start();
        p.w->show();
        auto* state = p.get<StatusLine>("DemoState");
        QCOMPARE(state->whole(), QStringLiteral("Demo off"));
        p.fake.replies["X1000"] = "?POWER OFF";
        p.click("DemoOn");
        QTRY_COMPARE(state->whole(), QStringLiteral("Demo on, next Loc 1"));
        p.w->Timer1_Tick();
        p.w->Timer1_Tick();
        p.w->Timer1_Tick();
        const QString waiting =
            QStringLiteral("Demo on, Loc 1 waiting: X1000 answered ?POWER OFF, refused %1");
        QTRY_COMPARE(state->whole(), waiting.arg("3 times"));
        // A limit error holds the motor: the demonstration sends nothing, and says why.
        p.fake.replies["MST"] = "160";
        p.fake.take();
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
        QTRY_COMPARE(state->whole(),
                     QStringLiteral("Demo on, Loc 1 waiting: +LIM ERR holds the motor "
                                    "(C clears it)"));
        p.fake.replies["MST"] = "0";
        p.w->Timer1_Tick();
        QTRY_COMPARE(state->whole(), waiting.arg("4 times"));
        // Off and on again, it starts afresh: the last run's refusals are not said of this one.
        p.click("demoOff");
        p.click("DemoOn");
        QTRY_COMPARE(state->whole(), QStringLiteral("Demo on, next Loc 1"));
        p.fake.replies["X1000"] = "OK";
        p.w->Timer1_Tick();
        p.fake.replies["MST"] = "2";
        p.w->Timer1_Tick();
        QTRY_COMPARE(state->whole(), QStringLiteral("Demo on, Loc 1: moving (X1000); next Loc 2"));
        p.click("demoOff");
        QTRY_COMPARE(state->whole(), QStringLiteral("Demo off"));
        // On again, it starts afresh: what the last run met is not said of this one.
        p.fake.replies["MST"] = "0";
        p.click("DemoOn");
        QTRY_COMPARE(state->whole(), QStringLiteral("Demo on, next Loc 2"));
        // A demonstration refused at its location marks that location.
        p.fake.replies["X-1000"] = "?VALUE";
        p.w->Timer1_Tick();
        QTRY_VERIFY(p.edit("DemoLoc2")->accessibleDescription().startsWith("Refused"));
        QVERIFY(!p.edit("DemoLoc1")->accessibleDescription().startsWith("Refused"));
    }

    // --- Stopping ------------------------------------------------------------------------

    // Escape is the window's: it stops the motor at once from whatever control has the
    // keyboard, and no button becomes a default or cancel button for it.
    void escapeStopsTheMotorFromAnyControl() {
        Panel p;
        p.start();
        p.w->show();
        QVERIFY(QTest::qWaitForWindowActive(p.w.get()));
        for (const char* name : {"cmdExit", "SendText", "SetSpeed", "FullMS", "JOGP", "DemoLoc2"}) {
            QWidget* control = p.get(name);
            control->setFocus();
            QTRY_VERIFY(control->hasFocus());
            p.fake.take();
            p.fake.calls.clear();
            QTest::keyClick(control, Qt::Key_Escape);
            QCOMPARE(p.fake.take(), QStringList{"ABORT"});
            QVERIFY(!p.host.exitStatus);
        }
        for (QPushButton* button : p.w->findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault() && !button->autoDefault(),
                     qPrintable(button->objectName()));
        }
        // A demonstration would start the motor again at the next tick: Esc ends it too.
        p.click("DemoOn");
        QVERIFY(p.w->demoRunning());
        QTest::keyClick(p.get("SendText"), Qt::Key_Escape);
        QVERIFY(!p.w->demoRunning());
        p.fake.take();
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
    }

    // Exit, or the close box, while the controller says the motor runs asks first; Yes stops
    // it before the controller is closed. At rest, or for a word that is no motion, nothing is
    // asked.
    void exitWhileTheMotorMovesAsksFirst_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("viaCloseBox");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("calls");
        const QStringList stopThenClose{"SendRecv STOP", "Close 42"};
        const QStringList close{"Close 42"};
        QTest::newRow("constant, Yes") << "1" << true << false << true << stopThenClose;
        QTest::newRow("accelerating, Yes, close box")
            << "2" << true << true << true << stopThenClose;
        QTest::newRow("decelerating, No") << "4" << false << false << true << close;
        QTest::newRow("idle") << "0" << true << false << false << close;
        QTest::newRow("limit error, inputs") << "184" << true << true << false << close;
    }
    void exitWhileTheMotorMovesAsksFirst() {
        QFETCH(QString, word);
        QFETCH(bool, yes);
        QFETCH(bool, viaCloseBox);
        QFETCH(bool, asked);
        QFETCH(QStringList, calls);
        Panel p;
        p.start();
        p.w->show();
        p.fake.replies["MST"] = word.toLatin1();
        p.w->Timer1_Tick();
        p.fake.calls.clear();
        p.host.answers = {yes};
        if (viaCloseBox) {
            p.w->close();
        } else {
            p.click("cmdExit");
        }
        QCOMPARE(p.host.questions,
                 asked ? QStringList{"The motor is moving. Stop it before the panel closes?"}
                       : QStringList{});
        if (asked) {
            QCOMPARE(p.host.questionTitles, QStringList{"TravenoldZR"});
            // Left unanswered (Esc, its close box), the question stops the motor.
            QCOMPARE(p.host.dismissedMeansYes, std::deque<bool>{true});
        }
        QCOMPARE(p.fake.calls, calls);
        QCOMPARE(p.host.exitStatus, kExitNormal);
    }

    // While the question waits, a second close is the same close; a STOP that gets no reply
    // ends the program once, and nothing reaches the library after its Close.
    void exitWhileMovingAsksOnceAndEndsOnce() {
        Panel p;
        p.start();
        p.w->show();
        p.fake.replies["MST"] = "1";
        p.w->Timer1_Tick();
        p.fake.calls.clear();
        p.host.answers = {true, true};
        p.host.whileOpen = [&p] { p.w->close(); };
        p.fake.replies["STOP"] = std::nullopt;
        p.click("cmdExit");
        QCOMPARE(p.host.questions.size(), 1);
        QCOMPARE(p.fake.calls, (QStringList{"SendRecv STOP", "Close 42"}));
        QCOMPARE(p.host.exitStatus, kExitFatal);
    }

    // The Info frame's menu tells which version runs and which library answers it.
    void aboutNamesTheVersionAndTheLibrary() {
        Panel p;
        p.start();
        const QList<QAction*> menu = p.get("Frame6")->actions();
        QCOMPARE(menu.last()->text(), QStringLiteral("About"));
        menu.last()->trigger();
        QCOMPARE(p.host.titles, QStringList{"About TravenoldZR"});
        QCOMPARE(p.host.kinds, QList<Host::Kind>{Host::Kind::Information});
        QVERIFY2(p.host.messages[0].startsWith("TravenoldZR " TRAVENOLDZR_VERSION "\n"),
                 qPrintable(p.host.messages[0]));
        QVERIFY2(p.host.messages[0].contains("Licence: "), qPrintable(p.host.messages[0]));
        QVERIFY2(p.host.messages[0].endsWith(
                     "Controller library: (a table installed in place of the library)"),
                 qPrintable(p.host.messages[0]));
    }

    // The demonstration steps when the controller says the motor stands, whatever the screen
    // shows at that moment: a box the user typed into, or one a frame behind.
    void demoDecidesFromWhatTheControllerSaid() {
        Panel p;
        p.start();
        p.click("DemoOn");
        p.fake.replies["MST"] = "2";  // accelerating
        p.w->Timer1_Tick();
        QTRY_COMPARE(p.edit("Stat")->text(), QStringLiteral("ACCEL"));
        p.type("Stat", "IDLE");
        p.fake.take();
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
        p.fake.replies["MST"] = "0";
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST", "X1000"}));
    }

    void demoWaitsForAStatusWordItCanRead() {
        Panel p;
        p.start();
        p.click("DemoOn");
        // Too large to convert, so the demo cannot tell whether the motor has stopped. It must
        // wait, since taking the word for idle would send a move into a running one.
        p.fake.replies["MST"] = "99999999999";
        p.fake.take();
        p.w->Timer1_Tick();
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
        p.fake.replies["MST"] = "0";
        p.w->Timer1_Tick();
        // The wait ends by itself with the first readable idle word, without pressing the button
        // again.
        QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST", "X1000"}));
    }

    void demoWithABadLocationStops() {
        Panel p;
        p.start();
        p.type("DemoLoc1", "home");
        // The demo does start, because only the profile is checked here; a location is read when
        // its turn comes.
        p.click("DemoOn");
        p.w->Timer1_Tick();
        // A location that cannot be read ends the demo. If it kept running, each idle tick would
        // bring up the same message again.
        QVERIFY(!p.w->demoRunning());
        QCOMPARE(p.host.messages.size(), 1);
        QVERIFY(p.host.messages[0].startsWith("Loc 1: \"home\""));
        QVERIFY(p.fake.sent.filter(QRegularExpression("^X")).isEmpty());
    }

    // --- Manual console ------------------------------------------------------------------

    void messagesQuoteTypedTextExactly_data() {
        // clang-format off
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // what the message must contain
        const QString seventy(70, u'a');
        QTest::newRow("console, long, with %1%2") << "SendText" << "Send" << seventy + "%1%2"
            << "\"" + QString(40, u'a') + "\u2026\" (74 characters)";
        QTest::newRow("field, %1 in it") << "SetPosition" << "ABS" << "%1x%2"
            << "Position: \"%1x%2\" is not";
        QTest::newRow("field, long") << "SetSpeed" << "JOGP" << "%2" + seventy
            << "High Speed: \"%2" + QString(38, u'a') + "\u2026\" (72 characters)";
        // clang-format on
    }
    void messagesQuoteTypedTextExactly() {
        QFETCH(QString, box);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Panel p;
        p.start();
        p.type(qPrintable(box), typed);
        QCOMPARE(p.sentBy(qPrintable(button)), QStringList{});
        QCOMPARE(p.host.messages.size(), 1);
        QVERIFY2(p.host.messages[0].contains(shown), qPrintable(p.host.messages[0]));
        QCOMPARE(p.host.kinds, QList<Host::Kind>{Host::Kind::Warning});
    }

    void consoleSendsTextAsTypedAndShowsTheReply() {
        Panel p;
        p.start();
        p.fake.replies[" mst "] = "?CMD";
        p.type("SendText", " mst ");
        // Blanks and lower case go out unchanged; the console neither trims nor corrects a
        // command.
        QCOMPARE(p.sentBy("Send"), QStringList{" mst "});
        QCOMPARE(p.edit("ReplyText")->text(), QStringLiteral("?CMD"));

        // Enter in the command box is the same as Send.
        p.fake.replies[QString(64, u'V')] = "LONG";
        // 64 characters, the longest command there is. Setting the text directly is enough, since
        // the Enter key is what is tested here.
        p.edit("SendText")->setText(QString(64, u'V'));
        p.edit("SendText")->setFocus();
        QTest::keyClick(p.edit("SendText"), Qt::Key_Return);
        QCOMPARE(p.fake.take(), QStringList{QString(64, u'V')});
        QCOMPARE(p.edit("ReplyText")->text(), QStringLiteral("LONG"));
        // Qt tells the keypad's Enter from the main Return key, and both have to send.
        QTest::keyClick(p.edit("SendText"), Qt::Key_Enter);
        QCOMPARE(p.fake.take(), QStringList{QString(64, u'V')});
    }

    void consoleRefusesWhatCannotGoOut() {
        // The typed text and what the message must contain. The second case uses U+2212, a minus
        // sign that looks much like a hyphen but is not in Latin-1.
        const std::pair<QString, QString> cases[] = {
            {QString(65, u'V'), "64"},
            {QStringLiteral("PX\u2212"), "\u2212"},
            {QString(), QString()},  // empty: nothing at all, not even a message
        };
        for (const auto& [typed, why] : cases) {
            Panel p;
            p.start();
            // A marker, so the test can tell a reply box that was left alone from one that was
            // cleared.
            p.edit("ReplyText")->setText("before");
            p.type("SendText", typed);
            QCOMPARE(p.sentBy("Send"), QStringList{});
            QCOMPARE(p.edit("ReplyText")->text(), QStringLiteral("before"));
            QCOMPARE(p.host.messages.size(), why.isEmpty() ? 0 : 1);
            if (!why.isEmpty()) QVERIFY(p.host.messages[0].contains(why));
            QVERIFY(p.w->linkOK());
            QVERIFY(!p.host.exitStatus);
            p.w->Timer1_Tick();
            // The link stays usable after a refusal: the next tick polls as usual.
            QCOMPARE(p.fake.take(), (QStringList{"CCR", "PX", "MST"}));
        }
    }

    // --- Settings files ----------------------------------------------------------------

    // Ctrl+O asks for a file, shows what would change and sends it only after Yes; then every
    // control shows what the controller holds. After No nothing at all is sent.
    void applyingASettingsFileAsksFirst_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void applyingASettingsFileAsksFirst() {
        QFETCH(bool, yes);
        QTemporaryDir dir;
        const QString path = dir.filePath("unit.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(differingSettings()) > 0);
        file.close();
        SimulatedPanel p;
        p.files.files = {path};
        p.files.answers = {yes};
        QTest::keyClick(p.w.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(p.files.dialogTitles, QStringList{"Apply Settings"});
        QCOMPARE(p.files.questions.size(), 1);
        for (const char* line :
             {"MX 1 -> 4", "POL direction high -> low", "POL limitPolarity low -> high",
              "CUR 1000 -> 1200", "ACR 300 -> 400", "HSPD 1000 -> 2000", "LSPD 100 -> 200",
              "ACC 1000 -> 4000"}) {
            QVERIFY2(p.files.questions[0].contains(QLatin1String(line)), line);
        }
        // Neither the power, which is the same, nor the device number, which has its own control.
        // Read line by line: the file's path, in the first line, is a temporary folder's random
        // name, which may hold those letters.
        const QStringList asked = p.files.questions[0].split(u'\n');
        QVERIFY2(asked.filter(QRegularExpression("^(EO|DN)\\b")).isEmpty(),
                 qPrintable(p.files.questions[0]));
        const QStringList sent = p.fake.take();
        const QStringList settings = sent.filter(QRegularExpression("="));
        if (!yes) {
            QCOMPARE(settings, QStringList{});
            QCOMPARE(p.edit("Current")->text(), QStringLiteral("1000"));
            QVERIFY(p.checked("FullMS") && p.checked("DirHigh"));
            return;
        }
        QCOMPARE(settings.mid(0, 8), (QStringList{"MX=4", "POL= 0", "POL= 2", "CUR=1200", "ACR=400",
                                                  "HSPD=2000", "LSPD=200", "ACC=4000"}));
        QVERIFY(p.files.messages.isEmpty());
        QCOMPARE(p.edit("Current")->text(), QStringLiteral("1200"));
        QCOMPARE(p.edit("IdleCurrent")->text(), QStringLiteral("400"));
        QCOMPARE(p.edit("SetSpeed")->text(), QStringLiteral("2000"));
        QCOMPARE(p.edit("LSpeed")->text(), QStringLiteral("200"));
        QCOMPARE(p.edit("Accel")->text(), QStringLiteral("4000"));
        for (const char* option : {"QuarterMS", "DirLow", "limitpolhigh", "DriverOn"}) {
            QVERIFY2(p.checked(option), option);
        }
        QCOMPARE(p.edit("SN")->text(), QStringLiteral("1"));
    }

    // The settings dialogs open in the user's documents folder, the save dialog proposing a
    // name, and after that where the last settings file was chosen, while that folder is there;
    // a dialog left without a file changes nothing. Never in the current folder, which for a
    // program started from its shortcut is its own installed folder.
    void settingsDialogsOpenInTheDocumentsThenTheLastFolderUsed() {
        QTemporaryDir home;
        QString documents;
#ifdef Q_OS_WIN
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        // A home of the test's own, with a documents folder under its usual name.
        const HomeOfItsOwn restore(home.path());
        QVERIFY(QDir(home.path()).mkpath("Documents"));
        documents = home.filePath("Documents");
#endif
        QVERIFY(QFileInfo(documents).isDir());
        QTemporaryDir saved, read;
        SimulatedPanel p;
        const auto save = [&](const QString& file) {
            p.files.files = QStringList{file}.filter(QRegularExpression("."));
            QTest::keyClick(p.w.get(), Qt::Key_S, Qt::ControlModifier);
            return p.files.dialogStarts.takeLast();
        };
        const auto apply = [&](const QString& file) {
            p.files.files = QStringList{file}.filter(QRegularExpression("."));
            QTest::keyClick(p.w.get(), Qt::Key_O, Qt::ControlModifier);
            return p.files.dialogStarts.takeLast();
        };
        QCOMPARE(save({}), "save: " + QDir(documents).filePath("settings.json"));
        QCOMPARE(apply({}), "read: " + documents);
        QCOMPARE(save(saved.filePath("bench1.json")),
                 "save: " + QDir(documents).filePath("settings.json"));
        QVERIFY(QFileInfo::exists(saved.filePath("bench1.json")));
        QCOMPARE(apply({}), "read: " + saved.path());
        QCOMPARE(apply(read.filePath("absent.json")), "read: " + saved.path());
        QCOMPARE(save({}), "save: " + QDir(read.path()).filePath("settings.json"));
        // The folder gone, the documents again.
        QVERIFY(read.remove());
        QCOMPARE(apply({}), "read: " + documents);
        QCOMPARE(p.files.messages.size(), 1);  // the absent file's
    }

    // A file the panel cannot read or write is named in full as the system writes its path
    // (backslashes on Windows), nothing in it escaped, and told as a warning.
    void aFileNotReadOrNotSavedIsNamedAsTheSystemWritesIt_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownName");
        const QString accented = QStringLiteral("Pr\u00fcf \u00f6.json");
        QTest::newRow("read") << false << "Cannot read " << accented << accented;
        QTest::newRow("save") << true << "The settings could not be saved to " << accented
                              << accented;
        // A line feed in a name would start a line of the message that the file did not say.
        QTest::newRow("control character")
            << false << "Cannot read " << QStringLiteral("zeile\nzwei.json")
            << QStringLiteral("zeile\\x0azwei.json");
    }
    void aFileNotReadOrNotSavedIsNamedAsTheSystemWritesIt() {
        QFETCH(bool, save);
        QFETCH(QString, said);
        QFETCH(QString, name);
        QFETCH(QString, shownName);
        QTemporaryDir dir;
        // As the dialog hands it back: with forward slashes on every system.
        const QString path = dir.filePath(QStringLiteral("nicht da/") + name);
        QString shown = dir.filePath(QStringLiteral("nicht da/") + shownName);
#ifdef Q_OS_WIN
        shown.replace(u'/', u'\\');
#endif
        SimulatedPanel p;
        p.files.files = {path};
        QTest::keyClick(p.w.get(), save ? Qt::Key_S : Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(p.files.messages.size(), 1);
        QVERIFY2(p.files.messages[0].startsWith(said + u'"' + shown + QStringLiteral("\": ")),
                 qPrintable(p.files.messages[0]));
        QCOMPARE(p.files.kinds, QList<Host::Kind>{Host::Kind::Warning});
    }

    // The boxes the program shows carry the platform's icon for what they tell, and read out
    // as a box without an icon does: its title and its text, as plain text.
    void eachKindOfBoxShowsItsIcon_data() {
        QTest::addColumn<int>("kind");  // a Host::Kind; -1 for the Yes/No question
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::newRow("information") << int(Host::Kind::Information) << QMessageBox::Information;
        QTest::newRow("warning") << int(Host::Kind::Warning) << QMessageBox::Warning;
        QTest::newRow("error") << int(Host::Kind::Error) << QMessageBox::Critical;
        QTest::newRow("question") << -1 << QMessageBox::Question;
    }
    void eachKindOfBoxShowsItsIcon() {
        QFETCH(int, kind);
        QFETCH(QMessageBox::Icon, icon);
        const QString title = QStringLiteral("TravenoldZR"), text = QStringLiteral("<b>Cannot</b>");
        const auto box = kind < 0 ? makeQuestionBox(title, text, Host::IfDismissed::Yes)
                                  : makeMessageBox(Host::Kind(kind), title, text);
        const auto plain = makeMessageBox(QMessageBox::NoIcon, title, text,
                                          kind < 0 ? QMessageBox::Yes | QMessageBox::No
                                                   : QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->icon(), icon);
        QVERIFY(!box->iconPixmap().isNull());
        if (kind < 0) QCOMPARE(box->escapeButton(), box->button(QMessageBox::Yes));
        for (QMessageBox* b : {box.get(), plain.get()}) {
            b->show();
            QVERIFY(QTest::qWaitForWindowExposed(b));
        }
        QAccessibleInterface* said = QAccessible::queryAccessibleInterface(box.get());
        QAccessibleInterface* unmarked = QAccessible::queryAccessibleInterface(plain.get());
        QVERIFY(said && unmarked);
        for (const QAccessible::Text t :
             {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
            QCOMPARE(said->text(t), unmarked->text(t));
        }
        const QString read = said->text(QAccessible::Name) + u'\n' +
                             said->text(QAccessible::Description) + u'\n' +
                             said->text(QAccessible::Value);
        QVERIFY2(read.contains(text), qPrintable(read));
    }

#ifdef Q_OS_WIN
    // The toolkit's file dialog leaves no registry key of the toolkit's behind when there was
    // none; one that another program made stays as it was.
    void theFileDialogLeavesNoKeyOfTheToolkits_data() {
        QTest::addColumn<bool>("there");
        QTest::newRow("none before") << false;
        QTest::newRow("another program's") << true;
    }
    void theFileDialogLeavesNoKeyOfTheToolkits() {
        QFETCH(bool, there);
        const QString software = QStringLiteral("HKEY_CURRENT_USER\\Software");
        {
            QSettings before(software, QSettings::NativeFormat);
            before.remove("QtProject");
            if (there) before.setValue("QtProject/another/kept", 7);
        }
        // Left without a file, as its Cancel does.
        QTimer cancel;
        connect(&cancel, &QTimer::timeout, [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
        });
        cancel.start(50);
        QCOMPARE(showFileDialog(nullptr, true, "Save Settings", "Settings files (*.json)",
                                QDir::tempPath()),
                 QString());
        cancel.stop();
        QSettings after(software, QSettings::NativeFormat);
        QCOMPARE(after.childGroups().contains("QtProject", Qt::CaseInsensitive), there);
        if (there) {
            QCOMPARE(after.value("QtProject/another/kept").toInt(), 7);
            after.remove("QtProject");
        }
    }
#endif

    // A file the reader refuses is named with its fault, and nothing is sent, not even a query.
    void aRefusedSettingsFileSendsNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(differingSettings()).replace("1200", "3001"));
        file.close();
        SimulatedPanel p;
        p.files.files = {path};
        QTest::keyClick(p.w.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(p.fake.take(), QStringList{});
        QCOMPARE(p.files.messages.size(), 1);
        QVERIFY(p.files.messages[0].contains("settings.current: 3001"));
        QCOMPARE(p.files.kinds, QList<Host::Kind>{Host::Kind::Warning});
        QVERIFY(p.files.questions.isEmpty());
    }

#if !defined(_WIN32)
    // A FIFO or a device chosen in the dialog is refused before anything is read from it: the
    // open of a FIFO no one writes to would hold the panel for ever, /dev/zero would never end.
    void aSettingsFileThatIsNoRegularFileIsNotRead() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.json");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
            SimulatedPanel p;
            p.files.files = {path};
            QTest::keyClick(p.w.get(), Qt::Key_O, Qt::ControlModifier);
            QCOMPARE(p.fake.take(), QStringList{});
            QCOMPARE(p.files.messages,
                     QStringList{"Cannot read " + quoted(path) + ": it is not a regular file"});
        }
    }
#endif

    // Ctrl+S writes what the controller holds, its user's alone whatever the umask; the Info
    // frame's context menu offers both.
    void savingWritesTheControllersSettings() {
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.json");
        SimulatedPanel p;
        p.controller.execute("CUR=1500");
        p.files.files = {path};
#if !defined(_WIN32)
        const mode_t mask = ::umask(0);
        QTest::keyClick(p.w.get(), Qt::Key_S, Qt::ControlModifier);
        ::umask(mask);
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
#else
        QTest::keyClick(p.w.get(), Qt::Key_S, Qt::ControlModifier);
#endif
        QCOMPARE(p.files.dialogTitles, QStringList{"Save Settings"});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SettingsFile::Parsed saved = SettingsFile::parse(file.readAll());
        QVERIFY(saved.contents);
        QCOMPARE(saved.contents->source.id, QStringLiteral("ZR-SIM"));
        QCOMPARE(saved.contents->values, (QList<int32_t>{1, 1, 0, 1, 1500, 300, 1000, 100, 1000}));
        QVERIFY(p.files.messages.isEmpty());

        const QList<QAction*> menu = p.get("Frame6")->actions();
        QCOMPARE(p.get("Frame6")->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(menu.size(), 3);
        QCOMPARE(menu[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(menu[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        // A dialog left without a file does nothing.
        menu[1]->trigger();
        QCOMPARE(p.fake.take().filter(QRegularExpression("=")), QStringList{});
        QVERIFY(p.files.messages.isEmpty() && p.files.questions.isEmpty());
    }
};

// Creates the application object and runs the slots. The moc file has to be included below because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(PanelTest)
#include "panel_test.moc"
