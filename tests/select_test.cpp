// The selection window against the in-process fake library.
#include <QListWidget>
#include <QPaintEngine>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>
#include <cstring>
#include <limits>

#include "device/CommandLanguage.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "select/frmSelect.h"
#include "tests/support/FakeLibrary.h"
#include "tests/support/FocusChain.h"
#include "tests/support/RecordingHost.h"

namespace {

// A paint device that keeps the text drawn on it, line by line (the runs drawn at one height
// joined), and how far right each line reaches: what a user reads, as the style cut it.
class TextCatcher final : public QPaintDevice {
  public:
    explicit TextCatcher(const QWidget* like) : like_(like) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    // Each line: its text, and the right end of its last run.
    QMap<qreal, std::pair<QString, qreal>> lines() const { return engine_.lines; }

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return like_->width();
            case PdmHeight:
                return like_->height();
            case PdmWidthMM:
                return like_->widthMM();
            case PdmHeightMM:
                return like_->heightMM();
            case PdmDpiX:
            case PdmPhysicalDpiX:
                return like_->logicalDpiX();
            case PdmDpiY:
            case PdmPhysicalDpiY:
                return like_->logicalDpiY();
            case PdmDepth:
                return like_->depth();
            case PdmNumColors:
                return like_->colorCount();
            case PdmDevicePixelRatio:
                return int(like_->devicePixelRatio());
            case PdmDevicePixelRatioScaled:
                return int(like_->devicePixelRatio() * devicePixelRatioFScale());
            default:
                return 0;
        }
    }

  private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        Type type() const override { return User; }
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            const QPointF p = state->transform().map(at);
            auto& line = lines[p.y()];
            line.first += item.text();
            line.second = p.x() + item.width();
        }
        QMap<qreal, std::pair<QString, qreal>> lines;
    };
    const QWidget* like_;
    mutable Engine engine_;
};

// A library that counts as many controllers as it is told, each a ZR model, and notes what it
// is asked: how far the search went, and which index OK opened.
struct CountingLibrary {
    static inline int32_t count = 0;
    static inline int32_t productsAsked = 0;
    static inline QStringList opened;
    TravenoldCom::Api api;

    explicit CountingLibrary(int32_t n) {
        count = n;
        productsAsked = 0;
        opened.clear();
        api.fnTravenoldComGetNumDevices = [](int32_t* c) -> int32_t {
            *c = count;
            return 1;
        };
        api.fnTravenoldComGetProductString = [](int32_t index, char* buffer, int32_t) -> int32_t {
            ++productsAsked;
            const QByteArray text = "Travenold ZR bench " + QByteArray::number(index);
            std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()) + 1);
            return 1;
        };
        api.fnTravenoldComSetTimeouts = [](int32_t, int32_t) -> int32_t { return 1; };
        api.fnTravenoldComOpen = [](int32_t index, int32_t* handle) -> int32_t {
            opened << QString::number(index);
            *handle = 7;
            return 1;
        };
        api.fnTravenoldComSendRecv = [](int32_t, char*, int32_t, int32_t, char*) -> int32_t {
            return 0;
        };
        api.fnTravenoldComClose = [](int32_t) -> int32_t { return 1; };
        TravenoldCom::install(&api);
    }
    ~CountingLibrary() { TravenoldCom::install(nullptr); }
};

}  // namespace

class SelectTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Declared ahead of the window so that host, fake and counter exist before it is built and
        // are still there while it is destroyed: members go in reverse order.
        RecordingHost host;
        FakeLibrary fake;
        int panelsOpened = 0;
        // The callback stands in for opening the panel and only counts. It captures this, so a
        // Fixture has to stay where it was built.
        frmSelect window{[this] { ++panelsOpened; }};

        QListWidget* list() { return window.findChild<QListWidget*>("DeviceList"); }
        void click(const char* name) {
            QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton);
        }
        QStringList entries() {
            QStringList out;
            for (int i = 0; i < list()->count(); ++i) out << list()->item(i)->text();
            return out;
        }
    };

  private slots:
    // The match ignores case, and Index is the device's number in the library, not its row: with
    // QX-9 left out, the second row still says Index=2.
    void listsZrControllersInOrder() {
        Fixture f;
        f.fake.products = {"Travenold ZR-1", "Travenold QX-9", "travenold zr-2"};
        f.window.load();
        QCOMPARE(f.entries(),
                 (QStringList{"Travenold ZR-1 , Index=0", "travenold zr-2 , Index=2"}));
        QCOMPARE(f.fake.calls, (QStringList{"GetNumDevices", "GetProductString 0 0",
                                            "GetProductString 1 0", "GetProductString 2 0"}));
        QVERIFY(f.host.messages.isEmpty());
        QVERIFY(!f.host.exitStatus);
        QCOMPARE(DeviceHandle, 1);
    }

    // The two letters of "ZR" and 300 x make 302 bytes; 256 are kept, so 254 x remain. The " ,
    // Index=0" is added after the cut and does not count towards it.
    void longProductTextIsCutAt256() {
        Fixture f;
        f.fake.products = {QByteArray("ZR") + QByteArray(300, 'x')};
        f.window.load();
        QCOMPARE(f.entries(),
                 QStringList{QStringLiteral("ZR") + QString(254, u'x') + " , Index=0"});
    }

    // The list keeps its designed size, which cuts a long entry; resting the mouse on an entry
    // shows it whole, as plain text whatever it holds.
    void aCutEntryShowsWholeAsItsToolTip_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<bool>("cut");  // wider than the list
        QTest::newRow("longer than the list is wide")
            << QByteArray("Travenold ZR Stepper Motor Controller, single axis, precise (bench 4)")
            << true;
        QTest::newRow("looks like markup")
            << QByteArray("<b>Travenold</b> ZR &amp; <img src=x> <a href='y'>link</a>") << true;
        QTest::newRow("runs of spaces") << QByteArray("ZR  a   b") << false;
    }
    void aCutEntryShowsWholeAsItsToolTip() {
        QFETCH(QByteArray, product);
        Fixture f;
        f.fake.products = {product};
        f.window.load();
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QCOMPARE(f.list()->geometry(), QRect(15, 33, 247, 95));
        const QString entry = QString::fromLatin1(product) + " , Index=0";
        QCOMPARE(f.entries(), QStringList{entry});

        QWidget* viewport = f.list()->viewport();
        QFETCH(bool, cut);
        QCOMPARE(f.list()->fontMetrics().horizontalAdvance(entry) > viewport->width(), cut);
        const QPoint at = f.list()->visualItemRect(f.list()->item(0)).center();
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        const QString tip = QToolTip::text();
        QVERIFY(!tip.isEmpty());
        // As the tool tip lays it out: markup when it looks like markup, else the text itself.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip)) {
            shown.setHtml(tip);
        } else {
            shown.setPlainText(tip);
        }
        QCOMPARE(shown.toPlainText(), entry);
        QToolTip::hideText();
    }

    // Two controllers of one model differ at the end of their product text, and the index comes
    // last: an entry too long for the list is cut in its middle, so both ends show. The entry
    // itself (what the accessibility tree reads, and what OK opens) stays whole.
    void aLongEntryIsCutInItsMiddle() {
        Fixture f;
        f.fake.products = {"Travenold ZR Stepper Controller (bench A)",
                           "Travenold ZR Stepper Controller (bench B)"};
        f.window.load();
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        const QStringList entries{"Travenold ZR Stepper Controller (bench A) , Index=0",
                                  "Travenold ZR Stepper Controller (bench B) , Index=1"};
        QCOMPARE(f.entries(), entries);
        QWidget* viewport = f.list()->viewport();
        for (const QString& entry : entries) {
            QVERIFY(f.list()->fontMetrics().horizontalAdvance(entry) > viewport->width());
        }

        TextCatcher shown(viewport);
        viewport->render(&shown);
        const auto lines = shown.lines().values();  // top to bottom
        const QStringList ends{"A) , Index=0", "B) , Index=1"};
        QCOMPARE(lines.size(), entries.size());
        for (qsizetype row = 0; row < lines.size(); ++row) {
            const auto& [text, right] = lines[row];
            const QString& end = ends[row];
            QVERIFY2(text.startsWith(QStringLiteral("Travenold")) && text.contains(u'\u2026') &&
                         text.endsWith(end),
                     qPrintable(text));
            QVERIFY2(right <= viewport->width(), qPrintable(QString::number(right)));
        }
        QCOMPARE(f.list()->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(f.entries(), entries);

        f.list()->setCurrentRow(1);
        f.click("cmdOK");
        QCOMPARE(f.fake.calls.filter("Open"), QStringList{"Open 1 1"});
    }

    // An index whose product text did not come is left out, never listed under the text of the
    // index before it: picking that entry would open another controller than the one named.
    void anIndexWithoutItsOwnProductTextIsLeftOut_data() {
        QTest::addColumn<QList<QByteArray>>("products");
        QTest::addColumn<QList<bool>>("fails");
        QTest::addColumn<QList<bool>>("writesNothing");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("call fails after a ZR")
            << QList<QByteArray>{"Travenold ZR-1", "unused", "Travenold ZR-3"}
            << QList<bool>{false, true, false} << QList<bool>{}
            << QStringList{"Travenold ZR-1 , Index=0", "Travenold ZR-3 , Index=2"};
        QTest::newRow("first call fails")
            << QList<QByteArray>{"unused", "Travenold ZR-2"} << QList<bool>{true, false}
            << QList<bool>{} << QStringList{"Travenold ZR-2 , Index=1"};
        QTest::newRow("every call fails")
            << QList<QByteArray>{"Travenold ZR-1", "Travenold ZR-2"} << QList<bool>{true, true}
            << QList<bool>{} << QStringList{};
        // A call that claims success but writes nothing finds the buffer cleared, not the text
        // before.
        QTest::newRow("call writes nothing after a ZR")
            << QList<QByteArray>{"Travenold ZR-1", "unused"} << QList<bool>{}
            << QList<bool>{false, true} << QStringList{"Travenold ZR-1 , Index=0"};
    }
    void anIndexWithoutItsOwnProductTextIsLeftOut() {
        QFETCH(QList<QByteArray>, products);
        QFETCH(QList<bool>, fails);
        QFETCH(QList<bool>, writesNothing);
        QFETCH(QStringList, listed);
        Fixture f;
        f.fake.products.assign(products.begin(), products.end());
        f.fake.productFails.assign(fails.begin(), fails.end());
        f.fake.productWritesNothing.assign(writesNothing.begin(), writesNothing.end());
        f.window.load();
        QCOMPARE(f.entries(), listed);
        QCOMPARE(f.fake.calls.filter("GetProductString").size(), products.size());
        QCOMPARE(f.host.exitStatus.has_value(), listed.isEmpty());
    }

    void deadEndsOfTheSearch_data() {
        QTest::addColumn<int>("countResult");
        QTest::addColumn<QList<QByteArray>>("products");
        QTest::newRow("library fails") << 0 << QList<QByteArray>{"Travenold ZR-1"};
        QTest::newRow("no controller") << 1 << QList<QByteArray>{};
        QTest::newRow("no ZR model") << 1 << QList<QByteArray>{"Travenold QX-9", "Z R"};
    }
    void deadEndsOfTheSearch() {
        QFETCH(int, countResult);
        QFETCH(QList<QByteArray>, products);
        Fixture f;
        f.fake.countResult = countResult;
        f.fake.products.assign(products.begin(), products.end());
        f.window.show();
        f.window.load();
        QCOMPARE(f.host.messages, QStringList{"Error finding USB device. Aborting application."});
        QCOMPARE(f.host.titles, QStringList{"TravenoldZR"});
        QCOMPARE(f.host.kinds, QList<Host::Kind>{Host::Kind::Error});
        QCOMPARE(f.host.exitStatus, kExitFatal);
        QVERIFY(!f.window.isVisible());
        QVERIFY(!f.fake.calls.contains(QRegularExpression("^(Open|Close)")));
    }

    // A count is not taken on trust. OK reads the chosen index back as a 16-bit number, so up to
    // the bound the last index opens as itself; above it nothing is listed (an index of 40000
    // would open controller -25536) and the search ends as one that found none, at once, without
    // asking for a product text of a count that could take hours to go through.
    void aCountAboveTheBoundIsNotListed_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("listed");
        QTest::newRow("at the bound") << int{device::kMaxControllers} << true;
        QTest::newRow("one above the bound") << device::kMaxControllers + 1 << false;
        QTest::newRow("beyond 16 bits") << 40000 << false;
        QTest::newRow("the largest count") << std::numeric_limits<int32_t>::max() << false;
    }
    void aCountAboveTheBoundIsNotListed() {
        QFETCH(int, count);
        QFETCH(bool, listed);
        Fixture f;
        CountingLibrary library(count);
        f.window.show();
        f.window.load();
        if (!listed) {
            QCOMPARE(f.host.messages,
                     QStringList{"Error finding USB device. Aborting application."});
            QCOMPARE(f.host.exitStatus, kExitFatal);
            QCOMPARE(CountingLibrary::productsAsked, 0);
            QCOMPARE(f.list()->count(), 0);
            return;
        }
        QCOMPARE(f.list()->count(), count);
        const QString last = QString::number(count - 1);
        QCOMPARE(f.list()->item(count - 1)->text(),
                 "Travenold ZR bench " + last + " , Index=" + last);
        f.list()->setCurrentRow(count - 1);
        f.click("cmdOK");
        QCOMPARE(CountingLibrary::opened, QStringList{last});
        QCOMPARE(f.panelsOpened, 1);
        QVERIFY(f.host.messages.isEmpty());
    }

    // A library that does not load is told in its own words (where it was looked for, what to
    // do), once, and not as a search that found nothing; the program ends.
    void aLibraryThatDoesNotLoadIsToldAndEndsTheProgram() {
        RecordingHost host;
        TravenoldCom::useLibrary("libTravenoldComMissing.so");
        frmSelect window{[] {}};
        window.load();
        TravenoldCom::useLibrary(TRAVENOLDCOM_LIBRARY_NAME);
        QCOMPARE(host.messages.size(), 1);
        QVERIFY2(host.messages[0].contains("libTravenoldComMissing.so"),
                 qPrintable(host.messages[0]));
        QCOMPARE(host.kinds, QList<Host::Kind>{Host::Kind::Error});
        QCOMPARE(host.exitStatus, kExitFatal);
    }

    void okWithNothingSelectedAsksForAChoice() {
        Fixture f;
        f.fake.products = {"Travenold ZR-1"};
        f.window.show();
        f.window.load();
        f.list()->setCurrentRow(0, QItemSelectionModel::NoUpdate);  // focused, not selected
        f.click("cmdOK");
        QCOMPARE(f.host.messages, QStringList{"Please select a Travenold device first."});
        QCOMPARE(f.host.kinds, QList<Host::Kind>{Host::Kind::Warning});
        QVERIFY(!f.host.exitStatus);
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.fake.calls.filter("Open").size(), 0);
    }

    void okOpensTheChosenIndexAndHandsOver() {
        Fixture f;
        f.fake.products = {"Travenold QX-9", "Travenold ZR=5", "Travenold ZR-3"};
        f.fake.handle = 77;
        f.window.show();
        f.window.load();
        f.list()->setCurrentRow(1);  // "Travenold ZR-3 , Index=2"
        // Drops the calls made by the search, so the exact comparison below covers only what OK
        // sends, timeouts before opening.
        f.fake.calls.clear();
        f.click("cmdOK");
        QCOMPARE(f.fake.calls, (QStringList{"SetTimeouts 1000 1000", "Open 2 1"}));
        QCOMPARE(DeviceHandle, 77);
        QCOMPARE(f.panelsOpened, 1);
        QVERIFY(!f.window.isVisible());
        QVERIFY(f.host.messages.isEmpty());

        // The product text's own "=" does not confuse the index.
        Fixture g;
        // The entry reads "Travenold ZR=5 , Index=0". Taking the number after the first "=" would
        // open device 5 instead of 0.
        g.fake.products = {"Travenold ZR=5"};
        g.window.load();
        g.list()->setCurrentRow(0);
        g.click("cmdOK");
        QVERIFY(g.fake.calls.contains("Open 0 1"));
    }

    // A second click already queued when the first is handled (a double-click, or clicks made
    // while the interface was busy) reaches the hidden window: OK, or Cancel, must do nothing then.
    void okActsOnceWhateverClickIsQueuedBehindIt_data() {
        QTest::addColumn<QString>("second");
        QTest::newRow("OK twice") << "cmdOK";
        QTest::newRow("OK then Cancel") << "cmdCancel";
    }
    void okActsOnceWhateverClickIsQueuedBehindIt() {
        QFETCH(QString, second);
        Fixture f;
        f.fake.products = {"Travenold ZR-1"};
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.window.load();
        f.list()->setCurrentRow(0);
        f.fake.calls.clear();
        auto* ok = f.window.findChild<QPushButton*>("cmdOK");
        auto* other = f.window.findChild<QPushButton*>(second);
        for (QPushButton* button : {ok, other}) {
            const QPointF at = QRectF(button->rect()).center();
            const QPointF global = button->mapToGlobal(at);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QCoreApplication::postEvent(
                    button, new QMouseEvent(
                                type, at, global, Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(f.fake.calls, (QStringList{"SetTimeouts 1000 1000", "Open 0 1"}));
        QCOMPARE(f.panelsOpened, 1);
        QVERIFY(!f.host.exitStatus);
        QVERIFY(f.host.messages.isEmpty());
    }

    void failedOpenEndsTheProgram() {
        Fixture f;
        f.fake.products = {"Travenold ZR-1"};
        f.fake.openResult = 0;
        f.window.show();
        f.window.load();
        f.list()->setCurrentRow(0);
        f.click("cmdOK");
        QCOMPARE(f.host.messages,
                 QStringList{"Error opening device. Application is aborting. Reset hardware and "
                             "try again."});
        QCOMPARE(f.host.kinds, QList<Host::Kind>{Host::Kind::Error});
        QCOMPARE(f.host.exitStatus, kExitFatal);
        QCOMPARE(f.panelsOpened, 0);
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.fake.calls.filter("Close").size(), 0);
    }

    void cancelAndTheCloseBoxEndWithoutClosing() {
        for (bool viaCloseBox : {false, true}) {
            // Built inside the loop so that the second way out starts with an empty call list and
            // no exit status from the first.
            Fixture f;
            f.fake.products = {"Travenold ZR-1"};
            f.window.show();
            f.window.load();
            if (viaCloseBox) {
                f.window.close();
            } else {
                f.click("cmdCancel");
            }
            QCOMPARE(f.host.exitStatus, kExitNormal);
            QCOMPARE(f.fake.calls.filter(QRegularExpression("^(Open|Close)")).size(), 0);
            QVERIFY(f.host.messages.isEmpty());
        }
    }

    void layoutAsDesigned() {
        Fixture f;
        QCOMPARE(f.window.windowTitle(), QStringLiteral("Select Device"));
        QCOMPARE(f.window.size(), QSize(276, 198));
        QCOMPARE(f.list()->geometry(), QRect(15, 33, 247, 95));
        QCOMPARE(f.window.findChild<QPushButton*>("cmdOK")->geometry(), QRect(45, 150, 73, 25));
        QCOMPARE(f.window.findChild<QPushButton*>("cmdCancel")->text(), QStringLiteral("Cancel"));
        QVERIFY(!(f.window.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f.window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.window.windowFlags() & Qt::WindowCloseButtonHint);
        f.window.show();
        // focusWidget() is null while no widget of the program has the focus, so the window must
        // be active before the result is dereferenced.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdOK"));
        QCOMPARE(tabOrder(QApplication::focusWidget()),
                 (QStringList{"cmdOK", "cmdCancel", "DeviceList"}));
    }
};

// Supplies main() with a QApplication and runs the private slots in the order they are declared.
// The .moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SelectTest)
#include "select_test.moc"
