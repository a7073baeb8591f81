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
    void recoveryFailsPromptlyAndTheWindowStaysUsable();
};

void HeldLineTest::recoveryFailsPromptlyAndTheWindowStaysUsable() {
    support::UartOptions options;
    options.stallFrom = 1078 + 20000;  // in the image's second chunk
    support::UartModel uart(support::defaultReply, options);
    ::setenv("COM1", support::UartModel::DevicePath, 1);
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
    // A full driver queue at 115200 bit/s may stand still for 357 ms.
    QVERIFY(uart.elapsed() - *uart.stalledSince() < 400ms);

    // The user resets the receiver and tries again; the line is still held.
    const auto again = uart.elapsed();
    QTest::mouseClick(recover, Qt::LeftButton);
    QCOMPARE(w.panel(Tjtag::StagePanel)->text(), QString("Failed to Connect. Reset receiver and try again."));
    QVERIFY(recover->isEnabled() && close->isEnabled());
    QVERIFY(uart.elapsed() - again < 1s);
    ::unsetenv("COM1");
}

QTEST_MAIN(HeldLineTest)
#include "held_line_test.moc"
