// The Recover and Close handlers on the real window, with simulated
// receivers on pseudo-terminals as "COM1" and "COM2".
#include <stdlib.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "posix_port.h"
#include "radio_group.h"
#include "status_bar.h"
#include "data/images.h"
#include "data/scripts.h"
#include "pty_pair.h"
#include "sim_receiver.h"
#include "tjtag.h"

namespace {

using support::Command;
using support::Reply;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LoaderCommands = 140;
constexpr std::size_t CheckCommands = 53;
// Model 3: 256 blocks in 16 chunks, each chunk with its two trailers.
constexpr std::size_t Model3ImageCommands = 256 + 16 * 2;
constexpr std::size_t Model3Marks = 16;

// What the window showed each time it was given a chance to repaint.
struct Sample {
    QString stage;
    QString connection;
    bool connectEnabled;
    bool closeEnabled;
};

// Counts how often the buttons it watches were disabled or enabled.
class EnabledWatcher : public QObject {
public:
    int changes = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) ++changes;
        return QObject::eventFilter(watched, event);
    }
};

// Every mouse press and release the buttons it watches got, and whether the
// button was enabled then.
class PressWatcher : public QObject {
public:
    QStringList seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
            seen << QStringLiteral("%1 %2 %3")
                        .arg(watched->objectName(), type == QEvent::MouseButtonPress ? "press" : "release",
                             static_cast<QWidget*>(watched)->isEnabled() ? "enabled" : "disabled");
        }
        return QObject::eventFilter(watched, event);
    }
};

// A click on the button as the window system delivers it to its window.
void clickThroughTheWindow(QPushButton* button) {
    QWindow* window = button->window()->windowHandle();
    const QPoint at = button->mapTo(button->window(), button->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
}

// Closes the window the way named, as the user or the desktop would.
void closeWindow(QWidget& window, const QString& way) {
    QWindow* handle = window.windowHandle();
    const auto centreOf = [&](const char* name) {
        auto* control = window.findChild<QWidget*>(QLatin1String(name));
        return control->mapTo(&window, control->rect().center());
    };
    if (way == "close()") {
        window.close();
    } else if (way == "close button") {
        QTest::mouseClick(handle, Qt::LeftButton, {}, centreOf("suiClose"));
    } else if (way == "window menu") {
        QTest::mouseClick(handle, Qt::LeftButton, {}, centreOf("suiControlBox"));
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            QTest::keyClick(menu, Qt::Key_C);
    } else if (way == "double click on the control box") {
        QTest::mouseDClick(handle, Qt::LeftButton, {}, centreOf("suiControlBox"));
    } else if (way == "system close") {
        handle->close();  // what Alt+F4 or the desktop's close asks for
    }
}

// A receiver behind a port name, with the window it talks to. The
// environment is changed through Qt: Qt Test's watchdog thread reads it
// under Qt's lock at every test function, and a bare setenv races that.
struct Line {
    Line(const char* portName, support::Responder responder = support::defaultReply)
        : name(portName), sim(pty, std::move(responder)) {
        qputenv(name, QByteArray::fromStdString(pty.slavePath()));
    }
    ~Line() {
        sim.stop();
        qunsetenv(name);
    }
    const char* name;
    support::PtyPair pty;
    support::SimReceiver sim;
};

class Window {
public:
    Window() : w(std::make_unique<serial::PosixPort>()) {
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        connectBtn = w.findChild<QPushButton*>("ConnectBtn");
        closeBtn = w.findChild<QPushButton*>("CloseBtn");
        ports = w.findChild<QComboBox*>("cbSel");
        models = w.findChild<skin::RadioGroup*>("rgModel");
    }

    // Types over the port box's text, as a user selects it all and types.
    void typePort(const QString& text) {
        QLineEdit* edit = ports->lineEdit();
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }

    // Opens the port box's list with its arrow and clicks the item.
    void pickPort(int item) {
        QTest::mouseClick(ports, Qt::LeftButton, {}, QPoint(ports->width() - 5, ports->height() / 2));
        QAbstractItemView* list = ports->view();
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        const QPoint at = list->visualRect(list->model()->index(item, 0)).center();
        QTest::mouseMove(list->viewport(), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(!list->window()->isVisible());
        QCOMPARE(ports->currentIndex(), item);
    }

    QString stage() const { return w.panel(Tjtag::StagePanel)->text(); }
    QString connection() const { return w.panel(Tjtag::ConnectionPanel)->text(); }
    QFrame::Shadow bevel() const { return w.panel(Tjtag::ConnectionPanel)->frameShadow(); }

    void chooseModel(int index) {
        QRadioButton* b = models->button(index);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));  // on its circle
        QCOMPARE(w.modelIndex(), index);
    }

    // Presses a button and returns what every chance to repaint showed
    // meanwhile. onSample may act on the window at those points.
    std::vector<Sample> press(QPushButton* button, std::function<void(const Sample&)> onSample = {}) {
        return during([&] { QTest::mouseClick(button, Qt::LeftButton); }, std::move(onSample));
    }

    // The same for any action that presses a button.
    std::vector<Sample> during(const std::function<void()>& action,
                               std::function<void(const Sample&)> onSample = {}) {
        std::vector<Sample> samples;
        QTimer sampler;
        sampler.setInterval(0);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            samples.push_back({stage(), connection(), connectBtn->isEnabled(), closeBtn->isEnabled()});
            if (onSample) onSample(samples.back());
        });
        sampler.start();
        EnabledWatcher watcher;
        connectBtn->installEventFilter(&watcher);
        closeBtn->installEventFilter(&watcher);
        action();
        buttonChanges = watcher.changes;
        return samples;
    }

    Tjtag w;
    int buttonChanges = 0;  // of the last press
    QPushButton* connectBtn;
    QPushButton* closeBtn;
    QComboBox* ports;
    skin::RadioGroup* models;
};

// Answers the modal box that is up, and remembers what it said.
struct BoxSeen {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::Information;
    int buttons = 0;
    bool modal = false;
};

}  // namespace

enum class Receiver { Answers, Silent, FailsTransfer, FailsCheck };
Q_DECLARE_METATYPE(Receiver)

class HandlersTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qputenv("COM4", "/nonexistent/tty"); }
    void cleanup() { qunsetenv("COM4"); }

    void recoverRoads_data();
    void recoverRoads();
    void clickDuringAStageIsDropped_data();
    void clickDuringAStageIsDropped();
    void focusComesBackToTheButton_data();
    void focusComesBackToTheButton();
    void connectionStaysConnectedAfterAFailedSendUntilASuccess();
    void familyChosenAfterThePressDecidesTheImage();
    void secondRecoveryStartsAgainAtStartSpeed();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void closeSendsTheLeaveSequenceAtStartSpeed();
    void closeGoesToThePortSelectedNow();
    void closeWithoutAPortClosesAllTheSame_data();
    void closeWithoutAPortClosesAllTheSame();
    void closingTheWindowOtherwiseSendsNothing();
    void typedTextNamingNoItemOpensNothing_data();
    void typedTextNamingNoItemOpensNothing();
    void typedItemNameInAnyCaseSelectsThatPort_data();
    void typedItemNameInAnyCaseSelectsThatPort();
    void pickingFromTheListSelectsThePort();
    void closingDuringARecoveryLetsItFinish_data();
    void closingDuringARecoveryLetsItFinish();
};

support::Responder responderFor(Receiver r) {
    switch (r) {
    case Receiver::Answers: return support::defaultReply;
    case Receiver::Silent: return support::silentFrom(0);
    // The second trailer of the second chunk.
    case Receiver::FailsTransfer: return support::replyAt(LoaderCommands + 18 + 17, {{0x01}});
    case Receiver::FailsCheck:
        return support::replyAt(LoaderCommands + Model3ImageCommands + 10, {{0x01}});
    }
    return support::defaultReply;
}

void HandlersTest::recoverRoads_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("port");  // item of cbSel; 3 is "COM4", which is missing
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<int>("bevel");
    QTest::addColumn<QStringList>("stagesWhileRunning");

    const QString sending = "Sending data ";
    QStringList transfer{"Connecting ...", sending};
    for (std::size_t k = 1; k <= Model3Marks; ++k) transfer << sending + QString(int(k), '.');

    QTest::newRow("no family selected") << -1 << 0 << Receiver::Answers << "Iddle" << "Disconnected"
                                        << int(QFrame::Raised) << QStringList{};
    QTest::newRow("no port selected") << 3 << -1 << Receiver::Answers << "ERROR opening port"
                                      << "Disconnected" << int(QFrame::Raised) << QStringList{};
    QTest::newRow("missing port") << 3 << 3 << Receiver::Answers << "ERROR opening port" << "Disconnected"
                                  << int(QFrame::Raised) << QStringList{};
    // Past the open, the outcome shows once more while the buttons are still disabled.
    const QString connectFailed = "Failed to Connect. Reset receiver and try again.";
    const QString sendFailed = "Failed to Send. Reset receiver and try again.";
    const QString checkFailed = "Failed to Check. Reset receiver and try again.";
    const QString success = "Operation successfully terminated.";
    QTest::newRow("silent receiver") << 3 << 0 << Receiver::Silent << connectFailed << "Disconnected"
                                     << int(QFrame::Raised) << QStringList{"Connecting ...", connectFailed};
    QTest::newRow("failing transfer") << 3 << 0 << Receiver::FailsTransfer << sendFailed << "Connected"
                                      << int(QFrame::Sunken) << transfer.mid(0, 4) + QStringList{sendFailed};
    QTest::newRow("failing check") << 3 << 0 << Receiver::FailsCheck << checkFailed << "Connected"
                                   << int(QFrame::Sunken) << transfer + QStringList{"Checking....", checkFailed};
    QTest::newRow("success") << 3 << 0 << Receiver::Answers << success << "Disconnected" << int(QFrame::Raised)
                             << transfer + QStringList{"Checking....", success};
}

void HandlersTest::recoverRoads() {
    QFETCH(int, model);
    QFETCH(int, port);
    QFETCH(Receiver, receiver);
    QFETCH(QString, stage);
    QFETCH(QString, connection);
    QFETCH(int, bevel);
    QFETCH(QStringList, stagesWhileRunning);

    Line com1("COM1", responderFor(receiver));
    Window win;
    if (model >= 0) win.chooseModel(model);
    win.ports->setCurrentIndex(port);

    BoxSeen box;
    const auto samples = win.press(win.connectBtn, [&](const Sample&) {
        if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = {m->text(), m->windowTitle(), m->icon(), int(m->standardButtons()), m->isModal()};
            m->button(QMessageBox::Ok)->click();
        }
    });

    QCOMPARE(win.stage(), stage);
    QCOMPARE(win.connection(), connection);
    QCOMPARE(int(win.bevel()), bevel);
    QVERIFY(win.connectBtn->isEnabled());
    QVERIFY(win.closeBtn->isEnabled());

    // The window is serviced where each stage begins, once per chunk and
    // once after the outcome, always with both buttons disabled, and nowhere
    // else.
    QStringList seen;
    for (const auto& s : samples) {
        if (model < 0) continue;  // the message box's own loop
        QVERIFY2(!s.connectEnabled && !s.closeEnabled, qPrintable(s.stage));
        if (seen.isEmpty() || seen.back() != s.stage) seen << s.stage;
    }
    QCOMPARE(seen, stagesWhileRunning);
    // Both disabled and enabled again past a successful open; untouched before.
    QCOMPARE(win.buttonChanges, model >= 0 && port == 0 ? 4 : 0);

    if (model < 0) {
        QCOMPARE(box.text, QString("Please select the model to recover"));
        QCOMPARE(box.title, QString("WARNING"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, int(QMessageBox::Ok));
        QVERIFY(box.modal);
        QVERIFY(!serial::holdsPort(win.w.link().hPort));
    } else {
        QVERIFY(box.text.isEmpty());
    }
    // The port stays held past a successful open.
    QCOMPARE(serial::holdsPort(win.w.link().hPort), model >= 0 && port == 0);
    if (model < 0 || port != 0) QVERIFY(com1.sim.settle().empty());
}

void HandlersTest::clickDuringAStageIsDropped_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("clickedAt");  // the command the receiver is answering then
    QTest::addColumn<bool>("loaderFails");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("commands");
    const int check = int(LoaderCommands + Model3ImageCommands);
    const QString success = "Operation successfully terminated.";
    const QString connectFailed = "Failed to Connect. Reset receiver and try again.";
    for (const char* button : {"ConnectBtn", "CloseBtn"}) {
        QTest::addRow("%s, in the check stage", button)
            << button << check + 1 << false << success << int(check + CheckCommands);
        QTest::addRow("%s, in a failing loader", button) << button << 20 << true << connectFailed << 21;
    }
}

// The stages do not service the window, so a click made during one waits
// in the queue. It must reach the button while that is still disabled,
// and start nothing once the recovery is over.
void HandlersTest::clickDuringAStageIsDropped() {
    QFETCH(QString, button);
    QFETCH(int, clickedAt);
    QFETCH(bool, loaderFails);
    QFETCH(QString, stage);
    QFETCH(int, commands);

    std::atomic<QPushButton*> target{nullptr};
    Line com1("COM1", [&](const Command& c) {
        if (c.index == std::size_t(clickedAt)) {
            // From the receiver's thread: the window's thread is inside a stage now.
            QPushButton* b = target.load();
            QMetaObject::invokeMethod(b, [b] { clickThroughTheWindow(b); }, Qt::QueuedConnection);
            if (loaderFails) return Reply{{0x01}};
        }
        return support::defaultReply(c);
    });
    Window win;
    win.chooseModel(3);
    target = win.w.findChild<QPushButton*>(button);
    PressWatcher watcher;
    win.connectBtn->installEventFilter(&watcher);
    win.closeBtn->installEventFilter(&watcher);

    win.press(win.connectBtn);
    QVERIFY(win.connectBtn->isEnabled() && win.closeBtn->isEnabled());
    // What is still queued goes now, as the message loop would take it.
    QCoreApplication::processEvents();

    QVERIFY(win.w.isVisible());
    QCOMPARE(win.stage(), stage);
    QCOMPARE(com1.sim.settle().size(), std::size_t(commands));
    // The click that started the recovery, then the one made during it.
    QCOMPARE(watcher.seen, QStringList({"ConnectBtn press enabled", "ConnectBtn release enabled",
                                        button + " press disabled", button + " release disabled"}));
}

void HandlersTest::focusComesBackToTheButton_data() {
    QTest::addColumn<int>("key");  // that presses "Recover"; 0 for a mouse click
    QTest::newRow("mouse click") << 0;
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// Disabling the focused button must not hand the focus to the port box,
// which would select its text, and the button must have it back after.
void HandlersTest::focusComesBackToTheButton() {
    QFETCH(int, key);
    Line com1("COM1");
    Window win;
    win.chooseModel(3);  // the family's button has the focus now
    const auto focus = [&] {
        QWidget* widget = QApplication::focusWidget();
        return QStringLiteral("%1, port text %2")
            .arg(widget ? widget->objectName() : QStringLiteral("none"),
                 win.ports->lineEdit()->hasSelectedText() ? "selected" : "not selected");
    };
    QStringList during;
    win.during(
        [&] {
            if (key == 0) {
                QTest::mouseClick(win.connectBtn, Qt::LeftButton);
            } else {
                win.connectBtn->setFocus(Qt::TabFocusReason);
                QTest::keyClick(win.connectBtn, Qt::Key(key));
            }
        },
        [&](const Sample&) {
            if (during.isEmpty() || during.back() != focus()) during << focus();
        });
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    QCOMPARE(during, QStringList{"Tjtag, port text not selected"});  // the window itself
    QCOMPARE(focus(), QString("ConnectBtn, port text not selected"));
}

void HandlersTest::connectionStaysConnectedAfterAFailedSendUntilASuccess() {
    Line com1("COM1", [](const Command& c) {
        // Only the first recovery's transfer fails.
        return c.index == LoaderCommands + 17 ? Reply{{0x01}} : support::defaultReply(c);
    });
    Window win;
    win.chooseModel(3);
    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Failed to Send. Reset receiver and try again."));

    win.ports->setCurrentIndex(-1);
    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("ERROR opening port"));
    QCOMPARE(win.connection(), QString("Connected"));
    QCOMPARE(win.bevel(), QFrame::Sunken);

    // Switching away and back brings no rest state back.
    win.w.activateWindow();
    QCOMPARE(win.connection(), QString("Connected"));

    win.ports->setCurrentIndex(0);
    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    QCOMPARE(win.connection(), QString("Disconnected"));
    QCOMPARE(win.bevel(), QFrame::Raised);
}

void HandlersTest::familyChosenAfterThePressDecidesTheImage() {
    Line com1("COM1");
    Window win;
    win.chooseModel(0);
    bool changed = false;
    win.press(win.connectBtn, [&](const Sample& s) {
        if (s.stage == "Connecting ..." && !changed) {
            changed = true;
            win.chooseModel(2);
        } else if (s.stage.startsWith("Sending data .") && s.stage.size() == 15) {
            win.chooseModel(1);  // during the transfer: changes nothing
        }
    });
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    Bytes image;
    for (const auto& c : com1.sim.settle())
        if (c.index >= LoaderCommands && c.bytes[0] == 0x08) image.insert(image.end(), c.bytes.begin() + 6, c.bytes.end());
    const auto expected = protocol::ModelImages(2);
    QVERIFY(image == Bytes(expected.begin(), expected.end()));
}

void HandlersTest::secondRecoveryStartsAgainAtStartSpeed() {
    Line com1("COM1");
    Window win;
    win.chooseModel(3);
    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));

    const auto commands = com1.sim.settle();
    const std::size_t second = LoaderCommands + Model3ImageCommands + CheckCommands;
    QCOMPARE(commands.size(), 2 * second);
    QCOMPARE(commands[second].bytes, (Bytes{0x06, 0x04, 0, 0, 0}));
    QCOMPARE(commands[second].baud, 38400u);
    QCOMPARE(commands[second + 14].baud, 115200u);
}

void HandlersTest::keysPressTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Space", Qt::Key_Space, {}},
                {"Return", Qt::Key_Return, {}},
                {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const char* button : {"ConnectBtn", "CloseBtn"})
        for (const auto& k : keys) QTest::addRow("%s, %s", button, k.name) << button << int(k.key) << k.modifiers;
}

// Neither button is a default button, yet Enter presses the one that has
// the focus, as Space does.
void HandlersTest::keysPressTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Line com1("COM1");
    Window win;
    win.chooseModel(3);
    auto* target = win.w.findChild<QPushButton*>(button);
    QVERIFY(!target->isDefault() && !target->autoDefault());
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key(key), modifiers);

    const auto commands = com1.sim.settle();
    if (target == win.connectBtn) {
        QCOMPARE(win.stage(), QString("Operation successfully terminated."));
        QCOMPARE(commands.size(), LoaderCommands + Model3ImageCommands + CheckCommands);
        QVERIFY(win.w.isVisible());
    } else {
        QVERIFY(!win.w.isVisible());
        QCOMPARE(commands.size(), 1u);
        QCOMPARE(commands[0].bytes, (Bytes{0x43, 0xD4}));
    }
}

void HandlersTest::closeSendsTheLeaveSequenceAtStartSpeed() {
    Line com1("COM1");
    Window win;
    win.chooseModel(3);
    win.press(win.connectBtn);
    const auto before = com1.sim.settle();
    const std::size_t bytesBefore = com1.sim.received().size();
    QCOMPARE(before.back().baud, 115200u);  // the recovery left the line switched

    win.press(win.closeBtn);
    QVERIFY(!win.w.isVisible());
    QVERIFY(!serial::holdsPort(win.w.link().hPort));
    const auto after = com1.sim.settle();
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(after.back().bytes, (Bytes{0x43, 0xD4}));
    QCOMPARE(after.back().baud, 38400u);
    QCOMPARE(com1.sim.received().size(), bytesBefore + 2);  // nothing read back, nothing more sent
}

void HandlersTest::closeGoesToThePortSelectedNow() {
    Line com1("COM1");
    Line com2("COM2");
    Window win;
    win.chooseModel(3);
    win.press(win.connectBtn);
    const std::size_t com1Bytes = com1.sim.settle().size();

    win.ports->setCurrentIndex(1);
    win.press(win.closeBtn);
    QVERIFY(!win.w.isVisible());
    const auto toCom2 = com2.sim.settle();
    QCOMPARE(toCom2.size(), 1u);
    QCOMPARE(toCom2[0].bytes, (Bytes{0x43, 0xD4}));
    QCOMPARE(toCom2[0].baud, 38400u);
    QCOMPARE(com1.sim.settle().size(), com1Bytes);

    // COM1 was released: another program can have it now.
    serial::PosixPort other;
    const serial::Handle h = other.open("COM1:");
    QVERIFY(serial::holdsPort(h));
    other.close(h);
}

void HandlersTest::closeWithoutAPortClosesAllTheSame_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("no port selected") << -1;
    QTest::newRow("missing port") << 3;
}

void HandlersTest::closeWithoutAPortClosesAllTheSame() {
    QFETCH(int, port);
    Line com1("COM1");
    Window win;
    win.ports->setCurrentIndex(port);
    bool boxShown = false;
    win.press(win.closeBtn, [&](const Sample&) {
        if (auto* m = QApplication::activeModalWidget()) {
            boxShown = true;
            m->close();
        }
    });
    QVERIFY(!boxShown);
    QVERIFY(!win.w.isVisible());
    QVERIFY(com1.sim.settle().empty());
}

void HandlersTest::closingTheWindowOtherwiseSendsNothing() {
    Line com1("COM1");
    Window win;
    win.chooseModel(3);
    win.press(win.connectBtn);
    const std::size_t sent = com1.sim.settle().size();
    win.w.close();  // what the title bar's close and the window menu do
    QVERIFY(!win.w.isVisible());
    QCOMPARE(com1.sim.settle().size(), sent);
    // The handle stays held until the program ends.
    QVERIFY(serial::holdsPort(win.w.link().hPort));
}

void HandlersTest::typedTextNamingNoItemOpensNothing_data() {
    QTest::addColumn<QString>("typed");  // empty: COM2's device path
    QTest::newRow("name of no item") << "COM9";
    QTest::newRow("item name and more") << "COM1 ";
    QTest::newRow("path of a device with a receiver") << QString();
}

// The box shows the typed text, so no item is selected: neither button
// sends anything anywhere, to the item selected before or to the device
// the text names.
void HandlersTest::typedTextNamingNoItemOpensNothing() {
    QFETCH(QString, typed);
    Line com1("COM1");
    Line com2("COM2");
    if (typed.isEmpty()) typed = QString::fromLocal8Bit(qgetenv("COM2"));
    Window win;
    win.chooseModel(3);
    win.typePort(typed);

    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("ERROR opening port"));
    QCOMPARE(win.buttonChanges, 0);
    QVERIFY(!serial::holdsPort(win.w.link().hPort));
    QCOMPARE(win.ports->currentText(), typed);
    QCOMPARE(win.ports->count(), 4);

    win.press(win.closeBtn);
    QVERIFY(!win.w.isVisible());
    for (Line* line : {&com1, &com2}) {
        QVERIFY2(line->sim.settle().empty(), line->name);
        QVERIFY2(line->sim.received().empty(), line->name);
    }
}

void HandlersTest::typedItemNameInAnyCaseSelectsThatPort_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("lower case") << "com2";
    QTest::newRow("mixed case") << "cOm2";
    QTest::newRow("as the item") << "COM2";
}

void HandlersTest::typedItemNameInAnyCaseSelectsThatPort() {
    QFETCH(QString, typed);
    Line com1("COM1");
    Line com2("COM2");
    Window win;
    win.chooseModel(3);
    win.typePort(typed);
    QCOMPARE(win.ports->currentIndex(), 1);

    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    QCOMPARE(win.ports->currentText(), QString("COM2"));  // spelt as the item once the box is left
    QCOMPARE(com2.sim.settle().size(), LoaderCommands + Model3ImageCommands + CheckCommands);

    win.press(win.closeBtn);
    QVERIFY(!win.w.isVisible());
    const auto toCom2 = com2.sim.settle();
    QCOMPARE(toCom2.back().bytes, (Bytes{0x43, 0xD4}));
    QCOMPARE(toCom2.size(), LoaderCommands + Model3ImageCommands + CheckCommands + 1);
    QVERIFY(com1.sim.received().empty());
}

// After typed text that names no item, a pick from the list selects again.
void HandlersTest::pickingFromTheListSelectsThePort() {
    Line com1("COM1");
    Line com2("COM2");
    Window win;
    win.chooseModel(3);
    win.typePort("/dev/ttyUSB7");
    QCOMPARE(win.ports->currentIndex(), -1);
    win.pickPort(1);
    QCOMPARE(win.ports->currentText(), QString("COM2"));

    win.press(win.connectBtn);
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    QCOMPARE(com2.sim.settle().size(), LoaderCommands + Model3ImageCommands + CheckCommands);
    QVERIFY(com1.sim.received().empty());
}

void HandlersTest::closingDuringARecoveryLetsItFinish_data() {
    QTest::addColumn<QString>("way");
    for (const char* way :
         {"close()", "close button", "window menu", "double click on the control box", "system close"})
        QTest::newRow(way) << way;
}

void HandlersTest::closingDuringARecoveryLetsItFinish() {
    QFETCH(QString, way);
    Line com1("COM1");
    Window win;
    win.chooseModel(3);
    // Should the window never close, the loop ends with an error instead of
    // hanging the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(std::chrono::seconds(60));

    bool asked = false;
    QStringList hiddenAt;  // the stages shown while the window was not visible
    QTimer::singleShot(0, &win.w, [&] {
        win.press(win.connectBtn, [&](const Sample& s) {
            // At the recovery's first chance to take input.
            if (!asked) {
                asked = true;
                closeWindow(win.w, way);
            }
            if (!win.w.isVisible()) hiddenAt << s.stage;
        });
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(asked);
    QCOMPARE(hiddenAt, QStringList());
    QVERIFY(!win.w.isVisible());
    QCOMPARE(win.stage(), QString("Operation successfully terminated."));
    QCOMPARE(win.connection(), QString("Disconnected"));
    QCOMPARE(com1.sim.settle().size(), LoaderCommands + Model3ImageCommands + CheckCommands);
}

QTEST_MAIN(HandlersTest)
#include "handlers_test.moc"
