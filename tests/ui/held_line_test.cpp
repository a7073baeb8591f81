// The window on a serial line that flow control holds, as a UART driver
// behaves: the recovery fails within its time-outs and the window takes
// the user's next click.
#include <stdlib.h>

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <memory>

#include "posix_port.h"
#include "radio_group.h"
#include "status_bar.h"
#include "tjtag.h"
#include "uart_model.h"

using namespace std::chrono_literals;

class HeldLineTest : public QObject {
    Q_OBJECT

private slots:
    void recoveryFailsPromptlyAndTheWindowStaysUsable_data();
    void recoveryFailsPromptlyAndTheWindowStaysUsable();
};

using Driver = support::UartOptions::Driver;
Q_DECLARE_METATYPE(Driver)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

// How long the line may stand still before it counts as held is what the
// driver's full queue takes to send at 115200 bit/s: 357 ms for a UART's
// 4 KB, 400 ms for a USB adapter's kfifo and two URBs. usb-serial cannot
// flush, so the next press waits for its close to be cut short (250 ms).
void HeldLineTest::recoveryFailsPromptlyAndTheWindowStaysUsable_data() {
    QTest::addColumn<Driver>("driver");
    QTest::addColumn<std::chrono::milliseconds>("failsWithin");
    QTest::addColumn<std::chrono::milliseconds>("nextWithin");
    QTest::newRow("16550") << Driver::Uart16550 << 400ms << 1000ms;
    QTest::newRow("8250 DMA") << Driver::Uart8250Dma << 400ms << 1000ms;
    QTest::newRow("usb-serial") << Driver::UsbSerial << 450ms << 1000ms;
}

void HeldLineTest::recoveryFailsPromptlyAndTheWindowStaysUsable() {
    QFETCH(Driver, driver);
    QFETCH(std::chrono::milliseconds, failsWithin);
    QFETCH(std::chrono::milliseconds, nextWithin);
    support::UartOptions options;
    options.driver = driver;
    options.stallFrom = 1078 + 20000;  // in the image's second chunk
    support::UartModel uart(support::defaultReply, options);
    qputenv("COM1", support::UartModel::DevicePath);  // under Qt's lock, which the watchdog thread takes
    Tjtag w(std::make_unique<serial::PosixPort>(uart));
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* recover = w.findChild<QPushButton*>("ConnectBtn");
    auto* close = w.findChild<QPushButton*>("CloseBtn");
    QRadioButton* family = w.findChild<skin::RadioGroup*>("rgModel")->button(3);
    QTest::mouseClick(family, Qt::LeftButton, {}, QPoint(6, family->height() / 2));

    QTest::mouseClick(recover, Qt::LeftButton);
    QCOMPARE(w.panel(Tjtag::StagePanel)->text(), QString("Failed to Send. Reset receiver and try again."));
    QVERIFY(recover->isEnabled() && close->isEnabled());
    QVERIFY(uart.stalledSince());
    QVERIFY(uart.elapsed() - *uart.stalledSince() < failsWithin);

    // The user resets the receiver and tries again; the line is still held.
    const auto again = uart.elapsed();
    QTest::mouseClick(recover, Qt::LeftButton);
    QCOMPARE(w.panel(Tjtag::StagePanel)->text(), QString("Failed to Connect. Reset receiver and try again."));
    QVERIFY(recover->isEnabled() && close->isEnabled());
    QVERIFY(uart.elapsed() - again < nextWithin);

    // And gives up: "Close" is taken as promptly, and the window goes.
    const auto closing = uart.elapsed();
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QVERIFY(uart.elapsed() - closing < nextWithin);
    qunsetenv("COM1");
}

QTEST_MAIN(HeldLineTest)
#include "held_line_test.moc"
